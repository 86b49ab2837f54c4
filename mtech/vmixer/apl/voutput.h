// Outputs: the root of a mixer graph and the place where it is rendered. An
// output owns one input channel (the graph), the recursive lock every filter
// of the graph takes, two GL contexts of the video context's share group (A
// paints, B releases when nothing paints), a stack of eight framebuffers that
// filters push for render-to-texture, the paint time that drives every
// transition clock, a list of functions to run once after the next paint,
// and the per-context objects of painting: a deletion queue for vertex
// arrays and framebuffers, a scratch vertex array and a streaming vertex
// buffer.
//
// voutput_image paints into a framebuffer of a fixed size that is read back;
// voutput_cv paints into a BGRA memory frame (pmedia_video_frame) handed in
// per paint.
//
// Lifecycle: every filter retains its owner output and the output retains
// the graph in its channel. Callers clear the source (clear_source) before
// they release their last reference of the output; an output with a graph
// is never destroyed otherwise.
#pragma once

#include "cwutil_thread.h"
#include "pmedia.h"
#include "vcontext.h"
#include "vfilter.h"
#include "vgl_context.h"

#include <cstddef>
#include <cstdint>
#include <optional>

enum {
    VOUTPUT_FB_STACK_SIZE = 8,
    VOUTPUT_MULTISAMPLE_LEVEL = 4,
};

struct voutput_fb_ref {
    bool flip;    // the framebuffer's rows run top-down
    bool scissor; // paint only into the rectangle
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint32_t framebuffer;
};

typedef void (*voutput_post_painting_fn)(void *arg);

struct voutput_post_painting_callback {
    voutput_post_painting_fn function;
    void *arg;
};

struct voutput_name_list {
    uint32_t *items;
    int32_t count;
    int32_t capacity;
};

struct voutput {
    vfilter z;
    void (*set_source)(voutput *me, vfilter *source);
    void (*clear_source)(voutput *me);
    void (*set_active)(voutput *me, bool active);
    void (*lock)(voutput *me);
    void (*unlock)(voutput *me);
    void (*set_option)(voutput *me, int32_t option);
    // Makes context B current on the calling thread (true on success). Code
    // that only needs some context of the share group uses voutput_gl_scope.
    bool (*make_current)(voutput *me);
    vcontext *context; // retained
    vgl_context_factory *pixel_format;
    vgl_context *context_a; // painting
    vgl_context *context_b; // releases
    voutput_fb_ref fb_stack[VOUTPUT_FB_STACK_SIZE];
    int32_t _fb_stack_idx; // entries in use
    int32_t paint_time;    // milliseconds
    bool multisampling;
    bool on_demand; // sources of this output are not told about arriving frames
    vfilter *input; // channel 0
    cwu_cs *cs;     // recursive
    cwu_obj_dealloc_fn super_dealloc;
    int32_t option;
    voutput_fb_ref base_fb; // where each paint starts
    float scale;            // pixels per point, 1.0 at init
    float aspect;           // 16:9 at init
    struct {
        voutput_post_painting_callback *items;
        int32_t count;
        int32_t capacity;
    } post_painting;

    // Objects of context A.
    cwu_cs *deletion_lock;
    voutput_name_list dead_vertex_arrays;
    voutput_name_list dead_framebuffers;
    uint32_t scratch_vao;
    uint32_t stream_buffer;
    uint32_t element_buffer;
    uint32_t stream_attrib_mask; // attributes enabled on the scratch vertex array
};

// Paints into a framebuffer of a fixed size (mode 1 once the dimensions are
// set) that is read back. On-demand.
struct voutput_image {
    voutput z;
    cwu_obj_dealloc_fn super_dealloc;
    int32_t mode; // 0 unconfigured, 1 dimensions set
    uint32_t framebuffer;
    uint32_t color_rb;
    uint32_t depth_rb;
    int32_t width;
    int32_t height;
    // With multisampling: painted here, then resolved into framebuffer.
    uint32_t ms_framebuffer;
    uint32_t ms_color_rb;
};

