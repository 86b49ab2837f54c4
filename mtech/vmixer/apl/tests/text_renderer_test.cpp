// The text renderer: the style read into settings, and images checked
// against Pango's own layout of the same text.
#include "vmixer_text_renderer.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>

namespace {

// The caller owns the returned definition and gives it back with cwu_obj_release. The text and
// style are set first because the definition is made immutable before it is handed out. A null
// style sets nothing, so the renderer's defaults apply.
vres_text_def *text_def(const char *text, const char *style) {
    vres_text_def *d = vres_text_def_create();
    vres_text_def_set_text(d, text);
    if (style)
        vres_def_set_style(&d->z, style);
    vres_text_def_make_immutable(d);
    return d;
}

// On a 256 pixel high target .25vh comes to 32 pixels, for the font size and for both side
// paddings. There is no vertical padding, so the image height must equal the height of the text
// alone.
const char *kPlaceholder = "font-size: .25vh; color:#ff0000; background-color:#000000;"
                           "padding-left:.25vh; padding-right:.25vh";

// The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
// pixels. Alpha sits in the top 8 bits, with red, green and blue below it.
uint32_t pixel(cairo_surface_t *s, int x, int y) {
    const uint8_t *row = cairo_image_surface_get_data(s) + (size_t)y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t *>(row)[x];
}

} // namespace

// One vw or vh is half the target's width or height: 0.1 x 1920 / 2 = 96 and 0.25 x 256 / 2 = 32.
// Pixels pass through unchanged.
TEST(TextStyle, LengthsUseHalfTheTargetAUnit) {
    EXPECT_FLOAT_EQ(vtext_px_for(VTEXT_UNIT_PX, 12, 1920, 1080), 12);
    EXPECT_FLOAT_EQ(vtext_px_for(VTEXT_UNIT_VW, 0.1f, 1920, 1080), 96);
    EXPECT_FLOAT_EQ(vtext_px_for(VTEXT_UNIT_VH, 0.25f, 455, 256), 32);
}

// Padding is stored as top, right, bottom, left, and the radii end with bottom-left at index 3.
// One value fills all four and two padding values alternate. A list of three is dropped whole,
// leaving zeros. A word that is no length is skipped without being counted, and a later
// single-side setting overrides the shorthand.
TEST(TextStyle, ShorthandsAndListsFollowTheirCounts) {
    struct Case {
        const char *style;
        float padding[4];
        float radius[4];
    } cases[] = {
        {"padding: 10px 20px", {10, 20, 10, 20}, {0, 0, 0, 0}},
        {"padding: 1px 2px 3px 4px", {1, 2, 3, 4}, {0, 0, 0, 0}},
        {"padding: 1px 2px 3px", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"padding: 5px; padding-left: 7px", {5, 5, 5, 7}, {0, 0, 0, 0}},
        {"border-radius: 3px", {0, 0, 0, 0}, {3, 3, 3, 3}},
        {"border-radius: 1px 2px 3px 4px", {0, 0, 0, 0}, {1, 2, 3, 4}},
        {"border-radius: 1px 2px 3px", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"border-radius: 1px bogus 2px 3px 4px", {0, 0, 0, 0}, {1, 2, 3, 4}},
        {"border-bottom-left-radius: 9px", {0, 0, 0, 0}, {0, 0, 0, 9}},
    };
    for (const Case &c : cases) {
        vtext_style s = vtext_style_parse(c.style, 1920, 1080);
        for (int i = 0; i < 4; i++) {
            EXPECT_FLOAT_EQ(s.padding[i], c.padding[i]) << c.style << " padding " << i;
            EXPECT_FLOAT_EQ(s.radius[i], c.radius[i]) << c.style << " radius " << i;
        }
    }
}

TEST(TextStyle, SettingsAndDefaults) {
    vtext_style d = vtext_style_parse(nullptr, 1920, 1080);
    EXPECT_FLOAT_EQ(d.font_size, 16);
    EXPECT_EQ(d.align, VTEXT_ALIGN_CENTER);
    EXPECT_EQ(d.families.at(0), "Helvetica Neue");
    // Settings that cannot be used keep their defaults and do not stop the parse: width comes
    // after the bad font-size and is still read.
    vtext_style s = vtext_style_parse(
        "font-family: \"DejaVu Sans\", serif; font-weight: bold; font-style: oblique;"
        "text-align: justify; line-height: 20px; text-transform: capitalize; color: #00ff00;"
        "font-size: nonsense; width: 100px",
        1920, 1080);
    ASSERT_EQ(s.families.size(), 2u);
    EXPECT_EQ(s.families[0], "DejaVu Sans");
    EXPECT_EQ(s.bold, VTEXT_TRAIT_ON);
    EXPECT_EQ(s.italic, VTEXT_TRAIT_ON);
    EXPECT_EQ(s.align, VTEXT_ALIGN_JUSTIFY);
    EXPECT_FLOAT_EQ(s.line_height, 0); // a unit is not a multiple
    EXPECT_EQ(s.transform, VTEXT_TRANSFORM_CAPITALIZE);
    EXPECT_TRUE(s.has_color);
    // The colour is packed as RGBA, with alpha in the lowest byte; a six-digit colour is opaque.
    EXPECT_EQ(s.color, 0x00ff00ffu);
    EXPECT_FLOAT_EQ(s.font_size, 16);
    EXPECT_FLOAT_EQ(s.width, 100);
}

