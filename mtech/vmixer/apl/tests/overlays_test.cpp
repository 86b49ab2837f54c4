// The banner, the overlay and the scale filter rendered into a 320 x 180
// image output, against boxes and blends computed from their formulas: the
// frame spans -aspect..aspect by -1..1, the output's projection is
// diag(1/aspect, 1), and a blend of colour C at alpha a over B gives
// C a + B (1 - a).
#include "vfilter_overlays.h"

#include "overlay_test_images.h"
#include "vmaker_logo.h"
#include "vmaker_render.h"
#include "vrender_install.h"
#include "vrender_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vrender_test;

namespace {

// Each fixture test builds a filter on the output, feeds it an input or an image request, makes it
// the output's source, paints at a chosen millisecond time and compares the pixels read back with
// a computed expectation. box_of turns frame units into pixels, blend computes the mixed colour,
// and count_wrong joins the two into a number of bad pixels that should be 0. The output holds the
// filter once it is the source, so tests drop their own reference early and go on using the
// pointer until the source is cleared. The two item tests need no output and look at the item list
// and the reference counts directly.
constexpr int W = 320, H = 180;
constexpr float ASPECT = 16.0f / 9.0f;

struct rgb {
    int r, g, b;
};

// A rectangle of frame units {centre, half extents} in output pixels
// (from the top left).
struct pixel_box {
    float x0, y0, x1, y1;
};

// Frame y grows upwards and pixel y downwards, so the top edge y0 comes from cy + hh and the
// bottom edge y1 from cy - hh. For example, centre (0.5, -0.25) with half extents (0.889, 0.5)
// gives x from 125 to 285 and y from 67.5 to 157.5.
pixel_box box_of(float cx, float cy, float hw, float hh) {
    return {(1 + (cx - hw) / ASPECT) * W / 2, (1 - (cy + hh)) * H / 2,
            (1 + (cx + hw) / ASPECT) * W / 2, (1 - (cy - hh)) * H / 2};
}

// Pixels whose colour is off by more than tol: `inside` within the box,
// `outside` elsewhere; pixels within 1 px of an edge are not judged.
int count_wrong(const picture &p, pixel_box b, rgb inside, rgb outside, int tol = 1) {
    int wrong = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            // Pixels are judged at their centres, since box edges may fall between pixels, as
            // 112.5 does.
            const float px = x + 0.5f, py = y + 0.5f;
            const bool near_x = std::fabs(px - b.x0) < 1 || std::fabs(px - b.x1) < 1;
            const bool near_y = std::fabs(py - b.y0) < 1 || std::fabs(py - b.y1) < 1;
            const bool in_x = px > b.x0 && px<b.x1, in_y = py> b.y0 && py < b.y1;
            // The skipped band follows the box's outline only: being near the x of a side edge
            // counts only where y is within or near the box. Without the second condition, whole
            // rows and columns of the background would go unchecked.
            if ((near_x && (in_y || near_y)) || (near_y && (in_x || near_x))) continue;
            const rgb want = in_x && in_y ? inside : outside;
            const rgba got = p.at(x, y);
            if (std::abs(got.r - want.r) > tol || std::abs(got.g - want.g) > tol ||
                std::abs(got.b - want.b) > tol)
                wrong++;
        }
    return wrong;
}

// C a + B (1 - a), per channel, rounded.
rgb blend(rgb c, float a, rgb b) {
    auto mix = [&](int x, int y) { return int(std::lround(x * a + y * (1 - a))); };
    return {mix(c.r, b.r), mix(c.g, b.g), mix(c.b, b.b)};
}

const uint8_t RED[4] = {255, 0, 0, 255};
const rgb BLUE = {0, 0, 255};
const rgb BLACK = {0, 0, 0};

