// The twist transition: the frame turns over in 24 vertical strips, the
// outgoing picture on their front faces and the incoming one on their backs,
// shaded by how far each strip has turned.
#include "vfilter_transitions.h"

#include "vgl.h"
#include "voutput.h"

#include <cstddef>
#include <cstring>

// Draws the frame as strips that turn over, as a depth-tested mesh made anew for the current
// progress. A paint first lets the shared end-frame check handle progress 0 and 1, then fetches
// both input textures and the program, and gives up quietly if one of them is not there. The mesh
// is streamed, while its index list stays in an element buffer that is made at the first such
// paint and kept. The front range is drawn with the outgoing texture, then the back range with the
// incoming one under reversed winding.
const cwu_class vfilter_twist_class = {"vfilter_twist", &vfilter_composer_class};

static const vres_shader_binding _twist_attributes[] = {
    {VRES_A_VERTEX, "a_vertex"},
    {VRES_A_TEX_COORD, "a_tex_coord"},
    {VRES_A_TEX_MODULATION, "a_tex_modulation"}};
static const vres_shader_binding _twist_uniforms[] = {
    {VRES_U_MVP_MATRIX, "u_mvp_matrix"},
    {VRES_U_TEX_MATRIX, "u_tex_matrix"},
    {VRES_U_TEX_SAMPLER, "u_tex_sampler"},
    {VRES_U_TEX_SAMPLER_AUX1, "u_tex_sampler_aux1"},
    {VRES_U_TEX_SAMPLER_AUX2, "u_tex_sampler_aux2"},
    {VRES_U_TEX_MODE, "u_tex_mode"}};
// A const at file level has internal linkage in C++; this extern declaration before the definition
// lets the registration code refer to the same layout.
extern const vres_shader_layout _vfilter_twist_layout;
const vres_shader_layout _vfilter_twist_layout = {
    _twist_attributes, (int32_t)(sizeof _twist_attributes / sizeof _twist_attributes[0]),
    _twist_uniforms, (int32_t)(sizeof _twist_uniforms / sizeof _twist_uniforms[0])};

vres_shader_def *vfilter_twist_shader_def(void) {
    // The first caller makes the definition inside the once block; later callers skip it and get
    // the same pointer.
    static cwu_once once;
    static vres_shader_def *def;
    if (cwu_once_enter(&once)) {
        def = vres_shader_def_create("twist", &_vfilter_twist_layout);
        cwu_once_done(&once);
    }
    return def;
}

// The program of the shader property's request, cached; null while the
// request has no loaded program. A new request replaces the cached one.
static const vcontext_shader *_vfilter_twist_program(vfilter_twist *me) {
    // The changed flag is used up here, so a new shader request drops the cached program once and
    // the lookup below starts afresh.
    if (me->shader.z.changed) {
        me->shader.z.changed = false;
        me->program = nullptr;
    }
    if (me->program) return me->program;
    auto *req = static_cast<vres *>(me->shader.value);
    if (!req) return nullptr;
    // The entry is loaded once into a local, so the null test, the kind test and the cast all see
    // the same pointer. A failed test caches nothing, and the next paint asks again.
    auto *entry = req->entry.load();
    if (!entry || !vcontext_is_kind(entry, &vcontext_shader_class)) return nullptr;
    auto *s = reinterpret_cast<const vcontext_shader *>(entry);
    if (!s->program) return nullptr;
    me->program = s;
    return s;
}

static void _vfilter_twist_draw_strips(const vtransition_twist_range &r) {
    if (r.strip_count <= 0) return;
    // With an element buffer bound, glDrawElements takes a byte offset in place of a pointer.
    // Strip 3, for example, starts 3 * VTWIST_STRIP_INDICES * 2 bytes in, as an index takes two
    // bytes.
    const size_t first = (size_t)r.first_strip * VTWIST_STRIP_INDICES * sizeof(uint16_t);
    glDrawElements(GL_TRIANGLE_STRIP, r.strip_count * VTWIST_STRIP_INDICES, GL_UNSIGNED_SHORT,
                   reinterpret_cast<void *>(first));
}

