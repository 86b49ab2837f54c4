// Frame uploads into the provider slots.
#include "cwutil_err.h"

#include <cmath>
#include <ctime>
#include "pbase_log.h"
#include "vcontext.h"
#include "vgl.h"

// The factor a is the used share of a row: a picture 720 wide in rows of 768 gives a = 0.9375, so
// s = 1 reads at 0.9375 and the padding to its right stays out. The buffer's first row lies at t'
// = 0, hence the plain case turns t over (t' = 1 - t), while 180 mirrors s within the used share
// (s' = a - a s) and leaves t alone. An angle other than 180 counts as 0.
void vcontext_frame_matrix(float a, int32_t rotation, float out[9]) {
    // Column order: s' = m0 s + m3 t + m6, t' = m1 s + m4 t + m7.
    if (rotation == 180) {
        const float m[9] = {-a, 0, 0, 0, 1, 0, a, 0, 1};
        for (int i = 0; i < 9; i++)
            out[i] = m[i];
    } else {
        const float m[9] = {a, 0, 0, 0, -1, 0, 0, 1, 1};
        for (int i = 0; i < 9; i++)
            out[i] = m[i];
    }
}

// With use_clock off, frames carry the fixed time, so a run can be repeated exactly. The monotonic
// clock does not jump when the wall clock is set.
static int32_t _vcontext_now_ms(vcontext *ctx) {
    if (!ctx->use_clock)
        return ctx->fixed_time;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int32_t)((int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// The width of the texture a buffer row of `width` pixels is uploaded into.
static int64_t _vcontext_texture_width(int32_t type, int32_t width) {
    // A UYVY texel holds two pixels in four bytes, so an odd width rounds up: 719 pixels need 360
    // texels.
    return type == VCONTEXT_BUFFER_UYVY ? (int64_t(width) + 1) / 2 : width;
}

// The limit is checked with the width of the whole row, since rows are uploaded with their
// padding, but with the height of the picture, since rows below it are not uploaded. A NaN pixel
// aspect fails the comparison with zero; isfinite turns away infinity.
static bool _vcontext_desc_valid(const vcontext *ctx, const vcontext_frame_desc *desc,
                                 const vcontext_frame_params *params) {
    return desc->width > 0 && desc->height > 0 && params->width > 0 && params->height > 0 &&
           params->width <= desc->width && params->height <= desc->height &&
           params->pixel_aspect > 0.0f && std::isfinite(params->pixel_aspect) &&
           vcontext_texture_size_ok(ctx, _vcontext_texture_width(desc->type, desc->width),
                                    params->height);
}

// Writes the picture into the slot's next texture set; the slot's context
// is current. False for a buffer type that has no upload.
static bool _vcontext_upload(vcontext_slot *slot, const vcontext_frame_desc *desc, int32_t height,
                             const void *const *planes) {
    const int32_t t = slot->tex_next;
    vcontext_tex *own = &slot->sets[t];
    vcontext_tex *shown = &slot->tex[t];
    glActiveTexture(GL_TEXTURE0);
    switch (desc->type) {
    case VCONTEXT_BUFFER_RGB:
        own->type = VCONTEXT_TEX_RGB;
        vcontext_write_texture(own, desc->width, height, planes[0]);
        break;
    case VCONTEXT_BUFFER_YUV420:
        own->type = VCONTEXT_TEX_YUV420;
        vcontext_write_texture(own, desc->width, height, planes);
        break;
    case VCONTEXT_BUFFER_UYVY:
        own->type = VCONTEXT_TEX_YUV422;
        vcontext_write_texture(own, desc->width, height, planes[0]);
        break;
    default:
        return false;
    }
    *shown = *own;
    // Must follow the copy above: the picture in tex[t] keeps the type it was written with.
    own->type = VCONTEXT_TEX_YUV420; // the set keeps all three names
    // The picture is complete before any other context is told of it.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush bit sends the fence to the GPU; without it the fence could stay in the unsent
    // command queue and this unlimited wait would not end.
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(fence);
    GL_CHECK_ERROR();
    return true;
}

int32_t vcontext_provide_frame(vcontext *ctx, int32_t input, const vcontext_frame_desc *desc,
                               const vcontext_frame_params *params, const void *const *planes) {
    if (input < 0 || input > VCONTEXT_DUMMY_SLOT)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "input index out of range");
    if (input == VCONTEXT_DUMMY_SLOT)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad input index");
    if (desc && !params)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "a frame description needs frame parameters");
    vcontext_slot *slot = &ctx->slots[input];
    // A null desc means the slot's last description still holds. Null params likewise reuse the
    // last parameter set, but a new description must bring its own.
    const vcontext_frame_desc use = desc ? *desc : slot->desc;
    if (params && !_vcontext_desc_valid(ctx, &use, params))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad frame size %dx%d in rows of %d", params->width,
                       params->height, use.width);
    if (use.type != VCONTEXT_BUFFER_RGB && use.type != VCONTEXT_BUFFER_YUV420 &&
        use.type != VCONTEXT_BUFFER_UYVY)
        return CWU_ERR(CWU_ERR_NOT_SUPPORTED, "unsupported buffer type %d", use.type);
    if (!planes || !planes[0] ||
        (use.type == VCONTEXT_BUFFER_YUV420 && (!planes[1] || !planes[2])))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "missing frame planes");

    cwu_cs_enter(slot->upload_lock);
    int32_t p = slot->param_used;
    if (params) {
        p = slot->param_next;
        slot->desc = use;
        slot->params[p] = *params;
        // Stored beside params[p] under the same index, so picture size and matrix change
        // together.
        vcontext_frame_matrix((float)params->width / (float)use.width, use.rotation,
                              slot->matrix[p]);
        slot->param_next = 1 - p;
    }
    // Reused parameters may come from an empty frame, which replaces the parameters but not desc,
    // so their height has to be compared with the buffer again before rows are read.
    const int32_t height = slot->params[p].height;
    if (height > use.height) {
        cwu_cs_leave(slot->upload_lock);
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "frame height %d beyond its buffer", height);
    }
    bool uploaded = false;
    {
        // The inner block gives the slot's context back before the dispatch below and before the
        // error return.
        vgl_context_scope scope(slot->context);
        if (scope.ok())
            uploaded = _vcontext_upload(slot, &use, height, planes);
    }
    if (!uploaded) {
        cwu_cs_leave(slot->upload_lock);
        return CWU_ERR_PASS(CWU_ERR_ILLEGAL_STATE, "cannot upload the frame");
    }
    // The set index moves only after a successful upload, so a failed one leaves tex_next where it
    // was. Successful frames alternate: t = 0 is dispatched while tex_next becomes 1.
    const int32_t t = slot->tex_next;
    slot->tex_next = 1 - t;
    slot->frame_time = _vcontext_now_ms(ctx);
    // Still under upload_lock, so no other provider can write into this slot until the dispatch
    // has returned.
    int32_t result = _vcontext_dispatch_frame(slot, t, p);
    cwu_cs_leave(slot->upload_lock);
    return result;
}

void vcontext_provide_empty_frame(vcontext *ctx, int32_t input) {
    if (input < 0 || input >= VCONTEXT_INPUTS)
        return;
    // Only records change: the black texture exists already, so no GL
    // context is needed here.
    vcontext_slot *slot = &ctx->slots[input];
    cwu_cs_enter(slot->upload_lock);
    const int32_t p = slot->param_next;
    slot->params[p] = ctx->black_params;
    vcontext_frame_matrix(1.0f, 0, slot->matrix[p]);
    slot->param_next = 1 - p;
    const int32_t t = slot->tex_next;
    // Only the shown picture turns black; sets[t] keeps the slot's own texture names for the next
    // upload into this set.
    slot->tex[t] = ctx->black;
    slot->tex_next = 1 - t;
    slot->frame_time = _vcontext_now_ms(ctx);
    int32_t result = _vcontext_dispatch_frame(slot, t, p);
    cwu_cs_leave(slot->upload_lock);
    if (result < 0)
        pbase_log(PBASE_LOG_WARNING, "vcontext", "_vcontext_dispatch_frame() error %d", result);
}
