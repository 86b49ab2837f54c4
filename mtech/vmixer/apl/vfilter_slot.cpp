// Slot: the n connected inputs end side by side as n vertical slices of the
// frame, each 2a/n wide, uncovered one after another in time windows, with a
// border bar on each slice's left edge.
#include "vfilter_compositions.h"

#include "vgl.h"
#include "voutput.h"

#include <cmath>
#include <cstring>

const cwu_class vfilter_slot_class = {"vfilter_slot", &vfilter_flat_compo_class};

static vfilter_slot *_slot(vfilter_flat_compo *f) {
    return reinterpret_cast<vfilter_slot *>(f);
}

// The shared slice and the bar for the current thickness and aspect; every
// item draws the slice.
static void _vfilter_slot_build(vfilter_slot *me) {
    vfilter_flat_compo *f = &me->z;
    const float a = f->aspect, b = me->border_thickness.value;
    if (b != me->built_thickness || a != me->built_aspect || !me->slice.buffer) {
        float v[8];
        vcompo_slot_slice_vertices(a, b, v);
        vfilter_flat_compo_set_strip(&me->slice, v);
        if (b > 0) {
            vcompo_slot_bar_vertices(a, b, v);
            vfilter_flat_compo_set_strip(&me->border, v);
        } else {
            vgl_geometry_release(&me->border);
        }
        me->built_thickness = b;
        me->built_aspect = a;
    }
    for (int32_t k = 0; k < f->item_count; k++)
        f->items[k].shared = &me->slice;
}

// The item the slices start from: the outside channel's, or the first one
// when that channel is empty.
static int32_t _vfilter_slot_outside(const vfilter_flat_compo *f) {
    return f->outside_item >= 0 ? f->outside_item : 0;
}

static void _vfilter_slot_layout(vfilter_flat_compo *f, float) {
    vfilter_slot *me = _slot(f);
    me->window_count = vcompo_slot_windows(f->item_count, _vfilter_slot_outside(f), me->windows);
    me->built_thickness = NAN;
    // A single input shows full frame: the slice is there without update.
    _vfilter_slot_build(me);
}

static void _vfilter_slot_update(vfilter_flat_compo *f, float progress) {
    vfilter_slot *me = _slot(f);
    _vfilter_slot_build(me);
    if (me->window_count != f->item_count - 1) return;
    vcompo_slot_offsets off;
    vcompo_slot_offsets_at(f->item_count, _vfilter_slot_outside(f), me->windows, progress,
                           f->aspect, me->border_thickness.value, me->center.value != 0, &off);
    for (int32_t k = 0; k < f->item_count; k++) {
        vfilter_flat_compo_item &item = f->items[k];
        vcompo_m4_translate(item.mvp, off.x[k], 0, 0);
        vcompo_m3_translate(item.tex_matrix, off.tex_x[k], 0);
    }
}

static void _vfilter_slot_after_item(vfilter_flat_compo *f, int32_t k) {
    vfilter_slot *me = _slot(f);
    if (k == 0 || me->border_thickness.value <= 0 || !me->border.buffer) return;
    const vcontext_shader *s = vfilter_use_program(&f->z.z, VFILTER_PROGRAM_COLOR, f->items[k].mvp);
    if (!s) return;
    vfilter_uniform_color(s, me->border_color.value);
    vfilter_flat_compo_draw_geometry(f, &me->border, false);
}

static void _vfilter_slot_release_gl_extra(vfilter *f) {
    vfilter_slot *me = reinterpret_cast<vfilter_slot *>(f);
    {
        voutput_gl_scope scope(f->owner);
        vgl_geometry_release(&me->border);
        vgl_geometry_release(&me->slice);
    }
    me->built_thickness = NAN;
    vfilter_flat_compo_release_gl_extra(f);
}

void vfilter_slot_init(vfilter_slot *me, voutput *owner) {
    vfilter_flat_compo_init(&me->z, owner);
    vfilter *f = &me->z.z.z;
    f->z.clazz = &vfilter_slot_class;
    f->channel_count = VFILTER_SLOT_CHANNELS;
    me->props[0] = &f->duration.z;
    me->props[1] = &me->border_color.z;
    me->props[2] = &me->border_thickness.z;
    me->props[3] = &me->center.z;
    CWU_ASSERT(vfilter_type_slot.def_count == 4);
    vfilter_init_props(f, me->props, vfilter_type_slot.defs, vfilter_type_slot.def_count);
    me->z.layout = _vfilter_slot_layout;
    me->z.update = _vfilter_slot_update;
    me->z.after_item = _vfilter_slot_after_item;
    f->release_gl_extra = _vfilter_slot_release_gl_extra;
    me->window_count = 0;
    me->built_thickness = NAN;
    me->built_aspect = NAN;
    me->slice = vgl_geometry{0, 0, 0};
    me->border = vgl_geometry{0, 0, 0};
}

vfilter_slot *vfilter_slot_create(voutput *owner) {
    auto *me = static_cast<vfilter_slot *>(
        cwu_obj_alloc(sizeof(vfilter_slot), "cannot alloc vfilter_slot object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_slot_init(me, owner);
    return me;
}
