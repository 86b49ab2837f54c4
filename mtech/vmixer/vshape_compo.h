// A shape composition: the shapes of a template in drawing order, the table
// of dimension values their numeric attributes point into, the animations
// that move those values while the composition comes in and goes out, and the
// count of resource slots its text and image shapes use. Copy-on-write: a
// frozen composition is shared, a change goes to a mutable copy.
#pragma once

#include "cwutil_obj.h"
#include "cwutil_obj_list.h"
#include "cwutil_string.h"
#include "vdim.h"
#include "vprop_mask.h"

#include <cstdint>
#include <libxml/xmlreader.h>

struct vshape_compo {
    cwu_obj z;
    // Entry 0 is a zero placeholder: index 0 means "not set" in the shapes.
    vshape_dim_table dimensions;
    cwu_obj_list *shapes;
    cwu_obj_list *in_animations;  // null until the first "in" animation
    cwu_obj_list *out_animations; // null until the first "out" animation
    int32_t resource_count;
    bool is_mutable;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_compo_class;

vshape_compo *vshape_compo_create(void);
// A mutable composition with an exact copy of the dimension table, sharing
// the shapes and the animation lists.
vshape_compo *vshape_compo_create_mutable_copy(const vshape_compo *other);
// Freezes every shape (collecting the bits of the resources whose definitions
// changed into *resource_mask) and the composition.
void vshape_compo_make_immutable(vshape_compo *me, vprop_mask *resource_mask);
// Sets an attribute of the first shape with that name; a frozen shape is first
// replaced in the list by a mutable copy. No such shape: nothing happens.
void vshape_compo_set_prop_g(vshape_compo *me, const char *shape_name, const char *attr,
                             cwu_string *value);
// The first shape with the name, or null.
struct vshape *vshape_compo_find_shape(const vshape_compo *me, const char *name);

// Readers of a template's `shapes` and `animations` elements, called on the
// element's start tag: 1 (the reader on its end tag, or inside it after an
// animation that names no shape), 0 or a negative reader error.
[[nodiscard]] int vshape_compo_load_shapes(vshape_compo *me, xmlTextReaderPtr reader);
[[nodiscard]] int vshape_compo_load_animations(vshape_compo *me, xmlTextReaderPtr reader);

// values[i] = entry i's value x the factor of its unit (1 without unit), for
// every entry of the table; values has room for the table's count.
void vshape_compo_resolve_dims(const vshape_compo *me, vdim_factors factors, float *values);
// Runs the animations of a list in order at transition time t on a value
// buffer of `count` values; an animation whose indexes lie outside the buffer
// is passed over.
void vshape_compo_apply_animations(const cwu_obj_list *animations, float *values, int32_t count,
                                   float t);
