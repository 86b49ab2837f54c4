// Sample cursors over hand-built moov sample tables and moof fragments.
#include "qtf_frag.h"
#include "cwutil_err.h"
#include "qtf_frag_moof.h"
#include "qtf_frag_moov.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qtf_test;

namespace {

// Table atoms of a trak.
std::string stsz(std::initializer_list<uint32_t> sizes) {
    // The leading zero is the common sample size. Zero there means that one size per sample
    // follows the count.
    return full_atom("stsz", 0, be32(0) + be32(static_cast<uint32_t>(sizes.size())) + words(sizes));
}
std::string stco(std::initializer_list<uint32_t> offsets) {
    return full_atom("stco", 0, be32(static_cast<uint32_t>(offsets.size())) + words(offsets));
}
// Entries given as flat words.
std::string table(const char *type, int words_per_entry, std::initializer_list<uint32_t> flat) {
    // The entry count is derived from the words: {1, 2, 1, 2, 3, 1} at three words each gives a
    // count of 2. The list length must be a multiple of words_per_entry, because the division
    // drops a remainder while words() would still write it.
    return full_atom(type, 0,
                     be32(static_cast<uint32_t>(flat.size() / words_per_entry)) + words(flat));
}
// Wraps the tables in the mdia/minf/stbl nesting that the cursor descends. The zero bytes stand
// for a whole version 0 tkhd body, with version and flags included, so atom() is used and not
// full_atom().
std::string trak(const std::string &stbl_children) {
    return atom("trak", atom("tkhd", std::string(84, '\0')) +
                            atom("mdia", atom("minf", atom("stbl", stbl_children))));
}

// A copy of the cursor's current-sample fields, so that a whole walk can be compared with a list
// of expected values after the cursor has moved on.
struct sample {
    int64_t offset;
    int32_t size, duration, composition_offset;
    bool sync;
    bool operator==(const sample &o) const {
        return offset == o.offset && size == o.size && duration == o.duration &&
               composition_offset == o.composition_offset && sync == o.sync;
    }
};

// Lets gtest print a readable value when a comparison of sample vectors fails; a trailing K marks
// a sync sample.
std::ostream &operator<<(std::ostream &os, const sample &s) {
    return os << "{" << s.offset << " " << s.size << " " << s.duration << " "
              << s.composition_offset << (s.sync ? " K" : "") << "}";
}

// Steps until the cursor answers something other than a sample; *last gets
// that answer.
std::vector<sample> steps(qtf_frag *frag, int *last) {
    std::vector<sample> out;
    int rc;
    // The fields are copied right after each step because the next successful step overwrites
    // them. The end (0), QTF_FRAG_NOT_YET and negative error codes all leave the loop, so callers
    // must check *last to tell them apart.
    while ((rc = qtf_frag_sample_next(frag)) == QTF_FRAG_SAMPLE)
        out.push_back(
            {frag->offset, frag->size, frag->duration, frag->composition_offset, frag->sync});
    *last = rc;
    return out;
}

// A moov cursor opened over a hand-built trak.
struct moov_cursor {
    // Declared before the cursor on purpose of lifetime: the cursor is opened on file.a, and
    // members are destroyed only after the destructor body has released the cursor.
    one_atom file;
    qtf_frag_moov *frag;
    // Kept for the test to check, since gtest's ASSERT macros cannot be used in a constructor. A
    // test must look at it before it steps the cursor.
    int open_rc;
    explicit moov_cursor(const std::string &trak_bytes) : file(trak_bytes) {
        frag = qtf_frag_moov_create();
        open_rc = qtf_frag_moov_open(frag, &file.a);
    }
    // Runs after a failed open too, so the tests of broken tables also exercise the release of a
    // partly opened cursor.
    ~moov_cursor() { cwu_obj_release(frag); }
};

// Shared by many cases below: five samples, matched by a single stts entry that gives all five a
// duration of 100, and by an stss that names sample 1. Sample numbers in stss count from 1, so
// this is the first sample stepped to.
const std::string SIZES_10_TO_50 = stsz({10, 20, 30, 40, 50});
const std::string STTS_5 = table("stts", 2, {5, 100});
const std::string STSS_1 = table("stss", 1, {1});

} // namespace

