/*
 * Reads CLOCK_MONOTONIC and joins its seconds and nanoseconds into one 64-bit count.
 */
#include "pbase_clock.h"

#include <ctime>

uint64_t pbase_monotonic_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}
