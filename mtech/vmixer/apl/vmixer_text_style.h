// The style of a rendered text: the CSS-like declarations of a text
// definition read into settings, with lengths in pixels of a render target.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

enum vtext_align { VTEXT_ALIGN_LEFT, VTEXT_ALIGN_CENTER, VTEXT_ALIGN_RIGHT, VTEXT_ALIGN_JUSTIFY };
enum vtext_transform {
    VTEXT_TRANSFORM_NONE,
    VTEXT_TRANSFORM_UPPER,
    VTEXT_TRANSFORM_LOWER,
    VTEXT_TRANSFORM_CAPITALIZE
};
// A trait the style sets on, sets off, or leaves to the font.
enum vtext_trait { VTEXT_TRAIT_FONT, VTEXT_TRAIT_ON, VTEXT_TRAIT_OFF };
// Units of pxFor: height-relative, width-relative, pixels.
enum { VTEXT_UNIT_VH = 0, VTEXT_UNIT_VW = 1, VTEXT_UNIT_PX = 2 };

struct vtext_style {
    std::vector<std::string> families{"Helvetica Neue"};
    vtext_trait italic = VTEXT_TRAIT_FONT;
    vtext_trait bold = VTEXT_TRAIT_FONT;
    float font_size = 16;
    bool has_color = false;
    uint32_t color = 0;      // 0xRRGGBBAA
    uint32_t background = 0; // 0: none
    vtext_align align = VTEXT_ALIGN_CENTER;
    float width = NAN, height = NAN;
    float radius[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
    float padding[4] = {0, 0, 0, 0}; // top, right, bottom, left
    float line_height = 0;
    vtext_transform transform = VTEXT_TRANSFORM_NONE;

    bool has_radius() const { return radius[0] > 0 || radius[1] > 0 || radius[2] > 0 || radius[3] > 0; }
    bool opaque() const { return (background & 0xFF) == 0xFF; }
};

// A length in pixels: px as it stands, vw half the target width a unit,
// anything else half the target height a unit.
float vtext_px_for(int unit, float value, float target_width, float target_height);
// Reads the declarations (null or empty: the defaults); values that do not
// parse leave their setting as it was.
vtext_style vtext_style_parse(const char *style, float target_width, float target_height);
// Scales the radii so that the radii of no side add up to more than it.
void vtext_normalize_radii(float radius[4], float width, float height);
