// The atom walker on hand-built atoms: size rules, terminators, fixed-field
// children, growing files, data copies and the integer readers.
#include "qtf_scan.h"
#include "cwutil_err.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

using namespace qtf_test;

namespace {

// Closes the stream when the test scope ends, which also covers the early return of a failed
// ASSERT. The null check is needed because fclose must not be given a null stream.
struct file_closer {
    FILE *f;
    ~file_closer() {
        if (f) fclose(f);
    }
};

// Walks the root and returns the four-ccs of the children found, stopping at
// the first 0 or error; *last receives that final result.
std::vector<std::string> walk_root(FILE *f, qtf_atom *root, int *last) {
    std::vector<std::string> out;
    qtf_atom child;
    int rc;
    // Each step advances the cursor kept inside root, so a second call resumes where the first one
    // stopped instead of starting over. The growing-file test depends on this.
    while ((rc = qtf_get_next_atom(root, &child)) == 1)
        out.push_back(fourcc_text(child.fourcc));
    (void)f;
    *last = rc;
    return out;
}

} // namespace

// The bytes are laid out as ftyp at 0 (8 header, 8 data), moov at 16 and mvhd at 24, so the data
// offsets expected below are 8, 24 and 32. offset and child_offset count from the start of the
// file, not from the parent.
TEST(AtomWalker, RootCoversTheFileAndChildrenCarryTheirPositions) {
    std::string bytes = atom("ftyp", "qt  " + be32(0x200)) + atom("moov", atom("mvhd", "xx"));
    FILE *f = open_bytes(bytes);
    file_closer c{f};
    qtf_atom root;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    EXPECT_TRUE(qtf_atom_is_root(&root));
    EXPECT_EQ(root.size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(root.offset, 0);
    EXPECT_EQ(root.parent_fourcc, 0);
    // Measuring the file must leave the stream at its start.
    EXPECT_EQ(ftello(f), 0);

    qtf_atom ftyp, moov, mvhd, none;
    ASSERT_EQ(qtf_get_next_atom(&root, &ftyp), 1);
    EXPECT_EQ(ftyp.fourcc, QTF_FOURCC('f', 't', 'y', 'p'));
    // A child of the root carries -1 as its parent, while the root itself carries 0, so the two
    // cases can be told apart.
    EXPECT_EQ(ftyp.parent_fourcc, -1);
    EXPECT_EQ(ftyp.offset, 8);
    EXPECT_EQ(ftyp.size, 8);
    // Without fixed fields the first child would begin right at the data, so both offsets start
    // out equal.
    EXPECT_EQ(ftyp.child_offset, 8);
    ASSERT_EQ(qtf_get_next_atom(&root, &moov), 1);
    EXPECT_EQ(moov.offset, 24);
    ASSERT_EQ(qtf_get_next_atom(&moov, &mvhd), 1);
    EXPECT_EQ(mvhd.parent_fourcc, QTF_FOURCC('m', 'o', 'o', 'v'));
    EXPECT_EQ(mvhd.offset, 32);
    EXPECT_EQ(mvhd.size, 2);
    EXPECT_EQ(qtf_get_next_atom(&moov, &none), 0);
    EXPECT_TRUE(qtf_atom_is_null(&none));
    EXPECT_EQ(qtf_get_next_atom(&root, &none), 0);
    EXPECT_TRUE(qtf_atom_is_null(&none));
    // Asked again at the end, the answer stays 0.
    EXPECT_EQ(qtf_get_next_atom(&root, &none), 0);
}

// A search resumes after the previous match: the second call steps over free and finds the trak of
// size 2. After the miss the cursor is at the end, so the first trak can be found again only after
// a rewind.
TEST(AtomWalker, FindSeesSuccessiveChildrenUntilRewound) {
    std::string bytes = atom("trak", "1") + atom("free", "") + atom("trak", "22");
    FILE *f = open_bytes(bytes);
    file_closer c{f};
    qtf_atom root, a, b, none;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    const int32_t trak = QTF_FOURCC('t', 'r', 'a', 'k');
    ASSERT_EQ(qtf_find_atom_by_fourcc(&root, trak, &a), 1);
    ASSERT_EQ(qtf_find_atom_by_fourcc(&root, trak, &b), 1);
    EXPECT_EQ(a.size, 1);
    EXPECT_EQ(b.size, 2);
    EXPECT_EQ(qtf_find_atom_by_fourcc(&root, trak, &none), 0);
    EXPECT_TRUE(qtf_atom_is_null(&none));
    ASSERT_EQ(qtf_rewind(&root), 0);
    ASSERT_EQ(qtf_find_atom_by_fourcc(&root, trak, &a), 1);
    EXPECT_EQ(a.size, 1);
}

// An atom whose type is four zero bytes stops the search with 0, even though the wanted mvhd
// follows it in the same parent.
TEST(AtomWalker, NullFourccEndsASearch) {
    std::string bytes = atom("moov", atom("\0\0\0\0", "") + atom("mvhd", ""));
    FILE *f = open_bytes(bytes);
    file_closer c{f};
    qtf_atom root, moov, out;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &moov), 1);
    EXPECT_EQ(qtf_find_atom_by_fourcc(&moov, QTF_FOURCC('m', 'v', 'h', 'd'), &out), 0);
    EXPECT_TRUE(qtf_atom_is_null(&out));
}

