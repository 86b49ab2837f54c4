/*
 * Encodes and decodes percent-coded text, looks up query parameters and unpacks "data:" URLs.
 * Encoding and decoding each run twice over the input, first to count the output and then to fill
 * a block of that size. The data decoder builds on the scheme test and the percent decoder, and
 * holds its blocks in owning holders until success, so an error return frees them.
 */
#include "cwutil_url.h"
#include "cwutil_err.h"
#include "cwutil_holders.h"
#include "cwutil_coding.h"
#include "cwutil_obj.h"

#include <cstdlib>
#include <cstring>

namespace {

const char HEX_UPPER[] = "0123456789ABCDEF";

bool _unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool _kept(unsigned char c, const char *extra) {
    // strchr also finds the terminating zero of extra, so a zero byte has to be excluded first.
    return _unreserved(c) || (extra && c && strchr(extra, c));
}

inline char _lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

char *_alloc_text(size_t n) {
    return static_cast<char *>(cwu_obj_alloc(n + 1, "cannot alloc url text"));
}

} // namespace

char *cwu_url_encode(const char *text, const char *extra) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text ? text : "");
    // Both passes must use the same _kept test, or the block would not fit the output. For "a b"
    // without extra the count is 1 + 3 + 1 = 5, the length of "a%20b".
    size_t n = 0;
    for (const unsigned char *p = in; *p; p++)
        n += _kept(*p, extra) ? 1 : 3;
    char *out = _alloc_text(n);
    char *q = out;
    for (const unsigned char *p = in; *p; p++) {
        if (_kept(*p, extra)) {
            *q++ = static_cast<char>(*p);
        } else {
            *q++ = '%';
            *q++ = HEX_UPPER[*p >> 4];
            *q++ = HEX_UPPER[*p & 15];
        }
    }
    *q = 0;
    return out;
}

namespace {

// The decoded bytes, terminated, and their count (a "%00" gives a zero byte
// inside the text).
char *_decode(const char *text, size_t *length) {
    const char *in = text ? text : "";
    size_t n = 0;
    // The tests run left to right and stop at the first byte that is no digit, so a "%" near the
    // end does not lead to a read past the terminator.
    for (const char *p = in; *p; n++)
        p +=
            (*p == '%' && cwu_hex_digit_value(p[1]) >= 0 && cwu_hex_digit_value(p[2]) >= 0) ? 3 : 1;
    char *out = _alloc_text(n);
    char *q = out;
    for (const char *p = in; *p;) {
        // Each input byte is looked at once, so decoded output is not decoded again: "%2541" gives
        // "%41". In "%41%zz" only the first group is converted, which gives "A%zz".
        if (*p == '%' && cwu_hex_digit_value(p[1]) >= 0 && cwu_hex_digit_value(p[2]) >= 0) {
            *q++ = static_cast<char>(cwu_hex_digit_value(p[1]) << 4 | cwu_hex_digit_value(p[2]));
            p += 3;
        } else {
            *q++ = *p++;
        }
    }
    *q = 0;
    *length = n;
    return out;
}

} // namespace

char *cwu_url_decode(const char *text) {
    // The count is dropped here, so a caller that measures the text sees it end at the first
    // decoded "%00".
    size_t n;
    return _decode(text, &n);
}

bool cwu_url_has_scheme(const char *url, const char *scheme) {
    if (!url || !*url) return false;
    size_t i = 0;
    for (; scheme[i]; i++) {
        if (!url[i] || _lower(url[i]) != _lower(scheme[i])) return false;
    }
    // The colon must follow at once, so "database:" does not pass for the scheme "data".
    return url[i] == ':';
}

