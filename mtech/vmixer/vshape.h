// Shapes of a shape composition: the abstract base with its name and the
// animatable attributes every shape has (position, rotation, scale, opacity,
// anchor). Numeric attributes are kept as indexes into the dimension table of
// the shape's composition, 0 meaning "never set". A shape is mutable while it
// is built and frozen with its composition; a frozen shape is changed through
// a mutable copy.
#pragma once

#include "cwutil_obj.h"
#include "cwutil_string.h"
#include "vprop_mask.h"

#include <cstdint>

struct vshape_compo;
struct vshape;

typedef vshape *(*vshape_copy_fn)(vshape *me);
typedef void (*vshape_make_immutable_fn)(vshape *me, vprop_mask *resource_mask);
typedef int (*vshape_get_attr_fn)(vshape *me, const char *attr, int32_t **out_index,
                                  int *out_kind);
typedef const char *(*vshape_attr_name_fn)(vshape *me, int32_t index);
typedef int (*vshape_set_prop_fn)(vshape *me, const char *attr, const char *text);
typedef int (*vshape_set_prop_g_fn)(vshape *me, const char *attr, cwu_string *value);

struct vshape {
    cwu_obj z;
    char *name;
    int32_t x;
    int32_t y;
    int32_t rotation;
    int32_t scale;
    int32_t alpha;
    int32_t anchor_x;
    int32_t anchor_y;
    // A new mutable shape of the same class with the same settings.
    vshape_copy_fn copy;
    // Freezes the shape; raster shapes add the bits of the resources whose
    // definitions changed to *resource_mask.
    vshape_make_immutable_fn make_immutable;
    // An animatable attribute: its index field and dimension kind, 1; or 0.
    vshape_get_attr_fn get_attr;
    // The attribute whose index field holds the index, or null (also for 0).
    vshape_attr_name_fn attr_name;
    // Sets an attribute from text: 1 when the attribute is known, else 0.
    vshape_set_prop_fn set_prop;
    vshape_set_prop_g_fn set_prop_g;
    bool is_mutable;
    // The composition whose dimension table and resource count the shape uses
    // (not retained). Cleared when the shape is frozen: a frozen shape may
    // outlive the composition that built it.
    vshape_compo *parent;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_class;

void vshape_init(vshape *me);
// Copies the name, the seven dimension indexes and the parent.
void vshape_set(vshape *me, const vshape *other);
void vshape_set_name(vshape *me, const char *name);
void vshape_make_immutable(vshape *me, vprop_mask *resource_mask);
int vshape_get_attr(vshape *me, const char *attr, int32_t **out_index, int *out_kind);
const char *vshape_attr_name(vshape *me, int32_t index);
// The base attribute setter: "id" and the seven dimensions; 1 when known.
int vshape_base_set_prop(vshape *me, const char *attr, const char *text);
// The same with a string object's text; no string object answers 0.
int vshape_base_set_prop_g(vshape *me, const char *attr, cwu_string *value);

// True when the shape's class is the class or derives from it.
bool vshape_is_kind_of(const vshape *me, const cwu_class *clazz);

// For the subclasses with a width and a height dimension: get_attr and
// attr_name over those two fields first, then the base attributes.
int _vshape_size_get_attr(vshape *me, int32_t *width, int32_t *height, const char *attr,
                          int32_t **out_index, int *out_kind);
const char *_vshape_size_attr_name(vshape *me, const int32_t *width, const int32_t *height,
                                   int32_t index);

// For the subclasses: sets a length attribute (kind 1, default 0) held in one
// of their own index fields, in the parent's dimension table.
void _vshape_set_dim(vshape *me, int32_t *index_field, const char *text, int kind,
                     float default_value);