// Two chunks of two samples leave room for four of the five sizes. Open accepts this, the four
// samples that fit are delivered, and the fifth step fails because there is no third chunk.
TEST(MoovFrag, ChunksThatCannotHoldTheSamplesFailTheStep) {
    moov_cursor c(
        trak(SIZES_10_TO_50 + stco({1000, 5000}) + table("stsc", 3, {1, 2, 1}) + STTS_5 + STSS_1));
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_STREQ(c.frag->z.z.clazz->name, "qtf_frag_moov");
    EXPECT_EQ(c.frag->z.file, c.file.f);
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].offset, 1000);
    EXPECT_EQ(got[1].offset, 1010);
    EXPECT_EQ(got[2].offset, 5000);
    // Within a chunk, offsets grow by the sizes before them: 5000 plus the 30 bytes of sample 3.
    EXPECT_EQ(got[3].offset, 5030);
    EXPECT_EQ(last, CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("inconsistent sample tables")) << trace_text();
    // The failure is kept.
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), CWU_ERR_BAD_FORMAT);
    // A repeated step traces a different message from the first failure, which shows that it was
    // refused because of the stored error and not worked out again.
    EXPECT_TRUE(trace_has("qtf frag in error"));
}

// Chunk 1 holds two samples and chunk 2 holds three. The last stsc entry has no successor to bound
// it, so it applies up to the last chunk. The stts change after three samples falls inside chunk
// 2, so the time and chunk tables must advance independently.
TEST(MoovFrag, SecondSampleToChunkEntryCoversTheRest) {
    moov_cursor c(trak(SIZES_10_TO_50 + stco({1000, 5000}) + table("stsc", 3, {1, 2, 1, 2, 3, 1}) +
                       table("stts", 2, {3, 512, 2, 1024}) + table("stss", 1, {1, 4})));
    ASSERT_EQ(c.open_rc, 0);
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    EXPECT_EQ(last, 0);
    std::vector<sample> want = {{1000, 10, 512, 0, true},
                                {1010, 20, 512, 0, false},
                                {5000, 30, 512, 0, false},
                                {5030, 40, 1024, 0, true},
                                {5070, 50, 1024, 0, false}};
    EXPECT_EQ(got, want);
    // Stepping past the end is allowed and keeps answering 0; it does not turn into an error.
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), 0);
}

// A nonzero first word in stsz is the size of all samples, here 100 for 4 samples, and no size
// table follows. The last ctts word, 0xFFFFFFF6, must be read as signed: it is -10.
TEST(MoovFrag, CompositionOffsetsAndCommonSampleSize) {
    std::string sizes = full_atom("stsz", 0, words({100, 4}));
    moov_cursor c(trak(sizes + stco({64}) + table("stsc", 3, {1, 4, 1}) +
                       table("stts", 2, {4, 10}) + table("ctts", 2, {1, 20, 2, 0, 1, 0xFFFFFFF6}) +
                       STSS_1));
    ASSERT_EQ(c.open_rc, 0);
    // With a common size the cursor keeps no per-sample array, so code that uses sample_sizes must
    // allow for null.
    EXPECT_EQ(c.frag->sample_sizes, nullptr);
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    EXPECT_EQ(last, 0);
    std::vector<sample> want = {{64, 100, 10, 20, true},
                                {164, 100, 10, 0, false},
                                {264, 100, 10, 0, false},
                                {364, 100, 10, -10, false}};
    EXPECT_EQ(got, want);
}

TEST(MoovFrag, WithoutStssEverySampleIsSyncAndAWarningIsPrinted) {
    ::testing::internal::CaptureStderr();
    moov_cursor c(
        trak(stsz({5, 5}) + stco({0}) + table("stsc", 3, {1, 2, 1}) + table("stts", 2, {2, 1})));
    // The capture ends before the first ASSERT, because an early return would otherwise leave
    // stderr captured. The warning comes from open, so only the cursor's construction lies inside
    // the capture.
    std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_EQ(printed, "qtf_frag_moov: WARNING: no stss atom found\n");
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].sync);
    EXPECT_TRUE(got[1].sync);
}

