// Rectangle shapes.
#include "vshape_rect.h"

#include "cwutil_css.h"
#include "cwutil_misc.h"
#include "vdim.h"

#include <cstring>

// A rectangle shape that plugs its own functions into the hooks of the shape base. Setting a
// property by name tries width, height and color first and hands other names to the base. Lookups
// of dimension attributes go through the base's size helpers, which get the addresses of the width
// and height fields. A copy is a new rectangle that takes over the base state and then the three
// plain fields.
const cwu_class vshape_rect_class = {"vshape_rect", &vshape_class};

// Returns 1 when the name is one of the rectangle's own and -1 when it is not, which tells the
// caller to try the base.
static int _rect_set_own(vshape_rect *me, const char *attr, const char *text) {
    if (!strcmp(attr, "width")) {
        _vshape_set_dim(&me->z, &me->width, text, VDIM_KIND_LENGTH, 0.0f);
        return 1;
    }
    if (!strcmp(attr, "height")) {
        _vshape_set_dim(&me->z, &me->height, text, VDIM_KIND_LENGTH, 0.0f);
        return 1;
    }
    if (!strcmp(attr, "color")) {
        // A colour that does not read stores the default, transparent black.
        uint32_t color = 0;
        cwu_sr sr;
        cwu_sr_init(&sr, text);
        cwu_sr_trim(&sr);
        if (!cwu_css_read_color(&sr, &color)) color = 0;
        me->color = color;
        // Bad colour text counts as handled too, so the name does not go on to the base.
        return 1;
    }
    return -1;
}

static int _rect_set_prop(vshape *shape, const char *attr, const char *text) {
    vshape_rect *me = reinterpret_cast<vshape_rect *>(shape);
    CWU_ASSERT(me->z.is_mutable);
    // Both are needed for the comparisons and parsing; a null one is left to the base.
    if (text && attr) {
        int rc = _rect_set_own(me, attr, text);
        if (rc >= 0) return rc;
    }
    return vshape_base_set_prop(shape, attr, text);
}

static int _rect_set_prop_g(vshape *shape, const char *attr, cwu_string *value) {
    // A null string changes nothing, and the base is not asked.
    if (!value) return 0;
    return _rect_set_prop(shape, attr, value->str);
}

static int _rect_get_attr(vshape *shape, const char *attr, int32_t **out_index, int *out_kind) {
    vshape_rect *me = reinterpret_cast<vshape_rect *>(shape);
    // Width goes before height here and in the name lookup below, so that both pass the fields in
    // the same order.
    return _vshape_size_get_attr(shape, &me->width, &me->height, attr, out_index, out_kind);
}

static const char *_rect_attr_name(vshape *shape, int32_t index) {
    vshape_rect *me = reinterpret_cast<vshape_rect *>(shape);
    return _vshape_size_attr_name(shape, &me->width, &me->height, index);
}

static vshape *_rect_copy(vshape *shape) {
    vshape_rect *copy = vshape_rect_create();
    vshape_rect_set(copy, reinterpret_cast<vshape_rect *>(shape));
    return &copy->z;
}

void vshape_rect_init(vshape_rect *me) {
    vshape_init(&me->z);
    me->z.z.clazz = &vshape_rect_class;
    me->super_dealloc = me->z.z.dealloc;
    me->width = me->height = 0;
    me->color = 0;
    // The hooks are set after vshape_init, so that the rectangle's versions are the ones that
    // stay.
    me->z.copy = _rect_copy;
    me->z.get_attr = _rect_get_attr;
    me->z.attr_name = _rect_attr_name;
    me->z.set_prop = _rect_set_prop;
    me->z.set_prop_g = _rect_set_prop_g;
}

vshape_rect *vshape_rect_create(void) {
    vshape_rect *me =
        static_cast<vshape_rect *>(cwu_obj_alloc(sizeof(vshape_rect), "cannot alloc vshape_rect object"));
    vshape_rect_init(me);
    return me;
}

void vshape_rect_set(vshape_rect *me, const vshape_rect *other) {
    // The base part goes through its own set function; the rest are plain numbers that need no
    // reference counting.
    vshape_set(&me->z, &other->z);
    me->width = other->width;
    me->height = other->height;
    me->color = other->color;
}