static void _vfilter_twist_paint(vfilter *f, const float *mvp) {
    if (vfilter_transition_paint_end(f, mvp)) return;
    auto *me = reinterpret_cast<vfilter_twist *>(f);
    vcontext_tex tex[2];
    float matrix[2][9];
    // This happens before any GL state is touched, so returning early leaves nothing to restore.
    for (int k = 0; k < 2; k++)
        if (!vfilter_input_texbuf(f, k, &tex[k], matrix[k]))
            return; // both pictures are needed in between
    float back[9];
    vtransition_twist_back_matrix(matrix[1], back);
    float m[16];
    memcpy(m, mvp, sizeof m);
    cwu_gl_m4_perspective_step(m, 10.0f, 0.9f);
    const vcontext_shader *s = _vfilter_twist_program(me);
    if (!s) return;
    glUseProgram((GLuint)s->program);
    vfilter_uniform_m4(s, VRES_U_MVP_MATRIX, m);
    glDisable(GL_BLEND);
    // The depth test runs reversed: the buffer is cleared to 0 and larger depths win. Writing must
    // be enabled before the clear, because glClear leaves the depth buffer alone while the depth
    // mask is off. The end of the paint puts back GL_LESS and a clear depth of 1.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_TRUE);
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT);

    vtransition_twist_mesh mesh;
    const int visible = vtransition_twist_mesh_make(&mesh, vfilter_owner_aspect(f), f->progress,
                                                    me->left_to_right, me->turn_down);
    voutput *owner = f->owner;
    // The whole mesh struct goes up as one block, so the attributes below are found by their
    // offsetof within it and follow any change to its layout.
    voutput_stream_vertices(owner, &mesh, sizeof mesh);
    voutput_stream_attrib(owner, VRES_A_TEX_MODULATION, 1, 0,
                          offsetof(vtransition_twist_mesh, modulation));
    voutput_stream_attrib(owner, VRES_A_VERTEX, 3, 0, offsetof(vtransition_twist_mesh, position));
    voutput_stream_attrib(owner, VRES_A_TEX_COORD, 2, 0,
                          offsetof(vtransition_twist_mesh, tex_coord));
    // The element buffer binding is part of the vertex array state, so the buffer is bound in this
    // paint even when it already exists; the index data is uploaded once.
    if (!me->index_buffer) {
        glGenBuffers(1, &me->index_buffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, me->index_buffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, VTWIST_INDICES * sizeof(uint16_t),
                     vtransition_twist_indices(), GL_STATIC_DRAW);
    } else {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, me->index_buffer);
    }
    vtransition_twist_range front, back_range;
    vtransition_twist_ranges(visible, me->left_to_right, &front, &back_range);

    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, matrix[0]);
    vcontext_shader_bind_textures(s, &tex[0]);
    _vfilter_twist_draw_strips(front);
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, back);
    vcontext_shader_bind_textures(s, &tex[1]);
    // Strips that have turned over show the opposite winding, so the front face is swapped for the
    // back range and set back at the end of the paint.
    voutput_front_face_reversed(owner);
    _vfilter_twist_draw_strips(back_range);

    glDisableVertexAttribArray(VRES_A_TEX_MODULATION);
    glDisableVertexAttribArray(VRES_A_VERTEX);
    glDisableVertexAttribArray(VRES_A_TEX_COORD);
    glBindVertexArray(0);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClearDepth(1.0);
    voutput_front_face(owner);
}

static void _vfilter_twist_release_gl_extra(vfilter *f) {
    auto *me = reinterpret_cast<vfilter_twist *>(f);
    me->program = nullptr;
    if (me->index_buffer) {
        glDeleteBuffers(1, &me->index_buffer);
        // Zeroing the name makes the next paint build the buffer again and keeps the dealloc from
        // deleting it a second time.
        me->index_buffer = 0;
    }
}

static void _vfilter_twist_dealloc(void *obj) {
    auto *me = static_cast<vfilter_twist *>(obj);
    // Painted without outputs, nothing has released the index buffer.
    if (me->index_buffer) {
        voutput_gl_scope scope(me->z.z.owner);
        if (scope.ok()) glDeleteBuffers(1, &me->index_buffer);
        me->index_buffer = 0;
    }
    me->super_dealloc(obj);
}

void vfilter_twist_init(vfilter_twist *me, voutput *owner) {
    me->props[0] = &me->shader.z;
    me->props[1] = &me->z.z.duration.z;
    vfilter_transition_init(&me->z, owner, &vfilter_twist_class, _vfilter_twist_paint, me->props, 2,
                            &vfilter_type_twist);
    // The base dealloc can be saved only after the base init has set it; the override then calls
    // it last, since it still reads the owner and the buffer before that.
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _vfilter_twist_dealloc;
    me->z.z.release_gl_extra = _vfilter_twist_release_gl_extra;
    me->program = nullptr;
    me->left_to_right = true;
    me->turn_down = false;
    me->index_buffer = 0;
}

vfilter *vfilter_twist_create(voutput *owner) {
    auto *me = static_cast<vfilter_twist *>(
        cwu_obj_alloc(sizeof(vfilter_twist), "cannot alloc vfilter_twist object"));
    memset(static_cast<void *>(me), 0, sizeof *me);
    vfilter_twist_init(me, owner);
    return &me->z.z;
}
