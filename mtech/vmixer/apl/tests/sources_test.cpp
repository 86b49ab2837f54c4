// Sources, inputs and generators: the reframing geometry, the generator's
// moving squares, and rendered pictures of inputs and generators.
#include "vsource.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The frame's aspect, and also its half width in mixer units, where the half height is 1.
const float A = 16.0f / 9.0f;

// One row of the reframing table: a picture with its two modes, and the geometry expected for a
// 16:9 frame. Both vcontext_frame_params start with the height, so {1080, 1440, 1.0f} is a 4:3
// picture.
struct fit_case {
    const char *name;
    vcontext_frame_params input;
    // In the rows below, reframing mode 0 fits the whole picture and 1 fills the frame. When
    // fitting, outer fill mode 1 draws bands, while 0 and 2 stretch the edges.
    int32_t reframing_mode, outer_fill_mode;
    vcontext_frame_params format;
    // Half sizes of the picture's quad in mixer units, then the width or height of one band, not
    // of both together.
    float half_width, half_height, band_width, band_height;
    bool outer_fill, adjusted;
    // Share of the picture sampled along an axis: below 1 crops it, above 1 reaches past its
    // edges.
    float scale_x, scale_y;
};

// Filling 1920 x 816 needs 816 * 16/9 = 1450.67 columns. The format rounds that to 1451, and its
// pixel aspect of 816 * A / 1451 takes the rounding back out. The letterbox row has a half height
// of 816/1080 = 0.7556, which leaves 0.2444 for each band. Stretching the edges of 1440 columns to
// a 1920 wide frame samples 1920/1440 = 1.3333 of the picture.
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

// GoogleTest finds this by argument lookup, so it has to live in the namespace of fit_case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const fit_case &c, std::ostream *os) { *os << c.name; }

class Fit : public ::testing::TestWithParam<fit_case> {};

} // namespace

TEST_P(Fit, ReframesIntoTheFrameAspect) {
    const fit_case &c = GetParam();
    vsource_geometry g;
    // The PAL row has an aspect of 720 * 1.4222 / 576 = 1.77775, which is 2.8e-5 off A. The
    // tolerances below are 1e-5, so it passes only if the fit snaps such a picture to the full
    // frame.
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
        // For the pillarbox row this is 4/3 + 4/9 = 16/9. A gap here would leave a strip of the
        // frame undrawn.
        EXPECT_NEAR(g.half_width + g.band_width, A, 1e-5);
        EXPECT_NEAR(g.half_height + g.band_height, 1.0f, 1e-5);
    }
    // The output format always has the frame's display aspect.
    if (c.input.width > 0) {
        // The tolerance is wider because whole pixels are compared: the 1451 x 816 format gives
        // 1451/816 = 1.7782 against 1.7778. The row without a size is left out, as its height of 0
        // cannot be divided by.
        EXPECT_NEAR(std::round(g.format.width * g.format.pixel_aspect) / g.format.height, A, 2e-3);
    }
}

// Case names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Fit, ::testing::ValuesIn(fit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The parameterised tests register as Cases/Fit, so this plain Fit suite does not mix its fixture
// with theirs.
TEST(Fit, ExtremePixelAspectsStayFiniteAndPositive) {
    // With a 1 x 1 picture the display width equals the pixel aspect. 3.0e9 lies just beyond the
    // int32_t maximum of 2147483647, 1e30 far beyond it, and 1e-30 would round to a width of 0.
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
    // The scale works on the result of the frame matrix, as v' = 0.5 + scale * (v - 0.5). For t =
    // 0 the frame matrix gives 1, and a scale of 2 makes that 0.5 + 2 * 0.5 = 1.5.
    vsource_adjust_matrix(frame, 0.5f, 2.0f, m);
    // Multiplies the column-major 3 x 3 matrix by (s, t, 1), which makes m[6] and m[7] the
    // offsets.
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
    // The centre is the fixed point of the scale, whatever the two factors are.
    apply(0.5f, 0.5f, p);
    EXPECT_FLOAT_EQ(p[0], 0.5f);
    EXPECT_FLOAT_EQ(p[1], 0.5f);
}

TEST(GenPattern, SquaresOrbitAtRadiusPointEightOneTurnPerTwoSeconds) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Times in milliseconds on a turn of 2000: 2500 wraps to 500, -500 has to wrap upwards to 1500
    // or three quarters of a turn, and 1999 is the last step before the angle returns to 0.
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
            // The second square sits opposite the first, half a turn away.
            const float sign = k == 0 ? 1.0f : -1.0f;
            // The square's centre, and its corner (0.1, 0.1) turned with it.
            EXPECT_NEAR(m[12], sign * 0.8f * std::cos(c.angle), 1e-5) << c.t;
            EXPECT_NEAR(m[13], sign * 0.8f * std::sin(c.angle), 1e-5) << c.t;
            EXPECT_NEAR(std::hypot(m[12], m[13]), 0.8f, 1e-5);
            // Sends the corner through the column-major matrix. Taking the centre off again leaves
            // the rotation by itself, which shows that the squares turn as they orbit instead of
            // staying upright.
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
    // At time 0 the centre is at x = 0.8, and halving that afterwards gives 0.4. With the factors
    // the other way round the offset would stay 0.8.
    EXPECT_NEAR(m[12], 0.4f, 1e-6);
}

