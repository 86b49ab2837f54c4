// Header, edit-list and sample-description parsers on hand-built atoms.
#include "qtf_scan.h"
#include "cwutil_err.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace qtf_test;

namespace {

// Builds atoms byte by byte and checks what the header, edit-list and sample-description parsers
// make of them, so each width, sign and limit can be tested with a chosen value. Small builders
// return a body or a whole atom as a string, one_atom wraps it, and its member a is handed to the
// parser. Failures go through a single table, where an adapter per parser hides the differing
// output types and each row names the expected code and trace text. The remaining tests cover
// successful parses, mostly pairing version 0 with version 1 layouts, and the esds tests also walk
// nested descriptors and provoke length errors.
std::string mvhd_v0(uint32_t creation, uint32_t time_scale) {
    return full_atom("mvhd", 0,
                     words({creation, 7, time_scale, 0xF0000000, 0x10000, 0x01000000, 0, 0}) +
                         words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}) +
                         words({0, 0, 0, 0, 0, 0}) + be32(3));
}

} // namespace

// 0xD0000000 has its top bit set: it must become 3489660928, whereas a signed 32-bit read would
// give -805306368. The duration 0xF0000000 checks the same rule.
TEST(MovieHeader, VersionZeroWidensTimesWithoutSign) {
    one_atom m(mvhd_v0(0xD0000000, 600));
    qtf_mvhd_params p;
    ASSERT_EQ(qtf_get_mvhd_params(&m.a, &p), 0);
    EXPECT_EQ(p.creation_time, 3489660928LL);
    EXPECT_EQ(p.modification_time, 7);
    EXPECT_EQ(p.time_scale, 600);
    EXPECT_EQ(p.duration, 0xF0000000LL);
    EXPECT_EQ(p.preferred_rate, 0x10000);
    // Volume is the upper half of the word 0x01000000, so 0x100. Here rate, volume and matrix stay
    // raw fixed-point integers, unlike the track header, whose parser converts them to floats.
    EXPECT_EQ(p.preferred_volume, 0x100);
    const int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(p.matrix[i], matrix[i]) << i;
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(p.predefined[i], 0);
    EXPECT_EQ(p.next_track_id, 3);
}

// Version 1 widens the two times and the duration to 64 bits but leaves the time scale at 32, so
// every later field moves by 12 bytes. The creation time 0x100000000 would read as 0 if its upper
// half were lost.
TEST(MovieHeader, VersionOneHas64BitTimes) {
    std::string body = be64(0x100000000ULL) + be64(2) + be32(90000) + be64(0x123456789ULL) +
                       words({0x10000, 0x01000000, 0, 0}) +
                       words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}) +
                       words({0, 0, 0, 0, 0, 0}) + be32(2);
    one_atom m(full_atom("mvhd", 0x01000000, body));
    qtf_mvhd_params p;
    ASSERT_EQ(qtf_get_mvhd_params(&m.a, &p), 0);
    EXPECT_EQ(p.creation_time, 0x100000000LL);
    EXPECT_EQ(p.time_scale, 90000);
    EXPECT_EQ(p.duration, 0x123456789LL);
    EXPECT_EQ(p.next_track_id, 2);
}

// Parser failures on malformed headers, one row each: the code and a text
// the trace must hold.
struct header_failure {
    // Becomes part of the gtest name, so it must be unique among the rows and hold only letters,
    // digits and underscores.
    const char *name;
    // The whole atom with its header, since the parsers also check the type.
    std::string atom;
    // A plain function pointer lets one table drive parsers with different output structs; the
    // adapters below discard the output and pass on the return code.
    int (*parse)(const qtf_atom *);
    int code;
    const char *message;
};

