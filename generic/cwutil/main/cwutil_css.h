// CSS-like declaration lists (name:value pairs separated by ";") and CSS
// colour values, read from cwu_sr ranges. Colours are 0xRRGGBBAA (alpha in
// the lowest byte, 0xFF opaque).
#pragma once

#include "cwutil_sr.h"

#include <cstdint>

// The next name:value declaration (both trimmed); a declaration without ":"
// has an empty value. True while the source is not exhausted.
bool cwu_css_next_decl(cwu_sr *source, cwu_sr *name, cwu_sr *value);
// The next item of a comma list; an item in double quotes runs to the closing
// quote (quotes excluded). Bytes <= 32 after the "," are skipped.
bool cwu_css_next_list_item(cwu_sr *source, cwu_sr *item);
// A number at the cursor and the unit right after it (up to a byte <= 32);
// false, with nothing moved, when there is no number.
bool cwu_css_read_length(cwu_sr *source, float *number, cwu_sr *unit);
// One colour value: "#rgb", "#rrggbb", "rgb(r,g,b)", "rgba(r,g,b,a)" or a
// lower-case colour name. True with the cursor past it, or false with the
// cursor unchanged.
bool cwu_css_read_color(cwu_sr *range, uint32_t *color);
// New heap text: the style (may be null) with the property set. The first
// declaration of the name gets the new value in place and later ones are left
// out; without one, "name:value" is put first.
char *cwu_css_set_prop(const char *style, const char *name, const char *value);
