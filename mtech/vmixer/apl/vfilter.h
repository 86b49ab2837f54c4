// The filter base of the mixer graph. Every node of a graph is a vfilter:
// sources, transitions, compositions, overlays and the output itself. A
// filter holds numbered input channels (other filters), up to sixteen output
// links to the filters that use it, a sorted list of typed properties, a
// transition clock, a lazily built unit quad (with outer-fill band strips)
// and an optional render-to-texture buffer (the texbuf).
//
// Wiring rule: a filter is linked into its inputs (listed among their
// outputs) only while it has at least one output itself. Adding its first
// output links it into every input and activates it; removing its last one
// unlinks it and frees its GL objects. A subgraph therefore holds GL objects
// only while something downstream uses it.
//
// GL objects: buffers, textures and renderbuffers are shared by the share
// group and deleted where they are released. Vertex arrays and framebuffers
// belong to the owner output's painting context; they are made while
// painting and their deletion is queued on the owner output, which runs it on
// that context (voutput_delete_vertex_array, voutput_delete_framebuffer).
//
// Lifecycle: every filter retains its owner output, and a filter retains the
// filters of its input channels and of its outputs. A graph therefore lives
// as long as the output holds it: callers clear the output's source before
// giving up their last reference of the output (see voutput.h).
#pragma once

#include "cwutil_obj.h"
#include "vcontext_res.h"
#include "vcontext_tex.h"
#include "vfilter_type.h"
#include "vgl_check.h"
#include "vprop.h"

#include <cstddef>
#include <cstdint>

struct vfilter;
struct voutput;
struct vcontext_shader;

enum {
    VFILTER_MAX_OUTPUTS = 16,
    VFILTER_COMPOSER_CHANNELS = 4,
    // The quad buffer: positions (32 bytes), texture coordinates (32), the
    // left and right band strips (64 to 127), the top and bottom band strips
    // (128 to 191). Always allocated whole.
    VFILTER_QUAD_BYTES = 192,
    VFILTER_QUAD_TEX_OFFSET = 32,
    VFILTER_QUAD_SIDE_BANDS_OFFSET = 64,
    VFILTER_QUAD_TOP_BANDS_OFFSET = 128,
    VFILTER_BAND_STRIP_BYTES = 32,
};

// Programs of the video context a filter draws with (ctx->shaders[]).
enum {
    VFILTER_PROGRAM_TEX = 0,
    VFILTER_PROGRAM_COLOR = 1,
    VFILTER_PROGRAM_TEX_COLOR = 2,
    VFILTER_PROGRAM_IMAGE = 3,
};

// The header of a property entry; the value follows it, laid out as the
// definition's kind wants (vprop_type_size bytes).
struct vfilter_prop {
    const vprop_def *def;
    bool changed;
};

struct vfilter_prop_f32 {
    vfilter_prop z;
    float value;
};

struct vfilter_prop_i32 {
    vfilter_prop z;
    int32_t value;
};

// Object kinds (strings, resource definitions, loaded resources): a
// reference or null.
struct vfilter_prop_obj {
    vfilter_prop z;
    void *value;
};

struct vfilter_prop_list {
    vfilter_prop z;
    vprop_float_list value;
};

static_assert(offsetof(vfilter_prop_f32, value) == sizeof(vfilter_prop));
static_assert(offsetof(vfilter_prop_i32, value) == sizeof(vfilter_prop));
static_assert(offsetof(vfilter_prop_obj, value) == sizeof(vfilter_prop));
static_assert(offsetof(vfilter_prop_list, value) == sizeof(vfilter_prop));

// The value slot of an entry (right after its header, 8-byte aligned).
static inline void *vfilter_prop_value(vfilter_prop *p) {
    return reinterpret_cast<char *>(p) + sizeof(vfilter_prop);
}

struct vfilter_output {
    vfilter *filter; // retained
    int32_t channel;
};

typedef void (*vfilter_fn)(vfilter *me);
typedef bool (*vfilter_bool_fn)(vfilter *me);
typedef void (*vfilter_int_fn)(vfilter *me, int32_t value);
typedef void (*vfilter_flag_fn)(vfilter *me, bool flag);
typedef void (*vfilter_float_fn)(vfilter *me, float value);
typedef void (*vfilter_channels_fn)(vfilter *me, const int32_t *list, int32_t n);

struct vfilter {
    cwu_obj z;
    // Wiring and life of GL objects.
    vfilter_fn lock;   // the owner output's lock
    vfilter_fn unlock; // the owner output's unlock
    void (*put_input)(vfilter *me, int32_t channel, vfilter *input);
    void (*clear_input)(vfilter *me, int32_t channel);
    void (*add_output)(vfilter *me, vfilter *output, int32_t channel);
    void (*remove_output)(vfilter *me, vfilter *output, int32_t channel);
    void (*frame_arrived)(vfilter *me, int32_t channel, int32_t time, bool changed);
    vfilter_bool_fn prepare;
    vfilter_fn activate; // may be null
    vfilter_bool_fn release_gl;
    vfilter_int_fn bypass;
    vfilter_int_fn set_channel;
    vfilter_fn release_gl_extra; // may be null

