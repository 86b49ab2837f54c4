// A window showing one video channel: width, height, reframing and channel.
#pragma once

#include "vshape.h"

enum {
    VSHAPE_REFRAMING_FIT = 0,
    VSHAPE_REFRAMING_FILL = 1,
    VSHAPE_REFRAMING_STRETCH = 2,
};

struct vshape_video {
    vshape z;
    int32_t width;
    int32_t height;
    int32_t reframing;
    // The channel number as written; the renderer checks its range.
    int32_t channel;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_video_class;

vshape_video *vshape_video_create(void);
void vshape_video_init(vshape_video *me);
void vshape_video_set(vshape_video *me, const vshape_video *other);
