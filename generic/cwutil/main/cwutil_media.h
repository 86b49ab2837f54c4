// Media arithmetic shared by the writers and the FCPXML generators: frame
// durations and exact frame/microsecond conversion, frame-rate names, the
// pixel-aspect ratio as integer spacing, a private 8-bit sample coding and
// four-character codes. Times are signed 64-bit microseconds.
#pragma once

#include <cstddef>
#include <cstdint>

struct cwu_ratio_i64 {
    int64_t numer;
    int64_t denom;
};

struct cwu_ratio_i32 {
    int32_t numer;
    int32_t denom;
};

// The NTSC rates as single-precision values; compared by exact equality.
#define CWU_MEDIA_FPS_NTSC24 (24000.0f / 1001.0f)
#define CWU_MEDIA_FPS_NTSC30 (30000.0f / 1001.0f)
#define CWU_MEDIA_FPS_NTSC60 (60000.0f / 1001.0f)

// Frame-rate converter. mode 1: ratio.numer whole microseconds per frame;
// mode 2: ratio.numer / ratio.denom microseconds per frame; mode 3: f_ratio
// microseconds per frame; mode 0: no usable rate (zero, negative or not a
// number), every conversion answers 0.
struct cwu_media_vframe_to_us {
    int32_t mode;
    float vfr;
    cwu_ratio_i64 ratio;
    double f_ratio;
};

void cwu_media_vframe_to_us_init(cwu_media_vframe_to_us *conv, float rate);
// Frames to microseconds and back, rounded to the nearest value (halves
// upward for the exact modes, away from zero for mode 3). Results beyond the
// 64-bit range are clamped to it.
int64_t cwu_media_frames_to_us(const cwu_media_vframe_to_us *conv, int64_t frames);
int64_t cwu_media_us_to_frames(const cwu_media_vframe_to_us *conv, int64_t us);

// Frame-rate names: "ntsc24", "ntsc30", "ntsc60", "ntsc<n>" for other rates n
// * 1000 / 1001, "<n>" for whole rates and "%f" otherwise (C locale). Returns
// the length as snprintf does.
int cwu_media_fps_to_name(char *buf, size_t size, float rate);
float cwu_media_fps_from_name(const char *name);

// A media time as value / timescale seconds, in the form of the platform's
// media time; flags: CWU_CMTIME_VALID, CWU_CMTIME_ROUNDED when the value is
// not exact.
enum {
    CWU_CMTIME_VALID = 1,
    CWU_CMTIME_ROUNDED = 2,
};
struct cwu_cmtime {
    int64_t value;
    int32_t timescale;
    uint32_t flags;
};
// One frame's duration at the rate; an invalid time (flags 0) for a rate that
// is not positive.
cwu_cmtime cwu_media_fps_to_cmtime(float rate);

// Pixel aspect ratio as horizontal:vertical spacing: the common ratios exactly,
// others as round(v * 1000):1000.
void cwu_media_par_to_ratio(float par, int32_t *h_spacing, int32_t *v_spacing);

// A private logarithmic 8-bit coding of 16-bit samples. It is NOT ITU-T G.711
// A-law (every code differs from it by a mask): nothing coded with it may be
// labelled A-law for other programs.
uint8_t cwu_media_alaw_compress(int16_t sample);
int16_t cwu_media_alaw_expand(uint8_t code);

// Writes the four bytes of a code, most significant first: a zero byte as
// "\0", bytes 1 to 31 as "?", others as they are; cut to size. Returns buf.
char *cwu_media_fourcc_to_str(char *buf, size_t size, uint32_t code);