TEST(TextStyle, RadiiLargerThanASideAreScaledTogether) {
    float r[4] = {60, 60, 0, 0};
    // The two top radii add up to 120 on a side of 100, so they shrink by 100/120, from 60 to 50.
    vtext_normalize_radii(r, 100, 200);
    EXPECT_FLOAT_EQ(r[0], 50);
    EXPECT_FLOAT_EQ(r[1], 50);
    float fits[4] = {10, 20, 30, 40};
    // The largest sum along a side is 30 + 40 = 70, which fits in 100, so nothing changes.
    vtext_normalize_radii(fits, 100, 100);
    EXPECT_FLOAT_EQ(fits[3], 40);
}

TEST(TextRenderer, PlaceholderIsRedOnOpaqueBlackWithPadding) {
    vres_text_def *def = text_def("Missing", kPlaceholder);
    VMixerTextRenderer r(def, 455, 256);
    cairo_surface_t *img = r.render();
    ASSERT_NE(img, nullptr);
    EXPECT_FLOAT_EQ(r.style().font_size, 32);
    EXPECT_FLOAT_EQ(r.style().padding[3], 32);
    EXPECT_FLOAT_EQ(r.style().padding[1], 32);
    // The opaque background fills the whole rectangle, so the image needs no alpha channel; the
    // rounded case below gets ARGB32.
    EXPECT_EQ(cairo_image_surface_get_format(img), CAIRO_FORMAT_RGB24);
    const int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
    // The same layout made with Pango directly gives the text box.
    cairo_surface_t *scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t *cr = cairo_create(scratch);
    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *font = pango_font_description_from_string("Helvetica Neue");
    // An absolute size is in device units, so the font is 32 pixels high whatever the resolution.
    // A size in points would be scaled by it and the boxes would differ.
    pango_font_description_set_absolute_size(font, 32 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "Missing", -1);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    EXPECT_EQ(w, logical.width + 64);
    EXPECT_EQ(h, logical.height);
    // Lengths are reported in units where the target's height is 2. The width is divided by the
    // height too, which keeps the units square.
    EXPECT_NEAR(r.liWidth(), w * 2.0 / 256, 1e-4);
    EXPECT_NEAR(r.liHeight(), h * 2.0 / 256, 1e-4);
    // The baseline comes in Pango units, unlike the pixel extents above, and has to be divided by
    // PANGO_SCALE.
    EXPECT_NEAR(r.liAscender(), pango_layout_get_baseline(layout) / (double)PANGO_SCALE * 2 / 256,
                1e-4);
    // Red text inside the ink box, black everywhere else (the padding
    // columns included).
    int red = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t p = pixel(img, x, y) & 0xFFFFFF;
            // The text starts after the left padding of 32. The box is a pixel wider than the ink
            // on each side, to allow for antialiased edges.
            const bool inside = x >= 32 + ink.x - 1 && x <= 32 + ink.x + ink.width &&
                                y >= ink.y - 1 && y <= ink.y + ink.height;
            if (!inside)
                ASSERT_EQ(p, 0u) << x << "," << y;
            else if (p != 0) {
                // Antialiasing blends red with black, so the red value may vary but green and blue
                // stay zero. Only full red is counted.
                EXPECT_EQ(p & 0xFFFF, 0u) << "only red at " << x << "," << y;
                red += (p >> 16) == 0xFF;
            }
        }
    // An all-black image would pass every check in the loop, so this proves that text was drawn.
    EXPECT_GT(red, 50);
    g_object_unref(layout);
    pango_font_description_free(font);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    cwu_obj_release(def);
}

TEST(TextRenderer, RoundedBackgroundIsTransparentOutsideTheArcs) {
    vres_text_def *def = text_def(
        "Hi", "width: 100px; height: 60px; background-color: #0000ff; border-radius: 20px");
    VMixerTextRenderer r(def, 1920, 1080);
    cairo_surface_t *img = r.render();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(cairo_image_surface_get_format(img), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(cairo_image_surface_get_width(img), 100);
    EXPECT_EQ(cairo_image_surface_get_height(img), 60);
    // Corner pixels lie outside the arcs, pixels a radius in lie inside.
    EXPECT_EQ(pixel(img, 0, 0) >> 24, 0u);
    // The centre of this pixel is about 27.6 from the arc's centre at (80, 40), beyond the radius
    // of 20.
    EXPECT_EQ(pixel(img, 99, 59) >> 24, 0u);
    EXPECT_EQ(pixel(img, 20, 20), 0xFF0000FFu);
    EXPECT_EQ(pixel(img, 50, 2), 0xFF0000FFu);
    cwu_obj_release(def);
}

TEST(TextRenderer, OversizedAndEmptyLayoutsGiveNoImage) {
    vres_text_def *huge = text_def("x", "width: 100000px; height: 100000px");
    VMixerTextRenderer a(huge, 1920, 1080);
    EXPECT_EQ(a.render(), nullptr);
    // The layout size can still be read when no image was made.
    EXPECT_GT(a.liWidth(), 0);
    // Without text, width or padding the box has no area to draw.
    vres_text_def *empty = text_def("", nullptr);
    VMixerTextRenderer b(empty, 1920, 1080);
    EXPECT_EQ(b.render(), nullptr);
    cwu_obj_release(huge);
    cwu_obj_release(empty);
}

TEST(TextRenderer, AWidthWrapsTheText) {
    vres_text_def *one = text_def("alpha beta gamma delta", nullptr);
    vres_text_def *wrapped = text_def("alpha beta gamma delta", "width: 80px");
    VMixerTextRenderer a(one, 1920, 1080), b(wrapped, 1920, 1080);
    ASSERT_NE(a.render(), nullptr);
    ASSERT_NE(b.render(), nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(b.render()), 80);
    // More than twice the height of the single line means that the text broke into at least three
    // lines.
    EXPECT_GT(cairo_image_surface_get_height(b.render()),
              2 * cairo_image_surface_get_height(a.render()));
    cwu_obj_release(one);
    cwu_obj_release(wrapped);
}
