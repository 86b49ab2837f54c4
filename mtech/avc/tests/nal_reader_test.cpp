/*
 * Feeds small handmade streams to the three NAL readers (start codes, whole file, length prefixes)
 * and to avc_split, and checks results, file positions, buffer growth and error messages.
 * stream_of turns bytes into a readable stream, and NalBuffer holds the buffer, capacity and end
 * flag that successive reader calls share. A reader's 0 has two meanings, an empty NAL or the end
 * of the input, so the tests check the end flag along with it. The split tests write into a
 * TempDir, which removes its files when the test leaves, even through a failed assertion.
 */
#include "avc.h"
#include "cwutil_err.h"
#include "avc_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace {

// A temporary stream holding the bytes, positioned at its start.
FILE *stream_of(const bytes &data) {
    FILE *f = tmpfile();
    if (!f) return nullptr;
    // An empty vector may return a null data pointer, so nothing is written for it.
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    // Going from writing to reading on one stream needs a repositioning call in between; this also
    // puts the reader at byte 0.
    rewind(f);
    return f;
}

// The reader allocates buf and the destructor frees it. A copy would free the same pointer twice,
// so pass it by reference only.
struct NalBuffer {
    uint8_t *buf = nullptr;
    int32_t capacity = 0;
    // Neither 0 nor 1, so a check of end after a call also shows that the reader has set it.
    uint8_t end = 0xEE;
    ~NalBuffer() { free(buf); }
    bytes get(int32_t n) const { return bytes(buf, buf + n); }
};

