#include "cwutil_time.h"
#include "pbase_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <unistd.h>

namespace {

TEST(MonotonicClock, CountsFromTheProcessOrigin) {
    uint64_t origin = cwu_time_origin();
    EXPECT_EQ(cwu_time_origin(), origin);
    uint64_t us0 = cwu_mtime_us();
    uint64_t ms0 = cwu_mtime_ms();
    usleep(20000);
    uint64_t us1 = cwu_mtime_us();
    uint64_t ms1 = cwu_mtime_ms();
    EXPECT_GE(us1 - us0, 20000u);
    EXPECT_GE(ms1 - ms0, 20u);
    EXPECT_LE(ms1, us1 / 1000 + 1);
    // The converted tick count lies between two readings of the clock taken
    // around it, however long the thread waits in between.
    const int64_t before = int64_t(cwu_mtime_us());
    const int64_t converted = cwu_apl_mach_abs_time_to_us(pbase_monotonic_ns());
    const int64_t after = int64_t(cwu_mtime_us());
    EXPECT_GE(converted, before);
    EXPECT_LE(converted, after);
}

TEST(MonotonicClock, TickConversionsAreSignedAroundTheOrigin) {
    uint64_t origin = cwu_time_origin();
    EXPECT_EQ(cwu_apl_mach_abs_time_to_us(origin), 0);
    EXPECT_EQ(cwu_apl_mach_abs_time_to_us(origin + 2500000), 2500);
    EXPECT_EQ(cwu_apl_mach_abs_time_to_us(origin - 2500000), -2500);
    EXPECT_EQ(cwu_apl_mach_time_to_us(1999), 1);
    EXPECT_EQ(cwu_apl_mach_time_to_us(3000000000ull), 3000000);
}

TEST(WallClock, AgreesWithTimeAndLocalTime) {
    // Bracketed by the C library's clock read before and after (its coarse
    // clock may stand up to one tick behind, hence the second of slack).
    const time_t t0 = time(nullptr);
    int64_t s = cwu_wtime_s();
    const double f = cwu_wtime_f64();
    const time_t t1 = time(nullptr);
    EXPECT_GE(s, int64_t(t0));
    EXPECT_LE(s, int64_t(t1) + 1);
    EXPECT_GE(f, double(s));
    EXPECT_LT(f, double(t1) + 2.0);
    struct tm tm = {};
    ASSERT_EQ(cwu_wtime_to_local(86400 * 365, &tm), 0);
    time_t t = 86400 * 365;
    struct tm want = {};
    localtime_r(&t, &want);
    EXPECT_EQ(tm.tm_year, want.tm_year);
    EXPECT_EQ(tm.tm_yday, want.tm_yday);
    EXPECT_EQ(tm.tm_hour, want.tm_hour);
    EXPECT_LT(cwu_wtime_to_local(INT64_MAX, &tm), 0);
}

} // namespace
