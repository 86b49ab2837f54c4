/*
 * Converts between frame counts and microseconds, and puts frame rates, pixel aspects, samples and
 * four-character codes into other forms. cwu_media_vframe_to_us_init must run first, since both
 * conversions switch on the mode it picks. Modes 1 and 2 compute in 128-bit integers and clamp the
 * result, while mode 3 goes through double and _round_double. The rest keeps no state; the rate
 * functions test the NTSC constants by exact equality before they try general rules.
 */
#include "cwutil_media.h"
#include "cwutil_math.h"
#include "cwutil_str.h"

#include <charconv>
#include <cmath>
#include <cstring>

void cwu_media_vframe_to_us_init(cwu_media_vframe_to_us *conv, float rate) {
    conv->vfr = rate;
    conv->ratio = {0, 1};
    conv->f_ratio = 0;
    struct fixed {
        float rate;
        int32_t mode;
        int64_t numer, denom;
    };
    static const fixed table[] = {
        {24.0f, 2, 125000, 3},
        {25.0f, 1, 40000, 1},
        {30.0f, 2, 100000, 3},
        {60.0f, 2, 50000, 3},
        {CWU_MEDIA_FPS_NTSC24, 2, 125125, 3},
        {CWU_MEDIA_FPS_NTSC30, 2, 100100, 3},
    };
    // The table goes first because the NTSC rates are not whole and would otherwise end in mode 3,
    // losing their exact thirds of a microsecond.
    for (const fixed &f : table) {
        if (rate == f.rate) {
            conv->mode = f.mode;
            conv->ratio = {f.numer, f.denom};
            return;
        }
    }
    // Written as a negation so that NaN, which fails every comparison, lands here too.
    if (!(rate > 0) || !std::isfinite(rate)) {
        conv->mode = 0;
        return;
    }
    if (rate == std::floor(rate) && rate <= 2147483648.0f) {
        int64_t r = int64_t(rate);
        // Reducing the fraction decides the mode: 50 gives 20000/1 and mode 1, 48 has divisor 16
        // and gives 62500/3 and mode 2.
        int64_t g = cwu_gcd_i64(1000000, r);
        conv->ratio = {1000000 / g, r / g};
        conv->mode = conv->ratio.denom == 1 ? 1 : 2;
        return;
    }
    conv->mode = 3;
    conv->f_ratio = 1000000.0 / double(rate);
}

static int64_t _clamp_i128(__int128 v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return int64_t(v);
}

// floor(a / d) for d > 0 on 128-bit intermediates, which cannot overflow for
// any 64-bit frame count or time.
static int64_t _floor_div_i128(__int128 a, int64_t d) {
    __int128 q = a / d;
    // Truncation would round negative times wrongly: frame -1 at 24 fps is (-125000 + 1) / 3,
    // truncated to -41666, while the nearest value is -41667.
    if (a % d < 0) q--;
    return _clamp_i128(q);
}

static int64_t _round_double(double v) {
    if (std::isnan(v)) return 0;
    // The literal becomes 2^63 as a double, one past INT64_MAX, so equality must clamp as well;
    // llround has no defined result out of range.
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return std::llround(v);
}

int64_t cwu_media_frames_to_us(const cwu_media_vframe_to_us *conv, int64_t frames) {
    switch (conv->mode) {
    case 1:
        return _clamp_i128(__int128(frames) * conv->ratio.numer);
    case 2:
        // Adding half the divisor before the floor rounds to nearest: frame 1 at 24 fps is 125001
        // / 3 = 41667.
        return _floor_div_i128(__int128(frames) * conv->ratio.numer + conv->ratio.denom / 2,
                               conv->ratio.denom);
    case 3:
        return _round_double(double(frames) * conv->f_ratio);
    default:
        return 0;
    }
}

