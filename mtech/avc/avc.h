// H.264 elementary streams: the syntax a container layer needs (bit reader,
// exp-Golomb codes, sequence parameter sets with VUI and HRD parameters, SEI
// message boundaries, access unit delimiters), avcC decoder configuration
// records, NAL unit framing in byte streams and length-prefixed files, and
// emulation-prevention bytes.
//
// Bit positions count from the most significant bit of byte 0; bit lengths
// and positions are in bits. Every read is bounded by the given length.
#pragma once

#include <cstdint>
#include <cstdio>

// One entry of the HRD parameters' CPB list.
struct avc_hrd_entry {
    int32_t bit_rate_value_minus1;
    int32_t cpb_size_value_minus1;
    uint8_t cbr_flag;
};

// hrd_parameters(): the first CPB entry is kept in the record; when the caller
// sets entries and entries_capacity, every entry below that capacity is also
// stored there.
struct avc_hrd {
    int32_t cpb_cnt_minus1;
    uint8_t bit_rate_scale;
    uint8_t cpb_size_scale;
    int32_t bit_rate_value_minus1;
    int32_t cpb_size_value_minus1;
    uint8_t cbr_flag;
    uint8_t initial_cpb_removal_delay_length_minus1;
    uint8_t cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t time_offset_length;
    avc_hrd_entry *entries;
    int32_t entries_capacity;
};

// vui_parameters() of Annex E.
struct avc_vui {
    uint8_t aspect_ratio_info_present_flag;
    uint8_t aspect_ratio_idc;
    uint16_t sar_width;
    uint16_t sar_height;
    uint8_t overscan_info_present_flag;
    uint8_t overscan_appropriate_flag;
    uint8_t video_signal_type_present_flag;
    uint8_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint8_t colour_primaries;
    uint8_t transfer_characteristics;
    uint8_t matrix_coefficients;
    uint8_t chroma_loc_info_present_flag;
    int32_t chroma_sample_loc_type_top_field;
    int32_t chroma_sample_loc_type_bottom_field;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint8_t fixed_frame_rate_flag;
    uint8_t nal_hrd_parameters_present_flag;
    avc_hrd nal_hrd;
    uint8_t vcl_hrd_parameters_present_flag;
    avc_hrd vcl_hrd;
    uint8_t low_delay_hrd_flag;
    uint8_t pic_struct_present_flag;
    uint8_t bitstream_restriction_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    int32_t max_bytes_per_pic_denom;
    int32_t max_bits_per_mb_denom;
    int32_t log2_max_mv_length_horizontal;
    int32_t log2_max_mv_length_vertical;
    int32_t max_num_reorder_frames;
    int32_t max_dec_frame_buffering;
};

// The kept elements of seq_parameter_set_data() and the derived chroma and
// cropping units.
struct avc_sps {
    uint8_t profile_idc;
    uint8_t constraint_set0_flag;
    uint8_t constraint_set1_flag;
    uint8_t constraint_set2_flag;
    uint8_t constraint_set3_flag;
    uint8_t constraint_set4_flag;
    uint8_t constraint_set5_flag;
    uint8_t level_idc;
    int32_t seq_parameter_set_id;
    int32_t chroma_format_idc;
    uint8_t separate_colour_plane_flag;
    int32_t bit_depth_luma_minus8;
    int32_t bit_depth_chroma_minus8;
    uint8_t qpprime_y_zero_transform_bypass_flag;
    uint8_t seq_scaling_matrix_present_flag;
    int32_t log2_max_frame_num_minus4;
    int32_t pic_order_cnt_type;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t max_num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    int32_t pic_width_in_mbs_minus1;
    int32_t pic_height_in_map_units_minus1;
    uint8_t frame_mbs_only_flag;
    uint8_t mb_adaptive_frame_field_flag;
    uint8_t direct_8x8_inference_flag;
    uint8_t frame_cropping_flag;
    int32_t frame_crop_left_offset;
    int32_t frame_crop_right_offset;
    int32_t frame_crop_top_offset;
    int32_t frame_crop_bottom_offset;
    uint8_t vui_parameters_present_flag;
    avc_vui vui;
    // Derived (equations 7-19 to 7-22 of H.264).
    uint8_t SubWidthC;
    uint8_t SubHeightC;
    uint8_t ChromaArrayType;
    uint8_t CropUnitX;
    uint8_t CropUnitY;
};

// One SEI message: offset of its payload from the start of the SEI RBSP.
struct avc_sei_payload {
    int32_t payload_type;
    int32_t payload_offset;
    int32_t payload_size;
};

// Fixed-width reads: n bits (up to 8 or 32) at a bit position. The result is
// the number of bits read, or -1033 when the read would end beyond the buffer.
[[nodiscard]] int avc_bitbuf_u_b(const uint8_t *data, int64_t bit_length, int64_t pos, uint8_t *out);
[[nodiscard]] int avc_bitbuf_u_u8(const uint8_t *data, int64_t bit_length, int64_t pos, int n, uint8_t *out);
[[nodiscard]] int avc_bitbuf_u_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int n, int32_t *out);

// ue(v): unsigned exp-Golomb code, 0 to 2 147 483 647. The result is the code
// length 2k + 1 in bits, or -1033 for a code that runs past the end or
// exceeds the range.
[[nodiscard]] int avc_decode_exp_golomb_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int32_t *out);
[[nodiscard]] int avc_bitbuf_ue_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int32_t *out);
// se(v): signed exp-Golomb code.
[[nodiscard]] int avc_bitbuf_se_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int32_t *out);