// Empty chunk and time tables are valid as long as there are no samples. The same empty tables
// next to five sizes make open fail in the broken cases below.
TEST(MoovFrag, EmptyTrakAnswersEndAtOnce) {
    moov_cursor c(trak(full_atom("stsz", 0, words({0, 0})) + stco({}) + table("stsc", 3, {}) +
                       table("stts", 2, {})));
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), 0);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), 0);
}

// Tables that contradict each other: every index is checked before use, so
// a broken table fails at open or at the step that meets it, never reads
// past an array (the sanitizer build checks that).
struct broken_case {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits and underscores.
    const char *name;
    std::string stbl;
    int open_rc;
    size_t samples_before_failure; // when open succeeds
};

// Makes gtest show the case by name where it prints the parameter, instead of dumping the bytes of
// the struct.
void PrintTo(const broken_case &c, std::ostream *os) {
    *os << c.name;
}

class MoovFragBrokenTables : public ::testing::TestWithParam<broken_case> {};

TEST_P(MoovFragBrokenTables, FailWithAnErrorCode) {
    const broken_case &c = GetParam();
    moov_cursor m(trak(c.stbl));
    ASSERT_EQ(m.open_rc, c.open_rc) << trace_text();
    // A case that fails at open ends here; its sample count is not looked at.
    if (c.open_rc < 0) return;
    int last;
    std::vector<sample> got = steps(&m.frag->z, &last);
    EXPECT_EQ(got.size(), c.samples_before_failure);
    EXPECT_EQ(last, CWU_ERR_BAD_FORMAT);
    // The code returned by the failing step is also stored in the cursor, which is what makes
    // later steps fail.
    EXPECT_EQ(m.frag->z.error, CWU_ERR_BAD_FORMAT);
}

// Cases with an expected code of 0 open and then fail at a step. The count is how many samples the
// tables can still serve: an stts covering 1 sample gives 1, a ctts covering 2 gives 2. An stts
// for 6 samples over 5 sizes delivers all five and then answers an error where the end was due.
INSTANTIATE_TEST_SUITE_P(
    Tables, MoovFragBrokenTables,
    ::testing::Values(
        broken_case{"NoChunkOffsets",
                    SIZES_10_TO_50 + stco({}) + table("stsc", 3, {1, 5, 1}) + STTS_5 + STSS_1,
                    CWU_ERR_BAD_FORMAT, 0},
        broken_case{"NoSampleToChunk",
                    SIZES_10_TO_50 + stco({0}) + table("stsc", 3, {}) + STTS_5 + STSS_1,
                    CWU_ERR_BAD_FORMAT, 0},
        broken_case{"NoTimeToSample",
                    SIZES_10_TO_50 + stco({0}) + table("stsc", 3, {1, 5, 1}) +
                        table("stts", 2, {}) + STSS_1,
                    CWU_ERR_BAD_FORMAT, 0},
        broken_case{"ZeroSamplesPerChunk",
                    SIZES_10_TO_50 + stco({0}) + table("stsc", 3, {1, 0, 1}) + STTS_5 + STSS_1,
                    CWU_ERR_BAD_FORMAT, 0},
        broken_case{"FirstChunksNotIncreasing",
                    SIZES_10_TO_50 + stco({0, 9}) + table("stsc", 3, {1, 2, 1, 1, 3, 1}) + STTS_5 +
                        STSS_1,
                    CWU_ERR_BAD_FORMAT, 0},
        broken_case{"FirstEntryNotChunkOne",
                    SIZES_10_TO_50 + stco({0, 9}) + table("stsc", 3, {2, 5, 1}) + STTS_5 + STSS_1,
                    CWU_ERR_BAD_FORMAT, 0},
        broken_case{"NegativeSampleSize",
                    stsz({10, 0x80000000}) + stco({0}) + table("stsc", 3, {1, 2, 1}) +
                        table("stts", 2, {2, 1}) + STSS_1,
                    CWU_ERR_BAD_FORMAT, 0},
        // Entry 2 starts at chunk 5 of 2: the chunk index would pass the
        // offsets inside entry 1.
        broken_case{"SampleToChunkPastTheChunks",
                    SIZES_10_TO_50 + stco({0, 100}) + table("stsc", 3, {1, 1, 1, 5, 1, 1}) +
                        STTS_5 + STSS_1,
                    0, 2},
        broken_case{"TimeToSampleTooShort",
                    SIZES_10_TO_50 + stco({0}) + table("stsc", 3, {1, 5, 1}) +
                        table("stts", 2, {1, 512}) + STSS_1,
                    0, 1},
        broken_case{"CompositionOffsetsTooShort",
                    SIZES_10_TO_50 + stco({0}) + table("stsc", 3, {1, 5, 1}) + STTS_5 +
                        table("ctts", 2, {2, 0}) + STSS_1,
                    0, 2},
        broken_case{"TimeToSampleLongerThanTheSamples",
                    SIZES_10_TO_50 + stco({0}) + table("stsc", 3, {1, 5, 1}) +
                        table("stts", 2, {6, 1}) + STSS_1,
                    0, 5},
        // A common size needs no table: a huge count allocates nothing and
        // stops at the first chunk it cannot find.
        broken_case{"HugeCommonSizeCount",
                    full_atom("stsz", 0, words({4, 0x7FFFFFFF})) + stco({0}) +
                        table("stsc", 3, {1, 2, 1}) + table("stts", 2, {0x7FFFFFFF, 1}) + STSS_1,
                    0, 2}),
    [](const ::testing::TestParamInfo<broken_case> &info) { return std::string(info.param.name); });