class Overlays : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the output
    // and the folder without checking them again.
    void SetUp() override {
        ASSERT_TRUE(o.ok());
        ASSERT_TRUE(files.ok());
    }
    // This runs even when an assertion ended the test early, so the graph is dropped and the image
    // loader, which is shared by the whole process, is reset for the next test. The fixture's
    // members are destroyed after it, so the loader barrier comes before the image files are
    // deleted.
    void TearDown() override {
        o.clear_source();
        vcontext_set_image_loader(nullptr);
        vcontext_loader_barrier(gl_test_context());
    }
    // A solid blue input for the filter's channel 0.
    solid *blue_input(vfilter *f) {
        solid *s = solid_create(o.out(), color(0, 0, 255));
        f->put_input(f, 0, &s->z);
        cwu_obj_release(s);
        return s;
    }
    output o{W, H};
    overlay_test_files files;
};

// Sets the banner's image_res property to the request.
void set_image_res(vfilter *banner, vres_image *request) {
    void *value = request;
    vfilter_set_prop(banner, vfilter_type_banner.defs[3], &value);
}

// The search runs over the banner's own table, so this serves banners only, and an id that is not
// in the table sets nothing.
void set_float(vfilter *f, int32_t prop_id, float v) {
    for (int32_t i = 0; i < vfilter_type_banner.def_count; i++)
        if (vfilter_type_banner.defs[i]->prop_id == prop_id)
            vfilter_set_prop(f, vfilter_type_banner.defs[i], &v);
}

} // namespace

