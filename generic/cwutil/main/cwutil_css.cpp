/*
 * Reads declarations, list items, lengths and colours from CSS text, and rewrites one property in
 * a style string. The readers work on a cwu_sr, taking text from its cursor and moving the cursor
 * past what they used, so repeated calls walk through the source. The names and values they return
 * are ranges that point into the source text, not copies, and cwu_css_set_prop relies on this to
 * find the bytes to replace. Colours come out as 0xRRGGBBAA, whichever notation they were written
 * in.
 */
#include "cwutil_css.h"
#include "cwutil_coding.h"
#include "cwutil_err.h"
#include "cwutil_obj.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The colour is 0xRRGGBB without alpha; _named shifts it up and adds an opaque 0xFF.
struct _named_color {
    const char *name;
    uint32_t rgb;
};

// The CSS named colours (without the aliases cyan and magenta), in the order
// they are tried.
const _named_color NAMED_COLORS[] = {
    {"black", 0x000000},
    {"silver", 0xC0C0C0},
    {"gray", 0x808080},
    {"white", 0xFFFFFF},
    {"maroon", 0x800000},
    {"red", 0xFF0000},
    {"purple", 0x800080},
    {"fuchsia", 0xFF00FF},
    {"green", 0x008000},
    {"lime", 0x00FF00},
    {"olive", 0x808000},
    {"yellow", 0xFFFF00},
    {"navy", 0x000080},
    {"blue", 0x0000FF},
    {"teal", 0x008080},
    {"aqua", 0x00FFFF},
    {"orange", 0xFFA500},
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"blanchedalmond", 0xFFEBCD},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"oldlace", 0xFDF5E6},
    {"olivedrab", 0x6B8E23},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"whitesmoke", 0xF5F5F5},
    {"yellowgreen", 0x9ACD32},
    {"rebeccapurple", 0x663399},
};

// Without the cast, bytes from 128 up would be negative where char is signed and would count as
// spaces.
inline bool _space(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// A cursor one past the end means finished, while a cursor exactly at the end still has one empty
// piece to give, as after a trailing separator. An empty source gives nothing at all.
bool _exhausted(const cwu_sr *sr) {
    return sr->end < sr->cursor || sr->end == sr->begin;
}

// Both pointers must lie in the same text, with end not before begin.
void _set(cwu_sr *out, const char *begin, const char *end) {
    cwu_sr_init_n(out, begin, static_cast<size_t>(end - begin));
}

// Expects the cursor on "#". Takes at most six digits and accepts exactly three or six; with any
// other count the cursor and the colour stay unchanged.
bool _hash_color(cwu_sr *range, uint32_t *color) {
    const char *p = range->cursor + 1;
    uint32_t v = 0;
    int n = 0;
    for (; n < 6 && p < range->end && cwu_hex_digit_value(*p) >= 0; n++, p++)
        v = v << 4 | static_cast<uint32_t>(cwu_hex_digit_value(*p));
    if (n == 6) {
        *color = v << 8 | 0xFF;
    } else if (n == 3) {
        // Multiplying by 17 doubles a hexadecimal digit: "#f80" gives 15, 8 and 0, which become
        // 255, 136 and 0, the same as "#ff8800".
        uint32_t r = v >> 8, g = (v >> 4) & 15, b = v & 15;
        *color = (r * 17) << 24 | (g * 17) << 16 | (b * 17) << 8 | 0xFF;
    } else {
        return false;
    }
    range->cursor = p;
    return true;
}

// One component of rgb()/rgba(): 1 to 3 are channels (a bare number is
// truncated, a percentage scaled by 2.55 and rounded), 4 is alpha (a bare
// number scaled by 255 and rounded). The value is clamped while still a
// float, so huge numbers saturate, and NaN is refused.
bool _component(cwu_sr *text, int index, uint32_t *out) {
    cwu_sr_trim(text);
    float number;
    cwu_sr unit;
    if (!cwu_css_read_length(text, &number, &unit) || std::isnan(number)) return false;
    bool percent = cwu_sr_cmp(&unit, "%") == 0;
    // Only a bare number or "%" is accepted, so "10px" is refused.
    if (unit.begin != unit.end && !percent) return false;
    float v;
    // The index counts from 0, so 3 is alpha. A channel of "20%" becomes 51 and an alpha of "0.5"
    // becomes 128; a percentage is refused for alpha.
    if (index < 3)
        v = percent ? std::round(number * 2.55f) : std::trunc(number);
    else if (!percent)
        v = std::round(number * 255.0f);
    else
        return false;
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    *out = static_cast<uint32_t>(v);
    return true;
}

// 1 for a colour read, 0 for a malformed functional value, -1 when the text
// before "(" names no function (then it is tried as a name).
int _functional_color(cwu_sr *range, const char *open, const char *close, uint32_t *color) {
    cwu_sr list;
    _set(&list, open + 1, close);
    // Alpha starts opaque, which is what rgb() with its three components keeps.
    uint32_t c[4] = {0, 0, 0, 0xFF};
    int count = 0;
    cwu_sr part;
    while (cwu_sr_next_token(&list, ',', &part)) {
        // The count is tested first, so a fifth component is refused before anything is written
        // past the array. Arguments are read before the function name is compared, so a bad one
        // gives 0 whatever the name is.
        if (count == 4 || !_component(&part, count, &c[count])) return 0;
        count++;
    }
    cwu_sr fn;
    _set(&fn, range->cursor, open);
    bool rgb = cwu_sr_cmp(&fn, "rgb") == 0;
    bool rgba = cwu_sr_cmp(&fn, "rgba") == 0;
    if (!rgb && !rgba) return -1;
    if ((rgb && count != 3) || (rgba && count != 4)) return 0;
    *color = c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3];
    // The cursor moves only on success, so after -1 the name lookup starts from the same place.
    range->cursor = close + 1;
    return 1;
}