TEST(AtomWalker, CursorsOfOneFileDoNotDisturbEachOther) {
    std::string bytes =
        atom("moov", atom("trak", "") + atom("trak", "")) + atom("mdat", std::string(100, 'x'));
    FILE *f = open_bytes(bytes);
    file_closer c{f};
    qtf_atom root, moov, t1, mdat, t2;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &moov), 1);
    ASSERT_EQ(qtf_get_next_atom(&moov, &t1), 1);
    ASSERT_EQ(qtf_get_next_atom(&root, &mdat), 1);
    char buf[4];
    // Reading mdat between two steps of moov uses the same FILE. The next step must therefore go
    // by moov's own cursor, not by wherever the stream was left.
    ASSERT_EQ(qtf_get_atom_data(&mdat, buf, sizeof buf), 100);
    ASSERT_EQ(qtf_get_next_atom(&moov, &t2), 1);
    // The first trak is a bare 8-byte header, so the second one's data starts exactly 8 bytes
    // later.
    EXPECT_EQ(t2.offset, t1.offset + 8);
}

// Size rules of child headers, each a parent body walked with one step.
struct size_case {
    // Also becomes the suffix of the generated test name, so it must be unique and made of
    // characters GoogleTest accepts there.
    const char *name;
    // The parent matters because some size rules depend on it: a closing zero is accepted in udta
    // and avc1 but refused in moov.
    std::string parent_type;
    std::string body;
    int result;          // of the first step
    const char *message; // expected in the trace when result < 0
    int64_t child_size;  // when result is 1
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// size_case. Without it a failure would print the raw bytes of the struct.
void PrintTo(const size_case &c, std::ostream *os) {
    *os << c.name;
}

class AtomSizeRules : public ::testing::TestWithParam<size_case> {};

TEST_P(AtomSizeRules, FirstStepAnswersAsTheHeaderSays) {
    const size_case &c = GetParam();
    FILE *f = open_bytes(atom(c.parent_type.c_str(), c.body));
    file_closer fc{f};
    qtf_atom root, parent, child;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &parent), 1);
    // Taken before the step, since a successful step moves the cursor.
    const int64_t before = parent.child_offset;
    int rc = qtf_get_next_atom(&parent, &child);
    if (c.result < 0) {
        EXPECT_EQ(rc, c.result);
        EXPECT_NE(trace_text().find(c.message), std::string::npos) << trace_text();
        // A refused child must leave the parent's cursor where it was, not somewhere past the bad
        // header.
        EXPECT_EQ(parent.child_offset, before);
    } else {
        ASSERT_EQ(rc, c.result);
        if (rc == 1)
            EXPECT_EQ(child.size, c.child_size);
        else
            EXPECT_TRUE(qtf_atom_is_null(&child));
    }
}