int parse_mvhd(const qtf_atom *a) {
    qtf_mvhd_params p;
    return qtf_get_mvhd_params(a, &p);
}
// TkhdV1TooShort sends 80 body bytes through here, exactly what version 0 takes (20 + 8 + 8 + 36 +
// 8). Version 1 takes 92, so the row passes only if the length check depends on the version.
int parse_tkhd(const qtf_atom *a) {
    qtf_tkhd_params p;
    return qtf_get_tkhd_params(a, &p);
}
// MdhdV1TooShort works the same way: its 20 body bytes would fill version 0, while version 1 takes
// 32.
int parse_mdhd(const qtf_atom *a) {
    qtf_mdhd_params p;
    return qtf_get_mdhd_params(a, &p);
}
int parse_hdlr(const qtf_atom *a) {
    qtf_hdlr_params p;
    return qtf_get_hdlr_params(a, &p);
}
// Offers room for two entries, more than the single one in the row that uses it, so capacity plays
// no part in the failure.
int parse_elst(const qtf_atom *a) {
    qtf_elst_entry e[2];
    return qtf_get_elst_array(a, e, 2);
}
// A null array with capacity 0 asks just for the count. The row using it declares 0x80000000
// entries, so the count has to be checked against the atom's size even when nothing is copied, and
// as an unsigned number, because the message shows 2147483648.
int count_elst(const qtf_atom *a) {
    return qtf_get_elst_array(a, nullptr, 0);
}
int parse_cslg(const qtf_atom *a) {
    qtf_cslg_params p;
    return qtf_get_cslg_params(a, &p);
}
int parse_pasp(const qtf_atom *a) {
    int32_t h, v;
    return qtf_get_pasp_pixel_aspect_ratio(a, &h, &v);
}
int parse_video(const qtf_atom *a) {
    qtf_video_sample_description d;
    return qtf_get_video_sample_description(a, &d);
}
int parse_avcC(const qtf_atom *a) {
    qtf_avcC_params p;
    return qtf_get_avcC_params(a, &p);
}
// Asks for index 1 although avcC_body holds a single SPS at index 0, so the index check must
// refuse it.
int copy_sps1(const qtf_atom *a) {
    char buf[16];
    return qtf_get_avcC_seq_par_set(a, 1, buf, sizeof buf);
}
int parse_esds(const qtf_atom *a) {
    qtf_mp4_descriptor d;
    return qtf_get_esds_root_mp4_descriptor(a, &d);
}

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as
// header_failure. Without it, a failing row would be printed as raw bytes.
void PrintTo(const header_failure &c, std::ostream *os) {
    *os << c.name;
}

class HeaderFailures : public ::testing::TestWithParam<header_failure> {};

TEST_P(HeaderFailures, AreRefusedWithTheirCode) {
    const header_failure &c = GetParam();
    one_atom m(c.atom);
    // Shows that one_atom really produced an atom, so that a refusal below comes from the parser
    // and not from a badly built input.
    ASSERT_NE(m.a.fourcc, 0);
    EXPECT_EQ(c.parse(&m.a), c.code);
    EXPECT_TRUE(trace_has(c.message)) << trace_text();
}

// avcC with one SPS of 4 bytes and one PPS of 2 bytes.
std::string avcC_body() {
    // The explicit lengths keep the zero bytes, which would end a plain literal early. The low two
    // bits of 0xff are 3, meaning NAL lengths of 3 + 1 = 4 bytes, and the low five bits of 0xe1
    // give the SPS count 1. The lone 0x01 before the PPS is the PPS count.
    return std::string("\x01\x64\x00\x1f\xff\xe1", 6) + be16(4) +
           std::string("\x67\x64\x00\x1f", 4) + "\x01" + be16(2) + "\x68\xeb";
}

