// Text shapes.
#include "vshape_text.h"

#include "cwutil_str.h"
#include "vres_text_def.h"

#include <cstring>

const cwu_class vshape_text_class = {"vshape_text", &vshape_raster_class};

static constexpr const char _STYLE_PREFIX[] = "style:";

// Returns the base part of a new text definition, the form in which the shared raster code handles
// definitions.
static vres_def *_create_def(void) { return &vres_text_def_create()->z; }

// The casts back to vres_text_def need its z member at the very start of the struct.
static void _set_def(vres_def *me, const vres_def *other) {
    vres_text_def_set(reinterpret_cast<vres_text_def *>(me), reinterpret_cast<const vres_text_def *>(other));
}

// The mutable definition to change (see _vshape_raster_mutate_def).
static vres_text_def *_mutate_def(vshape_text *me) {
    return reinterpret_cast<vres_text_def *>(
        _vshape_raster_mutate_def(&me->z, &vres_text_def_class, _create_def, _set_def));
}

void vshape_text_set_text_g(vshape_text *me, cwu_string *text) {
    vres_text_def_set_text_g(_mutate_def(me), text);
}

void vshape_text_set_style_g(vshape_text *me, cwu_string *style) {
    vres_def_set_style_g(&_mutate_def(me)->z, style);
}

void vshape_text_set_style_prop(vshape_text *me, const char *name, const char *value) {
    _vshape_raster_set_style_prop(&_mutate_def(me)->z, name, value);
}

// Returns 1 for an attribute taken here, otherwise the base's answer. Width, height and "style:"
// names with null text fall through to the base, while content and style hand a null on to the
// definition.
static int _vshape_text_set_prop(vshape *shape, const char *attr, const char *text) {
    vshape_text *me = reinterpret_cast<vshape_text *>(shape);
    CWU_ASSERT(me->z.z.is_mutable);
    if (attr) {
        if ((!strcmp(attr, "width") || !strcmp(attr, "height")) && text) {
            vshape_text_set_style_prop(me, attr, text);
            return 1;
        }
        if (!strcmp(attr, "content")) {
            vres_text_def_set_text(_mutate_def(me), text);
            return 1;
        }
        if (!strcmp(attr, "style")) {
            vres_def_set_style(&_mutate_def(me)->z, text);
            return 1;
        }
        if (cwu_str_starts_with(attr, _STYLE_PREFIX) && text) {
            // sizeof counts the terminating null, so the offset is 7 - 1 = 6 and "style:color"
            // sets the property "color".
            vshape_text_set_style_prop(me, attr + sizeof _STYLE_PREFIX - 1, text);
            return 1;
        }
    }
    return vshape_base_set_prop(shape, attr, text);
}

// Content and style take the string object itself; other attributes go on as plain text to
// _vshape_text_set_prop.
static int _vshape_text_set_prop_g(vshape *shape, const char *attr, cwu_string *value) {
    vshape_text *me = reinterpret_cast<vshape_text *>(shape);
    CWU_ASSERT(me->z.z.is_mutable);
    if (attr) {
        if (!strcmp(attr, "content")) {
            vshape_text_set_text_g(me, value);
            return 1;
        }
        if (!strcmp(attr, "style")) {
            vshape_text_set_style_g(me, value);
            return 1;
        }
    }
    // Content and style have accepted null by now; for other attributes null means not handled,
    // and the base is not asked.
    if (!value) return 0;
    return _vshape_text_set_prop(shape, attr, value->str);
}

// Names the same definition class as _mutate_def, so that changing and freezing agree on the kind
// of definition.
static void _vshape_text_make_immutable(vshape *shape, vprop_mask *resource_mask) {
    _vshape_raster_make_immutable(reinterpret_cast<vshape_raster *>(shape), resource_mask,
                                  &vres_text_def_class);
}

static vshape *_text_copy(vshape *shape) {
    vshape_text *copy = vshape_text_create();
    // The new shape already has its class and function pointers from vshape_text_create; this
    // fills in the raster state.
    vshape_raster_copy(&copy->z, reinterpret_cast<vshape_raster *>(shape));
    return &copy->z.z;
}

void vshape_text_init(vshape_text *me) {
    // The base is initialised first, because the lines below replace the class and function
    // pointers of the base object and save its dealloc.
    vshape_raster_init(&me->z);
    me->z.z.z.clazz = &vshape_text_class;
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.copy = _text_copy;
    me->z.z.make_immutable = _vshape_text_make_immutable;
    me->z.z.set_prop = _vshape_text_set_prop;
    me->z.z.set_prop_g = _vshape_text_set_prop_g;
}

vshape_text *vshape_text_create(void) {
    vshape_text *me = static_cast<vshape_text *>(
        cwu_obj_alloc(sizeof(vshape_text), "cannot alloc vshape_text object"));
    vshape_text_init(me);
    return me;
}