// Rendered ----------------------------------------------------------------------

#include "cwutil_dq.h"
#include "cwutil_file.h"
#include "png_test_util.h"
#include "vmaker_input.h"
#include "vmaker_render.h"
#include "vrender_install.h"
#include "vrender_test_util.h"
#include "vres_image_def.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vrender_test;

namespace {

// An id the type lacks is reported with its number and the type's name, so a wrong constant in a
// test can be told from a filter that misbehaves.
const vprop_def *def_of(const vfilter_type &type, int32_t id) {
    for (int32_t k = 0; k < type.def_count; k++)
        if (type.defs[k]->prop_id == id)
            return type.defs[k];
    ADD_FAILURE() << "no property " << id << " in " << type.name;
    return nullptr;
}

// The value goes in by address, so this fits properties held as an int32_t, which here includes
// the colours.
void set_int(vfilter *f, const vfilter_type &type, int32_t id, int32_t value) {
    vfilter_set_prop(f, def_of(type, id), &value);
}

// Rows are packed without padding, 3 bytes to a pixel, and the alpha of c is dropped.
std::vector<uint8_t> solid_rgb(int w, int h, rgba c) {
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = c.r;
        rgb[i + 1] = c.g;
        rgb[i + 2] = c.b;
    }
    return rgb;
}

// Rows y0 up to but not including y1, so 0 and 22 paint rows 0 to 21.
void fill_rows(std::vector<uint8_t> &rgb, int w, int y0, int y1, rgba c) {
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &rgb[((size_t)y * w + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

void fill_column(std::vector<uint8_t> &rgb, int w, int h, int x, rgba c) {
    for (int y = 0; y < h; y++) {
        uint8_t *p = &rgb[((size_t)y * w + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
}

// Sends the pixels as a buffer exactly as large as the picture, so nothing is cropped. rgb must
// hold w * h * 3 bytes. The result cannot be ignored, as a refused frame would leave the old
// picture to be checked.
[[nodiscard]] int32_t provide(vcontext *ctx, int input, int w, int h, const std::vector<uint8_t> &rgb,
                              float pixel_aspect = 1.0f) {
    const vcontext_frame_desc desc = {VCONTEXT_BUFFER_RGB, w, h, 0};
    // Height comes first here, unlike in the description above.
    const vcontext_frame_params params = {h, w, pixel_aspect};
    const void *planes[] = {rgb.data()};
    return vcontext_provide_frame(ctx, input, &desc, &params, planes);
}

const rgba RED = {255, 0, 0, 255}, GREEN = {0, 255, 0, 255}, BLUE = {0, 0, 255, 255},
           BLACK = {0, 0, 0, 255};

// Columns [x0, x1) of every row, skipping the columns within 1 px of a
// computed edge, are off c by more than 1 LSB.
int count_off_columns(const picture &p, int x0, int x1, rgba c) {
    int n = 0;
    for (int x = x0; x < x1; x++)
        n += p.count_off(x, 0, x + 1, p.height, c);
    return n;
}

// A filter that draws its input's texbuf over the frame, as compositions
// sample their inputs.
struct viewer {
    // z stays first, so that a viewer can be released and cast as its filter. channels is the
    // storage that z.inputs points to.
    vfilter z;
    vfilter *channels[1];
};

const cwu_class viewer_class = {"sources_test_viewer", &vfilter_class};

void viewer_paint(vfilter *f, const float *mvp) {
    vcontext_tex tex;
    float m[9];
    // Without a texbuf from the input nothing is drawn, and the pixel checks then see the
    // background.
    if (!vfilter_input_texbuf(f, 0, &tex, m))
        return;
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, mvp);
    // This returns from the paint function only. The test itself goes on and fails further at its
    // pixel checks.
    ASSERT_NE(s, nullptr);
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, m);
    vcontext_shader_bind_textures(s, &tex);
    vfilter_draw_quad(f, true);
}

viewer *viewer_create(voutput *owner, vfilter *input) {
    auto *me = static_cast<viewer *>(cwu_obj_alloc(sizeof(viewer), "cannot alloc viewer object"));
    // Clears the fields vfilter_init may not set. The cast to void pointer keeps the compiler from
    // warning about clearing a class type.
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &viewer_class;
    me->z.inputs = me->channels;
    me->z.channel_count = 1;
    me->z.paint = viewer_paint;
    // Comes after inputs and channel_count, which describe the array the input goes into. The
    // viewer keeps its input alive: several tests release theirs right after this call and go on
    // using the input.
    me->z.put_input(&me->z, 0, input);
    return me;
}

class Sources : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = gl_test_context();
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(o.ok());
    }
    // Puts the filter into the output, which keeps the only reference.
    void show(vfilter *f) {
        o.set_source(f);
        cwu_obj_release(f);
    }
    // Runs the check with the filter shown directly and through its texbuf
    // (as compositions sample their inputs).
    template <class F> void each_way(vfilter *f, F check) {
        // The viewer exists during both rounds, so f has the same owner and holder when it is
        // shown directly.
        viewer *v = viewer_create(o.out(), f);
        for (vfilter *shown : {f, &v->z}) {
            SCOPED_TRACE(shown == f ? "directly" : "through the texbuf");
            o.set_source(shown);
            check();
            // Empties the output after each round, so the next filter is put into an output
            // without a source.
            o.clear_source();
        }
        cwu_obj_release(v);
    }
    vcontext *ctx = nullptr;
    // A 16:9 output of 320 x 180, matching the test frame pixel for pixel. One mixer unit is 90
    // pixels both ways.
    output o{320, 180};
};

} // namespace

TEST_F(Sources, InputConnectsWhileItHasOutputs) {
    vinput *in = vinput_create(o.out(), 4);
    // The parts nest: in->z is the source with its link, in->z.z the filter, and in->z.z.z the
    // counted object.
    EXPECT_EQ(in->z.z.z.clazz, &vinput_class);
    EXPECT_FALSE(vcontext_input_is_connected(ctx, 4));
    o.set_source(&in->z.z);
    // Creating the input was not enough to connect it. The connection follows its place in the
    // output, and the source's own flag has to agree with the slot in both directions.
    EXPECT_TRUE(vcontext_input_is_connected(ctx, 4));
    EXPECT_TRUE(in->z.connected);
    o.clear_source();
    EXPECT_FALSE(vcontext_input_is_connected(ctx, 4));
    EXPECT_FALSE(in->z.connected);
    cwu_obj_release(in);
}

TEST_F(Sources, NarrowInputGetsPillarboxBandsInTheOuterFillColour) {
    vinput *in = vinput_create(o.out(), 2);
    set_int(&in->z.z, vfilter_type_input, VFILTER_P_OUTER_FILL_COLOR, color(0, 0, 255));
    // 4:3 at 240 x 180: the picture spans 4/3 of the 16/9 half width.
    ASSERT_EQ(provide(ctx, 2, 240, 180, solid_rgb(240, 180, RED)), 0);
    // The frame was provided before this input was connected, so what is shown is the picture the
    // slot has kept.
    each_way(&in->z.z, [&] {
        picture p = o.paint_and_read(0);
        const vcontext_frame_params f = *in->z.z.output_format;
        // The output format widens 240 x 180 to the frame's aspect, since 180 * 16/9 = 320, and
        // keeps the picture's rows.
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 180);
        EXPECT_TRUE(in->z.outer_fill);
        // quad_hw is 4/3, so the picture covers 4/3 / (16/9) * 160 = 120 pixels on either side of
        // the centre and starts at column 160 - 120 = 40.
        const int edge = (int)std::lround(160 - in->z.z.quad_hw / A * 160); // 40
        EXPECT_EQ(edge, 40);
        // A pixel on either side of the computed edges is left out, because there the quad and the
        // band meet.
        EXPECT_EQ(count_off_columns(p, 0, edge - 1, BLUE), 0);
        EXPECT_EQ(count_off_columns(p, edge + 1, 320 - edge - 1, RED), 0);
        EXPECT_EQ(count_off_columns(p, 320 - edge + 1, 320, BLUE), 0);
    });
    cwu_obj_release(in);
}

