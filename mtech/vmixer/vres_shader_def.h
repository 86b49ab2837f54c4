// A shader definition: a program's name (its sources are the application
// resources NAME.vsh and NAME.fsh) and its attribute/uniform layout, a
// constant record of the renderer. Immutable from its creation.
#pragma once

#include "vres_def.h"

struct vres_shader_def {
    vres_def z;
    char *name; // owned copy, or null
    const void *layout;
    cwu_obj_dealloc_fn super_dealloc;
    vres_def_equals_fn super_equals;
};

extern const cwu_class vres_shader_def_class;

vres_shader_def *vres_shader_def_create(const char *name, const void *layout);
