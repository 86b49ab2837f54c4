// The video context: one OpenGL 3.2 core share group holding every texture
// and program of the mixer, twelve provider slots through which decoded
// frames enter (inputs 0 to 10, slot 11 for sources bound to no input), the
// list of loaded resources shared by the filters, a loader context with its
// queue "gl-res-load", and the four built-in programs.
//
// Contexts are taken for a scope and given back (a GL context is current on
// one thread only): the main context during start-up, each slot's context
// by the thread that provides a frame for it, the loader context by loads
// and releases (one holder at a time).
#pragma once

#include "cwutil_dq.h"
#include "cwutil_obj_list.h"
#include "cwutil_thread.h"
#include "vcontext_res.h"
#include "vcontext_tex.h"
#include "vgl_context.h"

#include <cstdint>

enum {
    VCONTEXT_SLOTS = 12,
    VCONTEXT_INPUTS = 11, // slot 11 is the slot of sources bound to no input
    VCONTEXT_DUMMY_SLOT = 11,
    VCONTEXT_DEFAULT_SHADERS = 4,
};

// Buffer types of a frame description.
enum {
    VCONTEXT_BUFFER_RGB = 1,    // 3 bytes a pixel
    VCONTEXT_BUFFER_YUV420 = 4, // planar: luma, then two chroma planes of (w+1)/2 x (h+1)/2
    VCONTEXT_BUFFER_UYVY = 6,   // packed 4:2:2, bytes U Y0 V Y1
};

struct vcontext_frame_desc {
    int32_t type;
    int32_t width; // pixels a buffer row holds (at least the picture width)
    int32_t height;
    int32_t rotation; // degrees; 180 flips the picture
};

struct vcontext_source;
typedef void (*vcontext_source_lock_fn)(void *arg);
typedef void (*vcontext_frame_arrived_fn)(vcontext_source *link, int32_t channel, int32_t time,
                                          bool changed);

// What the context needs of a source, a record embedded in the source (a
// mixer filter) and connected in its place. The context points the pending
// picture at the slot's shown texture set and parameters, under the source's
// own lock, and keeps the object that holds the record alive while it is
// connected.
struct vcontext_source {
    cwu_obj *object; // the source holding this record
    int32_t input_index; // -1: no input (slot 11)
    vcontext_source_lock_fn lock;
    void *lock_arg;
    vcontext_source_lock_fn unlock;
    void *unlock_arg;
    const vcontext_tex *pending_tex;
    const float *pending_tex_matrix;
    const vcontext_frame_params *pending_params;
    bool params_changed;
    bool on_demand; // owner output draws on demand: no frame callback
    vcontext_frame_arrived_fn frame_arrived;
};

struct vcontext_connection {
    vcontext_source *source; // its object retained
    vcontext_connection *next;
};

struct vcontext_slot {
    int32_t index;
    vcontext_frame_desc desc;
    vgl_context *context;
    cwu_cs *upload_lock; // one provider uploads at a time
    vcontext_connection *connections;
    cwu_cs *lock;
    vcontext_connection *cursor;
    vcontext_source *current;
    vcontext_source *deferred;
    int32_t frame_time;
    int32_t tex_next, tex_shown;
    vcontext_tex sets[2];   // the slot's own textures
    vcontext_tex tex[2];    // the picture of each set (own textures or the black one)
    int32_t param_next, param_used;
    vcontext_frame_params params[2];
    _CWU_GL_M3 matrix[2];
};

typedef char *(*vcontext_url_resolver_fn)(void *user, const char *url);
typedef int32_t (*vcontext_op_fn)(vcontext *ctx, vcontext_source *source);

