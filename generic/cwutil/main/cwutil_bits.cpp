// Bounded bit reads and exp-Golomb codes.
#include "cwutil_bits.h"

#include "cwutil_err.h"

// One bit, most significant first; the caller has checked the bounds.
static inline int _bit_at(const uint8_t *data, int64_t pos) {
    // Position 10 is in byte 1 (10 >> 3) and needs a shift of 7 - 2 = 5.
    return (data[pos >> 3] >> (7 - (pos & 7))) & 1;
}

// Checks that n bits from pos lie inside the buffer (ending exactly at the
// last bit is valid).
static int _check_range(int64_t bit_length, int64_t pos, int64_t n) {
    if (pos < 0 || bit_length < 0)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad bit position %lld",
                       static_cast<long long>(pos));
    // Subtracting avoids the overflow that pos + n could cause. A position beyond the end leaves a
    // negative remainder, so it fails even for n = 0.
    if (n > bit_length - pos) return CWU_ERR(CWU_ERR_BAD_FORMAT, "truncated buffer");
    return 0;
}

// Callers keep n between 0 and 32 and check the range first; n = 0 gives 0.
static uint32_t _bits(const uint8_t *data, int64_t pos, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 1) | static_cast<uint32_t>(_bit_at(data, pos + i));
    return v;
}

int cwu_bits_u_b(const uint8_t *data, int64_t bit_length, int64_t pos, uint8_t *out) {
    int rc = _check_range(bit_length, pos, 1);
    if (rc < 0) return rc;
    *out = static_cast<uint8_t>(_bit_at(data, pos));
    return 1;
}

int cwu_bits_u_u8(const uint8_t *data, int64_t bit_length, int64_t pos, int n, uint8_t *out) {
    if (n < 0 || n > 8) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad bit count %d", n);
    int rc = _check_range(bit_length, pos, n);
    if (rc < 0) return rc;
    *out = static_cast<uint8_t>(_bits(data, pos, n));
    return n;
}

// With n = 32 the first bit read becomes the sign bit, so 32 ones give -1.
int cwu_bits_u_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int n, int32_t *out) {
    if (n < 0 || n > 32) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad bit count %d", n);
    int rc = _check_range(bit_length, pos, n);
    if (rc < 0) return rc;
    *out = static_cast<int32_t>(_bits(data, pos, n));
    return n;
}

// Counts k zeros up to the first 1, then reads k more bits as a suffix; the value is 2^k - 1 +
// suffix. For 00101, k is 2 and the suffix is 01, so the value is 3 + 1 = 4 and the result is 5
// bits.
int cwu_bits_ue_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int32_t *out) {
    // A count of 0 checks only the position; a start exactly at the end passes here and fails in
    // the loop.
    int rc = _check_range(bit_length, pos, 0);
    if (rc < 0) return rc;
    int zeros = 0;
    for (;;) {
        if (pos + zeros >= bit_length) return CWU_ERR(CWU_ERR_BAD_FORMAT, "truncated buffer");
        if (_bit_at(data, pos + zeros)) break;
        // Stopping at 32 keeps the later shift of a 32-bit 1 within its width.
        if (++zeros >= 32) return CWU_ERR(CWU_ERR_BAD_FORMAT, "exp golomb value out of range");
    }
    int64_t total = 2 * static_cast<int64_t>(zeros) + 1;
    if (total > bit_length - pos) return CWU_ERR(CWU_ERR_BAD_FORMAT, "truncated buffer");
    uint32_t suffix = _bits(data, pos + zeros + 1, zeros);
    // With 31 zeros the base is already 2147483647, the largest int32_t, so only a zero suffix
    // fits.
    if (zeros == 31 && suffix != 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "exp golomb value out of range");
    *out = static_cast<int32_t>(((static_cast<uint32_t>(1) << zeros) - 1) + suffix);
    return static_cast<int>(total);
}

// Maps the unsigned code c to alternating signs: 0, 1, 2, 3, 4 become 0, 1, -1, 2, -2. The length
// returned is that of the unsigned code.
int cwu_bits_se_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int32_t *out) {
    int32_t c = 0;
    int rc = cwu_bits_ue_i32(data, bit_length, pos, &c);
    if (rc < 0) return rc;
    // In 64 bits: c + 1 overflows 32 bits for the largest code.
    int64_t v = (c & 1) ? (static_cast<int64_t>(c) + 1) / 2 : -(static_cast<int64_t>(c) / 2);
    *out = static_cast<int32_t>(v);
    return rc;
}
