// Flap: channel 0 (the flap) opens like a door hinged on its left edge,
// channel 1 (the inset) takes the room beside it.
#include "vfilter_compositions.h"

#include "vgl.h"
#include "voutput.h"

#include <cstring>

const cwu_class vfilter_flap_class = {"vfilter_flap", &vfilter_composer_class};

// A list that is null or too short yields the fallback, so with one entry, say 0.8, for the
// scales, the pair becomes 0.8 and 0.5. Only the upper end is checked: i must not be negative.
static float _list_item(const vfilter_prop_list &p, int32_t i, float fallback) {
    return i < p.value.count && p.value.items ? p.value.items[i] : fallback;
}

// One picture on a quad of half width hw (streamed: it changes every
// frame), its texture narrowed to the fraction shown.
static void _vfilter_flap_draw(vfilter *f, const float *mvp, const vcontext_tex *tex,
                               const float *tex_matrix, float narrow, float hw) {
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, mvp);
    if (!s) return;
    // The narrowing is done on a copy, so the caller's matrix keeps the whole picture.
    float m[9];
    memcpy(m, tex_matrix, sizeof(m));
    vcompo_m3_narrow(m, narrow);
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, m);
    vcontext_shader_bind_textures(s, tex);
    float quad[VFILTER_QUAD_BYTES / sizeof(float)];
    vfilter_quad_vertices(hw, 1.0f, 0, 0, quad);
    // Positions come first and texture coordinates start at VFILTER_QUAD_TEX_OFFSET, both eight
    // floats long, so twice the offset covers the two. The band strips that follow in the array
    // are left out of the upload.
    voutput_stream_vertices(f->owner, quad, VFILTER_QUAD_TEX_OFFSET * 2);
    voutput_stream_attrib(f->owner, VRES_A_VERTEX, 2, 0, 0);
    voutput_stream_attrib(f->owner, VRES_A_TEX_COORD, 2, 0, VFILTER_QUAD_TEX_OFFSET);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

static void _vfilter_flap_paint(vfilter *f, const float *mvp) {
    vfilter_flap *me = reinterpret_cast<vfilter_flap *>(f);
    // The tick has to come before progress is read, or the frame would be drawn for the time of
    // the previous paint.
    f->tick(f, vfilter_paint_time(f));
    // At rest only the outside channel is visible, so it is painted straight into the frame
    // without a texbuf, and the other input may be missing.
    if (f->progress == 0.0f) {
        vfilter_paint_through(f, f->outside_channel, mvp);
        return;
    }
    vcontext_tex tex[2];
    float matrix[2][9];
    // Both pictures are fetched before either is drawn, because rendering a texbuf switches
    // framebuffers. If one input is missing, nothing is drawn while progress is not 0.
    if (!vfilter_input_texbuf(f, 0, &tex[0], matrix[0]) ||
        !vfilter_input_texbuf(f, 1, &tex[1], matrix[1]))
        return;
    vcompo_flap_params p;
    p.angle = me->angle.value;
    p.scale[0] = _list_item(me->scale_lst, 0, 1.0f);
    p.scale[1] = _list_item(me->scale_lst, 1, 0.5f);
    p.margin[0] = _list_item(me->margin_lst, 0, 0.0f);
    p.margin[1] = _list_item(me->margin_lst, 1, 0.03f);
    p.frame_format = me->frame_format.value;
    const float a = vfilter_owner_aspect(f);
    // The same flag goes into the geometry and picks the drawing order below, so the two must stay
    // in step.
    const bool flap_outside = f->outside_channel == 0;
    vcompo_flap_frame fr;
    vcompo_flap_frame_at(&p, mvp, a, f->progress, flap_outside, &fr);
    // The picture of the outside channel last, over the other.
    if (flap_outside) {
        _vfilter_flap_draw(f, fr.inset_mvp, &tex[1], matrix[1], fr.inset_narrow, fr.inset_hw);
        _vfilter_flap_draw(f, fr.flap_mvp, &tex[0], matrix[0], fr.flap_narrow, fr.flap_hw);
    } else {
        _vfilter_flap_draw(f, fr.flap_mvp, &tex[0], matrix[0], fr.flap_narrow, fr.flap_hw);
        _vfilter_flap_draw(f, fr.inset_mvp, &tex[1], matrix[1], fr.inset_narrow, fr.inset_hw);
    }
}

void vfilter_flap_init(vfilter_flap *me, voutput *owner) {
    vfilter_composer_init(&me->z, owner);
    vfilter *f = &me->z.z;
    // Set after the base init, so that this class is the one that remains.
    f->z.clazz = &vfilter_flap_class;
    f->channel_count = VFILTER_FLAP_CHANNELS;
    // The order is that of vfilter_type_flap.defs: both arrays go to vfilter_init_props under a
    // single count. A new property needs an entry in each and a new number in the assertion.
    me->props[0] = &f->duration.z;
    me->props[1] = &me->angle.z;
    me->props[2] = &me->scale_lst.z;
    me->props[3] = &me->margin_lst.z;
    me->props[4] = &me->frame_format.z;
    CWU_ASSERT(vfilter_type_flap.def_count == 5);
    vfilter_init_props(f, me->props, vfilter_type_flap.defs, vfilter_type_flap.def_count);
    f->paint = _vfilter_flap_paint;
}

vfilter_flap *vfilter_flap_create(voutput *owner) {
    auto *me = static_cast<vfilter_flap *>(
        cwu_obj_alloc(sizeof(vfilter_flap), "cannot alloc vfilter_flap object"));
    // Fields that the init does not set start as zero.
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_flap_init(me, owner);
    return me;
}
