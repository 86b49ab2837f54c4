// The one-input filters that draw over or transform the picture of their
// channel: the banner (one image from its `image_res` property, placed and
// sized by properties), the overlay (a list of images with rectangles, faded
// in and out by the transition clock; the logo maker drives it) and the scale
// filter (stretches its input's picture).
#pragma once

#include "vcontext_res.h"
#include "vfilter.h"

#include <cstdint>

struct vfilter_banner {
    vfilter z;
    cwu_obj_dealloc_fn super_dealloc;
    // The request whose image is shown (retained, so that its loaded image
    // stays while it is cached), or null.
    vres_image *cached;
    vfilter *channels[1];
    vfilter_prop_f32 pos_x;
    vfilter_prop_f32 pos_y;
    vfilter_prop_f32 scale;
    vfilter_prop_obj image_res; // a vres_image request set by the maker, or null
    vfilter_prop *props[4];
};

struct vfilter_overlay_item {
    float x;
    float y;
    float width; // kept, not drawn with: the drawn width follows the image
    float height;
    vres_image *image; // retained, or null
};

struct vfilter_overlay {
    vfilter z;
    cwu_obj_dealloc_fn super_dealloc;
    vfilter *channels[1];
    vcontext_frame_params format; // output_format points here
    struct {
        vfilter_overlay_item *items;
        int32_t count;
        int32_t max;
    } items;
    float aspect; // the owner's, taken when the format is forced
};

struct vfilter_scale {
    vfilter z;
    vfilter *channels[1];
    float scale_x; // 1.0 at init
    float scale_y; // 1.0 at init
};

struct vfilter_overlay_rect {
    float x, y, width, height;
};

extern const cwu_class vfilter_banner_class;
extern const cwu_class vfilter_overlay_class;
extern const cwu_class vfilter_scale_class;

// Allocation failures are fatal ("cannot alloc vfilter_banner object" ...).
vfilter *vfilter_banner_create(voutput *owner);
void vfilter_banner_init(vfilter_banner *me, voutput *owner);

vfilter *vfilter_overlay_create(voutput *owner);
// Releases the item's previous request and keeps the new one (retained;
// null allowed), adding zeroed items up to index as needed. A negative index
// is fatal.
void vfilter_overlay_set_image(vfilter_overlay *me, int32_t index, vres_image *image);
// Sets the item's rectangle (a new item has no image). A negative index is
// fatal.
void vfilter_overlay_set_rect(vfilter_overlay *me, int32_t index, vfilter_overlay_rect rect);

vfilter *vfilter_scale_create(voutput *owner);
void vfilter_scale_set(vfilter *me, float sx, float sy);

// Stores the create functions of the banner, overlay, scale and
// shape-composition types and fills the overlay and shape-composition
// entries of the template side's seam.
void vfilter_overlays_register(void);

// The loaded image of a request, or null (no request, not loaded, or not an
// image).
const vcontext_image *_vfilter_overlays_image_of(const vres_image *request);
