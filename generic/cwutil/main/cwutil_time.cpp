/*
 * Turns the platform's monotonic nanoseconds into times relative to an origin that the first
 * caller fixes for all threads, and reads the wall clock separately. Every relative conversion
 * goes through cwu_time_origin, so its results share one zero point.
 */
#include "cwutil_time.h"
#include "cwutil_err.h"
#include "cwutil_obj.h"
#include "pbase_clock.h"

#include <cerrno>
#include <sys/time.h>

// The platform ticks are nanoseconds: the timebase fraction is 1 / 1.
static const uint64_t TIMEBASE_NUMER = 1;
static const uint64_t TIMEBASE_DENOM = 1;

static cwu_once g_origin_once;
static uint64_t g_origin;

uint64_t cwu_time_origin(void) {
    if (cwu_once_enter(&g_origin_once)) {
        g_origin = pbase_monotonic_ns();
        cwu_once_done(&g_origin_once);
    }
    return g_origin;
}

uint64_t cwu_mtime_us(void) {
    // The origin is read before the current tick. In the other order, the first call could
    // subtract a later origin and wrap to a huge value.
    uint64_t origin = cwu_time_origin();
    return (pbase_monotonic_ns() - origin) * TIMEBASE_NUMER / (TIMEBASE_DENOM * 1000);
}

uint64_t cwu_mtime_ms(void) {
    uint64_t origin = cwu_time_origin();
    return (pbase_monotonic_ns() - origin) * TIMEBASE_NUMER / (TIMEBASE_DENOM * 1000000);
}

int64_t cwu_apl_mach_abs_time_to_us(uint64_t ticks) {
    // The unsigned difference wraps for ticks before the origin and the cast makes it negative:
    // 5000 ns earlier gives -5.
    int64_t d = int64_t(ticks - cwu_time_origin());
    return d * int64_t(TIMEBASE_NUMER) / int64_t(TIMEBASE_DENOM * 1000);
}

int64_t cwu_apl_mach_time_to_us(uint64_t ticks) {
    return int64_t(ticks * TIMEBASE_NUMER / (TIMEBASE_DENOM * 1000));
}

int64_t cwu_wtime_s(void) {
    return int64_t(time(nullptr));
}

double cwu_wtime_f64(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

int cwu_wtime_to_local(int64_t seconds, struct tm *out) {
    time_t t = time_t(seconds);
    // Clearing errno keeps an older error from being reported; EOVERFLOW is used if localtime_r
    // sets none.
    errno = 0;
    if (!localtime_r(&t, out))
        return CWU_ERR(cwu_err_from_errno_value(errno ? errno : EOVERFLOW),
                       "cannot get local time");
    return 0;
}