// Compares the whole run up to the next space with the table, one entry after another. Punctuation
// directly after a name is part of the word. An unknown word leaves the cursor where it was.
bool _named(cwu_sr *range, uint32_t *color) {
    const char *p = range->cursor;
    while (p < range->end && !_space(*p))
        p++;
    cwu_sr word;
    _set(&word, range->cursor, p);
    for (const _named_color &nc : NAMED_COLORS) {
        if (cwu_sr_cmp(&word, nc.name) == 0) {
            *color = nc.rgb << 8 | 0xFF;
            range->cursor = p;
            return true;
        }
    }
    return false;
}

} // namespace

// Splits at the first ":" and ends the value at the next ";", so "a:b:c" gives the name "a" and
// the value "b:c". Without a ":" the value is empty.
bool cwu_css_next_decl(cwu_sr *source, cwu_sr *name, cwu_sr *value) {
    if (_exhausted(source)) return false;
    const char *p = source->cursor;
    while (p < source->end && *p != ':' && *p != ';')
        p++;
    _set(name, source->cursor, p);
    if (p < source->end && *p == ':') {
        const char *v = ++p;
        while (p < source->end && *p != ';')
            p++;
        _set(value, v, p);
    } else {
        // The empty value still points into the source, just after the name, so cwu_css_set_prop
        // can measure where a new value belongs.
        _set(value, p, p);
    }
    // At the end of the text the cursor goes one past it, which _exhausted takes as finished.
    // After "a:1;" the cursor is exactly at the end, so one more call returns an empty
    // declaration.
    source->cursor = p < source->end ? p + 1 : source->end + 1;
    cwu_sr_trim(name);
    cwu_sr_trim(value);
    return true;
}

// Commas inside double quotes do not split, and the quotes are left out: "x, y" in quotes followed
// by , z gives x, y and then z. Unquoted items are not trimmed at their end.
bool cwu_css_next_list_item(cwu_sr *source, cwu_sr *item) {
    if (_exhausted(source)) return false;
    const char *p = source->cursor;
    const char *end = source->end;
    if (p < end && *p == '"') {
        const char *q = ++p;
        while (p < end && *p != '"')
            p++;
        _set(item, q, p);
    } else {
        const char *q = p;
        while (p < end && *p != ',')
            p++;
        _set(item, q, p);
    }
    // Passes over the closing quote and whatever follows it before the comma. After an unquoted
    // item the cursor is already at the comma or the end.
    while (p < end && *p != ',')
        p++;
    if (p >= end) {
        source->cursor = end + 1;
        return true;
    }
    p++;
    // Spaces after the comma are skipped so that an opening quote is the first character the next
    // call sees.
    while (p < end && _space(*p))
        p++;
    source->cursor = p;
    return true;
}

