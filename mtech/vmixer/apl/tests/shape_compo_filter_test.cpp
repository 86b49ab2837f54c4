// The shape-composition filter rendered into a 320 x 180 image output:
// compositions read from template texts, animated by the filter's clock at
// fixed paint times, against boxes and colours computed from the shapes'
// values (one vh is half the height, 90 pixels; x = u frame units lands on
// pixel column 160 + u x 90).
#include "vfilter_shape_compo.h"

#include "overlay_test_compo.h"
#include "overlay_test_images.h"
#include "vfilter_overlays.h"
#include "vmaker_shape_compo.h"
#include "voverlay_geometry.h"
#include "vrender_install.h"
#include "vrender_test_util.h"
#include "vres_text_def.h"
#include "vshape_image.h"
#include "vshape_rect.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vrender_test;

namespace {

constexpr int W = 320, H = 180;

struct rgb {
    int r, g, b;
};

// The bounding box of the pixels that differ from the background by more
// than 8 in some channel; empty (x0 > x1) when there is none.
struct found_box {
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    int count = 0;
};

found_box find(const picture &p, rgb background) {
    found_box b;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const rgba c = p.at(x, y);
            if (std::abs(c.r - background.r) <= 8 && std::abs(c.g - background.g) <= 8 &&
                std::abs(c.b - background.b) <= 8)
                continue;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
            b.count++;
        }
    return b;
}

// Expects the changed pixels to fill the box of centre (cx, cy) and half
// extents (hw, hh) in frame units, within a pixel at each edge.
void expect_box(const found_box &b, float cx, float cy, float hw, float hh) {
    const float x0 = 160 + (cx - hw) * 90, x1 = 160 + (cx + hw) * 90;
    const float y0 = 90 - (cy + hh) * 90, y1 = 90 - (cy - hh) * 90;
    EXPECT_NEAR(b.x0, x0, 1.0);
    EXPECT_NEAR(b.x1 + 1, x1, 1.0);
    EXPECT_NEAR(b.y0, y0, 1.0);
    EXPECT_NEAR(b.y1 + 1, y1, 1.0);
}

// Pixels of the rectangle [x0, x1) x [y0, y1) whose colour is off by more
// than one step.
int count_off(const picture &p, int x0, int y0, int x1, int y1, rgb want) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const rgba c = p.at(x, y);
            n += std::abs(c.r - want.r) > 1 || std::abs(c.g - want.g) > 1 ||
                 std::abs(c.b - want.b) > 1;
        }
    return n;
}

// Pixels of the box within one step of the colour.
int count_of(const picture &p, const found_box &b, rgb want) {
    return (b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1) -
           count_off(p, b.x0, b.y0, b.x1 + 1, b.y1 + 1, want);
}

class ShapeCompoFilter : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(o.ok()); }
    void TearDown() override {
        o.clear_source();
        vcontext_loader_barrier(gl_test_context());
    }
    // A new filter showing the composition, in the output's channel; the
    // output holds it.
    vfilter_shape_compo *show(vshape_compo *compo, vshape_resources *resources = nullptr) {
        vfilter *f = vfilter_shape_compo_create(o.out());
        auto *me = reinterpret_cast<vfilter_shape_compo *>(f);
        vfilter_shape_compo_set_compo(me, compo, resources);
        o.set_source(f);
        cwu_obj_release(f);
        return me;
    }
    // A solid input of the colour in channel c.
    void feed(vfilter_shape_compo *f, int c, int32_t colour) {
        solid *s = solid_create(o.out(), colour);
        f->z.put_input(&f->z, c, &s->z);
        cwu_obj_release(s);
    }
    output o{W, H};
};

} // namespace

TEST_F(ShapeCompoFilter, AnInAnimationMovesItsShapeAlongTheClock) {
    overlay_test_compo_ref c(
        "<template><shapes>"
        "<rect id='bar' y='0.25vh' width='0.5vh' height='0.5vh' color='#00ff00'/>"
        "</shapes><animations>"
        "<animation shape='bar' attr='x' phase='in' from='-1vh' to='1vh'/>"
        "</animations></template>");
    ASSERT_NE(c.compo, nullptr);
    vfilter_shape_compo *f = show(c.compo);
    EXPECT_EQ(f->state, VSHAPE_COMPO_STATE_RESOLVE);
    f->z.run_forward(&f->z);
    // One second from -1 to 1: at 0, 500 and 1000 ms.
    const struct {
        int32_t t;
        float x;
    } times[] = {{5000, -1.0f}, {5500, 0.0f}, {6000, 1.0f}};
    for (const auto &at : times) {
        SCOPED_TRACE(at.t);
        const picture p = o.paint_and_read(at.t);
        expect_box(find(p, {0, 0, 0}), at.x, 0.25f, 0.25f, 0.25f);
        const int px = int(160 + at.x * 90);
        EXPECT_EQ(count_off(p, px - 20, 45, px + 20, 85, {0, 255, 0}), 0);
    }
    EXPECT_FALSE(f->z.running);
    EXPECT_EQ(f->state, VSHAPE_COMPO_STATE_SETTLED);
}