// A wrong atom type or set index is an illegal argument, and so is an esds with nothing after its
// version word; broken contents are a bad format. The mvhd, tkhd, mdhd and cslg rows for version 2
// carry at least as many bytes as version 1 takes (120 against 108 for mvhd), so that the version
// is what fails and not the length. AvcCSetPastTheAtom declares a 40-byte set followed by 2 bytes.
INSTANTIATE_TEST_SUITE_P(
    Atoms, HeaderFailures,
    ::testing::Values(
        header_failure{"MvhdWrongAtom", atom("tkhd", std::string(100, '\0')), parse_mvhd,
                       CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a mvhd atom only"},
        header_failure{"MvhdVersion2", full_atom("mvhd", 0x02000000, std::string(120, '\0')),
                       parse_mvhd, CWU_ERR_BAD_FORMAT, "unsupported mvhd version 2"},
        header_failure{"MvhdZeroTimeScale", mvhd_v0(0, 0), parse_mvhd, CWU_ERR_BAD_FORMAT,
                       "bad movie time scale 0"},
        header_failure{"MvhdTooShort", full_atom("mvhd", 0, std::string(40, '\0')), parse_mvhd,
                       CWU_ERR_BAD_FORMAT, "mvhd atom too short"},
        header_failure{"TkhdVersion2", full_atom("tkhd", 0x02000000, std::string(100, '\0')),
                       parse_tkhd, CWU_ERR_BAD_FORMAT, "unsupported tkhd version 2"},
        header_failure{"TkhdV1TooShort", full_atom("tkhd", 0x01000000, std::string(80, '\0')),
                       parse_tkhd, CWU_ERR_BAD_FORMAT, "tkhd atom too short"},
        header_failure{"MdhdVersion2", full_atom("mdhd", 0x02000000, std::string(40, '\0')),
                       parse_mdhd, CWU_ERR_BAD_FORMAT, "unsupported mdhd version 2"},
        header_failure{"MdhdZeroTimeScale", full_atom("mdhd", 0, words({1, 2, 0, 5, 0})),
                       parse_mdhd, CWU_ERR_BAD_FORMAT, "bad media time scale 0"},
        header_failure{
            "MdhdV1ZeroTimeScale",
            full_atom("mdhd", 0x01000000, be64(1) + be64(2) + be32(0) + be64(5) + be32(0)),
            parse_mdhd, CWU_ERR_BAD_FORMAT, "bad media time scale 0"},
        header_failure{"MdhdV1TooShort", full_atom("mdhd", 0x01000000, std::string(20, '\0')),
                       parse_mdhd, CWU_ERR_BAD_FORMAT, "mdhd atom too short"},
        header_failure{"HdlrWrongAtom", atom("mdhd", std::string(24, '\0')), parse_hdlr,
                       CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a hdlr atom only"},
        header_failure{"ElstCountBeyondAtom", full_atom("elst", 0, be32(0x80000000u)), count_elst,
                       CWU_ERR_BAD_FORMAT, "elst atom entry count 2147483648 exceeds its size"},
        header_failure{"ElstVersion3", full_atom("elst", 0x03000000, be32(1) + words({1, 2, 3})),
                       parse_elst, CWU_ERR_BAD_FORMAT, "unsupported elst version 3"},
        header_failure{"CslgV1OutOfRange",
                       full_atom("cslg", 0x01000000,
                                 be64(0x100000000ULL) + be64(0) + be64(0) + be64(0) + be64(0)),
                       parse_cslg, CWU_ERR_BAD_FORMAT, "cslg value 4294967296 out of range"},
        header_failure{"CslgVersion2", full_atom("cslg", 0x02000000, std::string(40, '\0')),
                       parse_cslg, CWU_ERR_BAD_FORMAT, "unsupported cslg version 2"},
        header_failure{"PaspWrongAtom", atom("avcC", std::string(8, '\0')), parse_pasp,
                       CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a pasp atom only"},
        header_failure{"VideoEntryTooShort", atom("avc1", std::string(60, '\0')), parse_video,
                       CWU_ERR_BAD_FORMAT, "avc1 atom too short"},
        header_failure{"AvcCVersion2", atom("avcC", "\x02" + avcC_body().substr(1)), parse_avcC,
                       CWU_ERR_BAD_FORMAT, "unsupported avcC atom version 2"},
        header_failure{"AvcCSetPastTheAtom",
                       atom("avcC", std::string("\x01\x64\x00\x1f\xff\xe1", 6) + be16(40) + "ab"),
                       parse_avcC, CWU_ERR_BAD_FORMAT, "avcC parameter set runs past the atom"},
        header_failure{"AvcCBadSetIndex", atom("avcC", avcC_body()), copy_sps1,
                       CWU_ERR_ILLEGAL_ARGUMENT, "bad parameter set index 1"},
        header_failure{"EsdsTooSmall", full_atom("esds", 0, ""), parse_esds,
                       CWU_ERR_ILLEGAL_ARGUMENT, "atom esds has a bad size of 0"}),
    [](const ::testing::TestParamInfo<header_failure> &info) {
        // Uses the row's own name in place of gtest's default index, so a failing case can be
        // recognised in the output.
        return std::string(info.param.name);
    });

// Unlike the movie header, the fixed-point values come out scaled: 0x07800000 / 65536 is 1920 and
// 0xFFFF0000, read as signed, is -1.
TEST(TrackHeader, FixedPointFieldsBecomeFloats) {
    // Version 0, a 90 degree rotation matrix, 1920 x 1080.
    std::string body = words({1, 2, 5, 0, 3000}) + words({0, 0}) + be32(0xFFFF0001) +
                       be32(0x01000000) +
                       words({0, 0x10000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000}) +
                       words({0x07800000, 0x04380000});
    one_atom m(full_atom("tkhd", 0x0000000F, body));
    qtf_tkhd_params p;
    ASSERT_EQ(qtf_get_tkhd_params(&m.a, &p), 0);
    EXPECT_EQ(p.version_flags, 0xF);
    EXPECT_EQ(p.creation_time, 1);
    EXPECT_EQ(p.modification_time, 2);
    EXPECT_EQ(p.track_id, 5);
    EXPECT_EQ(p.duration, 3000);
    // Layer and alternate group share the word 0xFFFF0001: the upper half is signed and gives -1,
    // the lower half gives 1.
    EXPECT_EQ(p.layer, -1);
    EXPECT_EQ(p.alternate_group, 1);
    EXPECT_FLOAT_EQ(p.volume, 1.0f);
    // The last element is 2.30 fixed point, so 0x40000000 / 2^30 is 1. Dividing it by 65536 like
    // its neighbours would give 16384.
    const float matrix[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(p.matrix[i], matrix[i]) << i;
    EXPECT_FLOAT_EQ(p.width, 1920.0f);
    EXPECT_FLOAT_EQ(p.height, 1080.0f);
}

// The reserved word between track id and duration stays 32 bits wide while the times around it
// grow to 64. Both large values lie beyond 32 bits, so a misplaced or narrowed read shows up.
TEST(TrackHeader, VersionOneHas64BitTimes) {
    std::string body = be64(0x1FFFFFFFFULL) + be64(3) + be32(2) + be32(0) + be64(0x2FFFFFFFFULL) +
                       words({0, 0}) + be32(0) + be32(0) +
                       words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}) +
                       words({0x01400000, 0x00F00000});
    one_atom m(full_atom("tkhd", 0x01000003, body));
    qtf_tkhd_params p;
    ASSERT_EQ(qtf_get_tkhd_params(&m.a, &p), 0);
    EXPECT_EQ(p.creation_time, 0x1FFFFFFFFLL);
    EXPECT_EQ(p.track_id, 2);
    EXPECT_EQ(p.duration, 0x2FFFFFFFFLL);
    EXPECT_FLOAT_EQ(p.width, 320.0f);
    EXPECT_FLOAT_EQ(p.height, 240.0f);
}

TEST(MediaHeader, VersionZeroAndOneGiveTheSameFields) {
    one_atom v0(
        full_atom("mdhd", 0, words({0xF0000000, 2, 48000, 96000}) + be16(0x55c4) + be16(0)));
    one_atom v1(
        full_atom("mdhd", 0x01000000,
                  be64(0xF0000000) + be64(2) + be32(48000) + be64(96000) + be16(0x55c4) + be16(0)));
    // The same expectations run on both layouts, so callers need not care which version a file
    // used. The creation time 0xF0000000 also checks that version 0 widens without a sign.
    for (one_atom *m : {&v0, &v1}) {
        qtf_mdhd_params p;
        ASSERT_EQ(qtf_get_mdhd_params(&m->a, &p), 0);
        EXPECT_EQ(p.creation_time, 0xF0000000LL);
        EXPECT_EQ(p.modification_time, 2);
        EXPECT_EQ(p.time_scale, 48000);
        EXPECT_EQ(p.duration, 96000);
        EXPECT_EQ(p.language, 0x55c4);
        EXPECT_EQ(p.quality, 0);
    }
    // Version 1 keeps a duration beyond 32 bits.
    one_atom big(full_atom("mdhd", 0x01000000,
                           be64(0) + be64(0) + be32(1000000000) + be64(3000000000ULL) + be32(0)));
    qtf_mdhd_params p;
    ASSERT_EQ(qtf_get_mdhd_params(&big.a, &p), 0);
    EXPECT_EQ(p.time_scale, 1000000000);
    // Above the signed 32-bit maximum of 2147483647, while the time scale of 1000000000 still fits
    // a signed 32-bit field.
    EXPECT_EQ(p.duration, 3000000000LL);
}

// The three words after the two codes are manufacturer, flags and flags mask; distinct values
// expose a swapped pair. The name behind them, a length byte of 12 and its characters, must not
// disturb the fields.
TEST(Handler, KeepsTheComponentWords) {
    one_atom m(
        full_atom("hdlr", 0, std::string("mhlrvide") + words({0, 1, 2}) + "\x0cVideoHandler"));
    qtf_hdlr_params p;
    ASSERT_EQ(qtf_get_hdlr_params(&m.a, &p), 0);
    EXPECT_EQ(p.component_type, QTF_FOURCC('m', 'h', 'l', 'r'));
    EXPECT_EQ(p.component_subtype, QTF_FOURCC('v', 'i', 'd', 'e'));
    EXPECT_EQ(p.component_manufacturer, 0);
    EXPECT_EQ(p.component_flags, 1);
    EXPECT_EQ(p.component_flags_mask, 2);
}

// Two neighbouring 32-bit fields widen differently: the duration 0xF0000000 stays positive, while
// the media time 0xFFFFFFFF becomes -1, the mark of an empty edit.
TEST(EditList, VersionZeroSignExtendsTheMediaTime) {
    one_atom m(full_atom("elst", 0,
                         be32(2) + words({1000, 0xFFFFFFFF, 0x10000}) +
                             words({0xF0000000, 1024, 0x10000})));
    qtf_elst_entry e[2];
    EXPECT_EQ(qtf_get_elst_array(&m.a, nullptr, 0), 2);
    // With room for one entry the call still returns the total of 2, so a caller must compare the
    // result with its capacity before reading further entries.
    ASSERT_EQ(qtf_get_elst_array(&m.a, e, 1), 2);
    EXPECT_EQ(e[0].segment_duration, 1000);
    EXPECT_EQ(e[0].media_time, -1);
    EXPECT_EQ(e[0].media_rate, 0x10000);
    ASSERT_EQ(qtf_get_elst_array(&m.a, e, 2), 2);
    EXPECT_EQ(e[1].segment_duration, 0xF0000000LL);
    EXPECT_EQ(e[1].media_time, 1024);
}

// All 64 bits set must again read as -1, so an empty edit looks the same in both versions. The
// rate stays raw 16.16: 0x20000 stands for 2.0.
TEST(EditList, VersionOneHas64BitFields) {
    one_atom m(full_atom("elst", 0x01000000,
                         be32(1) + be64(0x100000000ULL) + be64(~0ULL) + be32(0x20000)));
    qtf_elst_entry e;
    ASSERT_EQ(qtf_get_elst_array(&m.a, &e, 1), 1);
    EXPECT_EQ(e.segment_duration, 0x100000000LL);
    EXPECT_EQ(e.media_time, -1);
    EXPECT_EQ(e.media_rate, 0x20000);
}

TEST(CompositionShift, VersionsZeroAndOne) {
    // 0xFFFFFC00 is -1024 as a signed 32-bit number.
    one_atom v0(full_atom("cslg", 0, words({1024, 0xFFFFFC00, 2048, 1024, 31744})));
    // ~0ULL - 1023 is -1024 in 64 bits. Version 1 values are accepted while they fit the result;
    // the CslgV1OutOfRange row shows 4294967296 being refused instead of truncated.
    one_atom v1(full_atom("cslg", 0x01000000,
                          be64(1024) + be64(~0ULL - 1023) + be64(2048) + be64(1024) + be64(31744)));
    for (one_atom *m : {&v0, &v1}) {
        qtf_cslg_params p;
        ASSERT_EQ(qtf_get_cslg_params(&m->a, &p), 0);
        EXPECT_EQ(p.composition_to_dts_shift, 1024);
        EXPECT_EQ(p.least_decode_to_display_delta, -1024);
        EXPECT_EQ(p.greatest_decode_to_display_delta, 2048);
        EXPECT_EQ(p.composition_start_time, 1024);
        EXPECT_EQ(p.composition_end_time, 31744);
    }
}

TEST(PixelAspect, ReadsBothSpacings) {
    // Two different numbers, so that swapping horizontal and vertical would fail.
    one_atom m(atom("pasp", words({4, 3})));
    int32_t h = 0, v = 0;
    ASSERT_EQ(qtf_get_pasp_pixel_aspect_ratio(&m.a, &h, &v), 0);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(v, 3);
}

TEST(VideoSampleEntry, ReadsEveryField) {
    std::string name(32, '\0');
    // Byte 0 is the length of the Pascal string. The 12 characters follow it and the rest of the
    // 32 bytes stays zero.
    name[0] = 12;
    memcpy(&name[1], "Lavc libx264", 12);
    // The fixed fields add up to 78 bytes and avcC follows them as a child atom, which is why the
    // 60-byte body in the failure table is too short.
    std::string body = std::string(6, '\0') + be16(1) + be32(0) + "FFMP" + words({0, 0x200}) +
                       be16(320) + be16(240) + words({0x480000, 0x480000, 0}) + be16(1) + name +
                       be16(0x18) + be16(0xFFFF) + atom("avcC", avcC_body());
    one_atom m(atom("avc1", body));
    qtf_video_sample_description d;
    ASSERT_EQ(qtf_get_video_sample_description(&m.a, &d), 0);
    EXPECT_EQ(d.data_reference_index, 1);
    EXPECT_EQ(d.version, 0);
    EXPECT_EQ(d.vendor, QTF_FOURCC('F', 'F', 'M', 'P'));
    EXPECT_EQ(d.spatial_quality, 0x200);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    EXPECT_EQ(d.horizontal_resolution, 0x480000);
    EXPECT_EQ(d.frame_count, 1);
    EXPECT_EQ(d.compressor_name[0], 12);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d.compressor_name) + 1, 12), "Lavc libx264");
    EXPECT_EQ(d.depth, 0x18);
    // 0xFFFF is read as signed and gives -1, the value for no colour table.
    EXPECT_EQ(d.color_table_id, -1);
}