// The unit is everything from the number to the next space: "12px" gives 12 and "px", while "5"
// gives an empty unit.
bool cwu_css_read_length(cwu_sr *source, float *number, cwu_sr *unit) {
    const char *start = source->cursor;
    float v = cwu_sr_read_f32(source);
    // An unmoved cursor means no number was read, which tells a failure apart from a real 0. The
    // outputs are then left unset.
    if (source->cursor == start) return false;
    const char *p = source->cursor;
    while (p < source->end && !_space(*p))
        p++;
    _set(unit, source->cursor, p);
    source->cursor = p;
    *number = v;
    return true;
}

// Tries "#" digits, then a function with parentheses, then a name. The scan for parentheses covers
// the whole rest of the range, so the range should hold one colour: a second "(" or a stray ")"
// refuses it. The colour is written only on success.
bool cwu_css_read_color(cwu_sr *range, uint32_t *color) {
    if (range->cursor >= range->end) return false;
    if (*range->cursor == '#') return _hash_color(range, color);
    const char *open = nullptr;
    const char *close = nullptr;
    for (const char *p = range->cursor; p < range->end; p++) {
        if (*p == '(') {
            if (open || close) return false;
            open = p;
        } else if (*p == ')') {
            if (!open || close) return false;
            close = p;
        }
    }
    if (open && !close) return false;
    if (open) {
        int rc = _functional_color(range, open, close, color);
        // A negative result means an unknown function name, and the text falls through to the name
        // table; 0 is a final refusal.
        if (rc >= 0) return rc == 1;
    }
    return _named(range, color);
}

// Returns new heap text in which the first declaration of the name has the new value and later
// ones of that name are dropped. Setting "a" to "9" in "a:1;b:2;a:3" gives "a:9;b:2;". A name not
// found goes in front: setting "c" to "1" in "a:2" gives "c:1;a:2". A null style counts as empty,
// but name and value must not be null.
char *cwu_css_set_prop(const char *style, const char *name, const char *value) {
    if (!style) style = "";
    size_t style_len = strlen(style);
    size_t name_len = strlen(name);
    size_t value_len = strlen(value);
    // Room for the style, the name, the value, ":" and ";" and the terminator.
    ptrdiff_t output_len = static_cast<ptrdiff_t>(style_len + name_len + value_len + 2);
    char *output = static_cast<char *>(malloc(static_cast<size_t>(output_len) + 1));
    if (!output) CWU_FATAL(CWU_ERR_SYSTEM, "cannot craete output buffer");
    char *p = output;
    cwu_sr source, decl_name, decl_value;
    cwu_sr_init_n(&source, style, style_len);
    const char *style_end = style + style_len;
    bool found = false;
    for (;;) {
        const char *decl_start = source.cursor;
        if (!cwu_css_next_decl(&source, &decl_name, &decl_value)) break;
        // After the last declaration the cursor is one past the end, so it is cut back to keep the
        // copies inside the style.
        const char *decl_end = source.cursor < style_end ? source.cursor : style_end;
        bool same = cwu_sr_cmp(&decl_name, name) == 0;
        if (!found && same) {
            found = true;
            // The style up to the old value, the new value, then what
            // followed the old value in this declaration.
            size_t head = static_cast<size_t>(decl_value.begin - style);
            // This copy starts at the beginning of the style, so it also brings in the
            // declarations before the match; that is why the loop writes nothing for them as it
            // passes.
            memcpy(p, style, head);
            p += head;
            if (!memchr(decl_start, ':', static_cast<size_t>(decl_end - decl_start)))
                *p++ = ':'; // the declaration had no ":" to put the value after
            memcpy(p, value, value_len);
            p += value_len;
            // The tail is any space after the old value and the ";" if there was one, so the
            // original spacing survives.
            size_t tail = static_cast<size_t>(decl_end - decl_value.end);
            memcpy(p, decl_value.end, tail);
            p += tail;
        } else if (found && !same) {
            // Copied unchanged, with its ";". A later declaration of the same name matches neither
            // branch and so disappears.
            size_t n = static_cast<size_t>(decl_end - decl_start);
            memcpy(p, decl_start, n);
            p += n;
        }
    }
    if (!found) {
        p = output;
        memcpy(p, name, name_len);
        p += name_len;
        *p++ = ':';
        memcpy(p, value, value_len);
        p += value_len;
        // The ";" is needed only to separate the new declaration from an existing style; an empty
        // style gives just "name:value".
        if (style_len > 0) {
            *p++ = ';';
            memcpy(p, style, style_len);
            p += style_len;
        }
    }
    // The longest result is a new name before an existing style, which uses exactly output_len
    // characters; the extra byte allocated above holds the terminator.
    CWU_ASSERT(p - output <= output_len);
    *p = 0;
    return output;
}