// Entries with a count of 0 occur both first and in the middle: {0, 7}, {2, 10}, {0, 9}, {1, 20}.
// Their durations 7 and 9 must not show up, and moving to the next entry has to loop, since one
// step forward may land on another empty entry.
TEST(MoovFrag, TimeEntriesWithoutSamplesAreSkipped) {
    moov_cursor c(trak(stsz({1, 1, 1}) + stco({0}) + table("stsc", 3, {1, 3, 1}) +
                       table("stts", 2, {0, 7, 2, 10, 0, 9, 1, 20}) + STSS_1));
    ASSERT_EQ(c.open_rc, 0);
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].duration, 10);
    EXPECT_EQ(got[1].duration, 10);
    EXPECT_EQ(got[2].duration, 20);
}

// Each case leaves out one required table and keeps the others empty. Since a trak with all four
// empty tables opens, the absent one is the sole cause of the failure. An absent stss is not
// listed because it only brings a warning.
TEST(MoovFrag, MissingTablesAreNamed) {
    struct {
        std::string stbl;
        const char *message;
    } cases[] = {
        {stco({0}) + table("stsc", 3, {}) + table("stts", 2, {}), "stsz atom not found"},
        {stsz({}) + table("stsc", 3, {}) + table("stts", 2, {}),
         "neither stco nor co64 atom found"},
        {stsz({}) + stco({}) + table("stts", 2, {}), "stsc atom not found"},
        {stsz({}) + stco({}) + table("stsc", 3, {}), "stts atom not found"},
    };
    for (auto &c : cases) {
        moov_cursor m(trak(c.stbl));
        EXPECT_EQ(m.open_rc, CWU_ERR_BAD_FORMAT);
        EXPECT_TRUE(trace_has(c.message)) << c.message;
    }
    moov_cursor no_stbl(atom("trak", atom("mdia", atom("minf", ""))));
    EXPECT_EQ(no_stbl.open_rc, CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("stbl atom not found"));
}

// Both offsets have zero in their low 32 bits, so any narrowing to 32 bits on the way would show
// as offset 0.
TEST(MoovFrag, Co64OffsetsAreUsed) {
    std::string co64 = full_atom("co64", 0, be32(2) + be64(0x100000000ULL) + be64(0x200000000ULL));
    moov_cursor c(trak(stsz({3, 4}) + co64 + table("stsc", 3, {1, 1, 1}) +
                       table("stts", 2, {2, 1}) + STSS_1));
    ASSERT_EQ(c.open_rc, 0);
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].offset, 0x100000000LL);
    EXPECT_EQ(got[1].offset, 0x200000000LL);
}