TEST_F(ShapeCompoFilter, ABackwardRunPlaysTheOutAnimationsFromTheirStart) {
    overlay_test_compo_ref c(
        "<template><shapes>"
        "<rect id='bar' x='-0.5vh' width='0.5vh' height='0.5vh' color='#ffffff'/>"
        "</shapes><animations>"
        "<animation shape='bar' attr='x' phase='in' from='-2vh'/>"
        "<animation shape='bar' attr='y' phase='out' from='0vh' to='-0.5vh'/>"
        "</animations></template>");
    ASSERT_NE(c.compo, nullptr);
    vfilter_shape_compo *f = show(c.compo);
    f->z.set_duration(&f->z, 2.0f);
    f->z.run_backward(&f->z);
    // Progress 1 down to 0 over two seconds: "out" runs at 1 - progress,
    // and the "in" animation of x stays where the composition put it.
    const struct {
        int32_t t;
        float y;
    } times[] = {{0, 0.0f}, {500, -0.125f}, {2000, -0.5f}};
    for (const auto &at : times) {
        SCOPED_TRACE(at.t);
        expect_box(find(o.paint_and_read(at.t), {0, 0, 0}), -0.5f, at.y, 0.25f, 0.25f);
    }
    EXPECT_FALSE(f->z.running);
    EXPECT_EQ(f->z.progress, 0.0f);
}

TEST_F(ShapeCompoFilter, ARectangleAtHalfOpacityHalvesItsAlpha) {
    // Colour 0xFF000080 at opacity 0.5 over black: red at alpha 0.25.
    overlay_test_compo_ref c(
        "<template><shapes>"
        "<rect id='r' width='2vw' height='2vh' alpha='50%' color='rgba(255,0,0,0.502)'/>"
        "</shapes></template>");
    ASSERT_NE(c.compo, nullptr);
    ASSERT_EQ(reinterpret_cast<vshape_rect *>(c.compo->shapes->items[0])->color, 0xFF000080u);
    vfilter_shape_compo *f = show(c.compo);
    f->z.set_progress(&f->z, 1.0f);
    const int red = int(std::lround(255 * (128 / 255.0) * 0.5));
    EXPECT_EQ(red, 64);
    const picture p = o.paint_and_read(0);
    EXPECT_EQ(count_off(p, 0, 0, W, H, {red, 0, 0}), 0);
    // The destination alpha is kept.
    EXPECT_EQ(p.at(10, 10).a, 255);
}

TEST_F(ShapeCompoFilter, ShapesTurnScaleAndShiftByTheirAnchor) {
    // A 1 x 0.5 bar turned a quarter turn is 0.5 wide and 1 high; scaled by
    // 0.5 and anchored on its right edge it ends at its position.
    struct Case {
        const char *attrs;
        float cx, cy, hw, hh;
    } cases[] = {
        {"rotation='90deg'", 0, 0, 0.25f, 0.5f},
        {"scale='50%' anchor-x='100%'", -0.25f, 0, 0.25f, 0.125f},
        {"anchor-y='-0.5vh'", 0, 0.25f, 0.5f, 0.25f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.attrs);
        overlay_test_compo_ref c(std::string("<template><shapes><rect id='r' width='1vh' "
                                             "height='0.5vh' color='#ffffff' ") +
                                 k.attrs + "/></shapes></template>");
        ASSERT_NE(c.compo, nullptr);
        vfilter_shape_compo *f = show(c.compo);
        f->z.set_progress(&f->z, 1.0f);
        expect_box(find(o.paint_and_read(0), {0, 0, 0}), k.cx, k.cy, k.hw, k.hh);
        o.clear_source();
    }
}

