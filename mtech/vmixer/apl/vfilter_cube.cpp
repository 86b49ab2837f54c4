// The cube: the outgoing and incoming pictures on two faces of a cube that
// turns to the left, pulled back from the eye while it turns.
#include "vfilter_transitions.h"

#include "vgl.h"

#include <cstring>

const cwu_class vfilter_cube_class = {"vfilter_cube", &vfilter_composer_class};

static void _vfilter_cube_paint(vfilter *f, const float *mvp) {
    if (vfilter_transition_paint_end(f, mvp)) return;
    vcontext_tex tex[2];
    float matrix[2][9];
    for (int k = 0; k < 2; k++)
        if (!vfilter_input_texbuf(f, k, &tex[k], matrix[k]))
            return; // a cube of one picture draws nothing in between
    vtransition_cube_faces faces;
    vtransition_cube_faces_make(mvp, vfilter_owner_aspect(f), f->progress, &faces);
    glDisable(GL_BLEND);
    // The farther face first.
    for (int k : {faces.first, 1 - faces.first}) {
        const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, faces.face[k]);
        if (!s) return;
        vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, matrix[k]);
        vcontext_shader_bind_textures(s, &tex[k]);
        vfilter_draw_quad(f, true);
    }
}

void vfilter_cube_init(vfilter_cube *me, voutput *owner) {
    me->props[0] = &me->z.z.duration.z;
    vfilter_transition_init(&me->z, owner, &vfilter_cube_class, _vfilter_cube_paint, me->props, 1,
                            &vfilter_type_cube);
}

vfilter *vfilter_cube_create(voutput *owner) {
    auto *me = static_cast<vfilter_cube *>(
        cwu_obj_alloc(sizeof(vfilter_cube), "cannot alloc vfilter_cube object"));
    memset(static_cast<void *>(me), 0, sizeof *me);
    vfilter_cube_init(me, owner);
    return &me->z.z;
}
