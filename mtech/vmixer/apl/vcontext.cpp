/*
 * Owns a main GL context, one further context per input slot and one for a loader queue, and
 * passes incoming frames on to the sources connected to each slot. A slot keeps two sets of
 * textures, parameters and matrices, with indexes for the ones in use. Connecting hands a source
 * pointers to the current entries, and each dispatch moves those pointers on and calls the source.
 * The slot lock guards the list and indexes but is released around the calls, so sources may
 * connect or disconnect during a dispatch. Destruction deletes the GL objects before it releases
 * the contexts.
 */
#include "vcontext.h"

#include "cwutil_err.h"
#include "pbase_log.h"
#include "vgl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const cwu_class vcontext_class = {"vcontext", &cwu_obj_class};

// The height comes before the width here, the reverse of vcontext_frame_desc;
// vcontext_provide_test_frame fills both in the same way.
static const vcontext_frame_params _black_params = {9, 16, 1.0f};
enum { BLACK_WIDTH = 16, BLACK_HEIGHT = 9 };

static void _vcontext_dealloc(void *obj);
static int32_t _vcontext_connect(vcontext *ctx, vcontext_source *source);
static int32_t _vcontext_disconnect(vcontext *ctx, vcontext_source *source);
int32_t _vcontext_load_default_shaders(vcontext *ctx);

vcontext *vcontext_create(void) {
    auto *ctx = static_cast<vcontext *>(cwu_obj_alloc(sizeof(vcontext), "cannot alloc vcontext object"));
    // A failed init is cleaned up by the ordinary release: init zeroes the object and installs its
    // dealloc before the first step that can return an error, and the destruction tests for
    // members not yet made.
    if (vcontext_init(ctx) < 0) {
        cwu_obj_release(ctx);
        return nullptr;
    }
    return ctx;
}

static void _vcontext_slot_init(vcontext *ctx, vcontext_slot *slot, int32_t index) {
    slot->index = index;
    slot->lock = cwu_cs_create();
    slot->upload_lock = cwu_cs_create();
    slot->desc = {0, 1, 1, 0};
    for (int s = 0; s < 2; s++) {
        // Both entries start out as the shared black texture, which must therefore exist before
        // the slots are set up. A source connecting before the first frame thus gets a complete
        // texture, matrix and parameters.
        slot->tex[s] = ctx->black;
        slot->params[s] = _black_params;
        vcontext_frame_matrix(1.0f, 0, slot->matrix[s]);
    }
    slot->param_next = 1;
    slot->param_used = 0;
    slot->tex_next = 1;
    slot->tex_shown = 0;
}

// The main context is current while this runs.
static void _vcontext_init_gl(vcontext *ctx) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; i++) {
        const char *name = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, (GLuint)i));
        if (!name)
            continue;
        if (!strcmp(name, "GL_APPLE_ycbcr_422"))
            ctx->has_ycbcr_422 = true;
        if (!strcmp(name, "GL_APPLE_rgb_422"))
            ctx->has_rgb_422 = true;
    }
    // GL can hold several error flags and returns one per call, so the loop runs until none is
    // left for later checks to pick up.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint max_texture = 0, max_renderbuffer = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_renderbuffer);
    ctx->max_texture_size = max_texture;
    ctx->max_renderbuffer_size = max_renderbuffer;
    ctx->black_pixels = static_cast<uint8_t *>(calloc(BLACK_WIDTH * BLACK_HEIGHT, 3));
    if (!ctx->black_pixels)
        CWU_FATAL(cwu_err_from_errno_value(ENOMEM), "cannot allocate black frame buffer");
    vcontext_gen_textures(&ctx->black, VCONTEXT_TEX_RGB);
    vcontext_set_texture_params(&ctx->black, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                GL_CLAMP_TO_EDGE);
    vcontext_write_texture(&ctx->black, BLACK_WIDTH, BLACK_HEIGHT, ctx->black_pixels);
    for (int i = 0; i < VCONTEXT_SLOTS; i++) {
        vcontext_slot *slot = &ctx->slots[i];
        _vcontext_slot_init(ctx, slot, i);
        for (int s = 0; s < 2; s++) {
            // All three names of a set are kept: they need not be consecutive.
            vcontext_gen_textures(&slot->sets[s], VCONTEXT_TEX_YUV420);
            vcontext_set_texture_params(&slot->sets[s], GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                        GL_CLAMP_TO_EDGE);
        }
    }
    // Everything made here is complete before another context uses it.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush bit submits the fence along with the commands before it; without it the wait could
    // go on forever for work that was never sent.
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(fence);
}

