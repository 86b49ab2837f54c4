// Sums and differences of timeline times held at the ends of the 64-bit
// range: the times come from journals, which may put them anywhere in it.
#pragma once

#include <cstdint>

inline int64_t xprj_add(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

inline int64_t xprj_sub(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MAX : INT64_MIN;
}