// Plain sizes include the 8-byte header, so 7 is refused, and 20 does not fit in a 12-byte body. A
// size of 1 announces a 64-bit size after the type: 16 is then the header alone and gives an empty
// child, 15 is too small, and all ones reads as -1. A zero counts as a terminator when it is the
// last four bytes of udta or avc1; with four more bytes behind it, it is an error. The accepted
// mp4a holds 8 + 2 + 34 = 44 bytes.
INSTANTIATE_TEST_SUITE_P(
    Headers, AtomSizeRules,
    ::testing::Values(
        size_case{"UdtaZeroTerminator", "udta", be32(0), 0, "", 0},
        size_case{"Avc1ZeroTerminator", "avc1", std::string(78, '\0') + be32(0), 0, "", 0},
        size_case{"ZeroSizeElsewhere", "moov", be32(0) + "abcd", CWU_ERR_BAD_FORMAT,
                  "invalid child atom size 0", 0},
        size_case{"ZeroSizeInUdtaNotLast", "udta", be32(0) + be32(0), CWU_ERR_BAD_FORMAT,
                  "invalid child atom size 0", 0},
        size_case{"SizeSeven", "moov", be32(7) + "abcd", CWU_ERR_BAD_FORMAT,
                  "invalid child atom size 7", 0},
        size_case{"ExtendedSixteenIsEmpty", "moov", be32(1) + "free" + be64(16), 1, "", 0},
        size_case{"ExtendedFifteen", "moov", be32(1) + "free" + be64(15) + "x", CWU_ERR_BAD_FORMAT,
                  "invalid child atom extended size 15", 0},
        size_case{"ExtendedNegative", "moov", be32(1) + "free" + be64(~0ull), CWU_ERR_BAD_FORMAT,
                  "invalid child atom extended size -1", 0},
        size_case{"BiggerThanParent", "moov", be32(20) + "free" + "1234", CWU_ERR_BAD_FORMAT,
                  "invalid child atom size 20 bigger than parent", 0},
        size_case{"ExtendedBiggerThanParent", "moov", be32(1) + "free" + be64(17),
                  CWU_ERR_BAD_FORMAT, "invalid child atom size 17 bigger than parent", 0},
        size_case{"Mp4aVersionZeroInStsd", "stsd",
                  be32(0) + be32(1) +
                      atom("mp4a", std::string(8, '\0') + be16(0) + std::string(18, '\0')),
                  CWU_ERR_NOT_SUPPORTED, "mp4a version 0 not supported", 0},
        size_case{"Mp4aVersionOneInStsd", "stsd",
                  be32(0) + be32(1) +
                      atom("mp4a", std::string(8, '\0') + be16(1) + std::string(34, '\0')),
                  1, "", 44}),
    [](const ::testing::TestParamInfo<size_case> &info) { return std::string(info.param.name); });

// Placing the new child's own cursor is part of the step that finds it, so an mp4a whose version
// is refused fails the step on stsd. The specific error code must reach the caller unchanged, with
// the rewind message added to the trace.
TEST(AtomWalker, RefusedMp4aIsPassedOnThroughTheRewind) {
    std::string entry = atom("mp4a", std::string(8, '\0') + be16(0) + std::string(18, '\0'));
    FILE *f = open_bytes(atom("stsd", be32(0) + be32(1) + entry));
    file_closer c{f};
    qtf_atom root, stsd, child;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &stsd), 1);
    // Eight bytes of fixed fields, here be32(0) and be32(1), come before the first entry.
    EXPECT_EQ(stsd.child_offset, stsd.offset + 8);
    EXPECT_EQ(qtf_get_next_atom(&stsd, &child), CWU_ERR_NOT_SUPPORTED);
    std::string t = trace_text();
    EXPECT_NE(t.find("error while rewinding child atom"), std::string::npos) << t;
}

