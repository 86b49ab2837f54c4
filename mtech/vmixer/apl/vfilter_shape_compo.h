// The shape-composition filter: paints a shape composition (rectangles,
// texts, images and windows on its six input channels) whose positions,
// sizes, angles, anchors and opacities come from a value buffer that the
// composition's dimensions fill and its animations move. The clock's forward
// run plays the "in" animations, the backward run the "out" ones. The
// shape-composition maker creates it and hands it the composition and its
// loaded resources.
#pragma once

#include "vfilter.h"
#include "vshape_compo.h"
#include "vshape_resources.h"

#include <cstdint>

enum {
    VFILTER_SHAPE_COMPO_CHANNELS = 6,
};

struct vfilter_shape_compo {
    vfilter z;
    bool quad_set;               // the first paint makes the quad the unit square
    int32_t state;               // VSHAPE_COMPO_STATE_* (voverlay_geometry.h)
    vshape_compo *compo;         // retained, or null
    vshape_resources *resources; // retained, or null
    float *values;               // one value per dimension of the composition
    int32_t value_count;
    cwu_obj_dealloc_fn super_dealloc;
    vfilter *channels[VFILTER_SHAPE_COMPO_CHANNELS];
    vcontext_frame_params format; // output_format points here
    bool channel_reported;        // a video shape's channel out of range was logged
};

extern const cwu_class vfilter_shape_compo_class;

// "cannot alloc vfilter_shape_compo object" is fatal.
vfilter *vfilter_shape_compo_create(voutput *owner);
// Holds the composition and its resources (either may be null; each
// retained) and resolves its dimensions again at the next paint; nothing
// changes when both are the ones held.
void vfilter_shape_compo_set_compo(vfilter_shape_compo *me, vshape_compo *compo,
                                   vshape_resources *resources);
