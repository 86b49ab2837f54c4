// Integer helpers: floor division, bit counts, greatest common divisors and
// the CRC-32 checksum of IEEE 802.3.
#pragma once

#include <cstddef>
#include <cstdint>

// a / d rounded toward minus infinity; d must be positive.
int64_t cwu_asym_div_i64(int64_t a, int64_t d);

// Number of set bits in the low 8, 16 or 32 bits.
int cwu_popcount8(uint32_t value);
int cwu_popcount16(uint32_t value);
int cwu_popcount32(uint32_t value);

// Greatest common divisor of the absolute values (gcd(0, 0) = 0, gcd(a, 0) =
// |a|). The absolute values are taken without overflow; the one result that
// does not fit, 2^63 (or 2^31) from the most negative value and 0 or itself,
// comes back as that most negative value.
int32_t cwu_gcd_i32(int32_t a, int32_t b);
int64_t cwu_gcd_i64(int64_t a, int64_t b);
uint64_t cwu_gcd_u64(uint64_t a, uint64_t b);

// CRC-32 (reflected, polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// inversion); no bytes give 0.
uint32_t cwu_crc32(const void *bytes, size_t count);
// The table step alone, without initial value or final inversion, for
// chaining blocks: cwu_crc32(b, n) == ~cwu_crc32_update(0xFFFFFFFF, b, n).
uint32_t cwu_crc32_update(uint32_t crc, const void *bytes, size_t count);
