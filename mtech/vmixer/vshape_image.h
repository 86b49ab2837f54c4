// An image shape: the URL and CSS style of a vres_image_def, loaded into a
// resource. "width" and "height" are dimensions and also go into the style.
#pragma once

#include "vshape_raster.h"

struct vshape_image {
    vshape_raster z;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_image_class;

vshape_image *vshape_image_create(void);
void vshape_image_init(vshape_image *me);
void vshape_image_set_url_g(vshape_image *me, cwu_string *url);
void vshape_image_set_style_g(vshape_image *me, cwu_string *style);
void vshape_image_set_style_prop(vshape_image *me, const char *name, const char *value);
