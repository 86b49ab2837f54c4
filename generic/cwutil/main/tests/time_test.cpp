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
    uint64_t now = pbase_monotonic_ns();
    EXPECT_NEAR(double(cwu_apl_mach_abs_time_to_us(now)), double(cwu_mtime_us()), 5000.0);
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
    int64_t s = cwu_wtime_s();
    EXPECT_NEAR(double(s), double(time(nullptr)), 1.0);
    EXPECT_NEAR(cwu_wtime_f64(), double(s), 2.0);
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
