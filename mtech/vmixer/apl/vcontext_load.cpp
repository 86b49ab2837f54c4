// Resource loading of the video context: sharing by definition, use counts,
// ageing of unused pictures and the program build.
#include "cwutil_css.h"
#include "cwutil_err.h"
#include "cwutil_holders.h"
#include "cwutil_sr.h"
#include "pbase_log.h"
#include "vcontext.h"
#include "vcontext_glue.h"
#include "vdim.h"
#include "vgl.h"
#include "vres_image_def.h"
#include "vres_shader_def.h"
#include "vres_text_def.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

enum {
    // An unused picture is kept for four further release events and freed
    // at the fifth.
    VCONTEXT_KEEP_RELEASES = 4,
};

// Atomic because the loader may be swapped on one thread while a load on another picks it up; a
// load reads it once, just before the call.
static std::atomic<vcontext_image_loader_fn> _image_loader{_vcontext_private_load_image};

// The context whose loader job runs on this thread ("gl-res-load"), else null.
static thread_local const vcontext *_tls_loading = nullptr;

// Marks this thread as running a loader job of ctx for the life of the object. The former mark is
// put back at the end, so nested marks unwind correctly.
class _loading_mark {
  public:
    explicit _loading_mark(const vcontext *ctx) : m_saved(_tls_loading) { _tls_loading = ctx; }
    ~_loading_mark() { _tls_loading = m_saved; }

  private:
    const vcontext *m_saved;
};

// True only inside a _loading_mark of this same context; a job of another context does not count.
bool _vcontext_on_loader(const vcontext *ctx) { return _tls_loading == ctx; }

// Null puts the built-in loader back. Entries already in the resource list keep what they were
// loaded with.
void vcontext_set_image_loader(vcontext_image_loader_fn fn) {
    _image_loader.store(fn ? fn : _vcontext_private_load_image);
}

// Runs with the loader context current under the loader lock.
class _loader_scope {
  public:
    explicit _loader_scope(vcontext *ctx) : m_ctx(ctx) {
        // The lock must be held before the context is made current, because a GL context can be
        // current on one thread only. The scope object is therefore built by hand in m_storage
        // after the lock, and the destructor undoes both in reverse order.
        cwu_cs_enter(ctx->loader_lock);
        m_scope = new (m_storage) vgl_context_scope(ctx->loader_context);
    }
    ~_loader_scope() {
        m_scope->~vgl_context_scope();
        cwu_cs_leave(m_ctx->loader_lock);
    }
    bool ok() const { return m_scope->ok(); }

  private:
    vcontext *m_ctx;
    alignas(vgl_context_scope) unsigned char m_storage[sizeof(vgl_context_scope)];
    vgl_context_scope *m_scope;
};

// Gives the first empty slot, else the end of the list. Requests remember their entry by index, so
// freed slots are filled again and live entries are never moved.
static int32_t _vcontext_free_index(vcontext *ctx) {
    for (int32_t i = 0; i < ctx->resources->count; i++)
        if (!ctx->resources->items[i])
            return i;
    return ctx->resources->count;
}

// The index goes first, so whoever finds an entry in the request also finds its index.
static void _vres_store(vres *req, int32_t index, vcontext_res *entry) {
    req->index.exchange(index);
    req->entry.exchange(entry);
}