TEST_F(Overlays, BannerDrawsItsImageCentredAtItsScaleAndPosition) {
    vres_image *request =
        overlay_test_load(gl_test_context(), files.solid_png("hd.png", 1920, 1080, RED));
    ASSERT_NE(overlay_test_image(request), nullptr);
    struct Case {
        const char *what;
        float pos_x, pos_y, scale;
    } cases[] = {{"default", 0, 0, 0.25f}, {"moved", 0.5f, -0.25f, 0.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vfilter *banner = vfilter_banner_create(o.out());
        blue_input(banner);
        set_image_res(banner, request);
        // The first case sets none of the three properties, so it tests the values a new banner
        // starts with. 0.25 is exact in binary, so comparing floats with == is reliable here.
        if (c.scale != 0.25f) {
            set_float(banner, VFILTER_P_POS_X, c.pos_x);
            set_float(banner, VFILTER_P_POS_Y, c.pos_y);
            set_float(banner, VFILTER_P_SCALE, c.scale);
        }
        o.set_source(banner);
        cwu_obj_release(banner);
        // Half height `scale`, half width scale x 1920 / 1080: the default is
        // a 0.889 x 0.5 rectangle in the middle.
        const pixel_box b = box_of(c.pos_x, c.pos_y, c.scale * 1920 / 1080, c.scale);
        // These literal pixels check box_of itself: half width 0.444 over an aspect of 1.778 is a
        // quarter, so the left edge is (1 - 0.25) x 160 = 120, and the bottom edge is 1.25 x 90 =
        // 112.5.
        if (c.scale == 0.25f) {
            EXPECT_NEAR(b.x0, 120, 1e-3);
            EXPECT_NEAR(b.y1, 112.5, 1e-3);
        }
        EXPECT_EQ(count_wrong(o.paint_and_read(0), b, {255, 0, 0}, BLUE), 0);
        o.clear_source();
    }
    cwu_obj_release(request);
}

TEST_F(Overlays, BannerFollowsItsImageProperty) {
    const uint8_t green[4] = {0, 255, 0, 255};
    vres_image *red = overlay_test_load(gl_test_context(), files.solid_png("red.png", 64, 36, RED));
    // A square image: the banner takes its shape.
    vres_image *square =
        overlay_test_load(gl_test_context(), files.solid_png("green.png", 32, 32, green));
    // This banner gets no input, so black is expected around the image. The test keeps its own
    // reference to the end because it changes the property between frames.
    vfilter *banner = vfilter_banner_create(o.out());
    o.set_source(banner);
    set_image_res(banner, red);
    // The property holds its own reference: the caller's may go.
    cwu_obj_release(red);
    EXPECT_EQ(
        count_wrong(o.paint_and_read(0), box_of(0, 0, 0.25f * 64 / 36, 0.25f), {255, 0, 0}, BLACK),
        0);
    set_image_res(banner, square);
    // Equal half extents in frame units make a square in pixels: 45 x 45, from (137.5, 67.5) to
    // (182.5, 112.5).
    EXPECT_EQ(count_wrong(o.paint_and_read(0), box_of(0, 0, 0.25f, 0.25f), {0, 255, 0}, BLACK), 0);
    // With its image taken away the banner must draw nothing, not the last picture it had.
    set_image_res(banner, nullptr);
    EXPECT_EQ(count_wrong(o.paint_and_read(0), box_of(0, 0, 0, 0), BLACK, BLACK), 0);
    cwu_obj_release(banner);
    cwu_obj_release(square);
}

// The three cases reach a blend by different routes but follow one formula, with the picture's
// alpha times the progress as the weight. The opaque image gives {128, 0, 128}; both translucent
// ones have weight 128 / 255 x 0.5 = 0.251 and give {64, 0, 191}. Treating premultiplied colour as
// straight would apply the alpha twice and darken the red.
TEST_F(Overlays, OverlayAtHalfProgressDrawsItsImageAtHalfOpacity) {
    const uint8_t translucent[4] = {255, 0, 0, 128};
    struct Case {
        const char *what;
        const uint8_t *rgba; // null: the premultiplied loader's picture
        float alpha;         // the picture's alpha
    } cases[] = {{"opaque", RED, 1.0f},
                 {"straight alpha", translucent, 128 / 255.0f},
                 {"premultiplied", nullptr, OVERLAY_TEST_PREMULTIPLIED_RGBA[3] / 255.0f}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "item" + std::to_string(n++) + ".png";
        // The test's loader ignores the file's content and makes a 16 x 9 picture, which has the
        // same shape as the 64 x 36 file, so one expected box serves all the cases. It is
        // installed only around this one synchronous load.
        if (!c.rgba) vcontext_set_image_loader(overlay_test_premultiplied_loader);
        vres_image *request = overlay_test_load(
            gl_test_context(), files.solid_png(name.c_str(), 64, 36, c.rgba ? c.rgba : RED));
        vcontext_set_image_loader(nullptr);
        const vcontext_image *image = overlay_test_image(request);
        ASSERT_NE(image, nullptr);
        // This makes sure the case really covers the kind of picture it names, before any pixel is
        // judged.
        EXPECT_EQ((image->flags & VCONTEXT_IMAGE_PREMULTIPLIED) != 0, !c.rgba);

        vfilter *f = vfilter_overlay_create(o.out());
        blue_input(f);
        auto *overlay = reinterpret_cast<vfilter_overlay *>(f);
        vfilter_overlay_set_rect(overlay, 0, {0.0f, 0.0f, 0.0f, 0.5f});
        vfilter_overlay_set_image(overlay, 0, request);
        cwu_obj_release(request);
        // The progress is set by hand and the clock is never started, so the frame at time 0 is
        // painted at exactly one half.
        f->set_progress(f, 0.5f);
        o.set_source(f);
        cwu_obj_release(f);
        // Half height 0.5, half width 0.5 x 16 / 9: the middle quarter.
        const rgb want = blend({255, 0, 0}, c.alpha * 0.5f, BLUE);
        EXPECT_EQ(count_wrong(o.paint_and_read(0), box_of(0, 0, 0.5f * 16 / 9, 0.5f), want, BLUE),
                  0)
            << want.r << "," << want.g << "," << want.b;
        o.clear_source();
    }
}

// The image and its rectangle are set as for a visible overlay, so only the progress, left at its
// starting value, keeps the red out of the picture.
TEST_F(Overlays, OverlayAtProgressZeroShowsItsInputAndDetachesWhenAsked) {
    vres_image *request =
        overlay_test_load(gl_test_context(), files.solid_png("logo.png", 64, 36, RED));
    for (bool detach : {false, true}) {
        SCOPED_TRACE(detach);
        vfilter *f = vfilter_overlay_create(o.out());
        solid *input = blue_input(f);
        vfilter_overlay_set_rect(reinterpret_cast<vfilter_overlay *>(f), 0, {0, 0, 0, 0.5f});
        vfilter_overlay_set_image(reinterpret_cast<vfilter_overlay *>(f), 0, request);
        f->set_auto_detach(f, detach);
        o.set_source(f);
        cwu_obj_release(f);
        EXPECT_EQ(count_wrong(o.paint_and_read(0), box_of(0, 0, 0, 0), BLUE, BLUE), 0);
        // After that frame the input stands in the overlay's place.
        EXPECT_EQ(o.out()->input, detach ? &input->z : f);
        o.clear_source();
    }
    cwu_obj_release(request);
}

TEST_F(Overlays, OverlayFadesWithItsClock) {
    vres_image *request =
        overlay_test_load(gl_test_context(), files.solid_png("fade.png", 64, 36, RED));
    vfilter *f = vfilter_overlay_create(o.out());
    blue_input(f);
    vfilter_overlay_set_rect(reinterpret_cast<vfilter_overlay *>(f), 0, {0.25f, 0.5f, 9.0f, 0.25f});
    vfilter_overlay_set_image(reinterpret_cast<vfilter_overlay *>(f), 0, request);
    cwu_obj_release(request);
    o.set_source(f);
    cwu_obj_release(f);
    // This only asks for a start: the first frame painted afterwards fixes the time the fade
    // counts from. The paint at 1000 below is therefore needed, even though its pixels are not
    // read.
    f->run_forward(f);
    // One second: at 250 ms a quarter, at 1000 ms all of it. The item sits at
    // (0.25 x aspect, 0.5) whatever its stored width.
    const pixel_box b = box_of(0.25f * ASPECT, 0.5f, 0.25f * 16 / 9, 0.25f);
    o.paint(1000);
    for (int t : {1250, 2000}) {
        const float p = (t - 1000) / 1000.0f;
        EXPECT_EQ(count_wrong(o.paint_and_read(t), b, blend({255, 0, 0}, p, BLUE), BLUE), 0) << t;
    }
    // The clock stops by itself once the progress reaches 1. The overlay is still the output's
    // source then, which keeps `f` valid here.
    EXPECT_FALSE(f->running);
}

// A null owner is enough because nothing is painted. Writing to index n makes the list n + 1 long,
// and items created on the way must be zeroed, or a later release would follow a garbage image
// pointer.
TEST(OverlayItems, SettingItemNGrowsTheListWithEmptyItems) {
    vfilter *f = vfilter_overlay_create(nullptr);
    auto *overlay = reinterpret_cast<vfilter_overlay *>(f);
    vfilter_overlay_set_rect(overlay, 3, {0.1f, 0.2f, 0.3f, 0.4f});
    ASSERT_EQ(overlay->items.count, 4);
    for (int i = 0; i < 3; i++) {
        const vfilter_overlay_item &item = overlay->items.items[i];
        EXPECT_EQ(item.x, 0);
        EXPECT_EQ(item.y, 0);
        EXPECT_EQ(item.width, 0);
        EXPECT_EQ(item.height, 0);
        EXPECT_EQ(item.image, nullptr);
    }
    EXPECT_EQ(overlay->items.items[3].y, 0.2f);
    EXPECT_EQ(overlay->items.items[3].height, 0.4f);
    EXPECT_EQ(overlay->items.items[3].image, nullptr);

    // Items hold their requests: replacing or clearing gives them back.
    vres_image *a = vres_image_create(nullptr);
    vres_image *b = vres_image_create(nullptr);
    // The counts below add up the test's own reference and one for each item holding the request.
    // `a` goes from 2 to 1 when item 40 is replaced; `b` is then held by item 40 and the test,
    // reaches 3 with item 3, falls to 2 when item 3 is cleared, and to 1 when the overlay is
    // released.
    vfilter_overlay_set_image(overlay, 40, a);
    EXPECT_EQ(overlay->items.count, 41);
    EXPECT_EQ(a->z.z.counter.load(), 2);
    vfilter_overlay_set_image(overlay, 40, b);
    EXPECT_EQ(a->z.z.counter.load(), 1);
    vfilter_overlay_set_image(overlay, 3, b);
    EXPECT_EQ(b->z.z.counter.load(), 3);
    vfilter_overlay_set_image(overlay, 3, nullptr);
    EXPECT_EQ(b->z.z.counter.load(), 2);
    EXPECT_EQ(overlay->items.items[3].height, 0.4f); // the rectangle stays
    cwu_obj_release(f);
    EXPECT_EQ(b->z.z.counter.load(), 1);
    cwu_obj_release(a);
    cwu_obj_release(b);
}

// The DeathTest suffix makes GoogleTest run this suite ahead of the others. Each statement dies in
// a child process, so the overlay here stays intact and is released as usual.
TEST(OverlayItemsDeathTest, NegativeIndexesAreFatal) {
    vfilter *f = vfilter_overlay_create(nullptr);
    auto *overlay = reinterpret_cast<vfilter_overlay *>(f);
    EXPECT_DEATH(vfilter_overlay_set_rect(overlay, -1, {0, 0, 0, 0}), "invalid negative count");
    EXPECT_DEATH(vfilter_overlay_set_image(overlay, -2, nullptr), "invalid negative count");
    cwu_obj_release(f);
}

TEST_F(Overlays, ScaleStretchesItsInputsPicture) {
    const std::vector<uint8_t> rgb_bytes = quadrant_rgb(W, H);
    struct Case {
        float sx, sy;
        bool flip_x, flip_y;
    } cases[] = {{1, 1, false, false}, {1, -1, false, true}, {-1, 1, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << "," << c.sy);
        vfilter *scale = vfilter_scale_create(o.out());
        EXPECT_EQ(scale->z.clazz, &vfilter_scale_class);
        picture_filter *pic = picture_create(o.out(), rgb_bytes.data(), W, H);
        scale->put_input(scale, 0, &pic->z);
        cwu_obj_release(pic);
        vfilter_scale_set(scale, c.sx, c.sy);
        o.set_source(scale);
        cwu_obj_release(scale);
        const picture p = o.paint_and_read(0);
        int wrong = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // The expected pixel is read from the source picture at the mirrored position:
                // with x scaled by -1, output column 0 must show source column 319. Scaling by 1
                // on both axes must give the picture back unchanged.
                const int sx = c.flip_x ? W - 1 - x : x, sy = c.flip_y ? H - 1 - y : y;
                const uint8_t *want = &rgb_bytes[((size_t)sy * W + sx) * 3];
                const rgba got = p.at(x, y);
                wrong += std::abs(got.r - want[0]) > 1 || std::abs(got.g - want[1]) > 1 ||
                         std::abs(got.b - want[2]) > 1;
            }
        EXPECT_EQ(wrong, 0);
        o.clear_source();
    }
}