TEST(AtomWalker, FixedFieldsPlaceTheFirstChild) {
    std::string v1 =
        atom("mp4a", std::string(8, '\0') + be16(1) + std::string(34, '\0') + atom("wave", ""));
    // The 78 fixed bytes are ones rather than zeros: a walk that started too early would read a
    // huge size and fail instead of passing by luck as a terminator.
    std::string avc1 = atom("avc1", std::string(78, '\1') + atom("avcC", "x") + be32(0));
    std::string keys = full_atom("keys", 0, be32(1) + atom("mdta", "k"));
    std::string bytes =
        atom("stsd", be32(0) + be32(2) + v1 + avc1) + keys + atom("wave", atom("mp4a", "1234"));
    FILE *f = open_bytes(bytes);
    file_closer c{f};
    qtf_atom root, stsd, mp4a, a, wave, inner, avc, key, sub;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &stsd), 1);
    ASSERT_EQ(qtf_get_next_atom(&stsd, &mp4a), 1);
    // For version 1 the first child follows 44 bytes of fixed fields, which is where wave was put.
    EXPECT_EQ(mp4a.child_offset, mp4a.offset + 44);
    ASSERT_EQ(qtf_get_next_atom(&mp4a, &a), 1);
    EXPECT_EQ(fourcc_text(a.fourcc), "wave");
    ASSERT_EQ(qtf_get_next_atom(&stsd, &avc), 1);
    EXPECT_EQ(avc.child_offset, avc.offset + 78);
    ASSERT_EQ(qtf_get_next_atom(&avc, &sub), 1);
    EXPECT_EQ(fourcc_text(sub.fourcc), "avcC");
    // After avcC just the four zero bytes remain, and they end the walk with 0 rather than an
    // error.
    EXPECT_EQ(qtf_get_next_atom(&avc, &sub), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &key), 1);
    EXPECT_EQ(key.child_offset, key.offset + 8);
    ASSERT_EQ(qtf_get_next_atom(&key, &sub), 1);
    EXPECT_EQ(fourcc_text(sub.fourcc), "mdta");
    ASSERT_EQ(qtf_get_next_atom(&root, &wave), 1);
    ASSERT_EQ(qtf_get_next_atom(&wave, &inner), 1);
    // Inside wave an mp4a gets an 8-byte skip instead of the 44 used under stsd. Its data is 4
    // bytes long here, so the cursor lands beyond its end and the step still succeeds; the length
    // is checked when its children are walked.
    EXPECT_EQ(inner.child_offset, inner.offset + 8);
}

// The cursor is placed 78 bytes in although the atom holds 40. Stepping to avc1 still works, and
// the error appears on the first step into its children.
TEST(AtomWalker, ShortAvc1FailsItsChildWalk) {
    FILE *f = open_bytes(atom("avc1", std::string(40, '\0')));
    file_closer c{f};
    qtf_atom root, avc1, child;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &avc1), 1);
    EXPECT_EQ(qtf_get_next_atom(&avc1, &child), CWU_ERR_ILLEGAL_STATE);
    EXPECT_NE(trace_text().find("unexpected child atom length"), std::string::npos);
}

// The same zero size that is a format error inside moov is a plain end at top level, and the moov
// behind it is not reported.
TEST(AtomWalker, ZeroSizeAtTopLevelEndsTheWalkWhateverFollows) {
    std::string bytes = atom("ftyp", "") + be32(0) + "mdat" + atom("moov", "");
    FILE *f = open_bytes(bytes);
    file_closer c{f};
    qtf_atom root;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    int last;
    EXPECT_EQ(walk_root(f, &root, &last), std::vector<std::string>{"ftyp"});
    EXPECT_EQ(last, 0);
    // The cursor stays on the zero header at 8 instead of moving past it.
    EXPECT_EQ(root.child_offset, 8);
}

