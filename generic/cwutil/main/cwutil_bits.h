// Bit reads over a byte buffer, most significant bit of byte 0 first, as
// the codec configurations (H.264 parameter sets, AAC AudioSpecificConfig)
// are written. Positions and lengths are in bits; every read is bounded by
// the given length, and a read may end exactly at the last bit.
//
// Results: the number of bits read, -1033 when the read would end beyond the
// buffer (or an exp-Golomb code exceeds its range), -1030 for a bad bit
// count or position.
#pragma once

#include <cstdint>

// Fixed-width reads of n bits: 1, up to 8, up to 32.
[[nodiscard]] int cwu_bits_u_b(const uint8_t *data, int64_t bit_length, int64_t pos,
                               uint8_t *out);
[[nodiscard]] int cwu_bits_u_u8(const uint8_t *data, int64_t bit_length, int64_t pos, int n,
                                uint8_t *out);
[[nodiscard]] int cwu_bits_u_i32(const uint8_t *data, int64_t bit_length, int64_t pos, int n,
                                 int32_t *out);
// ue(v): unsigned exp-Golomb code, 0 to 2 147 483 647; the result is the code
// length 2k + 1.
[[nodiscard]] int cwu_bits_ue_i32(const uint8_t *data, int64_t bit_length, int64_t pos,
                                  int32_t *out);
// se(v): signed exp-Golomb code.
[[nodiscard]] int cwu_bits_se_i32(const uint8_t *data, int64_t bit_length, int64_t pos,
                                  int32_t *out);
