// H.264 bitstream syntax: bit reader, exp-Golomb codes, SPS/VUI/HRD, SEI
// message boundaries and access unit delimiters.
#include "avc.h"

#include "cwutil_bits.h"
#include "cwutil_err.h"

#include <cstring>

namespace {

// A cursor over a bit buffer: each read advances it and passes a failure on
// with the message of the structure being read.
struct _reader {
    // Borrowed from the caller, as is context; the reader copies and frees nothing.
    const uint8_t *data;
    // The end of the buffer in bits from its start, not the number of bits left.
    int64_t length;
    // Absolute bit position in data. Nested structures are read by functions of their own, so
    // their callers add the returned bit count here.
    int64_t pos;
    const char *context;

    int flag(uint8_t *out) {
        int rc = avc_bitbuf_u_b(data, length, pos, out);
        return _advance(rc);
    }
    int u8(int n, uint8_t *out) {
        int rc = avc_bitbuf_u_u8(data, length, pos, n, out);
        return _advance(rc);
    }
    int u16(uint16_t *out) {
        int32_t v = 0;
        int rc = avc_bitbuf_u_i32(data, length, pos, 16, &v);
        *out = static_cast<uint16_t>(v);
        return _advance(rc);
    }
    // The 32 bits come through a signed value. The cast restores the upper half of the range: all
    // ones arrive as -1 and become 4294967295.
    int u32(uint32_t *out) {
        int32_t v = 0;
        int rc = avc_bitbuf_u_i32(data, length, pos, 32, &v);
        *out = static_cast<uint32_t>(v);
        return _advance(rc);
    }
    int ue(int32_t *out) {
        int rc = avc_bitbuf_ue_i32(data, length, pos, out);
        return _advance(rc);
    }
    int se(int32_t *out) {
        int rc = avc_bitbuf_se_i32(data, length, pos, out);
        return _advance(rc);
    }
    // The avc_bitbuf_ reads return the number of bits taken, or a negative code. This turns that
    // into 0 or the code, and moves pos only on success, so a code word of 3 bits advances the
    // cursor by 3.
    int _advance(int rc) {
        if (rc < 0) return CWU_ERR_PASS(rc, "%s", context);
        pos += rc;
        return 0;
    }
};

// Leaves the calling function at the first failed read, without another trace message, as _advance
// has already added one. The do/while makes it a single statement, so it can stand as the body of
// an if without braces.
#define READ_OR_RETURN(expr)                                                                       \
    do {                                                                                           \
        int _rc = (expr);                                                                          \
        if (_rc < 0) return _rc;                                                                   \
    } while (0)

} // namespace

// The bit reads are the utility library's.
int avc_bitbuf_u_b(const uint8_t *data, int64_t bit_length, int64_t pos, uint8_t *out) {
    return cwu_bits_u_b(data, bit_length, pos, out);
}

int avc_bitbuf_u_u8(const uint8_t *data, int64_t bit_length, int64_t pos, int n, uint8_t *out) {
    return cwu_bits_u_u8(data, bit_length, pos, n, out);
}

int avc_bitbuf_u_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int n, int32_t *out) {
    return cwu_bits_u_i32(data, bit_length, pos, n, out);
}

// Reads the same unsigned code as avc_bitbuf_ue_i32; both names lead to the same library call.
int avc_decode_exp_golomb_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int32_t *out) {
    return cwu_bits_ue_i32(data, bit_length, pos, out);
}

int avc_bitbuf_ue_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int32_t *out) {
    return cwu_bits_ue_i32(data, bit_length, pos, out);
}

int avc_bitbuf_se_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int32_t *out) {
    return cwu_bits_se_i32(data, bit_length, pos, out);
}