// The first offset is the largest signed 32-bit value and the second lies above it. Read as
// signed, 0xF0000000 would turn into -268435456 instead of 4026531840.
TEST(MoovFrag, StcoOffsetsAreUnsigned) {
    moov_cursor c(trak(stsz({3, 4, 5}) + stco({0x7FFFFFFF, 0xF0000000}) +
                       table("stsc", 3, {1, 1, 1, 2, 2, 1}) + table("stts", 2, {3, 1}) + STSS_1));
    ASSERT_EQ(c.open_rc, 0);
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].offset, 0x7FFFFFFFLL);
    EXPECT_EQ(got[1].offset, 4026531840LL);
    // Chunk 2 holds two samples, so the third one starts after the 4 bytes of the second.
    EXPECT_EQ(got[2].offset, 4026531840LL + 4);
}

// A track whose tables are large enough to be put in memory at once: every
// table is read whole and in order (sizes, one chunk per sample, a
// sample-to-chunk entry every other chunk, several time and sync entries).
TEST(MoovFrag, LargeTablesAreReadWhole) {
    const uint32_t n = 100000;
    std::string sizes = be32(0) + be32(n), offsets = be32(n), stsc = be32(n / 2);
    for (uint32_t i = 0; i < n; i++) {
        sizes += be32(i % 1000 + 1);
        // The largest offset, 0x80000000 + 99999 * 4096, still fits in 32 unsigned bits, so the
        // sum does not wrap. Sizes stay at or below 1000, so samples 4096 bytes apart do not
        // overlap.
        offsets += be32(0x80000000u + i * 4096);
    }
    for (uint32_t i = 0; i < n / 2; i++)
        stsc += be32(2 * i + 1) + be32(1) + be32(1);
    // Names samples 1, 31, 61 and so on up to 99961, which is 3333 entries.
    std::string stss = be32(n / 30);
    for (uint32_t i = 0; i < n / 30; i++)
        stss += be32(30 * i + 1);
    moov_cursor c(trak(full_atom("stsz", 0, sizes) + full_atom("stco", 0, offsets) +
                       full_atom("stsc", 0, stsc) + table("stts", 2, {n / 2, 100, n / 2, 200}) +
                       full_atom("stss", 0, stss)));
    ASSERT_EQ(c.open_rc, 0);
    uint32_t i = 0, bad = 0;
    while (qtf_frag_sample_next(&c.frag->z) == QTF_FRAG_SAMPLE) {
        const qtf_frag &f = c.frag->z;
        // Mismatches are counted, so a broken table gives one failed check and not one per sample.
        // The second bound on i is needed because 100000 / 30 rounds down: index 99990 is a
        // multiple of 30 but has no stss entry, so it is not sync.
        bad += f.offset != int64_t(0x80000000u + i * 4096) || f.size != int32_t(i % 1000 + 1) ||
               f.duration != (i < n / 2 ? 100 : 200) || f.sync != (i % 30 == 0 && i < n / 30 * 30);
        i++;
    }
    EXPECT_EQ(i, n);
    EXPECT_EQ(bad, 0u);
    // Together with the count this tells a clean end from a walk that stopped on an error.
    EXPECT_EQ(c.frag->z.error, 0);
}

// The limit is compared with the end of a sample, not its start. Sample 1 covers 1000 to 1010, so
// a limit of 1005 holds it back although its first bytes are there.
TEST(MoovFrag, DataLimitHoldsTheCursorUntilTheBytesAreThere) {
    moov_cursor c(trak(SIZES_10_TO_50 + stco({1000, 5000}) + table("stsc", 3, {1, 2, 1, 2, 3, 1}) +
                       STTS_5 + STSS_1));
    ASSERT_EQ(c.open_rc, 0);
    qtf_frag *f = &c.frag->z;
    qtf_frag_set_data_limit(f, 1005);
    EXPECT_EQ(qtf_frag_sample_next(f), QTF_FRAG_NOT_YET);
    // One byte short of the end of sample 3, which covers 5000 to 5030. The first two samples
    // pass, the third must wait.
    qtf_frag_set_data_limit(f, 5029);
    ASSERT_EQ(qtf_frag_sample_next(f), 1);
    EXPECT_EQ(f->offset, 1000);
    ASSERT_EQ(qtf_frag_sample_next(f), 1);
    ASSERT_EQ(qtf_frag_sample_next(f), QTF_FRAG_NOT_YET);
    EXPECT_EQ(f->offset, 1010) << "the current sample stays";
    // Asking again while held neither advances the cursor nor counts as a failure.
    EXPECT_EQ(qtf_frag_sample_next(f), QTF_FRAG_NOT_YET);
    qtf_frag_set_data_limit(f, 5030);
    ASSERT_EQ(qtf_frag_sample_next(f), 1);
    EXPECT_EQ(f->offset, 5000);
    EXPECT_EQ(f->size, 30);
    // A limit of 0 means no limit: the last two samples end at 5070 and 5120, beyond the previous
    // limit, and are still delivered.
    qtf_frag_set_data_limit(f, 0);
    int last;
    EXPECT_EQ(steps(f, &last).size(), 2u);
    EXPECT_EQ(last, 0);
}