// Builds the GL program of a new shader entry and records its uniform locations by slot. The
// caller holds res_lock, and loader_lock is taken inside it; _vcontext_release_entry nests them
// the same way, and the reverse order could deadlock. Absent shader files are fatal, while a
// failed compile or link is logged and leaves program at 0.
static void _vcontext_build_program(vcontext *ctx, vcontext_shader *s) {
    auto *def = reinterpret_cast<vres_shader_def *>(s->z.def);
    const auto *layout = static_cast<const vres_shader_layout *>(def->layout);
    cwu_unique_text vpath(vcontext_shader_file_path(def->name, GL_VERTEX_SHADER));
    cwu_unique_text fpath(vcontext_shader_file_path(def->name, GL_FRAGMENT_SHADER));
    if (!vpath || !fpath)
        CWU_FATAL(CWU_ERR_SYSTEM, "shader file '%s' not available", def->name ? def->name : "");
    _loader_scope scope(ctx);
    if (!scope.ok())
        return;
    GLuint vs = vcontext_compile_shader(GL_VERTEX_SHADER, vpath.get());
    // The fragment shader is tried only after the vertex shader compiled, so the log names the
    // stage that failed first.
    GLuint fs = vs ? vcontext_compile_shader(GL_FRAGMENT_SHADER, fpath.get()) : 0;
    if (!vs)
        pbase_log(PBASE_LOG_ERROR, "vcontext", "Failed to compile vertex shader %s", vpath.get());
    else if (!fs)
        pbase_log(PBASE_LOG_ERROR, "vcontext", "Failed to compile fragment shader %s", fpath.get());
    if (!vs || !fs) {
        if (vs)
            glDeleteShader(vs);
        return;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    for (int32_t i = 0; layout && i < layout->attribute_count; i++) {
        // Attribute bindings take effect at link time, so they must be set before glLinkProgram.
        glBindAttribLocation(program, (GLuint)layout->attributes[i].slot,
                             layout->attributes[i].name);
        GL_CHECK_ERROR();
    }
    glLinkProgram(program);
    vcontext_log_program_info(program, "Program link log:\n");
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // A linked program keeps its own executable, so the shader objects can go whether or not the
    // link worked.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!linked) {
        pbase_log(PBASE_LOG_ERROR, "vcontext", "Failed to link program %s", def->name);
        glDeleteProgram(program);
        return;
    }
    // A uniform the program does not use gets location -1, which glUniform calls ignore.
    for (int32_t i = 0; layout && i < layout->uniform_count; i++)
        vcontext_shader_set_location(s, layout->uniforms[i].slot,
                                     glGetUniformLocation(program, layout->uniforms[i].name));
    s->program = (int32_t)program;
    // The program is complete before other contexts use it.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(fence);
}

// Gives the request an entry for its definition, shared when an equal one is listed and built
// otherwise. res_lock stays held through the build, so a second request for the same shader waits
// and then finds the finished entry.
static void _vcontext_load_shader(vcontext *ctx, vres_shader *req) {
    cwu_cs_enter(ctx->res_lock);
    for (int32_t i = 0; i < ctx->resources->count; i++) {
        auto *res = static_cast<vcontext_res *>(ctx->resources->items[i]);
        if (!res || !vcontext_is_kind(res, &vcontext_shader_class))
            continue;
        if (!res->def->equals(res->def, req->z.def))
            continue;
        // A program whose build failed is no answer: the request stays
        // without entry (users skip it) and the build is not retried.
        res->use_count++;
        res->age = 0;
        _vres_store(&req->z, i, res);
        cwu_cs_leave(ctx->res_lock);
        return;
    }
    const int32_t index = _vcontext_free_index(ctx);
    vcontext_shader *s = vcontext_shader_create(req->z.def);
    s->z.use_count = 1;
    cwu_obj_list_set(ctx->resources, index, s);
    // The list's reference keeps the entry alive from here on. use_count is separate from it and
    // counts the requests that claim the entry.
    cwu_obj_release(s);
    _vcontext_build_program(ctx, s);
    _vres_store(&req->z, index, &s->z);
    cwu_cs_leave(ctx->res_lock);
}

// A "width" or "height" of the definition's style, resolved in the mixer's
// length unit against the target; NaN when absent, 0 when it does not parse.
static float _vcontext_style_dim(const vres_def *def, const char *name, const float target[2]) {
    if (!def->style || !def->style->str)
        return NAN;
    cwu_sr source, decl_name, decl_value;
    cwu_sr_init(&source, def->style->str);
    float result = NAN;
    while (cwu_css_next_decl(&source, &decl_name, &decl_value)) {
        if (cwu_sr_cmp(&decl_name, name) != 0)
            continue;
        // Set for each matching declaration, so the last one decides: "width: 100; width: junk"
        // ends as 0, not as the first value. A value longer than 1023 characters also counts as 0.
        result = 0.0f;
        if (decl_value.end - decl_value.begin > 1023)
            continue;
        char *text = cwu_sr_dup(&decl_value);
        vshape_dim dim;
        if (text && vdim_parse(text, VDIM_KIND_LENGTH, &dim))
            result = vdim_resolve(dim, vdim_render_target{target[0], target[1]});
        free(text);
    }
    return result;
}

