// The shape-composition filter: output format, the values of the
// composition at each paint, and the drawing of its shapes.
#include "vfilter_shape_compo.h"

#include "cwutil_err.h"
#include "pbase_log.h"
#include "vgl.h"
#include "voutput.h"
#include "voverlay_geometry.h"
#include "vfilter_overlays.h"
#include "vshape_raster.h"
#include "vshape_rect.h"
#include "vshape_video.h"

#include <cstdlib>
#include <cstring>

// Runs a composition of video, rectangle and raster shapes over the filter's channels. At a paint
// the clock advances, voverlay_shape_compo_step writes the composition's dimension values into an
// array, and the shapes are then placed from those values and drawn in list order, later ones on
// top. vfilter_shape_compo_set_compo swaps composition, resources and value array together; it
// takes no lock, so callers on another thread must hold the filter's. The output format comes from
// the base framebuffer, or from channel 0 when the first shape is a video on another channel.
const cwu_class vfilter_shape_compo_class = {"vfilter_shape_compo", &vfilter_class};

void vfilter_shape_compo_set_compo(vfilter_shape_compo *me, vshape_compo *compo,
                                   vshape_resources *resources) {
    // Setting the same pair again keeps the values and the state, so a running composition is not
    // restarted.
    if (compo == me->compo && resources == me->resources) return;
    // Both new objects are retained before the old ones are released, since one of the two may be
    // unchanged and held by this filter alone.
    if (compo) cwu_obj_retain(compo);
    if (resources) cwu_obj_retain(resources);
    if (me->compo) cwu_obj_release(me->compo);
    if (me->resources) cwu_obj_release(me->resources);
    me->compo = compo;
    me->resources = resources;
    free(me->values);
    me->values = nullptr;
    me->value_count = 0;
    // There is one value for each dimension of the composition, starting at 0. Without dimensions
    // the array stays null with count 0, which the range checks on value_count rely on.
    const int32_t n = compo ? compo->dimensions.count : 0;
    if (n > 0) {
        me->values = static_cast<float *>(calloc(size_t(n), sizeof(float)));
        if (!me->values) CWU_FATAL(CWU_ERR_NO_SPACE, "cannot resize array memory");
        me->value_count = n;
    }
    // The next paint passes this state to voverlay_shape_compo_step together with the new, zeroed
    // values.
    me->state = compo ? VSHAPE_COMPO_STATE_RESOLVE : VSHAPE_COMPO_STATE_NONE;
}

// The first shape when it is a video shape on a channel other than 0.
static bool _first_shape_on_other_channel(const vfilter_shape_compo *me) {
    if (!me->compo || me->compo->shapes->count == 0) return false;
    const vshape *first = static_cast<const vshape *>(me->compo->shapes->items[0]);
    if (!first || !vshape_is_kind_of(first, &vshape_video_class)) return false;
    return reinterpret_cast<const vshape_video *>(first)->channel != 0;
}

static bool _vfilter_shape_compo_size_changed(vfilter *f, bool force) {
    vfilter_shape_compo *me = reinterpret_cast<vfilter_shape_compo *>(f);
    vfilter *in = me->channels[0];
    if (_first_shape_on_other_channel(me) && in) {
        bool changed = false;
        if (((f->changed_inputs & 1) || force) && in->output_format) {
            // Compared before the copy on the next line, which would make the two formats equal.
            changed = force || memcmp(&me->format, in->output_format, sizeof me->format) != 0;
            me->format = *in->output_format;
        }
        f->changed_inputs = 0;
        return changed;
    }
    // Remembered, so that a later video shape on another channel re-reads
    // channel 0's format.
    f->changed_inputs |= 1;
    const voutput *o = f->owner;
    // Without an owner there is no framebuffer to measure, so the stored format stays.
    if (!o) return force;
    // The pixel aspect is height times display aspect over width: 1440 x 1080 shown at 16:9 gives
    // 1920 / 1440, about 1.33, and 1920 x 1080 gives 1. A width of 0 gives 0 instead of a division
    // by zero.
    const vcontext_frame_params now = {o->base_fb.height, o->base_fb.width,
                                       o->base_fb.width > 0 ? float(o->base_fb.height) * o->aspect /
                                                                  float(o->base_fb.width)
                                                            : 0.0f};
    const bool changed = force || now.width != me->format.width ||
                         now.height != me->format.height ||
                         now.pixel_aspect != me->format.pixel_aspect;
    me->format = now;
    return changed;
}

