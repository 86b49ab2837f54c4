// Sources, inputs and generators: the reframing geometry, the generator's
// moving squares, and rendered pictures of inputs and generators.
#include "vsource.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const float A = 16.0f / 9.0f;

struct fit_case {
    const char *name;
    vcontext_frame_params input;
    int32_t reframing_mode, outer_fill_mode;
    vcontext_frame_params format;
    float half_width, half_height, band_width, band_height;
    bool outer_fill, adjusted;
    float scale_x, scale_y;
};

const fit_case fit_cases[] = {
    // 720 x 576 at 1.4222 is 16:9 within rounding: full frame, no bands.
    {"pal_wide_full_frame", {576, 720, 1.4222f}, 0, 1, {576, 720, 1.4222f}, A, 1, 0, 0, false,
     false, 1, 1},
    {"same_aspect_exact", {1080, 1920, 1.0f}, 1, 0, {1080, 1920, 1.0f}, A, 1, 0, 0, false, false,
     1, 1},
    // 4:3 with fit and outer fill: pillarbox bands of 16/9 - 4/3 each side.
    {"pillarbox", {1080, 1440, 1.0f}, 0, 1, {1080, 1920, 1.0f}, 4.0f / 3.0f, 1,
     16.0f / 9.0f - 4.0f / 3.0f, 0, true, false, 1, 1},
    // Filling shows the centre 1440 x 810.
    {"narrow_fill_crops_rows", {1080, 1440, 1.0f}, 1, 1, {810, 1440, A * 810 / 1440}, A, 1, 0, 0,
     false, true, 1, 810.0f / 1080.0f},
    // Stretched edges: the picture is sampled beyond its sides.
    {"narrow_stretch_edges", {1080, 1440, 1.0f}, 0, 0, {1080, 1920, 1.0f}, A, 1, 0, 0, false,
     true, 1920.0f / 1440.0f, 1},
    // 1920 x 816 is wider than 16:9.
    {"letterbox", {816, 1920, 1.0f}, 0, 1, {1080, 1920, 1.0f}, A, 816.0f / 1080.0f, 0,
     1.0f - 816.0f / 1080.0f, true, false, 1, 1},
    {"wide_fill_crops_columns", {816, 1920, 1.0f}, 1, 1, {816, 1451, 816 * A / 1451}, A, 1, 0, 0,
     false, true, 1451.0f / 1920.0f, 1},
    {"wide_stretch_edges", {816, 1920, 1.0f}, 0, 2, {1080, 1920, 1.0f}, A, 1, 0, 0, false, true,
     1, 1080.0f / 816.0f},
    // A picture without a usable size is drawn as it is.
    {"no_size", {0, 0, 0.0f}, 0, 1, {0, 0, 0.0f}, A, 1, 0, 0, false, false, 1, 1},
};

void PrintTo(const fit_case &c, std::ostream *os) { *os << c.name; }

class Fit : public ::testing::TestWithParam<fit_case> {};

} // namespace