TEST(ByteStreamReader, AnswersTheBytesBeforeEachStartCode) {
    bytes s = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x00, 0x01,
               0x68, 0xce, 0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00};
    FILE *f = stream_of(s);
    ASSERT_NE(nullptr, f);
    NalBuffer b;
    // Nothing precedes the first start code, so the first call consumes just its 4 bytes and
    // answers an empty NAL.
    EXPECT_EQ(0, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(0, b.end);
    EXPECT_EQ(4, ftell(f));
    ASSERT_EQ(2, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(bytes({0x67, 0x42}), b.get(2));
    // The zeros at offsets 6 and 7 belong to the 4-byte start code and not to the NAL 67 42, and
    // the stream is left on the next header byte at 10.
    EXPECT_EQ(10, ftell(f));
    ASSERT_EQ(2, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(bytes({0x68, 0xce}), b.get(2));
    // The last NAL runs to the end of the file, trailing zeros included.
    ASSERT_EQ(4, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(0, b.end);
    EXPECT_EQ(bytes({0x65, 0x88, 0x00, 0x00}), b.get(4));
    EXPECT_EQ(0, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(1, b.end);
    // All NALs here are tiny, so the buffer has stayed at its first allocation step of 8192 bytes.
    EXPECT_EQ(8192, b.capacity);
    fclose(f);
}

TEST(ByteStreamReader, StartCodeAcrossReadStepsAndGrowthInSteps) {
    // A NAL of 20000 bytes whose start code's zeros straddle the 8 KiB and
    // 16 KiB boundaries of the reads.
    for (size_t nal_size : {8191u, 16383u, 20000u}) {
        // Counted from the start of the NAL, a size of 8191 puts the start code's zeros at bytes
        // 8191 and 8192, one on each side of the 8 KiB boundary. 16383 does the same at 16 KiB.
        bytes s = {0, 0, 1};
        // The filler runs from 0x10 to 0x16, so it cannot contain a start code by accident.
        for (size_t i = 0; i < nal_size; i++)
            s.push_back(static_cast<uint8_t>(0x10 + i % 7));
        s.insert(s.end(), {0, 0, 1, 0x09, 0xf0});
        FILE *f = stream_of(s);
        ASSERT_NE(nullptr, f);
        NalBuffer b;
        EXPECT_EQ(0, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
        ASSERT_EQ(static_cast<int>(nal_size), avc_nal_read(f, &b.buf, &b.capacity, &b.end));
        EXPECT_EQ(bytes(s.begin() + 3, s.begin() + 3 + static_cast<long>(nal_size)),
                  b.get(static_cast<int32_t>(nal_size)));
        EXPECT_EQ(0, b.capacity % 8192);
        // Shows that bytes read ahead beyond the start code are not lost to the next call.
        ASSERT_EQ(2, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
        EXPECT_EQ(bytes({0x09, 0xf0}), b.get(2));
        fclose(f);
    }
}

TEST(ByteStreamReader, NalOverTheLimitAndStreamErrorsFail) {
    // Without any start code the whole file counts as one NAL, here just over the limit.
    bytes s(1000100, 0x55);
    FILE *f = stream_of(s);
    ASSERT_NE(nullptr, f);
    NalBuffer b;
    EXPECT_EQ(CWU_ERR_BAD_FORMAT, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
    EXPECT_TRUE(kv_err_trace_has({"nal too big"}));
    // Even when it refuses, the reader may not have grown the buffer more than one step past the
    // limit.
    EXPECT_LE(b.capacity, 1000001 + 8192);
    fclose(f);

    // Nearly at the limit still reads.
    bytes under(990000, 0x55);
    f = stream_of(under);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(990000, avc_nal_read(f, &b.buf, &b.capacity, &b.end));
    fclose(f);

    char path[] = "/tmp/avc_nal_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Reading from a stream opened for writing only fails, which gives a true read error as
    // opposed to an end of file.
    FILE *wo = fopen(path, "w");
    ASSERT_NE(nullptr, wo);
    EXPECT_LT(avc_nal_read(wo, &b.buf, &b.capacity, &b.end), 0);
    EXPECT_TRUE(kv_err_trace_has({"cannot read nal from file"}));
    EXPECT_LT(avc_nal_read_avc1(wo, &b.buf, &b.capacity, &b.end), 0);
    EXPECT_TRUE(kv_err_trace_has({"cannot read data from avc1 file"}));
    fclose(wo);
    unlink(path);
}

TEST(WholeFileReader, ReadsTheFileThenAnswersTheEnd) {
    bytes s = {1, 2, 3, 4, 5, 6, 7};
    FILE *f = stream_of(s);
    ASSERT_NE(nullptr, f);
    NalBuffer b;
    ASSERT_EQ(7, avc_nal_read_full_file(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(0, b.end);
    EXPECT_EQ(s, b.get(7));
    EXPECT_EQ(0, avc_nal_read_full_file(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(1, b.end);
    // Not at the start: the file length is asked for, fewer bytes remain.
    fseek(f, 3, SEEK_SET);
    // From offset 3 only 4 of the 7 bytes remain, so the read comes up short and must fail instead
    // of answering a partial file.
    EXPECT_EQ(CWU_ERR_IO, avc_nal_read_full_file(f, &b.buf, &b.capacity, &b.end));
    EXPECT_TRUE(kv_err_trace_has({"unexpected end of file"}));
    fclose(f);

    FILE *empty = stream_of({});
    ASSERT_NE(nullptr, empty);
    // Cleared so that the 1 expected below has to come from this call and not from an earlier one.
    b.end = 0;
    EXPECT_EQ(0, avc_nal_read_full_file(empty, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(1, b.end);
    fclose(empty);
}

TEST(LengthPrefixedReader, ReadsEachNalAndRefusesBadLengths) {
    // Three NALs with the lengths 2, 0 and 3. The zero length answers 0 with end 0, while the real
    // end of the file answers 0 with end 1.
    bytes s = {0, 0, 0, 2, 0x09, 0xf0, 0, 0, 0, 0, 0, 0, 0, 3, 0x65, 0x88, 0x84};
    FILE *f = stream_of(s);
    ASSERT_NE(nullptr, f);
    NalBuffer b;
    ASSERT_EQ(2, avc_nal_read_avc1(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(bytes({0x09, 0xf0}), b.get(2));
    EXPECT_EQ(0, b.end);
    EXPECT_EQ(0, avc_nal_read_avc1(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(0, b.end);
    ASSERT_EQ(3, avc_nal_read_avc1(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(bytes({0x65, 0x88, 0x84}), b.get(3));
    EXPECT_EQ(0, avc_nal_read_avc1(f, &b.buf, &b.capacity, &b.end));
    EXPECT_EQ(1, b.end);
    fclose(f);

    // Lengths with the top bit set do not fit a positive int32_t and are refused as arguments;
    // lengths that are valid but longer than the data, and a prefix cut off after two bytes, are
    // unexpected ends.
    struct Case {
        bytes data;
        int code;
        const char *message;
    } cases[] = {
        // A length of 2 GiB - 1 in a tiny file: the buffer grows only with the
        // data that arrives.
        {{0x7f, 0xff, 0xff, 0xff, 1, 2, 3}, CWU_ERR_IO, "unexpected end of file"},
        {{0x80, 0x00, 0x00, 0x00, 1, 2, 3}, CWU_ERR_ILLEGAL_ARGUMENT, "read file error"},
        {{0xff, 0xff, 0xff, 0xff}, CWU_ERR_ILLEGAL_ARGUMENT, "read file error"},
        {{0x00, 0x00, 0x00, 0x05, 1, 2}, CWU_ERR_IO, "unexpected end of file"},
        {{0x00, 0x00}, CWU_ERR_IO, "unexpected end of file"},
    };
    for (const Case &c : cases) {
        FILE *g = stream_of(c.data);
        ASSERT_NE(nullptr, g);
        NalBuffer nb;
        EXPECT_EQ(c.code, avc_nal_read_avc1(g, &nb.buf, &nb.capacity, &nb.end));
        EXPECT_TRUE(kv_err_trace_has({c.message}));
        // Whatever length a file claims, the buffer stays within 1 MiB for these few bytes of
        // data.
        EXPECT_LE(nb.capacity, 1 << 20);
        fclose(g);
    }
}

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // The condition only guards against a failed opendir, which yields an empty list; the loop
    // itself ends at the null entry.
    while (d) {
        dirent *e = readdir(d);
        if (!e) break;
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    if (d) closedir(d);
    // readdir promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// An empty path means that the directory could not be made, so tests assert on it before use. The
// destructor deletes the files first, as rmdir refuses a directory with contents; it does not
// descend into subdirectories.
struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/avc_split_XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        for (const std::string &n : files_in(path))
            unlink((path + "/" + n).c_str());
        rmdir(path.c_str());
    }
};

TEST(Split, WritesEachNalToItsOwnFileWithTypeAndMacroblock) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // SPS, empty NAL, IDR slice with first_mb_in_slice 6 (00111), AUD.
    bytes s = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0, 0, 1, 0x65, 0x38, 0x80, 0, 0, 1, 0x09, 0xf0};
    std::string in = dir.path + "/in.h264";
    FILE *f = fopen(in.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
    // The prefix is put directly in front of the chunk number, so "c" becomes part of the file
    // name.
    std::string prefix = dir.path + "/c";
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, avc_split(in.c_str(), prefix.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("generating chunk 0 (type=7 pos=4 size=2)...\n"
              "generating chunk 1 (type=5 pos=12 size=3 mb_index=6)...\n"
              "generating chunk 2 (type=9 pos=18 size=2)...\n",
              out);
    // The input lies in the same directory, so it is listed along with the chunks.
    EXPECT_EQ(std::vector<std::string>({"c00000000-t07.nal", "c00000001-t05-mb0006.nal",
                                        "c00000002-t09.nal", "in.h264"}),
              files_in(dir.path));
    bytes chunk;
    ASSERT_TRUE(kv_read_file(dir.path + "/c00000001-t05-mb0006.nal", &chunk));
    EXPECT_EQ(bytes({0x65, 0x38, 0x80}), chunk);
}

TEST(Split, MissingLeadingStartCodeWarnsAndKeepsTheBytes) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The first two bytes have no start code before them, yet they still become chunk 0 and the
    // call succeeds with a warning.
    bytes s = {0x09, 0xf0, 0, 0, 1, 0x68, 0xce};
    std::string in = dir.path + "/in.h264";
    FILE *f = fopen(in.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, avc_split(in.c_str(), (dir.path + "/x").c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("WARNING: missing avc start code at the file begin\n",
              testing::internal::GetCapturedStderr());
    bytes chunk;
    ASSERT_TRUE(kv_read_file(dir.path + "/x00000000-t09.nal", &chunk));
    EXPECT_EQ(bytes({0x09, 0xf0}), chunk);
    ASSERT_TRUE(kv_read_file(dir.path + "/x00000001-t08.nal", &chunk));
    EXPECT_EQ(bytes({0x68, 0xce}), chunk);

    EXPECT_LT(avc_split((dir.path + "/missing.h264").c_str(), "x"), 0);
    EXPECT_TRUE(kv_err_trace_has({"cannot open input file '" + dir.path + "/missing.h264'"}));
    // The input opens this time, so the failure comes from creating the first chunk, and the
    // message carries the full name with number and type.
    EXPECT_LT(avc_split(in.c_str(), (dir.path + "/no/such/dir/x").c_str()), 0);
    EXPECT_TRUE(kv_err_trace_has(
        {"cannot create temp file '" + dir.path + "/no/such/dir/x00000000-t09.nal'"}));
}

} // namespace