int64_t cwu_media_us_to_frames(const cwu_media_vframe_to_us *conv, int64_t us) {
    switch (conv->mode) {
    case 1:
        return _floor_div_i128(__int128(us) + conv->ratio.numer / 2, conv->ratio.numer);
    case 2:
        // The inverse swaps numerator and denominator: 41667 us at 24 fps is (125001 + 62500) /
        // 125000, which floors to frame 1.
        return _floor_div_i128(__int128(us) * conv->ratio.denom + conv->ratio.numer / 2,
                               conv->ratio.numer);
    case 3:
        return _round_double(double(us) / conv->f_ratio);
    default:
        return 0;
    }
}

int cwu_media_fps_to_name(char *buf, size_t size, float rate) {
    if (rate == CWU_MEDIA_FPS_NTSC24) return cwu_snprintf_c(buf, size, "ntsc24");
    if (rate == CWU_MEDIA_FPS_NTSC30) return cwu_snprintf_c(buf, size, "ntsc30");
    if (rate == CWU_MEDIA_FPS_NTSC60) return cwu_snprintf_c(buf, size, "ntsc60");
    float scaled = 1001.0f * rate;
    // The size limit keeps scaled / 1000 within int. 120000 / 1001 scales back to exactly 120000
    // in single precision and is named "ntsc120".
    if (std::isfinite(scaled) && std::fmod(scaled, 1000.0f) == 0.0f && std::fabs(scaled) < 2.0e12f)
        return cwu_snprintf_c(buf, size, "ntsc%d", int(std::lround(scaled / 1000.0f)));
    if (rate == std::floor(rate) && std::fabs(rate) < 2147483648.0f)
        return cwu_snprintf_c(buf, size, "%d", int(rate));
    return cwu_snprintf_c(buf, size, "%f", double(rate));
}

// Reads a leading decimal number in the C locale, 0 when there is none.
static double _read_number(const char *text) {
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text == '+') text++;
    double v = 0;
    // from_chars ignores the locale but accepts neither leading blanks nor a plus sign, hence the
    // skipping above. On failure it leaves v at 0, and trailing text is ignored.
    std::from_chars(text, text + strlen(text), v);
    return v;
}

float cwu_media_fps_from_name(const char *name) {
    if (!name) return 0;
    if (strncmp(name, "ntsc", 4) == 0) {
        const char *rest = name + 4;
        // The three common names return the constants themselves, so later equality tests match.
        if (strcmp(rest, "24") == 0) return CWU_MEDIA_FPS_NTSC24;
        if (strcmp(rest, "30") == 0) return CWU_MEDIA_FPS_NTSC30;
        if (strcmp(rest, "60") == 0) return CWU_MEDIA_FPS_NTSC60;
        return float(_read_number(rest) * 1000.0 / 1001.0);
    }
    return float(_read_number(name));
}

// One frame of seconds at a timescale, rounded like the platform's
// seconds-to-time conversion.
static cwu_cmtime _seconds_at(double seconds, int32_t timescale) {
    double scaled = seconds * double(timescale);
    int64_t value = _round_double(scaled);
    uint32_t flags = CWU_CMTIME_VALID;
    // The flag is set when rounding changed the scaled value, and the caller uses it to choose a
    // finer timescale.
    if (double(value) != scaled) flags |= CWU_CMTIME_ROUNDED;
    return {value, timescale, flags};
}