TEST_F(Sources, WideInputGetsLetterboxBandsInOpaqueBlackByDefault) {
    vinput *in = vinput_create(o.out(), 2);
    // The output now owns the input, and in stays usable as long as it is shown.
    show(&in->z.z);
    // First a 16:9 picture (no bands), then an 8:3 one: the quad follows.
    ASSERT_EQ(provide(ctx, 2, 160, 90, solid_rgb(160, 90, GREEN)), 0);
    picture p = o.paint_and_read(0);
    EXPECT_EQ(p.count_off(0, 0, 320, 180, GREEN), 0);
    // 320 x 120 is 8:3, so the half height is (16/9) / (8/3) = 2/3 and the picture takes 120 of
    // the 180 rows, with 30 above and 30 below.
    ASSERT_EQ(provide(ctx, 2, 320, 120, solid_rgb(320, 120, RED)), 0);
    p = o.paint_and_read(40);
    // Rows 30 to 149 show the picture.
    EXPECT_EQ(p.count_off(0, 0, 320, 29, BLACK), 0);
    EXPECT_EQ(p.count_off(0, 31, 320, 149, RED), 0);
    EXPECT_EQ(p.count_off(0, 151, 320, 180, BLACK), 0);
    // And back to the frame's aspect: no band is left over.
    ASSERT_EQ(provide(ctx, 2, 160, 90, solid_rgb(160, 90, GREEN)), 0);
    p = o.paint_and_read(80);
    EXPECT_EQ(p.count_off(0, 0, 320, 180, GREEN), 0);
}

