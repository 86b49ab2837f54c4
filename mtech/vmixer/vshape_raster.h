// The base of shapes drawn from a loaded resource (texts and images): the
// resource definition they draw and the slot of the composition's resource
// table that holds the loaded resource.
#pragma once

#include "vshape.h"

struct vres_def;

struct vshape_raster {
    vshape z;
    int32_t width;
    int32_t height;
    // A vres_text_def for text shapes, a vres_image_def for image shapes;
    // null until the first change.
    vres_def *def;
    int32_t resource_index;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_raster_class;

// A raster shape with no definition.
vshape_raster *vshape_raster_create(void);
void vshape_raster_init(vshape_raster *me);
// Copies the base fields and the sizes, shares the definition (retained) and
// keeps the resource index.
void vshape_raster_copy(vshape_raster *me, const vshape_raster *other);
typedef vres_def *(*vshape_def_create_fn)(void);
typedef void (*vshape_def_set_fn)(vres_def *me, const vres_def *other);
// The mutable definition to change: made on first use (the shape then takes
// the composition's next resource index), used as it is while mutable, or
// replaced by a mutable copy of a frozen one (the resource index stays).
vres_def *_vshape_raster_mutate_def(vshape_raster *me, const cwu_class *def_class,
                                    vshape_def_create_fn create, vshape_def_set_fn set);
// Sets one CSS property in a definition's style.
void _vshape_raster_set_style_prop(vres_def *def, const char *name, const char *value);
// Freezes the shape; a definition still mutable is frozen too and the bit of
// its resource index is set in the mask. def_class is the class the
// definition must have.
void _vshape_raster_make_immutable(vshape_raster *me, vprop_mask *resource_mask,
                                   const cwu_class *def_class);
