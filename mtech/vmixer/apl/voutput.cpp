// The output base: the graph root with its lock, GL contexts, framebuffer
// stack, paint, post-paint list and the objects of its painting context.
// The image and memory outputs are in voutput_image.cpp and voutput_cv.cpp.
#include "voutput.h"

#include "cwutil_err.h"
#include "cwutil_obj_list.h"
#include "pbase_log.h"
#include "vgl.h"

#include <cstring>

const cwu_class voutput_class = {"voutput", &vfilter_class};

static constexpr float OUTPUT_ASPECT = 16.0f / 9.0f;
static constexpr uint32_t STREAM_ATTRIBS = 8; // attributes the scratch array may enable

// Operations ------------------------------------------------------------------

static void _voutput_set_source(voutput *me, vfilter *source) {
    me->z.put_input(&me->z, 0, source);
}

static void _voutput_clear_source(voutput *me) {
    me->z.clear_input(&me->z, 0);
}

static void _voutput_set_active(voutput *me, bool active) {
    // Activity is expressed as a channel selection: 0 is the output's single channel, -1 is none.
    me->z.set_channel(&me->z, active ? 0 : -1);
}

// The same thread may enter again while it holds the lock; voutput_paint relies on that when a
// post-paint function calls voutput_invoke_once_painted.
static void _voutput_lock(voutput *me) {
    cwu_cs_enter(me->cs);
}
static void _voutput_unlock(voutput *me) {
    cwu_cs_leave(me->cs);
}
static void _voutput_set_option(voutput *me, int32_t option) {
    me->option = option;
}

// Leaves B current on return; a caller that needs its previous context back uses voutput_gl_scope
// instead.
static bool _voutput_make_current(voutput *me) {
    return vgl_context_make_current(me->context_b);
}

// Nothing uses an output as its input.
static void _voutput_add_output(vfilter *, vfilter *, int32_t) {}
static void _voutput_remove_output(vfilter *, vfilter *, int32_t) {}

// Contexts --------------------------------------------------------------------

voutput_gl_scope::voutput_gl_scope(voutput *output) : m_ok(false), m_painting(false) {
    if (!output || !output->context_a || !output->context_b) return;
    void *current = vgl_context_current_handle();
    // Painting code already runs in A, so switching to B here would pull the context out from
    // under it.
    if (current && current == output->context_a->egl_context) {
        m_ok = m_painting = true;
        return;
    }
    // Usable for shared objects, but m_painting stays false: vertex arrays and framebuffers belong
    // to A alone and have to go through the deletion queue.
    if (current && current == output->context_b->egl_context) {
        m_ok = true;
        return;
    }
    // m_scope is filled on this path only, so the destructor restores a context only when this
    // constructor switched it.
    m_scope.emplace(output->context_b);
    m_ok = m_scope->ok();
}

voutput_gl_scope::~voutput_gl_scope() = default;

// The deletion queue ------------------------------------------------------------

static void _voutput_queue(voutput *me, voutput_name_list *list, uint32_t name) {
    if (!name) return;
    // A lock of its own, separate from the output's, lets a thread queue a name without waiting
    // for a whole paint to end.
    cwu_cs_enter(me->deletion_lock);
    if (list->count == list->capacity)
        list->items =
            static_cast<uint32_t *>(cwu_grow_items(list->items, &list->capacity, sizeof(uint32_t)));
    list->items[list->count++] = name;
    cwu_cs_leave(me->deletion_lock);
}

// GL does not share vertex arrays and framebuffers between contexts, even within a share group, so
// a name deleted in another context would miss the object or hit an unrelated one.
void voutput_delete_vertex_array(voutput *me, uint32_t name) {
    _voutput_queue(me, &me->dead_vertex_arrays, name);
}

void voutput_delete_framebuffer(voutput *me, uint32_t name) {
    _voutput_queue(me, &me->dead_framebuffers, name);
}

void voutput_drop_vertex_array(voutput *me, uint32_t name, bool painting) {
    if (!name) return;
    // `painting` must come from a real check such as voutput_gl_scope::painting(), since the name
    // is deleted in whatever context is current.
    if (painting)
        glDeleteVertexArrays(1, &name);
    else if (me)
        voutput_delete_vertex_array(me, name);
}

void voutput_drop_framebuffer(voutput *me, uint32_t name, bool painting) {
    if (!name) return;
    if (painting)
        glDeleteFramebuffers(1, &name);
    else if (me)
        voutput_delete_framebuffer(me, name);
}