TEST_F(Sources, FillShowsTheCentrePartOfANarrowPicture) {
    vinput *in = vinput_create(o.out(), 6);
    set_int(&in->z.z, vfilter_type_input, VFILTER_P_REFRAMING_MODE, 1);
    // 240 x 180 whose centre 240 x 135 (rows 22.5 to 157.5) is red; the rows
    // outside are green and must not show.
    std::vector<uint8_t> rgb = solid_rgb(240, 180, RED);
    // The visible part is 240 / (16/9) = 135 rows. Rows 22 and 157 are cut in half by the crop and
    // stay red, so filtering at the edge cannot bring in green.
    fill_rows(rgb, 240, 0, 22, GREEN);
    fill_rows(rgb, 240, 158, 180, GREEN);
    ASSERT_EQ(provide(ctx, 6, 240, 180, rgb), 0);
    each_way(&in->z.z, [&] {
        picture p = o.paint_and_read(0);
        EXPECT_EQ(in->z.z.output_format->height, 135);
        EXPECT_EQ(in->z.z.output_format->width, 240);
        EXPECT_FALSE(in->z.outer_fill);
        EXPECT_EQ(p.count_off(0, 0, 320, 180, RED), 0);
    });
    cwu_obj_release(in);
}

TEST_F(Sources, StretchedEdgesFillTheBandsWithTheEdgeColumns) {
    vinput *in = vinput_create(o.out(), 6);
    // Mode 0 draws no bands. The quad covers the whole frame and samples past the picture's sides,
    // where its first and last columns repeat.
    set_int(&in->z.z, vfilter_type_input, VFILTER_P_OUTER_FILL_MODE, 0);
    std::vector<uint8_t> rgb = solid_rgb(240, 180, RED);
    fill_column(rgb, 240, 180, 0, BLUE);
    fill_column(rgb, 240, 180, 239, GREEN);
    ASSERT_EQ(provide(ctx, 6, 240, 180, rgb), 0);
    each_way(&in->z.z, [&] {
        picture p = o.paint_and_read(0);
        // The 240 columns fall on pixels 40 to 279, one to one, so the blue column is at 40 and
        // the green one at 279. The red range starts and ends a few pixels inside, where
        // neighbouring columns no longer mix in.
        EXPECT_EQ(count_off_columns(p, 0, 40, BLUE), 0);
        EXPECT_EQ(count_off_columns(p, 43, 277, RED), 0);
        EXPECT_EQ(count_off_columns(p, 280, 320, GREEN), 0);
    });
    cwu_obj_release(in);
}

TEST_F(Sources, AnamorphicPalFillsTheWideFrame) {
    vinput *in = vinput_create(o.out(), 0);
    // Blue would reveal even a one pixel band, which could appear if the aspect of 1.77775 were
    // taken as narrower than the frame.
    set_int(&in->z.z, vfilter_type_input, VFILTER_P_OUTER_FILL_COLOR, color(0, 0, 255));
    show(&in->z.z);
    ASSERT_EQ(provide(ctx, 0, 720, 576, solid_rgb(720, 576, RED), 1.4222f), 0);
    picture p = o.paint_and_read(0);
    EXPECT_FALSE(in->z.outer_fill);
    EXPECT_EQ(p.count_off(0, 0, 320, 180, RED), 0);
}

TEST_F(Sources, TheOrientationFrameThroughAnInputIsUpright) {
    vinput *in = vinput_create(o.out(), 7);
    viewer *v = viewer_create(o.out(), &in->z.z);
    cwu_obj_release(in);
    // Same size as the output, so each output pixel can be compared with one source pixel, to
    // within 1 per channel for rounding.
    std::vector<uint8_t> want(320 * 180 * 3);
    vcontext_test_frame_pixels(want.data());
    ASSERT_EQ(vcontext_provide_test_frame(ctx, 7), 0);
    // Painted directly, and sampled through the input's texbuf.
    for (vfilter *shown : {&in->z.z, &v->z}) {
        o.set_source(shown);
        picture p = o.paint_and_read(0);
        int wrong = 0;
        for (int y = 0; y < 180; y++)
            for (int x = 0; x < 320; x++) {
                // Row 0 is the top row in both the frame buffer and the picture read back, so a
                // vertical flip anywhere on the way shows up as wrong pixels.
                const uint8_t *w = &want[((size_t)y * 320 + x) * 3];
                wrong += diff(p.at(x, y), {w[0], w[1], w[2], 255}) > 1;
            }
        EXPECT_EQ(wrong, 0) << (shown == &v->z ? "through the texbuf" : "directly");
        // The marks: top left and bottom right, the L at the bottom left.
        EXPECT_EQ(p.at(0, 0), (rgba{255, 255, 255, 255}));
        EXPECT_EQ(p.at(319, 179), (rgba{255, 255, 255, 255}));
        EXPECT_EQ(p.at(20, 175), (rgba{255, 255, 255, 255}));
        EXPECT_EQ(p.at(20, 4), BLACK);
        o.clear_source();
    }
    cwu_obj_release(v);
}

TEST_F(Sources, InputNumbersOutsideTheProvidersShowBlack) {
    // Red goes into the first and the last input, so a bad number clamped to either end would show
    // red instead of black.
    ASSERT_EQ(provide(ctx, 0, 16, 9, solid_rgb(16, 9, RED)), 0);
    ASSERT_EQ(provide(ctx, 10, 16, 9, solid_rgb(16, 9, RED)), 0);
    for (int32_t index : {11, 12, -2, 1000, INT32_MIN}) {
        SCOPED_TRACE(index);
        vinput *in = vinput_create(o.out(), index);
        // A number no provider has is stored as -1, the same as a source bound to no input.
        EXPECT_EQ(in->z.link.input_index, -1);
        o.set_source(&in->z.z);
        cwu_obj_release(in);
        picture p = o.paint_and_read(0);
        EXPECT_EQ(p.count_off(0, 0, 320, 180, BLACK), 0);
        o.clear_source();
    }
}

