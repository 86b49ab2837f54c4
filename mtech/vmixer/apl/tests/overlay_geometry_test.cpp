// Geometry of the banner, the overlay items, the scale filter and the shapes
// of a shape composition, against points computed by hand.
#include "voverlay_geometry.h"

#include "overlay_test_compo.h"

#include "vdim.h"
#include "vshape_compo.h"
#include "vshape_rect.h"
#include "vshape_resources.h"
#include "vshape_text.h"
#include "vshape_video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct point {
    float x, y;
};

point apply(const float m[16], float x, float y) {
    const float w = m[3] * x + m[7] * y + m[15];
    return point{(m[0] * x + m[4] * y + m[12]) / w, (m[1] * x + m[5] * y + m[13]) / w};
}

void expect_point(point p, float x, float y, const char *what) {
    EXPECT_NEAR(p.x, x, 1e-5) << what;
    EXPECT_NEAR(p.y, y, 1e-5) << what;
}

} // namespace

TEST(OverlayGeometry, BannerOfAFullHdImageAtTheDefaultScaleIsCentred) {
    const float da = voverlay_display_aspect(1920, 1080, 1.0f);
    EXPECT_NEAR(da, 16.0f / 9.0f, 1e-6);
    voverlay_rect r = voverlay_banner_rect(0, 0, 0.25f, da);
    EXPECT_NEAR(r.hw * 2, 0.889f, 1e-3);
    EXPECT_NEAR(r.hh * 2, 0.5f, 1e-6);
    EXPECT_EQ(r.cx, 0.0f);
    EXPECT_EQ(r.cy, 0.0f);
    // An anamorphic picture is as wide as it is shown.
    EXPECT_NEAR(voverlay_display_aspect(720, 576, 1.4222f), 1.7778f, 1e-3);
    EXPECT_EQ(voverlay_display_aspect(10, 0, 1), 0.0f);
    // Moved and scaled.
    r = voverlay_banner_rect(0.5f, -0.25f, 0.5f, 2.0f);
    EXPECT_EQ(r.cx, 0.5f);
    EXPECT_EQ(r.cy, -0.25f);
    EXPECT_EQ(r.hw, 1.0f);
    EXPECT_EQ(r.hh, 0.5f);
}

