// Picture in picture: item 0 the background, item 1 a rounded, bordered,
// tilted inset that flies in from outside the frame, or grows out of the
// full frame when the outside channel is the inset's.
#include "vfilter_compositions.h"

#include "vgl.h"
#include "voutput.h"

#include <cmath>
#include <cstring>

// Places the inset anew at each update from the properties and the progress, and keeps the
// resulting place for the border drawn later. The update rebuilds the inset's rounded shape when
// its size or radius differs from the built one, while movement and tilt go into the matrix alone.
// The border is rebuilt lazily in the before_item hook, signalled by border_dirty. Layout and GL
// release both reset this cache, so that no stale shape is taken for a current one.
const cwu_class vfilter_pinp_class = {"vfilter_pinp", &vfilter_flat_compo_class};

static vfilter_pinp *_pinp(vfilter_flat_compo *f) {
    return reinterpret_cast<vfilter_pinp *>(f);
}

static void _vfilter_pinp_reset_cache(vfilter_pinp *me) {
    // NAN compares unequal to everything, itself included, so the next update rebuilds whatever
    // the new sizes are.
    me->built_hw = me->built_hh = me->built_r = NAN;
    me->built_b = NAN;
    me->border_dirty = true;
}

static void _vfilter_pinp_layout(vfilter_flat_compo *f, float) {
    vfilter_pinp *me = _pinp(f);
    if (f->item_count >= 1) vgl_geometry_set_rect(&f->items[0].geometry, f->aspect, 1.0f);
    _vfilter_pinp_reset_cache(me);
}

static void _vfilter_pinp_update(vfilter_flat_compo *f, float progress) {
    vfilter_pinp *me = _pinp(f);
    vcompo_pinp_params p;
    p.border_thickness = me->border_thickness.value;
    p.corner_radius = me->corner_radius.value;
    p.pos_x = me->pos_x.value;
    p.pos_y = me->pos_y.value;
    p.scale = me->scale.value;
    p.yaw = me->yaw.value;
    p.pitch = me->pitch.value;
    p.roll = me->roll.value;
    p.crop_h = me->frame_crop_h.value;
    p.crop_v = me->frame_crop_v.value;
    // The fourth argument chooses the motion: true when the outside channel is the inset, item 1.
    vcompo_pinp_place_at(&p, f->aspect, progress, f->outside_item == 1, &me->place);
    const vcompo_pinp_place &q = me->place;
    vfilter_flat_compo_item &inset = f->items[1];
    // The inset's outline depends on these three values. The border's depends on them and on its
    // thickness, so a rebuild here marks the border dirty too.
    if (q.hw != me->built_hw || q.hh != me->built_hh || q.r != me->built_r) {
        vgl_geometry_set_rounded_rect(&inset.geometry, q.hw, q.hh, q.r);
        me->built_hw = q.hw;
        me->built_hh = q.hh;
        me->built_r = q.r;
        me->border_dirty = true;
    }
    // A new thickness alone leaves the inset's geometry as it is.
    if (q.b != me->built_b) {
        me->built_b = q.b;
        me->border_dirty = true;
    }
    // The item's matrix is an input of the product, so the result goes to a temporary before it
    // overwrites that matrix.
    float m[16];
    vcompo_pinp_matrix(inset.mvp, &q, m);
    memcpy(inset.mvp, m, sizeof(m));
}

static void _vfilter_pinp_before_item(vfilter_flat_compo *f, int32_t k) {
    vfilter_pinp *me = _pinp(f);
    // The border belongs to item 1 and is drawn just before it, so the inset's picture lands on
    // top.
    if (k != 1 || f->item_count < 2) return;
    const vcompo_pinp_place &q = me->place;
    if (me->border_dirty) {
        if (q.b > 0) {
            float hw, hh, r;
            vcompo_pinp_border_extents(&q, &hw, &hh, &r);
            vgl_geometry_set_rounded_rect(&me->border, hw, hh, r);
        } else {
            // Without a thickness there is nothing to draw, so the old geometry is given up
            // instead of being kept.
            vgl_geometry_release(&me->border);
        }
        me->border_dirty = false;
    }
    if (q.b <= 0) return;
    vfilter *base = &f->z.z;
    // Uses the inset's own matrix, so the border moves and tilts with it.
    const vcontext_shader *s = vfilter_use_program(base, VFILTER_PROGRAM_COLOR, f->items[1].mvp);
    if (!s) return;
    vfilter_uniform_color(s, me->border_color.value);
    vfilter_flat_compo_draw_geometry(f, &me->border, false);
}

static void _vfilter_pinp_release_gl_extra(vfilter *f) {
    vfilter_pinp *me = reinterpret_cast<vfilter_pinp *>(f);
    {
        voutput_gl_scope scope(f->owner);
        vgl_geometry_release(&me->border);
    }
    _vfilter_pinp_reset_cache(me);
    vfilter_flat_compo_release_gl_extra(f);
}

void vfilter_pinp_init(vfilter_pinp *me, voutput *owner) {
    // The base init comes first, because the class, channel count and hooks set below replace what
    // it stored.
    vfilter_flat_compo_init(&me->z, owner);
    vfilter *f = &me->z.z.z;
    f->z.clazz = &vfilter_pinp_class;
    f->channel_count = VFILTER_PINP_CHANNELS;
    // The order must match vfilter_type_pinp.defs, as properties and definitions are paired by
    // index. Slot 0 is the duration inherited from the base filter.
    me->props[0] = &f->duration.z;
    me->props[1] = &me->border_color.z;
    me->props[2] = &me->border_thickness.z;
    me->props[3] = &me->corner_radius.z;
    me->props[4] = &me->pos_x.z;
    me->props[5] = &me->pos_y.z;
    me->props[6] = &me->scale.z;
    me->props[7] = &me->yaw.z;
    me->props[8] = &me->pitch.z;
    me->props[9] = &me->roll.z;
    me->props[10] = &me->frame_crop_h.z;
    me->props[11] = &me->frame_crop_v.z;
    CWU_ASSERT(vfilter_type_pinp.def_count == 12);
    vfilter_init_props(f, me->props, vfilter_type_pinp.defs, vfilter_type_pinp.def_count);
    me->z.layout = _vfilter_pinp_layout;
    me->z.update = _vfilter_pinp_update;
    me->z.before_item = _vfilter_pinp_before_item;
    f->release_gl_extra = _vfilter_pinp_release_gl_extra;
    me->border = vgl_geometry{0, 0, 0};
    me->place = vcompo_pinp_place{};
    _vfilter_pinp_reset_cache(me);
}

vfilter_pinp *vfilter_pinp_create(voutput *owner) {
    auto *me = static_cast<vfilter_pinp *>(
        cwu_obj_alloc(sizeof(vfilter_pinp), "cannot alloc vfilter_pinp object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_pinp_init(me, owner);
    return me;
}
