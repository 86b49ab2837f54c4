// Cockpit: the connected inputs as screens on a wall that bends and moves
// back as the composition runs, with a fading reflection below.
#include "vfilter_compositions.h"

#include "cwutil_err.h"
#include "vgl.h"
#include "voutput.h"

#include <cstdlib>
#include <cstring>

// Collects a texture from each connected input, packs the screens into one vertex buffer and draws
// that buffer twice with different matrices, first as the wall and then as its blended reflection.
// At progress 0 it skips all this and paints the outside channel directly. The clock is ticked at
// the start of paint, and its progress, with the screen count and properties, decides whether the
// vertices are rebuilt. Vertices, buffer and vertex array persist between paints until GL release
// or destruction.
const cwu_class vfilter_cockpit_class = {"vfilter_cockpit", &vfilter_composer_class};

// The vertex data for the screens, progress and properties; written again
// (a new store) only when one of them changed.
static void _vfilter_cockpit_build(vfilter_cockpit *me, int32_t n, int32_t o, float progress) {
    const float reflection = me->reflection.value, gap = me->gap_h.value;
    // The floats are compared exactly, because any step of the clock must give new vertices. The
    // raw progress is stored and compared; easing is applied only when the vertices are computed.
    if (n == me->built_screens && o == me->built_outside && progress == me->built_progress &&
        reflection == me->built_reflection && gap == me->built_gap_h && me->buffer)
        return;
    const size_t bytes = vcompo_cockpit_float_count(n) * sizeof(float);
    // The array's size depends only on the screen count, so a change of progress or properties
    // reuses the allocation. Old contents need not survive, since the whole array is computed
    // again.
    if (n != me->built_screens || !me->vertices) {
        free(me->vertices);
        me->vertices = static_cast<float *>(malloc(bytes));
        if (!me->vertices) CWU_FATAL(CWU_ERR_NO_SPACE, "cannot alloc vfilter_cockpit vertices");
        me->vertex_bytes = bytes;
    }
    const float a = vfilter_owner_aspect(&me->z.z);
    vcompo_cockpit_vertices(n, o, a, gap, reflection, vcompo_ease(progress), me->vertices);
    if (!me->buffer) glGenBuffers(1, &me->buffer);
    if (!me->vao) glGenVertexArrays(1, &me->vao);
    glBindVertexArray(me->vao);
    glBindBuffer(GL_ARRAY_BUFFER, me->buffer);
    // Rewritten on every animated frame: a dynamic store, replaced whole.
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, me->vertices, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(VRES_A_VERTEX);
    glVertexAttribPointer(VRES_A_VERTEX, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(VRES_A_TEX_COORD);
    // With a buffer bound, the last argument is a byte offset into it: positions come first, then
    // texture coordinates, then modulation, each tightly packed in its own block.
    glVertexAttribPointer(VRES_A_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<void *>(vcompo_cockpit_tex_offset(n)));
    // The modulation pointer is set but its array is not enabled here; paint switches it on for
    // the reflection alone.
    glVertexAttribPointer(VRES_A_TEX_MODULATION, 1, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<void *>(vcompo_cockpit_modulation_offset(n)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    me->built_screens = n;
    me->built_outside = o;
    me->built_progress = progress;
    me->built_reflection = reflection;
    me->built_gap_h = gap;
}

static void _vfilter_cockpit_paint(vfilter *f, const float *mvp) {
    vfilter_cockpit *me = reinterpret_cast<vfilter_cockpit *>(f);
    // The tick must come before progress is read, or the frame would show the previous clock
    // position.
    f->tick(f, vfilter_paint_time(f));
    if (f->progress == 0.0f) {
        vfilter_paint_through(f, f->outside_channel, mvp);
        return;
    }
    vcontext_tex tex[VFILTER_COCKPIT_CHANNELS];
    float matrix[VFILTER_COCKPIT_CHANNELS][9];
    int32_t n = 0, o = 0;
    // Empty channels are skipped and the rest packed together, so screen numbers can differ from
    // channel numbers. With channels 0, 2 and 3 connected and 2 outside, n becomes 3 and o becomes
    // 1.
    for (int32_t c = 0; c < f->channel_count; c++) {
        if (!vfilter_input_texbuf(f, c, &tex[n], matrix[n])) continue;
        if (c == f->outside_channel) o = n;
        n++;
    }
    if (n == 0) return;
    _vfilter_cockpit_build(me, n, o, f->progress);

    float m[16];
    memcpy(m, mvp, sizeof(m));
    cwu_gl_m4_perspective_step(m, 6.0f, 0.0f);
    glBindVertexArray(me->vao);

    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, m);
    // The enabled state belongs to the bound vertex array, and the reflection pass of the previous
    // paint left it on.
    glDisableVertexAttribArray(VRES_A_TEX_MODULATION);
    for (int32_t k = 0; s && k < n; k++) {
        vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, matrix[k]);
        vcontext_shader_bind_textures(s, &tex[k]);
        glDrawArrays(GL_TRIANGLE_STRIP, k * VCOMPO_COCKPIT_SCREEN_VERTICES,
                     VCOMPO_COCKPIT_SCREEN_VERTICES);
    }

    // The reflection: below the wall, half as high, the lower half of each
    // picture upside down, fading out downwards.
    float r[16];
    memcpy(r, m, sizeof(r));
    // A wall edge at y = 1 lands at -1 - gap and one at y = -1 at -2 - gap; a gap of 0.1 gives
    // -1.1 and -2.1.
    vcompo_m4_translate(r, 0, -1.5f - me->reflection_gap.value, 0);
    vcompo_m4_scale(r, 1, 0.5f, 1);
    s = vfilter_use_program(f, VFILTER_PROGRAM_TEX_COLOR, r);
    if (s) {
        vfilter_uniform_i1(s, VRES_U_MODE, VRES_TEX_COLOR_MODE_FADE);
        glEnableVertexAttribArray(VRES_A_TEX_MODULATION);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (int32_t k = 0; k < n; k++) {
            float mirrored[9];
            memcpy(mirrored, matrix[k], sizeof(mirrored));
            // Together these map v to 0.5 - 0.5v before the input's own matrix: v = 1 reads the
            // picture's bottom edge and v = 0 its middle.
            vcompo_m3_translate(mirrored, 0, 0.5f);
            vcompo_m3_scale(mirrored, 1, -0.5f);
            vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, mirrored);
            vcontext_shader_bind_textures(s, &tex[k]);
            glDrawArrays(GL_TRIANGLE_STRIP, k * VCOMPO_COCKPIT_SCREEN_VERTICES,
                         VCOMPO_COCKPIT_SCREEN_VERTICES);
        }
        glDisable(GL_BLEND);
    }
    glBindVertexArray(0);
}