// Works out the size to report from the picture's aspect and whichever of w and h is given (NaN
// means not given). For 1920 x 1080 with pixel aspect 1, w = 960 alone gives 960 x 540, h = 540
// alone gives the same, and neither gives about 1.78 x 1. A picture without height counts as
// square.
void vcontext_image_result_size(const vcontext_image *image, float w, float h, float out[2]) {
    const float a = image->height > 0 ? image->width * image->pixel_aspect / image->height : 1.0f;
    const bool has_w = !std::isnan(w), has_h = !std::isnan(h);
    if (has_w && has_h) {
        out[0] = w;
        out[1] = h;
    } else if (has_w) {
        out[0] = w;
        // A record with height but no width has aspect 0, and dividing by it would give infinity.
        out[1] = a > 0 ? w / a : 0.0f;
    } else if (has_h) {
        out[0] = h * a;
        out[1] = h;
    } else {
        out[0] = a;
        out[1] = 1.0f;
    }
}

// Finds or loads the image entry of the request and returns the size in out. Style sizes are
// resolved before the lock since they need only the request; text takes its size from the
// renderer's result instead.
static void _vcontext_load_image(vcontext *ctx, vres_image *req, float out[2]) {
    vres_def *def = req->z.def;
    const bool is_text = vcontext_is_kind(def, &vres_text_def_class);
    const float w = is_text ? NAN : _vcontext_style_dim(def, "width", req->target);
    const float h = is_text ? NAN : _vcontext_style_dim(def, "height", req->target);
    cwu_cs_enter(ctx->res_lock);
    vcontext_image *found = nullptr;
    int32_t index = -1;
    for (int32_t i = 0; i < ctx->resources->count && !found; i++) {
        auto *res = static_cast<vcontext_res *>(ctx->resources->items[i]);
        if (!res || !vcontext_is_kind(res, &vcontext_image_class))
            continue;
        if (vcontext_is_kind(res->def, &vres_text_def_class) != is_text)
            continue;
        if (!res->def->equals(res->def, def))
            continue;
        auto *image = reinterpret_cast<vcontext_image *>(res);
        // Text is rendered for one target, so a record made for 1920 x 1080 does not serve a 1280
        // x 720 request. Other images are shared across targets.
        if (is_text && (image->target[0] != req->target[0] || image->target[1] != req->target[1]))
            continue;
        found = image;
        index = i;
    }
    if (found) {
        found->z.use_count++;
        found->z.age = 0;
    } else {
        // The entry is loaded under the list lock, so a second request for
        // the same definition never sees it half made.
        index = _vcontext_free_index(ctx);
        found = vcontext_image_create(def);
        found->z.use_count = 1;
        found->target[0] = req->target[0];
        found->target[1] = req->target[1];
        cwu_obj_list_set(ctx->resources, index, found);
        cwu_obj_release(found);
        vcontext_image_loader_fn loader = _image_loader.load();
        if (loader)
            loader(ctx, found, req->target);
    }
    // Text without a picture leaves the entry null, but the index is stored all the same: the use
    // count was raised, and the release finds the entry by index.
    const bool has_picture = found->width > 0 && found->height > 0;
    _vres_store(&req->z, index, (!is_text || has_picture) ? &found->z : nullptr);
    if (is_text) {
        out[0] = found->text_width;
        out[1] = found->text_height;
    } else {
        // Computed for each request, not stored in the record, because the result depends on this
        // request's target.
        vcontext_image_result_size(found, w, h, out);
    }
    cwu_cs_leave(ctx->res_lock);
}