// Checks for a 1 bit followed by zeros up to the next byte boundary, and returns how many bits
// that took, from 1 to 8. At pos 29 the count is 8 - 5 = 3, bits 29 to 31. At a position already
// on a boundary a whole byte 0x80 is expected.
int avc_bitbuf_rbsp_trailing_bits(const uint8_t *data, int64_t bit_length, int64_t pos) {
    uint8_t bit = 0;
    int rc = avc_bitbuf_u_b(data, bit_length, pos, &bit);
    if (rc < 0) return CWU_ERR_PASS(rc, "trailing bit format error");
    if (bit != 1) return CWU_ERR(CWU_ERR_BAD_FORMAT, "trailing bit format error");
    int64_t count = 8 - (pos & 7);
    for (int64_t i = 1; i < count; i++) {
        rc = avc_bitbuf_u_b(data, bit_length, pos + i, &bit);
        if (rc < 0) return CWU_ERR_PASS(rc, "trailing bit format error");
        if (bit != 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "trailing bit format error");
    }
    return static_cast<int>(count);
}

int avc_bitbuf_hrd_parameters(const uint8_t *data, int64_t bit_length, int64_t pos, avc_hrd *hrd) {
    // entries and entries_capacity are input inside an output record: the caller sets them
    // beforehand, to null and 0 if it wants no list. They are saved here because the memset would
    // wipe them.
    avc_hrd_entry *entries = hrd->entries;
    int32_t capacity = hrd->entries_capacity;
    memset(hrd, 0, sizeof *hrd);
    hrd->entries = entries;
    hrd->entries_capacity = capacity;

    _reader r{data, bit_length, pos, "hrd params format error"};
    READ_OR_RETURN(r.ue(&hrd->cpb_cnt_minus1));
    READ_OR_RETURN(r.u8(4, &hrd->bit_rate_scale));
    READ_OR_RETURN(r.u8(4, &hrd->cpb_size_scale));
    // cpb_cnt_minus1 is not limited: each entry takes at least 3 bits, so the
    // buffer's end bounds the loop.
    for (int64_t i = 0; i <= hrd->cpb_cnt_minus1; i++) {
        avc_hrd_entry e{};
        READ_OR_RETURN(r.ue(&e.bit_rate_value_minus1));
        READ_OR_RETURN(r.ue(&e.cpb_size_value_minus1));
        READ_OR_RETURN(r.flag(&e.cbr_flag));
        // The first entry is also kept in the record itself, so that a caller without an array
        // still gets it.
        if (i == 0) {
            hrd->bit_rate_value_minus1 = e.bit_rate_value_minus1;
            hrd->cpb_size_value_minus1 = e.cpb_size_value_minus1;
            hrd->cbr_flag = e.cbr_flag;
        }
        // Entries beyond the capacity are still read, because the fields after the loop start
        // where the last one ends. With a capacity of 2 and cpb_cnt_minus1 = 4, five are read and
        // two stored, so a caller must limit its own loop to the capacity.
        if (entries && i < capacity) entries[i] = e;
    }
    READ_OR_RETURN(r.u8(5, &hrd->initial_cpb_removal_delay_length_minus1));
    READ_OR_RETURN(r.u8(5, &hrd->cpb_removal_delay_length_minus1));
    READ_OR_RETURN(r.u8(5, &hrd->dpb_output_delay_length_minus1));
    READ_OR_RETURN(r.u8(5, &hrd->time_offset_length));
    // Bits used by this structure, not the end position: the caller adds them to its own cursor.
    return static_cast<int>(r.pos - pos);
}