// Builds an mp4a entry with 28 bytes of version 0 fields. The rate is 16.16 fixed point, so 48000
// is passed as 0xBB800000, and 0xFFFE is the compression id -2.
std::string sound_entry(int16_t version, uint32_t rate) {
    std::string body = std::string(6, '\0') + be16(1) + be16(static_cast<uint16_t>(version)) +
                       be16(0) + be32(0) + be16(2) + be16(16) + be16(0xFFFE) + be16(0) + be32(rate);
    // Samples per packet, bytes per packet, bytes per frame and bytes per sample: 16 more bytes,
    // which move the wave atom from 28 to 44.
    if (version == 1) body += words({1024, 0, 4, 2});
    return atom("mp4a", body + atom("wave", ""));
}

TEST(SoundSampleEntry, VersionZeroHasNoExtensionFields) {
    one_atom m(sound_entry(0, 0xBB800000));
    qtf_sound_sample_description d;
    ASSERT_EQ(qtf_get_sound_sample_description(&m.a, &d), 0);
    EXPECT_EQ(d.version, 0);
    EXPECT_EQ(d.channel_count, 2);
    EXPECT_EQ(d.sample_size, 16);
    EXPECT_EQ(d.compression_id, -2);
    // 0xBB800000 has its top bit set, so the rate must be read as unsigned; a signed read would
    // come out negative.
    EXPECT_FLOAT_EQ(d.sample_rate, 48000.0f);
    EXPECT_EQ(d.samples_per_packet, 0);
    EXPECT_EQ(d.bytes_per_sample, 0);
    // Version 0 reports -1 even though a wave atom follows the fields, so callers must test for it
    // before using the value as an offset.
    EXPECT_EQ(d.extension_offset, -1);
}

