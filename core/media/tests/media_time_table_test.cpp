// The piecewise-linear map between reference and media time and its fit,
// checked against values worked out by hand and against a double-precision
// least-squares reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "media_time_table.h"

namespace {

struct Table {
    media_time_table *t = mtt_create();
    Table(std::initializer_list<mtt_point> pts) {
        for (auto p : pts)
            mtt_add_point(t, p.x, p.y);
    }
    ~Table() { cwu_obj_release(t); }
};

std::string captured(void (*fn)(const void *), const void *arg) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn(arg);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(MediaTimeTable, EmptyTableMapsEveryValueToItself) {
    Table tab({});
    for (int64_t v : {INT64_MIN, int64_t(-5), int64_t(0), int64_t(123456789), INT64_MAX}) {
        EXPECT_EQ(mtt_map(tab.t, v), v);
        EXPECT_EQ(mtt_unmap(tab.t, v), v);
    }
}

TEST(MediaTimeTable, OnePointTableRunsWithSlopeOneAndHasNoFit) {
    Table tab({{1000, 300}});
    EXPECT_EQ(mtt_map(tab.t, 0), -700);
    EXPECT_EQ(mtt_map(tab.t, 5000), 4300);
    EXPECT_EQ(mtt_unmap(tab.t, 300), 1000);
    EXPECT_EQ(mtt_create_linear(tab.t), nullptr);
    mtt_fit fit{7, 7};
    mtt_get_linear_fit(tab.t, &fit);
    EXPECT_EQ(fit.slope, 0);
    EXPECT_EQ(fit.err_max, 0);
}

struct MapCase {
    std::vector<mtt_point> points;
    int64_t x;
    int64_t mapped;
};

TEST(MediaTimeTable, MapsInsideAndOutsideThePoints) {
    const std::vector<mtt_point> three = {{0, 100}, {1000, 1100}, {2000, 2100}};
    const std::vector<MapCase> cases = {
        {three, 1500, 1600},
        {three, -10, 90},
        {three, 5000, 5100},
        {three, 2000, 2100}, // the last x continues with slope 1
        // Integer division truncates toward zero: 2 * 1 / 3 = 0.
        {{{0, 0}, {3, 1}}, 2, 0},
        // A falling segment truncates toward zero as well: 0 + 2 * -1 / 3 = 0.
        {{{0, 0}, {3, -1}}, 2, 0},
        // A track clock running slow: half speed between the points.
        {{{0, 0}, {1000, 500}, {3000, 2500}}, 600, 300},
        {{{0, 0}, {1000, 500}, {3000, 2500}}, 2000, 1500},
    };
    for (const MapCase &c : cases) {
        media_time_table *t = mtt_create();
        for (auto p : c.points)
            mtt_add_point(t, p.x, p.y);
        EXPECT_EQ(mtt_map(t, c.x), c.mapped) << "x=" << c.x;
        cwu_obj_release(t);
    }
}

TEST(MediaTimeTable, UnmapIsTheInverseWalk) {
    Table tab({{0, 100}, {1000, 1100}, {2000, 2100}});
    EXPECT_EQ(mtt_unmap(tab.t, 1600), 1500);
    EXPECT_EQ(mtt_unmap(tab.t, 50), -50);
    EXPECT_EQ(mtt_unmap(tab.t, 9100), 9000);
    Table slow({{0, 0}, {1000, 500}, {3000, 2500}});
    EXPECT_EQ(mtt_unmap(slow.t, 300), 600);
    EXPECT_EQ(mtt_unmap(slow.t, 1500), 2000);
}

TEST(MediaTimeTable, CacheMovesBothWaysAndKeepsResults) {
    // Ten segments of alternating slope; walk forward, then backward, then
    // jump, comparing with a fresh table each time.
    std::vector<mtt_point> pts;
    int64_t y = 0;
    for (int i = 0; i <= 10; i++) {
        pts.push_back({i * 1000, y});
        y += (i % 2) ? 2000 : 500;
    }
    media_time_table *walked = mtt_create();
    for (auto p : pts)
        mtt_add_point(walked, p.x, p.y);
    auto fresh = [&](int64_t x) {
        media_time_table *t = mtt_create();
        for (auto p : pts)
            mtt_add_point(t, p.x, p.y);
        int64_t v = mtt_map(t, x);
        cwu_obj_release(t);
        return v;
    };
    std::vector<int64_t> xs;
    for (int64_t x = 0; x < 10000; x += 250)
        xs.push_back(x);
    for (int64_t x = 9999; x >= 0; x -= 333)
        xs.push_back(x);
    xs.push_back(5500);
    xs.push_back(100);
    xs.push_back(9100);
    for (int64_t x : xs)
        ASSERT_EQ(mtt_map(walked, x), fresh(x)) << "x=" << x;
    // Decreasing x moved the cache back to the first segment.
    mtt_map(walked, 9500);
    EXPECT_EQ(walked->forward_segment, 9);
    EXPECT_EQ(mtt_map(walked, 250), 125);
    EXPECT_EQ(walked->forward_segment, 0);
    cwu_obj_release(walked);
}

TEST(MediaTimeTable, SixHourSegmentDoesNotOverflow) {
    // Two trefs six hours apart (2.16e10 us): (x - x0) * dy is about 4.7e20,
    // beyond int64, so a 64-bit product would wrap.
    const int64_t six_hours = 6LL * 3600 * 1000000;
    const int64_t drift = 21600; // the track ran 1 ms per second fast... /1000
    Table tab({{0, 0}, {six_hours, six_hours + drift}});
    // Half way: half the drift.
    EXPECT_EQ(mtt_map(tab.t, six_hours / 2), six_hours / 2 + drift / 2);
    // One third: 7.2e9 * (2.16e10 + 21600) / 2.16e10 = 7.2e9 + 7200.
    EXPECT_EQ(mtt_map(tab.t, six_hours / 3), six_hours / 3 + 7200);
    EXPECT_EQ(mtt_unmap(tab.t, six_hours / 3 + 7200), six_hours / 3);
}

TEST(MediaTimeTable, ExtremeTimesClampInsteadOfWrapping) {
    Table tab({{INT64_MIN, INT64_MAX}, {INT64_MAX, INT64_MIN}});
    // x = 0 is 2^63 past the first point: INT64_MAX - 2^63 = -1.
    EXPECT_EQ(mtt_map(tab.t, 0), -1);
    EXPECT_EQ(mtt_map(tab.t, INT64_MAX), INT64_MIN);
    Table shifted({{-10, INT64_MAX - 5}});
    EXPECT_EQ(mtt_map(shifted.t, 100), INT64_MAX);
    EXPECT_EQ(mtt_unmap(shifted.t, INT64_MIN), INT64_MIN);
}

TEST(MediaTimeTable, ExactLineOfSlope1001FitsWithoutError) {
    media_time_table *t = mtt_create();
    for (int k = 0; k <= 100; k++)
        mtt_add_point(t, 5000 + k * 10000, 200 + k * 10010);
    mtt_fit fit;
    mtt_get_linear_fit(t, &fit);
    EXPECT_NEAR(fit.slope, 1.001, 1e-12);
    EXPECT_EQ(fit.err_max, 0);
    EXPECT_EQ(captured([](const void *f) { mtt_print_fit(static_cast<const mtt_fit *>(f)); }, &fit),
              "slope=0.001000\nerr_max=0\n");
    media_time_table *linear = mtt_create_linear(t);
    ASSERT_NE(linear, nullptr);
    ASSERT_EQ(linear->count, 2);
    EXPECT_EQ(linear->points[0].x, 5000);
    EXPECT_EQ(linear->points[0].y, 200);
    EXPECT_EQ(linear->points[1].x, 5000 + 100 * 10000);
    EXPECT_EQ(linear->points[1].y, 200 + 100 * 10010);
    cwu_obj_release(linear);
    cwu_obj_release(t);
}

TEST(MediaTimeTable, FitMatchesADoublePrecisionReferenceOverSixHours) {
    // A track that runs 1.001 times as fast as the reference, with noise of
    // up to 2 ms, one tref a minute over six hours: the squares of the
    // deviations reach 1.2e20 and would wrap in 64 bits.
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int64_t> noise(-2000, 2000);
    const int64_t x0 = 1700000000LL * 1000000; // a real-clock reference time
    const int64_t y0 = 12345;
    media_time_table *t = mtt_create();
    std::vector<double> us, vs;
    for (int k = 0; k <= 360; k++) {
        int64_t u = int64_t(k) * 60 * 1000000;
        int64_t y = y0 + u + u / 1000 + (k ? noise(rng) : 0);
        mtt_add_point(t, x0 + u, y);
        us.push_back(double(u));
        vs.push_back(double(y - y0 - u));
    }
    // Reference: least-squares slope of v over u, in doubles.
    double mu = 0, mv = 0;
    for (size_t k = 0; k < us.size(); k++) {
        mu += us[k];
        mv += vs[k];
    }
    mu /= us.size();
    mv /= vs.size();
    double e = 0, f = 0;
    for (size_t k = 0; k < us.size(); k++) {
        e += (us[k] - mu) * (us[k] - mu);
        f += (vs[k] - mv) * (us[k] - mu);
    }
    double reference = 1 + f / e;
    mtt_fit fit;
    mtt_get_linear_fit(t, &fit);
    EXPECT_NEAR(fit.slope, reference, 1e-9);
    EXPECT_NEAR(fit.slope, 1.001, 1e-6);
    // The line passes through the first point; the worst point is off by
    // the noise plus what the first point's own offset tilts.
    EXPECT_GT(fit.err_max, 0);
    EXPECT_LT(fit.err_max, 5000);
    cwu_obj_release(t);
}

TEST(MediaTimeTable, PointsAtOneReferenceTimeFitSlopeOne) {
    // An mstart's refts point and a tref at the same reference time.
    Table tab({{9000, 1000}, {9000, 1000}, {9000, 1010}});
    media_time_table *linear = mtt_create_linear(tab.t);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->points[1].x, 9000);
    EXPECT_EQ(linear->points[1].y, 1000);
    cwu_obj_release(linear);
    mtt_fit fit;
    mtt_get_linear_fit(tab.t, &fit);
    EXPECT_EQ(fit.slope, 1.0);
    EXPECT_EQ(fit.err_max, 10);
}