cwu_cmtime cwu_media_fps_to_cmtime(float rate) {
    if (rate == CWU_MEDIA_FPS_NTSC24) return {1001, 24000, CWU_CMTIME_VALID};
    if (rate == CWU_MEDIA_FPS_NTSC30) return {1001, 30000, CWU_CMTIME_VALID};
    if (rate == CWU_MEDIA_FPS_NTSC60) return {1001, 60000, CWU_CMTIME_VALID};
    if (!(rate > 0) || !std::isfinite(rate)) return {0, 0, 0};
    if (rate >= 1 && rate == std::floor(rate) && rate <= 2147483647.0f)
        return {1, int32_t(rate), CWU_CMTIME_VALID};
    float scaled = 1001.0f * rate;
    if (std::fmod(scaled, 1000.0f) == 0.0f && scaled <= 2147483647.0f)
        return {1001, int32_t(std::lround(scaled)), CWU_CMTIME_VALID};
    // Other rates try 6000000 units per second first, where 12.5 fps is 480000 units, and go to
    // 1000000000 only if that is inexact.
    cwu_cmtime t = _seconds_at(1.0 / double(rate), 6000000);
    if (t.flags & CWU_CMTIME_ROUNDED) t = _seconds_at(1.0 / double(rate), 1000000000);
    return t;
}

void cwu_media_par_to_ratio(float par, int32_t *h_spacing, int32_t *v_spacing) {
    static const struct {
        float value;
        int32_t h, v;
    } known[] = {
        {1.0f, 1, 1},
        {16.0f / 9.0f, 16, 9},
        {4.0f / 3.0f, 4, 3},
        {10.0f / 11.0f, 10, 11},
        {59.0f / 54.0f, 59, 54},
        {12.0f / 11.0f, 12, 11},
        {16.0f / 11.0f, 16, 11},
    };
    // Equality works for a par computed by the same single-precision division; a value slightly
    // off falls through to thousandths, as 1.5 does with 1500:1000.
    for (const auto &k : known) {
        if (par == k.value) {
            *h_spacing = k.h;
            *v_spacing = k.v;
            return;
        }
    }
    int64_t h = _round_double(double(par) * 1000.0);
    if (h > INT32_MAX) h = INT32_MAX;
    if (h < INT32_MIN) h = INT32_MIN;
    *h_spacing = int32_t(h);
    *v_spacing = 1000;
}

uint8_t cwu_media_alaw_compress(int16_t sample) {
    // Negative samples map to -sample - 1, so -32768 becomes 32767 and both signs share the range
    // 0 to 32767.
    int m = sample >= 0 ? sample : -int(sample) - 1;
    int code;
    if (m < 256) {
        code = m >> 4;
    } else {
        // m is at least 256 here, so the top bit b is 8 to 14 and the segment 1 to 7. Sample 1000
        // has b = 9, segment 2 and low bits 15, giving 0x2F.
        int b = 31 - __builtin_clz(unsigned(m));
        int segment = b - 7;
        code = (segment << 4) | ((m >> (b - 4)) & 0x0F);
    }
    // The code is at most 0x7F so far, so inverting it sets bit 7, which the expander reads as the
    // sign.
    if (sample < 0) code = ~code;
    return uint8_t(code & 0xFF);
}

int16_t cwu_media_alaw_expand(uint8_t code) {
    bool negative = (code & 0x80) != 0;
    int d = negative ? (~code & 0xFF) : code;
    int s = (d >> 4) & 7;
    // Segment 0 is linear in steps of 16, and the signed reading of the byte covers both signs:
    // 0xFF gives -16.
    if (s == 0) return int16_t(int8_t(code) * 16);
    int v = ((d & 0x0F) | 0x10) << (s + 3);
    // 0x2F expands to 992, its inverse 0xD0 to -993. The extra 1 keeps recompression stable, since
    // -992 would map to 991 and fall one step lower.
    return int16_t(negative ? -(v | 1) : v);
}

char *cwu_media_fourcc_to_str(char *buf, size_t size, uint32_t code) {
    // Room for four bytes written as two characters each, plus the terminator.
    char text[9];
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned char c = (unsigned char)(code >> shift);
        if (c == 0) {
            text[n++] = '\\';
            text[n++] = '0';
        } else if (c < 32) {
            text[n++] = '?';
        } else {
            text[n++] = char(c);
        }
    }
    text[n] = '\0';
    cwu_strlcpy(buf, text, size);
    return buf;
}