void voutput_run_deletions(voutput *me) {
    cwu_cs_enter(me->deletion_lock);
    if (me->dead_vertex_arrays.count)
        glDeleteVertexArrays(me->dead_vertex_arrays.count, me->dead_vertex_arrays.items);
    if (me->dead_framebuffers.count)
        glDeleteFramebuffers(me->dead_framebuffers.count, me->dead_framebuffers.items);
    // Reset under the same lock as the deletion, so a name queued by another thread meanwhile is
    // neither lost nor deleted twice. The arrays keep their capacity for later use.
    me->dead_vertex_arrays.count = 0;
    me->dead_framebuffers.count = 0;
    cwu_cs_leave(me->deletion_lock);
}

// Streaming geometry --------------------------------------------------------------

uint32_t voutput_scratch_vertex_array(voutput *me) {
    // Created on first use, which ties the name to the context current then; that has to be A,
    // where _voutput_dealloc deletes it.
    if (!me->scratch_vao) glGenVertexArrays(1, &me->scratch_vao);
    glBindVertexArray(me->scratch_vao);
    // Whoever used it last may have left attributes on.
    for (uint32_t i = 0; i < STREAM_ATTRIBS; i++)
        glDisableVertexAttribArray(i);
    me->stream_attrib_mask = 0;
    return me->scratch_vao;
}

void voutput_stream_vertices(voutput *me, const void *data, size_t bytes) {
    voutput_scratch_vertex_array(me);
    if (!me->stream_buffer) glGenBuffers(1, &me->stream_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, me->stream_buffer);
    // A new store each time: the driver keeps the old one for draws in flight.
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, nullptr, GL_STREAM_DRAW);
    if (bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, data);
}

void voutput_stream_attrib(voutput *me, uint32_t index, int32_t size, int32_t stride,
                           size_t offset) {
    // glVertexAttribPointer records the buffer bound at the time of the call, so the streaming
    // buffer is bound again in case the caller bound another one since.
    glBindBuffer(GL_ARRAY_BUFFER, me->stream_buffer);
    glEnableVertexAttribArray(index);
    // The offset travels as a pointer, as GL expects with a buffer bound. For interleaved x, y, u,
    // v floats the stride is 16, with the position at offset 0 and the texture coordinate at
    // offset 8.
    glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void *>(offset));
    if (index < STREAM_ATTRIBS) me->stream_attrib_mask |= 1u << index;
}

void voutput_stream_elements(voutput *me, const void *indices, size_t bytes) {
    if (!me->element_buffer) glGenBuffers(1, &me->element_buffer);
    // The element buffer binding is part of the bound vertex array's state; with another vertex
    // array bound, this would change that one instead of the scratch array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, me->element_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)bytes, nullptr, GL_STREAM_DRAW);
    if (bytes) glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, indices);
}

// The framebuffer stack --------------------------------------------------------------