// rbsp_trailing_bits(): a 1 bit then 0 bits to the byte boundary. The result
// is the number of bits from the position to the boundary (1 to 8).
[[nodiscard]] int avc_bitbuf_rbsp_trailing_bits(const uint8_t *data, int64_t bit_length, int64_t pos);

// The syntax structures; each answers the number of bits read. The caller's
// HRD entry arrays (entries, entries_capacity) are kept; every other field is
// cleared before reading, so they must be set or zeroed by the caller.
[[nodiscard]] int avc_bitbuf_hrd_parameters(const uint8_t *data, int64_t bit_length, int64_t pos, avc_hrd *hrd);
[[nodiscard]] int avc_bitbuf_vui_parameters(const uint8_t *data, int64_t bit_length, int64_t pos, avc_vui *vui);
// The RBSP must start with profile_idc at position 0.
[[nodiscard]] int avc_bitbuf_seq_parameter_set(const uint8_t *data, int64_t bit_length, int64_t pos,
                                 avc_sps *sps);

// Decodes an SPS RBSP (after the NAL header byte, emulation prevention
// removed) that must end exactly with its trailing bits, and derives the
// chroma and cropping units. The record is zeroed first. 0, or an error.
[[nodiscard]] int avc_decode_sps_rbsp(const uint8_t *rbsp, int32_t length, avc_sps *sps);

// Finds the messages of an SEI RBSP (without its NAL header). Stores up to
// capacity messages and answers the number of messages, which may be larger.
[[nodiscard]] int avc_decode_sei_rbsp(const uint8_t *rbsp, int32_t length, avc_sei_payload *payloads,
                        int32_t capacity);

// Reads an access unit delimiter NAL (header byte included). 0, or an error.
[[nodiscard]] int avc_decode_access_unit_delimiter_nalu(const uint8_t *nal, int32_t length,
                                          uint8_t *primary_pic_type);

// avcC decoder configuration record (ISO/IEC 14496-15).
struct avc_avcC_info {
    uint8_t configurationVersion;
    uint8_t AVCProfileIndication;
    uint8_t profile_compatibility;
    uint8_t AVCLevelIndication;
    int32_t nal_length_size;
    int32_t sps_count;
    int32_t pps_count;
    // Set when a reserved field that should be all ones is not.
    uint8_t reserved_bits_flag;
    // Set when the high-profile extension (chroma format, bit depths, SPS
    // extensions) is present.
    uint8_t ext_flag;
    uint8_t chroma_format;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint8_t sps_ext_count;
    // Bytes after the record that no field accounts for.
    int32_t trailing_bytes;
};

// Builds an avcC record from parameter set NAL units (header byte included).
// Each set must be below 65 536 bytes, at most 31 SPSs and 255 PPSs. The
// caller frees *out with free(). 0, or -1030 for unusable sets.
[[nodiscard]] int avc_avcC_create(const uint8_t *const *sps, const int32_t *sps_sizes, int32_t sps_count,
                    const uint8_t *const *pps, const int32_t *pps_sizes, int32_t pps_count,
                    int32_t nal_length_size, uint8_t **out, int32_t *out_size);
[[nodiscard]] int avc_avcC_create_single(const uint8_t *sps, int32_t sps_size, const uint8_t *pps,
                           int32_t pps_size, int32_t nal_length_size, uint8_t **out,
                           int32_t *out_size);

// Decodes an avcC body. 0, or -1 for a truncated record (nothing is reported).
[[nodiscard]] int avc_avcC_decode(const uint8_t *data, int32_t length, avc_avcC_info *info);
// Locates the parameter set of an index: its offset in the body (after its
// length field) and size. 0, or -1 when there is no such set.
[[nodiscard]] int avc_avcC_get_sps(const uint8_t *data, int32_t length, int32_t index, int32_t *offset,
                     int32_t *size);
[[nodiscard]] int avc_avcC_get_pps(const uint8_t *data, int32_t length, int32_t index, int32_t *offset,
                     int32_t *size);

// NAL unit readers. The buffer is the caller's heap buffer (null with
// capacity 0 to start), grown with realloc and reused across calls; the NAL
// is at its start. end is set when the stream has no more data.
//
// Byte stream with start codes: answers the bytes before the next start code
// and leaves the stream just after it (so the first call on a stream that
// begins with a start code answers 0).
[[nodiscard]] int avc_nal_read(FILE *f, uint8_t **buf, int32_t *capacity, uint8_t *end);
// The whole file from the current position.
[[nodiscard]] int avc_nal_read_full_file(FILE *f, uint8_t **buf, int32_t *capacity, uint8_t *end);
// One NAL of a file of 32-bit big-endian length-prefixed NAL units.
[[nodiscard]] int avc_nal_read_avc1(FILE *f, uint8_t **buf, int32_t *capacity, uint8_t *end);

// Writes each NAL of a byte-stream file to its own file named after the
// prefix, the chunk number and the NAL type. 0, or an error.
[[nodiscard]] int avc_split(const char *input_path, const char *output_prefix);

// Inserts emulation-prevention bytes in place. The buffer must have room for
// (length + 1) / 2 more bytes. zero_count (may be null) carries the count of
// trailing zero bytes from one piece of a stream to the next.
void avc_insert_emulation_prevention_three_byte(uint8_t *buf, int32_t *length, int32_t *zero_count);
// Copies src to dst (they may be the same buffer), dropping emulation-
// prevention bytes, until either is exhausted; hands back the indexes
// reached in both.
void avc_remove_emulation_prevention_three_byte(const uint8_t *src, int32_t src_length,
                                                int32_t *src_end, uint8_t *dst, int32_t dst_length,
                                                int32_t *dst_end, int32_t *zero_count);