TEST(SoundSampleEntry, VersionOneEndsAt44) {
    one_atom m(sound_entry(1, 0xAC440000));
    qtf_sound_sample_description d;
    ASSERT_EQ(qtf_get_sound_sample_description(&m.a, &d), 0);
    EXPECT_EQ(d.version, 1);
    EXPECT_FLOAT_EQ(d.sample_rate, 44100.0f);
    EXPECT_EQ(d.samples_per_packet, 1024);
    EXPECT_EQ(d.bytes_per_frame, 4);
    EXPECT_EQ(d.bytes_per_sample, 2);
    // 28 bytes of common fields plus 16 of version 1, measured from the atom's offset: the place
    // where sound_entry put the wave atom.
    EXPECT_EQ(d.extension_offset, m.a.offset + 44);
}

TEST(AvcC, HeaderAndParameterSets) {
    one_atom m(atom("avcC", avcC_body()));
    qtf_avcC_params p;
    ASSERT_EQ(qtf_get_avcC_params(&m.a, &p), 0);
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.profile, 0x64);
    EXPECT_EQ(p.level, 0x1f);
    EXPECT_EQ(p.nal_length_size, 4);
    EXPECT_EQ(p.sps_count, 1);
    EXPECT_EQ(p.pps_count, 1);
    char buf[8] = {0};
    ASSERT_EQ(qtf_get_avcC_seq_par_set(&m.a, 0, buf, sizeof buf), 4);
    // The set contains a zero byte, so both strings need an explicit length; a plain literal would
    // stop after two bytes.
    EXPECT_EQ(std::string(buf, 4), std::string("\x67\x64\x00\x1f", 4));
    // With room for 2 of the 4 bytes the result is 2, the number copied. A short buffer is thus
    // not reported as an error, and the result does not reveal the full length.
    ASSERT_EQ(qtf_get_avcC_seq_par_set(&m.a, 0, buf, 2), 2);
    ASSERT_EQ(qtf_get_avcC_pic_par_set(&m.a, 0, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "\x68\xeb");
    // One PPS is present, so index 1 is already out of range.
    EXPECT_EQ(qtf_get_avcC_pic_par_set(&m.a, 1, buf, sizeof buf), CWU_ERR_ILLEGAL_ARGUMENT);
}

