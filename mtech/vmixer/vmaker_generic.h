// The generic maker: wraps one registered filter type (every transition,
// every multiview composition and the plain generator) and is the base of the
// input and image makers.
#pragma once

#include "vfilter_type.h"
#include "vmaker.h"

struct vmaker_generic {
    vmaker z;
    const vfilter_type *type;
    vmaker_prop_group extra; // laid out after the type's own (image maker)
    int32_t input_index;     // input maker only
    vfilter *_vfilter;       // the linked filter (retained), or null
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vmaker_generic_class;

vmaker_generic *vmaker_generic_create(const vfilter_type *type);
void vmaker_generic_init(vmaker_generic *me);
// Takes the type's name and kind (kinds 1 to 5; else 0).
void vmaker_generic_set_def(vmaker_generic *me, const vfilter_type *type);
// Lays out the type's definitions, then the extra group's when given.
void vmaker_generic_init_props(vmaker_generic *me, const vfilter_type *type, const vmaker_prop_group *extra);
