/*
 * Computes floor quotients, bit counts, divisors and checksums with no run-time state: the byte
 * tables are built at compile time and the signed divisors reduce to the unsigned one.
 */
#include "cwutil_math.h"
#include "cwutil_obj.h"

int64_t cwu_asym_div_i64(int64_t a, int64_t d) {
    CWU_ASSERT(d > 0);
    int64_t q = a / d;
    // C++ division truncates toward zero, so a negative remainder means q is one too high: -7 / 2
    // gives -3, remainder -1, corrected to -4.
    if (a % d < 0) q--;
    return q;
}

namespace {

struct bit_table {
    uint8_t counts[256];
    constexpr bit_table() : counts() {
        // Ascending order matters, as counts[i / 2] must already be set: 6 takes 0 + counts[3] =
        // 2.
        for (int i = 0; i < 256; i++)
            counts[i] = uint8_t((i & 1) + counts[i / 2]);
    }
};
constexpr bit_table g_bits;

struct crc_table {
    uint32_t entries[256];
    constexpr crc_table() : entries() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[i] = c;
        }
    }
};
constexpr crc_table g_crc;

uint64_t _abs_u64(int64_t v) {
    // Subtracting as unsigned also covers INT64_MIN, whose magnitude 2^63 has no signed form.
    return v < 0 ? 0 - uint64_t(v) : uint64_t(v);
}

} // namespace

int cwu_popcount8(uint32_t value) {
    return g_bits.counts[value & 0xff];
}

int cwu_popcount16(uint32_t value) {
    return g_bits.counts[value & 0xff] + g_bits.counts[(value >> 8) & 0xff];
}

int cwu_popcount32(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0f0f0f0fu;
    // The multiplication adds the four byte counts into the top byte; their sum, at most 32, fits
    // there.
    return int((v * 0x01010101u) >> 24);
}

uint64_t cwu_gcd_u64(uint64_t a, uint64_t b) {
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int64_t cwu_gcd_i64(int64_t a, int64_t b) {
    return int64_t(cwu_gcd_u64(_abs_u64(a), _abs_u64(b)));
}

int32_t cwu_gcd_i32(int32_t a, int32_t b) {
    return int32_t(uint32_t(cwu_gcd_u64(_abs_u64(a), _abs_u64(b))));
}

uint32_t cwu_crc32_update(uint32_t crc, const void *bytes, size_t count) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < count; i++)
        crc = g_crc.entries[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

uint32_t cwu_crc32(const void *bytes, size_t count) {
    return ~cwu_crc32_update(0xFFFFFFFFu, bytes, count);
}