TEST(AvcC, ConstraintByteLosesItsLowBits) {
    std::string body = avcC_body();
    // Byte 2 sits between profile and level. 0xC3 must come back as 0xC0, with the two lowest bits
    // cleared.
    body[2] = '\xC3';
    one_atom m(atom("avcC", body));
    qtf_avcC_params p;
    ASSERT_EQ(qtf_get_avcC_params(&m.a, &p), 0);
    EXPECT_EQ(p.constraint_flags, 0xC0);
}

// An esds of FFmpeg's AAC layout: ES_Descriptor(3) > DecoderConfig(4) >
// DecoderSpecificInfo(5) with a 2-byte AudioSpecificConfig, and SLConfig(6).
std::string esds_body(const std::string &es_flags_and_extra = std::string(1, '\0')) {
    // Each descriptor is a tag, a length and a payload: here tag 5, length 2 and the two
    // configuration bytes.
    std::string dsi = "\x05\x02\x11\x90";
    // The length covers 13 fixed bytes plus the nested descriptor of 4, so 17. It is computed so
    // that it stays right if dsi changes.
    std::string dcd = std::string("\x04") + static_cast<char>(13 + dsi.size()) +
                      std::string("\x40\x15\x00\x00\x00\x00\x01\xf4\x00\x00\x01\xf4\x00", 13) + dsi;
    std::string sl = "\x06\x01\x02";
    std::string es_payload = be16(1) + es_flags_and_extra + dcd + sl;
    // A single length byte carries 7 bits, so the payload must stay below 128 bytes. With the
    // default argument it is 2 + 1 + 19 + 3 = 25.
    return std::string("\x03") + static_cast<char>(es_payload.size()) + es_payload;
}