// Makes the request object matching the kind of definition. It holds a reference on the context
// from here on, which _vres_dealloc gives back.
static vres *_vcontext_create_res(vcontext *ctx, vres_def *def, const float *target) {
    vres *req = nullptr;
    if (vcontext_is_kind(def, &vres_image_def_class) || vcontext_is_kind(def, &vres_text_def_class)) {
        vres_image *image = vres_image_create(def);
        // Without a target, lengths resolve against 1920 x 1080.
        image->target[0] = target ? target[0] : 1920.0f;
        image->target[1] = target ? target[1] : 1080.0f;
        req = &image->z;
    } else if (vcontext_is_kind(def, &vres_shader_def_class)) {
        req = &vres_shader_create(def)->z;
    } else {
        CWU_ASSERT_FAIL("false");
    }
    cwu_obj_retain(ctx);
    req->context = ctx;
    return req;
}

static void _vcontext_load_res(vcontext *ctx, vres *req, float out[2]) {
    out[0] = out[1] = 0.0f;
    if (vcontext_is_kind(req, &vres_shader_class))
        _vcontext_load_shader(ctx, reinterpret_cast<vres_shader *>(req));
    else if (vcontext_is_kind(req, &vres_image_class))
        _vcontext_load_image(ctx, reinterpret_cast<vres_image *>(req), out);
    else
        CWU_FATAL(CWU_ERR_ASSERTION, "vcontext: unexpected resource type");
}

// Loads on the calling thread and returns a request the caller owns; releasing it gives the claim
// on the entry back. The loader mark is not set here, so a release after this call is queued.
vres *vcontext_load_res_sync(vcontext *ctx, vres_def *def, const float *target, float *out_size) {
    vres *req = _vcontext_create_res(ctx, def, target);
    float size[2];
    _vcontext_load_res(ctx, req, size);
    if (out_size) {
        out_size[0] = size[0];
        out_size[1] = size[1];
    }
    return req;
}

struct _async_load {
    vcontext *ctx;
    vres *req;
    void *user;
    vcontext_load_done_fn done;
    float size[2];
};

// Runs on the main queue. The job's reference is dropped only after the callback, which may
// therefore use the request even if the caller has already released its own.
static void _async_done(void *arg) {
    auto *job = static_cast<_async_load *>(arg);
    job->done(job->user, job->req, job->size[0], job->size[1]);
    cwu_obj_release(job->req);
    free(job);
}

// Runs on the loader queue. After handing the job to the main queue it must not touch it again,
// since _async_done frees it.
static void _async_run(void *arg) {
    auto *job = static_cast<_async_load *>(arg);
    _loading_mark mark(job->ctx);
    _vcontext_load_res(job->ctx, job->req, job->size);
    if (job->done) {
        cwu_dq_async_f(cwu_dq_main(), job, _async_done);
        return;
    }
    // Without a callback this may be the last reference. The mark is still set, so the entry is
    // then released in place.
    cwu_obj_release(job->req);
    free(job);
}

// Returns at once with a request whose index is -1 and whose entry is null until the job has run.
vres *vcontext_load_res_async(vcontext *ctx, vres_def *def, const float *target, void *user,
                              vcontext_load_done_fn done) {
    vres *req = _vcontext_create_res(ctx, def, target);
    auto *job = static_cast<_async_load *>(calloc(1, sizeof(_async_load)));
    if (!job)
        CWU_FATAL(CWU_ERR_NO_SPACE, "cannot alloc load job");
    // One reference is returned to the caller and this one belongs to the job. It also keeps the
    // context alive through the request, so the job stores ctx without retaining it.
    cwu_obj_retain(req);
    job->ctx = ctx;
    job->req = req;
    job->user = user;
    job->done = done;
    cwu_dq_async_f(ctx->loader_queue, job, _async_run);
    return req;
}

// A queued release holds no reference on the context: the context's
// destruction waits for the queued releases instead (the loader barrier), so
// that it never runs on the loader's thread while the process exits.
struct _release_job {
    vcontext *ctx;
    int32_t index;
};

