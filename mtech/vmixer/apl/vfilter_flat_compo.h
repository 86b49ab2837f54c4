// The flat composition: the base of the slot and picture-in-picture
// compositions. Up to four items, one per connected input (item k takes the
// k-th non-empty channel), each drawn as a flat geometry textured with its
// input's picture: the subclass lays the items out once per change of the
// inputs (`layout`) and moves them every frame (`update`).
#pragma once

#include "vfilter.h"
#include "vgl_geometry.h"

enum {
    VFILTER_FLAT_COMPO_ITEMS = 4,
};

struct vfilter_flat_compo_item {
    vgl_geometry geometry;      // owned by the item
    const vgl_geometry *shared; // drawn instead of `geometry` when set (not owned)
    int32_t input_channel;      // -1 for no item
    _CWU_GL_M3 tex_matrix;      // positions to texture coordinates of the picture
    float mvp[16];
    vcontext_tex tex; // the input's picture of the current paint
};

struct vfilter_flat_compo;
typedef void (*vfilter_flat_compo_progress_fn)(vfilter_flat_compo *me, float progress);
typedef void (*vfilter_flat_compo_item_fn)(vfilter_flat_compo *me, int32_t item);

struct vfilter_flat_compo {
    vfilter_composer z;
    float aspect;         // the owner's aspect when the layout was made
    int32_t outside_item; // the item showing the outside channel, -1 when none
    vfilter_flat_compo_item items[VFILTER_FLAT_COMPO_ITEMS];
    int32_t item_count;
    bool layout_done;
    vfilter_flat_compo_progress_fn layout;  // may be null
    vfilter_flat_compo_progress_fn update;  // may be null
    vfilter_flat_compo_item_fn before_item; // may be null
    vfilter_flat_compo_item_fn after_item;  // may be null
    cwu_obj_dealloc_fn super_dealloc;
    // What the layout was made for: a change of any redoes it.
    int32_t layout_mask;
    int32_t layout_outside;
    uint32_t vao; // of the owner's painting context, 0 until the first draw
};

extern const cwu_class vfilter_flat_compo_class;

void vfilter_flat_compo_init(vfilter_flat_compo *me, voutput *owner);
vfilter_flat_compo *vfilter_flat_compo_create(voutput *owner);

// The geometry an item draws (its shared one, else its own).
const vgl_geometry *vfilter_flat_compo_item_geometry(const vfilter_flat_compo_item *item);
// Makes the geometry a 4-vertex triangle strip of the (x, y) pairs (a
// current context of the share group needed).
void vfilter_flat_compo_set_strip(vgl_geometry *g, const float v[8]);
// Draws a geometry's positions through the composition's vertex array (made
// on first use; the owner's painting context must be current), also as
// texture coordinates at attribute 2 when asked.
void vfilter_flat_compo_draw_geometry(vfilter_flat_compo *me, const vgl_geometry *g,
                                      bool with_tex_coords);
// Deletes a vertex array of the owner's painting context: at once when that
// context is current, else through the owner's deletion queue; *vao becomes 0.
void vfilter_compo_drop_vertex_array(vfilter *f, uint32_t *vao);
// The flat composition's part of release_gl_extra, for subclasses that
// chain to it: deletes the items' buffers and the vertex array and clears
// the layout.
void vfilter_flat_compo_release_gl_extra(vfilter *me);