int avc_bitbuf_vui_parameters(const uint8_t *data, int64_t bit_length, int64_t pos, avc_vui *vui) {
    // The arrays of both HRD records belong to the caller and must survive the memset, as in
    // avc_bitbuf_hrd_parameters.
    avc_hrd_entry *nal_entries = vui->nal_hrd.entries;
    int32_t nal_capacity = vui->nal_hrd.entries_capacity;
    avc_hrd_entry *vcl_entries = vui->vcl_hrd.entries;
    int32_t vcl_capacity = vui->vcl_hrd.entries_capacity;
    // Fields that are not in the stream stay 0. Only their present flag tells an absent value from
    // a coded 0.
    memset(vui, 0, sizeof *vui);
    vui->nal_hrd.entries = nal_entries;
    vui->nal_hrd.entries_capacity = nal_capacity;
    vui->vcl_hrd.entries = vcl_entries;
    vui->vcl_hrd.entries_capacity = vcl_capacity;

    const char *context = "vui params format error";
    _reader r{data, bit_length, pos, context};
    READ_OR_RETURN(r.flag(&vui->aspect_ratio_info_present_flag));
    if (vui->aspect_ratio_info_present_flag) {
        READ_OR_RETURN(r.u8(8, &vui->aspect_ratio_idc));
        // 255 announces an explicit ratio in the next 32 bits. Other values stand for themselves
        // and leave sar_width and sar_height at 0.
        if (vui->aspect_ratio_idc == 255) {
            READ_OR_RETURN(r.u16(&vui->sar_width));
            READ_OR_RETURN(r.u16(&vui->sar_height));
        }
    }
    READ_OR_RETURN(r.flag(&vui->overscan_info_present_flag));
    if (vui->overscan_info_present_flag) READ_OR_RETURN(r.flag(&vui->overscan_appropriate_flag));
    READ_OR_RETURN(r.flag(&vui->video_signal_type_present_flag));
    if (vui->video_signal_type_present_flag) {
        READ_OR_RETURN(r.u8(3, &vui->video_format));
        READ_OR_RETURN(r.flag(&vui->video_full_range_flag));
        READ_OR_RETURN(r.flag(&vui->colour_description_present_flag));
        if (vui->colour_description_present_flag) {
            READ_OR_RETURN(r.u8(8, &vui->colour_primaries));
            READ_OR_RETURN(r.u8(8, &vui->transfer_characteristics));
            READ_OR_RETURN(r.u8(8, &vui->matrix_coefficients));
        }
    }
    READ_OR_RETURN(r.flag(&vui->chroma_loc_info_present_flag));
    if (vui->chroma_loc_info_present_flag) {
        READ_OR_RETURN(r.ue(&vui->chroma_sample_loc_type_top_field));
        READ_OR_RETURN(r.ue(&vui->chroma_sample_loc_type_bottom_field));
    }
    READ_OR_RETURN(r.flag(&vui->timing_info_present_flag));
    if (vui->timing_info_present_flag) {
        READ_OR_RETURN(r.u32(&vui->num_units_in_tick));
        READ_OR_RETURN(r.u32(&vui->time_scale));
        READ_OR_RETURN(r.flag(&vui->fixed_frame_rate_flag));
    }
    READ_OR_RETURN(r.flag(&vui->nal_hrd_parameters_present_flag));
    if (vui->nal_hrd_parameters_present_flag) {
        // Starts at the reader's position and hands back the bits used. Leaving out the addition
        // below would read the HRD bits again as the flags that follow.
        int rc = avc_bitbuf_hrd_parameters(data, bit_length, r.pos, &vui->nal_hrd);
        if (rc < 0) return CWU_ERR_PASS(rc, "%s", context);
        r.pos += rc;
    }
    READ_OR_RETURN(r.flag(&vui->vcl_hrd_parameters_present_flag));
    if (vui->vcl_hrd_parameters_present_flag) {
        int rc = avc_bitbuf_hrd_parameters(data, bit_length, r.pos, &vui->vcl_hrd);
        if (rc < 0) return CWU_ERR_PASS(rc, "%s", context);
        r.pos += rc;
    }
    // One flag shared by both HRD records, coded when at least one is there. Reading it in any
    // other case would shift the fields after it by a bit.
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag)
        READ_OR_RETURN(r.flag(&vui->low_delay_hrd_flag));
    READ_OR_RETURN(r.flag(&vui->pic_struct_present_flag));
    READ_OR_RETURN(r.flag(&vui->bitstream_restriction_flag));
    if (vui->bitstream_restriction_flag) {
        READ_OR_RETURN(r.flag(&vui->motion_vectors_over_pic_boundaries_flag));
        READ_OR_RETURN(r.ue(&vui->max_bytes_per_pic_denom));
        READ_OR_RETURN(r.ue(&vui->max_bits_per_mb_denom));
        READ_OR_RETURN(r.ue(&vui->log2_max_mv_length_horizontal));
        READ_OR_RETURN(r.ue(&vui->log2_max_mv_length_vertical));
        READ_OR_RETURN(r.ue(&vui->max_num_reorder_frames));
        READ_OR_RETURN(r.ue(&vui->max_dec_frame_buffering));
    }
    return static_cast<int>(r.pos - pos);
}