TEST(OverlayGeometry, OverlayItemsScaleTheirXByTheAspectAndFollowTheImageShape) {
    // The item's x is a fraction of the half width; its width follows the
    // image, whatever the item's stored width.
    voverlay_rect r = voverlay_item_rect(0.5f, -0.5f, 0.2f, 16.0f / 9.0f, 2.0f);
    EXPECT_NEAR(r.cx, 0.888889f, 1e-5);
    EXPECT_EQ(r.cy, -0.5f);
    EXPECT_NEAR(r.hw, 0.4f, 1e-6);
    EXPECT_NEAR(r.hh, 0.2f, 1e-6);
    // The unit quad's corners land on the rectangle's corners through the
    // output's projection diag(1/aspect, 1).
    float mvp[16] = {9.0f / 16.0f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m[16];
    voverlay_rect_matrix(mvp, r, m);
    expect_point(apply(m, 1, 1), (r.cx + r.hw) * 9 / 16, r.cy + r.hh, "upper right");
    expect_point(apply(m, -1, -1), (r.cx - r.hw) * 9 / 16, r.cy - r.hh, "lower left");
}

TEST(OverlayGeometry, ShapeMatrixPlacesTheUnitSquare) {
    struct Case {
        const char *what;
        voverlay_shape_xform t;
        // Where the unit square's centre and its upper right corner land.
        point centre, corner;
    } cases[] = {
        {"plain",
         {0.5f, -0.25f, 0, 1, 1, 0, 0, true, true, 0.4f, 0.2f},
         {0.5f, -0.25f},
         {0.7f, -0.15f}},
        {"scaled", {0, 0, 0, 2, 1, 0, 0, true, true, 0.4f, 0.2f}, {0, 0}, {0.4f, 0.2f}},
        // A quarter turn counter-clockwise: the upper right corner (w/2, h/2)
        // goes to (-h/2, w/2).
        {"rotated",
         {0.1f, 0.2f, float(M_PI / 2), 1, 1, 0, 0, true, true, 0.4f, 0.2f},
         {0.1f, 0.2f},
         {0.1f - 0.1f, 0.2f + 0.2f}},
        // Relative anchor 1: the right edge sits on the position.
        {"relative anchor",
         {0.5f, 0, 0, 1, 1, 1.0f, -1.0f, true, true, 0.4f, 0.2f},
         {0.3f, 0.1f},
         {0.5f, 0.2f}},
        // Absolute anchor 0.2 on a width of 0.4: shifted by 0.2 x 0.5 x s.
        {"absolute anchor",
         {0, 0, 0, 2, 1, 0.2f, 0.1f, false, false, 0.4f, 0.2f},
         {-0.2f, -0.1f},
         {0.2f, 0.1f}},
        // The anchor turns with the shape.
        {"rotated anchor",
         {0, 0, float(M_PI), 1, 1, 1.0f, 0, true, true, 0.4f, 0.2f},
         {0.2f, 0},
         {0.0f, -0.1f}},
    };
    for (const Case &c : cases) {
        float m[16];
        voverlay_shape_matrix(identity, c.t, m);
        expect_point(apply(m, 0, 0), c.centre.x, c.centre.y, c.what);
        expect_point(apply(m, 0.5f, 0.5f), c.corner.x, c.corner.y, c.what);
    }
}

TEST(OverlayGeometry, ShapeMatrixStaysFiniteForAZeroSizedAbsoluteAnchor) {
    voverlay_shape_xform t{0.3f, 0.1f, 0.5f, 1, 1, 0.2f, 0.4f, false, false, 0.0f, 0.0f};
    float m[16];
    voverlay_shape_matrix(identity, t, m);
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(std::isfinite(m[i])) << i;
    expect_point(apply(m, 0.5f, 0.5f), 0.3f, 0.1f, "collapsed onto the position");
}

TEST(OverlayGeometry, ShapeMatrixFollowsTheProjection) {
    const float mvp[16] = {0.5f, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    voverlay_shape_xform t{1.0f, 0.5f, 0, 1, 1, 0, 0, true, true, 1.0f, 0.5f};
    float m[16];
    voverlay_shape_matrix(mvp, t, m);
    expect_point(apply(m, 0.5f, 0.5f), 0.75f, -0.75f, "flipped and halved");
}

namespace {

struct compo_holder {
    vshape_compo *compo = vshape_compo_create();
    ~compo_holder() { cwu_obj_release(compo); }
    template <typename T> T *add(T *shape) {
        reinterpret_cast<vshape *>(shape)->parent = compo;
        cwu_obj_list_add(compo->shapes, shape);
        cwu_obj_release(shape);
        return shape;
    }
    // The values of the dimensions on a 1080-line picture of aspect 16:9.
    std::vector<float> values() const {
        std::vector<float> v(size_t(compo->dimensions.count));
        vdim_factors f = vdim_factors_of(vdim_render_target{16.0f / 9.0f, 1.0f});
        f.px = 2.0f / 1080.0f;
        vshape_compo_resolve_dims(compo, f, v.data());
        return v;
    }
};

} // namespace

TEST(OverlayGeometry, ShapeSettingsComeFromTheValuesWithTheirDefaults) {
    compo_holder c;
    vshape_rect *rect = c.add(vshape_rect_create());
    vshape *s = &rect->z;
    s->set_prop(s, "x", "0.5vh");
    s->set_prop(s, "y", "-108px");
    s->set_prop(s, "alpha", "50%");
    s->set_prop(s, "rotation", "90deg");
    s->set_prop(s, "anchor-x", "100%");
    s->set_prop(s, "anchor-y", "54px");
    s->set_prop(s, "width", "0.25vw");
    s->set_prop(s, "height", "216px");
    std::vector<float> v = c.values();
    voverlay_shape_xform t =
        voverlay_shape_xform_of(c.compo, s, nullptr, v.data(), int32_t(v.size()));
    EXPECT_FLOAT_EQ(t.x, 0.5f);
    EXPECT_FLOAT_EQ(t.y, -0.2f);
    EXPECT_FLOAT_EQ(t.opacity, 0.5f);
    EXPECT_NEAR(t.angle, float(M_PI / 2), 1e-6);
    EXPECT_FLOAT_EQ(t.scale, 1.0f); // not set
    EXPECT_FLOAT_EQ(t.anchor_x, 1.0f);
    EXPECT_TRUE(t.anchor_x_relative);
    EXPECT_FLOAT_EQ(t.anchor_y, 0.1f);
    EXPECT_FALSE(t.anchor_y_relative);
    EXPECT_FLOAT_EQ(t.width, 0.25f * 16 / 9);
    EXPECT_FLOAT_EQ(t.height, 0.4f);

    // Indexes beyond the buffer read as not set.
    t = voverlay_shape_xform_of(c.compo, s, nullptr, v.data(), 1);
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.opacity, 1.0f);
    EXPECT_EQ(t.scale, 1.0f);
    EXPECT_EQ(t.width, 0.0f);

    vshape_video *video = c.add(vshape_video_create());
    video->z.set_prop(&video->z, "width", "1vh");
    v = c.values();
    t = voverlay_shape_xform_of(c.compo, &video->z, nullptr, v.data(), int32_t(v.size()));
    EXPECT_FLOAT_EQ(t.width, 1.0f);
    EXPECT_EQ(t.height, 0.0f);
    EXPECT_EQ(t.opacity, 1.0f);
}

TEST(OverlayGeometry, TextWithoutSizeTakesTheSizeItsResourceReported) {
    compo_holder c;
    vshape_text *text = c.add(vshape_text_create());
    vshape *s = &text->z.z;
    s->set_prop(s, "content", "Jane");
    ASSERT_EQ(text->z.resource_index, 0);
    vshape_resources *res = vshape_resources_create();
    vshape_resources_set_item(res, 0, nullptr, 0.6f, 0.2f);
    std::vector<float> v = c.values();
    voverlay_shape_xform t = voverlay_shape_xform_of(c.compo, s, res, v.data(), int32_t(v.size()));
    EXPECT_FLOAT_EQ(t.width, 0.6f);
    EXPECT_FLOAT_EQ(t.height, 0.2f);
    // Without its entry the text has no size.
    t = voverlay_shape_xform_of(c.compo, s, nullptr, v.data(), int32_t(v.size()));
    EXPECT_EQ(t.width, 0.0f);
    text->z.resource_index = 3;
    t = voverlay_shape_xform_of(c.compo, s, res, v.data(), int32_t(v.size()));
    EXPECT_EQ(t.width, 0.0f);
    cwu_obj_release(res);
}

namespace {

const char *const moving_bar =
    "<template><shapes>"
    "<rect id='bar' x='54px' width='1vh' height='0.25vh' alpha='100%' color='#ff0000'/>"
    "</shapes><animations>"
    "<animation shape='bar' attr='x' phase='in' from='-1vh'/>"
    "<animation shape='bar' attr='alpha' phase='out' to='0%' delay='0.5t' duration='0.5t'/>"
    "</animations></template>";

} // namespace

TEST(ShapeCompoValues, ResolveThenAnimateInForwardAndOutBackward) {
    overlay_test_compo_ref c(moving_bar);
    ASSERT_NE(c.compo, nullptr);
    const vshape *bar = static_cast<const vshape *>(c.compo->shapes->items[0]);
    const int32_t n = c.compo->dimensions.count;
    std::vector<float> v(size_t(n), -99.0f);
    vdim_factors f = vdim_factors_of(vdim_render_target{16.0f / 9.0f, 1.0f});
    f.px = 2.0f / 1080.0f;
    auto x = [&] { return v[size_t(bar->x)]; };
    auto alpha = [&] { return v[size_t(bar->alpha)]; };

    // Resolved once, settled while the clock stands.
    int32_t s = voverlay_shape_compo_step(c.compo, VSHAPE_COMPO_STATE_RESOLVE, f, false, true, 1.0f,
                                          v.data(), n);
    EXPECT_EQ(s, VSHAPE_COMPO_STATE_SETTLED);
    EXPECT_FLOAT_EQ(x(), 0.1f);
    EXPECT_FLOAT_EQ(alpha(), 1.0f);
    v[size_t(bar->x)] = 7.0f; // a settled composition is not evaluated again
    EXPECT_EQ(voverlay_shape_compo_step(c.compo, s, f, false, true, 0.5f, v.data(), n),
              VSHAPE_COMPO_STATE_SETTLED);
    EXPECT_EQ(x(), 7.0f);

    // Forward: "in" at the progress.
    s = voverlay_shape_compo_step(c.compo, s, f, true, true, 0.5f, v.data(), n);
    EXPECT_EQ(s, VSHAPE_COMPO_STATE_ANIMATING);
    EXPECT_FLOAT_EQ(x(), (-1.0f + 0.1f) / 2);
    EXPECT_FLOAT_EQ(alpha(), 1.0f);

    // Backward at progress 0.25: "out" at 0.75, half-way through the fade.
    s = voverlay_shape_compo_step(c.compo, s, f, true, false, 0.25f, v.data(), n);
    EXPECT_EQ(s, VSHAPE_COMPO_STATE_ANIMATING);
    EXPECT_FLOAT_EQ(alpha(), 0.5f);
    s = voverlay_shape_compo_step(c.compo, s, f, true, false, 0.75f, v.data(), n);
    EXPECT_FLOAT_EQ(alpha(), 1.0f); // "out" at 0.25, before its delay

    // The clock stopped at the end of the backward run: the last values, then settled.
    s = voverlay_shape_compo_step(c.compo, s, f, false, false, 0.0f, v.data(), n);
    EXPECT_EQ(s, VSHAPE_COMPO_STATE_SETTLED);
    EXPECT_FLOAT_EQ(alpha(), 0.0f);

    EXPECT_EQ(voverlay_shape_compo_step(nullptr, s, f, true, true, 0.5f, v.data(), n),
              VSHAPE_COMPO_STATE_NONE);
}