TEST_F(ShapeCompoFilter, PixelLengthsCountPixelsOfTheOutput) {
    // On 180 lines a pixel is 2 / 180 frame units: 90 px is one unit.
    overlay_test_compo_ref c(
        "<template><shapes>"
        "<rect id='r' x='45px' y='-9px' width='90px' height='45px' color='#ffffff'/>"
        "</shapes></template>");
    ASSERT_NE(c.compo, nullptr);
    vfilter_shape_compo *f = show(c.compo);
    f->z.set_progress(&f->z, 1.0f);
    const found_box b = find(o.paint_and_read(0), {0, 0, 0});
    expect_box(b, 0.5f, -0.1f, 0.5f, 0.25f);
    EXPECT_EQ(b.x0, 160);
    EXPECT_EQ(b.x1 + 1, 250);
}

TEST_F(ShapeCompoFilter, VideoShapesShowTheirChannelAtTheirOpacity) {
    struct Case {
        const char *attrs;
        bool windowed; // drawn into its box, else across the frame
        float opacity; // 0: nothing drawn
    } cases[] = {
        {"channel='1' width='1vh' height='1vh'", true, 1.0f},
        {"channel='1' width='1vh' height='1vh' alpha='50%'", true, 0.5f},
        {"channel='1' width='1vh' height='1vh' alpha='0%'", true, 0.0f},
        {"channel='1'", false, 1.0f},
        {"channel='7' width='1vh' height='1vh'", true, 0.0f},
        {"channel='-1'", false, 0.0f},
        {"channel='2' width='1vh' height='1vh'", true, 0.0f}, // nothing on channel 2
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.attrs);
        overlay_test_compo_ref c(std::string("<template><shapes><video id='v' ") + k.attrs +
                                 "/></shapes></template>");
        ASSERT_NE(c.compo, nullptr);
        vfilter_shape_compo *f = show(c.compo);
        feed(f, 1, color(255, 0, 0));
        f->z.set_progress(&f->z, 1.0f);
        const picture p = o.paint_and_read(0);
        const int red = int(std::lround(255 * k.opacity));
        if (!k.windowed) {
            EXPECT_EQ(count_off(p, 0, 0, W, H, {red, 0, 0}), 0);
        } else if (red == 0) {
            EXPECT_EQ(count_off(p, 0, 0, W, H, {0, 0, 0}), 0);
        } else {
            expect_box(find(p, {0, 0, 0}), 0, 0, 0.5f, 0.5f);
            EXPECT_EQ(count_off(p, 120, 50, 200, 130, {red, 0, 0}), 0);
        }
        o.clear_source();
    }
}

TEST_F(ShapeCompoFilter, ATextWithoutSizeIsDrawnAtItsLaidOutSize) {
    // An opaque background makes the laid-out box visible.
    vres_text_def *def = vres_text_def_create();
    vres_text_def_set_text(def, "Camera 1");
    vres_def_set_style(&def->z, "font-size: 30px; color: #ffffff; background-color: #0000ff");
    vres_text_def_make_immutable(def);
    const float target[2] = {W, H};
    float size[2] = {0, 0};
    vres *request = vcontext_load_res_sync(gl_test_context(), &def->z, target, size);
    cwu_obj_release(def);
    ASSERT_NE(request->entry.load(), nullptr);
    ASSERT_GT(size[0], 0.1f);
    vshape_resources *resources = vshape_resources_create();
    vshape_resources_set_item(resources, 0, &request->z, size[0], size[1]);
    cwu_obj_release(request);
    vshape_resources_make_immutable(resources);

    overlay_test_compo_ref c("<template><shapes><text id='t' x='0.5vh'>Camera 1</text>"
                             "</shapes></template>");
    ASSERT_NE(c.compo, nullptr);
    vfilter_shape_compo *f = show(c.compo, resources);
    cwu_obj_release(resources);
    f->z.set_progress(&f->z, 1.0f);
    const picture p = o.paint_and_read(0);
    const found_box b = find(p, {0, 0, 0});
    expect_box(b, 0.5f, 0, size[0] / 2, size[1] / 2);
    // Most of the box is the text's blue background (the glyphs are white).
    EXPECT_GT(count_of(p, b, {0, 0, 255}), (b.x1 - b.x0) * (b.y1 - b.y0) / 2);

    // At half opacity the picture blends by its alpha.
    overlay_test_compo_ref half("<template><shapes><text id='t' x='0.5vh' alpha='50%'>Camera 1"
                                "</text></shapes></template>");
    vfilter_shape_compo_set_compo(f, half.compo, f->resources);
    const picture q = o.paint_and_read(0);
    EXPECT_GT(count_of(q, b, {0, 0, 128}), (b.x1 - b.x0) * (b.y1 - b.y0) / 2);
    EXPECT_EQ(count_of(q, b, {0, 0, 255}), 0);
}