// The framebuffer of a memory output: colour and depth attachments of one
// frame size.
struct voutput_fb_tex {
    int32_t width;
    int32_t height;
    uint32_t framebuffer;
    uint32_t ms_framebuffer;
    uint32_t depth_rb;
    uint32_t ms_color_rb;
    bool flip;
    bool multisample;
};

struct voutput_fb_cv {
    voutput_fb_tex z;
    vgl_context *context; // context A of the output (not retained)
    vgl_context_factory *pixel_format;
    bool multisampling;
    uint32_t color_rb;         // the colour attachment the frame is read from
    pmedia_video_frame *frame; // the frame of the current paint, null outside
};

// Paints into BGRA memory frames handed in per paint, top row first. On-demand.
struct voutput_cv {
    voutput z;
    cwu_obj_dealloc_fn super_dealloc;
    voutput_fb_cv fb;
    bool _first; // true until the first paint
};

extern const cwu_class voutput_class;
extern const cwu_class voutput_image_class;
extern const cwu_class voutput_cv_class;

voutput *voutput_create(vcontext *context);
void voutput_init(voutput *me, vcontext *context);

// Paints the graph into the base framebuffer under the output's lock; context
// A must be current (voutput_image_paint and the voutput_cv paints make it
// so).
void voutput_paint(voutput *me);

// The framebuffer stack. A push beyond eight entries is reported
// ("framebuffer stack overflow") and binds nothing; its pop binds nothing.
void voutput_push_framebuffer(voutput *me, uint32_t framebuffer, int32_t width, int32_t height);
void voutput_pop_framebuffer(voutput *me);
// Sets the rectangle of the base entry (only outside pushes).
void voutput_set_viewport(voutput *me, int32_t x, int32_t y, int32_t width, int32_t height);
// Sets the viewport (and the scissor box, when the entry scissors) of the top
// stack entry to a rectangle in its pixels, for filters that paint into a
// part of whatever they paint into; voutput_restore_viewport goes back to
// the entry's own rectangle.
void voutput_set_top_viewport(voutput *me, int32_t x, int32_t y, int32_t width, int32_t height);
void voutput_restore_viewport(voutput *me);
// The top stack entry (the base entry outside pushes).
const voutput_fb_ref *voutput_top_framebuffer(const voutput *me);
void voutput_front_face(voutput *me);
void voutput_front_face_reversed(voutput *me);
void voutput_set_scale(voutput *me, float scale);

// Runs function(arg) once at the end of the current (or next) paint.
void voutput_invoke_once_painted(voutput *me, voutput_post_painting_fn function, void *arg);

// Objects of context A: deleted there at the next paint or at destroy (any
// thread may queue them).
void voutput_delete_vertex_array(voutput *me, uint32_t name);
void voutput_delete_framebuffer(voutput *me, uint32_t name);
// Deletes a vertex array (framebuffer) of context A: at once when `painting`
// (context A is current), else through the deletion queue. 0 is ignored, and
// so is a null output when not painting.
void voutput_drop_vertex_array(voutput *me, uint32_t name, bool painting);
void voutput_drop_framebuffer(voutput *me, uint32_t name, bool painting);
// Deletes what is queued; context A must be current.
void voutput_run_deletions(voutput *me);

// The scratch vertex array of context A, bound, with attributes 0 to 7
// disabled: for drawing a buffer of one's own (vgl_geometry_draw) without a
// vertex array of one's own.
uint32_t voutput_scratch_vertex_array(voutput *me);
// Geometry written per frame (context A current): binds the scratch vertex
// array with every attribute disabled, and the streaming buffer as the array
// buffer holding `bytes` bytes of `data` (the old storage is orphaned). The
// caller then points its attributes at offsets of the buffer
// (voutput_stream_attrib) and draws.
void voutput_stream_vertices(voutput *me, const void *data, size_t bytes);
// Enables attribute `index` with `size` floats a vertex, `stride` bytes apart,
// starting at byte `offset` of the streaming buffer.
void voutput_stream_attrib(voutput *me, uint32_t index, int32_t size, int32_t stride,
                           size_t offset);