struct vcontext {
    cwu_obj z;
    vcontext_op_fn connect;
    vcontext_op_fn disconnect;
    vgl_context_factory *factory;
    vgl_context *main_context;
    int32_t reserved;
    vres_shader *shader_requests[VCONTEXT_DEFAULT_SHADERS];
    vcontext_shader *shaders[VCONTEXT_DEFAULT_SHADERS]; // "tex", "color", "tex_color", "image"
    bool use_clock;
    int32_t fixed_time;
    vcontext_tex black;
    vcontext_frame_params black_params;
    uint8_t *black_pixels;
    vcontext_url_resolver_fn url_resolver;
    void *url_resolver_user;
    vcontext_slot slots[VCONTEXT_SLOTS];
    cwu_cs *res_lock; // recursive
    cwu_obj_list *resources;
    cwu_dq_queue *loader_queue;
    vgl_context *loader_context;
    cwu_cs *loader_lock; // one holder of the loader context at a time
    bool has_ycbcr_422;
    bool has_rgb_422;
    // The share group's limits, read once at start-up: every size that
    // reaches a texture or a renderbuffer is checked against them first.
    int32_t max_texture_size;
    int32_t max_renderbuffer_size;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vcontext_class;

// A new context; null (with the reason recorded) when no GL 3.2 core
// context can be made.
vcontext *vcontext_create(void);
[[nodiscard]] int32_t vcontext_init(vcontext *ctx);

[[nodiscard]] int32_t _vcontext_dispatch_frame(vcontext_slot *slot, int32_t t, int32_t p);
void vcontext_get_input_params(vcontext *ctx, int32_t input, vcontext_frame_params *out);
bool vcontext_input_is_connected(vcontext *ctx, int32_t input);
void vcontext_set_fixed_time(vcontext *ctx, int32_t ms);
void vcontext_set_url_resolver(vcontext *ctx, vcontext_url_resolver_fn fn, void *user);
// Builds the 320 x 180 orientation picture (white marks on black).
void vcontext_test_frame_pixels(uint8_t out[320 * 180 * 3]);
[[nodiscard]] int32_t vcontext_provide_test_frame(vcontext *ctx, int32_t input);

// True when a texture of width x height fits the context's limit.
bool vcontext_texture_size_ok(const vcontext *ctx, int64_t width, int64_t height);
// True when a renderbuffer (and so a framebuffer of renderbuffers) of
// width x height fits the context's limit.
bool vcontext_renderbuffer_size_ok(const vcontext *ctx, int64_t width, int64_t height);

// Frame upload: writes the slot's next texture set and parameter set, then
// dispatches. `planes` holds plane 0, and for the 4:2:0 type planes 1 and 2.
// A picture larger than the context's textures can hold is refused before
// any GL call.
[[nodiscard]] int32_t vcontext_provide_frame(vcontext *ctx, int32_t input,
                                             const vcontext_frame_desc *desc,
                                             const vcontext_frame_params *params,
                                             const void *const *planes);
void vcontext_provide_empty_frame(vcontext *ctx, int32_t input);
// The texture matrix of a provided picture: a = picture width / row width.
void vcontext_frame_matrix(float a, int32_t rotation, float out[9]);

// Draws the test pattern's outline (frame, diamond and corner mark of half
// width w) in orange into the current framebuffer.
void vcontext_draw_test_outline(vcontext *ctx, const float *mvp, float w);

// Resources.
vres *vcontext_load_res_sync(vcontext *ctx, vres_def *def, const float *target, float *out_size);
typedef void (*vcontext_load_done_fn)(void *user, vres *request, float width, float height);
vres *vcontext_load_res_async(vcontext *ctx, vres_def *def, const float *target, void *user,
                              vcontext_load_done_fn done);
void _vcontext_release_res(vcontext *ctx, vres *request);
// Result size of an image for requested sizes (NaN when not given).
void vcontext_image_result_size(const vcontext_image *image, float w, float h, float out[2]);
// Waits until the loads and releases queued on "gl-res-load" so far have
// run (nothing when called from the loader's own thread). The context's
// destruction does it first.
void vcontext_loader_barrier(vcontext *ctx);
// True while a loader job of ctx runs on the calling thread.
bool _vcontext_on_loader(const vcontext *ctx);

// Loads the image record's picture: the platform loader of text and image
// definitions unless another is installed (null puts it back).
typedef void (*vcontext_image_loader_fn)(vcontext *ctx, vcontext_image *image,
                                         const float target[2]);
void vcontext_set_image_loader(vcontext_image_loader_fn fn);
