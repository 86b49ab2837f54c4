// The twist transition: the frame turns over in 24 vertical strips, the
// outgoing picture on their front faces and the incoming one on their backs.
#include "vfilter_transitions.h"

#include "cwutil_obj.h"
#include "vcontext_res.h"
#include "vtransition_geometry.h"

static const vres_shader_binding _twist_attributes[] = {{VRES_A_VERTEX, "a_vertex"},
                                                        {VRES_A_TEX_COORD, "a_tex_coord"},
                                                        {VRES_A_TEX_MODULATION, "a_tex_modulation"}};
static const vres_shader_binding _twist_uniforms[] = {
    {VRES_U_MVP_MATRIX, "u_mvp_matrix"},           {VRES_U_TEX_MATRIX, "u_tex_matrix"},
    {VRES_U_TEX_SAMPLER, "u_tex_sampler"},         {VRES_U_TEX_SAMPLER_AUX1, "u_tex_sampler_aux1"},
    {VRES_U_TEX_SAMPLER_AUX2, "u_tex_sampler_aux2"}, {VRES_U_TEX_MODE, "u_tex_mode"}};
const vres_shader_layout _vfilter_twist_layout = {
    _twist_attributes, (int32_t)(sizeof _twist_attributes / sizeof _twist_attributes[0]),
    _twist_uniforms, (int32_t)(sizeof _twist_uniforms / sizeof _twist_uniforms[0])};

vres_shader_def *vfilter_twist_shader_def(void) {
    static cwu_once once;
    static vres_shader_def *def;
    if (cwu_once_enter(&once)) {
        def = vres_shader_def_create("twist", &_vfilter_twist_layout);
        cwu_once_done(&once);
    }
    return def;
}
