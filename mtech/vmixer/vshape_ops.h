// The binding operators, one class each, named after their XML elements:
// getprop, quote, setalpha, tocolor, todim, toenum (and mustache, which has
// neither load nor exec and is made by no element).
#pragma once

#include "vshape_op.h"

struct vshape_op_getprop {
    vshape_op z;
    int32_t index; // the maker property, -1 none
};

struct vshape_op_tocolor {
    vshape_op z;
    bool alpha;
};

struct vshape_op_todim {
    vshape_op z;
    // Read and kept; the value is formatted unchanged.
    float multiplier;
    float constant;
    char *unit; // or null
    cwu_obj_dealloc_fn super_dealloc;
};

struct vshape_op_toenum {
    vshape_op z;
    vshape_op_entry *entries; // int32, float32 or string (retained or none)
    int32_t count;
    int32_t max;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_op_getprop_class;
extern const cwu_class vshape_op_quote_class;
extern const cwu_class vshape_op_setalpha_class;
extern const cwu_class vshape_op_tocolor_class;
extern const cwu_class vshape_op_todim_class;
extern const cwu_class vshape_op_toenum_class;
extern const cwu_class vshape_op_mustache_class;

vshape_op_getprop *vshape_op_getprop_create(void);
vshape_op *vshape_op_quote_create(void);
vshape_op *vshape_op_setalpha_create(void);
vshape_op_tocolor *vshape_op_tocolor_create(void);
vshape_op_todim *vshape_op_todim_create(void);
vshape_op_toenum *vshape_op_toenum_create(void);
vshape_op *vshape_op_mustache_create(void);

// The low byte of an alpha in 0..1: floor(alpha x 256) clamped to 0..255, 0
// for NaN.
int32_t vshape_op_alpha_byte(float alpha);
// A float entry as an int32: truncated toward zero, clamped to the int32
// range, 0 for NaN.
int32_t vshape_op_float_to_int(float value);
