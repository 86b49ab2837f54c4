// The transitions: filters that take the picture of channel 0 (outgoing) to
// the picture of channel 1 (incoming) while their clock runs from progress 0
// to 1. "crossfade" blends, "wipe" slides the incoming picture in along its
// direction, "cube" turns a cube, "twist" turns the frame over in vertical
// strips; "cut" makes no filter (the maker switches at once). At progress 0
// and 1 each paints one channel through, so a finished transition with
// auto-detach removes itself from the graph.
#pragma once

#include "vres_shader_def.h"

struct vfilter;
struct voutput;

// Create functions (the type records' `create`); allocation failure is fatal.
vfilter *vfilter_cross_fade_create(voutput *owner);
vfilter *vfilter_wipe_create(voutput *owner);
vfilter *vfilter_cube_create(voutput *owner);
vfilter *vfilter_twist_create(voutput *owner);

// The process-wide "twist" shader definition (made on first use): attributes
// 0 a_vertex, 2 a_tex_coord, 4 a_tex_modulation; uniforms 6 u_mvp_matrix,
// 4 u_tex_matrix, 0 u_tex_sampler, 1 and 2 the auxiliary samplers, 3
// u_tex_mode.
vres_shader_def *vfilter_twist_shader_def(void);

// Stores the create functions into the transition type records and the
// twist shader layout into vfilter_twist_shader_layout.
void vfilter_transitions_register(void);
