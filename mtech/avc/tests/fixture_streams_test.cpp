// libx264 streams against ffmpeg's trace_headers and ffprobe: parameter sets,
// picture size and sample aspect ratio, avcC records, NAL unit boundaries and
// types in byte streams and length-prefixed samples, SEI messages and access
// unit delimiters.
#include "avc.h"
#include "cwutil_err.h"
#include "avc_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <numeric>
#include <set>

#include <dirent.h>
#include <unistd.h>

namespace {

// One row of the comparison table: expect_sps_equals_trace looks up trace_name in the trace's map,
// and calls get on the decoded record for the value to hold against it.
struct Field {
    const char *trace_name;
    std::function<int64_t(const avc_sps &)> get;
    // A missing element is still checked: the record has to hold this value then, so a stale or
    // uninitialised member shows up as a mismatch.
    int64_t absent; // the value when the stream does not carry the element
};

// The one argument is both the trace key and the struct member, so these rows work only where
// avc_sps spells an element as the trace does. Elements with another name, or with a default other
// than 0, need a row written out by hand.
#define SPS(name)                                                                                  \
    {                                                                                              \
#name, [](const avc_sps &s) -> int64_t { return s.name; }, 0                               \
    }
#define VUI(name)                                                                                  \
    {                                                                                              \
#name, [](const avc_sps &s) -> int64_t { return s.vui.name; }, 0                           \
    }
// The key is joined from pieces, so HRD(nal, cpb_cnt_minus1) reads s.vui.nal_hrd.cpb_cnt_minus1
// under the name "nal.cpb_cnt_minus1". The part before the dot must match the prefixes that
// trace_sps_values puts on.
#define HRD(kind, name)                                                                            \
    {                                                                                              \
#kind "." #name, [](const avc_sps &s) -> int64_t { return s.vui.kind##_hrd.name; }, 0      \
    }
// Holds the elements that occur once per HRD. The bit rate, buffer size and CBR flag repeat for
// each CPB entry and are compared in a loop of their own in expect_sps_equals_trace.
#define HRD_ALL(kind)                                                                              \
    HRD(kind, cpb_cnt_minus1), HRD(kind, bit_rate_scale), HRD(kind, cpb_size_scale),               \
        HRD(kind, initial_cpb_removal_delay_length_minus1),                                        \
        HRD(kind, cpb_removal_delay_length_minus1), HRD(kind, dpb_output_delay_length_minus1),     \
        HRD(kind, time_offset_length)

// Order does not matter, but completeness does: an SPS element that the trace has and this table
// lacks makes expect_sps_equals_trace fail, unless _not_kept names it. chroma_format_idc is 1 when
// absent, because H.264 infers 4:2:0 for profiles that do not send it.
const std::vector<Field> kFields = {
    SPS(profile_idc),
    SPS(constraint_set0_flag),
    SPS(constraint_set1_flag),
    SPS(constraint_set2_flag),
    SPS(constraint_set3_flag),
    SPS(constraint_set4_flag),
    SPS(constraint_set5_flag),
    SPS(level_idc),
    SPS(seq_parameter_set_id),
    {"chroma_format_idc", [](const avc_sps &s) -> int64_t { return s.chroma_format_idc; }, 1},
    SPS(separate_colour_plane_flag),
    SPS(bit_depth_luma_minus8),
    SPS(bit_depth_chroma_minus8),
    SPS(qpprime_y_zero_transform_bypass_flag),
    SPS(seq_scaling_matrix_present_flag),
    SPS(log2_max_frame_num_minus4),
    SPS(pic_order_cnt_type),
    SPS(log2_max_pic_order_cnt_lsb_minus4),
    SPS(delta_pic_order_always_zero_flag),
    SPS(offset_for_non_ref_pic),
    SPS(offset_for_top_to_bottom_field),
    SPS(num_ref_frames_in_pic_order_cnt_cycle),
    SPS(max_num_ref_frames),
    // FFmpeg's name for gaps_in_frame_num_value_allowed_flag.
    {"gaps_in_frame_num_allowed_flag",
     [](const avc_sps &s) -> int64_t { return s.gaps_in_frame_num_value_allowed_flag; }, 0},
    SPS(pic_width_in_mbs_minus1),
    SPS(pic_height_in_map_units_minus1),
    SPS(frame_mbs_only_flag),
    SPS(mb_adaptive_frame_field_flag),
    SPS(direct_8x8_inference_flag),
    SPS(frame_cropping_flag),
    SPS(frame_crop_left_offset),
    SPS(frame_crop_right_offset),
    SPS(frame_crop_top_offset),
    SPS(frame_crop_bottom_offset),
    SPS(vui_parameters_present_flag),
    VUI(aspect_ratio_info_present_flag),
    VUI(aspect_ratio_idc),
    VUI(sar_width),
    VUI(sar_height),
    VUI(overscan_info_present_flag),
    VUI(overscan_appropriate_flag),
    VUI(video_signal_type_present_flag),
    VUI(video_format),
    VUI(video_full_range_flag),
    VUI(colour_description_present_flag),
    VUI(colour_primaries),
    VUI(transfer_characteristics),
    VUI(matrix_coefficients),
    VUI(chroma_loc_info_present_flag),
    VUI(chroma_sample_loc_type_top_field),
    VUI(chroma_sample_loc_type_bottom_field),
    VUI(timing_info_present_flag),
    VUI(num_units_in_tick),
    VUI(time_scale),
    VUI(fixed_frame_rate_flag),
    VUI(nal_hrd_parameters_present_flag),
    HRD_ALL(nal),
    VUI(vcl_hrd_parameters_present_flag),
    HRD_ALL(vcl),
    VUI(low_delay_hrd_flag),
    VUI(pic_struct_present_flag),
    VUI(bitstream_restriction_flag),
    VUI(motion_vectors_over_pic_boundaries_flag),
    VUI(max_bytes_per_pic_denom),
    VUI(max_bits_per_mb_denom),
    VUI(log2_max_mv_length_horizontal),
    VUI(log2_max_mv_length_vertical),
    VUI(max_num_reorder_frames),
    VUI(max_dec_frame_buffering),
};

// Elements of the trace that the SPS record does not keep.
bool _not_kept(const std::string &name) {
    // These belong to the NAL header and the trailing bits rather than to the SPS fields.
    static const std::set<std::string> names = {
        "forbidden_zero_bit",  "nal_ref_idc",       "nal_unit_type",
        "reserved_zero_2bits", "rbsp_stop_one_bit", "rbsp_alignment_zero_bit",
    };
    // rfind with position 0 can match only at the start of the name, so this accepts
    // offset_for_ref_frame with whatever index follows the bracket.
    return names.count(name) || name.rfind("offset_for_ref_frame[", 0) == 0;
}

// The trace's SPS elements by name; HRD elements get a "nal." or "vcl."
// prefix after the flag that opens them.
std::map<std::string, int64_t> trace_sps_values(const TraceNal &nal) {
    // Both HRDs use the same element names, and a map keyed by the bare name would keep just the
    // first of them, since emplace does not overwrite.
    std::map<std::string, int64_t> values;
    std::string prefix;
    for (const TraceField &f : nal.fields) {
        // The order of the three steps matters: clear the prefix, store the element, then set a
        // new prefix. The flag that opens an HRD is thus stored bare, and only what follows it is
        // prefixed. When the NAL flag is 0, the prefix "nal." is set all the same, but the next
        // element is the VCL flag, which clears it before anything is stored under it.
        if (f.name == "vcl_hrd_parameters_present_flag" || f.name == "low_delay_hrd_flag" ||
            f.name == "pic_struct_present_flag")
            prefix.clear();
        values.emplace(prefix + f.name, f.value);
        if (f.name == "nal_hrd_parameters_present_flag") prefix = "nal.";
        if (f.name == "vcl_hrd_parameters_present_flag") prefix = "vcl.";
    }
    return values;
}

// Results of decoding one SPS twice: rc and sps come from avc_decode_sps_rbsp, bits and the two
// entry arrays from avc_bitbuf_seq_parameter_set. H.264 limits cpb_cnt_minus1 to 31, so 32 entries
// hold the largest HRD.
struct Decoded {
    int rc;
    int bits;
    avc_sps sps;
    avc_hrd_entry nal_entries[32];
    avc_hrd_entry vcl_entries[32];
};

// Decodes an SPS NAL (header byte included, emulation prevention in place).
void decode_sps_nal(const uint8_t *nal, int32_t size, Decoded *d) {
    // Removing emulation prevention bytes can only shorten the data, so the NAL's own size is
    // enough room. The header byte is stepped over on input, hence size - 1 in the call.
    bytes rbsp(static_cast<size_t>(size));
    int32_t src_end = 0, dst_end = 0;
    avc_remove_emulation_prevention_three_byte(nal + 1, size - 1, &src_end, rbsp.data(), size - 1,
                                               &dst_end, nullptr);
    // All input must be consumed; a smaller src_end would mean that the decoders below get a
    // truncated SPS. The ASSERT macros return from the enclosing function, which is why these
    // helpers return void.
    ASSERT_EQ(size - 1, src_end);
    rbsp.resize(static_cast<size_t>(dst_end));
    // Exact-size copy: any read past the RBSP is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[rbsp.size()]);
    std::copy(rbsp.begin(), rbsp.end(), exact.get());
    d->rc = avc_decode_sps_rbsp(exact.get(), dst_end, &d->sps);
    // Again over the bit reader with the caller's HRD arrays.
    avc_sps with_arrays{};
    // The record with_arrays goes away at the end of this function, but the entries are written
    // straight into the caller's Decoded and stay readable there.
    with_arrays.vui.nal_hrd.entries = d->nal_entries;
    with_arrays.vui.nal_hrd.entries_capacity = 32;
    with_arrays.vui.vcl_hrd.entries = d->vcl_entries;
    with_arrays.vui.vcl_hrd.entries_capacity = 32;
    // This reader counts in bits: the byte length times 8 is the limit and 0 the start. Its result
    // is the position after the last SPS element, which expect_sps_equals_trace holds against the
    // stop bit.
    d->bits = avc_bitbuf_seq_parameter_set(exact.get(), static_cast<int64_t>(dst_end) * 8, 0,
                                           &with_arrays);
}

// The comparison runs both ways: each table row is looked up in the trace, and then each trace
// element has to be among those compared. The first pass finds wrong values, the second finds
// elements that nobody looked at.
void expect_sps_equals_trace(const Decoded &d, const TraceNal &nal) {
    std::map<std::string, int64_t> trace = trace_sps_values(nal);
    // A stream with scaling matrices has to be refused with this exact code, and then there is no
    // decoded record to compare.
    if (trace.count("seq_scaling_matrix_present_flag") &&
        trace.at("seq_scaling_matrix_present_flag") == 1) {
        EXPECT_EQ(CWU_ERR_NOT_IMPLEMENTED, d.rc);
        return;
    }
    ASSERT_EQ(0, d.rc) << kv_err_trace_text();
    // The SPS ends right before the stop bit (positions count the header).
    ASSERT_NE(nullptr, nal.find("rbsp_stop_one_bit"));
    // If the trace puts the stop bit at position 100, the reader has to stop at bit 92, because
    // its data starts after the 8 header bits.
    EXPECT_EQ(nal.find("rbsp_stop_one_bit")->pos - 8, d.bits);

    std::set<std::string> compared;
    for (const Field &f : kFields) {
        compared.insert(f.trace_name);
        auto it = trace.find(f.trace_name);
        if (it != trace.end()) {
            EXPECT_EQ(it->second, f.get(d.sps)) << f.trace_name;
        } else {
            EXPECT_EQ(f.absent, f.get(d.sps)) << f.trace_name << " (absent)";
        }
    }
    // Every CPB entry of both HRDs, through the caller arrays.
    for (const char *kind : {"nal", "vcl"}) {
        const avc_hrd_entry *entries = kind[0] == 'n' ? d.nal_entries : d.vcl_entries;
        auto cnt = trace.find(std::string(kind) + ".cpb_cnt_minus1");
        // Without this HRD in the trace n is -1, so neither the loop nor the check of the first
        // entry runs. A cpb_cnt_minus1 of 0 means one entry.
        int64_t n = cnt == trace.end() ? -1 : cnt->second;
        for (int64_t i = 0; i <= n; i++) {
            std::string k = std::string(kind) + ".";
            std::string idx = "[" + std::to_string(i) + "]";
            // Keys look like "nal.bit_rate_value_minus1[0]". A key missing from the trace makes
            // at() throw, which gtest reports as a failure of the test.
            EXPECT_EQ(trace.at(k + "bit_rate_value_minus1" + idx),
                      entries[i].bit_rate_value_minus1);
            EXPECT_EQ(trace.at(k + "cpb_size_value_minus1" + idx),
                      entries[i].cpb_size_value_minus1);
            EXPECT_EQ(trace.at(k + "cbr_flag" + idx), entries[i].cbr_flag);
            // Entry names depend on the count and cannot be rows of kFields, so they are recorded
            // here; otherwise the final loop would report them as not compared.
            compared.insert(k + "bit_rate_value_minus1" + idx);
            compared.insert(k + "cpb_size_value_minus1" + idx);
            compared.insert(k + "cbr_flag" + idx);
        }
        if (n >= 0) {
            // The record decoded without caller arrays still carries the first CPB entry in the
            // avc_hrd fields themselves, and it must agree with the first array entry.
            const avc_hrd &h = kind[0] == 'n' ? d.sps.vui.nal_hrd : d.sps.vui.vcl_hrd;
            EXPECT_EQ(entries[0].bit_rate_value_minus1, h.bit_rate_value_minus1);
            EXPECT_EQ(entries[0].cpb_size_value_minus1, h.cpb_size_value_minus1);
            EXPECT_EQ(entries[0].cbr_flag, h.cbr_flag);
        }
    }
    // An element that starts to appear in the traces fails here by name until it gets a table row
    // or a place in _not_kept.
    for (const auto &[name, value] : trace) {
        if (!_not_kept(name)) {
            EXPECT_TRUE(compared.count(name)) << "trace element not compared: " << name;
        }
    }
}

// The cropped picture size (equations 7-19 to 7-22 and the cropping
// rectangle of 7.4.2.1.1).
void expect_size_and_sar_equal_probe(const avc_sps &s, const std::string &probe_path) {
    std::map<std::string, std::string> probe = kv_read_key_values(probe_path);
    // For 1920x1080 progressive 4:2:0, 119 gives 16 * 120 = 1920 columns with no cropping. For the
    // height, 67 gives 16 * 68 = 1088 rows, and a bottom offset of 4 with a CropUnitY of 2 takes
    // off 8, leaving 1080.
    int64_t width = 16 * (s.pic_width_in_mbs_minus1 + 1) -
                    s.CropUnitX * (s.frame_crop_left_offset + s.frame_crop_right_offset);
    // With frame_mbs_only_flag 0 a map unit covers two macroblock rows of the frame, so 34 units
    // also make 16 * 2 * 34 = 1088 rows.
    int64_t height = 16 * (2 - s.frame_mbs_only_flag) * (s.pic_height_in_map_units_minus1 + 1) -
                     s.CropUnitY * (s.frame_crop_top_offset + s.frame_crop_bottom_offset);
    EXPECT_EQ(probe.at("width"), std::to_string(width));
    EXPECT_EQ(probe.at("height"), std::to_string(height));

    // Table E-1 of H.264.
    static const int sar_table[17][2] = {
        {0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
        {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    const avc_vui &v = s.vui;
    int sw = 0, sh = 0;
    // 255 is Extended_SAR, where the stream spells out width and height itself. Values from 17 to
    // 254 match neither branch and leave both numbers 0, which is treated like an unspecified
    // ratio.
    if (v.aspect_ratio_info_present_flag && v.aspect_ratio_idc == 255) {
        sw = v.sar_width;
        sh = v.sar_height;
    } else if (v.aspect_ratio_info_present_flag && v.aspect_ratio_idc <= 16) {
        sw = sar_table[v.aspect_ratio_idc][0];
        sh = sar_table[v.aspect_ratio_idc][1];
    }
    if (sw && sh) {
        // The probe's ratio is in lowest terms, while a stream may carry an unreduced one: 32 by
        // 24 has the divisor 8 and is compared as "4:3".
        int g = std::gcd(sw, sh);
        EXPECT_EQ(probe.at("sample_aspect_ratio"),
                  std::to_string(sw / g) + ":" + std::to_string(sh / g));
    } else {
        // With no usable ratio in the SPS, any of the probe's spellings for unknown or square is
        // accepted.
        EXPECT_TRUE(probe.at("sample_aspect_ratio") == "N/A" ||
                    probe.at("sample_aspect_ratio") == "1:1" ||
                    probe.at("sample_aspect_ratio") == "0:1")
            << probe.at("sample_aspect_ratio");
    }
}

// Follows each avcC record through the library and back: parse it, decode its parameter sets
// against the trace and the probe, then build a record from the same sets and compare the bytes.
TEST(FixtureStreams, AvcCParameterSetsEqualTraceHeaders) {
    std::vector<std::string> names = fixture_names("h264");
    ASSERT_FALSE(names.empty()) << "no fixtures in " << fixture_dir("h264");
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string base = fixture_dir("h264") + "/" + name;
        bytes rec;
        ASSERT_TRUE(kv_read_file(base + ".extradata", &rec));
        Trace trace;
        ASSERT_TRUE(read_trace(base + ".mov.trace", &trace));
        std::vector<const TraceNal *> sps_nals, pps_nals;
        for (const TraceNal &n : trace.nals) {
            // Packet -1 marks NALs that the trace lists outside the movie's packets. They are
            // collected in trace order, which has to be the order of the sets in the record, as
            // both are paired by index below.
            if (n.packet == -1 && n.type() == 7) sps_nals.push_back(&n);
            if (n.packet == -1 && n.type() == 8) pps_nals.push_back(&n);
        }
        ASSERT_FALSE(sps_nals.empty());

        avc_avcC_info info;
        ASSERT_EQ(0, avc_avcC_decode(rec.data(), static_cast<int32_t>(rec.size()), &info));
        EXPECT_EQ(1, info.configurationVersion);
        EXPECT_EQ(4, info.nal_length_size);
        EXPECT_EQ(0, info.reserved_bits_flag);
        EXPECT_EQ(0, info.trailing_bytes);
        // The counts are asserted rather than expected, because the loop indexes sps_nals with i
        // up to info.sps_count.
        ASSERT_EQ(static_cast<int32_t>(sps_nals.size()), info.sps_count);
        ASSERT_EQ(static_cast<int32_t>(pps_nals.size()), info.pps_count);

        std::vector<const uint8_t *> sps, pps;
        std::vector<int32_t> sps_sizes, pps_sizes;
        for (int32_t i = 0; i < info.sps_count; i++) {
            int32_t off = 0, size = 0;
            ASSERT_EQ(
                0, avc_avcC_get_sps(rec.data(), static_cast<int32_t>(rec.size()), i, &off, &size));
            // The offsets count from the start of the record, so these pointers lead into rec; it
            // must stay alive and unchanged until avc_avcC_create has used them.
            sps.push_back(rec.data() + off);
            sps_sizes.push_back(size);
            Decoded d;
            decode_sps_nal(rec.data() + off, size, &d);
            expect_sps_equals_trace(d, *sps_nals[static_cast<size_t>(i)]);
            // An SPS refused for its scaling matrix has passed expect_sps_equals_trace but offers
            // no fields to hold against the probe or the record.
            if (d.rc == 0) {
                expect_size_and_sar_equal_probe(d.sps, base + ".probe");
                EXPECT_EQ(d.sps.profile_idc, info.AVCProfileIndication);
                EXPECT_EQ(d.sps.level_idc, info.AVCLevelIndication);
                // The high-profile extension restates the SPS's chroma format
                // and bit depths.
                if (info.ext_flag) {
                    EXPECT_EQ(d.sps.chroma_format_idc, info.chroma_format);
                    EXPECT_EQ(d.sps.bit_depth_luma_minus8, info.bit_depth_luma_minus8);
                    EXPECT_EQ(d.sps.bit_depth_chroma_minus8, info.bit_depth_chroma_minus8);
                }
            }
        }
        for (int32_t i = 0; i < info.pps_count; i++) {
            int32_t off = 0, size = 0;
            ASSERT_EQ(
                0, avc_avcC_get_pps(rec.data(), static_cast<int32_t>(rec.size()), i, &off, &size));
            // The low five bits of the first byte are the NAL unit type, and 8 is a PPS. This
            // shows that the offset points at the NAL header and not at its length field.
            EXPECT_EQ(8, rec[static_cast<size_t>(off)] & 0x1F);
            pps.push_back(rec.data() + off);
            pps_sizes.push_back(size);
        }

        // The record rebuilt from its sets equals the movie's up to the end of
        // the PPSs; FFmpeg adds the high-profile extension after them.
        uint8_t *built = nullptr;
        // avc_avcC_create hands over a buffer of its own through built, which the test releases
        // with free.
        int32_t built_size = 0;
        ASSERT_EQ(0, avc_avcC_create(sps.data(), sps_sizes.data(), info.sps_count, pps.data(),
                                     pps_sizes.data(), info.pps_count, info.nal_length_size, &built,
                                     &built_size));
        // Asserted first, because the next line forms an iterator built_size bytes into rec.
        ASSERT_LE(static_cast<size_t>(built_size), rec.size());
        EXPECT_EQ(bytes(rec.begin(), rec.begin() + built_size), bytes(built, built + built_size));
        // The extension takes 4 bytes: the chroma format, the two bit depths and a count of SPS
        // extensions, with no such extension following.
        EXPECT_EQ(info.ext_flag ? 4u : 0u, rec.size() - static_cast<size_t>(built_size));
        free(built);
    }
}

// A NAL without its start code. pos is the file offset at which the read began, so for a NAL
// behind a start code it is the offset of the header byte.
struct Nal {
    int64_t pos;
    bytes data;
};

// Every NAL of a byte stream through the start-code reader, empty ones left
// out.
std::vector<Nal> read_byte_stream(const std::string &path) {
    std::vector<Nal> nals;
    FILE *f = fopen(path.c_str(), "rb");
    // A function that returns a value cannot use ASSERT_NE, so the failure is recorded here and
    // the early return follows by hand.
    EXPECT_NE(nullptr, f) << path;
    if (!f) return nals;
    // The reader allocates and grows one buffer across all calls, so it has to start out as null
    // with capacity 0 and is freed once, after the loop.
    uint8_t *buf = nullptr;
    int32_t capacity = 0;
    uint8_t end = 0;
    for (;;) {
        int64_t pos = ftello(f);
        // A result of 0 is ambiguous by itself: with end still 0 it is an empty NAL, such as the
        // one before the first start code, and only end tells that the file is finished.
        int n = avc_nal_read(f, &buf, &capacity, &end);
        EXPECT_GE(n, 0);
        if (n < 0 || end) break;
        // The bytes are copied out because the next read reuses the same buffer.
        if (n > 0) nals.push_back(Nal{pos, bytes(buf, buf + n)});
    }
    free(buf);
    fclose(f);
    return nals;
}

// The payload types and sizes of a SEI NAL as the trace spells them.
std::vector<std::pair<int64_t, int64_t>> trace_sei_messages(const TraceNal &nal) {
    std::vector<std::pair<int64_t, int64_t>> messages;
    // SEI codes both type and size as a run of 0xFF bytes plus a last smaller byte. One
    // accumulator serves both in turn: an ff_byte of 255 followed by a last byte of 45 gives 300.
    // It must be reset after each number, or the type would leak into the size.
    int64_t acc = 0, type = 0;
    for (const TraceField &f : nal.fields) {
        if (f.name == "ff_byte") {
            acc += f.value;
        } else if (f.name == "last_payload_type_byte") {
            type = acc + f.value;
            acc = 0;
        } else if (f.name == "last_payload_size_byte") {
            messages.emplace_back(type, acc + f.value);
            acc = 0;
        }
    }
    return messages;
}

// SPS, SEI and AUD payloads against the trace's elements of the same NAL.
void expect_nal_equals_trace(const bytes &nal, const TraceNal &t, int *checked) {
    // The header is compared for every NAL; the payload only for SPS, SEI and access unit
    // delimiters. Just those raise checked, so that the caller can tell whether a stream exercised
    // a decoder at all.
    ASSERT_EQ(t.type(), nal[0] & 0x1F);
    EXPECT_EQ(t.value("nal_ref_idc"), (nal[0] >> 5) & 3);
    bytes rbsp(nal.size());
    int32_t src_end = 0, dst_end = 0;
    avc_remove_emulation_prevention_three_byte(
        nal.data() + 1, static_cast<int32_t>(nal.size()) - 1, &src_end, rbsp.data(),
        static_cast<int32_t>(rbsp.size()), &dst_end, nullptr);
    rbsp.resize(static_cast<size_t>(dst_end));
    switch (t.type()) {
    case 7: {
        Decoded d;
        // Takes the NAL as it stands in the stream, not rbsp, because decode_sps_nal skips the
        // header and removes the emulation prevention bytes itself.
        decode_sps_nal(nal.data(), static_cast<int32_t>(nal.size()), &d);
        expect_sps_equals_trace(d, t);
        (*checked)++;
        break;
    }
    case 6: {
        avc_sei_payload payloads[16];
        int n = avc_decode_sei_rbsp(rbsp.data(), static_cast<int32_t>(rbsp.size()), payloads, 16);
        std::vector<std::pair<int64_t, int64_t>> expected = trace_sei_messages(t);
        ASSERT_EQ(static_cast<int>(expected.size()), n) << kv_err_trace_text();
        int64_t end = 0;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(expected[static_cast<size_t>(i)].first, payloads[i].payload_type);
            EXPECT_EQ(expected[static_cast<size_t>(i)].second, payloads[i].payload_size);
            // Each payload is preceded by at least one type byte and one size byte, so its offset
            // lies strictly beyond the end of the one before, and beyond 0 for the first.
            EXPECT_GT(payloads[i].payload_offset, end);
            end = payloads[i].payload_offset + payloads[i].payload_size;
        }
        // One byte must remain after the last payload, the one with the stop bit. In an RBSP of 10
        // bytes the last payload ends at 9.
        EXPECT_EQ(static_cast<int64_t>(rbsp.size()) - 1, end);
        (*checked)++;
        break;
    }
    case 9: {
        // primary_pic_type has three bits, so 0xFF can never match the trace if the decoder leaves
        // the output alone.
        uint8_t primary_pic_type = 0xFF;
        EXPECT_EQ(0, avc_decode_access_unit_delimiter_nalu(
                         nal.data(), static_cast<int32_t>(nal.size()), &primary_pic_type));
        EXPECT_EQ(t.value("primary_pic_type"), primary_pic_type);
        (*checked)++;
        break;
    }
    default:
        break;
    }
}

// Pairs the NALs of the start-code reader with those of the trace by index, so an additional or a
// lost NAL has to stop the test before the loop.
TEST(FixtureStreams, ByteStreamNalsEqualTraceHeaders) {
    std::vector<std::string> names = fixture_names("h264");
    ASSERT_FALSE(names.empty()) << "no fixtures in " << fixture_dir("h264");
    std::set<int> checked_types;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string base = fixture_dir("h264") + "/" + name;
        Trace trace;
        ASSERT_TRUE(read_trace(base + ".h264.trace", &trace));
        std::vector<const TraceNal *> expected;
        for (const TraceNal &n : trace.nals)
            if (n.packet >= 0) expected.push_back(&n);
        std::vector<Nal> nals = read_byte_stream(base + ".h264");
        ASSERT_EQ(expected.size(), nals.size());

        // Each NAL starts inside the packet that the trace puts it in.
        std::vector<int64_t> packet_end;
        // Turns packet sizes into running end offsets: sizes 100 and 50 give ends 100 and 150, so
        // packet 1 covers bytes 100 to 149. The last sum has to be the file size.
        int64_t at = 0;
        for (int64_t size : trace.packet_sizes)
            packet_end.push_back(at += size);
        bytes file;
        ASSERT_TRUE(kv_read_file(base + ".h264", &file));
        EXPECT_EQ(static_cast<int64_t>(file.size()), at);
        int checked = 0;
        for (size_t i = 0; i < nals.size(); i++) {
            SCOPED_TRACE(i);
            size_t packet = static_cast<size_t>(expected[i]->packet);
            int64_t packet_begin = packet ? packet_end[packet - 1] : 0;
            EXPECT_GE(nals[i].pos, packet_begin);
            // The NAL's end is exclusive and may coincide with the packet's end, hence the + 1.
            EXPECT_LT(nals[i].pos + static_cast<int64_t>(nals[i].data.size()),
                      packet_end[packet] + 1);
            expect_nal_equals_trace(nals[i].data, *expected[i], &checked);
            checked_types.insert(expected[i]->type());
        }
        // Guards against a stream that passes only because nothing in it was decoded.
        EXPECT_GT(checked, 0);
    }
    // The fixtures carry every kind the decoders read.
    for (int type : {1, 5, 6, 7, 8, 9})
        EXPECT_TRUE(checked_types.count(type)) << type;
}

// Reads the movie's samples by length prefix and checks that the NALs fill each packet exactly and
// occur in the byte stream of the same name.
TEST(FixtureStreams, LengthPrefixedNalsMakeUpTheMoviePackets) {
    for (const std::string &name : fixture_names("h264")) {
        SCOPED_TRACE(name);
        std::string base = fixture_dir("h264") + "/" + name;
        Trace trace;
        ASSERT_TRUE(read_trace(base + ".mov.trace", &trace));
        std::vector<Nal> stream = read_byte_stream(base + ".h264");
        FILE *f = fopen((base + ".avc1").c_str(), "rb");
        ASSERT_NE(nullptr, f);
        uint8_t *buf = nullptr;
        int32_t capacity = 0;
        uint8_t end = 0;
        size_t in_stream = 0;
        size_t trace_nal = 0;
        // The parameter sets outside the packets are not in the sample data, so the trace index
        // starts behind them.
        while (trace_nal < trace.nals.size() && trace.nals[trace_nal].packet < 0)
            trace_nal++;
        for (size_t p = 0; p < trace.packet_sizes.size(); p++) {
            SCOPED_TRACE(p);
            int64_t filled = 0;
            while (filled < trace.packet_sizes[p]) {
                int n = avc_nal_read_avc1(f, &buf, &capacity, &end);
                ASSERT_GT(n, 0);
                // The 4 is the length prefix, which the result does not include: NALs of 2 and 10
                // bytes fill a packet of 6 + 14 = 20 bytes.
                filled += 4 + n;
                ASSERT_LT(trace_nal, trace.nals.size());
                const TraceNal &t = trace.nals[trace_nal++];
                EXPECT_EQ(static_cast<int>(p), t.packet);
                EXPECT_EQ(t.type(), buf[0] & 0x1F);
                // The same NAL comes, in the same order, in the byte stream
                // (which adds the parameter sets before key frames).
                bytes nal(buf, buf + n);
                // The search only moves forward, which is what enforces the order. It passes over
                // NALs that just the byte stream has, and a NAL that is not found drives it to the
                // end, where the check below fails.
                while (in_stream < stream.size() && stream[in_stream].data != nal)
                    in_stream++;
                EXPECT_LT(in_stream, stream.size());
            }
            // The loop stops at or beyond the packet's size; equality shows that no NAL reaches
            // across into the next packet.
            EXPECT_EQ(trace.packet_sizes[p], filled);
        }
        EXPECT_EQ(0, avc_nal_read_avc1(f, &buf, &capacity, &end));
        EXPECT_EQ(1, end);
        free(buf);
        fclose(f);
    }
}

TEST(FixtureStreams, EmulationPreventionRoundTripsEveryNal) {
    for (const std::string &name : fixture_names("h264")) {
        SCOPED_TRACE(name);
        for (const Nal &nal : read_byte_stream(fixture_dir("h264") + "/" + name + ".h264")) {
            int32_t n = static_cast<int32_t>(nal.data.size());
            // Insertion adds at most one byte for every two bytes of data, as in a run of zeros,
            // and it works in place. So the buffer needs half the size again, although the removal
            // needs only n.
            bytes rbsp(nal.data.size() + nal.data.size() / 2 + 1);
            int32_t src_end = 0, dst_end = 0;
            avc_remove_emulation_prevention_three_byte(nal.data.data(), n, &src_end, rbsp.data(), n,
                                                       &dst_end, nullptr);
            ASSERT_EQ(n, src_end);
            // dst_end goes in as the length of the unescaped data and comes back as the length
            // after insertion.
            avc_insert_emulation_prevention_three_byte(rbsp.data(), &dst_end, nullptr);
            rbsp.resize(static_cast<size_t>(dst_end));
            ASSERT_EQ(nal.data, rbsp) << "at " << nal.pos;
        }
    }
}

TEST(FixtureStreams, WholeFileAndSplitAgreeWithTheByteStream) {
    for (const std::string &name : fixture_names("h264")) {
        SCOPED_TRACE(name);
        std::string base = fixture_dir("h264") + "/" + name;
        bytes file;
        ASSERT_TRUE(kv_read_file(base + ".h264", &file));
        FILE *f = fopen((base + ".h264").c_str(), "rb");
        ASSERT_NE(nullptr, f);
        uint8_t *buf = nullptr;
        int32_t capacity = 0;
        uint8_t end = 0;
        ASSERT_EQ(static_cast<int>(file.size()), avc_nal_read_full_file(f, &buf, &capacity, &end));
        EXPECT_EQ(file, bytes(buf, buf + file.size()));
        EXPECT_EQ(0, avc_nal_read_full_file(f, &buf, &capacity, &end));
        EXPECT_EQ(1, end);
        free(buf);
        fclose(f);

        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/avc_split_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        std::string prefix = std::string(dir) + "/";
        // avc_split reports each chunk on stdout; capturing keeps that out of the test log.
        testing::internal::CaptureStdout();
        int rc = avc_split((base + ".h264").c_str(), prefix.c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(0, rc);

        Trace trace;
        ASSERT_TRUE(read_trace(base + ".h264.trace", &trace));
        std::vector<Nal> nals = read_byte_stream(base + ".h264");
        size_t t = 0;
        for (size_t i = 0; i < nals.size(); i++) {
            // The split files are numbered by the NALs of the stream, so the trace entries outside
            // packets are skipped to stay in step. This relies on the trace having a packet NAL
            // for each one read, which ByteStreamNalsEqualTraceHeaders asserts.
            while (trace.nals[t].packet < 0)
                t++;
            const TraceNal &tn = trace.nals[t++];
            char file_name[64];
            // IDR slices also carry first_mb_in_slice in the name: a slice at index 3 that starts
            // the picture is "00000003-t05-mb0000.nal".
            if (tn.type() == 5)
                snprintf(file_name, sizeof file_name, "%08zu-t05-mb%04lld.nal", i,
                         static_cast<long long>(tn.value("first_mb_in_slice")));
            else
                snprintf(file_name, sizeof file_name, "%08zu-t%02d.nal", i, tn.type());
            bytes chunk;
            EXPECT_TRUE(kv_read_file(prefix + file_name, &chunk)) << file_name;
            EXPECT_EQ(nals[i].data, chunk) << file_name;
            // Each expected file is deleted once compared, because rmdir succeeds only on an empty
            // directory.
            unlink((prefix + file_name).c_str());
        }
        EXPECT_EQ(0, rmdir(dir)) << "split wrote more files than the stream has NAL units";
    }
}

} // namespace
