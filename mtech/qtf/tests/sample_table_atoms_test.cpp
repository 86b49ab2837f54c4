// Sample-table and movie-fragment parsers on hand-built atoms.
#include "qtf_scan.h"
#include "cwutil_err.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace qtf_test;

namespace {} // namespace

// The atom holds a common size of 512 for 3 samples and no table. With a pointer for the common
// size, the value goes there and the array is left alone; with a null pointer, it is written once
// per sample instead. The 7s reveal which elements were touched: the fourth stays 7 because there
// are only 3 samples.
TEST(SampleSizes, CommonSizeIsReportedOrSpread) {
    one_atom m(full_atom("stsz", 0, words({512, 3})));
    int32_t common = 0;
    int32_t sizes[4] = {7, 7, 7, 7};
    EXPECT_EQ(qtf_get_stsz_array(&m.a, &common, sizes, 4), 3);
    EXPECT_EQ(common, 512);
    EXPECT_EQ(sizes[0], 7);
    EXPECT_EQ(qtf_get_stsz_array(&m.a, nullptr, sizes, 4), 3);
    EXPECT_EQ(sizes[0], 512);
    EXPECT_EQ(sizes[2], 512);
    EXPECT_EQ(sizes[3], 7);
}

// A common size of 0 means that a size per sample follows. The return value is the full count, 3,
// even when the capacity is 0 or 2, so a caller can ask for the count first and allocate
// afterwards. No element past the capacity is written.
TEST(SampleSizes, TableIsReadUpToTheCapacity) {
    one_atom m(full_atom("stsz", 0, words({0, 3, 10, 20, 30})));
    // Starts at 99 so that the 0 expected below must have been stored by the parser.
    int32_t common = 99;
    int32_t sizes[3] = {0, 0, 0};
    EXPECT_EQ(qtf_get_stsz_array(&m.a, &common, nullptr, 0), 3);
    EXPECT_EQ(qtf_get_stsz_array(&m.a, &common, sizes, 2), 3);
    EXPECT_EQ(common, 0);
    EXPECT_EQ(sizes[0], 10);
    EXPECT_EQ(sizes[1], 20);
    EXPECT_EQ(sizes[2], 0);
}

TEST(ChunkOffsets, Stco32BitsAreUnsignedAndCo64Is64Bits) {
    // 0xF0000000 has its top bit set: read as a signed 32-bit value it would become -268435456
    // instead of 4026531840.
    one_atom stco(full_atom("stco", 0, words({2, 0xF0000000, 8})));
    int64_t offsets[2];
    ASSERT_EQ(qtf_get_stco_array(&stco.a, offsets, 2), 2);
    EXPECT_EQ(offsets[0], 4026531840LL);
    EXPECT_EQ(offsets[1], 8);
    // The same function accepts both atom types and takes the entry width from the type: 4 bytes
    // for stco, 8 for co64.
    one_atom co64(full_atom("co64", 0, be32(1) + be64(0x123456789ULL)));
    ASSERT_EQ(qtf_get_stco_array(&co64.a, offsets, 2), 1);
    EXPECT_EQ(offsets[0], 0x123456789LL);
}

