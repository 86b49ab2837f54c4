// The audio time reference.
#include "mflow_atime.h"

#include "cwutil_math.h"
#include "cwutil_obj.h"

int64_t mflow_round_div(__int128 n, __int128 d) {
    const __int128 half = d / 2;
    // Division truncates toward zero, so negatives are mirrored: 7 / 2 becomes 8 / 2 = 4, and -7 /
    // 2 becomes -4.
    __int128 q = n >= 0 ? (n + half) / d : -((-n + half) / d);
    if (q > INT64_MAX) return INT64_MAX;
    if (q < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(q);
}

void mflow_atime_ref_init(mflow_atime_ref *ref, int64_t start_us, int32_t sample_rate) {
    CWU_ASSERT(sample_rate > 0);
    ref->start = start_us;
    const int32_t g = cwu_gcd_i32(sample_rate, 1000000);
    // For 44100 Hz g is 100 and the ratio 441 : 10000, so position 441 lies 10000 µs after start.
    ref->ratio = {sample_rate / g, 1000000 / g};
}

int64_t mflow_atime_to_us(const mflow_atime_ref *ref, int64_t position) {
    return mflow_round_div(__int128(position) * ref->ratio.denom, ref->ratio.numer) + ref->start;
}

int64_t mflow_atime_from_us(const mflow_atime_ref *ref, int64_t us) {
    // Widening before the subtraction keeps a distant start from overflowing 64 bits.
    return mflow_round_div((__int128(us) - ref->start) * ref->ratio.numer, ref->ratio.denom);
}

int32_t mflow_atime_get_sample_rate(const mflow_atime_ref *ref) {
    return static_cast<int32_t>(
        mflow_round_div(__int128(ref->ratio.numer) * 1000000, ref->ratio.denom));
}
