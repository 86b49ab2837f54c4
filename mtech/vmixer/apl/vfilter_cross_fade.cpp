// The cross-fade: the incoming picture blended over the outgoing one with
// the progress as constant alpha.
#include "vfilter_transitions.h"

#include "vgl.h"

#include <cstring>

const cwu_class vfilter_cross_fade_class = {"vfilter_cross_fade", &vfilter_composer_class};

// Draws the picture (texbuf texture and matrix) over the frame, blended with
// constant alpha.
static void _vfilter_cross_fade_blend(vfilter *me, const float *mvp, const vcontext_tex *tex,
                                      const float *matrix, float alpha) {
    const vcontext_shader *s = vfilter_use_program(me, VFILTER_PROGRAM_TEX, mvp);
    if (!s) return;
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, matrix);
    vcontext_shader_bind_textures(s, tex);
    glEnable(GL_BLEND);
    glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    glBlendColor(0, 0, 0, alpha);
    vfilter_draw_quad(me, true);
}

static void _vfilter_cross_fade_paint(vfilter *me, const float *mvp) {
    if (vfilter_transition_paint_end(me, mvp)) return;
    const float p = me->progress;
    vfilter *outgoing = me->inputs[0], *incoming = me->inputs[1];
    vcontext_tex tex;
    float matrix[9];
    if (outgoing && incoming) {
        // The texbuf first: rendering it rebinds the framebuffer state.
        incoming->texbuf(incoming, &tex, matrix);
        glDisable(GL_BLEND);
        outgoing->paint(outgoing, mvp);
        _vfilter_cross_fade_blend(me, mvp, &tex, matrix, p);
    } else if (outgoing || incoming) {
        // One picture fades out of (or into) what lies under it. It is drawn
        // from its texbuf: a source that renders through texbufs of its own
        // rebinds the framebuffer while painting, which turns blending off.
        vfilter *only = outgoing ? outgoing : incoming;
        only->texbuf(only, &tex, matrix);
        _vfilter_cross_fade_blend(me, mvp, &tex, matrix, outgoing ? 1.0f - p : p);
    }
    glDisable(GL_BLEND);
}

void vfilter_cross_fade_init(vfilter_cross_fade *me, voutput *owner) {
    me->props[0] = &me->z.z.duration.z;
    vfilter_transition_init(&me->z, owner, &vfilter_cross_fade_class, _vfilter_cross_fade_paint,
                            me->props, 1, &vfilter_type_crossfade);
}

vfilter *vfilter_cross_fade_create(voutput *owner) {
    auto *me = static_cast<vfilter_cross_fade *>(
        cwu_obj_alloc(sizeof(vfilter_cross_fade), "cannot alloc vfilter_cross_fade object"));
    memset(static_cast<void *>(me), 0, sizeof *me);
    vfilter_cross_fade_init(me, owner);
    return &me->z.z;
}
