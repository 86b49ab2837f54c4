// Geometry of the overlay filters and of shape-composition shapes.
#include "voverlay_geometry.h"

#include "vdim.h"
#include "vshape.h"
#include "vshape_compo.h"
#include "vshape_raster.h"
#include "vshape_rect.h"
#include "vshape_resources.h"
#include "vshape_video.h"
#include "vgl_matrix.h"

#include <cmath>

// For example, 1440 x 1080 with a pixel aspect of 4/3 gives 1920 / 1080, about 1.78.
float voverlay_display_aspect(float width, float height, float pixel_aspect) {
    if (height == 0.0f) return 0.0f;
    return width * pixel_aspect / height;
}

voverlay_rect voverlay_banner_rect(float pos_x, float pos_y, float scale, float display_aspect) {
    return voverlay_rect{pos_x, pos_y, scale * display_aspect, scale};
}

// Only x is multiplied by the frame's aspect, so -1..1 spans the full frame width: x = 0.5 in a
// frame of aspect 1.6 puts the centre at 0.8.
voverlay_rect voverlay_item_rect(float x, float y, float height, float aspect,
                                 float display_aspect) {
    return voverlay_rect{x * aspect, y, height * display_aspect, height};
}

void voverlay_rect_matrix(const float mvp[16], voverlay_rect r, float out[16]) {
    for (int i = 0; i < 16; i++)
        out[i] = mvp[i];
    // Translation comes before scaling, so that the centre stays in frame units and is not
    // multiplied by the half extents.
    vgl_m4_translate(out, r.cx, r.cy, 0.0f);
    vgl_m4_scale(out, r.hw, r.hh, 1.0f);
}

// Index 0 means "not set", so the first slot of the buffer is never read through here. A null
// buffer also gives the unset value.
float voverlay_shape_value(const float *values, int32_t count, int32_t index, float unset) {
    if (index <= 0 || index >= count || !values) return unset;
    return values[index];
}

// True when the dimension entry holds no length unit: the anchor counts in
// halves of the shape's size.
static bool _relative(const vshape_compo *compo, int32_t index) {
    // An anchor that is not set counts as relative; its value is then 0, which shifts nothing
    // either way.
    if (!compo || index <= 0 || index >= compo->dimensions.count) return true;
    return compo->dimensions.items[index].unit == VDIM_UNIT_NONE;
}

// The shape's own width and height indexes, by class; false for a class
// without them.
static bool _size_indexes(const vshape *shape, int32_t *w, int32_t *h) {
    // The class check must precede each cast, since the index fields are read through the concrete
    // type.
    if (vshape_is_kind_of(shape, &vshape_rect_class)) {
        const auto *r = reinterpret_cast<const vshape_rect *>(shape);
        *w = r->width;
        *h = r->height;
        return true;
    }
    if (vshape_is_kind_of(shape, &vshape_video_class)) {
        const auto *v = reinterpret_cast<const vshape_video *>(shape);
        *w = v->width;
        *h = v->height;
        return true;
    }
    if (vshape_is_kind_of(shape, &vshape_raster_class)) {
        const auto *r = reinterpret_cast<const vshape_raster *>(shape);
        *w = r->width;
        *h = r->height;
        return true;
    }
    return false;
}

