/*
 * Checks the info reader for CAF files, the block buffers and the video reader's start. The CAF
 * cases are assembled as byte strings, written to a temporary file and read back through a
 * callback that collects the pairs, so a case can lie about a size or count. The block buffer test
 * uses memory of its own and watches reference counts, and the video test decodes a fixture movie
 * whose frames are 1001 ticks apart.
 */
#include <gtest/gtest.h>

#include "pmedia_caf_info.h"
#include "pmedia_sample_buffer.h"

#include "kv_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Most significant byte first, the byte order of CAF; negative sizes come out as two's complement.
std::string be64(int64_t v) {
    std::string s;
    for (int i = 7; i >= 0; i--)
        s += char((uint64_t(v) >> (i * 8)) & 0xff);
    return s;
}

// A size of -2 means the real length of the body. Any other value is written as given, which lets
// a test claim a wrong length or use -1, CAF's mark for a data chunk that runs to the end of the
// file.
std::string chunk(const std::string &type, const std::string &body, int64_t size = -2) {
    return type + be64(size == -2 ? int64_t(body.size()) : size) + body;
}

// The count is independent of the pairs that follow, so the two can be made to disagree.
std::string info_body(uint32_t count, const std::string &pairs) {
    std::string s;
    for (int i = 3; i >= 0; i--)
        s += char((count >> (i * 8)) & 0xff);
    return s + pairs;
}

// The explicit length is needed because the header contains zero bytes, where a plain literal
// would be cut off.
const std::string HEADER = std::string("caff\0\1\0\0", 8);
const std::string DESC = chunk("desc", std::string(32, '\0'));