TEST(Esds, WalksTheDescriptorsAndCopiesTheAudioConfig) {
    one_atom m(full_atom("esds", 0, esds_body()));
    qtf_mp4_descriptor root, es, sub;
    ASSERT_EQ(qtf_get_esds_root_mp4_descriptor(&m.a, &root), 0);
    EXPECT_EQ(root.header_length, 0);
    // The root is a container without a header of its own. It spans the atom minus the 4 bytes of
    // version and flags.
    EXPECT_EQ(root.payload_length, m.a.size - 4);
    // The result is the tag of the descriptor found. The call also advances root, which is why the
    // repeated call below returns 0 for the end.
    ASSERT_EQ(qtf_get_esds_next_mp4_descriptor(&root, &es), 3);
    EXPECT_EQ(es.header_length, 2);
    EXPECT_EQ(qtf_get_esds_next_mp4_descriptor(&root, &sub), 0);
    char asc[8];
    ASSERT_EQ(qtf_get_audio_specific_config(&m.a, asc, sizeof asc), 2);
    EXPECT_EQ(std::string(asc, 2), "\x11\x90");
    // Returns the full length of 2 although the buffer takes 1 byte. This differs from the avcC
    // set copiers, which return the number copied, so a caller must compare the result with its
    // buffer size.
    ASSERT_EQ(qtf_get_audio_specific_config(&m.a, asc, 1), 2);
}

