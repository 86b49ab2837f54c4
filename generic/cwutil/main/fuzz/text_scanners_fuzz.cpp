// libFuzzer target: range scanners, number readers, CSS readers, base64, hex,
// XML escaping and URL coding over arbitrary bytes. Ranges are exact-size
// heap blocks, so any read past their end is caught; codings must round-trip.
#include "cwutil_css.h"
#include "cwutil_coding.h"
#include "cwutil_escape.h"
#include "cwutil_obj.h"
#include "cwutil_url.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Calls next on a fresh range until it returns false. The bound catches a scanner that keeps
// succeeding without moving on: for 3 bytes, steps 0 to 4 pass and a sixth success fails.
template <typename F> void _scan_all(const char *buf, size_t size, F next) {
    cwu_sr src;
    cwu_sr_init_n(&src, buf, size);
    for (size_t steps = 0; next(&src); steps++)
        CWU_ASSERT(steps <= size + 1);
}

void _ranges(const char *buf, size_t size) {
    cwu_sr a, b;
    _scan_all(buf, size, [&](cwu_sr *s) { return cwu_sr_next_word(s, &a); });
    _scan_all(buf, size, [&](cwu_sr *s) { return cwu_sr_next_token(s, ',', &a); });
    _scan_all(buf, size, [&](cwu_sr *s) { return cwu_sr_next_key_value(s, &a, &b); });
    // An item's second range is scanned again for properties. That inner loop has its own step
    // bound, because _scan_all counts only the outer items.
    _scan_all(buf, size, [&](cwu_sr *s) {
        if (!cwu_sr_next_item(s, &a, &b)) return false;
        cwu_sr k, v;
        for (size_t steps = 0; cwu_sr_next_prop(&b, &k, &v); steps++) {
            CWU_ASSERT(steps <= size + 1);
            (void)cwu_sr_read_ratio(&v);
        }
        return true;
    });
    _scan_all(buf, size, [&](cwu_sr *s) { return cwu_css_next_decl(s, &a, &b); });
    _scan_all(buf, size, [&](cwu_sr *s) { return cwu_css_next_list_item(s, &a); });

    // The readers below share one range with no reset between them, so each starts wherever the
    // one before left the cursor.
    cwu_sr r;
    cwu_sr_init_n(&r, buf, size);
    int32_t w, h;
    float f;
    uint32_t color;
    (void)cwu_sr_read_size(&r, &w, &h);
    (void)cwu_sr_read_ratio(&r);
    (void)cwu_sr_read_f64(&r);
    (void)cwu_sr_read_i64(&r, 0);
    (void)cwu_sr_read_bool(&r);
    (void)cwu_css_read_length(&r, &f, &a);
    // Starting over lets the color reader see the input from its first byte, whatever the earlier
    // readers consumed.
    cwu_sr_init_n(&r, buf, size);
    (void)cwu_css_read_color(&r, &color);
    // The cursor must still lie within the range before the trim and the copy work from it.
    CWU_ASSERT(r.cursor >= r.begin && r.cursor <= r.end);
    cwu_sr_trim(&r);
    free(cwu_sr_dup(&r));
}

void _codings(const std::string &bytes, const char *text) {
    int n = static_cast<int>(bytes.size());
    // Four characters for every three bytes, rounded down; the 8 spare bytes cover that rounding,
    // the padding and a terminator. One byte needs 4 characters and gets 9 places.
    std::string b64(static_cast<size_t>(n) * 4 / 3 + 8, '\0');
    // The result is compared with n, the count of input bytes, and not with the length of the
    // encoded text.
    CWU_ASSERT(cwu_base64_encode(bytes.data(), n, &b64[0], static_cast<int>(b64.size())) == n);
    std::string back(bytes.size() + 1, '\0');
    const char *stop = nullptr;
    // The capacity passed is exactly n, so decoding has to succeed with no spare room.
    int m = cwu_base64_decode(b64.c_str(), &stop, &back[0], n);
    CWU_ASSERT(m == n && memcmp(back.data(), bytes.data(), bytes.size()) == 0);
    std::string hex(bytes.size() * 2 + 1, '\0');
    CWU_ASSERT(cwu_hex_encode(bytes.data(), n, &hex[0], static_cast<int>(hex.size())) == n);
    m = cwu_hex_decode(hex.c_str(), &stop, &back[0], n);
    CWU_ASSERT(m == n && memcmp(back.data(), bytes.data(), bytes.size()) == 0);
    // Decoding arbitrary text never writes past its buffer.
    char small[7];
    (void)cwu_base64_decode(text, &stop, small, sizeof small);
    (void)cwu_hex_decode(text, &stop, small, sizeof small);

    free(cwu_xml_enc_a(text, "\"'<>&\n\r"));
    char *enc = cwu_url_encode(text, "/");
    char *dec = cwu_url_decode(enc);
    // text ends at its first zero byte, so strcmp compares all of it.
    CWU_ASSERT(strcmp(dec, text) == 0);
    free(enc);
    free(dec);
    free(cwu_url_decode(text));
    char value[16];
    (void)cwu_url_get_query_param(text, "a", value, sizeof value);
    char *type = nullptr, *data = nullptr;
    int len = 0;
    // type and data are freed only when the result is not negative; on failure nothing is taken
    // over.
    if (cwu_url_decode_data_scheme(text, &type, &data, &len) >= 0) {
        free(type);
        free(data);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *buf = static_cast<char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    _ranges(buf, size);
    std::string bytes(buf, size);
    // Binary codings get all the bytes, while functions that take C strings get this shorter text.
    std::string text(bytes.c_str()); // up to the first zero byte
    _codings(bytes, text.c_str());
    // Style, name and value for the property setter, split at zero bytes.
    std::string style = text;
    // For the five bytes a, 0, b, 0, c, the style is "a", the name starts at 2 and the value at 4.
    // Where no bytes remain, the default name or value is used.
    size_t at = style.size() + 1;
    std::string name = at < size ? std::string(bytes.c_str() + at) : "color";
    at += name.size() + 1;
    std::string value = at < size ? std::string(bytes.c_str() + at) : "red";
    free(cwu_css_set_prop(style.c_str(), name.c_str(), value.c_str()));
    free(buf);
    return 0;
}