voverlay_shape_xform voverlay_shape_xform_of(const vshape_compo *compo, const vshape *shape,
                                             const vshape_resources *resources, const float *values,
                                             int32_t count) {
    voverlay_shape_xform t{};
    t.x = voverlay_shape_value(values, count, shape->x, 0.0f);
    t.y = voverlay_shape_value(values, count, shape->y, 0.0f);
    t.angle = voverlay_shape_value(values, count, shape->rotation, 0.0f);
    t.scale = voverlay_shape_value(values, count, shape->scale, 1.0f);
    t.opacity = voverlay_shape_value(values, count, shape->alpha, 1.0f);
    t.anchor_x = voverlay_shape_value(values, count, shape->anchor_x, 0.0f);
    t.anchor_y = voverlay_shape_value(values, count, shape->anchor_y, 0.0f);
    t.anchor_x_relative = _relative(compo, shape->anchor_x);
    t.anchor_y_relative = _relative(compo, shape->anchor_y);
    int32_t wi = 0, hi = 0;
    // A class without size indexes keeps width and height 0 from the initialisation above, which
    // makes its matrix collapse to a point.
    if (!_size_indexes(shape, &wi, &hi)) return t;
    t.width = voverlay_shape_value(values, count, wi, 0.0f);
    t.height = voverlay_shape_value(values, count, hi, 0.0f);
    if (!vshape_is_kind_of(shape, &vshape_raster_class)) return t;
    // Texts and images without a size take the size their resource reported.
    const int32_t ri = reinterpret_cast<const vshape_raster *>(shape)->resource_index;
    if (!resources || ri < 0 || ri >= resources->count) return t;
    const vshape_resource_item &item = resources->items[ri];
    // Each axis is decided alone by its index: a text with a width but no height keeps its width
    // and takes only the height from the resource. An index that is set but whose value is 0 stays
    // 0.
    if (wi <= 0 || wi >= count) t.width = item.width;
    if (hi <= 0 || hi >= count) t.height = item.height;
    return t;
}

// The anchor in the scaled frame of the unit square.
static float _anchor(float a, bool relative, float size) {
    // A relative anchor of 1 gives 0.5, half the unit square, which brings the shape's edge onto
    // its position.
    if (relative) return a * 0.5f;
    // An absolute anchor is divided by the size; a shape without size has
    // no extent to shift.
    if (size == 0.0f) return 0.0f;
    // The later scaling by the size cancels this division: an anchor of 0.4 on a size of 0.8 gives
    // 0.25, which becomes 0.2 frame units at scale 1.
    return a * 0.5f / size;
}

void voverlay_shape_matrix(const float mvp[16], const voverlay_shape_xform &t, float out[16]) {
    for (int i = 0; i < 16; i++)
        out[i] = mvp[i];
    // The calls act on the square in reverse order: anchor shift, scale, rotation, then position.
    // The anchor point therefore lands on (x, y) and is the point the shape turns and scales
    // about.
    vgl_m4_translate(out, t.x, t.y, 0.0f);
    if (t.angle != 0.0f) vgl_m4_rotate_z(out, t.angle);
    vgl_m4_scale(out, t.width * t.scale, t.height * t.scale, 1.0f);
    vgl_m4_translate(out, -_anchor(t.anchor_x, t.anchor_x_relative, t.width),
                     -_anchor(t.anchor_y, t.anchor_y_relative, t.height), 0.0f);
}

// The tests run in sequence, not as alternatives, so one call can pass through several states:
// RESOLVE with a running clock settles, starts animating and evaluates the first animation values
// at once. The caller must pass the answered state into the next call.
int32_t voverlay_shape_compo_step(const vshape_compo *compo, int32_t state, vdim_factors factors,
                                  bool running, bool forward, float progress, float *values,
                                  int32_t count) {
    if (!compo) return VSHAPE_COMPO_STATE_NONE;
    // Resolving precedes the animations so that resolved dimensions cannot overwrite values
    // animated in the same call.
    if (state == VSHAPE_COMPO_STATE_RESOLVE) {
        // The buffer holds one value per dimension; a shorter one is left alone.
        if (values && count >= compo->dimensions.count)
            vshape_compo_resolve_dims(compo, factors, values);
        state = VSHAPE_COMPO_STATE_SETTLED;
    }
    if (state == VSHAPE_COMPO_STATE_SETTLED && running) state = VSHAPE_COMPO_STATE_ANIMATING;
    if (state == VSHAPE_COMPO_STATE_ANIMATING) {
        if (values) {
            // A backward run mirrors the progress: 0.25 evaluates the "out" animations at 0.75,
            // and they reach 0 when the progress reaches 1.
            if (forward)
                vshape_compo_apply_animations(compo->in_animations, values, count, progress);
            else
                vshape_compo_apply_animations(compo->out_animations, values, count,
                                              1.0f - progress);
        }
        // Tested after the evaluation, so the paint that first sees the clock stopped still
        // applies the final progress.
        if (!running) state = VSHAPE_COMPO_STATE_SETTLED;
    }
    return state;
}