TEST(Tables, EntriesInFileOrder) {
    // After the count of 2 come two triples, (1, 2, 1) and (2, 3, 1): first chunk, samples per
    // chunk, description index.
    one_atom stsc(full_atom("stsc", 0, words({2, 1, 2, 1, 2, 3, 1})));
    qtf_stsc_entry sc[2];
    ASSERT_EQ(qtf_get_stsc_array(&stsc.a, sc, 2), 2);
    EXPECT_EQ(sc[1].first_chunk, 2);
    EXPECT_EQ(sc[1].samples_per_chunk, 3);
    EXPECT_EQ(sc[1].sample_description_index, 1);

    one_atom stts(full_atom("stts", 0, words({2, 3, 512, 2, 1024})));
    qtf_stts_entry ts[2];
    ASSERT_EQ(qtf_get_stts_array(&stts.a, ts, 2), 2);
    EXPECT_EQ(ts[0].sample_count, 3);
    EXPECT_EQ(ts[1].sample_delta, 1024);

    // The top byte of the first word is the version. In version 1 the offsets are signed, so
    // 0xFFFFFC00 is -1024.
    one_atom ctts(full_atom("ctts", 0x01000000, words({1, 4, 0xFFFFFC00})));
    qtf_ctts_entry ct;
    ASSERT_EQ(qtf_get_ctts_array(&ctts.a, &ct, 1), 1);
    EXPECT_EQ(ct.sample_count, 4);
    EXPECT_EQ(ct.sample_offset, -1024);

    one_atom stss(full_atom("stss", 0, words({2, 1, 4})));
    int32_t sync[2];
    // The capacity is 1 for two entries: the count returned is still 2, and only the first element
    // may be looked at.
    ASSERT_EQ(qtf_get_stss_array(&stss.a, sync, 1), 2);
    EXPECT_EQ(sync[0], 1);
}

TEST(Tables, CapacityZeroReadsNoEntry) {
    one_atom stts(full_atom("stts", 0, words({2, 3, 512, 2, 1024})));
    // Preset to -1, a value not in the atom, so that any write despite the zero capacity would
    // show.
    qtf_stts_entry ts[2] = {{-1, -1}, {-1, -1}};
    EXPECT_EQ(qtf_get_stts_array(&stts.a, ts, 0), 2);
    EXPECT_EQ(ts[0].sample_count, -1);
    EXPECT_EQ(qtf_get_stts_array(&stts.a, nullptr, 0), 2);
}

// Malformed tables and fragment headers, one row each.
struct table_failure {
    const char *name;
    std::string atom;
    // One signature for all parsers lets a single table drive them; the small functions below
    // supply the remaining arguments.
    int (*parse)(const qtf_atom *);
    int code;
    const char *message;
};

// googletest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const table_failure &c, std::ostream *os) {
    *os << c.name;
}

// This and the other count functions pass a null array with capacity 0. An error they return
// therefore comes from checking the type, the size or the count, not from storing entries.
int count_stsz(const qtf_atom *a) {
    return qtf_get_stsz_array(a, nullptr, nullptr, 0);
}
int count_stco(const qtf_atom *a) {
    return qtf_get_stco_array(a, nullptr, 0);
}
int count_stsc(const qtf_atom *a) {
    return qtf_get_stsc_array(a, nullptr, 0);
}
int count_stts(const qtf_atom *a) {
    return qtf_get_stts_array(a, nullptr, 0);
}
int count_ctts(const qtf_atom *a) {
    return qtf_get_ctts_array(a, nullptr, 0);
}
int count_stss(const qtf_atom *a) {
    return qtf_get_stss_array(a, nullptr, 0);
}
// Unlike count_stts, offers room for four entries, so the parser would have reason to read the
// truncated one.
int fill_stts(const qtf_atom *a) {
    qtf_stts_entry e[4];
    return qtf_get_stts_array(a, e, 4);
}
// This and the two parsers below discard the parsed fields, as the failure rows compare only the
// return code.
int parse_trex(const qtf_atom *a) {
    qtf_trex_params p;
    return qtf_get_trex_params(a, &p);
}
int parse_tfhd(const qtf_atom *a) {
    qtf_tfhd_params p;
    return qtf_get_tfhd_params(a, &p);
}
int parse_trun(const qtf_atom *a) {
    qtf_trun_params p;
    return qtf_get_trun_params(a, &p);
}
// Asks for 7 samples where the row's atom holds 6. The buffer has room for 8, so the atom is the
// limit and not the array.
int sdtp_seven(const qtf_atom *a) {
    uint8_t b[8];
    return qtf_get_sdtp_array(a, 7, b);
}

class TableFailures : public ::testing::TestWithParam<table_failure> {};