// ---------------------------------------------------------------------------
// moof cursors.

std::string tfhd(uint32_t flags, uint32_t track_id, const std::string &optional) {
    // The optional fields must be passed in the order of their flag bits: 0x01 base data offset
    // (64 bits), 0x08 default duration, 0x10 default size, 0x20 default flags. Nothing here checks
    // that the bytes match the flags.
    return full_atom("tfhd", flags, be32(track_id) + optional);
}
// The rest holds the data offset (0x001) or first-sample flags (0x004), then for each sample the
// fields chosen by 0x100 duration, 0x200 size and 0x800 composition offset. The count is written
// as given, so a test can make it disagree with the data.
std::string trun(uint32_t flags, uint32_t count, const std::string &rest) {
    return full_atom("trun", flags, be32(count) + rest);
}
std::string moof(const std::string &trafs) {
    return atom("moof", full_atom("mfhd", 0, be32(1)) + trafs);
}

// The moof counterpart of moov_cursor, with the same lifetime rule. The track id selects the traf,
// and trex, which may be left out, supplies defaults that the tfhd does not give.
struct moof_cursor {
    one_atom file;
    qtf_frag_moof *frag;
    int open_rc;
    moof_cursor(const std::string &moof_bytes, int32_t track_id,
                const qtf_trex_params *trex = nullptr)
        : file(moof_bytes) {
        frag = qtf_frag_moof_create();
        open_rc = qtf_frag_moof_open(frag, &file.a, track_id, trex);
    }
    ~moof_cursor() { cwu_obj_release(frag); }
};

// Base 4000 plus data offset 8 puts the first sample at 4008; the sizes 100, 200 and 300 then lead
// to a data end of 4608. No flags are given anywhere, and samples without flags count as sync.
TEST(MoofFrag, RunOffsetsStartAtTheBasePlusTheDataOffset) {
    std::string traf =
        atom("traf", tfhd(0x01, 1, be64(4000)) +
                         trun(0x000301, 3, be32(8) + words({512, 100, 512, 200, 1024, 300})));
    moof_cursor c(moof(traf), 1);
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_STREQ(c.frag->z.z.clazz->name, "qtf_frag_moof");
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    EXPECT_EQ(last, 0);
    std::vector<sample> want = {
        {4008, 100, 512, 0, true}, {4108, 200, 512, 0, true}, {4308, 300, 1024, 0, true}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(qtf_frag_moof_get_data_end(c.frag), 4608);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), 0);
}

// The tfhd default flags 0x00010000 mark samples as non-sync. The trun's first-sample flags of 0
// override them for sample 0 alone, so the other two must fall back to the default.
TEST(MoofFrag, FirstSampleFlagsMakeOnlySampleZeroSync) {
    std::string traf = atom("traf", tfhd(0x39, 1, be64(0) + words({40, 10, 0x00010000})) +
                                        trun(0x000004, 3, be32(0)));
    moof_cursor c(moof(traf), 1);
    ASSERT_EQ(c.open_rc, 0);
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    std::vector<sample> want = {
        {0, 10, 40, 0, true}, {10, 10, 40, 0, false}, {20, 10, 40, 0, false}};
    EXPECT_EQ(got, want);
}

