// The scale filter: paints its input with the first column of the matrix
// times scale_x and the second times scale_y ((1, -1) turns the picture
// upside down).
#include "vfilter_overlays.h"

#include "voverlay_geometry.h"
#include "vgl_matrix.h"

#include <cstring>

const cwu_class vfilter_scale_class = {"vfilter_scale", &vfilter_class};

static void _vfilter_scale_paint(vfilter *f, const float *mvp) {
    vfilter_scale *me = reinterpret_cast<vfilter_scale *>(f);
    vfilter *in = me->channels[0];
    if (!in) return;
    float m[16];
    memcpy(m, mvp, sizeof m);
    vgl_m4_scale(m, me->scale_x, me->scale_y, 1.0f);
    in->paint(in, m);
}

void vfilter_scale_set(vfilter *f, float sx, float sy) {
    CWU_ASSERT(f->z.clazz == &vfilter_scale_class);
    vfilter_scale *me = reinterpret_cast<vfilter_scale *>(f);
    me->scale_x = sx;
    me->scale_y = sy;
}

vfilter *vfilter_scale_create(voutput *owner) {
    vfilter_scale *me = static_cast<vfilter_scale *>(
        cwu_obj_alloc(sizeof(vfilter_scale), "cannot alloc vfilter_scale object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &vfilter_scale_class;
    me->z.inputs = me->channels;
    me->z.channel_count = 1;
    me->scale_x = me->scale_y = 1.0f;
    me->z.frame_arrived = [](vfilter *, int32_t, int32_t, bool) {};
    me->z.paint = _vfilter_scale_paint;
    return &me->z;
}
