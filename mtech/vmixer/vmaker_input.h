// The input maker: a generic maker of the "input" type for one numbered input.
#pragma once

#include "vmaker_generic.h"

struct vmaker_input {
    vmaker_generic z;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vmaker_input_class;

vmaker_input *vmaker_input_create(int32_t index);

// The input number; a maker of another class stops on an assertion.
static inline int32_t vmaker_input_get_index(const vmaker *maker) {
    const vmaker_input *me = reinterpret_cast<const vmaker_input *>(maker);
    CWU_ASSERT(me->z.z.z.clazz == &vmaker_input_class);
    return me->z.input_index;
}