    // The transition clock.
    vfilter_prop_f32 duration; // seconds, 1.0 at init
    float progress;            // 0 to 1
    int32_t start_time;        // milliseconds of owner time
    bool start_requested;
    bool running;
    bool forward;
    bool want_forward;
    vfilter_int_fn tick; // owner paint time in milliseconds
    vfilter_fn start;
    vfilter_fn cancel_start;
    vfilter_float_fn set_progress;
    vfilter_float_fn set_duration;
    vfilter_flag_fn set_direction;
    vfilter_flag_fn set_auto_detach;
    bool auto_detach;
    vfilter_fn run_forward;
    vfilter_fn run_backward;
    vfilter_int_fn set_inside_channel;
    vfilter_int_fn set_outside_channel;
    vfilter_channels_fn _set_inside_channels;
    vfilter_channels_fn _set_outside_channels;
    int32_t outside_channel; // shown at progress 0
    int32_t inside_channel;  // shown at progress 1

    // Properties, sorted by strictly increasing prop_id.
    int32_t prop_count;
    vfilter_prop **_prop_lst;
    const vprop_def *const *_prop_defs;

    // Painting.
    bool (*size_changed)(vfilter *me, bool force); // may be null
    void (*paint)(vfilter *me, const float *mvp);
    // The filter's picture as a texture and its texture matrix.
    void (*texbuf)(vfilter *me, vcontext_tex *tex, float matrix[9]);
    const vcontext_frame_params *output_format; // null when the filter has none
    const vcontext_frame_params *input_format;
    int32_t replaced_inputs; // bit per channel exchanged while outputs exist
    int32_t changed_inputs;  // bit per channel whose prepare reported a change
    bool outputs_changed;
    // Values of the reframing properties (sources only; else null).
    const int32_t *reframing_mode;
    const int32_t *outer_fill_mode;
    const int32_t *outer_fill_color;

    cwu_obj_dealloc_fn super_dealloc;
    voutput *owner;   // retained, unless the filter is the output itself
    vfilter **inputs; // provided by the subclass, channel_count entries
    int32_t channel_count;
    vfilter_output outputs[VFILTER_MAX_OUTPUTS];
    int32_t input_count;
    int32_t output_count;
    int32_t channel; // as set by the filter's user; -1 at init
    int32_t input_mask;
    int32_t _replacement_channel; // -1 at init

    // The quad (vertex array of the owner's painting context).
    uint32_t quad_vao;
    uint32_t quad_buffer;
    float quad_hw; // the owner's aspect at init
    float quad_hh; // 1.0
    float band_w;  // outer-fill band width, 0 at init
    float band_h;  // outer-fill band height, 0 at init
    bool quad_built;

    // The texbuf.
    uint32_t _texbuf_fb;
    uint32_t _texbuf_ms_fb;
    uint32_t _texbuf_ms_rb;
    uint32_t _texbuf_depth_rb;
    bool texbuf_static; // paint once and reuse
    bool texbuf_dirty;  // repaint at the next use
    bool texbuf_resize; // rebuild at the next use
    _CWU_GL_M3 texbuf_matrix;
    vcontext_tex texbuf_tex; // name[0] is 0 while there is no texbuf
    int32_t texbuf_width;    // the size the texbuf was made at
    int32_t texbuf_height;
};

// Two-input and multi-input filters; computes their output format.
struct vfilter_composer {
    vfilter z;
    bool follow_output; // false at init
    cwu_obj_dealloc_fn super_dealloc;
    vfilter *channels[VFILTER_COMPOSER_CHANNELS];
    vcontext_frame_params format; // output_format points here
};

extern const cwu_class vfilter_class;
extern const cwu_class vfilter_composer_class;

// Initialises the base for an owner output (an output passes itself). The
// caller owns the record's one reference; inputs and channel_count are left
// for the subclass.
void vfilter_init(vfilter *me, voutput *owner);
// Points the filter at its property entries (count entries, the definitions
// in the same order) and gives each the definition's default value. Every
// entry's prop_id must exceed its predecessor's, and each entry of an id of 0
// or more must match its row of vfilter_prop_type_lst; a mismatch is fatal.
void vfilter_init_props(vfilter *me, vfilter_prop **lst, const vprop_def *const *defs,
                        int32_t count);
// Sets the value of the entry with the definition's prop_id (unknown ids do
// nothing) and raises its changed flag.
void vfilter_set_prop(vfilter *me, const vprop_def *def, const void *value);
// The entry of that prop_id, or null.
vfilter_prop *vfilter_find_prop(vfilter *me, int32_t prop_id);
float vfilter_get_duration(const vfilter *me);

