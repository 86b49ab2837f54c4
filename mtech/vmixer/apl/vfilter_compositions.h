// Compositions: filters that show several sources at once. Four animate from
// one full-frame source (the outside channel, shown at progress 0) to a
// multi-view arrangement at progress 1, driven by the transition clock:
// "cockpit" (screens on a curved wall with a reflection), "flap" (a picture
// hinged like an opening door beside an inset), "slot" (vertical slices side
// by side) and "pinp" (picture in picture with a rounded, bordered, tilted
// inset). Two place their inputs into fixed viewports of the output: the
// layout filter (rectangles given by its user) and the preview filter (a
// main picture with up to four thumbnails).
//
// Properties are those of the filter types (vfilter_type.h); angles are in
// degrees, positions and sizes in frame units (the frame spans -a..a by
// -1..1, a being the owner's aspect).
#pragma once

#include "vcompo_geometry.h"
#include "vfilter.h"
#include "vfilter_flat_compo.h"
#include "vgl_geometry.h"

enum {
    VFILTER_COCKPIT_CHANNELS = 4,
    VFILTER_FLAP_CHANNELS = 2,
    VFILTER_SLOT_CHANNELS = 4,
    VFILTER_PINP_CHANNELS = 2,
    VFILTER_LAYOUT_CHANNELS = 6,
    VFILTER_PREVIEW_CHANNELS = 6,
    VFILTER_PREVIEW_THUMBNAILS = 4,
};

struct vfilter_cockpit {
    vfilter_composer z;
    cwu_obj_dealloc_fn super_dealloc;
    vfilter_prop_f32 gap_h;
    vfilter_prop_f32 reflection;
    vfilter_prop_f32 reflection_gap;
    vfilter_prop *props[4];
    uint32_t buffer;
    uint32_t vao; // of the owner's painting context
    float *vertices;
    size_t vertex_bytes;
    // What the vertex data was built for (progress -1 forces a build).
    float built_progress;
    float built_reflection;
    float built_gap_h;
    int32_t built_screens;
    int32_t built_outside;
};

struct vfilter_flap {
    vfilter_composer z;
    vfilter_prop_f32 angle;
    vfilter_prop_list scale_lst;
    vfilter_prop_list margin_lst;
    vfilter_prop_f32 frame_format;
    vfilter_prop *props[5];
};

struct vfilter_slot {
    vfilter_flat_compo z;
    vfilter_prop_i32 border_color;
    vfilter_prop_f32 border_thickness;
    vfilter_prop_i32 center;
    vfilter_prop *props[4];
    vcompo_slot_window windows[VCOMPO_SLOT_MAX_ITEMS];
    int32_t window_count;
    float built_thickness; // NaN forces a build
    float built_aspect;
    vgl_geometry slice;
    vgl_geometry border;
};

struct vfilter_pinp {
    vfilter_flat_compo z;
    vfilter_prop_i32 border_color;
    vfilter_prop_f32 border_thickness;
    vfilter_prop_f32 corner_radius;
    vfilter_prop_f32 pos_x;
    vfilter_prop_f32 pos_y;
    vfilter_prop_f32 scale;
    vfilter_prop_f32 yaw;
    vfilter_prop_f32 pitch;
    vfilter_prop_f32 roll;
    vfilter_prop_f32 frame_crop_h;
    vfilter_prop_f32 frame_crop_v;
    vfilter_prop *props[12];
    vgl_geometry border;
    // What the inset's geometry was built for (NaN forces a build).
    float built_hw, built_hh, built_r;
    float built_b;
    bool border_dirty;
    vcompo_pinp_place place; // of the current frame
};

struct vfilter_layout_rects {
    vcompo_rect *items;
    int32_t count;
    int32_t capacity;
};

struct vfilter_layout {
    vfilter z;
    cwu_obj_dealloc_fn super_dealloc;
    vfilter_layout_rects rects; // points, by channel
    vfilter *channels[VFILTER_LAYOUT_CHANNELS];
};

struct vfilter_preview {
    vfilter z;
    vfilter *channels[VFILTER_PREVIEW_CHANNELS];
    // Of the last paint, in pixels.
    int32_t width;
    int32_t height;
    int32_t margin;
};

extern const cwu_class vfilter_cockpit_class;
extern const cwu_class vfilter_flap_class;
extern const cwu_class vfilter_slot_class;
extern const cwu_class vfilter_pinp_class;
extern const cwu_class vfilter_layout_class;
extern const cwu_class vfilter_preview_class;

// Creators: an allocation failure is fatal ("cannot alloc X object").
void vfilter_cockpit_init(vfilter_cockpit *me, voutput *owner);
vfilter_cockpit *vfilter_cockpit_create(voutput *owner);
void vfilter_flap_init(vfilter_flap *me, voutput *owner);
vfilter_flap *vfilter_flap_create(voutput *owner);
void vfilter_slot_init(vfilter_slot *me, voutput *owner);
vfilter_slot *vfilter_slot_create(voutput *owner);
void vfilter_pinp_init(vfilter_pinp *me, voutput *owner);
vfilter_pinp *vfilter_pinp_create(voutput *owner);
vfilter_layout *vfilter_layout_create(voutput *owner);
vfilter_preview *vfilter_preview_create(voutput *owner);

// Stores the rectangle (points, origin bottom left) of channel `index`,
// growing the list with empty rectangles; a negative index is fatal, an
// index beyond the channels is ignored (reported once). Channels without a
// rectangle (or with an empty one) are not painted.
void vfilter_layout_set_rect(vfilter_layout *me, int32_t index, vcompo_rect rect);

// The rectangle (points, origin bottom left) where channel `index` was
// painted at the last paint: the whole output for 0, the thumbnail cell of
// its quadrant for 1 to 4. Answers the quadrant (0 to 3), or -1 for the
// main picture and for indexes out of range (whose rectangle is empty).
// Thumbnails are shown while the preview's progress is above 0 (set_progress
// or a run of its clock, which the preview ticks as it paints).
int32_t vfilter_preview_get_rect(vfilter_preview *me, int32_t index, vcompo_rect *out);

// Stores the create functions of the six types into their filter-type
// records.
void vfilter_compositions_register(void);
