/*
 * Adapts the context's loads to the function pointers in vmaker_render, which
 * vcontext_install_loaders sets. Synchronous loads return the request itself, while asynchronous
 * ones carry the receiver's callback in a heap record.
 */
#include "vcontext_render_ops.h"

#include "cwutil_err.h"
#include "vcontext.h"
#include "vmaker_render.h"

#include <cstdlib>

namespace {

struct _pending {
    vmaker_load_done_fn done;
    void *arg;
};

void *_load_sync(vcontext *ctx, vres_def *def, const float *requested, float *width,
                 float *height) {
    float size[2] = {0, 0};
    vres *req = vcontext_load_res_sync(ctx, def, requested, size);
    *width = size[0];
    *height = size[1];
    return req;
}

void _async_done(void *user, vres *request, float width, float height) {
    auto *pending = static_cast<_pending *>(user);
    // The load job drops its own reference once this callback returns, so the receiver needs a
    // separate one.
    cwu_obj_retain(request); // the receiver's reference
    pending->done(pending->arg, request, width, height);
    free(pending);
}

void _load_async(vcontext *ctx, vres_def *def, const float *requested, vmaker_load_done_fn done,
                 void *arg) {
    auto *pending = static_cast<_pending *>(calloc(1, sizeof(_pending)));
    if (!pending)
        CWU_FATAL(CWU_ERR_NO_SPACE, "cannot alloc load callback");
    pending->done = done;
    pending->arg = arg;
    vres *req = vcontext_load_res_async(ctx, def, requested, pending, _async_done);
    // The request reaches the receiver only through the callback; until then the job's reference
    // keeps it alive.
    cwu_obj_release(req);
}

} // namespace

void vcontext_install_loaders(void) {
    vmaker_render.load_sync = _load_sync;
    vmaker_render.load_async = _load_async;
}
