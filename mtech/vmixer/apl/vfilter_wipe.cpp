// The wipe: the incoming picture, seen through a rectangle that slides in
// along the direction, covers the outgoing one. The picture stays fixed on
// screen while the rectangle moves.
#include "vfilter_transitions.h"

#include "vgl.h"
#include "voutput.h"

#include <cstring>

const cwu_class vfilter_wipe_class = {"vfilter_wipe", &vfilter_composer_class};

static void _vfilter_wipe_paint(vfilter *f, const float *mvp) {
    if (vfilter_transition_paint_end(f, mvp)) return;
    auto *me = reinterpret_cast<vfilter_wipe *>(f);
    // The rectangle is made once; a later direction change keeps it.
    if (me->rect.aspect == 0)
        vtransition_wipe_rect_make(&me->rect, vfilter_owner_aspect(f), me->direction.value,
                                   me->rect.edge_width);
    vfilter *outgoing = f->inputs[0], *incoming = f->inputs[1];
    vcontext_tex tex;
    float texbuf_matrix[9];
    if (incoming) incoming->texbuf(incoming, &tex, texbuf_matrix);
    if (outgoing) outgoing->paint(outgoing, mvp);
    if (!incoming) return;
    float o[2], moved[16], tex_matrix[9];
    vtransition_wipe_offset(&me->rect, f->progress, o);
    memcpy(moved, mvp, sizeof moved);
    vtransition_m4_translate(moved, o[0], o[1], 0);
    vtransition_wipe_tex_matrix(texbuf_matrix, me->rect.aspect, o, tex_matrix);
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, moved);
    if (!s) return;
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, tex_matrix);
    vcontext_shader_bind_textures(s, &tex);
    glDisable(GL_BLEND);
    // The corners serve as positions and as texture-coordinate input.
    voutput_stream_vertices(f->owner, me->rect.corners, sizeof me->rect.corners);
    voutput_stream_attrib(f->owner, VRES_A_VERTEX, 2, 0, 0);
    voutput_stream_attrib(f->owner, VRES_A_TEX_COORD, 2, 0, 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(VRES_A_VERTEX);
    glDisableVertexAttribArray(VRES_A_TEX_COORD);
    glBindVertexArray(0);
}

void vfilter_wipe_init(vfilter_wipe *me, voutput *owner) {
    me->props[0] = &me->z.z.duration.z;
    me->props[1] = &me->direction.z;
    vfilter_transition_init(&me->z, owner, &vfilter_wipe_class, _vfilter_wipe_paint, me->props, 2,
                            &vfilter_type_wipe);
    me->rect = vtransition_wipe_rect{};
    me->rect.edge_width = 0;
}

vfilter *vfilter_wipe_create(voutput *owner) {
    auto *me = static_cast<vfilter_wipe *>(
        cwu_obj_alloc(sizeof(vfilter_wipe), "cannot alloc vfilter_wipe object"));
    memset(static_cast<void *>(me), 0, sizeof *me);
    vfilter_wipe_init(me, owner);
    return &me->z.z;
}