// Gives one claim back and, when an image falls to zero uses, ages all unused images and frees the
// old ones. Shader entries are not freed here, even at zero uses.
static void _vcontext_release_entry(vcontext *ctx, int32_t index) {
    cwu_cs_enter(ctx->res_lock);
    auto *res = static_cast<vcontext_res *>(cwu_obj_list_get(ctx->resources, index));
    CWU_ASSERT(res);
    CWU_ASSERT(res->use_count > 0);
    res->use_count--;
    if (res->use_count == 0 && vcontext_is_kind(res, &vcontext_image_class)) {
        _loader_scope *scope = nullptr;
        alignas(_loader_scope) unsigned char storage[sizeof(_loader_scope)];
        for (int32_t i = 0; i < ctx->resources->count; i++) {
            auto *item = static_cast<vcontext_res *>(ctx->resources->items[i]);
            if (!item || item->use_count != 0 || !vcontext_is_kind(item, &vcontext_image_class))
                continue;
            // The release that brought the count to zero is counted too. Ages 0 to 4 cover that
            // release and four more, and the next one finds age 5 and frees the picture. A load
            // that finds the entry sets age back to 0.
            if (item->age++ < VCONTEXT_KEEP_RELEASES + 1)
                continue;
            if (item->release_gl) {
                // The loader context is made current only once something needs it, then serves the
                // rest of the loop.
                if (!scope)
                    scope = new (storage) _loader_scope(ctx);
                // GL objects go first, while the loader context is current; dropping the list's
                // reference runs a dealloc that frees none.
                item->release_gl(item);
            }
            cwu_obj_list_release_at(ctx->resources, i);
        }
        if (scope)
            scope->~_loader_scope();
    }
    cwu_cs_leave(ctx->res_lock);
}

static void _vcontext_release_step2(void *arg) {
    auto *job = static_cast<_release_job *>(arg);
    {
        _loading_mark mark(job->ctx);
        _vcontext_release_entry(job->ctx, job->index);
    }
    free(job);
}

// Takes the index by value because the request is being destroyed and will be gone when a queued
// job runs.
void _vcontext_release_res(vcontext *ctx, vres *request) {
    const int32_t index = request->index.load();
    CWU_ASSERT(index >= 0);
    // A request dropped by a loader job is released in place: it runs on the
    // loader's thread already, and the context may go with this request.
    if (_vcontext_on_loader(ctx)) {
        _vcontext_release_entry(ctx, index);
        return;
    }
    auto *job = static_cast<_release_job *>(calloc(1, sizeof(_release_job)));
    if (!job)
        CWU_FATAL(CWU_ERR_NO_SPACE, "cannot alloc release job");
    job->ctx = ctx;
    job->index = index;
    cwu_dq_async_f(ctx->loader_queue, job, _vcontext_release_step2);
}

static void _barrier(void *) {}

// Waits on the loader queue by running an empty function there. On the loader's own thread it
// returns at once, since waiting there would mean waiting for itself.
void vcontext_loader_barrier(vcontext *ctx) {
    if (ctx->loader_queue && !_vcontext_on_loader(ctx))
        cwu_dq_sync_f(ctx->loader_queue, nullptr, _barrier);
}

int32_t _vcontext_load_default_shaders(vcontext *ctx) {
    // The position is the index into ctx->shaders: 0 tex, 1 color, 2 tex_color, 3 image. The test
    // outline draws with shaders[1], so the order must stay.
    vres_shader_def *defs[VCONTEXT_DEFAULT_SHADERS] = {
        vcontext_shader_def_tex(), vcontext_shader_def_color(), vcontext_shader_def_tex_color(),
        vcontext_shader_def_image()};
    for (int i = 0; i < VCONTEXT_DEFAULT_SHADERS; i++) {
        vres *req = vcontext_load_res_sync(ctx, &defs[i]->z, nullptr, nullptr);
        // Keeping the request holds a use on the entry, which the plain pointer in ctx->shaders
        // relies on.
        ctx->shader_requests[i] = reinterpret_cast<vres_shader *>(req);
        auto *s = reinterpret_cast<vcontext_shader *>(req->entry.load());
        if (!s || s->program == 0)
            CWU_FATAL(CWU_ERR_SYSTEM, "cannot load default shaders");
        ctx->shaders[i] = s;
        // The requests' references on the context are not outside owners.
        cwu_obj_release(ctx);
    }
    return 0;
}
