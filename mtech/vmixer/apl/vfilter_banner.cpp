// The banner: paints its channel, then one image from its `image_res`
// property, centred on (pos_x, pos_y) with half height `scale` and the
// image's own shape.
#include "vfilter_overlays.h"

#include "vgl.h"
#include "voverlay_geometry.h"
#include "vgl_matrix.h"

#include <cstring>

// Each paint draws the input first and then lays the picture over it, so a missing image or
// program leaves the input alone on screen. The image property holds a request, and paint keeps
// its own reference to it in cached until the property changes or the filter is destroyed. The
// quad stays centred on the origin and the matrix carries the position.
const cwu_class vfilter_banner_class = {"vfilter_banner", &vfilter_class};

// Keeps the request (retained) whose image is shown.
static void _vfilter_banner_cache(vfilter_banner *me, vres_image *request) {
    // The new request is retained before the old one is released, so cached never points at an
    // object this filter holds no reference to. Passing null just drops the reference, as dealloc
    // does.
    if (request == me->cached) return;
    if (request) cwu_obj_retain(request);
    if (me->cached) cwu_obj_release(me->cached);
    me->cached = request;
}

static void _vfilter_banner_paint(vfilter *f, const float *mvp) {
    vfilter_banner *me = reinterpret_cast<vfilter_banner *>(f);
    if (me->channels[0]) me->channels[0]->paint(me->channels[0], mvp);

    vres_image *request = static_cast<vres_image *>(me->image_res.value);
    // Swapping one request for another is noticed only through the changed flag; the second test
    // catches a request that appeared or vanished without it.
    if (me->image_res.z.changed || (request != nullptr) != (me->cached != nullptr)) {
        me->image_res.z.changed = false;
        _vfilter_banner_cache(me, request);
        if (!request) return;
    }
    const vcontext_image *image = _vfilter_overlays_image_of(me->cached);
    if (!image) return;
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, nullptr);
    if (!s) return;

    const bool alpha = (image->flags & VCONTEXT_IMAGE_ALPHA) != 0;
    if (alpha) {
        glEnable(GL_BLEND);
        // Premultiplied colour already contains its alpha: white at alpha 0.5 is stored as 0.5,
        // and GL_SRC_ALPHA would darken it to 0.25.
        glBlendFunc((image->flags & VCONTEXT_IMAGE_PREMULTIPLIED) ? GL_ONE : GL_SRC_ALPHA,
                    GL_ONE_MINUS_SRC_ALPHA);
    }
    float m[16];
    memcpy(m, mvp, sizeof m);
    vgl_m4_translate(m, me->pos_x.value, me->pos_y.value, 0.0f);
    vfilter_uniform_m4(s, VRES_U_MVP_MATRIX, m);
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, image->tex_matrix);
    vcontext_shader_bind_textures(s, &image->tex);
    const voverlay_rect r = voverlay_banner_rect(
        0.0f, 0.0f, me->scale.value,
        voverlay_display_aspect(image->width, image->height, image->pixel_aspect));
    // Moving the banner leaves the quad buffer alone; only a new scale or image shape rewrites it.
    if (!f->quad_built || f->quad_hw != r.hw || f->quad_hh != r.hh)
        vfilter_set_quad_size(f, r.hw, r.hh, 0.0f, 0.0f);
    vfilter_draw_quad(f, true);
    if (alpha) glDisable(GL_BLEND);
}

static void _vfilter_banner_dealloc(void *obj) {
    vfilter_banner *me = static_cast<vfilter_banner *>(obj);
    _vfilter_banner_cache(me, nullptr);
    me->super_dealloc(obj);
}

void vfilter_banner_init(vfilter_banner *me, voutput *owner) {
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &vfilter_banner_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vfilter_banner_dealloc;
    me->cached = nullptr;
    me->channels[0] = nullptr;
    me->z.inputs = me->channels;
    me->z.channel_count = 1;
    me->props[0] = &me->pos_x.z;
    me->props[1] = &me->pos_y.z;
    me->props[2] = &me->scale.z;
    me->props[3] = &me->image_res.z;
    me->image_res.value = nullptr;
    CWU_ASSERT(vfilter_type_banner.def_count == 4);
    vfilter_init_props(&me->z, me->props, vfilter_type_banner.defs, vfilter_type_banner.def_count);
    me->z.frame_arrived = [](vfilter *, int32_t, int32_t, bool) {};
    me->z.paint = _vfilter_banner_paint;
}

vfilter *vfilter_banner_create(voutput *owner) {
    vfilter_banner *me = static_cast<vfilter_banner *>(
        cwu_obj_alloc(sizeof(vfilter_banner), "cannot alloc vfilter_banner object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_banner_init(me, owner);
    return &me->z;
}
