// Raster shapes: the definition and resource slot shared by text and image
// shapes.
#include "vshape_raster.h"

#include "vres_def.h"
#include "vshape_compo.h"

#include "cwutil_css.h"

#include <cstdlib>

// Manages the resource definition of a raster shape by copy on write. Copies of a shape share one
// reference-counted definition, and freezing the shape freezes the definition too. A later change
// to a mutable shape then swaps a frozen definition for a private copy, while the resource index
// stays the same. Freezing also reports, through a mask, the indexes whose definitions were
// changed.
const cwu_class vshape_raster_class = {"vshape_raster", &vshape_class};

static void _vshape_raster_dealloc(void *obj) {
    vshape_raster *me = static_cast<vshape_raster *>(obj);
    if (me->def) cwu_obj_release(me->def);
    me->def = nullptr;
    me->super_dealloc(obj);
}

static vshape *_raster_copy(vshape *shape) {
    vshape_raster *copy = vshape_raster_create();
    vshape_raster_copy(copy, reinterpret_cast<vshape_raster *>(shape));
    return &copy->z;
}

void vshape_raster_init(vshape_raster *me) {
    vshape_init(&me->z);
    me->z.z.clazz = &vshape_raster_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vshape_raster_dealloc;
    me->width = me->height = 0;
    me->def = nullptr;
    // Has no meaning while def is null; the index is assigned together with the definition.
    me->resource_index = 0;
    me->z.copy = _raster_copy;
}

vshape_raster *vshape_raster_create(void) {
    vshape_raster *me = static_cast<vshape_raster *>(
        cwu_obj_alloc(sizeof(vshape_raster), "cannot alloc vshape_raster object"));
    vshape_raster_init(me);
    return me;
}

void vshape_raster_copy(vshape_raster *me, const vshape_raster *other) {
    vshape_set(&me->z, &other->z);
    me->width = other->width;
    me->height = other->height;
    // Retained before the old one is released, since both shapes may already hold the same
    // definition.
    if (other->def) cwu_obj_retain(other->def);
    if (me->def) cwu_obj_release(me->def);
    me->def = other->def;
    me->resource_index = other->resource_index;
}

void _vshape_raster_make_immutable(vshape_raster *me, vprop_mask *resource_mask,
                                   const cwu_class *def_class) {
    vshape_make_immutable(&me->z, resource_mask);
    if (!me->def) return;
    CWU_ASSERT(me->def->z.clazz == def_class);
    // A definition that is already frozen sets no bit, so the mask gains only those made or
    // replaced since the last freeze.
    if (me->def->is_mutable) {
        vres_def_make_immutable(me->def);
        if (resource_mask) vprop_mask_set(resource_mask, me->resource_index);
    }
}

vres_def *_vshape_raster_mutate_def(vshape_raster *me, const cwu_class *def_class,
                                    vshape_def_create_fn create, vshape_def_set_fn set) {
    CWU_ASSERT(me->z.is_mutable);
    if (!me->def) {
        // The parent hands out the resource index, so a shape must be in a composition before its
        // first definition change.
        CWU_ASSERT(me->z.parent);
        me->def = create();
        // Takes the current count as the index and raises it: with a count of 3 the shape gets
        // index 3 and the count becomes 4.
        me->resource_index = me->z.parent->resource_count++;
        return me->def;
    }
    CWU_ASSERT(me->def->z.clazz == def_class);
    if (me->def->is_mutable) return me->def;
    vres_def *copy = create();
    set(copy, me->def);
    // Drops only this shape's reference; other shapes that share the frozen definition keep it
    // unchanged.
    cwu_obj_release(me->def);
    me->def = copy;
    return copy;
}

void _vshape_raster_set_style_prop(vres_def *def, const char *name, const char *value) {
    // A definition without a style passes null as the text to start from. The result belongs to
    // this function, which frees it once it is set.
    char *style = cwu_css_set_prop(def->style ? def->style->str : nullptr, name, value);
    vres_def_set_style(def, style);
    free(style);
}
