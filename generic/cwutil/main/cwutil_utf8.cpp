/*
 * Decodes a single UTF-8 character by its lead byte, and finds where a text may be cut by stepping
 * back over continuation bytes.
 */
#include "cwutil_utf8.h"

#include <cstring>

int32_t cwu_utf8_decode(const unsigned char *s, size_t left, size_t *length) {
    *length = 1;
    unsigned char c = s[0];
    if (c < 0x80) return c;
    size_t n;
    int32_t cp, min;
    // C0 and C1 are left out because they could begin only overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    if (left < n) return -1;
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The byte checks alone let overlong forms through: E0 80 80 gives cp 0, which is below min
    // 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    *length = n;
    return cp;
}

size_t cwu_utf8_prefix_length(const char *text, size_t max_bytes) {
    size_t n = strnlen(text, max_bytes + 1);
    if (n <= max_bytes) return n;
    n = max_bytes;
    // Step back over continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    return n;
}
