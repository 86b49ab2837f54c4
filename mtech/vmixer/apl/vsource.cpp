// Sources: the reframing of a picture into the output's aspect.
#include "vsource.h"

#include <cmath>

// Sizes a reframing computes are kept in this range, whatever the picture's
// parameters.
constexpr int32_t VSOURCE_MAX_DIM = 1 << 20;

static int32_t _vsource_round_dim(double v) {
    if (!(v >= 1.0)) // also NaN
        return 1;
    if (v > VSOURCE_MAX_DIM)
        return VSOURCE_MAX_DIM;
    return (int32_t)std::lround(v);
}

void vsource_fit_geometry(const vcontext_frame_params *input, float aspect, int32_t reframing_mode,
                          int32_t outer_fill_mode, vsource_geometry *out) {
    *out = {};
    out->format = *input;
    out->half_width = aspect;
    out->half_height = 1.0f;
    out->scale_x = out->scale_y = 1.0f;
    if (input->width <= 0 || input->height <= 0 || !(input->pixel_aspect > 0.0f) ||
        !std::isfinite(input->pixel_aspect) || !(aspect > 0.0f) || !std::isfinite(aspect))
        return;
    const double w = input->width, h = input->height, pa = input->pixel_aspect, a = aspect;
    const double as = std::round(pa * w) / h;
    // The picture's width at the frame's aspect for its height, and its
    // height at the frame's aspect for its width.
    const int32_t wf = _vsource_round_dim(h * a / pa);
    const int32_t hf = _vsource_round_dim(pa * w / a);
    if (wf == input->width || hf == input->height)
        return; // the same aspect within rounding
    const bool fill = reframing_mode != 0;
    const bool bands = outer_fill_mode == 1;
    const vcontext_frame_params same_height = {input->height, wf, (float)(h * a / wf)};
    const vcontext_frame_params same_width = {hf, input->width, (float)(a * hf / w)};
    if (as > a) { // wider than the frame
        if (fill) {
            out->format = same_height;
            out->adjusted = true;
            out->scale_x = (float)(wf / w);
        } else if (bands) {
            out->format = same_width;
            out->half_height = (float)(h / hf);
            out->band_height = 1.0f - out->half_height;
            out->outer_fill = true;
        } else {
            out->format = same_width;
            out->adjusted = true;
            out->scale_y = (float)(hf / h);
        }
    } else { // narrower
        if (fill) {
            out->format = same_width;
            out->adjusted = true;
            out->scale_y = (float)(hf / h);
        } else if (bands) {
            out->format = same_height;
            out->half_width = (float)(w * a / wf);
            out->band_width = aspect - out->half_width;
            out->outer_fill = true;
        } else {
            out->format = same_height;
            out->adjusted = true;
            out->scale_x = (float)(wf / w);
        }
    }
}

void vsource_adjust_matrix(const float m[9], float sx, float sy, float out[9]) {
    // Column-major: the scale's columns are (sx, 0, 0), (0, sy, 0) and
    // (0.5 - 0.5 sx, 0.5 - 0.5 sy, 1).
    const float s[9] = {sx, 0, 0, 0, sy, 0, 0.5f - 0.5f * sx, 0.5f - 0.5f * sy, 1};
    float r[9];
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++)
            r[c * 3 + row] = m[row] * s[c * 3] + m[3 + row] * s[c * 3 + 1] + m[6 + row] * s[c * 3 + 2];
    for (int i = 0; i < 9; i++)
        out[i] = r[i];
}