TEST_F(Sources, AFrameArrivingDuringAPaintIsShownFromTheNextPaint) {
    vinput *in = vinput_create(o.out(), 3);
    show(&in->z.z);
    ASSERT_EQ(provide(ctx, 3, 32, 18, solid_rgb(32, 18, RED)), 0);
    EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, 320, 180, RED), 0);
    // The painter holds the output's lock; the provider uploads and then
    // waits for the lock to hand the picture over.
    voutput *out = o.out();
    out->lock(out);
    // Starts at 1 so that the check for 0 passes only after the provider thread has stored its
    // result.
    std::atomic<int32_t> result{1};
    std::thread provider([&] { result = provide(ctx, 3, 32, 18, solid_rgb(32, 18, GREEN)); });
    vcontext_slot *slot = &ctx->slots[3];
    bool waiting = false;
    // The limit turns a provider that does not reach the source into a failed check rather than an
    // endless wait.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !waiting && std::chrono::steady_clock::now() < end;) {
        cwu_cs_enter(slot->lock);
        // current names the source the dispatch has got to, and is read under the slot's lock.
        // Once it is this input, the provider cannot hand over the frame before the output's lock
        // is free.
        waiting = slot->current == &in->z.link;
        cwu_cs_leave(slot->lock);
        if (!waiting)
            std::this_thread::yield();
    }
    // Must not be an ASSERT: returning here would leave the output locked and destroy a thread
    // that has not been joined, which ends the program.
    EXPECT_TRUE(waiting);
    // The green picture is already uploaded but not handed over, so the paint still has to show
    // red.
    EXPECT_EQ(o.paint_and_read(20).count_off(0, 0, 320, 180, RED), 0);
    // Unlock before join. The provider waits for this lock, so the other order would hang.
    out->unlock(out);
    provider.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(o.paint_and_read(40).count_off(0, 0, 320, 180, GREEN), 0);
}

namespace {

// The rectangle of a pattern square around pixel centre (cx, cy) of the
// 320 x 180 frame: half size 0.1 mixer units.
struct square_px {
    // Pixel edges with y counted downwards; x1 and y1 are the first column and row past the
    // square.
    int x0, y0, x1, y1;
};
square_px square_at(float mx, float my) {
    // Mixer units to pixels, with y turned over. The centre (0.8, 0) gives x = 160 + 0.45 * 160 =
    // 232 and y = 90, and with half sizes of 9 the square runs from 223 to 241 and from 81 to 99.
    const float cx = 160 + mx / A * 160, cy = 90 - my * 90;
    const float hx = 0.1f / A * 160, hy = 0.1f * 90;
    return {(int)std::lround(cx - hx), (int)std::lround(cy - hy), (int)std::lround(cx + hx),
            (int)std::lround(cy + hy)};
}

// Pixels off the expected picture: red inside the squares, bg elsewhere,
// skipping 1 px around each square's edges.
int count_off_squares(const picture &p, const square_px (&sq)[2], rgba bg) {
    int n = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            bool inside = false, edge = false;
            for (const square_px &s : sq) {
                if (x >= s.x0 - 1 && x <= s.x1 && y >= s.y0 - 1 && y <= s.y1) {
                    // For a square from 223 to 241 this takes columns 224 to 239 as its inside.
                    // Columns 222, 223, 240 and 241 count as edge and are not compared.
                    const bool in = x >= s.x0 + 1 && x < s.x1 - 1 && y >= s.y0 + 1 && y < s.y1 - 1;
                    inside = inside || in;
                    edge = edge || !in;
                }
            }
            // A pixel on one square's edge is still checked if it lies well inside the other.
            if (edge && !inside)
                continue;
            n += diff(p.at(x, y), inside ? RED : bg) > 1;
        }
    return n;
}

} // namespace

