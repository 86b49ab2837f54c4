// The geometry of the compositions, as pure functions without GL: the
// placement and fly-in of the picture in picture, the time windows and
// offsets of the slot slices, the curved wall of the cockpit, the half
// widths of the flap, and the viewports of the preview and layout filters.
//
// Positions are in frame units: the frame spans -a..a horizontally and
// -1..1 vertically, a being the output's aspect. Matrices are column-major.
#pragma once

#include "vgl_matrix.h"

#include <cstddef>
#include <cstdint>

// 0.5 - 0.5 cos(pi p): the eased progress of the animations.
float vcompo_ease(float p);
// -1 for negative values, +1 otherwise (so that a centred inset still comes
// from outside the frame).
float vcompo_sign(float v);

// Maps a frame position to its texture coordinate: u = x 0.5/a + 0.5,
// v = y 0.5 + 0.5.
void vcompo_position_to_tex(float aspect, float out[9]);
// m narrowed about the horizontal centre to the fraction f of its width.
void vcompo_m3_narrow(float m[9], float f);

// Picture in picture.
struct vcompo_pinp_params {
    float border_thickness;
    float corner_radius;
    float pos_x, pos_y;
    float scale;
    float yaw, pitch, roll; // degrees
    float crop_h, crop_v;
};

struct vcompo_pinp_place {
    float hw, hh, r;        // the inset's half extents and corner radius before scaling
    float x, y;             // its centre
    float s;                // its scale
    float b;                // border thickness before scaling
    float yaw, pitch, roll; // degrees
};

// The inset at a progress below or at 1. With `grow` (the outside channel
// is the inset's) it grows out of the full frame; otherwise it flies in from
// outside the frame.
void vcompo_pinp_place_at(const vcompo_pinp_params *p, float aspect, float progress, bool grow,
                          vcompo_pinp_place *out);
// The inset's model-view-projection: mvp x T(x, y) x S(s) x Ry(yaw) x
// Rx(pitch) x Rz(roll), then the perspective step (8, 0).
void vcompo_pinp_matrix(const float mvp[16], const vcompo_pinp_place *place, float out[16]);
// The border's rounded rectangle: the inset's extents and radius grown by
// the thickness, so that the border is b wide all around (corners too).
void vcompo_pinp_border_extents(const vcompo_pinp_place *place, float *hw, float *hh, float *r);

// Slot.
enum {
    VCOMPO_SLOT_MAX_ITEMS = 4,
};

struct vcompo_slot_window {
    int32_t item;
    float start, end;
};

// The n - 1 time windows of the items other than the outside item o, in
// the order they animate: alternately the lowest and the highest remaining
// index, starting on the side farther from o and staying on one side while
// the other side has reached o. Items 0 and n - 1 take 1.2 of the time, the
// others 1.0; the windows fill 0..1. Answers their count (0 for n below 2
// or o outside 0..n-1).
int32_t vcompo_slot_windows(int32_t n, int32_t o, vcompo_slot_window out[VCOMPO_SLOT_MAX_ITEMS]);

struct vcompo_slot_offsets {
    float x[VCOMPO_SLOT_MAX_ITEMS];     // translation of each item's geometry
    float tex_x[VCOMPO_SLOT_MAX_ITEMS]; // translation of its texture lookup (frame units)
};

// The items' offsets at a progress for the windows of vcompo_slot_windows
// (count n - 1), aspect a, border thickness b and the centring flag.
void vcompo_slot_offsets_at(int32_t n, int32_t o, const vcompo_slot_window *windows, float progress,
                            float a, float b, bool center, vcompo_slot_offsets *out);
// The shared slice, (-a-b, -1) (a, -1) (-a-b, 1) (a, 1), and the border bar
// on its left edge, (-a-b, -1) (-a, -1) (-a-b, 1) (-a, 1): triangle strips.
void vcompo_slot_slice_vertices(float a, float b, float out[8]);
void vcompo_slot_bar_vertices(float a, float b, float out[8]);

// Cockpit.
enum {
    VCOMPO_COCKPIT_COLUMNS = 11,
    VCOMPO_COCKPIT_SCREEN_VERTICES = 2 * VCOMPO_COCKPIT_COLUMNS,
    VCOMPO_COCKPIT_MAX_SCREENS = 4,
    // Floats per vertex: 3 position, 2 texture, 1 modulation.
    VCOMPO_COCKPIT_VERTEX_FLOATS = 6,
};

// Floats of the vertex data of n screens: all positions, then all texture
// coordinates, then all modulations.
size_t vcompo_cockpit_float_count(int32_t n);
// Byte offsets of the texture coordinates and modulations in that data.
size_t vcompo_cockpit_tex_offset(int32_t n);
size_t vcompo_cockpit_modulation_offset(int32_t n);
// The wall of n screens with the outside screen o at eased progress e: per
// screen 11 columns of a top and a bottom vertex (a triangle strip).
void vcompo_cockpit_vertices(int32_t n, int32_t o, float a, float gap_h, float reflection, float e,
                             float *out);

// Flap.
struct vcompo_flap_params {
    float angle; // degrees
    float scale[2];
    float margin[2];
    float frame_format;
};

struct vcompo_flap_frame {
    float inset_mvp[16];
    float inset_narrow; // fraction of the picture's width shown
    float inset_hw;     // quad half width
    float flap_mvp[16];
    float flap_narrow;
    float flap_hw;
};

// The inset's final half width: the room beside the opened flap.
float vcompo_flap_inset_half_width(const vcompo_flap_params *p, float a);
// The two pictures at progress: `flap_outside` when the outside channel is
// the flap's (it opens, the inset is in place), else the inset moves in.
void vcompo_flap_frame_at(const vcompo_flap_params *p, const float mvp[16], float a, float progress,
                          bool flap_outside, vcompo_flap_frame *out);

// Viewport rectangles (pixels or points; origin bottom left, as GL's).
struct vcompo_rect {
    int32_t x, y, width, height;
};

// The preview's margin: round(width / 48 / scale) x scale, in pixels.
int32_t vcompo_preview_margin(int32_t width, float scale);
// The thumbnail cell of quadrant q (0..3): odd q on the right, q 2 and 3
// in the bottom row.
vcompo_rect vcompo_preview_cell(int32_t width, int32_t height, int32_t margin, int32_t q);
// The quadrant of channel i (1..4) for the channels present (bit c for
// channel c): 3 minus the number of present channels above i.
int32_t vcompo_preview_quadrant(uint32_t present, int32_t i);
// A rectangle in points times the scale, in pixels.
vcompo_rect vcompo_rect_scaled(vcompo_rect r, float scale);