// Tells whether the parameter set codes chroma format, bit depths and scaling matrix after its id.
// The answer decides how the following bits are split, so a wrong one garbles the remaining fields
// without an error at this point.
static bool _profile_has_chroma_info(int profile_idc) {
    switch (profile_idc) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 244:
        return true;
    default:
        return false;
    }
}

int avc_bitbuf_seq_parameter_set(const uint8_t *data, int64_t bit_length, int64_t pos,
                                 avc_sps *sps) {
    // The first three bytes are taken directly from data[0] to data[2] below, which is only right
    // for a start at bit 0.
    if (pos != 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "sps must start at bit 0");
    // Those three bytes need 24 bits, and this check is what allows reading them without the bit
    // reader.
    if (bit_length <= 23) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "rbsp too small");

    // Keeps the caller's HRD arrays over the memset. The record must therefore come in with these
    // pointers and capacities set or cleared, not uninitialised.
    avc_vui vui_arrays = sps->vui;
    memset(sps, 0, sizeof *sps);
    sps->vui.nal_hrd.entries = vui_arrays.nal_hrd.entries;
    sps->vui.nal_hrd.entries_capacity = vui_arrays.nal_hrd.entries_capacity;
    sps->vui.vcl_hrd.entries = vui_arrays.vcl_hrd.entries;
    sps->vui.vcl_hrd.entries_capacity = vui_arrays.vcl_hrd.entries_capacity;

    sps->profile_idc = data[0];
    // The flags run from the top bit of the byte downwards. The two lowest bits are neither stored
    // nor checked.
    sps->constraint_set0_flag = (data[1] >> 7) & 1;
    sps->constraint_set1_flag = (data[1] >> 6) & 1;
    sps->constraint_set2_flag = (data[1] >> 5) & 1;
    sps->constraint_set3_flag = (data[1] >> 4) & 1;
    sps->constraint_set4_flag = (data[1] >> 3) & 1;
    sps->constraint_set5_flag = (data[1] >> 2) & 1;
    sps->level_idc = data[2];

    // Bit 24 is the first after the three bytes read above.
    _reader r{data, bit_length, 24, "rbsp format error"};
    READ_OR_RETURN(r.ue(&sps->seq_parameter_set_id));
    if (_profile_has_chroma_info(sps->profile_idc)) {
        READ_OR_RETURN(r.ue(&sps->chroma_format_idc));
        // Coded only for chroma format 3; for the other formats the flag keeps the 0 of the
        // memset.
        if (sps->chroma_format_idc == 3) READ_OR_RETURN(r.flag(&sps->separate_colour_plane_flag));
        READ_OR_RETURN(r.ue(&sps->bit_depth_luma_minus8));
        READ_OR_RETURN(r.ue(&sps->bit_depth_chroma_minus8));
        READ_OR_RETURN(r.flag(&sps->qpprime_y_zero_transform_bypass_flag));
        READ_OR_RETURN(r.flag(&sps->seq_scaling_matrix_present_flag));
        // The lists have no length in front that could be used to skip them, so the fields behind
        // them cannot be reached and parsing has to stop.
        if (sps->seq_scaling_matrix_present_flag)
            return CWU_ERR(CWU_ERR_NOT_IMPLEMENTED, "decoding seq_scaling_matrix not implemented");
    } else {
        // Profiles without the chroma fields imply 4:2:0, which is value 1 and not the 0 left by
        // the memset.
        sps->chroma_format_idc = 1;
    }
    READ_OR_RETURN(r.ue(&sps->log2_max_frame_num_minus4));
    READ_OR_RETURN(r.ue(&sps->pic_order_cnt_type));
    // Only types 0 and 1 carry further fields; with another value parsing goes straight on to
    // max_num_ref_frames.
    if (sps->pic_order_cnt_type == 0) {
        READ_OR_RETURN(r.ue(&sps->log2_max_pic_order_cnt_lsb_minus4));
    } else if (sps->pic_order_cnt_type == 1) {
        READ_OR_RETURN(r.flag(&sps->delta_pic_order_always_zero_flag));
        READ_OR_RETURN(r.se(&sps->offset_for_non_ref_pic));
        READ_OR_RETURN(r.se(&sps->offset_for_top_to_bottom_field));
        READ_OR_RETURN(r.ue(&sps->num_ref_frames_in_pic_order_cnt_cycle));
        // Each code takes at least one bit: the buffer's end bounds the loop.
        for (int64_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; i++) {
            // Read only to move the cursor past it; the offsets themselves are not kept.
            int32_t offset_for_ref_frame = 0;
            READ_OR_RETURN(r.se(&offset_for_ref_frame));
        }
    }
    READ_OR_RETURN(r.ue(&sps->max_num_ref_frames));
    READ_OR_RETURN(r.flag(&sps->gaps_in_frame_num_value_allowed_flag));
    READ_OR_RETURN(r.ue(&sps->pic_width_in_mbs_minus1));
    READ_OR_RETURN(r.ue(&sps->pic_height_in_map_units_minus1));
    READ_OR_RETURN(r.flag(&sps->frame_mbs_only_flag));
    if (!sps->frame_mbs_only_flag) READ_OR_RETURN(r.flag(&sps->mb_adaptive_frame_field_flag));
    READ_OR_RETURN(r.flag(&sps->direct_8x8_inference_flag));
    READ_OR_RETURN(r.flag(&sps->frame_cropping_flag));
    if (sps->frame_cropping_flag) {
        READ_OR_RETURN(r.ue(&sps->frame_crop_left_offset));
        READ_OR_RETURN(r.ue(&sps->frame_crop_right_offset));
        READ_OR_RETURN(r.ue(&sps->frame_crop_top_offset));
        READ_OR_RETURN(r.ue(&sps->frame_crop_bottom_offset));
    }
    READ_OR_RETURN(r.flag(&sps->vui_parameters_present_flag));
    if (sps->vui_parameters_present_flag) {
        // The HRD arrays restored above are reached through sps->vui, so they are filled from
        // here.
        int rc = avc_bitbuf_vui_parameters(data, bit_length, r.pos, &sps->vui);
        if (rc < 0) return CWU_ERR_PASS(rc, "rbsp format error");
        r.pos += rc;
    }
    // As parsing started at bit 0, the position is also the number of bits used.
    return static_cast<int>(r.pos);
}