int32_t vcontext_init(vcontext *ctx) {
    // Clears every member first, so that the destruction can tell what was made. It has to precede
    // cwu_obj_init, whose header setup it would otherwise wipe out.
    memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
    cwu_obj_init(ctx);
    pbase_log(PBASE_LOG_DEBUG, "vcontext", "init start");
    ctx->z.clazz = &vcontext_class;
    // Keeps the dealloc set up by cwu_obj_init before replacing it; _vcontext_destroy calls it as
    // its last step.
    ctx->super_dealloc = ctx->z.dealloc;
    ctx->z.dealloc = _vcontext_dealloc;
    ctx->connect = _vcontext_connect;
    ctx->disconnect = _vcontext_disconnect;
    ctx->use_clock = true;
    ctx->res_lock = cwu_cs_create();
    ctx->loader_lock = cwu_cs_create();
    ctx->resources = cwu_obj_list_create();
    ctx->black_params = _black_params;
    ctx->factory = vcontext_create_gl_pixel_format();
    ctx->main_context = vcontext_create_gl_context(ctx->factory, nullptr);
    if (!ctx->main_context)
        return CWU_ERR_PASS(CWU_ERR_NOT_SUPPORTED, "no main GL context");
    {
        vgl_context_scope scope(ctx->main_context);
        if (!scope.ok())
            return CWU_ERR_PASS(CWU_ERR_ILLEGAL_STATE, "cannot use the main GL context");
        pbase_log(PBASE_LOG_DEBUG, "vcontext", "GL_VERSION: %s",
                  reinterpret_cast<const char *>(glGetString(GL_VERSION)));
        _vcontext_init_gl(ctx);
    }
    for (int i = 0; i < VCONTEXT_SLOTS; i++) {
        // Created against the main context so that the textures made in _vcontext_init_gl can be
        // used in the slot contexts too.
        ctx->slots[i].context = vcontext_create_gl_context(ctx->factory, ctx->main_context);
        if (!ctx->slots[i].context)
            return CWU_ERR_PASS(CWU_ERR_NOT_SUPPORTED, "no slot GL context");
    }
    ctx->loader_context = vcontext_create_gl_context(ctx->factory, ctx->main_context);
    if (!ctx->loader_context)
        return CWU_ERR_PASS(CWU_ERR_NOT_SUPPORTED, "no loader GL context");
    ctx->loader_queue = cwu_dq_create("gl-res-load");
    if (!ctx->loader_queue)
        CWU_FATAL(cwu_err_from_errno_value(ENOMEM), "cannot create queue gl-res-load");
    return _vcontext_load_default_shaders(ctx);
}

