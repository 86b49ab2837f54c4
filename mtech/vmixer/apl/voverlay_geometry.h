// Geometry of the overlay filters (banner, overlay items, scale), the shapes
// of a shape composition and the animation of its values: pure functions of
// their settings, with no GL. Matrices are 4 x 4 column-major floats (the layout of u_mvp_matrix);
// lengths are frame units (the picture spans -1..1 vertically and
// -aspect..aspect horizontally).
#pragma once

#include "vdim.h"

#include <cstdint>

struct vshape;
struct vshape_compo;
struct vshape_resources;

// A rectangle by its centre and half extents.
struct voverlay_rect {
    float cx, cy;
    float hw, hh;
};

// The display aspect of a picture: width x pixel aspect / height (0 for a
// picture without height).
float voverlay_display_aspect(float width, float height, float pixel_aspect);

// The banner's image: centred on (pos_x, pos_y), half height `scale`, half
// width scale x the image's display aspect.
voverlay_rect voverlay_banner_rect(float pos_x, float pos_y, float scale, float display_aspect);
// An overlay item: centred on (x x aspect, y), half height `height`, half
// width height x the image's display aspect (the item's own width is not
// drawn with).
voverlay_rect voverlay_item_rect(float x, float y, float height, float aspect,
                                 float display_aspect);

// out = mvp x translation(cx, cy, 0) x scale(hw, hh, 1): the quad of half
// extents (1, 1) drawn with it covers the rectangle.
void voverlay_rect_matrix(const float mvp[16], voverlay_rect r, float out[16]);

// The animatable settings of one shape, read from a value buffer.
struct voverlay_shape_xform {
    float x, y;
    float angle; // radians
    float scale;
    float opacity;
    float anchor_x, anchor_y;
    // A relative anchor counts in halves of the shape's size, an absolute
    // one in frame units.
    bool anchor_x_relative, anchor_y_relative;
    float width, height;
};

// The value of a dimension index in the buffer, or `unset` for index 0 and
// for an index outside the buffer.
float voverlay_shape_value(const float *values, int32_t count, int32_t index, float unset);
// The settings of a shape: position (0), angle (0), scale (1), opacity (1)
// and anchors (0) where not set. An anchor written without a length unit (a
// bare number or a percentage) is relative, one in px, vw or vh absolute.
// Width and height come from the shape's own indexes (rectangles, videos,
// texts and images), and for a text or image whose index is not set from
// the size its loaded resource reported (0 without one).
voverlay_shape_xform voverlay_shape_xform_of(const vshape_compo *compo, const vshape *shape,
                                             const vshape_resources *resources, const float *values,
                                             int32_t count);
// out = mvp x translation(x, y, 0) x rotation(angle) x scale(w s, h s, 1) x
// translation(-ax', -ay', 0), with ax' = ax / 2 for a relative anchor and
// ax / (2 w) for an absolute one (0 when w is 0; likewise for y): the unit
// square (half extents 0.5) drawn with it is w s by h s frame units, centred
// on (x, y) shifted by the anchor.
void voverlay_shape_matrix(const float mvp[16], const voverlay_shape_xform &t, float out[16]);

// Animation states of a shape-composition filter.
enum {
    VSHAPE_COMPO_STATE_NONE = 0,      // no composition
    VSHAPE_COMPO_STATE_RESOLVE = 1,   // dimensions to resolve at the next paint
    VSHAPE_COMPO_STATE_ANIMATING = 2, // the clock runs: animations every paint
    VSHAPE_COMPO_STATE_SETTLED = 3,   // values stand until the clock runs again
};

// One paint's step of the values of a composition (`count` values) from the
// state and the transition clock: state 1 resolves the dimensions with the
// factors and settles; a settled composition whose clock runs animates; while
// animating, a forward run applies the "in" animations at the progress, a
// backward run the "out" animations at 1 - progress, and a stopped clock
// settles after this last evaluation. Answers the new state.
int32_t voverlay_shape_compo_step(const vshape_compo *compo, int32_t state, vdim_factors factors,
                                  bool running, bool forward, float progress, float *values,
                                  int32_t count);
