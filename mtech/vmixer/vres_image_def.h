// An image definition: where an image is loaded from (its URL) and its style.
#pragma once

#include "vres_def.h"

struct vres_image_def {
    vres_def z;
    cwu_string *url; // or null
    // An already decoded platform image; nothing in the system sets it, but
    // equality and destruction keep its rules.
    void *native_image;
    cwu_obj_dealloc_fn super_dealloc;
    vres_def_equals_fn super_equals;
};

extern const cwu_class vres_image_def_class;

vres_image_def *vres_image_def_create(void);
void vres_image_def_make_immutable(vres_image_def *me);
// Copies the other's style and URL references; requires a mutable me and an
// other without a native image.
void vres_image_def_set(vres_image_def *me, const vres_image_def *other);
void vres_image_def_set_url_g(vres_image_def *me, cwu_string *url);
void vres_image_def_set_url(vres_image_def *me, const char *url);