static void _vcontext_destroy(void *obj) {
    auto *ctx = static_cast<vcontext *>(obj);
    if (ctx->loader_queue)
        cwu_obj_release(ctx->loader_queue);
    for (int i = 0; i < VCONTEXT_DEFAULT_SHADERS; i++) {
        ctx->shaders[i] = nullptr;
        if (ctx->shader_requests[i]) {
            // Cuts the request's link to this context before dropping the reference, in case
            // another holder keeps the request alive for longer.
            ctx->shader_requests[i]->z.context = nullptr;
            cwu_obj_release(ctx->shader_requests[i]);
        }
    }
    if (ctx->loader_context) {
        cwu_cs_enter(ctx->loader_lock);
        {
            // Deleting GL objects needs a current context, and the loader's serves for all of them
            // because they are shared. If it cannot be made current, the GL deletions are skipped
            // and the remaining members are still freed.
            vgl_context_scope scope(ctx->loader_context);
            if (scope.ok()) {
                for (int32_t i = 0; i < ctx->resources->count; i++) {
                    auto *res = static_cast<vcontext_res *>(ctx->resources->items[i]);
                    if (res && res->release_gl)
                        res->release_gl(res);
                }
                vcontext_delete_textures(&ctx->black);
                for (auto &slot : ctx->slots)
                    for (auto &set : slot.sets)
                        vcontext_delete_textures(&set);
            }
        }
        cwu_cs_leave(ctx->loader_lock);
    }
    if (ctx->resources)
        cwu_obj_release(ctx->resources);
    free(ctx->black_pixels);
    for (auto &slot : ctx->slots) {
        while (slot.connections) {
            vcontext_connection *node = slot.connections;
            slot.connections = node->next;
            // Gives back the reference taken in _vcontext_connect for a source that was never
            // disconnected.
            cwu_obj_release(node->source->object);
            free(node);
        }
        vgl_context_release(slot.context);
        if (slot.lock)
            cwu_cs_destroy(slot.lock);
        if (slot.upload_lock)
            cwu_cs_destroy(slot.upload_lock);
    }
    vgl_context_release(ctx->loader_context);
    vgl_context_release(ctx->main_context);
    if (ctx->loader_lock)
        cwu_cs_destroy(ctx->loader_lock);
    if (ctx->res_lock)
        cwu_cs_destroy(ctx->res_lock);
    // Comes last, as everything above still reads members of ctx.
    ctx->super_dealloc(ctx);
}

// Queued releases hold no reference on the context, so its destruction
// first lets them run: on the releasing thread it waits for them (the
// loader barrier) and destroys the context there, before the process can
// exit. When the last reference goes inside a loader job, the destruction
// is queued behind the jobs already waiting.
static void _vcontext_dealloc(void *obj) {
    auto *ctx = static_cast<vcontext *>(obj);
    // On the loader itself the barrier would wait for the very job that is running, so the
    // destruction becomes a later job instead.
    if (ctx->loader_queue && _vcontext_on_loader(ctx)) {
        cwu_dq_async_f(ctx->loader_queue, ctx, _vcontext_destroy);
        return;
    }
    vcontext_loader_barrier(ctx);
    _vcontext_destroy(ctx);
}

// The sizes are 64 bits wide so that a value beyond the int32_t range is compared as it is and not
// cut down first. The limit itself is allowed; zero and negative sizes are not.
static bool _vcontext_size_within(int64_t width, int64_t height, int32_t limit) {
    return width > 0 && height > 0 && width <= limit && height <= limit;
}

bool vcontext_texture_size_ok(const vcontext *ctx, int64_t width, int64_t height) {
    return _vcontext_size_within(width, height, ctx->max_texture_size);
}

bool vcontext_renderbuffer_size_ok(const vcontext *ctx, int64_t width, int64_t height) {
    return _vcontext_size_within(width, height, ctx->max_renderbuffer_size);
}

// Input -1 selects the dummy slot, and 0 to VCONTEXT_INPUTS - 1 the real ones; anything else gives
// null, which the callers report as an illegal argument.
static vcontext_slot *_vcontext_slot_of(vcontext *ctx, int32_t input) {
    if (input == -1)
        return &ctx->slots[VCONTEXT_DUMMY_SLOT];
    if (input < 0 || input >= VCONTEXT_INPUTS)
        return nullptr;
    return &ctx->slots[input];
}

