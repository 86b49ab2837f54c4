// A text shape: the text and CSS style of a vres_text_def, rendered into a
// resource. "width" and "height" go into the style.
#pragma once

#include "vshape_raster.h"

struct vres_text_def;

struct vshape_text {
    vshape_raster z;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_text_class;

vshape_text *vshape_text_create(void);
void vshape_text_init(vshape_text *me);
// Setters of the definition (each works on a mutable definition, made on
// first use or copied from a frozen one).
void vshape_text_set_text_g(vshape_text *me, cwu_string *text);
void vshape_text_set_style_g(vshape_text *me, cwu_string *style);
void vshape_text_set_style_prop(vshape_text *me, const char *name, const char *value);
