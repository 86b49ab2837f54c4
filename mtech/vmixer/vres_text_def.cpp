/*
 * Extends the base definition with the text to render, held as a counted string beside the style.
 * Two definitions are equal when class, style and text all match. Setters work until the
 * definition is frozen.
 */
#include "vres_text_def.h"

const cwu_class vres_text_def_class = {"vres_text_def", nullptr};

static void _vres_text_def_dealloc(void *obj) {
    vres_text_def *me = static_cast<vres_text_def *>(obj);
    if (me->text) cwu_obj_release(me->text);
    me->text = nullptr;
    me->super_dealloc(obj);
}

static bool _vres_text_def_equals(const vres_def *a, const vres_def *b) {
    const vres_text_def *me = reinterpret_cast<const vres_text_def *>(a);
    // Null and foreign classes are ruled out here, before the other definition is cast.
    if (!me->super_equals(a, b)) return false;
    return vres_string_equals(me->text, reinterpret_cast<const vres_text_def *>(b)->text);
}

vres_text_def *vres_text_def_create(void) {
    vres_text_def *me = static_cast<vres_text_def *>(
        cwu_obj_alloc(sizeof(vres_text_def), "cannot alloc vres_text_def object"));
    vres_def_init(&me->z);
    me->text = nullptr;
    me->z.z.clazz = &vres_text_def_class;
    // Keeping the base's dealloc lets this class release the text first and then pass the object
    // on for the style and the header.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vres_text_def_dealloc;
    me->super_equals = me->z.equals;
    me->z.equals = _vres_text_def_equals;
    return me;
}

void vres_text_def_make_immutable(vres_text_def *me) { vres_def_make_immutable(&me->z); }

void vres_text_def_set(vres_text_def *me, const vres_text_def *value) {
    CWU_ASSERT(me->z.is_mutable);
    vres_def_set(&me->z, &value->z);
    // Both definitions then share the same string object; the characters are not duplicated.
    vres_string_store(&me->text, value->text);
}

void vres_text_def_set_text_g(vres_text_def *me, cwu_string *text) {
    CWU_ASSERT(me->z.is_mutable);
    vres_string_store(&me->text, text);
}

void vres_text_def_set_text(vres_text_def *me, const char *text) {
    CWU_ASSERT(me->z.is_mutable);
    vres_string_store_text(&me->text, text);
}
