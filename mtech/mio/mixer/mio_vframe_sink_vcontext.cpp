// The frame sink over a video context.
#include "mio_vframe_sink_vcontext.h"

#include "cwutil_err.h"
#include "pbase_log.h"

#include <vector>

// Feeds decoded BGRA frames to a video context's inputs, either directly or through a sink object
// whose callbacks forward here. A frame is checked, repacked into a per-thread RGB buffer and
// handed to the context with its size and rotation. The sink holds one reference on the context
// from creation until its dealloc, so the context outlives it.
int32_t vcontext_provide_cv_frame(vcontext *ctx, int32_t input, int32_t rotation,
                                  const pmedia_video_frame *frame) {
    // The stride test ensures that a row holds 4 bytes per pixel, 480 for a width of 120, and
    // rules out negative strides. The frame is tested before the input, so a bad frame on a bad
    // input reports CWU_ERR_NOT_SUPPORTED.
    if (!frame || frame->pixel_format != PMEDIA_PIXEL_BGRA || frame->width <= 0 ||
        frame->height <= 0 || !frame->planes[0] || frame->strides[0] < frame->width * 4)
        return CWU_ERR(CWU_ERR_NOT_SUPPORTED, "not a BGRA frame");
    if (input < 0 || input >= VCONTEXT_INPUTS)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "input index out of range");
    // The context's buffer types have no 4-byte RGB: the picture goes in as
    // packed RGB rows. One buffer per providing thread, reused frame after
    // frame (an input is fed from one thread).
    thread_local std::vector<uint8_t> rgb;
    const size_t w = size_t(frame->width), h = size_t(frame->height);
    // Resizing to the same size does not reallocate, so a steady stream of equal frames reuses the
    // memory.
    rgb.resize(w * h * 3);
    for (size_t y = 0; y < h; y++) {
        // Source rows advance by the stride and target rows by w * 3, which drops any row padding.
        // The loop below swaps blue and red and leaves out alpha.
        const uint8_t *s = frame->planes[0] + y * size_t(frame->strides[0]);
        uint8_t *d = rgb.data() + y * w * 3;
        for (size_t x = 0; x < w; x++, s += 4, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    const vcontext_frame_desc desc = {VCONTEXT_BUFFER_RGB, frame->width, frame->height, rotation};
    // The rows are packed, so the row length equals the width.
    const vcontext_frame_params params = {frame->height, frame->width, 1.0f};
    const void *planes[] = {rgb.data()};
    return vcontext_provide_frame(ctx, input, &desc, &params, planes);
}

namespace {

// z stays the first member: the callbacks cast the mio_vframe_sink pointer they receive back to
// this type.
struct sink_vcontext {
    mio_vframe_sink z;
    vcontext *ctx; // one reference
    cwu_obj_dealloc_fn super_dealloc;
};

const cwu_class sink_vcontext_class = {"mio_vframe_sink_vcontext", &mio_vframe_sink_class};

vcontext *_ctx(mio_vframe_sink *sink) {
    return reinterpret_cast<sink_vcontext *>(sink)->ctx;
}

void _provide_cv_frame(mio_vframe_sink *sink, int32_t channel, int32_t rotation,
                       pmedia_video_frame *frame) {
    // The callback has no result to return, so a refusal can surface only in the log.
    const int32_t rc = vcontext_provide_cv_frame(_ctx(sink), channel, rotation, frame);
    if (rc < 0)
        pbase_log(PBASE_LOG_WARNING, "vcontext", "cannot show the frame on input %d (%d)", channel,
                  rc);
}

void _provide_empty_frame(mio_vframe_sink *sink, int32_t channel) {
    vcontext_provide_empty_frame(_ctx(sink), channel);
}

void _dealloc(void *obj) {
    sink_vcontext *me = static_cast<sink_vcontext *>(obj);
    // Released before the inherited dealloc, after which me may no longer be read.
    cwu_obj_release(me->ctx);
    me->super_dealloc(obj);
}

} // namespace

mio_vframe_sink *mio_vframe_sink_vcontext_create(vcontext *ctx) {
    sink_vcontext *me = static_cast<sink_vcontext *>(
        cwu_obj_alloc(sizeof(sink_vcontext), "cannot alloc mio_vframe_sink_vcontext object"));
    mio_vframe_sink_init(&me->z);
    me->z.z.clazz = &sink_vcontext_class;
    me->z.provide_cv_frame = _provide_cv_frame;
    me->z.provide_empty_frame = _provide_empty_frame;
    cwu_obj_retain(ctx);
    me->ctx = ctx;
    // Saved before it is replaced, so that _dealloc can pass on to the inherited one.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _dealloc;
    return &me->z;
}