TEST_P(TableFailures, AreRefusedBeforeAnyEntryIsUsed) {
    const table_failure &c = GetParam();
    one_atom m(c.atom);
    // The atom header itself must have been read, otherwise the refusal below would say nothing
    // about the table parser.
    ASSERT_NE(m.a.fourcc, 0);
    EXPECT_EQ(c.parse(&m.a), c.code);
    EXPECT_TRUE(trace_has(c.message)) << trace_text();
}

// Counts are compared with the bytes that are there: a co64 entry needs 8 and finds 4, an stsc
// entry needs 12 and finds 8. Flags raise the need as well: tfhd with 0x39 calls for a 64-bit
// offset and three words after the track id, but one word follows; trun with 0x000301 calls for 8
// bytes in each of 1000 samples, but 8 bytes follow in all. Counts with the top bit set are
// reported as unsigned numbers.
INSTANTIATE_TEST_SUITE_P(
    Atoms, TableFailures,
    ::testing::Values(
        table_failure{"StszWrongAtom", full_atom("stco", 0, words({0, 0})), count_stsz,
                      CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a stsz atom only"},
        table_failure{"StszCountBeyondAtom", full_atom("stsz", 0, words({0, 3, 10, 20})),
                      count_stsz, CWU_ERR_BAD_FORMAT, "stsz atom entry count 3 exceeds its size"},
        table_failure{"StszCommonSizeNegativeCount", full_atom("stsz", 0, words({512, 0xFFFFFFFF})),
                      count_stsz, CWU_ERR_BAD_FORMAT,
                      "stsz atom sample count 4294967295 out of range"},
        table_failure{"StszTooShort", full_atom("stsz", 0, be32(0)), count_stsz, CWU_ERR_BAD_FORMAT,
                      "stsz atom too short"},
        table_failure{"StcoWrongAtom", full_atom("stsz", 0, words({0, 0})), count_stco,
                      CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a stco or co64 atom only"},
        table_failure{"StcoCountBeyondAtom", full_atom("stco", 0, words({0x7FFFFFFF, 1})),
                      count_stco, CWU_ERR_BAD_FORMAT,
                      "stco atom entry count 2147483647 exceeds its size"},
        table_failure{"Co64CountBeyondAtom", full_atom("co64", 0, words({1, 1})), count_stco,
                      CWU_ERR_BAD_FORMAT, "co64 atom entry count 1 exceeds its size"},
        table_failure{"StscCountBeyondAtom", full_atom("stsc", 0, words({1, 1, 1})), count_stsc,
                      CWU_ERR_BAD_FORMAT, "stsc atom entry count 1 exceeds its size"},
        table_failure{"SttsNegativeCount", full_atom("stts", 0, words({0x80000000})), count_stts,
                      CWU_ERR_BAD_FORMAT, "stts atom entry count 2147483648 exceeds its size"},
        table_failure{"SttsShortEntry", full_atom("stts", 0, words({1, 3})), fill_stts,
                      CWU_ERR_BAD_FORMAT, "stts atom entry count 1 exceeds its size"},
        table_failure{"CttsWrongAtom", full_atom("stts", 0, words({0})), count_ctts,
                      CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a ctts atom only"},
        table_failure{"StssCountBeyondAtom", full_atom("stss", 0, words({2, 1})), count_stss,
                      CWU_ERR_BAD_FORMAT, "stss atom entry count 2 exceeds its size"},
        table_failure{"SdtpMoreThanHeld", full_atom("sdtp", 0, std::string(6, '\x10')), sdtp_seven,
                      CWU_ERR_BAD_FORMAT,
                      "sample_count exceedes the number of sample the atom can store"},
        table_failure{"TrexTooShort", full_atom("trex", 0, words({1, 1})), parse_trex,
                      CWU_ERR_BAD_FORMAT, "trex atom too short"},
        table_failure{"TfhdFieldsBeyondAtom", full_atom("tfhd", 0x39, words({1, 0})), parse_tfhd,
                      CWU_ERR_BAD_FORMAT, "tfhd atom too short"},
        table_failure{"TrunWrongAtom", full_atom("tfhd", 0, words({1})), parse_trun,
                      CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a trun atom only"},
        table_failure{"TrunTableBeyondAtom", full_atom("trun", 0x000301, words({1000, 8, 1, 2})),
                      parse_trun, CWU_ERR_BAD_FORMAT,
                      "trun sample table of 1000 samples bigger than its atom"},
        table_failure{"TrunHugeCount", full_atom("trun", 0x000100, words({0x7FFFFFFF, 5})),
                      parse_trun, CWU_ERR_BAD_FORMAT, "bigger than its atom"},
        // Without a table only the file bounds the count (a byte a sample).
        table_failure{"TrunTablelessBeyondFile", full_atom("trun", 0x000001, words({168000000, 8})),
                      parse_trun, CWU_ERR_BAD_FORMAT,
                      "trun of 168000000 samples without a sample table exceeds the"}),
    [](const ::testing::TestParamInfo<table_failure> &info) {
        // The row name becomes the last part of the test name, so names must be unique and made of
        // letters, digits or underscores.
        return std::string(info.param.name);
    });

// An sdtp atom stores no count, so the number of entries is the number of bytes after the version
// and flags, here 6. Asking for 0 samples with a null array returns that number without copying.
TEST(SampleDependencies, EntriesAreTheBytesAfterTheVersion) {
    one_atom m(full_atom("sdtp", 0, "\x10\x20\x30\x40\x50\x60"));
    uint8_t b[8] = {0};
    EXPECT_EQ(qtf_get_sdtp_array(&m.a, 0, nullptr), 6);
    EXPECT_EQ(qtf_get_sdtp_array(&m.a, 6, b), 6);
    EXPECT_EQ(b[0], 0x10);
    EXPECT_EQ(b[5], 0x60);
}

// The first five words of the body have different values, apart from nothing being repeated, so
// two swapped fields would be noticed.
TEST(TrackExtends, SixFieldsInOrder) {
    one_atom m(full_atom("trex", 0, words({2, 1, 1024, 300, 0x01010000})));
    qtf_trex_params p;
    ASSERT_EQ(qtf_get_trex_params(&m.a, &p), 0);
    EXPECT_EQ(p.track_id, 2);
    EXPECT_EQ(p.default_sample_description_index, 1);
    EXPECT_EQ(p.default_sample_duration, 1024);
    EXPECT_EQ(p.default_sample_size, 300);
    EXPECT_EQ(p.default_sample_flags, 0x01010000);
}

TEST(TrackFragmentHeader, OptionalFieldsFollowTheFlags) {
    // 0x3B is 0x01, 0x02, 0x08, 0x10 and 0x20 together: base offset, description index, duration,
    // size and flags all follow the track id in that order. The base offset alone takes 64 bits.
    one_atom all(full_atom("tfhd", 0x3B, be32(1) + be64(4000) + words({1, 512, 100, 0x10000})));
    qtf_tfhd_params p;
    ASSERT_EQ(qtf_get_tfhd_params(&all.a, &p), 0);
    EXPECT_EQ(p.flags, 0x3B);
    EXPECT_EQ(p.track_id, 1);
    EXPECT_EQ(p.base_data_offset, 4000);
    EXPECT_EQ(p.sample_description_index, 1);
    EXPECT_EQ(p.default_sample_duration, 512);
    EXPECT_EQ(p.default_sample_size, 100);
    EXPECT_EQ(p.default_sample_flags, 0x10000);

    // 0x020000 announces no extra field, so the track id is the whole body. The same p is used
    // again, still holding the values from above, so the zeros show that the parser clears absent
    // fields.
    one_atom moof_base(full_atom("tfhd", 0x020000, be32(2)));
    ASSERT_EQ(qtf_get_tfhd_params(&moof_base.a, &p), 0);
    EXPECT_EQ(p.flags, 0x020000);
    EXPECT_EQ(p.track_id, 2);
    EXPECT_EQ(p.base_data_offset, 0);
    EXPECT_EQ(p.default_sample_duration, 0);
    EXPECT_EQ(p.default_sample_size, 0);
    EXPECT_EQ(p.default_sample_flags, 0);
}

// Run header layouts: flags, then the optional words, then what the parser
// derives.
struct trun_case {
    uint32_t flags;
    // The bytes between the sample count and the table: the data offset, then the first sample's
    // flags, each present only if its flag is set.
    std::string optional;
    int64_t table_offset; // from the atom's offset
    // The number of 32-bit words per sample, then the position of each field within those words,
    // or -1 if the run does not store it.
    int32_t words, duration, size, sample_flags, composition;
    int32_t data_offset, first_sample_flags;
};

void PrintTo(const trun_case &c, std::ostream *os) {
    *os << std::hex << c.flags;
}

class TrunLayouts : public ::testing::TestWithParam<trun_case> {};

// The table's contents do not matter, only its length: two samples of c.words words each, just
// enough to pass the size check.
TEST_P(TrunLayouts, DeriveTheTableLayout) {
    const trun_case &c = GetParam();
    // Two samples; the table is zero-filled.
    std::string body = be32(2) + c.optional + std::string(2 * 4 * c.words, '\0');
    one_atom m(full_atom("trun", c.flags, body));
    qtf_trun_params p;
    ASSERT_EQ(qtf_get_trun_params(&m.a, &p), 0);
    EXPECT_EQ(p.flags, static_cast<int32_t>(c.flags));
    EXPECT_EQ(p.sample_count, 2);
    // The offset counts from the atom's version and flags word. That word and the count take 8
    // bytes, and each optional word adds 4, giving 8, 12 or 16 in the rows below.
    EXPECT_EQ(p.table_offset, m.a.offset + c.table_offset);
    // The parser leaves the file at the first table entry, so a caller can go on reading from
    // there.
    EXPECT_EQ(ftello(m.f), p.table_offset);
    EXPECT_EQ(p.words_per_sample, c.words);
    EXPECT_EQ(p.duration_index, c.duration);
    EXPECT_EQ(p.size_index, c.size);
    EXPECT_EQ(p.flags_index, c.sample_flags);
    EXPECT_EQ(p.composition_offset_index, c.composition);
    EXPECT_EQ(p.data_offset, c.data_offset);
    EXPECT_EQ(p.first_sample_flags, c.first_sample_flags);
}

// Flag 0x001 adds the data offset and 0x004 the first sample's flags; 0x100, 0x200, 0x400 and
// 0x800 add duration, size, flags and composition offset to each sample. So 0x000B01 has its table
// at 12 and 3 words per sample, with duration at 0, size at 1 and composition at 2. Bits 0x1000 to
// 0x8000 have no index but still widen the sample: 0x00F400 gives 1 + 4 = 5 words. The data offset
// is signed, so 0xFFFFFF00 is -256.
INSTANTIATE_TEST_SUITE_P(Flags, TrunLayouts,
                         ::testing::Values(trun_case{0x000B01, be32(8), 12, 3, 0, 1, -1, 2, 8, 0},
                                           trun_case{0x001100, "", 8, 2, 0, -1, -1, -1, 0, 0},
                                           trun_case{0x000A05, be32(0xFFFFFF00) + be32(0x02000000),
                                                     16, 2, -1, 0, -1, 1, -256, 0x02000000},
                                           trun_case{0x000301, be32(100), 12, 2, 0, 1, -1, -1, 100,
                                                     0},
                                           trun_case{0x000F00, "", 8, 4, 0, 1, 2, 3, 0, 0},
                                           trun_case{0x00F400, "", 8, 5, -1, -1, 0, -1, 0, 0},
                                           trun_case{0x000000, "", 8, 0, -1, -1, -1, -1, 0, 0}));
