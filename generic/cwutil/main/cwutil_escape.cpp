/*
 * Escapes text for XML and HTML by replacing special characters with entities. The table-driven
 * encoders share _enc, which fills a fixed buffer, and _enc_a, which measures first and then has
 * _enc fill an exact allocation. cwu_xml_text_enc_a works on decoded characters instead, so it can
 * also replace malformed UTF-8 and drop characters XML forbids.
 */
#include "cwutil_escape.h"
#include "cwutil_err.h"
#include "cwutil_obj.h"
#include "cwutil_str.h"
#include "cwutil_utf8.h"

#include <climits>
#include <cstring>
#include <string>

const char *cwu_xml_entity_of(int c) {
    switch (c) {
    // Line breaks go out as references, because an XML parser turns literal ones in attribute
    // values into spaces.
    case '\n':
        return "&#10;";
    case '\r':
        return "&#13;";
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

namespace {

using entity_fn = const char *(*)(int c);

// HTML has no "&apos;" before HTML 5: the apostrophe is written by number.
const char *_html_entity_of(int c) {
    return c == '\'' ? "&#39;" : cwu_xml_entity_of(c);
}

// The entity that replaces c, or null when c is copied as it is.
const char *_escape_of(char c, const char *escape, entity_fn entity_of) {
    if (!escape || !strchr(escape, c)) return nullptr;
    return entity_of(static_cast<unsigned char>(c));
}

// Returns the number of input bytes consumed, so a result below the text's length means out was
// full. An entity is never split: "a<b" with size 5 writes "a" and returns 1, as "&lt;" and the
// final 0 need 5 bytes and 4 are left. Size 0 writes nothing.
int _enc(const char *text, const char *escape, entity_fn entity_of, char *out, int size) {
    int in = 0;
    int written = 0;
    for (; text[in]; in++) {
        const char *entity = _escape_of(text[in], escape, entity_of);
        int n = entity ? static_cast<int>(strlen(entity)) : 1;
        if (size - written < n + 1) break;
        if (entity)
            memcpy(out + written, entity, static_cast<size_t>(n));
        else
            out[written] = text[in];
        written += n;
    }
    if (size > 0) out[written] = 0;
    return in;
}

char *_enc_a(const char *text, const char *escape, entity_fn entity_of) {
    size_t in_len = strlen(text);
    size_t out_len = 0;
    for (size_t i = 0; i < in_len; i++) {
        const char *entity = _escape_of(text[i], escape, entity_of);
        // Must count just as _enc writes: "a<b" gives 1 + 4 + 1 = 6, plus 1 for the final 0.
        out_len += entity ? strlen(entity) : 1;
    }
    CWU_ASSERT(out_len < INT_MAX);
    char *out = static_cast<char *>(cwu_obj_alloc(out_len + 1, "cannot alloc escaped text"));
    size_t rv =
        static_cast<size_t>(_enc(text, escape, entity_of, out, static_cast<int>(out_len + 1)));
    CWU_ASSERT(rv == in_len);
    return out;
}

// A character that XML 1.0 cannot hold, not even as a reference.
bool _not_xml_char(int32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

const char XML_TEXT_SPECIALS[] = "&<>\"'";

} // namespace

int cwu_xml_enc(const char *text, const char *escape, char *out, int size) {
    return _enc(text, escape, cwu_xml_entity_of, out, size);
}

char *cwu_xml_enc_a(const char *text, const char *escape) {
    return _enc_a(text, escape, cwu_xml_entity_of);
}

char *cwu_html_enc_a(const char *text) {
    return _enc_a(text, "&<>\"'", _html_entity_of);
}

char *cwu_xml_text_enc_a(const char *text) {
    std::string out;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t len = strlen(text);
    for (size_t i = 0; i < len;) {
        size_t n;
        int32_t cp = cwu_utf8_decode(s + i, len - i, &n);
        if (cp < 0) {
            out.append("\xEF\xBF\xBD"); // U+FFFD
        } else if (cp < 0x80 && strchr(XML_TEXT_SPECIALS, cp)) {
            out.append(cwu_xml_entity_of(cp));
        } else if (!_not_xml_char(cp)) {
            out.append(text + i, n);
        }
        // The loop needs n to be at least 1, for malformed bytes too. Forbidden characters are
        // skipped here without output.
        i += n;
    }
    return cwu_str_dup(out.c_str());
}
