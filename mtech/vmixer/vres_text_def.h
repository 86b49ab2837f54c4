// A text definition: a text to render with its CSS style.
#pragma once

#include "vres_def.h"

struct vres_text_def {
    vres_def z;
    cwu_string *text; // or null
    cwu_obj_dealloc_fn super_dealloc;
    vres_def_equals_fn super_equals;
};

extern const cwu_class vres_text_def_class;

vres_text_def *vres_text_def_create(void);
void vres_text_def_make_immutable(vres_text_def *me);
// Copies the other's style and text references; requires a mutable me.
void vres_text_def_set(vres_text_def *me, const vres_text_def *other);
void vres_text_def_set_text_g(vres_text_def *me, cwu_string *text);
void vres_text_def_set_text(vres_text_def *me, const char *text);