TEST(MoofFrag, DefaultsComeFromTrexUnlessTfhdHasThem) {
    // The last three values are the defaults seen in the results: duration 1024, size 7 and
    // non-sync flags.
    qtf_trex_params trex = {0, 2, 1, 1024, 7, 0x00010000};
    std::string only_base = atom("traf", tfhd(0x01, 2, be64(100)) + trun(0x000000, 2, ""));
    moof_cursor a(moof(only_base), 2, &trex);
    ASSERT_EQ(a.open_rc, 0);
    int last;
    std::vector<sample> got = steps(&a.frag->z, &last);
    std::vector<sample> want = {{100, 7, 1024, 0, false}, {107, 7, 1024, 0, false}};
    EXPECT_EQ(got, want);

    // All three defaults are present in this tfhd. Its flags value is 0 and still replaces the one
    // from trex, so presence is decided by the flag bit and not by a nonzero value.
    std::string own =
        atom("traf", tfhd(0x39, 2, be64(100) + words({512, 9, 0})) + trun(0x000000, 1, ""));
    moof_cursor b(moof(own), 2, &trex);
    ASSERT_EQ(b.open_rc, 0);
    got = steps(&b.frag->z, &last);
    want = {{100, 9, 512, 0, true}};
    EXPECT_EQ(got, want);
}

TEST(MoofFrag, PicksTheTrafOfItsTrackAndRunsFollowOn) {
    std::string other = atom("traf", tfhd(0x01, 1, be64(0)) + trun(0x000200, 1, be32(50)));
    // The first run carries sizes and composition offsets: (10, 5) and (20, 0). The second run has
    // no data offset, so it continues where the first one ended, at 1000 + 10 + 20 = 1030.
    std::string mine = atom("traf", tfhd(0x09, 2, be64(1000) + be32(3)) +
                                        trun(0x000A01, 2, be32(0) + words({10, 5, 20, 0})) +
                                        trun(0x000200, 2, words({30, 40})));
    // Only the first traf of the track is used. If this one were taken as well, run_count would be
    // 3 and a fifth sample would appear.
    std::string second_of_mine = atom("traf", tfhd(0x01, 2, be64(0)) + trun(0x000200, 1, be32(1)));
    moof_cursor c(moof(other + mine + second_of_mine), 2);
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_EQ(c.frag->run_count, 2);
    int last;
    std::vector<sample> got = steps(&c.frag->z, &last);
    EXPECT_EQ(last, 0);
    std::vector<sample> want = {{1000, 10, 3, 5, true},
                                {1010, 20, 3, 0, true},
                                {1030, 30, 3, 0, true},
                                {1060, 40, 3, 0, true}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(qtf_frag_moof_get_data_end(c.frag), 1100);
}

// A fragment need not contain every track, so this is an ordinary end and not an error. The data
// end stays 0 because no run was found.
TEST(MoofFrag, MoofWithoutThisTrackIsAnEmptyFragment) {
    std::string traf = atom("traf", tfhd(0x01, 1, be64(0)) + trun(0x000200, 1, be32(50)));
    moof_cursor c(moof(traf), 2);
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), 0);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), 0);
    EXPECT_EQ(qtf_frag_moof_get_data_end(c.frag), 0);
}

TEST(MoofFrag, TrafWithoutTrunAnswersEnd) {
    moof_cursor c(moof(atom("traf", tfhd(0x01, 1, be64(0)))), 1);
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), 0);
}