TEST_F(Sources, GeneratorSquaresOrbitAndItsTexbufRepaintsEveryFrame) {
    vgen *g = vgen_create(o.out());
    EXPECT_EQ(g->z.z.z.clazz, &vgen_class);
    set_int(&g->z.z, vfilter_type_gen, VFILTER_P_TEST_PATTERN, VGEN_PATTERN_SQUARES);
    set_int(&g->z.z, vfilter_type_gen, VFILTER_P_BG_COLOR, color(0, 0, 255));
    viewer *v = viewer_create(o.out(), &g->z.z);
    // The viewer keeps the generator alive, so g stays valid up to the release of v.
    cwu_obj_release(g);
    for (vfilter *shown : {&g->z.z, &v->z}) {
        SCOPED_TRACE(shown == &v->z ? "through the texbuf" : "directly");
        o.set_source(shown);
        struct {
            int32_t t;
            float angle;
        } times[] = {{0, 0}, {500, (float)M_PI / 2}, {2250, (float)M_PI / 4}};
        for (const auto &c : times) {
            SCOPED_TRACE(c.t);
            picture p = o.paint_and_read(c.t);
            EXPECT_EQ(g->z.z.output_format->width, 1280);
            EXPECT_EQ(g->z.z.output_format->height, 720);
            // A moving pattern must not be marked static, or the texbuf would go on showing the
            // first frame.
            EXPECT_FALSE(g->z.z.texbuf_static);
            const float x = 0.8f * std::cos(c.angle), y = 0.8f * std::sin(c.angle);
            // At 0 and 500 ms the squares have turned by a multiple of a quarter and are upright.
            // At 2250 ms they stand at 45 degrees, where square_at no longer gives their outline,
            // so just the centres are checked.
            if (c.t % 500 == 0) {
                // Axis-aligned squares: every pixel checked.
                const square_px sq[2] = {square_at(x, y), square_at(-x, -y)};
                EXPECT_EQ(count_off_squares(p, sq, BLUE), 0);
            }
            // The centres are red, the frame's centre is not.
            for (float sign : {1.0f, -1.0f}) {
                const square_px s = square_at(sign * x, sign * y);
                EXPECT_EQ(p.at((s.x0 + s.x1) / 2, (s.y0 + s.y1) / 2), RED);
            }
            // The squares keep clear of the middle: their centres are 0.8 away and their corners
            // reach 0.14 from those.
            EXPECT_EQ(p.at(160, 90), BLUE);
        }
        o.clear_source();
    }
    cwu_obj_release(v);
}


TEST_F(Sources, StaticGeneratorTexbufPaintsAgainWhenItsColourChanges) {
    vgen *g = vgen_create(o.out());
    set_int(&g->z.z, vfilter_type_gen, VFILTER_P_BG_COLOR, color(255, 0, 0));
    viewer *v = viewer_create(o.out(), &g->z.z);
    cwu_obj_release(g);
    show(&v->z);
    EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, 320, 180, RED), 0);
    // A plain colour needs no repaint, and its texbuf is small, 16 pixels wide instead of the
    // pattern's 1280.
    EXPECT_TRUE(g->z.z.texbuf_static);
    EXPECT_EQ(g->z.z.output_format->width, 16);
    EXPECT_EQ(o.paint_and_read(40).count_off(0, 0, 320, 180, RED), 0);
    // Setting the property has to make the static texbuf stale. If it did not, the viewer would go
    // on sampling the red one.
    set_int(&g->z.z, vfilter_type_gen, VFILTER_P_BG_COLOR, color(0, 255, 0));
    EXPECT_EQ(o.paint_and_read(80).count_off(0, 0, 320, 180, GREEN), 0);
}

TEST_F(Sources, GeneratorOutlinePatternIsDrawnDirectlyAndThroughItsTexbuf) {
    // Lines one pixel wide: painted into an output of the texbuf's own size
    // (1280 x 720) so that sampling the texbuf loses none of them.
    const int W = 1280, H = 720;
    output big(W, H);
    ASSERT_TRUE(big.ok());
    vgen *g = vgen_create(big.out());
    set_int(&g->z.z, vfilter_type_gen, VFILTER_P_TEST_PATTERN, VGEN_PATTERN_OUTLINE);
    viewer *v = viewer_create(big.out(), &g->z.z);
    cwu_obj_release(g);
    const rgba orange = {255, 128, 0, 255};
    // Maps -1 to 1 onto the pixels: col(0.5) is 960, and row(0.5) is 180 because rows count
    // downwards.
    auto col = [&](float ndc) { return (int)std::lround((ndc + 1) / 2 * W); };
    auto row = [&](float ndc) { return (int)std::lround((1 - ndc) / 2 * H); };
    for (vfilter *shown : {&g->z.z, &v->z}) {
        SCOPED_TRACE(shown == &v->z ? "through the texbuf" : "directly");
        big.set_source(shown);
        picture p = big.paint_and_read(0);
        EXPECT_EQ(g->z.z.output_format->width, W);
        EXPECT_TRUE(g->z.z.texbuf_static);
        // The corner mark's long line at y = -0.9 from x = 0.1 - w to
        // w - 0.1 (w the half width): one row, orange all along.
        const int x0 = col(-1 + 0.1f / A) + 2, x1 = col(1 - 0.1f / A) - 2;
        // The line may land on a row next to the computed one, so five rows are tried and the best
        // one counts. It must be orange over the whole range, from column 38 to 1241, which makes
        // 1204 pixels.
        int best = 0;
        for (int y = row(-0.9f) - 2; y <= row(-0.9f) + 2; y++) {
            int n = 0;
            for (int x = x0; x < x1; x++)
                n += diff(p.at(x, y), orange) <= 1;
            best = std::max(best, n);
        }
        EXPECT_EQ(best, x1 - x0);
        // The diamond crosses y = +-0.5 at x = +-w/2, with a thin line; the
        // middle of the frame stays bg.
        EXPECT_EQ(p.count_off(col(-0.3f), row(0.3f), col(0.3f), row(-0.3f), BLACK), 0);
        for (float y : {0.5f, -0.5f})
            for (float x : {0.5f, -0.5f}) {
                int n = 0;
                // In pixels the diamond's side moves 640 columns over 360 rows, about 1.8 to a
                // row. A thin line therefore lights one to three pixels of this row, and a missing
                // or thick one fails.
                for (int c = col(x) - 6; c < col(x) + 6; c++)
                    n += diff(p.at(c, row(y)), orange) <= 1;
                EXPECT_GE(n, 1) << x << "," << y;
                EXPECT_LE(n, 3) << x << "," << y;
            }
        big.clear_source();
    }
    cwu_obj_release(v);
}