// A file still being written: the walk stops before the incomplete atom and
// finds it once the rest is appended and the root refreshed. Each cut lies
// inside the header or the data of the second atom.
TEST(AtomWalker, GrowingFileShowsTheLastAtomOnceComplete) {
    std::string full = atom("ftyp", "qt  ") + atom64("mdat", std::string(40, 'm')) +
                       atom("moov", atom("mvhd", std::string(20, 'v')));
    // ftyp takes 8 + 4 = 12 bytes and mdat 16 + 40 = 56, so mdat starts at 12 and moov at 68. The
    // whole file is 104 bytes.
    const size_t second = 12, third = 12 + 56;
    // The cuts split the size field, end right after it, after the type, within the 64-bit size,
    // after the full header and within the data of mdat. From 68 on mdat is complete and moov is
    // the atom that is absent or partial, down to a single missing byte.
    for (size_t cut : {second + 2, second + 4, second + 8, second + 12, second + 16, second + 30,
                       third, third + 3, third + 8, full.size() - 1}) {
        SCOPED_TRACE(cut);
        FILE *f = open_bytes(full.substr(0, cut));
        file_closer c{f};
        qtf_atom root;
        ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
        int last;
        std::vector<std::string> seen = walk_root(f, &root, &last);
        EXPECT_EQ(last, 0);
        std::vector<std::string> want = {"ftyp"};
        if (cut >= third) want.push_back("mdat");
        EXPECT_EQ(seen, want);
        // The cursor waits at the start of the incomplete atom, so its header is read afresh on
        // the next walk.
        const int64_t stay = cut >= third ? third : second;
        EXPECT_EQ(root.child_offset, stay);

        // The writer appends the rest.
        fseeko(f, 0, SEEK_END);
        // Stdio requires a reposition between reading and writing on one stream, which the seek to
        // the end provides.
        fwrite(full.data() + cut, 1, full.size() - cut, f);
        // Moves the appended bytes out of the stdio buffer and into the file before its length is
        // taken again.
        fflush(f);
        ASSERT_EQ(qtf_adjust_root_atom(&root), 0);
        EXPECT_EQ(root.size, static_cast<int64_t>(full.size()));
        // The refresh changes the size but keeps the cursor; a reset would report ftyp a second
        // time.
        EXPECT_EQ(root.child_offset, stay);
        seen = walk_root(f, &root, &last);
        EXPECT_EQ(last, 0);
        want = cut >= third ? std::vector<std::string>{"moov"}
                            : std::vector<std::string>{"mdat", "moov"};
        EXPECT_EQ(seen, want);
    }
}

// A child's size comes from its header, not from the length of the file, so the refresh is refused
// for it.
TEST(AtomWalker, AdjustIsForTheRootOnly) {
    FILE *f = open_bytes(atom("moov", ""));
    file_closer c{f};
    qtf_atom root, moov;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &moov), 1);
    EXPECT_EQ(qtf_adjust_root_atom(&moov), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_NE(trace_text().find("operation allowed on the root atom only"), std::string::npos);
}

TEST(AtomWalker, CursorBeyondItsParentIsAnIllegalState) {
    FILE *f = open_bytes(atom("moov", atom("free", "")));
    file_closer c{f};
    qtf_atom root, moov, child;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &moov), 1);
    // moov's data spans 8 to 16. A cursor at 16 is the normal end and answers 0; 17 is one past it
    // and must be reported as an error.
    moov.child_offset = moov.offset + moov.size + 1;
    EXPECT_EQ(qtf_get_next_atom(&moov, &child), CWU_ERR_ILLEGAL_STATE);
}

