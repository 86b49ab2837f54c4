// The memory output: paints the graph into BGRA frames handed in per paint
// (the media writer's frames), top row first. The graph is painted into a
// framebuffer of the frame's size whose rows run top-down (flipped), then
// read back into the frame.
#include "voutput.h"

#include "cwutil_err.h"
#include "vgl.h"

#include <cstring>

const cwu_class voutput_cv_class = {"voutput_cv", &voutput_class};

static void _voutput_fb_cv_destroy(voutput_fb_cv *fb) {
    voutput_free_framebuffer(&fb->z.framebuffer, &fb->color_rb, &fb->z.depth_rb,
                             &fb->z.ms_framebuffer, &fb->z.ms_color_rb);
    fb->z.width = fb->z.height = 0;
}

static void _voutput_cv_dealloc(void *obj) {
    voutput_cv *me = static_cast<voutput_cv *>(obj);
    CWU_ASSERT(!me->fb.frame);
    if (me->fb.z.framebuffer) {
        vgl_context_scope scope(me->z.context_a);
        if (scope.ok()) _voutput_fb_cv_destroy(&me->fb);
    }
    me->super_dealloc(obj);
}

voutput_cv *voutput_cv_create(vcontext *context) {
    auto *me = static_cast<voutput_cv *>(
        cwu_obj_alloc(sizeof(voutput_cv), "cannot create voutput object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    voutput_init(&me->z, context);
    me->z.z.z.clazz = &voutput_cv_class;
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _voutput_cv_dealloc;
    me->z.on_demand = true;
    me->_first = true;
    return me;
}

void voutput_cv_set_multisampling(voutput_cv *me, int32_t level) {
    CWU_ASSERT(me->_first);
    if (level != 0 && level != VOUTPUT_MULTISAMPLE_LEVEL)
        CWU_FATAL(CWU_ERR_NOT_SUPPORTED, "unsupported level %d", level);
    me->z.multisampling = level == VOUTPUT_MULTISAMPLE_LEVEL;
}

// Makes the framebuffer the frame is painted into: again whenever the frame
// size changes, so that no attachment is smaller than the frame.
static void _voutput_fb_cv_assign(voutput_cv *me, pmedia_video_frame *frame) {
    voutput_fb_cv *fb = &me->fb;
    if (!frame) return;
    if (fb->z.framebuffer && (fb->z.width != frame->width || fb->z.height != frame->height))
        _voutput_fb_cv_destroy(fb);
    if (!fb->z.framebuffer) {
        fb->z.multisample = fb->multisampling;
        voutput_make_framebuffer(frame->width, frame->height, fb->z.multisample, &fb->z.framebuffer,
                                 &fb->color_rb, &fb->z.depth_rb, &fb->z.ms_framebuffer,
                                 &fb->z.ms_color_rb);
        fb->z.width = frame->width;
        fb->z.height = frame->height;
        fb->z.flip = true;
    }
    fb->frame = frame;
    pmedia_video_frame_retain(frame);
    const uint32_t target = fb->z.multisample ? fb->z.ms_framebuffer : fb->z.framebuffer;
    me->z.base_fb = {true, false, 0, 0, fb->z.width, fb->z.height, target};
}

// The writer's frames are BGRA rows of at least the frame's width; a frame
// larger than the renderbuffers can be is refused before any GL call.
[[nodiscard]] static int32_t _voutput_cv_check_frame(const voutput_cv *me,
                                                     const pmedia_video_frame *frame) {
    if (frame && (frame->pixel_format != PMEDIA_PIXEL_BGRA || !frame->planes[0] ||
                  frame->width <= 0 || frame->height <= 0 || frame->strides[0] < frame->width * 4))
        CWU_FATAL(CWU_ERR_NOT_SUPPORTED, "voutput_cv: frames must be BGRA");
    if (frame && !vcontext_renderbuffer_size_ok(me->z.context, frame->width, frame->height))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "frame of %dx%d beyond the limit %d", frame->width,
                       frame->height, me->z.context->max_renderbuffer_size);
    return 0;
}

static void _voutput_cv_begin(voutput_cv *me, pmedia_video_frame *frame, int32_t time) {
    if (me->_first) {
        me->fb.context = me->z.context_a;
        me->fb.pixel_format = me->z.pixel_format;
        me->fb.multisampling = me->z.multisampling;
        me->_first = false;
    }
    me->z.paint_time = time;
    _voutput_fb_cv_assign(me, frame);
}

// Resolves and reads the painted rectangle into the frame (flipped rows run
// top-down, so GL row y is the frame's row y), then gives the frame back.
static void _voutput_fb_cv_finalize(voutput_cv *me, int32_t x, int32_t y, int32_t w, int32_t h) {
    voutput_fb_cv *fb = &me->fb;
    pmedia_video_frame *frame = fb->frame;
    if (!frame) return;
    fb->frame = nullptr;
    if (w <= 0 || h <= 0) {
        pmedia_video_frame_release(frame);
        return;
    }
    if (fb->z.multisample)
        voutput_resolve_framebuffer(fb->z.ms_framebuffer, fb->z.framebuffer, x, y, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fb->z.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const int32_t stride = frame->strides[0];
    uint8_t *dst = frame->planes[0] + (size_t)y * (size_t)stride + (size_t)x * 4;
    if (stride % 4 == 0) {
        glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
        glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, dst);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    } else {
        for (int32_t r = 0; r < h; r++)
            glReadPixels(x, y + r, w, 1, GL_BGRA, GL_UNSIGNED_BYTE, dst + (size_t)r * stride);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GL_CHECK_ERROR();
    pmedia_video_frame_release(frame);
}

// Takes context A and the frame for one paint; false when there is nothing
// to paint into yet.
static bool _voutput_cv_prepare(voutput_cv *me, pmedia_video_frame *frame, int32_t time) {
    _voutput_cv_begin(me, frame, time);
    return me->z.base_fb.framebuffer != 0;
}

int32_t voutput_cv_paint(voutput_cv *me, pmedia_video_frame *frame, int32_t time) {
    if (int32_t rc = _voutput_cv_check_frame(me, frame); rc < 0) return CWU_ERR_PASS(rc, "frame refused");
    vgl_context_scope scope(me->z.context_a);
    if (!scope.ok()) CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "cannot use the painting context of voutput");
    if (!_voutput_cv_prepare(me, frame, time)) return 0;
    voutput_paint(&me->z);
    _voutput_fb_cv_finalize(me, 0, 0, me->fb.z.width, me->fb.z.height);
    glFinish();
    return 0;
}

int32_t voutput_cv_paint_rect(voutput_cv *me, pmedia_video_frame *frame, const int32_t origin[2],
                              const int32_t size[2], int32_t time) {
    if (int32_t rc = _voutput_cv_check_frame(me, frame); rc < 0) return CWU_ERR_PASS(rc, "frame refused");
    vgl_context_scope scope(me->z.context_a);
    if (!scope.ok()) CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "cannot use the painting context of voutput");
    if (!_voutput_cv_prepare(me, frame, time)) return 0;
    // The rectangle is kept within the framebuffer: the read-back writes the
    // frame's memory.
    const int32_t fw = me->fb.z.width, fh = me->fb.z.height;
    const int32_t x0 = origin[0] < 0 ? 0 : origin[0], y0 = origin[1] < 0 ? 0 : origin[1];
    int64_t x1 = int64_t(origin[0]) + size[0], y1 = int64_t(origin[1]) + size[1];
    if (x1 > fw) x1 = fw;
    if (y1 > fh) y1 = fh;
    const int32_t w = x1 > x0 ? int32_t(x1 - x0) : 0, h = y1 > y0 ? int32_t(y1 - y0) : 0;
    me->z.base_fb.x = x0;
    me->z.base_fb.y = y0;
    me->z.base_fb.width = w;
    me->z.base_fb.height = h;
    me->z.base_fb.scissor = true;
    if (w > 0 && h > 0) {
        voutput_paint(&me->z);
        glFinish();
    }
    _voutput_fb_cv_finalize(me, x0, y0, w, h);
    return 0;
}