int avc_decode_sps_rbsp(const uint8_t *rbsp, int32_t length, avc_sps *sps) {
    // Clears the HRD array pointers too, so the record may come in uninitialised. It also means
    // that this way only the first HRD entry of each kind is kept. A caller that wants the lists
    // has to use avc_bitbuf_seq_parameter_set with its arrays set.
    memset(sps, 0, sizeof *sps);
    if (length < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative sps length");
    // Widened before the multiplication, since a length above 268435455 times 8 would overflow an
    // int32_t.
    int64_t bit_length = static_cast<int64_t>(length) * 8;
    int used = avc_bitbuf_seq_parameter_set(rbsp, bit_length, 0, sps);
    if (used < 0) return CWU_ERR_PASS(used, "bad seq_parameter_set");
    int trailing = avc_bitbuf_rbsp_trailing_bits(rbsp, bit_length, used);
    if (trailing < 0) return CWU_ERR_PASS(trailing, "bad rbsp_trailing_bits");
    // The trailing bits must end the buffer: 61 bits used and 3 trailing make 64, which fits
    // exactly 8 bytes. A ninth byte, even a zero one, is refused.
    if (used + trailing != bit_length)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected trailing data in sps");

    // 1 when there are only frame macroblocks, otherwise 2, because vertical cropping then counts
    // in pairs of rows.
    uint8_t field_factor = static_cast<uint8_t>(2 - sps->frame_mbs_only_flag);
    switch (sps->chroma_format_idc) {
    case 0:
    case 1:
    case 2:
        if (sps->separate_colour_plane_flag)
            return CWU_ERR(CWU_ERR_BAD_FORMAT,
                           "unexpected separate_colour_plane_flag value in sps");
        break;
    case 3:
        break;
    default:
        // The parser accepts any coded number, so values above 3 are stopped here, before the
        // subsampling is derived from them.
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected chroma_format_idc value in sps");
    }
    // Without chroma, or with three planes coded separately, cropping counts in single luma
    // columns, and the chroma size factors have no meaning and are set to 0.
    if (sps->chroma_format_idc == 0 || sps->separate_colour_plane_flag) {
        sps->SubWidthC = 0;
        sps->SubHeightC = 0;
        sps->ChromaArrayType = 0;
        sps->CropUnitX = 1;
        sps->CropUnitY = field_factor;
    } else {
        // Format 1 gives factors 2 and 2, format 2 gives 2 and 1, and format 3 gives 1 and 1.
        sps->SubWidthC = sps->chroma_format_idc == 3 ? 1 : 2;
        sps->SubHeightC = sps->chroma_format_idc == 1 ? 2 : 1;
        sps->ChromaArrayType = static_cast<uint8_t>(sps->chroma_format_idc);
        sps->CropUnitX = sps->SubWidthC;
        // Interlaced 4:2:0 gives 2 * 2 = 4 rows for each unit of crop offset. A bottom offset of 2
        // then removes 8 rows, which turns a height of 1088 into 1080.
        sps->CropUnitY = static_cast<uint8_t>(sps->SubHeightC * field_factor);
    }
    return 0;
}

// Lists where each message lies in rbsp without looking into its payload. Returns the number of
// messages found, which may exceed capacity. Only the first capacity records are written, so a
// call with capacity 0 just counts. At least one complete message is required.
int avc_decode_sei_rbsp(const uint8_t *rbsp, int32_t length, avc_sei_payload *payloads,
                        int32_t capacity) {
    if (length < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative sei length");
    int64_t pos = 0;
    int count = 0;
    for (;;) {
        // Type and size: sums of bytes up to the first one that is not 0xFF.
        int64_t values[2] = {0, 0};
        for (int64_t &value : values) {
            for (;;) {
                if (pos >= length) return CWU_ERR(CWU_ERR_BAD_FORMAT, "truncated sei rbsp");
                uint8_t b = rbsp[pos++];
                // The bytes 0xFF 0x05 add up to 260. The sum is 64 bits wide because a long run of
                // 0xFF could exceed an int32_t.
                value += b;
                if (b != 0xFF) break;
            }
        }
        // The payload and the byte after it must lie inside the buffer.
        if (values[1] >= length - pos) return CWU_ERR(CWU_ERR_BAD_FORMAT, "truncated sei rbsp");
        if (values[0] > INT32_MAX)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "sei payload type out of range");
        if (count < capacity) {
            payloads[count].payload_type = static_cast<int32_t>(values[0]);
            payloads[count].payload_offset = static_cast<int32_t>(pos);
            payloads[count].payload_size = static_cast<int32_t>(values[1]);
        }
        count++;
        pos += values[1];
        // Between messages the byte 0x80 is taken as the trailing bits and must be the last one.
        // Any other value is the first type byte of the next message.
        if (rbsp[pos] == 0x80) {
            if (pos + 1 != length)
                return CWU_ERR(CWU_ERR_BAD_FORMAT, "sei rbsp contains extra data");
            return count;
        }
    }
}

int avc_decode_access_unit_delimiter_nalu(const uint8_t *nal, int32_t length,
                                          uint8_t *primary_pic_type) {
    if (length < 1) return CWU_ERR(CWU_ERR_BAD_FORMAT, "access unit delimiter nalu too small");
    // The low five bits of the first byte are the NAL unit type, and 9 is the access unit
    // delimiter.
    if ((nal[0] & 0x1F) != 9)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "this is not a access unit delimiter nalu");
    // Checked after the type, so that a single byte of another NAL type is reported as the wrong
    // type and not as too short.
    if (length <= 1) return CWU_ERR(CWU_ERR_BAD_FORMAT, "access unit delimiter nalu too small");
    *primary_pic_type = static_cast<uint8_t>(nal[1] >> 5);
    // After the three type bits come the stop bit and four zeros: 0xF0 is type 7 with a valid
    // ending. The output has been written by now, so it is set even when this check fails.
    if (length != 2 || (nal[1] & 0x1F) != 0x10)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "access unit delimiter contains extra data");
    return 0;
}
