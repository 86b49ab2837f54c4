// Sources, the leaves of a mixer graph: a source connects to one provider
// slot of the video context while it has outputs, latches the slot's picture
// before each paint and fits it into the output's aspect (cropping, bands in
// an outer-fill colour, or stretched edge pixels). `vinput` reads camera or
// file input 0 to 10; `vgen` is the generator (a colour, a test pattern or a
// still image) on the slot of sources bound to no input.
#pragma once

#include "vcontext.h"

#include <cstdint>

// How a picture of the given parameters fits a frame of aspect A.
struct vsource_geometry {
    vcontext_frame_params format; // the source's output format
    float half_width, half_height; // the picture's quad
    float band_width, band_height; // outer-fill bands beside / above and below it
    bool outer_fill;               // the bands are drawn
    bool adjusted;                 // the texture matrix is scaled about the centre
    float scale_x, scale_y;
};

// The reframing: `reframing_mode` 0 fits the whole picture into the frame,
// any other value fills the frame and crops; `outer_fill_mode` 1 fills the
// uncovered bands with the outer-fill colour, any other value stretches the
// edge pixels into them. A picture whose display aspect equals A within
// rounding (or one without a usable size) is drawn as it is.
void vsource_fit_geometry(const vcontext_frame_params *input, float aspect, int32_t reframing_mode,
                          int32_t outer_fill_mode, vsource_geometry *out);

// out = m x the scale (sx, sy) about the picture's centre (0.5, 0.5).
void vsource_adjust_matrix(const float m[9], float sx, float sy, float out[9]);

// The generator's moving pattern: the angle (radians) of the two squares at
// a paint time, one turn per two seconds, and the matrix of square k (0 or
// 1) for a paint's matrix: mvp x rotation by the angle x a shift of +0.8
// (k 0) or -0.8 (k 1) along x.
float vgen_pattern_angle(int32_t paint_time_ms);
void vgen_square_matrix(const float mvp[16], int32_t paint_time_ms, int32_t k, float out[16]);