static int32_t _vcontext_connect(vcontext *ctx, vcontext_source *source) {
    vcontext_slot *slot = _vcontext_slot_of(ctx, source->input_index);
    if (!slot)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "input index %d out of range", source->input_index);
    auto *node = static_cast<vcontext_connection *>(calloc(1, sizeof(vcontext_connection)));
    if (!node)
        return CWU_ERR(cwu_err_from_errno_value(ENOMEM), "out of memory");
    node->source = source;
    cwu_cs_enter(slot->lock);
    // The source receives pointers into the slot, not copies. They are taken under the lock, so a
    // dispatch cannot switch the indexes between one assignment and the next.
    source->pending_tex = &slot->tex[slot->tex_shown];
    source->pending_tex_matrix = slot->matrix[slot->param_used];
    source->pending_params = &slot->params[slot->param_used];
    source->params_changed = false;
    for (vcontext_connection *c = slot->connections; c; c = c->next) {
        if (c->source == source) {
            cwu_cs_leave(slot->lock);
            free(node);
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "video input connected twice");
        }
    }
    // New connections go to the head of the list. A dispatch in progress only moves forward from
    // its cursor, so a source connected during it is first reached by the next one.
    node->next = slot->connections;
    slot->connections = node;
    // The list's own reference, taken before the lock is left, since a disconnect may drop it
    // straight afterwards.
    cwu_obj_retain(source->object);
    cwu_cs_leave(slot->lock);
    return 0;
}

static int32_t _vcontext_disconnect(vcontext *ctx, vcontext_source *source) {
    vcontext_slot *slot = _vcontext_slot_of(ctx, source->input_index);
    if (!slot)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "input index %d out of range", source->input_index);
    cwu_cs_enter(slot->lock);
    // Walks the links rather than the nodes, so the head and a middle node are removed in the same
    // way. The slot is found through input_index, which must still be the one used to connect.
    for (vcontext_connection **link = &slot->connections; *link; link = &(*link)->next) {
        vcontext_connection *node = *link;
        if (node->source != source)
            continue;
        // Moves a running dispatch past this node, which is about to be freed.
        if (slot->cursor == node)
            slot->cursor = node->next;
        *link = node->next;
        // The dispatch is calling this source right now without the slot lock. Its reference is
        // handed over to the dispatch, which releases it after the call; releasing it here could
        // destroy the source in the middle of its own callback.
        if (slot->current == source)
            slot->deferred = source;
        else
            cwu_obj_release(source->object);
        free(node);
        cwu_cs_leave(slot->lock);
        return 0;
    }
    cwu_cs_leave(slot->lock);
    return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "disconnecting an unconnected vinput");
}

// Makes texture set t and parameter set p current and tells each connected source in turn. The
// next node is kept in slot->cursor and not in a local variable, so that a disconnect during a
// callback can correct it. Cursor, current and deferred exist once per slot, so two dispatches of
// the same slot must not overlap.
int32_t _vcontext_dispatch_frame(vcontext_slot *slot, int32_t t, int32_t p) {
    cwu_cs_enter(slot->lock);
    bool changed = false;
    // The dummy slot keeps its indexes and never reports a parameter change; its sources are only
    // given the texture entry and the call.
    if (slot->index != VCONTEXT_DUMMY_SLOT) {
        changed = p != slot->param_used;
        slot->param_used = p;
        slot->tex_shown = t;
    }
    for (vcontext_connection *node = slot->connections; node; node = slot->cursor) {
        slot->cursor = node->next;
        vcontext_source *source = node->source;
        slot->current = source;
        // Left before the source's own lock is taken, so a thread that holds that lock and calls
        // connect or disconnect does not deadlock with this one.
        cwu_cs_leave(slot->lock);
        if (source->lock)
            source->lock(source->lock_arg);
        if (changed) {
            source->pending_tex_matrix = slot->matrix[p];
            source->pending_params = &slot->params[p];
            source->params_changed = true;
        }
        source->pending_tex = &slot->tex[t];
        // An on-demand source gets just the new pointers and no call.
        if (!source->on_demand && source->frame_arrived)
            source->frame_arrived(source, -1, slot->frame_time, changed);
        if (source->unlock)
            source->unlock(source->unlock_arg);
        cwu_cs_enter(slot->lock);
        slot->current = nullptr;
        // Set by a disconnect during the call above. The source's lock has been released by now,
        // so the object can go.
        if (slot->deferred) {
            vcontext_source *deferred = slot->deferred;
            slot->deferred = nullptr;
            cwu_obj_release(deferred->object);
        }
    }
    slot->cursor = nullptr;
    slot->current = nullptr;
    cwu_cs_leave(slot->lock);
    return 0;
}

