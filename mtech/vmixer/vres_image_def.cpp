/*
 * Extends the base definition with an image source. Creation chains the base's dealloc and equals
 * hooks behind its own, and the setters store counted string references as long as the definition
 * is mutable.
 */
#include "vres_image_def.h"

const cwu_class vres_image_def_class = {"vres_image_def", nullptr};

static void _vres_image_def_dealloc(void *obj) {
    vres_image_def *me = static_cast<vres_image_def *>(obj);
    if (me->url) cwu_obj_release(me->url);
    me->url = nullptr;
    // A native image is not released here, so it must be gone before the last reference is
    // dropped.
    CWU_ASSERT(!me->native_image);
    me->super_dealloc(obj);
}

static bool _vres_image_def_equals(const vres_def *a, const vres_def *b) {
    const vres_image_def *me = reinterpret_cast<const vres_image_def *>(a);
    // The base check comes first because it rejects null and other classes, which the cast below
    // relies on.
    if (!me->super_equals(a, b)) return false;
    const vres_image_def *other = reinterpret_cast<const vres_image_def *>(b);
    // When this definition has a native image, its address decides and the URLs are not compared.
    if (me->native_image) return me->native_image == other->native_image;
    return vres_string_equals(me->url, other->url);
}

vres_image_def *vres_image_def_create(void) {
    vres_image_def *me = static_cast<vres_image_def *>(
        cwu_obj_alloc(sizeof(vres_image_def), "cannot alloc vres_image object"));
    vres_def_init(&me->z);
    me->url = nullptr;
    me->native_image = nullptr;
    me->z.z.clazz = &vres_image_def_class;
    // The base hook must be saved before it is overwritten, or the style would not be released.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vres_image_def_dealloc;
    me->super_equals = me->z.equals;
    me->z.equals = _vres_image_def_equals;
    return me;
}

void vres_image_def_make_immutable(vres_image_def *me) { vres_def_make_immutable(&me->z); }

void vres_image_def_set(vres_image_def *me, const vres_image_def *value) {
    CWU_ASSERT(me->z.is_mutable);
    CWU_ASSERT(!value->native_image);
    vres_def_set(&me->z, &value->z);
    vres_string_store(&me->url, value->url);
}

void vres_image_def_set_url_g(vres_image_def *me, cwu_string *url) {
    CWU_ASSERT(me->z.is_mutable);
    vres_string_store(&me->url, url);
}

void vres_image_def_set_url(vres_image_def *me, const char *url) {
    CWU_ASSERT(me->z.is_mutable);
    vres_string_store_text(&me->url, url);
}
