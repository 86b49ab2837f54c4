// The logo maker: an overlay that puts one image over the picture, at (x, y)
// with a height.
#pragma once

#include "vmaker.h"

struct vmaker_logo {
    vmaker z;
    vfilter *_vfilter; // the linked overlay filter (retained), or null
    vmaker_enqueue_loads_fn super_enqueue_loads;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vmaker_logo_class;

// Property indexes of the logo maker.
enum {
    VMAKER_LOGO_X = 0,
    VMAKER_LOGO_Y = 1,
    VMAKER_LOGO_HEIGHT = 2,
    VMAKER_LOGO_IMAGE = 3,
    VMAKER_LOGO_IMAGE_RES = 4,
};

vmaker_logo *vmaker_logo_create(void);