static void _voutput_apply_rect(const voutput_fb_ref *e) {
    glViewport(e->x, e->y, e->width, e->height);
    if (e->scissor) {
        glScissor(e->x, e->y, e->width, e->height);
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

static void _voutput_bind(const voutput_fb_ref *e) {
    glBindFramebuffer(GL_FRAMEBUFFER, e->framebuffer);
    _voutput_apply_rect(e);
    // Flipping mirrors the picture vertically, which reverses the winding of every triangle, so
    // the front face is switched to match.
    glFrontFace(e->flip ? GL_CW : GL_CCW);
    // Both push and pop pass through here, so a filter that had blending, depth or stencil testing
    // on must enable it again after either.
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
}

const voutput_fb_ref *voutput_top_framebuffer(const voutput *me) {
    int32_t idx = me->_fb_stack_idx;
    // The count goes past the array after an overflow; the last real entry is then still the one
    // bound.
    if (idx > VOUTPUT_FB_STACK_SIZE) idx = VOUTPUT_FB_STACK_SIZE;
    return idx > 0 ? &me->fb_stack[idx - 1] : &me->base_fb;
}

void voutput_push_framebuffer(voutput *me, uint32_t framebuffer, int32_t width, int32_t height) {
    if (me->_fb_stack_idx >= VOUTPUT_FB_STACK_SIZE) {
        pbase_log(PBASE_LOG_WARNING, "vview", "framebuffer stack overflow");
        // Counted although nothing is stored, so that pops stay paired with pushes. A ninth push
        // makes the count 9, and its pop returns it to 8.
        me->_fb_stack_idx++;
        return;
    }
    voutput_fb_ref *e = &me->fb_stack[me->_fb_stack_idx];
    // Origin, flip and scissor are not written here: the slot keeps what it held, which is zero
    // from voutput_init unless something set it since.
    e->framebuffer = framebuffer;
    e->width = width;
    e->height = height;
    _voutput_bind(e);
    me->_fb_stack_idx++;
}

void voutput_pop_framebuffer(voutput *me) {
    me->_fb_stack_idx--;
    const int32_t idx = me->_fb_stack_idx - 1; // the entry now on top
    // The base entry must stay on the stack, so a pop without a matching push fails here.
    CWU_ASSERT(idx >= 0);
    if (idx < VOUTPUT_FB_STACK_SIZE) _voutput_bind(&me->fb_stack[idx]);
}

void voutput_set_viewport(voutput *me, int32_t x, int32_t y, int32_t width, int32_t height) {
    // Changes the stack's copy, not base_fb, so the rectangle lasts until the next voutput_paint
    // copies base_fb over it.
    CWU_ASSERT(me->_fb_stack_idx == 1);
    voutput_fb_ref *e = &me->fb_stack[0];
    e->x = x;
    e->y = y;
    e->width = width;
    e->height = height;
    glViewport(x, y, width, height);
    if (e->scissor) glScissor(x, y, width, height);
}

void voutput_set_top_viewport(voutput *me, int32_t x, int32_t y, int32_t width, int32_t height) {
    const voutput_fb_ref *e = voutput_top_framebuffer(me);
    // In a flipped entry the picture's rows run top-down.
    const int32_t gx = e->x + x;
    // GL counts rows from the bottom, so a flipped entry measures y from its far edge: with an
    // entry at 0 of height 1080, y 100 and height 200 give 1080 - 100 - 200 = 780.
    const int32_t gy = e->flip ? e->y + e->height - y - height : e->y + y;
    glViewport(gx, gy, width, height);
    if (e->scissor) {
        // Only the scissor box is cut to the entry; cutting the viewport too would squeeze the
        // picture. For an entry spanning 0 to 100, a rectangle at 80 of width 50 keeps its
        // viewport width of 50 but gets a scissor width of 20.
        int32_t x0 = gx > e->x ? gx : e->x;
        int32_t y0 = gy > e->y ? gy : e->y;
        int32_t x1 = gx + width < e->x + e->width ? gx + width : e->x + e->width;
        int32_t y1 = gy + height < e->y + e->height ? gy + height : e->y + e->height;
        // Rectangles that do not overlap give size 0, which draws nothing; GL rejects a negative
        // size with an error.
        glScissor(x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0);
    }
}

void voutput_restore_viewport(voutput *me) {
    // Restores the rectangle and scissor only; blending, depth test and front face stay as the
    // filter left them.
    _voutput_apply_rect(voutput_top_framebuffer(me));
}

void voutput_front_face(voutput *me) {
    glFrontFace(voutput_top_framebuffer(me)->flip ? GL_CW : GL_CCW);
}

void voutput_front_face_reversed(voutput *me) {
    glFrontFace(voutput_top_framebuffer(me)->flip ? GL_CCW : GL_CW);
}

void voutput_set_scale(voutput *me, float scale) {
    me->scale = scale;
}

// Post-paint list ---------------------------------------------------------------

void voutput_invoke_once_painted(voutput *me, voutput_post_painting_fn function, void *arg) {
    // The list is the paint's: appends from other threads wait for it.
    me->lock(me);
    auto &l = me->post_painting;
    if (l.count < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    if (l.count == l.capacity)
        l.items = static_cast<voutput_post_painting_callback *>(
            cwu_grow_items(l.items, &l.capacity, sizeof(voutput_post_painting_callback)));
    l.items[l.count++] = {function, arg};
    me->unlock(me);
}

static void _voutput_run_post_painting(voutput *me) {
    // A function may register another; it runs in this same pass.
    for (int32_t i = 0; i < me->post_painting.count; i++) {
        // Copied out first, because a function that registers another can make the array grow and
        // move while this entry is in use.
        voutput_post_painting_callback cb = me->post_painting.items[i];
        cb.function(cb.arg);
    }
    // Cleared only after the loop, whose bound is read anew each round; a function that registers
    // itself again on every run would keep the loop from ending.
    me->post_painting.count = 0;
}

// Paint -------------------------------------------------------------------------

void voutput_paint(voutput *me) {
    me->lock(me);
    voutput_run_deletions(me);
    // Each paint starts again with just the base entry, whatever pushes were left over from the
    // last one.
    me->_fb_stack_idx = 1;
    me->fb_stack[0] = me->base_fb;
    _voutput_bind(&me->fb_stack[0]);
    glClearColor(0, 0, 0, 1);
    // The scissor test set by _voutput_bind also limits the clear, so with a scissored base entry
    // the pixels outside its rectangle survive.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const float a = me->aspect;
    // Maps x from -aspect..aspect and y from -1..1 onto the full viewport: at 16:9, x = 1.778
    // lands on 1. A flipped base negates y so that the rows come out top-down.
    const float mvp[16] = {1.0f / a, 0, 0, 0, 0, me->base_fb.flip ? -1.0f : 1.0f, 0, 0, 0, 0, 1,
                           0,        0, 0, 0, 1};
    vfilter *in = me->input;
    if (in) {
        // The whole graph is prepared before any of it paints; without a source the output stays
        // cleared to black.
        in->prepare(in);
        in->paint(in, mvp);
    }
    GL_CHECK_ERROR();
    // Runs with the lock held and context A still current, after the graph's drawing commands were
    // issued.
    _voutput_run_post_painting(me);
    me->unlock(me);
}

// Life ----------------------------------------------------------------------------

static void _voutput_dealloc(void *obj) {
    voutput *me = static_cast<voutput *>(obj);
    if (me->context_a) {
        // Context A rather than B, because the queued names and the scratch vertex array exist
        // only there.
        vgl_context_scope scope(me->context_a);
        if (scope.ok()) {
            voutput_run_deletions(me);
            if (me->scratch_vao) glDeleteVertexArrays(1, &me->scratch_vao);
            if (me->stream_buffer) glDeleteBuffers(1, &me->stream_buffer);
            if (me->element_buffer) glDeleteBuffers(1, &me->element_buffer);
            // Waits until the deletions and any earlier commands are done before the contexts are
            // released.
            glFinish();
        }
    }
    vgl_context_release(me->context_a);
    vgl_context_release(me->context_b);
    me->context_a = me->context_b = nullptr;
    if (me->context) cwu_obj_release(me->context);
    me->context = nullptr;
    free(me->post_painting.items);
    free(me->dead_vertex_arrays.items);
    free(me->dead_framebuffers.items);
    cwu_cs_destroy(me->deletion_lock);
    cwu_cs_destroy(me->cs);
    // Comes last because the chained dealloc ends the object's life; me must not be used after it.
    me->super_dealloc(obj);
}

void voutput_init(voutput *me, vcontext *context) {
    // Has to run first: the lines below replace some of what it sets, including the dealloc that
    // is saved for chaining.
    vfilter_init(&me->z, me);
    me->z.z.clazz = &voutput_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _voutput_dealloc;
    me->input = nullptr;
    // The one-element input array is the field itself, so what is put into channel 0 is what
    // voutput_paint reads as me->input.
    me->z.inputs = &me->input;
    me->z.channel_count = 1;
    // Counts as used, so that a graph put into its channel is linked and
    // activated at once.
    me->z.output_count = 1;
    me->z.add_output = _voutput_add_output;
    me->z.remove_output = _voutput_remove_output;
    me->set_source = _voutput_set_source;
    me->clear_source = _voutput_clear_source;
    me->set_active = _voutput_set_active;
    me->lock = _voutput_lock;
    me->unlock = _voutput_unlock;
    me->set_option = _voutput_set_option;
    me->make_current = _voutput_make_current;
    me->cs = cwu_cs_create();
    me->deletion_lock = cwu_cs_create();
    me->aspect = OUTPUT_ASPECT;
    me->scale = 1.0f;
    me->_fb_stack_idx = 1;
    me->paint_time = 0;
    me->multisampling = false;
    me->on_demand = false;
    me->option = 0;
    memset(me->fb_stack, 0, sizeof me->fb_stack);
    me->base_fb = voutput_fb_ref{};
    me->post_painting = {nullptr, 0, 0};
    me->dead_vertex_arrays = {nullptr, 0, 0};
    me->dead_framebuffers = {nullptr, 0, 0};
    me->scratch_vao = me->stream_buffer = me->element_buffer = 0;
    me->stream_attrib_mask = 0;
    me->z.quad_hw = OUTPUT_ASPECT;
    me->context = context;
    // Balanced by the release in _voutput_dealloc.
    cwu_obj_retain(context);
    me->pixel_format = context->factory;
    // Both join the main context's share group, so textures and buffers are common to them while
    // vertex arrays and framebuffers are not.
    me->context_a = vcontext_create_gl_context(context->factory, context->main_context);
    me->context_b = vcontext_create_gl_context(context->factory, context->main_context);
    if (!me->context_a || !me->context_b)
        CWU_FATAL(CWU_ERR_NOT_SUPPORTED, "cannot create GL contexts of voutput");
}

voutput *voutput_create(vcontext *context) {
    auto *me =
        static_cast<voutput *>(cwu_obj_alloc(sizeof(voutput), "cannot create voutput object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    voutput_init(me, context);
    return me;
}
