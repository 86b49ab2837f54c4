/*
 * Turns the CSS-like declarations of a text definition into a vtext_style whose lengths are pixels
 * of one render target. vtext_style_parse starts from the defaults and applies the declarations in
 * order, so a later one overrides an earlier one, while unknown properties and values that do not
 * parse change nothing. Lengths go through _reader, which holds the target size and leaves the
 * conversion to vtext_px_for. Fitting the radii to a box is a separate step,
 * vtext_normalize_radii, because it needs the size of that box.
 */
#include "vmixer_text_style.h"

#include "cwutil_css.h"
#include "cwutil_obj.h"
#include "cwutil_sr.h"

#include <algorithm>
#include <cstring>

// Relative lengths count in halves of the target, so a value of 2 spans it: 0.1 vh on a target
// 1080 high gives 0.1 * 0.5 * 1080 = 54 pixels.
float vtext_px_for(int unit, float value, float target_width, float target_height) {
    switch (unit) {
    case VTEXT_UNIT_PX:
        return value;
    case VTEXT_UNIT_VW:
        return value * 0.5f * target_width;
    case VTEXT_UNIT_VH:
        return value * 0.5f * target_height;
    default:
        CWU_ASSERT_FAIL("false");
    }
}

namespace {

struct _reader {
    float tw, th;

    // One length at the cursor.
    bool length(cwu_sr *sr, float *out) const {
        float number = 0;
        cwu_sr unit;
        // Non-finite numbers are refused, so the NAN that marks an undeclared width or height
        // cannot come out of a declaration.
        if (!cwu_css_read_length(sr, &number, &unit) || !std::isfinite(number))
            return false;
        // Any unit other than px and vw, an empty one included, counts as vh.
        int code = VTEXT_UNIT_VH;
        if (cwu_sr_cmp(&unit, "px") == 0)
            code = VTEXT_UNIT_PX;
        else if (cwu_sr_cmp(&unit, "vw") == 0)
            code = VTEXT_UNIT_VW;
        *out = vtext_px_for(code, number, tw, th);
        return true;
    }

    // The words of the value read as lengths; words that are not are skipped.
    std::vector<float> lengths(const cwu_sr *value) const {
        std::vector<float> out;
        cwu_sr sr = *value;
        while (sr.cursor < sr.end) {
            // The cast keeps bytes of 128 and up, as in UTF-8 text, from comparing as negative
            // where char is signed and passing for blanks.
            while (sr.cursor < sr.end && (unsigned char)*sr.cursor <= 32)
                sr.cursor++;
            if (sr.cursor >= sr.end)
                break;
            float v;
            if (length(&sr, &v)) {
                out.push_back(v);
                continue;
            }
            // Moving on to the next blank gets the loop past a word that is not a length; without
            // it the same word would be tried forever.
            while (sr.cursor < sr.end && (unsigned char)*sr.cursor > 32)
                sr.cursor++;
        }
        return out;
    }
};

bool _is(const cwu_sr *sr, const char *text) { return cwu_sr_cmp(sr, text) == 0; }

} // namespace

