// Fuzz target of the H.264 syntax readers: the input is tried as an SPS RBSP,
// an SPS NAL, an SEI RBSP, an access unit delimiter and an avcC record (whose
// parameter sets are decoded and rebuilt into a record again), and goes
// through emulation-prevention removal and insertion, which must round-trip.
#include "avc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

static void _decode_sps_nal(const uint8_t *nal, int32_t size) {
    if (size < 1) return;
    std::vector<uint8_t> rbsp(static_cast<size_t>(size));
    int32_t src_end = 0, dst_end = 0;
    avc_remove_emulation_prevention_three_byte(nal + 1, size - 1, &src_end, rbsp.data(), size - 1,
                                               &dst_end, nullptr);
    avc_sps sps;
    (void)avc_decode_sps_rbsp(rbsp.data(), dst_end, &sps);
}

static void _avcc(const uint8_t *data, int32_t size) {
    avc_avcC_info info;
    if (avc_avcC_decode(data, size, &info) < 0) return;
    std::vector<const uint8_t *> sps, pps;
    std::vector<int32_t> sps_sizes, pps_sizes;
    for (int32_t i = 0; i < info.sps_count; i++) {
        int32_t offset = 0, n = 0;
        if (avc_avcC_get_sps(data, size, i, &offset, &n) != 0)
            abort(); // the decode walked this set
        if (offset < 0 || n < 0 || offset + n > size) abort();
        _decode_sps_nal(data + offset, n);
        sps.push_back(data + offset);
        sps_sizes.push_back(n);
    }
    for (int32_t i = 0; i < info.pps_count; i++) {
        int32_t offset = 0, n = 0;
        if (avc_avcC_get_pps(data, size, i, &offset, &n) != 0) abort();
        if (offset < 0 || n < 0 || offset + n > size) abort();
        pps.push_back(data + offset);
        pps_sizes.push_back(n);
    }
    uint8_t *built = nullptr;
    int32_t built_size = 0;
    if (avc_avcC_create(sps.data(), sps_sizes.data(), info.sps_count, pps.data(), pps_sizes.data(),
                        info.pps_count, info.nal_length_size, &built, &built_size) == 0) {
        avc_avcC_info again;
        if (avc_avcC_decode(built, built_size, &again) != 0 || again.sps_count != info.sps_count ||
            again.pps_count != info.pps_count || again.nal_length_size != info.nal_length_size)
            abort();
        free(built);
    }
}

static void _emulation_prevention(const uint8_t *data, int32_t size) {
    std::vector<uint8_t> buf(data, data + size);
    buf.resize(static_cast<size_t>(size) + (static_cast<size_t>(size) + 1) / 2);
    int32_t n = size;
    avc_insert_emulation_prevention_three_byte(buf.data(), &n, nullptr);
    int32_t src_end = 0, dst_end = 0;
    avc_remove_emulation_prevention_three_byte(buf.data(), n, &src_end, buf.data(), n, &dst_end,
                                               nullptr);
    if (src_end != n || dst_end != size ||
        (size > 0 && memcmp(buf.data(), data, static_cast<size_t>(size))))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    int32_t n = static_cast<int32_t>(size);
    // Exact-size copy so that the sanitizer sees any read past the end.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t *p = copy.data();
    avc_sps sps;
    (void)avc_decode_sps_rbsp(p, n, &sps);
    _decode_sps_nal(p, n);
    avc_sei_payload payloads[8];
    int count = avc_decode_sei_rbsp(p, n, payloads, 8);
    for (int i = 0; i < count && i < 8; i++)
        if (payloads[i].payload_offset < 0 || payloads[i].payload_size < 0 ||
            payloads[i].payload_offset + payloads[i].payload_size > n)
            abort();
    uint8_t primary_pic_type = 0;
    avc_decode_access_unit_delimiter_nalu(p, n, &primary_pic_type);
    _avcc(p, n);
    _emulation_prevention(p, n);
    return 0;
}
