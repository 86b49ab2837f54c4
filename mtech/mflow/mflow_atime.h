// The audio time reference: maps sample positions of a stream to
// microseconds and back. Position 0 plays at `start`; the rate is kept as
// the reduced ratio rate : 1,000,000.
#pragma once

#include "cwutil_media.h"

#include <cstdint>

struct mflow_atime_ref {
    int64_t start;       // µs of sample position 0
    cwu_ratio_i32 ratio; // {rate / g, 1,000,000 / g}, g = gcd(rate, 1,000,000)
};

// A rate of 0 or less is a fatal assertion: no position maps to a time then.
void mflow_atime_ref_init(mflow_atime_ref *ref, int64_t start_us, int32_t sample_rate);
// Rounded to the nearest, halves away from zero.
int64_t mflow_atime_to_us(const mflow_atime_ref *ref, int64_t position);
int64_t mflow_atime_from_us(const mflow_atime_ref *ref, int64_t us);
int32_t mflow_atime_get_sample_rate(const mflow_atime_ref *ref);
// n / d rounded to the nearest, halves away from zero (d > 0); saturates at
// the 64-bit range.
int64_t mflow_round_div(__int128 n, __int128 d);