TEST(AtomWalker, DataCopyReturnsTheWholeSize) {
    std::string bytes = atom("data", "0123456789") + atom("free", "");
    FILE *f = open_bytes(bytes);
    file_closer c{f};
    qtf_atom root, data, empty;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &data), 1);
    ASSERT_EQ(qtf_get_next_atom(&root, &empty), 1);
    char buf[16] = {0};
    // The result is the size of the atom's data, not the number of bytes copied. A caller detects
    // a cut-off copy by comparing it with the buffer size: 10 against 4 here.
    EXPECT_EQ(qtf_get_atom_data(&data, buf, 4), 10);
    // The string ends after four characters because the buffer was zeroed beforehand.
    EXPECT_EQ(std::string(buf), "0123");
    EXPECT_EQ(qtf_get_atom_data(&data, buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(qtf_get_atom_data(&data, buf, 0), CWU_ERR_BAD_FORMAT);
    // An empty atom is an error for the copy, not a result of 0, just like a buffer of size 0.
    EXPECT_EQ(qtf_get_atom_data(&empty, buf, sizeof buf), CWU_ERR_BAD_FORMAT);
    EXPECT_NE(trace_text().find("cannot read atom data"), std::string::npos);
    EXPECT_EQ(qtf_get_atom_size(&data), 10);
}

TEST(AtomWalker, HugeAtomsAreNotCopiedButKeepTheirSize) {
    // A 3 GiB mdat header alone: the size is kept in 64 bits, the copy refused.
    FILE *f = open_bytes(atom64("moov", atom64("mdat", "")));
    file_closer c{f};
    // The initialisers are positional and must follow the field order of qtf_atom. The cast comes
    // before the shift because 3 << 30 overflows a 32-bit int. The real file is tiny, so the
    // expected message shows that the size is refused before a read is tried.
    qtf_atom big = {f, QTF_FOURCC('m', 'd', 'a', 't'), -1, 16, int64_t(3) << 30, 16, nullptr};
    EXPECT_EQ(qtf_get_atom_size(&big), int64_t(3) << 30);
    char buf[4];
    EXPECT_EQ(qtf_get_atom_data(&big, buf, sizeof buf), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_NE(trace_text().find("doesn't apply to atoms bigger than 2GB"), std::string::npos);
}

// Every byte has its top bit set, so a sign extension while the bytes are combined would show up.
// The casts to unsigned let the signed results be compared with the plain hex values.
TEST(AtomWalker, IntegerReadersAreBigEndian) {
    FILE *f = open_bytes("\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e");
    file_closer c{f};
    uint8_t u8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    ASSERT_EQ(qtf_read_i8(f, &u8), 0);
    EXPECT_EQ(u8, 0x81);
    ASSERT_EQ(qtf_read_i16(f, &i16), 0);
    EXPECT_EQ(static_cast<uint16_t>(i16), 0x8283);
    ASSERT_EQ(qtf_read_i32(f, &i32), 0);
    EXPECT_EQ(static_cast<uint32_t>(i32), 0x84858687u);
    // The earlier reads took 1 + 2 + 4 = 7 of the 14 bytes, leaving 7 where 8 are needed. A short
    // read sets the output to 0 and exposes no partial value.
    ASSERT_EQ(qtf_read_i64(f, &i64), CWU_ERR_BAD_FORMAT);
    EXPECT_EQ(i64, 0);
    EXPECT_NE(trace_text().find("unexpected end of qt file"), std::string::npos);
}

TEST(AtomWalker, Int32TwoBytesBeforeTheEndIsZeroAndBadFormat) {
    FILE *f = open_bytes("\1\2\3\4\5\6");
    file_closer c{f};
    fseeko(f, 4, SEEK_SET);
    // A non-zero start value proves that the failing read itself writes the 0.
    int32_t v = 77;
    EXPECT_EQ(qtf_read_i32(f, &v), CWU_ERR_BAD_FORMAT);
    EXPECT_EQ(v, 0);
}

TEST(AtomWalker, ReadErrorsReportTheErrno) {
    // A write-only stream: fread fails with EBADF, not at the end of file.
    char path[] = "/tmp/qtf_walker_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so closing the stream is enough. Unlinking the name
    // right away leaves the open file usable and lets it vanish on close.
    FILE *f = fdopen(fd, "w");
    file_closer c{f};
    unlink(path);
    int32_t v = 5;
    int rc = qtf_read_i32(f, &v);
    EXPECT_LT(rc, 0);
    // A failed read must stay distinguishable from a file that is merely too short, which gives
    // CWU_ERR_BAD_FORMAT.
    EXPECT_NE(rc, CWU_ERR_BAD_FORMAT);
    EXPECT_EQ(v, 0);
    EXPECT_NE(trace_text().find("error on qt file read"), std::string::npos);
}

TEST(AtomWalker, FourccText) {
    char buf[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(qtf_fourcc_to_str(QTF_FOURCC('m', 'o', 'o', 'v'), buf, false), buf);
    // With false, four characters are written and no terminator, so the fifth x survives. With
    // true the buffer needs room for five.
    EXPECT_EQ(std::string(buf, 5), "moovx");
    qtf_fourcc_to_str(QTF_FOURCC('t', 'r', 'a', 'k'), buf, true);
    EXPECT_STREQ(buf, "trak");
    // With a null buffer the function supplies the storage for the text itself.
    EXPECT_STREQ(qtf_fourcc_to_str(QTF_FOURCC('m', 'd', 'a', 't'), nullptr, true), "mdat");
}
