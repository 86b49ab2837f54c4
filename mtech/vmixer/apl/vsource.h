// Sources, the leaves of a mixer graph: a source connects to one provider
// slot of the video context while it has outputs, latches the slot's picture
// before each paint and fits it into the output's aspect (cropping, bands in
// an outer-fill colour, or stretched edge pixels). `vinput` reads camera or
// file input 0 to 10; `vgen` is the generator (a colour, a test pattern or a
// still image) on the slot of sources bound to no input.
#pragma once

#include "vcontext.h"
#include "vfilter.h"

#include <cstdint>

struct voutput;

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

// A source. The context writes the pending picture of `link` under the
// owner output's lock (the lock pair of `link`); size_changed latches it as
// the current picture under the same lock, on the output's paint thread.
struct vsource {
    vfilter z;
    vcontext_source link; // connected to the context while the source has outputs
    bool connected;
    // The current picture.
    vcontext_tex tex;
    _CWU_GL_M3 tex_matrix;
    vcontext_frame_params input_params; // input_format points here
    vcontext_frame_params format;       // output_format points here
    _CWU_GL_M3 adjusted_matrix;         // tex_matrix x the reframing scale
    // Property entries (the subclass lists them with its own).
    vfilter_prop_i32 reframing_mode;
    vfilter_prop_i32 outer_fill_mode;
    vfilter_prop_i32 outer_fill_color;
    bool outer_fill; // bands are drawn
    bool adjusted;   // adjusted_matrix is used
    float tex_scale_x, tex_scale_y;
    vfilter_fn super_activate;
    vfilter_bool_fn super_release_gl;
};

// A camera or file input 0 to 10.
struct vinput {
    vsource z;
    vfilter_prop *props[3];
};

// The generator: bg_color, then test pattern 6 (two red squares orbiting at
// radius 0.8, one turn per two seconds, in 1280 x 720) or 1 (the orange
// outline), or the still image of image_res once it has loaded.
struct vgen {
    vsource z;
    cwu_obj_dealloc_fn super_dealloc;
    vfilter_prop_i32 bg_color;
    vfilter_prop_i32 test_pattern;
    vfilter_prop_i32 test_angle; // stored, not read
    vfilter_prop_obj image_res;  // a vres request of an image, or null
    vfilter_prop *props[7];
    vcontext_image *image; // the cached loaded image (retained), or null
    uint32_t square_vao;   // of the owner's painting context
    uint32_t square_buffer;
};

extern const cwu_class vsource_class;
extern const cwu_class vinput_class;
extern const cwu_class vgen_class;

enum {
    VGEN_PATTERN_NONE = 0,
    VGEN_PATTERN_OUTLINE = 1,
    VGEN_PATTERN_SQUARES = 6,
};

// Initialises the source for an owner output with a context (else fatal
// "missing video context"), bound to no input (slot 11) until the subclass
// says otherwise. The subclass lists the property entries.
void vsource_init(vsource *me, voutput *owner);
// Takes a picture as the current one (texture and texture matrix).
void vsource_set_picture(vsource *me, const vcontext_tex *tex, const float matrix[9]);
// Runs the reframing of the current input parameters for the owner's aspect:
// output format, quad and bands, adjusted matrix. True when any of them
// changed.
bool vsource_fit(vsource *me);
// The paint of inputs: the picture through the "tex" program, then the
// outer-fill bands when they are drawn.
void vsource_paint(vfilter *me, const float *mvp);
// The texbuf of inputs: with bands the base's render to texture, otherwise
// the current picture and its (adjusted) matrix as they are.
void vsource_texbuf(vfilter *me, vcontext_tex *tex, float matrix[9]);

// An input 0 to 10; an index outside (other than -1) is reported and shown
// black (the input is bound to no slot that receives pictures).
vinput *vinput_create(voutput *owner, int32_t index);
void vinput_init(vinput *me, voutput *owner, int32_t index);

vgen *vgen_create(voutput *owner);
void vgen_init(vgen *me, voutput *owner);

// Stores the create functions of inputs and generators into their filter
// types and the input creation of the makers' render seam.
void vsources_register(void);