class TempFile {
  public:
    // mkstemp replaces the X characters inside path_ itself, so path_ then names the file that the
    // destructor removes.
    explicit TempFile(const std::string &bytes) {
        const char *tmp = getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pmedia-caf-XXXXXX";
        int fd = mkstemp(path_.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

  private:
    std::string path_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The lambda captures nothing so that it converts to a plain function pointer; the vector travels
// through the context argument.
int read_info(const std::string &bytes, Pairs *pairs) {
    TempFile f(bytes);
    char message[128] = "";
    return pmedia_caf_read_info(
        f.path(),
        [](void *ctx, const char *k, const char *v) {
            static_cast<Pairs *>(ctx)->emplace_back(k, v);
        },
        pairs, message, sizeof message);
}

TEST(CafInfo, ReadsThePairsOfTheInfoChunk) {
    // The literal is split before the 3 because \0 followed by a digit would be read as one octal
    // escape. sizeof counts the closing zero byte, which terminates the last value.
    static const char lit[] = "AmberVox Media ID\0m1\0AmberVox Channel\0"
                              "3";
    const std::string pairs(lit, sizeof lit);
    Pairs got;
    EXPECT_EQ(read_info(HEADER + DESC + chunk("info", info_body(2, pairs)) +
                            chunk("data", std::string(8, '\0'), -1),
                        &got),
              1);
    EXPECT_EQ(got, (Pairs{{"AmberVox Media ID", "m1"}, {"AmberVox Channel", "3"}}));
    got.clear();
    EXPECT_EQ(read_info(HEADER + DESC + chunk("data", std::string(8, '\0')), &got), 0);
    EXPECT_TRUE(got.empty());
}

TEST(CafInfo, MalformedFilesAreRefusedBeforeAnyPair) {
    const std::string good = std::string("k\0v\0", 4);
    // The case with count 2 holds one valid pair before the data runs out; got must stay empty, so
    // the reader has to check the whole chunk before its first callback.
    const std::string cases[] = {
        "",
        std::string("caff\0\2\0\0", 8) + DESC,                        // version 2
        HEADER + "desc" + std::string(4, '\0'),                       // chunk header cut short
        HEADER + chunk("desc", "", 1000),                             // chunk past the end
        HEADER + chunk("desc", "", -7),                               // negative size
        HEADER + chunk("info", info_body(2, good)),                   // count past the pairs
        HEADER + chunk("info", info_body(1, std::string("k\0v", 3))), // value not terminated
        HEADER + chunk("info", info_body(1, "key")),                  // key not terminated
        HEADER + chunk("info", std::string(2, '\0')),                 // no count
    };
    for (const std::string &bytes : cases) {
        Pairs got;
        EXPECT_EQ(read_info(bytes, &got), PMEDIA_ERR_OPEN) << bytes.size();
        EXPECT_TRUE(got.empty());
    }
    Pairs got;
    char message[64];
    // A directory instead of a file has to be reported as an open error too.
    EXPECT_EQ(pmedia_caf_read_info(
                  "/", [](void *, const char *, const char *) {}, &got, message, sizeof message),
              PMEDIA_ERR_OPEN);
}

TEST(BlockBuffer, RangesStayInsideTheirBlocks) {
    pmedia_block_buffer *zero = pmedia_block_buffer_create_zeroed(64);
    pmedia_block_buffer *b = pmedia_block_buffer_create_empty(2);
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(b, nullptr);
    static float memory[16];
    // The array has 64 bytes: 60 + 8 passes its end, as does 32 + 33 in the zeroed block below,
    // while 32 + 32 and 8 + 56 end exactly on it.
    EXPECT_EQ(pmedia_block_buffer_append_memory(b, memory, sizeof memory, 60, 8, nullptr, nullptr),
              PMEDIA_ERR_ARGUMENT);
    EXPECT_EQ(pmedia_block_buffer_append_reference(b, zero, 32, 33), PMEDIA_ERR_ARGUMENT);
    EXPECT_EQ(pmedia_block_buffer_append_reference(b, zero, 32, 32), 0);
    EXPECT_EQ(zero->refs.load(), 2);
    EXPECT_EQ(pmedia_block_buffer_append_memory(b, memory, sizeof memory, 8, 56, nullptr, nullptr),
              0);
    // Full.
    EXPECT_EQ(pmedia_block_buffer_append_reference(b, zero, 0, 1), PMEDIA_ERR_ARGUMENT);
    size_t len;
    EXPECT_EQ(pmedia_block_buffer_block_data(b, 1, &len),
              reinterpret_cast<const uint8_t *>(memory) + 8);
    EXPECT_EQ(len, 56u);
    // 32 bytes of the reference plus 56 of the array; refused appends add nothing.
    EXPECT_EQ(b->data_length, 88u);
    EXPECT_EQ(pmedia_block_buffer_block_data(b, 2, &len), nullptr);
    pmedia_block_buffer_release(b);
    EXPECT_EQ(zero->refs.load(), 1);
    pmedia_block_buffer_release(zero);
}

TEST(VideoDecoder, StartsAtTheFrameShownAtTheTime) {
    const std::string path = kv_fixture_path("mediaio/ntsc30.mov");
    pmedia_video_reader *r = nullptr;
    char message[256];
    ASSERT_EQ(pmedia_video_reader_open(path.c_str(), &r, message, sizeof message), 0) << message;
    EXPECT_EQ(pmedia_video_reader_info(r)->time_scale, 30000);
    // The reader is restarted for each case. 8007 lies between the frames at 7007 and 8008 and
    // must give 7007; 30029 is one tick before frame 30 and must give frame 29.
    struct {
        int64_t at, first;
    } cases[] = {
        {0, 0}, {1001 * 7, 1001 * 7}, {1001 * 7 + 1000, 1001 * 7}, {1001 * 30 - 1, 1001 * 29}};
    for (const auto &c : cases) {
        ASSERT_EQ(pmedia_video_reader_start(r, {c.at, 30000}), 0);
        pmedia_video_frame *f = nullptr;
        ASSERT_EQ(pmedia_video_reader_next(r, &f), 1);
        EXPECT_EQ(f->pts.value, c.first) << c.at;
        EXPECT_EQ(f->pixel_format, PMEDIA_PIXEL_BGRA);
        pmedia_video_frame_release(f);
        ASSERT_EQ(pmedia_video_reader_next(r, &f), 1);
        EXPECT_EQ(f->pts.value, c.first + 1001);
        pmedia_video_frame_release(f);
    }
    pmedia_video_reader_stop(r);
    pmedia_video_frame *f = nullptr;
    EXPECT_EQ(pmedia_video_reader_next(r, &f), PMEDIA_ERR_ARGUMENT);
    pmedia_video_reader_close(r);
}

} // namespace