// Binds the element buffer to the scratch vertex array with `bytes` bytes of
// indices (after voutput_stream_vertices).
void voutput_stream_elements(voutput *me, const void *indices, size_t bytes);

// Makes a context of the output's share group current for a scope: nothing
// changes when context A or B already is current on the thread, otherwise B
// is made current and the previous context restored at the end.
class voutput_gl_scope {
  public:
    explicit voutput_gl_scope(voutput *output);
    ~voutput_gl_scope();
    voutput_gl_scope(const voutput_gl_scope &) = delete;
    voutput_gl_scope &operator=(const voutput_gl_scope &) = delete;
    bool ok() const { return m_ok; }
    // True when context A is the one current (vertex arrays and framebuffers
    // can be deleted at once).
    bool painting() const { return m_painting; }

  private:
    std::optional<vgl_context_scope> m_scope;
    bool m_ok;
    bool m_painting;
};

// Framebuffers of the memory outputs (context A current): an RGBA8 colour
// renderbuffer with a 24-bit depth buffer, or, with multisampling, a
// framebuffer of four samples (colour and depth) that is painted into and
// resolved into the single-sample colour framebuffer.
void voutput_make_framebuffer(int32_t width, int32_t height, bool multisample,
                              uint32_t *framebuffer, uint32_t *color_rb, uint32_t *depth_rb,
                              uint32_t *ms_framebuffer, uint32_t *ms_color_rb);
void voutput_free_framebuffer(uint32_t *framebuffer, uint32_t *color_rb, uint32_t *depth_rb,
                              uint32_t *ms_framebuffer, uint32_t *ms_color_rb);
// Copies the rectangle of the multisampled framebuffer into the other.
void voutput_resolve_framebuffer(uint32_t ms_framebuffer, uint32_t framebuffer, int32_t x,
                                 int32_t y, int32_t width, int32_t height);

// Memory output.
voutput_cv *voutput_cv_create(vcontext *context);
void voutput_cv_set_multisampling(voutput_cv *me, int32_t level);
// Paints at time (milliseconds) into the BGRA frame (null: into the previous
// frame's framebuffer, nothing read back). A frame larger than the context's
// renderbuffers can be is refused with an error and left untouched.
[[nodiscard]] int32_t voutput_cv_paint(voutput_cv *me, pmedia_video_frame *frame, int32_t time);
// Paints into the rectangle {x, y, width, height} (rows counted from the
// top) of the frame; the frame's other pixels stay as they are.
[[nodiscard]] int32_t voutput_cv_paint_rect(voutput_cv *me, pmedia_video_frame *frame,
                                            const int32_t origin[2], const int32_t size[2],
                                            int32_t time);

// Image output.
voutput_image *voutput_image_create(vcontext *context);
void voutput_image_set_multisampling(voutput_image *me, int32_t level);
// Sets the size once and makes the RGBA8 framebuffer with a depth buffer; a
// size beyond the context's renderbuffer limit is refused (the output stays
// unconfigured).
[[nodiscard]] int32_t voutput_image_set_dimension(voutput_image *me, int32_t width,
                                                  int32_t height);
void voutput_image_get_dimension(const voutput_image *me, int32_t *width, int32_t *height);
size_t voutput_image_buffer_size(const voutput_image *me);
// Paints the graph at time (milliseconds) into the framebuffer.
void voutput_image_paint(voutput_image *me, int32_t time);
// Reads the pixels, bottom row first (GL order), RGBA bytes.
void voutput_image_read_pixels(voutput_image *me, void *destination);
uint32_t voutput_image_pixel_format(void);