int cwu_url_get_query_param(const char *url, const char *name, char *value, size_t size) {
    if (!name || !*name) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "empty query parameter name");
    const char *p = strchr(url, '?');
    if (!p) return CWU_ERR(CWU_ERR_NO_ELEMENT, "no query in url");
    size_t name_len = strlen(name);
    // The increment steps over the "?" at first and over the "&" left in p on later rounds.
    for (p++;; p++) {
        // strchrnul gives the end of the text when no "&" follows, so amp ends the parameter in
        // both cases. The search for "=" stops there and cannot pick up one from a later
        // parameter.
        const char *amp = strchrnul(p, '&');
        const char *eq = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(amp - p)));
        const char *name_end = eq ? eq : amp;
        // Only a parameter that starts with "=" is an error; an empty piece, as between the two
        // "&" of "a=1&&b=2", is passed over.
        if (name_end == p && amp != p)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "empty query parameter name in url");
        // Names are compared byte for byte in their encoded form, so case matters and "%41" does
        // not match "A".
        if (static_cast<size_t>(name_end - p) == name_len && memcmp(p, name, name_len) == 0) {
            // A parameter without "=" has an empty value and gives 0, unlike a missing one.
            const char *v = eq ? eq + 1 : amp;
            size_t n = static_cast<size_t>(amp - v);
            if (size > 0) {
                size_t c = n < size - 1 ? n : size - 1;
                memcpy(value, v, c);
                value[c] = 0;
            }
            // The uncut length is returned, so a result of at least size means that the value was
            // cut.
            return static_cast<int>(n);
        }
        if (!*amp) break;
        p = amp;
    }
    return CWU_ERR(CWU_ERR_NO_ELEMENT, "no query parameter '%s' in url", name);
}

namespace {

// Ownership of the value passes to the caller or ends here, so the holders must release it first.
void _give(char **out, char *value) {
    if (out)
        *out = value;
    else
        free(value);
}

} // namespace

int cwu_url_decode_data_scheme(const char *url, char **media_type, char **data, int *length) {
    // The outputs are cleared before any check, so every error return leaves them null and 0.
    if (media_type) *media_type = nullptr;
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (!cwu_url_has_scheme(url, "data")) return CWU_ERR(CWU_ERR_BAD_FORMAT, "no data scheme");
    // The scheme test has matched "data" and the colon, which are the 5 bytes skipped.
    const char *header = url + 5;
    const char *comma = strchr(header, ',');
    if (!comma) return CWU_ERR(CWU_ERR_BAD_FORMAT, "missing comma");
    size_t header_len = static_cast<size_t>(comma - header);
    size_t payload_len = 0;
    // Percent decoding comes before base64 decoding, so padding written as "%3D" is already "=" by
    // then.
    cwu_unique_text payload(_decode(comma + 1, &payload_len));
    static const char BASE64_SUFFIX[] = ";base64";
    const size_t suffix_len = sizeof BASE64_SUFFIX - 1;
    bool base64 =
        header_len >= suffix_len && memcmp(comma - suffix_len, BASE64_SUFFIX, suffix_len) == 0;
    // For "data:text/plain;base64,QUI=" the header length falls from 17 to 10, which leaves
    // "text/plain" as the media type. The payload "QUI=" then gives the 2 bytes "AB".
    if (base64) header_len -= suffix_len;
    cwu_unique_text type(_alloc_text(header_len));
    memcpy(type.get(), header, header_len);
    type.get()[header_len] = 0;
    if (!base64) {
        _give(media_type, type.release());
        _give(data, payload.release());
        return 0;
    }
    // At this limit the capacity below is 715827879 * 3 + 10 = 2147483647, the largest value that
    // fits the int passed to the decoder.
    if (payload_len > 0xaaaaaa9fu) return CWU_ERR(CWU_ERR_BAD_FORMAT, "data too big");
    size_t cap = payload_len / 4 * 3 + 10;
    cwu_unique_text bytes(static_cast<char *>(cwu_obj_alloc(cap, "cannot alloc data url buffer")));
    const char *end = nullptr;
    int n = cwu_base64_decode(payload.get(), &end, bytes.get(), static_cast<int>(cap));
    // Decoding has to reach the end of the payload, counted with its zero bytes, so a partly
    // decoded text is rejected. The comparison must come before the payload is freed.
    bool whole = end == payload.get() + payload_len;
    payload.reset();
    if (!whole) return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad base64 data");
    _give(media_type, type.release());
    _give(data, bytes.release());
    if (length) *length = n;
    return 1;
}
