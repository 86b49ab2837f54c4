// One animation of a shape composition: it moves one entry of the dimension
// table from one value to another over part of the transition, along an
// easing curve.
#pragma once

#include "cwutil_obj.h"
#include "easing.h"

#include <cstdint>

struct vshape_animation {
    cwu_obj z;
    int32_t reserved;
    int32_t easing_index;
    easing_fn easing_function; // null: linear
    int32_t from_index;
    int32_t to_index;
    float duration; // in units of the transition (1 = all of it)
    float delay;
    int32_t target_index;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_animation_class;

// Linear, from and to index 0, duration 1, delay 0, target 0.
vshape_animation *vshape_animation_create(void);
// Stores the index and, for any index other than linear, its curve.
void vshape_animation_set_easing(vshape_animation *me, int32_t index);
// The progress of the animation at transition time t, eased.
float vshape_animation_progress(const vshape_animation *me, float t);
// Reads a time in transition units: a finite number followed by the letter t
// (either case), blanks around allowed ("0.5t", "1T", "0.25 t"). False with
// *out untouched for anything else.
bool vshape_animation_parse_time(const char *text, float *out);
