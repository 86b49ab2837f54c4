// Image shapes.
#include "vshape_image.h"

#include "vshape_compo.h"

#include "cwutil_css.h"
#include "vdim.h"
#include "vres_image_def.h"

#include <cstdlib>
#include <cstring>

const cwu_class vshape_image_class = {"vshape_image", &vshape_raster_class};

// The mutable definition to change, as for text shapes.
static vres_image_def *_mutate_def(vshape_image *me) {
    CWU_ASSERT(me->z.z.is_mutable);
    vshape_raster *r = &me->z;
    if (!r->def) {
        CWU_ASSERT(r->z.parent);
        r->def = &vres_image_def_create()->z;
        r->resource_index = r->z.parent->resource_count++;
        return reinterpret_cast<vres_image_def *>(r->def);
    }
    CWU_ASSERT(me->z.def->z.clazz == &vres_image_def_class);
    vres_image_def *def = reinterpret_cast<vres_image_def *>(r->def);
    if (def->z.is_mutable) return def;
    vres_image_def *copy = vres_image_def_create();
    vres_image_def_set(copy, def);
    cwu_obj_release(r->def);
    r->def = &copy->z;
    return copy;
}

void vshape_image_set_url_g(vshape_image *me, cwu_string *url) {
    vres_image_def_set_url_g(_mutate_def(me), url);
}

void vshape_image_set_style_g(vshape_image *me, cwu_string *style) {
    vres_def_set_style_g(&_mutate_def(me)->z, style);
}

void vshape_image_set_style_prop(vshape_image *me, const char *name, const char *value) {
    vres_image_def *def = _mutate_def(me);
    char *style = cwu_css_set_prop(def->z.style ? def->z.style->str : nullptr, name, value);
    vres_def_set_style(&def->z, style);
    free(style);
}

static int _vshape_image_set_prop(vshape *shape, const char *attr, const char *text) {
    vshape_image *me = reinterpret_cast<vshape_image *>(shape);
    CWU_ASSERT(me->z.z.is_mutable);
    if (attr) {
        if ((!strcmp(attr, "width") || !strcmp(attr, "height")) && text) {
            _vshape_set_dim(shape, attr[0] == 'w' ? &me->z.width : &me->z.height, text,
                            VDIM_KIND_LENGTH, 0.0f);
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
    if (attr && !strcmp(attr, "src")) {
        vshape_image_set_url_g(me, value);
        return 1;
    }
    if (!value) return 0;
    return _vshape_image_set_prop(shape, attr, value->str);
}

static int _image_get_attr(vshape *shape, const char *attr, int32_t **out_index, int *out_kind) {
    vshape_image *me = reinterpret_cast<vshape_image *>(shape);
    if (attr && (!strcmp(attr, "width") || !strcmp(attr, "height"))) {
        *out_index = attr[0] == 'w' ? &me->z.width : &me->z.height;
        *out_kind = VDIM_KIND_LENGTH;
        return 1;
    }
    return vshape_get_attr(shape, attr, out_index, out_kind);
}

static const char *_image_attr_name(vshape *shape, int32_t index) {
    vshape_image *me = reinterpret_cast<vshape_image *>(shape);
    if (index == 0) return nullptr;
    if (me->z.width == index) return "width";
    if (me->z.height == index) return "height";
    return vshape_attr_name(shape, index);
}

static void _vshape_image_make_immutable(vshape *shape, vprop_mask *resource_mask) {
    _vshape_raster_make_immutable(reinterpret_cast<vshape_raster *>(shape), resource_mask,
                                  &vres_image_def_class);
}

static vshape *_image_copy(vshape *shape) {
    vshape_image *copy = vshape_image_create();
    vshape_raster_copy(&copy->z, reinterpret_cast<vshape_raster *>(shape));
    return &copy->z.z;
}

void vshape_image_init(vshape_image *me) {
    vshape_raster_init(&me->z);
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
