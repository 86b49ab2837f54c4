// H.264 NAL units as they are stored: avcC records and emulation-prevention
// bytes.
#include "avc.h"

#include "cwutil_err.h"

#include <cstdlib>
#include <cstring>

// Limits of the avcC record: 16-bit set lengths, 5-bit SPS count, 8-bit PPS
// count.
static const int32_t AVCC_MAX_SET_SIZE = 65535;
static const int32_t AVCC_MAX_SPS = 31;
static const int32_t AVCC_MAX_PPS = 255;

static int _check_sets(const uint8_t *const *sets, const int32_t *sizes, int32_t count,
                       int32_t max_count, int32_t min_size, int nal_type, const char *kind) {
    if (count > max_count)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "too many %s for an avcC record (%d)", kind,
                       count);
    for (int32_t i = 0; i < count; i++) {
        if (sizes[i] < min_size)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "%s size too small", kind);
        if (sizes[i] > AVCC_MAX_SET_SIZE)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "%s size too big for an avcC record (%d)",
                           kind, sizes[i]);
        if ((sets[i][0] & 0x1F) != nal_type)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad %s header", kind);
    }
    return 0;
}

static uint8_t *_put_sets(uint8_t *p, const uint8_t *const *sets, const int32_t *sizes,
                          int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        *p++ = static_cast<uint8_t>(sizes[i] >> 8);
        *p++ = static_cast<uint8_t>(sizes[i]);
        memcpy(p, sets[i], static_cast<size_t>(sizes[i]));
        p += sizes[i];
    }
    return p;
}

int avc_avcC_create(const uint8_t *const *sps, const int32_t *sps_sizes, int32_t sps_count,
                    const uint8_t *const *pps, const int32_t *pps_sizes, int32_t pps_count,
                    int32_t nal_length_size, uint8_t **out, int32_t *out_size) {
    if (sps_count < 1)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "you have to provide at least one sps");
    if (pps_count < 1)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "you have to provide at least one pps");
    if (nal_length_size < 1 || nal_length_size > 4)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad nal length size %d", nal_length_size);
    int rc = _check_sets(sps, sps_sizes, sps_count, AVCC_MAX_SPS, 4, 7, "sps");
    if (rc < 0) return rc;
    rc = _check_sets(pps, pps_sizes, pps_count, AVCC_MAX_PPS, 1, 8, "pps");
    if (rc < 0) return rc;

    // At most 7 + 286 * 65537 bytes: fits 32 bits.
    int64_t size = 7;
    for (int32_t i = 0; i < sps_count; i++)
        size += 2 + sps_sizes[i];
    for (int32_t i = 0; i < pps_count; i++)
        size += 2 + pps_sizes[i];
    uint8_t *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (!buf) return CWU_ERR(CWU_ERR_SYSTEM, "cannot alloc avcC buffer");
    uint8_t *p = buf;
    *p++ = 1;
    *p++ = sps[0][1];
    *p++ = sps[0][2];
    *p++ = sps[0][3];
    *p++ = static_cast<uint8_t>(0xFC | (nal_length_size - 1));
    *p++ = static_cast<uint8_t>(0xE0 | sps_count);
    p = _put_sets(p, sps, sps_sizes, sps_count);
    *p++ = static_cast<uint8_t>(pps_count);
    _put_sets(p, pps, pps_sizes, pps_count);
    *out = buf;
    *out_size = static_cast<int32_t>(size);
    return 0;
}

int avc_avcC_create_single(const uint8_t *sps, int32_t sps_size, const uint8_t *pps,
                           int32_t pps_size, int32_t nal_length_size, uint8_t **out,
                           int32_t *out_size) {
    return avc_avcC_create(&sps, &sps_size, 1, &pps, &pps_size, 1, nal_length_size, out, out_size);
}

// Walks count sets of 16-bit length and bytes from *pos. index (or -1 for
// none) picks the set whose offset and size are handed back; the walk ends
// there. 0, or -1 when a set before it does not fit.
static int _walk_sets(const uint8_t *data, int32_t length, int32_t *pos, int32_t count,
                      int32_t index, int32_t *offset, int32_t *size, bool *found) {
    for (int32_t i = 0; i < count; i++) {
        if (length - *pos < 2) return -1;
        int32_t n = (data[*pos] << 8) | data[*pos + 1];
        *pos += 2;
        if (n > length - *pos) return -1;
        if (i == index) {
            *offset = *pos;
            *size = n;
            *found = true;
            return 0;
        }
        *pos += n;
    }
    return 0;
}

