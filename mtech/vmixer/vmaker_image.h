// The image maker: a generator ("gen" type) that shows an image, with the
// extra property "image" (the image definition to load into "image_res").
#pragma once

#include "vmaker_generic.h"

struct vmaker_image {
    vmaker_generic z;
    int32_t _image_prop_index;     // "image_res"
    int32_t _image_def_prop_index; // "image"
    cwu_obj_dealloc_fn super_dealloc;
    vmaker_enqueue_loads_fn super_enqueue_loads;
};

extern const cwu_class vmaker_image_class;

vmaker_image *vmaker_image_create(void);