TEST_F(Overlays, LogoMakerDrivesAnOverlayThroughTheSeam) {
    // The install must come first, because the maker below creates its filter through this table
    // of functions.
    vrender_install();
    ASSERT_EQ(vmaker_render.overlay_create, vfilter_overlay_create);
    EXPECT_EQ(vfilter_type_overlay.create, vfilter_overlay_create);
    EXPECT_EQ(vfilter_type_banner.create, vfilter_banner_create);
    EXPECT_EQ(vfilter_type_scale.create, vfilter_scale_create);
    vres_image *request =
        overlay_test_load(gl_test_context(), files.solid_png("logo.png", 40, 40, RED));
    vmaker_logo *logo = vmaker_logo_create();
    vmaker *m = &logo->z;
    *static_cast<float *>(vmaker_prop_value(m, VMAKER_LOGO_X)) = -0.5f;
    *static_cast<float *>(vmaker_prop_value(m, VMAKER_LOGO_Y)) = 0.5f;
    // The image slot owns a reference, so it is filled through the storing function rather than by
    // plain assignment as the two floats are; that lets the test release its own right after.
    vprop_store_object(vmaker_prop_value(m, VMAKER_LOGO_IMAGE_RES), request);
    cwu_obj_release(request);
    vfilter *f = m->create_filter(m, o.out(), nullptr, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->z.clazz, &vfilter_overlay_class);
    o.set_source(f);
    cwu_obj_release(f);
    // The maker shows its logo at once (progress 1): a square of half height
    // 0.2 (the default height) at (-0.5 x aspect, 0.5).
    EXPECT_EQ(count_wrong(o.paint_and_read(0), box_of(-0.5f * ASPECT, 0.5f, 0.2f, 0.2f),
                          {255, 0, 0}, BLACK),
              0);
    o.clear_source();
    cwu_obj_release(logo);
}