TEST_F(ShapeCompoFilter, ImagesBlendByTheirAlphaStraightOrPremultiplied) {
    overlay_test_files files;
    ASSERT_TRUE(files.ok());
    const uint8_t translucent[4] = {255, 0, 0, 128};
    for (bool premultiplied : {false, true}) {
        SCOPED_TRACE(premultiplied);
        // An image shape of 1 x 0.5 frame units at (-0.5, 0): the template
        // reader has no image element, so the shape is made here.
        vshape_compo *compo = vshape_compo_create();
        vshape_image *image = vshape_image_create();
        vshape *shape = &image->z.z;
        shape->parent = compo;
        const std::string url =
            files.solid_png(premultiplied ? "pm.png" : "straight.png", 64, 36, translucent);
        shape->set_prop(shape, "src", url.c_str());
        shape->set_prop(shape, "width", "1vh");
        shape->set_prop(shape, "height", "0.5vh");
        shape->set_prop(shape, "x", "-0.5vh");
        cwu_obj_list_add(compo->shapes, shape);
        cwu_obj_release(shape);
        vprop_mask changed{nullptr, 0};
        vshape_compo_make_immutable(compo, &changed);
        vprop_mask_free(&changed);

        if (premultiplied) vcontext_set_image_loader(overlay_test_premultiplied_loader);
        float size[2];
        vres *request = vcontext_load_res_sync(gl_test_context(), image->z.def, nullptr, size);
        vcontext_set_image_loader(nullptr);
        const vcontext_image *loaded = overlay_test_image(reinterpret_cast<vres_image *>(request));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ((loaded->flags & VCONTEXT_IMAGE_PREMULTIPLIED) != 0, premultiplied);
        vshape_resources *resources = vshape_resources_create();
        vshape_resources_set_item(resources, image->z.resource_index, &request->z, size[0],
                                  size[1]);
        cwu_obj_release(request);

        vfilter_shape_compo *f = show(compo, resources);
        cwu_obj_release(compo);
        cwu_obj_release(resources);
        f->z.set_progress(&f->z, 1.0f);
        const picture p = o.paint_and_read(0);
        const found_box b = find(p, {0, 0, 0});
        expect_box(b, -0.5f, 0, 0.5f, 0.25f);
        // Red at alpha 128 / 255 over black.
        EXPECT_EQ(count_off(p, b.x0 + 1, b.y0 + 1, b.x1, b.y1, {128, 0, 0}), 0);
        o.clear_source();
    }
}

TEST_F(ShapeCompoFilter, MissingResourcesAreSkipped) {
    overlay_test_compo_ref c("<template><shapes><text id='t'>a</text><text id='u'>b</text>"
                             "<rect id='r' width='0.5vh' height='0.5vh' color='#ffffff'/>"
                             "</shapes></template>");
    ASSERT_NE(c.compo, nullptr);
    // Resource 0 is empty and resource 1 beyond the table.
    vshape_resources *resources = vshape_resources_create();
    vshape_resources_set_item(resources, 0, nullptr, 1.0f, 1.0f);
    vfilter_shape_compo *f = show(c.compo, resources);
    cwu_obj_release(resources);
    f->z.set_progress(&f->z, 1.0f);
    expect_box(find(o.paint_and_read(0), {0, 0, 0}), 0, 0, 0.25f, 0.25f);
}

TEST_F(ShapeCompoFilter, AtProgressZeroChannelZeroShowsAloneAndTheFilterDetaches) {
    overlay_test_compo_ref c("<template><shapes>"
                             "<rect id='r' width='1vh' height='1vh' color='#ffffff'/>"
                             "</shapes></template>");
    ASSERT_NE(c.compo, nullptr);
    vfilter_shape_compo *f = show(c.compo);
    feed(f, 0, color(0, 0, 255));
    vfilter *input = f->channels[0];
    f->z.set_auto_detach(&f->z, true);
    EXPECT_EQ(count_off(o.paint_and_read(0), 0, 0, W, H, {0, 0, 255}), 0);
    EXPECT_EQ(o.out()->input, input);
}