static void _vfilter_cockpit_release_gl_extra(vfilter *f) {
    vfilter_cockpit *me = reinterpret_cast<vfilter_cockpit *>(f);
    // The buffer is deleted directly inside the owner's GL scope, while the vertex array goes
    // through the drop helper because it belongs to the painting context.
    if (me->buffer) {
        voutput_gl_scope scope(f->owner);
        glDeleteBuffers(1, &me->buffer);
        me->buffer = 0;
    }
    vfilter_compo_drop_vertex_array(f, &me->vao);
    free(me->vertices);
    me->vertices = nullptr;
    me->vertex_bytes = 0;
    // Paint never builds at a negative progress, so this value cannot match and the next build
    // runs in full.
    me->built_progress = -1;
    me->built_screens = 0;
}

static void _vfilter_cockpit_dealloc(void *obj) {
    vfilter_cockpit *me = static_cast<vfilter_cockpit *>(obj);
    // This has to precede super_dealloc, because the release still uses the filter and its owner.
    if (me->buffer || me->vao || me->vertices) _vfilter_cockpit_release_gl_extra(&me->z.z);
    me->super_dealloc(obj);
}

void vfilter_cockpit_init(vfilter_cockpit *me, voutput *owner) {
    vfilter_composer_init(&me->z, owner);
    vfilter *f = &me->z.z;
    f->z.clazz = &vfilter_cockpit_class;
    me->super_dealloc = f->z.dealloc;
    f->z.dealloc = _vfilter_cockpit_dealloc;
    f->channel_count = VFILTER_COCKPIT_CHANNELS;
    me->props[0] = &f->duration.z;
    me->props[1] = &me->gap_h.z;
    me->props[2] = &me->reflection.z;
    me->props[3] = &me->reflection_gap.z;
    CWU_ASSERT(vfilter_type_cockpit.def_count == 4);
    vfilter_init_props(f, me->props, vfilter_type_cockpit.defs, vfilter_type_cockpit.def_count);
    f->paint = _vfilter_cockpit_paint;
    f->release_gl_extra = _vfilter_cockpit_release_gl_extra;
    me->buffer = 0;
    me->vao = 0;
    me->vertices = nullptr;
    me->vertex_bytes = 0;
    me->built_progress = -1;
    me->built_reflection = 0;
    me->built_gap_h = 0;
    me->built_screens = 0;
    me->built_outside = -1;
}

vfilter_cockpit *vfilter_cockpit_create(voutput *owner) {
    auto *me = static_cast<vfilter_cockpit *>(
        cwu_obj_alloc(sizeof(vfilter_cockpit), "cannot alloc vfilter_cockpit object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_cockpit_init(me, owner);
    return me;
}
