// The image output: a framebuffer of a fixed size, painted on demand and read
// back as RGBA bytes. Also the framebuffer helpers of the memory outputs.
#include "voutput.h"

#include "cwutil_err.h"
#include "vgl.h"

#include <cstring>

// Identifies the output by name and links it to voutput_class as its base; voutput_image_create
// stores it in the object after voutput_init.
const cwu_class voutput_image_class = {"voutput_image", &voutput_class};

// The mode moves once, from unconfigured to dimensions set, and no function here moves it back.
// Multisampling can be chosen only before that step, painting is accepted only after it.
enum {
    IMAGE_MODE_UNCONFIGURED = 0,
    IMAGE_MODE_DIMENSIONS_SET = 1,
};

// Framebuffer helpers ---------------------------------------------------------

static uint32_t _voutput_renderbuffer(GLenum format, int32_t samples, int32_t w, int32_t h) {
    // Leaves the new renderbuffer bound to GL_RENDERBUFFER but attaches it to nothing; the caller
    // does that. Zero samples selects plain storage.
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    if (samples > 0)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, w, h);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, format, w, h);
    return rb;
}

// Needs a current GL context and leaves the last framebuffer it made bound. Without multisampling
// the two ms_ handles are not written, so they must already be 0 for voutput_free_framebuffer to
// skip them.
void voutput_make_framebuffer(int32_t w, int32_t h, bool multisample, uint32_t *framebuffer,
                              uint32_t *color_rb, uint32_t *depth_rb, uint32_t *ms_framebuffer,
                              uint32_t *ms_color_rb) {
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    *color_rb = _voutput_renderbuffer(GL_RGBA8, 0, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, *color_rb);
    // Colour and depth of one framebuffer must have the same sample count to be complete, so this
    // count also sizes the depth buffer below.
    const int32_t samples = multisample ? VOUTPUT_MULTISAMPLE_LEVEL : 0;
    if (multisample) {
        // The single-sample framebuffer is checked while it is still bound, before the
        // multisampled one replaces it. It gets no depth buffer in this case, since it only
        // receives the resolved colour.
        gl_check_framebuffer(__FILE__, __LINE__);
        glGenFramebuffers(1, ms_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, *ms_framebuffer);
        *ms_color_rb = _voutput_renderbuffer(GL_RGBA8, samples, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  *ms_color_rb);
    }
    *depth_rb = _voutput_renderbuffer(GL_DEPTH_COMPONENT24, samples, w, h);
    // Depth goes to whichever framebuffer is bound now, which is the one painted into: the
    // multisampled one if there is one, otherwise the plain one.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, *depth_rb);
    gl_check_framebuffer(__FILE__, __LINE__);
    GL_CHECK_ERROR();
}

// Each handle is skipped when 0 and zeroed once deleted, so a second call does nothing, and a
// caller such as _voutput_fb_cv_assign can test the framebuffer handle to see that it must build a
// new one.
void voutput_free_framebuffer(uint32_t *framebuffer, uint32_t *color_rb, uint32_t *depth_rb,
                              uint32_t *ms_framebuffer, uint32_t *ms_color_rb) {
    for (uint32_t *rb : {color_rb, depth_rb, ms_color_rb}) {
        if (*rb) glDeleteRenderbuffers(1, rb);
        *rb = 0;
    }
    for (uint32_t *fb : {framebuffer, ms_framebuffer}) {
        if (*fb) glDeleteFramebuffers(1, fb);
        *fb = 0;
    }
}

// Averages the samples of a rectangle into the single-sample framebuffer, because glReadPixels
// cannot read a multisampled one. Source and destination rectangles are identical, as a
// multisample blit does not scale.
void voutput_resolve_framebuffer(uint32_t ms_framebuffer, uint32_t framebuffer, int32_t x,
                                 int32_t y, int32_t w, int32_t h) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, ms_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    // The scissor test also clips blits, so one left enabled by painting could cut off part of the
    // resolved rectangle.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(x, y, x + w, y + h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

// The image output --------------------------------------------------------------

static void _voutput_image_dealloc(void *obj) {
    voutput_image *me = static_cast<voutput_image *>(obj);
    // The GL objects need context A current to be deleted, so this happens before the base dealloc
    // takes the object apart. An output that never got its dimensions owns none and skips the
    // context switch.
    if (me->framebuffer || me->ms_framebuffer) {
        vgl_context_scope scope(me->z.context_a);
        if (scope.ok())
            voutput_free_framebuffer(&me->framebuffer, &me->color_rb, &me->depth_rb,
                                     &me->ms_framebuffer, &me->ms_color_rb);
    }
    me->super_dealloc(obj);
}