TEST(MoofFrag, OpenFailures) {
    // Flag 0x020000 makes the moof itself the base. This cursor answers that with
    // CWU_ERR_NOT_IMPLEMENTED, unlike the malformed inputs below.
    moof_cursor no_base(moof(atom("traf", tfhd(0x020000, 1, "") + trun(0x200, 1, be32(5)))), 1);
    EXPECT_EQ(no_base.open_rc, CWU_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(trace_has("missing base_data_offset"));
    moof_cursor no_tfhd(moof(atom("traf", trun(0x200, 1, be32(5)))), 1);
    EXPECT_EQ(no_tfhd.open_rc, CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("tfhd atom not found"));
    // The trun announces 9 samples of 8 bytes each but has only 4 bytes of data.
    moof_cursor bad_trun(moof(atom("traf", tfhd(0x01, 1, be64(0)) + trun(0x300, 9, be32(5)))), 1);
    EXPECT_EQ(bad_trun.open_rc, CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("trun read error"));
    // All bits set is -1 as a signed 64-bit offset, which open rejects.
    moof_cursor bad_base(moof(atom("traf", tfhd(0x01, 1, be64(~0ULL)) + trun(0x0, 1, ""))), 1);
    EXPECT_EQ(bad_base.open_rc, CWU_ERR_BAD_FORMAT);
}

// A traf with no trun at all just ends, but a trun with a count of 0 is an error, found at the
// step and not at open.
TEST(MoofFrag, RunsWithoutSamplesFailAndStayFailed) {
    moof_cursor first(moof(atom("traf", tfhd(0x01, 1, be64(0)) + trun(0x0, 0, ""))), 1);
    ASSERT_EQ(first.open_rc, 0);
    EXPECT_EQ(qtf_frag_sample_next(&first.frag->z), CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("cannot access to first sample"));
    EXPECT_EQ(qtf_frag_sample_next(&first.frag->z), CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("qtf frag in error"));

    // Both runs have no per-sample fields, so the count 0xFFFFFFFF needs no data and passes open.
    // It is -1 as a signed number, and the failure comes only when the first run's single sample
    // is used up.
    moof_cursor later(moof(atom("traf", tfhd(0x11, 1, be64(0) + be32(4)) + trun(0x0, 1, "") +
                                            trun(0x0, 0xFFFFFFFF, ""))),
                      1);
    ASSERT_EQ(later.open_rc, 0);
    EXPECT_EQ(qtf_frag_sample_next(&later.frag->z), 1);
    EXPECT_EQ(qtf_frag_sample_next(&later.frag->z), CWU_ERR_BAD_FORMAT);
    EXPECT_EQ(later.frag->z.error, CWU_ERR_BAD_FORMAT);
}

// The size 0xFFFFFFF0 is -16 when signed. A moov cursor rejects a negative size at open; here open
// succeeds and the step that reaches the sample fails.
TEST(MoofFrag, NegativeSampleSizeFailsTheStep) {
    moof_cursor c(
        moof(atom("traf", tfhd(0x01, 1, be64(0)) + trun(0x200, 2, words({5, 0xFFFFFFF0})))), 1);
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), 1);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), CWU_ERR_BAD_FORMAT);
    EXPECT_EQ(qtf_frag_sample_next(&c.frag->z), CWU_ERR_BAD_FORMAT);
}

TEST(MoofFrag, DataLimitHoldsTheCursor) {
    std::string traf =
        atom("traf", tfhd(0x01, 1, be64(4000)) +
                         trun(0x000301, 3, be32(8) + words({1, 100, 1, 200, 1, 300})));
    moof_cursor c(moof(traf), 1);
    ASSERT_EQ(c.open_rc, 0);
    qtf_frag *f = &c.frag->z;
    // The samples end at 4108, 4308 and 4608, so this limit lets two through and holds the third.
    qtf_frag_set_data_limit(f, 4400);
    ASSERT_EQ(qtf_frag_sample_next(f), 1);
    ASSERT_EQ(qtf_frag_sample_next(f), 1);
    EXPECT_EQ(qtf_frag_sample_next(f), QTF_FRAG_NOT_YET);
    EXPECT_EQ(f->offset, 4108);
    // Equal to the end of the last sample, which is enough: the limit is the position just after
    // the available bytes.
    qtf_frag_set_data_limit(f, 4608);
    ASSERT_EQ(qtf_frag_sample_next(f), 1);
    EXPECT_EQ(f->offset, 4308);
    EXPECT_EQ(qtf_frag_sample_next(f), 0);
}

// The base object works without a moov or moof behind it and answers the end at once.
TEST(Frag, BareCursorHasNoSamples) {
    qtf_frag *f = qtf_frag_create();
    EXPECT_STREQ(f->z.clazz->name, "qtf_frag");
    EXPECT_EQ(f->error, 0);
    EXPECT_EQ(f->size, 0);
    EXPECT_EQ(qtf_frag_sample_next(f), 0);
    cwu_obj_release(f);
}