TEST_P(Fit, ReframesIntoTheFrameAspect) {
    const fit_case &c = GetParam();
    vsource_geometry g;
    vsource_fit_geometry(&c.input, A, c.reframing_mode, c.outer_fill_mode, &g);
    EXPECT_EQ(g.format.height, c.format.height);
    EXPECT_EQ(g.format.width, c.format.width);
    EXPECT_NEAR(g.format.pixel_aspect, c.format.pixel_aspect, 1e-5);
    EXPECT_NEAR(g.half_width, c.half_width, 1e-5);
    EXPECT_NEAR(g.half_height, c.half_height, 1e-5);
    EXPECT_NEAR(g.band_width, c.band_width, 1e-5);
    EXPECT_NEAR(g.band_height, c.band_height, 1e-5);
    EXPECT_EQ(g.outer_fill, c.outer_fill);
    EXPECT_EQ(g.adjusted, c.adjusted);
    EXPECT_NEAR(g.scale_x, c.scale_x, 1e-5);
    EXPECT_NEAR(g.scale_y, c.scale_y, 1e-5);
    // The quad and its bands together cover the frame whenever bands are drawn.
    if (g.outer_fill) {
        EXPECT_NEAR(g.half_width + g.band_width, A, 1e-5);
        EXPECT_NEAR(g.half_height + g.band_height, 1.0f, 1e-5);
    }
    // The output format always has the frame's display aspect.
    if (c.input.width > 0) {
        EXPECT_NEAR(std::round(g.format.width * g.format.pixel_aspect) / g.format.height, A, 2e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Fit, ::testing::ValuesIn(fit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Fit, ExtremePixelAspectsStayFiniteAndPositive) {
    for (float pa : {1e30f, 1e-30f, 3.0e9f}) {
        for (int32_t mode : {0, 1})
            for (int32_t fill : {0, 1}) {
                const vcontext_frame_params in = {1, 1, pa};
                vsource_geometry g;
                vsource_fit_geometry(&in, A, mode, fill, &g);
                EXPECT_GT(g.format.width, 0) << pa;
                EXPECT_GT(g.format.height, 0) << pa;
                EXPECT_TRUE(std::isfinite(g.format.pixel_aspect)) << pa;
                EXPECT_TRUE(std::isfinite(g.half_width) && std::isfinite(g.half_height)) << pa;
                EXPECT_TRUE(std::isfinite(g.scale_x) && std::isfinite(g.scale_y)) << pa;
                EXPECT_GT(g.half_height, 0.0f) << pa;
            }
    }
}

TEST(Fit, AdjustedMatrixScalesAboutThePictureCentre) {
    // The frame matrix of an upright picture (t' = 1 - t) times a scale of
    // (0.5, 2) about the centre.
    float frame[9], m[9];
    vcontext_frame_matrix(1.0f, 0, frame);
    vsource_adjust_matrix(frame, 0.5f, 2.0f, m);
    auto apply = [&](float s, float t, float out[2]) {
        out[0] = m[0] * s + m[3] * t + m[6];
        out[1] = m[1] * s + m[4] * t + m[7];
    };
    float p[2];
    apply(0, 0, p);
    EXPECT_FLOAT_EQ(p[0], 0.25f);
    EXPECT_FLOAT_EQ(p[1], 1.5f);
    apply(1, 1, p);
    EXPECT_FLOAT_EQ(p[0], 0.75f);
    EXPECT_FLOAT_EQ(p[1], -0.5f);
    apply(0.5f, 0.5f, p);
    EXPECT_FLOAT_EQ(p[0], 0.5f);
    EXPECT_FLOAT_EQ(p[1], 0.5f);
}

TEST(GenPattern, SquaresOrbitAtRadiusPointEightOneTurnPerTwoSeconds) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct {
        int32_t t;
        float angle;
    } cases[] = {{0, 0}, {500, (float)M_PI / 2}, {1000, (float)M_PI}, {2500, (float)M_PI / 2},
                 {-500, 3 * (float)M_PI / 2}, {1999, 2 * (float)M_PI * 1999 / 2000}};
    for (const auto &c : cases) {
        EXPECT_NEAR(vgen_pattern_angle(c.t), c.angle, 1e-5) << c.t;
        for (int k = 0; k < 2; k++) {
            float m[16];
            vgen_square_matrix(identity, c.t, k, m);
            const float sign = k == 0 ? 1.0f : -1.0f;
            // The square's centre, and its corner (0.1, 0.1) turned with it.
            EXPECT_NEAR(m[12], sign * 0.8f * std::cos(c.angle), 1e-5) << c.t;
            EXPECT_NEAR(m[13], sign * 0.8f * std::sin(c.angle), 1e-5) << c.t;
            EXPECT_NEAR(std::hypot(m[12], m[13]), 0.8f, 1e-5);
            const float cx = m[0] * 0.1f + m[4] * 0.1f + m[12];
            const float cy = m[1] * 0.1f + m[5] * 0.1f + m[13];
            EXPECT_NEAR(cx - m[12], 0.1f * (std::cos(c.angle) - std::sin(c.angle)), 1e-5);
            EXPECT_NEAR(cy - m[13], 0.1f * (std::sin(c.angle) + std::cos(c.angle)), 1e-5);
        }
    }
    // The paint's matrix is applied last.
    const float half[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m[16];
    vgen_square_matrix(half, 0, 0, m);
    EXPECT_NEAR(m[12], 0.4f, 1e-6);
}