voutput_image *voutput_image_create(vcontext *context) {
    auto *me = static_cast<voutput_image *>(
        cwu_obj_alloc(sizeof(voutput_image), "cannot create voutput object"));
    // Zeroing gives the framebuffer handles the 0 that the dealloc and the framebuffer helpers
    // read as "not made".
    memset(static_cast<void *>(me), 0, sizeof(*me));
    voutput_init(&me->z, context);
    me->z.z.z.clazz = &voutput_image_class;
    // The base's dealloc is saved after voutput_init and before it is replaced; the other way
    // round, _voutput_image_dealloc would end up calling itself.
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _voutput_image_dealloc;
    me->z.on_demand = true;
    me->mode = IMAGE_MODE_UNCONFIGURED;
    return me;
}

static void _voutput_check_level(int32_t level) {
    if (level != 0 && level != VOUTPUT_MULTISAMPLE_LEVEL)
        CWU_FATAL(CWU_ERR_NOT_SUPPORTED, "unsupported level %d", level);
}

// Must come before voutput_image_set_dimension, which builds the attachments from this flag.
void voutput_image_set_multisampling(voutput_image *me, int32_t level) {
    if (me->mode != IMAGE_MODE_UNCONFIGURED)
        CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "cannot configure multisampling now");
    _voutput_check_level(level);
    me->z.multisampling = level == VOUTPUT_MULTISAMPLE_LEVEL;
}

// Succeeds once per output. The size is checked against the renderbuffer limit before the mode or
// any field changes, so after a refusal the call can be repeated with a smaller size.
int32_t voutput_image_set_dimension(voutput_image *me, int32_t width, int32_t height) {
    if (me->mode == IMAGE_MODE_DIMENSIONS_SET)
        CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "changing frame dimesions is not yet allowed");
    if (me->mode != IMAGE_MODE_UNCONFIGURED)
        CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "call to forbidden function in mode %d", me->mode);
    if (width <= 0 || height <= 0)
        CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "bad frame dimensions %dx%d", width, height);
    // A size the renderbuffers cannot take leaves the output unconfigured:
    // every later paint would fail.
    if (!vcontext_renderbuffer_size_ok(me->z.context, width, height))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "frame dimensions %dx%d beyond the limit %d",
                       width, height, me->z.context->max_renderbuffer_size);
    me->mode = IMAGE_MODE_DIMENSIONS_SET;
    me->width = width;
    me->height = height;
    vgl_context_scope scope(me->z.context_a);
    if (!scope.ok()) CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "cannot use the painting context of voutput");
    voutput_make_framebuffer(width, height, me->z.multisampling, &me->framebuffer, &me->color_rb,
                             &me->depth_rb, &me->ms_framebuffer, &me->ms_color_rb);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 0;
}

void voutput_image_get_dimension(const voutput_image *me, int32_t *width, int32_t *height) {
    *width = me->width;
    *height = me->height;
}

// Four bytes per RGBA pixel, without row padding. The factors are widened first because the
// product can exceed 32 bits: 32768 x 32768 x 4 is 4294967296. Before the dimensions are set the
// answer is 0.
size_t voutput_image_buffer_size(const voutput_image *me) {
    return (size_t)me->width * (size_t)me->height * 4;
}

// Leaves the finished picture in the single-sample framebuffer, where voutput_image_read_pixels
// picks it up in a separate call.
void voutput_image_paint(voutput_image *me, int32_t time) {
    if (me->mode != IMAGE_MODE_DIMENSIONS_SET)
        CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "call to forbidden function in mode %d", me->mode);
    vgl_context_scope scope(me->z.context_a);
    if (!scope.ok()) CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "cannot use the painting context of voutput");
    me->z.paint_time = time;
    const uint32_t target = me->z.multisampling ? me->ms_framebuffer : me->framebuffer;
    me->z.base_fb = {false, false, 0, 0, me->width, me->height, target};
    voutput_paint(&me->z);
    if (me->z.multisampling)
        voutput_resolve_framebuffer(me->ms_framebuffer, me->framebuffer, 0, 0, me->width,
                                    me->height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Only submits the commands without waiting for them; a later glReadPixels into client memory
    // waits for the result itself.
    glFlush();
}

// The destination must hold voutput_image_buffer_size bytes. Without dimensions it is left
// untouched.
void voutput_image_read_pixels(voutput_image *me, void *destination) {
    if (me->mode != IMAGE_MODE_DIMENSIONS_SET) return;
    vgl_context_scope scope(me->z.context_a);
    if (!scope.ok()) CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "cannot use the painting context of voutput");
    glBindFramebuffer(GL_FRAMEBUFFER, me->framebuffer);
    // Alignment 1 and row length 0 pack the rows tightly, matching the buffer size; pack state is
    // kept by the context, so neither value is assumed.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, me->width, me->height, GL_RGBA, GL_UNSIGNED_BYTE, destination);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GL_CHECK_ERROR();
}

uint32_t voutput_image_pixel_format(void) {
    return GL_RGBA;
}