void vcontext_get_input_params(vcontext *ctx, int32_t input, vcontext_frame_params *out) {
    // Takes a slot index up to VCONTEXT_SLOTS - 1 and does not accept -1 for the dummy slot; out
    // of range gives all zeros.
    if (input < 0 || input >= VCONTEXT_SLOTS) {
        *out = {0, 0, 0.0f};
        return;
    }
    vcontext_slot *slot = &ctx->slots[input];
    cwu_cs_enter(slot->lock);
    *out = slot->params[slot->param_used];
    cwu_cs_leave(slot->lock);
}

bool vcontext_input_is_connected(vcontext *ctx, int32_t input) {
    if (input < 0 || input >= VCONTEXT_INPUTS)
        return false;
    vcontext_slot *slot = &ctx->slots[input];
    cwu_cs_enter(slot->lock);
    bool connected = slot->connections != nullptr;
    cwu_cs_leave(slot->lock);
    return connected;
}

void vcontext_set_fixed_time(vcontext *ctx, int32_t ms) {
    ctx->use_clock = false;
    ctx->fixed_time = ms;
}

void vcontext_set_url_resolver(vcontext *ctx, vcontext_url_resolver_fn fn, void *user) {
    ctx->url_resolver = fn;
    ctx->url_resolver_user = user;
}

enum { TEST_W = 320, TEST_H = 180 };

// Draws a white 10 x 10 box with both diagonals at x0, y0. There is no clipping, so x0 may be at
// most 310 and y0 at most 170.
static void _test_mark(uint8_t *px, int x0, int y0) {
    for (int i = 0; i < 10; i++) {
        const int points[][2] = {{i, 0}, {i, 9}, {0, i}, {9, i}, {i, i}, {9 - i, i}};
        for (const auto &pt : points)
            memset(px + ((y0 + pt[1]) * TEST_W + x0 + pt[0]) * 3, 255, 3);
    }
}

void vcontext_test_frame_pixels(uint8_t out[TEST_W * TEST_H * 3]) {
    memset(out, 0, TEST_W * TEST_H * 3);
    _test_mark(out, 0, 0);
    _test_mark(out, 310, 170);
    // The two marks map onto each other when the frame is turned by 180 degrees. This L near one
    // corner breaks the symmetry, so a turned or mirrored frame can be told from an upright one.
    for (int y = 166; y <= 175; y++)
        memset(out + (y * TEST_W + 5) * 3, 255, 3);
    for (int x = 5; x <= 34; x++)
        memset(out + (175 * TEST_W + x) * 3, 255, 3);
}

int32_t vcontext_provide_test_frame(vcontext *ctx, int32_t input) {
    auto *pixels = static_cast<uint8_t *>(malloc(TEST_W * TEST_H * 3));
    if (!pixels)
        return CWU_ERR(cwu_err_from_errno_value(ENOMEM), "out of memory");
    vcontext_test_frame_pixels(pixels);
    const vcontext_frame_desc desc = {VCONTEXT_BUFFER_RGB, TEST_W, TEST_H, 0};
    const vcontext_frame_params params = {TEST_H, TEST_W, 1.0f};
    const void *planes[] = {pixels};
    int32_t result = vcontext_provide_frame(ctx, input, &desc, &params, planes);
    // Freed as soon as the call returns, so vcontext_provide_frame must be done with the planes by
    // then, on success and on failure.
    free(pixels);
    return result;
}