namespace {

// Holds the loader queue until opened (also when a check fails).
struct loader_gate {
    std::mutex m;
    std::condition_variable cv;
    bool open_ = false;
    // Puts a job on the loader queue that blocks until open() is called, so loads requested later
    // are held back.
    explicit loader_gate(vcontext *ctx) { cwu_dq_async_f(ctx->loader_queue, this, _wait); }
    ~loader_gate() { open(); }
    void open() {
        std::lock_guard<std::mutex> l(m);
        open_ = true;
        cv.notify_all();
    }
    static void _wait(void *arg) {
        auto *g = static_cast<loader_gate *>(arg);
        std::unique_lock<std::mutex> l(g->m);
        // The condition covers a gate opened before the job began to wait, as well as wakeups
        // without a notification.
        g->cv.wait(l, [g] { return g->open_; });
    }
};

} // namespace

TEST_F(Sources, GeneratorShowsItsColourUntilTheImageHasLoaded) {
    const std::string dir = gl_test_tmpdir("vgen-image");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/quadrants.png";
    // 64 x 36 has the frame's aspect, so the image covers the output without bands.
    ASSERT_TRUE(png_test_write(path, 64, 36, PNG_FORMAT_RGB, quadrant_rgb(64, 36)));
    char *url = cwu_apl_path_to_file_url(path.c_str());
    vres_image_def *d = vres_image_def_create();
    vres_image_def_set_url(d, url);
    vres_image_def_make_immutable(d);
    free(url);
    vres *req = nullptr;
    {
        // The gate has to be queued before the request below, or the image might be loaded before
        // the first paint.
        loader_gate gate(ctx);
        req = vcontext_load_res_async(ctx, &d->z, nullptr, nullptr, nullptr);
        vgen *g = vgen_create(o.out());
        set_int(&g->z.z, vfilter_type_gen, VFILTER_P_BG_COLOR, color(0, 0, 255));
        // The property holds a pointer to the request, so the address of that pointer is passed.
        vfilter_set_prop(&g->z.z, def_of(vfilter_type_gen, VFILTER_P_IMAGE_RES), &req);
        show(&g->z.z);
        EXPECT_EQ(req->entry.load(), nullptr);
        EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, 320, 180, BLUE), 0);
        EXPECT_EQ(g->image, nullptr);
        // Open before the barrier, which waits for the loader queue and could not return while the
        // gate holds it.
        gate.open();
        vcontext_loader_barrier(ctx);
        ASSERT_NE(req->entry.load(), nullptr);
        picture p = o.paint_and_read(40);
        // Loading alone does not set the image. It was null after the first paint and is taken up
        // by a paint once the request has its entry.
        EXPECT_NE(g->image, nullptr);
        EXPECT_EQ(g->z.z.input_format->width, 64);
        EXPECT_EQ(g->z.z.input_format->height, 36);
        // The quadrants, upright, away from the lines where they meet.
        EXPECT_EQ(p.count_off(0, 0, 156, 86, RED), 0);
        // Each image pixel covers 5 x 5 output pixels, so filtering blends up to 2.5 pixels on
        // either side of the middle. The ranges stay 4 pixels away from it.
        EXPECT_EQ(p.count_off(164, 0, 320, 86, GREEN), 0);
        EXPECT_EQ(p.count_off(0, 94, 156, 180, BLUE), 0);
        EXPECT_EQ(p.count_off(164, 94, 320, 180, {255, 255, 255, 255}), 0);
        // Taken out of the graph it gives its GL objects and the image back,
        // and takes the image again when it is shown again.
        cwu_obj_retain(g);
        // The output drops its reference here. The extra one taken above keeps g readable, and
        // show() gives it up again below.
        o.clear_source();
        EXPECT_EQ(g->image, nullptr);
        EXPECT_FALSE(g->z.connected);
        show(&g->z.z);
        EXPECT_EQ(o.paint_and_read(60).count_off(0, 0, 156, 86, RED), 0);
        EXPECT_NE(g->image, nullptr);
        // A request without a picture again: the colour.
        vres *none = nullptr;
        vfilter_set_prop(&g->z.z, def_of(vfilter_type_gen, VFILTER_P_IMAGE_RES), &none);
        EXPECT_EQ(o.paint_and_read(80).count_off(0, 0, 320, 180, BLUE), 0);
        EXPECT_EQ(g->image, nullptr);
    }
    o.clear_source();
    cwu_obj_release(req);
    cwu_obj_release(d);
    // Waits for the loader queue to finish before the file and its directory are removed.
    vcontext_loader_barrier(ctx);
    remove(path.c_str());
    rmdir(dir.c_str());
}