vtext_style vtext_style_parse(const char *style, float tw, float th) {
    vtext_style s;
    if (!style || !*style)
        return s;
    const _reader rd{tw, th};
    cwu_sr source, name, value;
    cwu_sr_init(&source, style);
    static const char *const paddings[] = {"padding-top", "padding-right", "padding-bottom",
                                           "padding-left"};
    static const char *const radii[] = {"border-top-left-radius", "border-top-right-radius",
                                        "border-bottom-right-radius",
                                        "border-bottom-left-radius"};
    while (cwu_css_next_decl(&source, &name, &value)) {
        float v;
        cwu_sr cursor = value;
        if (_is(&name, "font-family")) {
            std::vector<std::string> families;
            cwu_sr item;
            while (cwu_css_next_list_item(&cursor, &item)) {
                cwu_sr_trim(&item);
                if (item.end > item.begin)
                    families.emplace_back(item.begin, item.end);
            }
            // A list with only blank items keeps the families set before, so the vector is not
            // emptied here.
            if (!families.empty())
                s.families = families;
        } else if (_is(&name, "font-style")) {
            if (_is(&value, "italic") || _is(&value, "oblique"))
                s.italic = VTEXT_TRAIT_ON;
            else if (_is(&value, "normal"))
                s.italic = VTEXT_TRAIT_OFF;
        } else if (_is(&name, "font-weight")) {
            // Only the two keywords count: a numeric weight such as 700 leaves the trait as it
            // was.
            if (_is(&value, "bold"))
                s.bold = VTEXT_TRAIT_ON;
            else if (_is(&value, "normal"))
                s.bold = VTEXT_TRAIT_OFF;
        } else if (_is(&name, "font-size")) {
            if (rd.length(&cursor, &v) && v > 0)
                s.font_size = v;
        } else if (_is(&name, "color")) {
            uint32_t c;
            if (cwu_css_read_color(&cursor, &c)) {
                s.color = c;
                // The colour value alone cannot tell a declared 0 from the default 0, hence the
                // flag.
                s.has_color = true;
            }
        } else if (_is(&name, "background-color")) {
            uint32_t c;
            if (cwu_css_read_color(&cursor, &c))
                s.background = c;
        } else if (_is(&name, "text-align")) {
            const struct {
                const char *name;
                vtext_align align;
            } table[] = {{"left", VTEXT_ALIGN_LEFT},
                         {"center", VTEXT_ALIGN_CENTER},
                         {"right", VTEXT_ALIGN_RIGHT},
                         {"justify", VTEXT_ALIGN_JUSTIFY}};
            for (const auto &e : table)
                if (_is(&value, e.name))
                    s.align = e.align;
        } else if (_is(&name, "width")) {
            if (rd.length(&cursor, &v))
                s.width = v;
        } else if (_is(&name, "height")) {
            if (rd.length(&cursor, &v))
                s.height = v;
        } else if (_is(&name, "border-radius")) {
            std::vector<float> l = rd.lengths(&value);
            // Two or three lengths match neither case and leave the radii alone.
            if (l.size() == 1)
                std::fill(s.radius, s.radius + 4, l[0]);
            else if (l.size() == 4)
                std::copy(l.begin(), l.end(), s.radius);
        } else if (_is(&name, "padding")) {
            std::vector<float> l = rd.lengths(&value);
            if (l.size() == 1) {
                std::fill(s.padding, s.padding + 4, l[0]);
            } else if (l.size() == 2) {
                // Vertical first, then horizontal: "10px 20px" gives top 10, right 20, bottom 10,
                // left 20.
                s.padding[0] = s.padding[2] = l[0];
                s.padding[1] = s.padding[3] = l[1];
            } else if (l.size() == 4) {
                std::copy(l.begin(), l.end(), s.padding);
            }
        } else if (_is(&name, "line-height")) {
            float number = 0;
            cwu_sr unit;
            // Only a bare number is taken; "20px" has a unit and leaves the line height unchanged.
            if (cwu_css_read_length(&cursor, &number, &unit) && unit.begin == unit.end &&
                std::isfinite(number))
                s.line_height = number;
        } else if (_is(&name, "text-transform")) {
            if (_is(&value, "uppercase"))
                s.transform = VTEXT_TRANSFORM_UPPER;
            else if (_is(&value, "lowercase"))
                s.transform = VTEXT_TRANSFORM_LOWER;
            else if (_is(&value, "capitalize"))
                s.transform = VTEXT_TRANSFORM_CAPITALIZE;
        } else {
            // The single-side properties write one element each, so order matters: "padding: 4px;
            // padding-top: 10px" ends as 10, 4, 4, 4, and the reverse order as 4 on every side.
            for (int i = 0; i < 4; i++) {
                if (_is(&name, paddings[i]) && rd.length(&cursor, &v))
                    s.padding[i] = v;
                if (_is(&name, radii[i]) && rd.length(&cursor, &v))
                    s.radius[i] = v;
            }
        }
    }
    return s;
}

void vtext_normalize_radii(float r[4], float w, float h) {
    // Radii that share a side, in the order top, bottom, left, right, which is why sides holds the
    // width twice and then the height twice.
    const float sums[4] = {r[0] + r[1], r[3] + r[2], r[0] + r[3], r[1] + r[2]};
    const float sides[4] = {w, w, h, h};
    float scale = 1.0f;
    // The tightest side decides one factor for all four corners, which keeps their proportions.
    // With radii of 30 in a box of 100 by 40, the left and right sums of 60 exceed 40, so the
    // scale is 40 / 60 and each radius becomes 20.
    for (int i = 0; i < 4; i++)
        if (sums[i] > sides[i])
            scale = std::min(scale, sides[i] / sums[i]);
    if (scale < 1.0f)
        for (int i = 0; i < 4; i++)
            r[i] *= scale;
}
