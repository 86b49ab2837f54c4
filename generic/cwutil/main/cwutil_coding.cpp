/*
 * Converts between bytes and base64 or hexadecimal text in buffers of a fixed size. The encoders
 * stop early when room runs out and report how many input bytes they used, so a caller can go on
 * from there. The decoders stop at the first thing they cannot use and report that place through
 * end_pos. No state is kept between calls.
 */
#include "cwutil_coding.h"

#include <cstring>

namespace {

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char HEX[] = "0123456789abcdef";

int _base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The terminator is also <= 32, so it is tested first; otherwise the scan would run past the end
// of the text.
const char *_skip_leading_spaces(const char *text) {
    while (*text && static_cast<unsigned char>(*text) <= 32)
        text++;
    return text;
}

} // namespace

int cwu_base64_encode(const void *bytes, int count, char *text, int size) {
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    int done = 0;
    int written = 0;
    // Five bytes are one group of 4 plus the terminator, so a size of 8 holds only one group.
    while (done < count && size - written >= 5) {
        int n = count - done < 3 ? count - done : 3;
        // Up to three bytes are packed from the top of 24 bits and cut into 6-bit indexes. The
        // single byte 0x4D gives 0x4D0000, indexes 19 and 16, and the text "TQ==".
        unsigned v = static_cast<unsigned>(in[done]) << 16;
        if (n > 1) v |= static_cast<unsigned>(in[done + 1]) << 8;
        if (n > 2) v |= in[done + 2];
        text[written++] = BASE64[(v >> 18) & 63];
        text[written++] = BASE64[(v >> 12) & 63];
        text[written++] = n > 1 ? BASE64[(v >> 6) & 63] : '=';
        text[written++] = n > 2 ? BASE64[v & 63] : '=';
        done += n;
    }
    if (size > 0) text[written] = 0;
    return done;
}

int cwu_base64_decode(const char *text, const char **end_pos, void *bytes, int size) {
    unsigned char *out = static_cast<unsigned char *>(bytes);
    const char *p = _skip_leading_spaces(text);
    int written = 0;
    for (;;) {
        int v[4];
        int i = 0;
        // The group's characters; the terminator is no character of any group.
        for (; i < 4 && p[i]; i++) {
            v[i] = _base64_value(p[i]);
            // "=" also has the value -1 and is let through only in the third and fourth places.
            // Its -1 never reaches the output, because n leaves that place out.
            if (v[i] < 0 && !(p[i] == '=' && i >= 2)) break;
        }
        if (i < 4) break;
        int n = 3;
        if (p[3] == '=')
            n = p[2] == '=' ? 1 : 2;
        else if (p[2] == '=')
            break; // "=" in the third place only before a fourth "="
        // A group is written whole or not at all, so p still points at its first character when
        // room runs out.
        if (size - written < n) break;
        unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12);
        if (n > 1) bits |= static_cast<unsigned>(v[2]) << 6;
        if (n > 2) bits |= static_cast<unsigned>(v[3]);
        out[written++] = static_cast<unsigned char>(bits >> 16);
        if (n > 1) out[written++] = static_cast<unsigned char>(bits >> 8);
        if (n > 2) out[written++] = static_cast<unsigned char>(bits);
        p += 4;
    }
    if (end_pos) *end_pos = p;
    return written;
}

int cwu_hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int cwu_hex_encode(const void *bytes, int count, char *text, int size) {
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    int done = 0;
    // Three bytes are two digits plus the terminator.
    while (done < count && size - 2 * done >= 3) {
        text[2 * done] = HEX[in[done] >> 4];
        text[2 * done + 1] = HEX[in[done] & 15];
        done++;
    }
    if (size > 0) text[2 * done] = 0;
    return done;
}

int cwu_hex_decode(const char *text, const char **end_pos, void *bytes, int size) {
    unsigned char *out = static_cast<unsigned char *>(bytes);
    const char *p = _skip_leading_spaces(text);
    int written = 0;
    while (written < size) {
        int hi = cwu_hex_digit_value(p[0]);
        if (hi < 0) break;
        // The second character is read only after a valid first one, so the scan cannot pass the
        // terminator. An odd last digit is not consumed: "abc" gives the byte 0xAB and stops at
        // "c".
        int lo = cwu_hex_digit_value(p[1]);
        if (lo < 0) break;
        out[written++] = static_cast<unsigned char>(hi << 4 | lo);
        p += 2;
    }
    if (end_pos) *end_pos = p;
    return written;
}