// The pixel factor: one pixel of the owner's base framebuffer in frame
// units (half the height is one unit).
static vdim_factors _factors(const vfilter *f) {
    vdim_factors factors = vdim_factors_of(vdim_render_target{vfilter_owner_aspect(f), 1.0f});
    const int32_t h = f->owner ? f->owner->base_fb.height : 0;
    // The frame is 2 units high, so at 1080 lines a pixel is 2 / 1080, about 0.00185 units. With
    // no framebuffer height, pixel dimensions collapse to 0.
    factors.px = h > 0 ? 2.0f / float(h) : 0.0f;
    return factors;
}

static void _blend_keeping_alpha(GLenum src, GLenum dst) {
    glEnable(GL_BLEND);
    // The alpha factors ZERO and ONE leave the target's alpha as it was, so translucent shapes do
    // not make the output itself translucent. Callers disable blending again after their draw.
    glBlendFuncSeparate(src, dst, GL_ZERO, GL_ONE);
}

static void _paint_video(vfilter_shape_compo *me, const vshape_video *shape,
                         const voverlay_shape_xform &t, const float *mvp) {
    vfilter *f = &me->z;
    const int32_t c = shape->channel;
    if (c < 0 || c >= VFILTER_SHAPE_COMPO_CHANNELS) {
        // The flag is kept per filter, so a bad channel is logged once and not at every paint.
        if (!me->channel_reported)
            pbase_log(PBASE_LOG_WARNING, "vfilter_shape_compo",
                      "video shape on channel %d: there are channels 0 to 5 only", int(c));
        me->channel_reported = true;
        return;
    }
    vfilter *in = me->channels[c];
    if (!in) return;
    const int32_t count = me->value_count;
    // width and height are indices into the values, not sizes. Index 0 counts as unset, and one at
    // or past value_count is treated the same way.
    const bool sized =
        shape->width > 0 && shape->width < count && shape->height > 0 && shape->height < count;
    if (!sized) {
        // Without a usable size the channel is painted with the filter's own matrix over the whole
        // area; the shape's transform and opacity are not applied.
        in->paint(in, mvp);
        return;
    }
    // The window fades with the shape's opacity through the blend colour; the
    // channel's picture is opaque, so its own alpha cannot carry it.
    if (t.opacity <= 0.0f) return;
    vcontext_tex tex;
    float tex_matrix[9];
    if (!vfilter_input_texbuf(f, c, &tex, tex_matrix)) return;
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, nullptr);
    if (!s) return;
    float m[16];
    voverlay_shape_matrix(mvp, t, m);
    vfilter_uniform_m4(s, VRES_U_MVP_MATRIX, m);
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, tex_matrix);
    vcontext_shader_bind_textures(s, &tex);
    // The constant alpha weighs the two pictures: at opacity 0.25 the result is a quarter of the
    // channel's colour and three quarters of what was there.
    glBlendColor(0.0f, 0.0f, 0.0f, t.opacity);
    _blend_keeping_alpha(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    vfilter_draw_quad(f, true);
    glDisable(GL_BLEND);
}

static void _paint_rect(vfilter_shape_compo *me, const vshape_rect *shape,
                        const voverlay_shape_xform &t, const float *mvp) {
    vfilter *f = &me->z;
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_COLOR, nullptr);
    if (!s) return;
    float m[16];
    voverlay_shape_matrix(mvp, t, m);
    vfilter_uniform_m4(s, VRES_U_MVP_MATRIX, m);
    float rgba[4];
    vfilter_color_rgba(int32_t(shape->color), rgba);
    // The opacity multiplies the colour's own alpha: a half-transparent colour at opacity 0.5
    // blends with 0.25.
    rgba[3] *= t.opacity;
    vfilter_uniform_f4(s, VRES_U_COLOR, rgba);
    vfilter_uniform_i1(s, VRES_U_MODE, VRES_COLOR_MODE_UNIFORM);
    _blend_keeping_alpha(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Passes false where the textured draws pass true, as a plain colour needs no texture
    // coordinates.
    vfilter_draw_quad(f, false);
    glDisable(GL_BLEND);
    GL_CHECK_ERROR();
}