TEST(Esds, SkipsTheOptionalEsFields) {
    // Stream dependence, a 3-byte URL and an OCR stream id.
    std::string extra = std::string("\xE0", 1) + be16(7) + "\x03" + "abc" + be16(9);
    one_atom m(full_atom("esds", 0, esds_body(extra)));
    char asc[8];
    ASSERT_EQ(qtf_get_audio_specific_config(&m.a, asc, sizeof asc), 2);
    EXPECT_EQ(std::string(asc, 2), "\x11\x90");
}

TEST(Esds, LongLengthEncodingsAndInconsistentLengths) {
    // Four length bytes 0x80 0x80 0x80 0x22: header 5, payload 34.
    one_atom m(full_atom("esds", 0, std::string("\x03\x80\x80\x80\x22", 5) + std::string(34, 'x')));
    qtf_mp4_descriptor root, d;
    ASSERT_EQ(qtf_get_esds_root_mp4_descriptor(&m.a, &root), 0);
    ASSERT_EQ(qtf_get_esds_next_mp4_descriptor(&root, &d), 3);
    // One tag byte plus four length bytes. Each length byte adds 7 bits and its top bit says that
    // another follows, so the three 0x80 bytes add nothing and 0x22 gives 34.
    EXPECT_EQ(d.header_length, 5);
    EXPECT_EQ(d.payload_length, 34);

    // Declares 16 payload bytes where 3 follow.
    one_atom over(full_atom("esds", 0, std::string("\x03\x10", 2) + "abc"));
    ASSERT_EQ(qtf_get_esds_root_mp4_descriptor(&over.a, &root), 0);
    EXPECT_EQ(qtf_get_esds_next_mp4_descriptor(&root, &d), CWU_ERR_ILLEGAL_STATE);
    EXPECT_TRUE(trace_has("inconsistent mp4 descriptor length"));

    // A length of zero is refused with the same code, even though it stays inside the atom.
    one_atom zero(full_atom("esds", 0, std::string("\x03\x00", 2)));
    ASSERT_EQ(qtf_get_esds_root_mp4_descriptor(&zero.a, &root), 0);
    EXPECT_EQ(qtf_get_esds_next_mp4_descriptor(&root, &d), CWU_ERR_ILLEGAL_STATE);

    // ES fields that reach past the ES descriptor.
    std::string es = std::string("\x03\x04", 2) + be16(1) + std::string("\x40\x20", 2);
    // The ES descriptor holds 4 bytes: the id, flags 0x40 for a URL, and a URL length of 0x20.
    // Those 32 bytes would end far outside it, and the error must reach the caller of the audio
    // config function.
    one_atom past(full_atom("esds", 0, es));
    char asc[4];
    EXPECT_EQ(qtf_get_audio_specific_config(&past.a, asc, sizeof asc), CWU_ERR_ILLEGAL_STATE);
}

// A well-formed esds holding just an SLConfig descriptor is no error: the result is 0. Callers
// therefore have three cases to tell apart: negative for failure, zero for no configuration,
// positive for its length.
TEST(Esds, NoAudioConfigGivesZero) {
    one_atom m(full_atom("esds", 0, std::string("\x06\x01\x02", 3)));
    char asc[4];
    EXPECT_EQ(qtf_get_audio_specific_config(&m.a, asc, sizeof asc), 0);
}