int avc_avcC_decode(const uint8_t *data, int32_t length, avc_avcC_info *info) {
    memset(info, 0, sizeof *info);
    if (length <= 5) return -1;
    info->configurationVersion = data[0];
    info->AVCProfileIndication = data[1];
    info->profile_compatibility = data[2];
    info->AVCLevelIndication = data[3];
    info->nal_length_size = (data[4] & 3) + 1;
    if (data[4] < 0xFC) info->reserved_bits_flag = 1;
    info->sps_count = data[5] & 0x1F;
    if (data[5] < 0xE0) info->reserved_bits_flag = 1;

    int32_t pos = 6, offset = 0, size = 0;
    bool found = false;
    if (_walk_sets(data, length, &pos, info->sps_count, -1, &offset, &size, &found) < 0) return -1;
    if (pos >= length) return -1;
    info->pps_count = data[pos++];
    if (_walk_sets(data, length, &pos, info->pps_count, -1, &offset, &size, &found) < 0) return -1;

    if (length - pos > 3) {
        uint8_t b = data[pos++];
        info->chroma_format = b & 3;
        if (b < 0xFC) info->reserved_bits_flag = 1;
        b = data[pos++];
        info->bit_depth_luma_minus8 = b & 7;
        if (b < 0xF8) info->reserved_bits_flag = 1;
        b = data[pos++];
        info->bit_depth_chroma_minus8 = b & 7;
        if (b < 0xF8) info->reserved_bits_flag = 1;
        info->sps_ext_count = data[pos++];
        if (_walk_sets(data, length, &pos, info->sps_ext_count, -1, &offset, &size, &found) < 0)
            return -1;
        info->ext_flag = 1;
    }
    info->trailing_bytes = length - pos;
    return 0;
}

int avc_avcC_get_sps(const uint8_t *data, int32_t length, int32_t index, int32_t *offset,
                     int32_t *size) {
    if (length < 6 || index < 0) return -1;
    int32_t pos = 6;
    bool found = false;
    if (_walk_sets(data, length, &pos, data[5] & 0x1F, index, offset, size, &found) < 0) return -1;
    return found ? 0 : -1;
}

int avc_avcC_get_pps(const uint8_t *data, int32_t length, int32_t index, int32_t *offset,
                     int32_t *size) {
    if (length < 6 || index < 0) return -1;
    int32_t pos = 6, unused_offset = 0, unused_size = 0;
    bool found = false;
    if (_walk_sets(data, length, &pos, data[5] & 0x1F, -1, &unused_offset, &unused_size, &found) <
        0)
        return -1;
    if (pos >= length) return -1;
    int32_t count = data[pos++];
    if (_walk_sets(data, length, &pos, count, index, offset, size, &found) < 0) return -1;
    return found ? 0 : -1;
}

void avc_insert_emulation_prevention_three_byte(uint8_t *buf, int32_t *length,
                                                int32_t *zero_count) {
    int32_t n = *length;
    int32_t zeros = zero_count ? *zero_count : 0;
    // First pass: count the insertions, so that the bytes can be moved up
    // once and copied down with the insertions in one forward pass.
    int32_t inserts = 0;
    int32_t z = zeros;
    for (int32_t i = 0; i < n; i++) {
        uint8_t b = buf[i];
        if (z >= 2 && b <= 3) {
            inserts++;
            z = 0;
        }
        z = b == 0 ? z + 1 : 0;
    }
    if (inserts > 0) {
        memmove(buf + inserts, buf, static_cast<size_t>(n));
        int32_t w = 0;
        z = zeros;
        // The write index never passes the read index (w <= i + inserts).
        for (int32_t i = 0; i < n; i++) {
            uint8_t b = buf[i + inserts];
            if (z >= 2 && b <= 3) {
                buf[w++] = 0x03;
                z = 0;
            }
            buf[w++] = b;
            z = b == 0 ? z + 1 : 0;
        }
    }
    *length = n + inserts;
    if (zero_count) *zero_count = z;
}

void avc_remove_emulation_prevention_three_byte(const uint8_t *src, int32_t src_length,
                                                int32_t *src_end, uint8_t *dst, int32_t dst_length,
                                                int32_t *dst_end, int32_t *zero_count) {
    int32_t zeros = zero_count ? *zero_count : 0;
    int32_t r = 0, w = 0;
    while (r < src_length) {
        uint8_t b = src[r];
        if (zeros == 2 && b == 0x03) {
            r++;
            zeros = 0;
            continue;
        }
        if (w >= dst_length) break;
        dst[w++] = b;
        r++;
        zeros = b == 0 ? (zeros < 2 ? zeros + 1 : 2) : 0;
    }
    *src_end = r;
    *dst_end = w;
    if (zero_count) *zero_count = zeros;
}