TEST_F(ShapeCompoFilter, FormatFollowsTheOutputOrChannelZero) {
    overlay_test_compo_ref own("<template><shapes><rect id='r'/></shapes></template>");
    overlay_test_compo_ref other(
        "<template><shapes><video id='v' channel='1'/></shapes></template>");
    vfilter_shape_compo *f = show(own.compo);
    solid *s = solid_create(o.out(), color(0, 0, 255), 720, 576, 1.4222f);
    f->z.put_input(&f->z, 0, &s->z);
    cwu_obj_release(s);
    f->z.set_progress(&f->z, 1.0f);
    o.paint(0);
    EXPECT_EQ(f->format.width, W);
    EXPECT_EQ(f->format.height, H);
    EXPECT_NEAR(f->format.pixel_aspect, 180.0f * 16 / 9 / 320, 1e-5);
    // A first video shape on another channel: channel 0's format.
    vfilter_shape_compo_set_compo(f, other.compo, nullptr);
    o.paint(0);
    EXPECT_EQ(f->format.width, 720);
    EXPECT_EQ(f->format.height, 576);
    EXPECT_FLOAT_EQ(f->format.pixel_aspect, 1.4222f);
}

TEST_F(ShapeCompoFilter, SetCompoKeepsOrReplacesItsContent) {
    overlay_test_compo_ref a(
        "<template><shapes><rect id='r' x='1vh' y='2vh'/></shapes></template>");
    vfilter *filter = vfilter_shape_compo_create(o.out());
    auto *f = reinterpret_cast<vfilter_shape_compo *>(filter);
    EXPECT_EQ(f->state, VSHAPE_COMPO_STATE_NONE);
    vshape_resources *res = vshape_resources_create();
    vfilter_shape_compo_set_compo(f, a.compo, res);
    EXPECT_EQ(f->state, VSHAPE_COMPO_STATE_RESOLVE);
    EXPECT_EQ(f->value_count, a.compo->dimensions.count);
    EXPECT_EQ(a.compo->z.counter.load(), 2);
    EXPECT_EQ(res->z.counter.load(), 2);
    f->state = VSHAPE_COMPO_STATE_SETTLED;
    vfilter_shape_compo_set_compo(f, a.compo, res); // the same: nothing changes
    EXPECT_EQ(f->state, VSHAPE_COMPO_STATE_SETTLED);
    EXPECT_EQ(a.compo->z.counter.load(), 2);
    vfilter_shape_compo_set_compo(f, nullptr, nullptr);
    EXPECT_EQ(f->state, VSHAPE_COMPO_STATE_NONE);
    EXPECT_EQ(f->values, nullptr);
    EXPECT_EQ(a.compo->z.counter.load(), 1);
    EXPECT_EQ(res->z.counter.load(), 1);
    vfilter_shape_compo_set_compo(f, a.compo, res);
    cwu_obj_release(filter); // destroy gives both back
    EXPECT_EQ(a.compo->z.counter.load(), 1);
    EXPECT_EQ(res->z.counter.load(), 1);
    cwu_obj_release(res);
}

TEST_F(ShapeCompoFilter, TheMakerHandsItsCompositionToItsFilter) {
    vrender_install();
    ASSERT_EQ(vfilter_type_shape_compo.create, vfilter_shape_compo_create);
    ASSERT_NE(vmaker_shape_compo_filter.set_content, nullptr);
    vmaker_shape_compo *maker = vmaker_shape_compo_create();
    const std::string xml = "<template id='bar'><shapes>"
                            "<rect id='r' x='-0.5vh' width='0.5vh' height='0.5vh' color='#ff0000'/>"
                            "</shapes></template>";
    xmlTextReaderPtr r = cwu_libxml2_open_memory(xml.data(), xml.size(), "template.xml");
    ASSERT_NE(r, nullptr);
    while (cwu_libxml2_read(r) == 1 && xmlTextReaderNodeType(r) != CWU_XML_NODE_ELEMENT) {
    }
    ASSERT_EQ(maker->z.read_template(&maker->z, r), 1);
    xmlFreeTextReader(r);
    vfilter *filter = maker->z.create_filter(&maker->z, o.out(), nullptr, false);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->z.clazz, &vfilter_shape_compo_class);
    EXPECT_EQ(reinterpret_cast<vfilter_shape_compo *>(filter)->compo, maker->composition);
    o.set_source(filter);
    cwu_obj_release(filter);
    // Shown at once (the maker sets progress 1).
    expect_box(find(o.paint_and_read(0), {0, 0, 0}), -0.5f, 0, 0.25f, 0.25f);
    o.clear_source();
    cwu_obj_release(maker);
}