static void _paint_raster(vfilter_shape_compo *me, const vshape_raster *shape,
                          const voverlay_shape_xform &t, const float *mvp) {
    vfilter *f = &me->z;
    const int32_t ri = shape->resource_index;
    // A raster shape refers to its picture by index. Missing resources, an index out of range or
    // an empty slot skip this shape and leave the others to be drawn.
    if (!me->resources || ri < 0 || ri >= me->resources->count) return;
    const cwu_obj *res = me->resources->items[ri].resource;
    if (!res) return;
    const vres_image *vres_image = reinterpret_cast<const struct vres_image *>(res);
    CWU_ASSERT(vres_image->z.z.clazz == &vres_image_class);
    const vcontext_image *image = _vfilter_overlays_image_of(vres_image);
    // A picture that is not loaded yet is left out of this paint and looked up again at the next.
    if (!image) return;
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX_COLOR, nullptr);
    if (!s) return;
    const bool premultiplied = (image->flags & VCONTEXT_IMAGE_PREMULTIPLIED) != 0;
    float m[16];
    voverlay_shape_matrix(mvp, t, m);
    vfilter_uniform_m4(s, VRES_U_MVP_MATRIX, m);
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, image->tex_matrix);
    // The opacity scales a premultiplied picture whole, a straight one in its
    // alpha only.
    const float o = t.opacity;
    // At opacity 0.5 a premultiplied texel (0.4, 0.4, 0.4, 0.8) becomes (0.2, 0.2, 0.2, 0.4),
    // still premultiplied. A straight one keeps its colour and has its alpha halved.
    const float modulation[4] = {premultiplied ? o : 1.0f, premultiplied ? o : 1.0f,
                                 premultiplied ? o : 1.0f, o};
    vfilter_uniform_f4(s, VRES_U_TEX_MODULATION, modulation);
    vfilter_uniform_i1(s, VRES_U_MODE, VRES_COLOR_MODE_UNIFORM);
    vcontext_shader_bind_textures(s, &image->tex);
    // Premultiplied colours already contain their alpha, so GL_ONE avoids applying it a second
    // time.
    _blend_keeping_alpha(premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    vfilter_draw_quad(f, true);
    glDisable(GL_BLEND);
}

static void _vfilter_shape_compo_paint(vfilter *f, const float *mvp) {
    vfilter_shape_compo *me = reinterpret_cast<vfilter_shape_compo *>(f);
    // Half extents of 0.5 make a quad of side 1, which the shape matrices scale to full widths and
    // heights. This is done at the first paint and remembered.
    if (!me->quad_set) {
        vfilter_set_quad_size(f, 0.5f, 0.5f, 0.0f, 0.0f);
        me->quad_set = true;
    }
    f->tick(f, vfilter_paint_time(f));
    // At progress 0 channel 0 is shown alone and the composition is not stepped, so its state and
    // values wait for a later paint.
    if (f->progress == 0.0f && me->channels[0]) {
        vfilter_paint_through(f, 0, mvp);
        return;
    }
    // Must run before the loop, because the transforms below read the values it writes. The
    // returned state is stored for the next paint's step.
    me->state = voverlay_shape_compo_step(me->compo, me->state, _factors(f), f->running, f->forward,
                                          f->progress, me->values, me->value_count);
    if (!me->compo) return;
    const cwu_obj_list *shapes = me->compo->shapes;
    for (int32_t i = 0; i < shapes->count; i++) {
        const vshape *shape = static_cast<const vshape *>(shapes->items[i]);
        if (!shape) continue;
        const voverlay_shape_xform t =
            voverlay_shape_xform_of(me->compo, shape, me->resources, me->values, me->value_count);
        // A shape of none of these three kinds draws nothing.
        if (vshape_is_kind_of(shape, &vshape_video_class))
            _paint_video(me, reinterpret_cast<const vshape_video *>(shape), t, mvp);
        else if (vshape_is_kind_of(shape, &vshape_rect_class))
            _paint_rect(me, reinterpret_cast<const vshape_rect *>(shape), t, mvp);
        else if (vshape_is_kind_of(shape, &vshape_raster_class))
            _paint_raster(me, reinterpret_cast<const vshape_raster *>(shape), t, mvp);
    }
}

static void _vfilter_shape_compo_dealloc(void *obj) {
    vfilter_shape_compo *me = static_cast<vfilter_shape_compo *>(obj);
    // Reuses the setter to release both objects and free the values. When both are already null it
    // returns early, and there are no values to free then.
    vfilter_shape_compo_set_compo(me, nullptr, nullptr);
    me->super_dealloc(obj);
}

vfilter *vfilter_shape_compo_create(voutput *owner) {
    vfilter_shape_compo *me = static_cast<vfilter_shape_compo *>(
        cwu_obj_alloc(sizeof(vfilter_shape_compo), "cannot alloc vfilter_shape_compo object"));
    // The zeroed composition, resources and values are what the first
    // vfilter_shape_compo_set_compo compares with and releases, so this has to come before any
    // use.
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &vfilter_shape_compo_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vfilter_shape_compo_dealloc;
    me->z.inputs = me->channels;
    me->z.channel_count = VFILTER_SHAPE_COMPO_CHANNELS;
    // The format lives in the object, so what size_changed writes there is visible through this
    // pointer at once.
    me->z.output_format = &me->format;
    me->state = VSHAPE_COMPO_STATE_NONE;
    me->z.frame_arrived = [](vfilter *, int32_t, int32_t, bool) {};
    me->z.size_changed = _vfilter_shape_compo_size_changed;
    me->z.paint = _vfilter_shape_compo_paint;
    return &me->z;
}