TEST(MediaTimeTable, MeansRoundTowardMinusInfinity) {
    // Points (0,0), (1,1), (3,1): u = 0, 1, 3 and drift v = 0, 0, -2.
    // Mean u = floor((4 + 1) / 3) = 1; mean v = floor((-2 + 1) / 3) = -1
    // (truncation would give 0). du = -1, 0, 2; dv = 1, 1, -1; e = 5,
    // f = -1 + 0 - 2 = -3, s = -0.6; second point y = 0 + 3 + trunc(-1.8) = 2.
    // With a truncated mean v: f = -4, s = -0.8 and y = 3 - 2 = 1.
    Table tab({{0, 0}, {1, 1}, {3, 1}});
    media_time_table *linear = mtt_create_linear(tab.t);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->points[1].x, 3);
    EXPECT_EQ(linear->points[1].y, 2);
    cwu_obj_release(linear);
}

TEST(MediaTimeTable, DumpPrintsTimeSinceFirstAndDrift) {
    Table tab({{5000, 100}, {6000, 1110}, {8000, 3090}});
    std::string out = captured(
        [](const void *t) { mtt_dump(static_cast<const media_time_table *>(t)); }, tab.t);
    EXPECT_EQ(out, "0\t0\n1000\t10\n3000\t-10\n");
}

} // namespace
