// Image shapes.
#include "vshape_image.h"

#include "vdim.h"
#include "vres_image_def.h"

#include <cstring>

// Adds an image source and a size to the raster shape, keeping what describes the picture in a
// separate image definition. Setters reach that definition through _mutate_def, which hands the
// raster base the image class and its create and set functions. Width and height are stored twice,
// as dimensions of the shape and as style properties of the definition. Callers work through the
// function pointers installed by vshape_image_init, so the composition code needs no knowledge of
// the class.
const cwu_class vshape_image_class = {"vshape_image", &vshape_raster_class};

static vres_def *_create_def(void) { return &vres_image_def_create()->z; }

// Adapts the image setter to the generic signature the raster base calls.
static void _set_def(vres_def *me, const vres_def *other) {
    vres_image_def_set(reinterpret_cast<vres_image_def *>(me), reinterpret_cast<const vres_image_def *>(other));
}

// The mutable definition to change (see _vshape_raster_mutate_def).
static vres_image_def *_mutate_def(vshape_image *me) {
    return reinterpret_cast<vres_image_def *>(
        _vshape_raster_mutate_def(&me->z, &vres_image_def_class, _create_def, _set_def));
}

void vshape_image_set_url_g(vshape_image *me, cwu_string *url) {
    vres_image_def_set_url_g(_mutate_def(me), url);
}

void vshape_image_set_style_g(vshape_image *me, cwu_string *style) {
    vres_def_set_style_g(&_mutate_def(me)->z, style);
}

void vshape_image_set_style_prop(vshape_image *me, const char *name, const char *value) {
    _vshape_raster_set_style_prop(&_mutate_def(me)->z, name, value);
}

static int _vshape_image_set_prop(vshape *shape, const char *attr, const char *text) {
    vshape_image *me = reinterpret_cast<vshape_image *>(shape);
    CWU_ASSERT(me->z.z.is_mutable);
    if (attr) {
        // Without a text, width and height fall through to the base setter.
        if ((!strcmp(attr, "width") || !strcmp(attr, "height")) && text) {
            // The attribute is one of the two by now, so its first letter is enough to pick the
            // field.
            _vshape_set_dim(shape, attr[0] == 'w' ? &me->z.width : &me->z.height, text,
                            VDIM_KIND_LENGTH, 0.0f);
            // The definition gets the original text, not the parsed dimension.
            vshape_image_set_style_prop(me, attr, text);
            return 1;
        }
        if (!strcmp(attr, "src")) {
            vres_image_def_set_url(_mutate_def(me), text);
            return 1;
        }
    }
    return vshape_base_set_prop(shape, attr, text);
}

static int _vshape_image_set_prop_g(vshape *shape, const char *attr, cwu_string *value) {
    vshape_image *me = reinterpret_cast<vshape_image *>(shape);
    CWU_ASSERT(me->z.z.is_mutable);
    // "src" comes before the null check, so the string object is passed on as it is, and a null
    // one reaches the definition too.
    if (attr && !strcmp(attr, "src")) {
        vshape_image_set_url_g(me, value);
        return 1;
    }
    // The remaining attributes are set from plain text; without a string object they count as not
    // handled.
    if (!value) return 0;
    return _vshape_image_set_prop(shape, attr, value->str);
}

static int _image_get_attr(vshape *shape, const char *attr, int32_t **out_index, int *out_kind) {
    vshape_image *me = reinterpret_cast<vshape_image *>(shape);
    return _vshape_size_get_attr(shape, &me->z.width, &me->z.height, attr, out_index, out_kind);
}

static const char *_image_attr_name(vshape *shape, int32_t index) {
    vshape_image *me = reinterpret_cast<vshape_image *>(shape);
    return _vshape_size_attr_name(shape, &me->z.width, &me->z.height, index);
}

static void _vshape_image_make_immutable(vshape *shape, vprop_mask *resource_mask) {
    _vshape_raster_make_immutable(reinterpret_cast<vshape_raster *>(shape), resource_mask,
                                  &vres_image_def_class);
}

static vshape *_image_copy(vshape *shape) {
    // Creation installs the image functions and the raster copy then fills in the settings. The
    // caller owns the returned reference.
    vshape_image *copy = vshape_image_create();
    vshape_raster_copy(&copy->z, reinterpret_cast<vshape_raster *>(shape));
    return &copy->z.z;
}

void vshape_image_init(vshape_image *me) {
    vshape_raster_init(&me->z);
    // The class and the functions are set after the raster init, which would otherwise replace
    // them with its own.
    me->z.z.z.clazz = &vshape_image_class;
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.copy = _image_copy;
    me->z.z.get_attr = _image_get_attr;
    me->z.z.attr_name = _image_attr_name;
    me->z.z.make_immutable = _vshape_image_make_immutable;
    me->z.z.set_prop = _vshape_image_set_prop;
    me->z.z.set_prop_g = _vshape_image_set_prop_g;
}

vshape_image *vshape_image_create(void) {
    vshape_image *me = static_cast<vshape_image *>(
        cwu_obj_alloc(sizeof(vshape_image), "cannot alloc vshape_image object"));
    vshape_image_init(me);
    return me;
}
