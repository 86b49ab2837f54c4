// The transitions: filters that take the picture of channel 0 (outgoing) to
// the picture of channel 1 (incoming) while their clock runs from progress 0
// to 1. "crossfade" blends, "wipe" slides the incoming picture in along its
// direction, "cube" turns a cube, "twist" turns the frame over in vertical
// strips; "cut" makes no filter (the maker switches at once). At progress 0
// and 1 each paints one channel through, so a finished transition with
// auto-detach removes itself from the graph after that frame. All of them
// sample the incoming picture through its texbuf.
#pragma once

#include "vcontext_res.h"
#include "vfilter.h"
#include "vres_shader_def.h"
#include "vtransition_geometry.h"

struct voutput;

struct vfilter_cross_fade {
    vfilter_composer z;
    vfilter_prop *props[1]; // duration
};

struct vfilter_wipe {
    vfilter_composer z;
    vfilter_prop_f32 direction; // degrees, the way the incoming picture moves
    vfilter_prop *props[2];     // duration, direction
    vtransition_wipe_rect rect; // made at the first intermediate frame
};

struct vfilter_cube {
    vfilter_composer z;
    vfilter_prop *props[1]; // duration
};

struct vfilter_twist {
    vfilter_composer z;
    vfilter_prop_obj shader;        // the loaded "twist" shader request (vres) or null
    vfilter_prop *props[2];         // shader, duration
    const vcontext_shader *program; // cached from the shader request
    bool left_to_right;             // true: the right edge turns first
    bool turn_down;                 // false: the strips turn up
    uint32_t index_buffer;          // the index list in an element buffer
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vfilter_cross_fade_class;
extern const cwu_class vfilter_wipe_class;
extern const cwu_class vfilter_cube_class;
extern const cwu_class vfilter_twist_class;

// Create functions (the type records' `create`); allocation failure is fatal.
vfilter *vfilter_cross_fade_create(voutput *owner);
vfilter *vfilter_wipe_create(voutput *owner);
vfilter *vfilter_cube_create(voutput *owner);
vfilter *vfilter_twist_create(voutput *owner);
void vfilter_cross_fade_init(vfilter_cross_fade *me, voutput *owner);
void vfilter_wipe_init(vfilter_wipe *me, voutput *owner);
void vfilter_cube_init(vfilter_cube *me, voutput *owner);
void vfilter_twist_init(vfilter_twist *me, voutput *owner);

// Initialises a transition as a composer of the class with its paint and its
// property entries (`props`, in the order of the type's definitions, whose
// count must be `count`).
void vfilter_transition_init(vfilter_composer *me, voutput *owner, const cwu_class *cls,
                             void (*paint)(vfilter *me, const float *mvp), vfilter_prop **props,
                             int32_t count, const vfilter_type *type);

// The paint frame every transition shares: ticks the clock with the owner's
// paint time; at progress exactly 0 or 1 paints channel 0 or 1 through and
// answers true (the intermediate picture is then not drawn).
bool vfilter_transition_paint_end(vfilter *me, const float *mvp);

// The process-wide "twist" shader definition (made on first use): attributes
// 0 a_vertex, 2 a_tex_coord, 4 a_tex_modulation; uniforms 6 u_mvp_matrix,
// 4 u_tex_matrix, 0 u_tex_sampler, 1 and 2 the auxiliary samplers, 3
// u_tex_mode.
vres_shader_def *vfilter_twist_shader_def(void);

// Stores the create functions into the transition type records and the
// twist shader layout into vfilter_twist_shader_layout.
void vfilter_transitions_register(void);
