// A rectangle of colour: width, height and a CSS colour.
#pragma once

#include "vshape.h"

struct vshape_rect {
    vshape z;
    int32_t width;
    int32_t height;
    uint32_t color; // 0xRRGGBBAA
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_rect_class;

vshape_rect *vshape_rect_create(void);
void vshape_rect_init(vshape_rect *me);
void vshape_rect_set(vshape_rect *me, const vshape_rect *other);
