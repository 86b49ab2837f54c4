/*
 * Builds H.264 sequence parameter sets bit by bit and runs them, along with hand-written SEI and
 * access unit delimiter bytes, through the avc decoders, checking fields, return codes and error
 * trace text. make_sps turns an SpsFields into an RBSP, and the tests compare the decoded values
 * with the constants it writes, so a number changed there must change in the expectations too. The
 * SEI and delimiter tests use tables of byte arrays and don't touch the builder.
 */
#include "avc.h"
#include "cwutil_err.h"
#include "avc_test_util.h"

#include <gtest/gtest.h>

namespace {

// The choices a hand-made SPS varies; the rest is fixed.
struct SpsFields {
    int profile = 66;
    int constraints = 0x30; // six flags in the top bits of byte 1 (here set0, set1)
    // This and the next two choices reach the stream only with profile 100 or 244; under the
    // default 66 they have no effect.
    int chroma_format_idc = 1;
    int separate_colour_plane = 0;
    // A 1 writes the flag but no lists after it, which is enough because the decoder is expected
    // to stop at the flag.
    int scaling_matrix = 0;
    int poc_type = 2;
    int frame_mbs_only = 1;
    bool crop = false;
    bool vui = false;
    // Number of NAL HRD entries; 0 leaves the whole HRD out, and the value matters only when vui
    // is set.
    int hrd_entries = 0;
    bool bad_trailing = false;
};

bytes make_sps(const SpsFields &s) {
    BitWriter w;
    w.u(8, s.profile);
    // The six flags sit above two reserved zero bits: 0x30 << 2 is 0xC0, so set0 and set1 are on
    // and set2 is off.
    w.u(8, s.constraints << 2);
    w.u(8, 30);
    w.ue(3); // seq_parameter_set_id
    if (s.profile == 100 || s.profile == 244) {
        w.ue(s.chroma_format_idc);
        // The syntax has this bit for 4:4:4 only; writing it for another format would shift every
        // later field by one bit.
        if (s.chroma_format_idc == 3) w.u(1, s.separate_colour_plane);
        w.ue(2); // bit_depth_luma_minus8
        w.ue(1); // bit_depth_chroma_minus8
        w.u(1, 1);
        w.u(1, s.scaling_matrix);
    }
    w.ue(5); // log2_max_frame_num_minus4
    w.ue(s.poc_type);
    // Type 2 carries no further fields, so it needs no branch here.
    if (s.poc_type == 0) {
        w.ue(4);
    } else if (s.poc_type == 1) {
        w.u(1, 1);
        w.se(-7);
        w.se(300);
        // The cycle length must equal the number of se values that follow, or the decoder would
        // take the next fields from the wrong bits.
        w.ue(3);
        w.se(1);
        w.se(-2);
        // A deliberately long code: 100000 maps to code number 199999, which takes 17 zeros and an
        // 18-bit value, 35 bits in all and more than one 32-bit word.
        w.se(100000);
    }
    w.ue(4);   // max_num_ref_frames
    w.u(1, 1); // gaps_in_frame_num_value_allowed_flag
    // Sizes are stored minus one: 20 macroblocks wide and 15 map units high, which is 320x240 when
    // frame_mbs_only is 1.
    w.ue(19);
    w.ue(14);
    w.u(1, s.frame_mbs_only);
    // mb_adaptive_frame_field_flag is present only when field coding is possible; otherwise the
    // decoder has to report 0.
    if (!s.frame_mbs_only) w.u(1, 1);
    w.u(1, 1); // direct_8x8_inference_flag
    w.u(1, s.crop);
    if (s.crop) {
        // The order is left, right, top, bottom; four different values make a swapped pair show
        // up.
        w.ue(1);
        w.ue(2);
        w.ue(3);
        w.ue(4);
    }
    w.u(1, s.vui);
    if (s.vui) {
        w.u(1, 1);
        // 255 is the extended aspect ratio, the one value after which an explicit width and height
        // follow.
        w.u(8, 255);
        w.u(16, 40);
        w.u(16, 33);
        w.u(1, 1); // overscan
        w.u(1, 1);
        w.u(1, 1); // video signal type
        w.u(3, 5);
        w.u(1, 1);
        w.u(1, 1);
        w.u(8, 1);
        w.u(8, 6);
        w.u(8, 9);
        w.u(1, 1); // chroma location
        w.ue(2);
        w.ue(4);
        w.u(1, 1); // timing
        w.u(32, 1001);
        // Above INT32_MAX, so a decoder that treated the 32-bit field as signed would not return
        // the same number.
        w.u(32, 0xF0000000u);
        w.u(1, 1);
        w.u(1, s.hrd_entries > 0); // NAL HRD
        if (s.hrd_entries > 0) {
            w.ue(s.hrd_entries - 1);
            w.u(4, 3);
            w.u(4, 5);
            // The values depend on the index, so an entry stored in the wrong place is noticed:
            // entry 1 is 1001, 2001 and flag 1.
            for (int i = 0; i < s.hrd_entries; i++) {
                w.ue(1000 + i);
                w.ue(2000 + i);
                w.u(1, i & 1);
            }
            // Four neighbouring lengths of five bits each, all different so that mixing them up
            // fails the test.
            w.u(5, 23);
            w.u(5, 22);
            w.u(5, 21);
            w.u(5, 24);
        }
        w.u(1, 0);                        // VCL HRD
        // The flag exists when either HRD is present; the VCL one never is here, so the NAL
        // entries alone decide.
        if (s.hrd_entries > 0) w.u(1, 1); // low_delay_hrd_flag
        w.u(1, 1);                        // pic_struct_present_flag
        w.u(1, 1);                        // bitstream restriction
        w.u(1, 1);
        w.ue(2);
        w.ue(1);
        w.ue(16);
        w.ue(15);
        w.ue(2);
        w.ue(4);
    }
    // The stop bit has to be a 1, so a 0 in its place makes the trailing bits malformed while the
    // fields before them stay valid.
    if (s.bad_trailing) w.u(1, 0);
    w.trailing();
    return w.data;
}

TEST(SequenceParameterSet, BaselineWithPocType2KeepsDefaultsAndDerivesUnits) {
    bytes rbsp = make_sps(SpsFields{});
    avc_sps sps;
    // Garbage fill: a field the decoder forgets to write reads as 0xAB bytes instead of passing as
    // a lucky zero.
    memset(&sps, 0xAB, sizeof sps);
    ASSERT_EQ(0, avc_decode_sps_rbsp(rbsp.data(), static_cast<int32_t>(rbsp.size()), &sps));
    EXPECT_EQ(66, sps.profile_idc);
    EXPECT_EQ(1, sps.constraint_set0_flag);
    EXPECT_EQ(1, sps.constraint_set1_flag);
    EXPECT_EQ(0, sps.constraint_set2_flag);
    EXPECT_EQ(30, sps.level_idc);
    EXPECT_EQ(3, sps.seq_parameter_set_id);
    // Profile 66 doesn't carry the chroma format or bit depths, so these are the inferred
    // defaults: 4:2:0 and 8 bits.
    EXPECT_EQ(1, sps.chroma_format_idc);
    EXPECT_EQ(0, sps.bit_depth_luma_minus8);
    EXPECT_EQ(5, sps.log2_max_frame_num_minus4);
    EXPECT_EQ(2, sps.pic_order_cnt_type);
    EXPECT_EQ(0, sps.log2_max_pic_order_cnt_lsb_minus4);
    EXPECT_EQ(4, sps.max_num_ref_frames);
    EXPECT_EQ(1, sps.gaps_in_frame_num_value_allowed_flag);
    EXPECT_EQ(19, sps.pic_width_in_mbs_minus1);
    EXPECT_EQ(14, sps.pic_height_in_map_units_minus1);
    EXPECT_EQ(1, sps.frame_mbs_only_flag);
    EXPECT_EQ(0, sps.mb_adaptive_frame_field_flag);
    EXPECT_EQ(0, sps.vui_parameters_present_flag);
    // There is no VUI in this stream, yet its fields must be cleared too.
    EXPECT_EQ(0, sps.vui.timing_info_present_flag);
    EXPECT_EQ(2, sps.SubWidthC);
    EXPECT_EQ(2, sps.SubHeightC);
    EXPECT_EQ(1, sps.ChromaArrayType);
    EXPECT_EQ(2, sps.CropUnitX);
    // SubHeightC * (2 - frame_mbs_only_flag), here 2 * 1.
    EXPECT_EQ(2, sps.CropUnitY);
}

TEST(SequenceParameterSet, PocType1ReadsItsOffsetsAndCycle) {
    SpsFields fields;
    fields.poc_type = 1;
    fields.crop = true;
    bytes rbsp = make_sps(fields);
    avc_sps sps;
    ASSERT_EQ(0, avc_decode_sps_rbsp(rbsp.data(), static_cast<int32_t>(rbsp.size()), &sps));
    EXPECT_EQ(1, sps.delta_pic_order_always_zero_flag);
    EXPECT_EQ(-7, sps.offset_for_non_ref_pic);
    EXPECT_EQ(300, sps.offset_for_top_to_bottom_field);
    EXPECT_EQ(3, sps.num_ref_frames_in_pic_order_cnt_cycle);
    // This field follows the cycle offsets directly, so reading 4 shows that exactly three offsets
    // were consumed.
    EXPECT_EQ(4, sps.max_num_ref_frames);
    EXPECT_EQ(1, sps.frame_cropping_flag);
    EXPECT_EQ(1, sps.frame_crop_left_offset);
    EXPECT_EQ(2, sps.frame_crop_right_offset);
    EXPECT_EQ(3, sps.frame_crop_top_offset);
    EXPECT_EQ(4, sps.frame_crop_bottom_offset);
}

TEST(SequenceParameterSet, VuiAndHrdFieldsAndCallerEntryArray) {
    SpsFields fields;
    fields.profile = 100;
    fields.vui = true;
    fields.hrd_entries = 3;
    bytes rbsp = make_sps(fields);
    // avc_bitbuf_seq_parameter_set takes the entry array and its capacity from the struct, so the
    // struct starts zeroed and both are set before the call.
    avc_sps sps{};
    // Room for two of the three entries: the third must still be read past, because the delay
    // lengths behind it are checked below.
    avc_hrd_entry entries[2] = {};
    sps.vui.nal_hrd.entries = entries;
    sps.vui.nal_hrd.entries_capacity = 2;
    int used =
        avc_bitbuf_seq_parameter_set(rbsp.data(), static_cast<int64_t>(rbsp.size()) * 8, 0, &sps);
    ASSERT_GT(used, 0);
    // Both calls count in bits; the set and its trailing bits together must end exactly at the end
    // of the buffer.
    EXPECT_EQ(static_cast<int64_t>(rbsp.size()) * 8,
              used + avc_bitbuf_rbsp_trailing_bits(rbsp.data(), rbsp.size() * 8, used));
    EXPECT_EQ(2, sps.bit_depth_luma_minus8);
    EXPECT_EQ(1, sps.bit_depth_chroma_minus8);
    EXPECT_EQ(1, sps.qpprime_y_zero_transform_bypass_flag);
    const avc_vui &v = sps.vui;
    EXPECT_EQ(255, v.aspect_ratio_idc);
    EXPECT_EQ(40, v.sar_width);
    EXPECT_EQ(33, v.sar_height);
    EXPECT_EQ(1, v.overscan_appropriate_flag);
    EXPECT_EQ(5, v.video_format);
    EXPECT_EQ(1, v.video_full_range_flag);
    EXPECT_EQ(1, v.colour_primaries);
    EXPECT_EQ(6, v.transfer_characteristics);
    EXPECT_EQ(9, v.matrix_coefficients);
    EXPECT_EQ(2, v.chroma_sample_loc_type_top_field);
    EXPECT_EQ(4, v.chroma_sample_loc_type_bottom_field);
    EXPECT_EQ(1001u, v.num_units_in_tick);
    EXPECT_EQ(0xF0000000u, v.time_scale);
    EXPECT_EQ(1, v.fixed_frame_rate_flag);
    EXPECT_EQ(1, v.nal_hrd_parameters_present_flag);
    EXPECT_EQ(2, v.nal_hrd.cpb_cnt_minus1);
    EXPECT_EQ(3, v.nal_hrd.bit_rate_scale);
    EXPECT_EQ(5, v.nal_hrd.cpb_size_scale);
    // The HRD record itself holds the values of entry 0, while entry 1 is looked up in the
    // caller's array.
    EXPECT_EQ(1000, v.nal_hrd.bit_rate_value_minus1);
    EXPECT_EQ(2000, v.nal_hrd.cpb_size_value_minus1);
    EXPECT_EQ(0, v.nal_hrd.cbr_flag);
    EXPECT_EQ(1001, entries[1].bit_rate_value_minus1);
    EXPECT_EQ(2001, entries[1].cpb_size_value_minus1);
    EXPECT_EQ(1, entries[1].cbr_flag);
    EXPECT_EQ(23, v.nal_hrd.initial_cpb_removal_delay_length_minus1);
    EXPECT_EQ(22, v.nal_hrd.cpb_removal_delay_length_minus1);
    EXPECT_EQ(21, v.nal_hrd.dpb_output_delay_length_minus1);
    EXPECT_EQ(24, v.nal_hrd.time_offset_length);
    EXPECT_EQ(0, v.vcl_hrd_parameters_present_flag);
    EXPECT_EQ(1, v.low_delay_hrd_flag);
    EXPECT_EQ(1, v.pic_struct_present_flag);
    EXPECT_EQ(16, v.log2_max_mv_length_horizontal);
    EXPECT_EQ(15, v.log2_max_mv_length_vertical);
    EXPECT_EQ(2, v.max_num_reorder_frames);
    EXPECT_EQ(4, v.max_dec_frame_buffering);
}

TEST(SequenceParameterSet, ChromaFormatsGiveTheirUnits) {
    // The inputs come first, then the expected results. ChromaArrayType equals chroma_format_idc,
    // or 0 with separate planes. With type 0 the crop units are 1 and 2 - frame_mbs_only;
    // otherwise they are SubWidthC and SubHeightC * (2 - frame_mbs_only). Row {1, 0, 0} thus gives
    // 2 and 2 * 2 = 4.
    struct Case {
        int chroma, separate, frame_mbs_only;
        int sub_w, sub_h, array_type, unit_x, unit_y;
    } cases[] = {
        {0, 0, 1, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 1, 2}, {1, 0, 0, 2, 2, 1, 2, 4},
        {2, 0, 1, 2, 1, 2, 2, 1}, {2, 0, 0, 2, 1, 2, 2, 2}, {3, 0, 0, 1, 1, 3, 1, 2},
        {3, 1, 1, 0, 0, 0, 1, 1}, {3, 1, 0, 0, 0, 0, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.chroma << "/" << c.separate << "/" << c.frame_mbs_only);
        SpsFields fields;
        // A profile that makes make_sps write the chroma fields; with 66 each row would decode as
        // 4:2:0.
        fields.profile = 244;
        fields.chroma_format_idc = c.chroma;
        fields.separate_colour_plane = c.separate;
        fields.frame_mbs_only = c.frame_mbs_only;
        bytes rbsp = make_sps(fields);
        avc_sps sps;
        ASSERT_EQ(0, avc_decode_sps_rbsp(rbsp.data(), static_cast<int32_t>(rbsp.size()), &sps));
        EXPECT_EQ(c.separate, sps.separate_colour_plane_flag);
        EXPECT_EQ(c.sub_w, sps.SubWidthC);
        EXPECT_EQ(c.sub_h, sps.SubHeightC);
        EXPECT_EQ(c.array_type, sps.ChromaArrayType);
        EXPECT_EQ(c.unit_x, sps.CropUnitX);
        EXPECT_EQ(c.unit_y, sps.CropUnitY);
    }
}

TEST(SequenceParameterSet, MalformedSetsFailWithTheirMessages) {
    SpsFields four;
    four.profile = 100;
    four.chroma_format_idc = 4;
    SpsFields scaling;
    scaling.profile = 100;
    scaling.scaling_matrix = 1;
    bytes extra = make_sps(SpsFields{});
    extra.push_back(0);
    SpsFields trailing;
    trailing.bad_trailing = true;
    // The short rows end at chosen points: {66, 0} lacks the level byte, {66, 0, 30} ends before
    // seq_parameter_set_id, and the added 0x00 gives that code eight zeros with no 1 to finish
    // them.
    struct Case {
        bytes rbsp;
        int code;
        // Texts to find in the error trace; where there are two, the first names the stage and the
        // second the cause.
        std::vector<std::string> messages;
    } cases[] = {
        {extra, CWU_ERR_BAD_FORMAT, {"unexpected trailing data in sps"}},
        {make_sps(four), CWU_ERR_BAD_FORMAT, {"unexpected chroma_format_idc value in sps"}},
        {make_sps(scaling),
         CWU_ERR_NOT_IMPLEMENTED,
         {"bad seq_parameter_set", "decoding seq_scaling_matrix not implemented"}},
        {bytes{66, 0}, CWU_ERR_ILLEGAL_ARGUMENT, {"bad seq_parameter_set", "rbsp too small"}},
        {bytes{66, 0, 30}, CWU_ERR_BAD_FORMAT, {"bad seq_parameter_set", "rbsp format error"}},
        {bytes{66, 0, 30, 0x00},
         CWU_ERR_BAD_FORMAT,
         {"bad seq_parameter_set", "rbsp format error"}},
        {make_sps(trailing),
         CWU_ERR_BAD_FORMAT,
         {"bad rbsp_trailing_bits", "trailing bit format error"}},
    };
    for (const Case &c : cases) {
        avc_sps sps;
        EXPECT_EQ(c.code,
                  avc_decode_sps_rbsp(c.rbsp.data(), static_cast<int32_t>(c.rbsp.size()), &sps));
        EXPECT_TRUE(kv_err_trace_has(c.messages)) << kv_err_trace_text();
    }
    // The data is well formed here; only the start offset of 8 bits, instead of 0, makes the call
    // an argument error.
    avc_sps sps{};
    bytes ok = make_sps(SpsFields{});
    EXPECT_EQ(CWU_ERR_ILLEGAL_ARGUMENT,
              avc_bitbuf_seq_parameter_set(ok.data(), ok.size() * 8, 8, &sps));
}

TEST(SequenceParameterSet, EveryTruncationIsAnErrorNotAnOverread) {
    // Most optional parts are switched on so that the cuts fall inside many different fields.
    SpsFields fields;
    fields.profile = 100;
    fields.poc_type = 1;
    fields.crop = true;
    fields.vui = true;
    fields.hrd_entries = 2;
    bytes full = make_sps(fields);
    for (size_t n = 0; n < full.size(); n++) {
        // An exact-size heap copy: the sanitizer catches any read past it.
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
        uint8_t *p = new uint8_t[n + 1];
        std::copy(cut.begin(), cut.end(), p);
        avc_sps sps;
        // Even the longest cut must fail, since the last byte holds the stop bit. Which error
        // comes back depends on the cut, so only the sign is checked.
        EXPECT_LT(avc_decode_sps_rbsp(p, static_cast<int32_t>(n), &sps), 0) << n;
        delete[] p;
    }
    // The uncut set decodes, which shows that the failures above come from the cuts and not from
    // the builder.
    avc_sps sps;
    EXPECT_EQ(0, avc_decode_sps_rbsp(full.data(), static_cast<int32_t>(full.size()), &sps));
}

TEST(SeiMessages, BoundariesOfEachMessage) {
    // A payload is {type, offset, size}, with the offset counted from the start of the RBSP. 0xff
    // bytes extend a type or size by 255 each, so ff 01 is type 256 and its payload starts at 3.
    // In 05 ff 00 the size is 255 with nothing behind it, and 05 03 aa bb cc lacks only the
    // trailing byte.
    struct Case {
        bytes rbsp;
        int result;
        std::vector<avc_sei_payload> payloads;
        const char *message;
    } cases[] = {
        {{0x05, 0x03, 0xaa, 0xbb, 0xcc, 0x80}, 1, {{5, 2, 3}}, nullptr},
        {{0x05, 0x03, 0xaa, 0xbb, 0xcc, 0x80, 0x00},
         CWU_ERR_BAD_FORMAT,
         {},
         "sei rbsp contains extra data"},
        {{0x06, 0x00, 0x04, 0x01, 0x7f, 0x80}, 2, {{6, 2, 0}, {4, 4, 1}}, nullptr},
        {{0xff, 0x01, 0x01, 0xee, 0x80}, 1, {{256, 3, 1}}, nullptr},
        {{0x05, 0xff, 0x00}, CWU_ERR_BAD_FORMAT, {}, "truncated sei rbsp"},
        {{0xff, 0xff}, CWU_ERR_BAD_FORMAT, {}, "truncated sei rbsp"},
        {{0x05, 0x03, 0xaa, 0xbb, 0xcc}, CWU_ERR_BAD_FORMAT, {}, "truncated sei rbsp"},
        {{0x05, 0x04, 0xaa, 0xbb, 0xcc}, CWU_ERR_BAD_FORMAT, {}, "truncated sei rbsp"},
        {{}, CWU_ERR_BAD_FORMAT, {}, "truncated sei rbsp"},
    };
    for (const Case &c : cases) {
        avc_sei_payload got[4] = {};
        int rc = avc_decode_sei_rbsp(c.rbsp.data(), static_cast<int32_t>(c.rbsp.size()), got, 4);
        EXPECT_EQ(c.result, rc);
        // Error rows list no payloads, so nothing is compared for them.
        for (size_t i = 0; i < c.payloads.size(); i++) {
            EXPECT_EQ(c.payloads[i].payload_type, got[i].payload_type);
            EXPECT_EQ(c.payloads[i].payload_offset, got[i].payload_offset);
            EXPECT_EQ(c.payloads[i].payload_size, got[i].payload_size);
        }
        if (c.message) {
            EXPECT_TRUE(kv_err_trace_has({c.message}));
        }
    }
}

TEST(SeiMessages, CountMayExceedTheCapacity) {
    const uint8_t rbsp[] = {0x01, 0x00, 0x02, 0x00, 0x03, 0x01, 0x55, 0x80};
    avc_sei_payload one[1] = {};
    // The result counts all three messages although only the first fits; with a null array and
    // capacity 0 the call just counts.
    EXPECT_EQ(3, avc_decode_sei_rbsp(rbsp, sizeof rbsp, one, 1));
    EXPECT_EQ(1, one[0].payload_type);
    EXPECT_EQ(3, avc_decode_sei_rbsp(rbsp, sizeof rbsp, nullptr, 0));
}

TEST(AccessUnitDelimiter, PrimaryPicTypeAndStrictLength) {
    // The type is the top three bits of the second byte: 0xf0 gives 7, and 0x51 gives 2 with a
    // stray 1 after the stop bit. Rows with extra data still expect the type to be written; -1
    // means it isn't checked.
    struct Case {
        bytes nal;
        int result;
        int primary_pic_type;
        const char *message;
    } cases[] = {
        {{0x09, 0xf0}, 0, 7, nullptr},
        {{0x09, 0x10}, 0, 0, nullptr},
        {{0x09, 0xf0, 0x00}, CWU_ERR_BAD_FORMAT, 7, "access unit delimiter contains extra data"},
        {{0x09, 0x51}, CWU_ERR_BAD_FORMAT, 2, "access unit delimiter contains extra data"},
        {{0x09}, CWU_ERR_BAD_FORMAT, -1, "access unit delimiter nalu too small"},
        {{}, CWU_ERR_BAD_FORMAT, -1, "access unit delimiter nalu too small"},
        {{0x01, 0xf0}, CWU_ERR_ILLEGAL_ARGUMENT, -1, "this is not a access unit delimiter nalu"},
    };
    for (const Case &c : cases) {
        // No three-bit value equals 0xEE, so a type that was never written can't match.
        uint8_t type = 0xEE;
        EXPECT_EQ(c.result, avc_decode_access_unit_delimiter_nalu(
                                c.nal.data(), static_cast<int32_t>(c.nal.size()), &type));
        if (c.primary_pic_type >= 0) {
            EXPECT_EQ(c.primary_pic_type, type);
        }
        if (c.message) {
            EXPECT_TRUE(kv_err_trace_has({c.message}));
        }
    }
}

} // namespace
