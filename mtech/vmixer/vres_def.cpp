/*
 * Provides the base that concrete definitions build on: the object header, the mutable flag, the
 * equality hook and one owned reference to a style string. A derived create function runs
 * vres_def_init first, then saves the dealloc and equals hooks and installs its own, which call
 * the saved ones.
 */
#include "vres_def.h"

#include <cstring>

const cwu_class vres_def_class = {"vres_def", &cwu_obj_class};

static void _vres_def_dealloc(void *obj) {
    vres_def *me = static_cast<vres_def *>(obj);
    if (me->style) cwu_obj_release(me->style);
    me->style = nullptr;
    me->super_dealloc(obj);
}

bool vres_string_equals(const cwu_string *a, const cwu_string *b) {
    if (!a || !b) return !a && !b;
    if (!a->str || !b->str) return !a->str && !b->str;
    return strcmp(a->str, b->str) == 0;
}

void vres_string_store(cwu_string **slot, cwu_string *value) {
    if (value) cwu_obj_retain(value);
    cwu_string *old = *slot;
    *slot = value;
    // The slot already points at the new value when the old reference is dropped.
    if (old) cwu_obj_release(old);
}

void vres_string_store_text(cwu_string **slot, const char *text) {
    cwu_string *s = text ? cwu_string_create(text) : nullptr;
    vres_string_store(slot, s);
    // The slot holds its own reference by now, so the creation reference is given up.
    if (s) cwu_obj_release(s);
}

bool vres_def_base_equals(const vres_def *me, const vres_def *other) {
    // Requiring the same class record is what allows derived equals functions to cast the other
    // definition to their own type.
    if (!other || other->z.clazz != me->z.clazz) return false;
    return vres_string_equals(me->style, other->style);
}

static bool _vres_def_equals(const vres_def *me, const vres_def *other) {
    return vres_def_base_equals(me, other);
}

void vres_def_init(vres_def *me) {
    cwu_obj_init(&me->z);
    me->is_mutable = true;
    me->equals = _vres_def_equals;
    me->style = nullptr;
    me->z.clazz = &vres_def_class;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vres_def_dealloc;
}

void vres_def_make_immutable(vres_def *me) { me->is_mutable = false; }

void vres_def_set(vres_def *me, const vres_def *other) {
    CWU_ASSERT(me->is_mutable);
    vres_string_store(&me->style, other->style);
}

void vres_def_set_style_g(vres_def *me, cwu_string *style) {
    CWU_ASSERT(me->is_mutable);
    vres_string_store(&me->style, style);
}

void vres_def_set_style(vres_def *me, const char *style) {
    CWU_ASSERT(me->is_mutable);
    vres_string_store_text(&me->style, style);
}