// Progress of item i of n items that start one after another: overlap 1
// runs them strictly in sequence, 0 all at once.
float vfilter_stagger_progress(const vfilter *me, int32_t i, int32_t n, float overlap);

// The base operations, for subclasses that chain to them.
void _vfilter_put_input(vfilter *me, int32_t channel, vfilter *input);
void _vfilter_add_output(vfilter *me, vfilter *output, int32_t channel);
void _vfilter_remove_output(vfilter *me, vfilter *output, int32_t channel);
bool _vfilter_prepare(vfilter *me);
bool _vfilter_release_gl(vfilter *me);
// The quad and texbuf of a filter being destroyed (not release_gl_extra).
void _vfilter_release_gl_at_destroy(vfilter *me);
void _vfilter_bypass(vfilter *me, int32_t channel);
void _vfilter_tick(vfilter *me, int32_t time);
// Runs after a paint on which an auto-detaching filter painted one input
// alone: replaces the filter by that input and releases it.
void _vfilter_post_painting_detach(void *filter);

// The owner's paint time (milliseconds) and aspect (width / height).
int32_t vfilter_paint_time(const vfilter *me);
float vfilter_owner_aspect(const vfilter *me);

// Painting helpers; they need the owner's painting context current.
//
// Paints input `channel` alone with the matrix (nothing when it is empty);
// a finished auto-detaching filter then removes itself from the graph after
// the current paint.
void vfilter_paint_through(vfilter *me, int32_t channel, const float *mvp);
// Draws the quad as a 4-vertex strip, with texture coordinates at attribute 2
// or without.
void vfilter_draw_quad(vfilter *me, bool with_tex_coords);
// Draws the band strips that exist (attribute 0 only).
void vfilter_draw_bands(vfilter *me);
// Changes the quad's half extents and band sizes; the buffer is written again
// at the next draw.
void vfilter_set_quad_size(vfilter *me, float hw, float hh, float band_w, float band_h);
// The quad's vertex data as vfilter_draw_quad uploads it (pure; 48 floats).
void vfilter_quad_vertices(float hw, float hh, float band_w, float band_h,
                           float out[VFILTER_QUAD_BYTES / sizeof(float)]);

// The default texbuf: renders the filter's paint into an RGB texture of its
// output format (with a 24-bit depth buffer) when needed, and answers that
// texture and its matrix.
void vfilter_texbuf_paint(vfilter *me, vcontext_tex *tex, float matrix[9]);
// Frees the texbuf (texture and renderbuffers now, framebuffer through the
// owner's deletion queue).
void vfilter_texbuf_free(vfilter *me);
// Deletes a vertex array of the owner's painting context: at once when that
// context is current, else through the owner's deletion queue; *vao becomes 0.
void vfilter_drop_vertex_array(vfilter *me, uint32_t *vao);
// Asks input `channel` for its picture; false (and nothing written) when the
// channel is empty.
bool vfilter_input_texbuf(vfilter *me, int32_t channel, vcontext_tex *tex, float matrix[9]);

// A built-in program of the owner's context (VFILTER_PROGRAM_*), made
// current with u_mvp_matrix set (when mvp is given); null when the context
// has none.
const vcontext_shader *vfilter_use_program(vfilter *me, int32_t which, const float *mvp);
// Uniform setters of the bound program by uniform slot (VRES_U_*); a slot
// the program lacks is skipped.
void vfilter_uniform_m4(const vcontext_shader *s, int32_t slot, const float *m);
void vfilter_uniform_m3(const vcontext_shader *s, int32_t slot, const float *m);
void vfilter_uniform_f4(const vcontext_shader *s, int32_t slot, const float *v);
void vfilter_uniform_f1(const vcontext_shader *s, int32_t slot, float v);
void vfilter_uniform_i1(const vcontext_shader *s, int32_t slot, int32_t v);
// A colour property (0xRRGGBBAA) as four floats 0..1.
void vfilter_color_rgba(int32_t color, float out[4]);
// u_color from a colour property, and u_mode 0 (the uniform colour).
void vfilter_uniform_color(const vcontext_shader *s, int32_t color);

// Composers.
void vfilter_composer_init(vfilter_composer *me, voutput *owner);
// The composer's size_changed: follows the owner's base framebuffer, or picks
// the format of its inputs (see vfilter_composer_pick_format).
bool vfilter_composer_update_size(vfilter *me, bool force);
// The output format of a composer from its inputs' formats (null entries are
// inputs without a format): the common pixel aspect is the first input's,
// 1.0 as soon as another differs; the input with the largest
// trunc(width x pixel aspect) gives the format (the first on ties), and with
// a common pixel aspect of 1.0 the width becomes that largest value. No
// input gives {0, 0, 0}.
vcontext_frame_params vfilter_composer_pick_format(const vcontext_frame_params *const *inputs,
                                                   int32_t n);