TEST_F(Sources, GeneratorUsesTheSlotOfSourcesBoundToNoInput) {
    vgen *g = vgen_create(o.out());
    vcontext_slot *dummy = &ctx->slots[VCONTEXT_DUMMY_SLOT];
    // A generator has no input of its own and carries -1, which connects it to the dummy slot.
    EXPECT_EQ(g->z.link.input_index, -1);
    o.set_source(&g->z.z);
    ASSERT_NE(dummy->connections, nullptr);
    EXPECT_EQ(dummy->connections->source, &g->z.link);
    picture p = o.paint_and_read(0);
    EXPECT_EQ(p.count_off(0, 0, 320, 180, BLACK), 0);
    o.clear_source();
    // This needs the dummy slot to have been empty before the test: a source left there by another
    // would still be listed.
    EXPECT_EQ(dummy->connections, nullptr);
    cwu_obj_release(g);
}

TEST_F(Sources, RegistrationLetsMakersCreateInputsAndGenerators) {
    // The calls below go through function pointers, so the installation has to come first.
    vrender_install();
    ASSERT_NE(vmaker_render.input_create, nullptr);
    ASSERT_NE(vfilter_type_input.create, nullptr);
    ASSERT_NE(vfilter_type_gen.create, nullptr);
    vfilter *gen = vfilter_type_gen.create(o.out());
    EXPECT_EQ(gen->z.clazz, &vgen_class);
    cwu_obj_release(gen);
    vfilter *unbound = vfilter_type_input.create(o.out());
    EXPECT_EQ(unbound->z.clazz, &vinput_class);
    // The filter pointer can be cast back because the filter is the first part of a vinput. With
    // no number given, the new input is bound to nothing.
    EXPECT_EQ(reinterpret_cast<vinput *>(unbound)->z.link.input_index, -1);
    cwu_obj_release(unbound);
    // Input makers, one of them with a number no provider has.
    ASSERT_EQ(provide(ctx, 5, 16, 9, solid_rgb(16, 9, GREEN)), 0);
    // Input 5 has a green picture. The maker with number 12 has to give a working filter all the
    // same, showing black and leaving input 5 unconnected.
    for (int32_t index : {5, 12}) {
        SCOPED_TRACE(index);
        vmaker_input *m = vmaker_input_create(index);
        vfilter *f = m->z.z.create_filter(&m->z.z, o.out(), nullptr, false);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->z.clazz, &vinput_class);
        show(f);
        EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, 320, 180, index == 5 ? GREEN : BLACK), 0);
        EXPECT_EQ(vcontext_input_is_connected(ctx, 5), index == 5);
        o.clear_source();
        cwu_obj_release(m);
    }
}

namespace {
// Kept outside the test because the callback has no argument through which a counter could be
// passed.
int frames_told = 0;
void count_frame(vfilter *, int32_t channel, int32_t, bool) {
    // -1 stands for the filter's own frame, not one that came in through an input channel.
    EXPECT_EQ(channel, -1);
    frames_told++;
}
} // namespace

TEST_F(Sources, OnlyOutputsThatDrawOnTheirOwnAreToldOfArrivingFrames) {
    voutput *shown = voutput_create(ctx);
    // The two outputs differ in on_demand, and both sources listen to input 8, so one frame
    // reaches both links.
    ASSERT_NE(shown, nullptr);
    ASSERT_FALSE(shown->on_demand);
    ASSERT_TRUE(o.out()->on_demand);
    vinput *told = vinput_create(shown, 8);
    vinput *untold = vinput_create(o.out(), 8);
    // The filter's own callback is replaced by the counter. The link's callback is left as it is,
    // since that one decides whether to pass the frame on.
    told->z.z.frame_arrived = count_frame;
    untold->z.z.frame_arrived = count_frame;
    shown->set_source(shown, &told->z.z);
    o.set_source(&untold->z.z);
    // Reset after both sources are in place, so that just the frames provided below count.
    frames_told = 0;
    ASSERT_EQ(provide(ctx, 8, 16, 9, solid_rgb(16, 9, RED)), 0);
    // Two sources got the frame and one was told. A count of 2 would mean the output on demand was
    // notified too.
    EXPECT_EQ(frames_told, 1);
    shown->clear_source(shown);
    // Once the source has left its output, a further frame must not add to the count.
    ASSERT_EQ(provide(ctx, 8, 16, 9, solid_rgb(16, 9, RED)), 0);
    EXPECT_EQ(frames_told, 1);
    o.clear_source();
    cwu_obj_release(told);
    cwu_obj_release(untold);
    cwu_obj_release(shown);
}

TEST(SourcesDeathTest, AnOwnerWithoutVideoContextIsFatal) {
    // In this style the child process runs the test program afresh instead of carrying on from a
    // fork, which matters when other threads, such as the loader's, may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    voutput bare;
    // An output of zero bytes has a null context, the one state the constructors must refuse. The
    // process has to end with the given text on its error output.
    memset(static_cast<void *>(&bare), 0, sizeof(bare));
    EXPECT_DEATH(vinput_create(&bare, 0), "missing video context");
    EXPECT_DEATH(vgen_create(&bare), "missing video context");
}
