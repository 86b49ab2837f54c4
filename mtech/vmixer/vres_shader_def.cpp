/*
 * Builds definitions that identify a shader by name and layout. Creation fills in all fields and
 * freezes the object at once, so the base setters assert on it from then on.
 */
#include "vres_shader_def.h"

#include "cwutil_str.h"

#include <cstring>

const cwu_class vres_shader_def_class = {"vres_shader_def", nullptr};

static void _vres_shader_def_dealloc(void *obj) {
    vres_shader_def *me = static_cast<vres_shader_def *>(obj);
    free(me->name);
    me->name = nullptr;
    me->super_dealloc(obj);
}

static bool _vres_shader_def_equals(const vres_def *a, const vres_def *b) {
    const vres_shader_def *me = reinterpret_cast<const vres_shader_def *>(a);
    if (!me->super_equals(a, b)) return false;
    const vres_shader_def *other = reinterpret_cast<const vres_shader_def *>(b);
    // Layouts are compared by address, not by content, and the pointer is stored without a copy.
    // The record must therefore outlive the definition.
    if (me->layout != other->layout) return false;
    if (!me->name || !other->name) return !me->name && !other->name;
    return strcmp(me->name, other->name) == 0;
}

vres_shader_def *vres_shader_def_create(const char *name, const void *layout) {
    vres_shader_def *me = static_cast<vres_shader_def *>(
        cwu_obj_alloc(sizeof(vres_shader_def), "cannot alloc vres_shader_def object"));
    vres_def_init(&me->z);
    // The definition frees this copy itself, so the caller keeps its own text.
    me->name = cwu_str_dup(name);
    me->layout = layout;
    me->z.z.clazz = &vres_shader_def_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vres_shader_def_dealloc;
    me->super_equals = me->z.equals;
    me->z.equals = _vres_shader_def_equals;
    vres_def_make_immutable(&me->z);
    return me;
}
