// The GL side of the filter base: the quad with its outer-fill band strips,
// the texbuf (render to texture), the release of GL objects and the program
// helpers of subclasses.
#include "vfilter.h"

#include "cwutil_err.h"
#include "pbase_log.h"
#include "vcontext.h"
#include "vgl.h"
#include "voutput.h"

#include <algorithm>
#include <cstring>
#include <optional>

// The matrix handed out with a texbuf: the picture fills its texture exactly, so texture
// coordinates pass through unchanged.
static const float _identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The quad ------------------------------------------------------------------

void vfilter_quad_vertices(float hw, float hh, float bw, float bh,
                           float out[VFILTER_QUAD_BYTES / sizeof(float)]) {
    // Bands that are absent stay all zero, which gives strips without area. The floats are laid
    // out as 0 to 7 positions, 8 to 15 texture coordinates, 16 to 31 the side bands and 32 to 47
    // the top and bottom bands.
    memset(out, 0, VFILTER_QUAD_BYTES);
    // Strip order: bottom left, bottom right, top left, top right. The texture corners follow the
    // same order, with (0, 0) at the bottom left.
    const float pos[8] = {-hw, -hh, hw, -hh, -hw, hh, hw, hh};
    const float tex[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    memcpy(out, pos, sizeof pos);
    memcpy(out + 8, tex, sizeof tex);
    if (bw > 0) {
        // The side bands run over the full height from -1 to 1, whatever hh is. With hw 1.2 and bw
        // 0.3 they cover x from -1.5 to -1.2 and from 1.2 to 1.5.
        const float side[16] = {-(hw + bw), -1, -hw,     -1, -(hw + bw), 1, -hw,     1,
                                hw,         -1, hw + bw, -1, hw,         1, hw + bw, 1};
        memcpy(out + 16, side, sizeof side);
    }
    if (bh > 0) {
        // With side bands present the top and bottom bands are widened to reach over the corners.
        // With hh 0.8 and bh 0.2 they cover y from 0.8 to 1 and from -1 to -0.8.
        const float w = bw > 0 ? hw + bw : hw;
        const float tb[16] = {-w, hh,         w, hh,         -w, hh + bh, w, hh + bh,
                              -w, -(hh + bh), w, -(hh + bh), -w, -hh,     w, -hh};
        memcpy(out + 32, tb, sizeof tb);
    }
}

void vfilter_set_quad_size(vfilter *me, float hw, float hh, float bw, float bh) {
    me->quad_hw = hw;
    me->quad_hh = hh;
    me->band_w = bw;
    me->band_h = bh;
    // Only the numbers are stored here, so no GL context is needed. The next draw uploads the new
    // vertices.
    me->quad_built = false;
}

static void _vfilter_build_quad(vfilter *me) {
    float data[VFILTER_QUAD_BYTES / sizeof(float)];
    vfilter_quad_vertices(me->quad_hw, me->quad_hh, me->band_w, me->band_h, data);
    if (!me->quad_buffer) glGenBuffers(1, &me->quad_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, me->quad_buffer);
    glBufferData(GL_ARRAY_BUFFER, VFILTER_QUAD_BYTES, data, GL_STATIC_DRAW);
    // The attribute pointers are set once. They refer to the buffer by name, and a rebuild refills
    // that same buffer, so they stay valid. The buffer has to be bound before this block, as the
    // pointer calls record it.
    if (!me->quad_vao) {
        glGenVertexArrays(1, &me->quad_vao);
        glBindVertexArray(me->quad_vao);
        glEnableVertexAttribArray(VRES_A_VERTEX);
        glVertexAttribPointer(VRES_A_VERTEX, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(VRES_A_TEX_COORD);
        glVertexAttribPointer(VRES_A_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0,
                              reinterpret_cast<void *>(VFILTER_QUAD_TEX_OFFSET));
    }
    me->quad_built = true;
}

void vfilter_draw_quad(vfilter *me, bool with_tex_coords) {
    if (!me->quad_built) _vfilter_build_quad(me);
    glBindVertexArray(me->quad_vao);
    // The switch is stored in the vertex array, so it is turned back on after the draw. Otherwise
    // the next textured quad would get no coordinates.
    if (!with_tex_coords) glDisableVertexAttribArray(VRES_A_TEX_COORD);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (!with_tex_coords) glEnableVertexAttribArray(VRES_A_TEX_COORD);
    glBindVertexArray(0);
}

// Expects the quad's vertex array and its buffer to be bound, and leaves the position pointer at
// the given offset.
static void _vfilter_draw_strip_at(size_t offset) {
    glVertexAttribPointer(VRES_A_VERTEX, 2, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<void *>(offset));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void vfilter_draw_bands(vfilter *me) {
    if (!me->quad_built) _vfilter_build_quad(me);
    glBindVertexArray(me->quad_vao);
    // Binding the vertex array does not bring back the array buffer binding, and the strip
    // pointers below are taken from whatever is bound there.
    glBindBuffer(GL_ARRAY_BUFFER, me->quad_buffer);
    glDisableVertexAttribArray(VRES_A_TEX_COORD);
    if (me->band_w > 0) {
        _vfilter_draw_strip_at(VFILTER_QUAD_SIDE_BANDS_OFFSET);
        _vfilter_draw_strip_at(VFILTER_QUAD_SIDE_BANDS_OFFSET + VFILTER_BAND_STRIP_BYTES);
    }
    if (me->band_h > 0) {
        _vfilter_draw_strip_at(VFILTER_QUAD_TOP_BANDS_OFFSET);
        _vfilter_draw_strip_at(VFILTER_QUAD_TOP_BANDS_OFFSET + VFILTER_BAND_STRIP_BYTES);
    }
    // Back to the start of the buffer: vfilter_draw_quad relies on the pointer set when the array
    // was built and would otherwise draw a band.
    glVertexAttribPointer(VRES_A_VERTEX, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(VRES_A_TEX_COORD);
    glBindVertexArray(0);
}

// Release ---------------------------------------------------------------------

void vfilter_drop_vertex_array(vfilter *me, uint32_t *vao) {
    if (!*vao) return;
    voutput_gl_scope scope(me->owner);
    voutput_drop_vertex_array(me->owner, *vao, scope.painting());
    *vao = 0;
}

static bool _vfilter_has_texbuf(const vfilter *me) {
    return me->_texbuf_fb || me->texbuf_tex.name[0] || me->_texbuf_depth_rb;
}

// Needs a current context of the share group. Textures and renderbuffers are shared and can be
// deleted directly, but framebuffers belong to one context, so the flag tells the owner whether
// that one is current.
static void _vfilter_texbuf_free_in(vfilter *me, bool painting) {
    if (me->texbuf_tex.name[0]) vcontext_delete_textures(&me->texbuf_tex);
    // Clearing the names is what makes _vfilter_has_texbuf answer false, so a second release does
    // nothing and the next texbuf paint creates everything anew.
    me->texbuf_tex = vcontext_tex{};
    GLuint rbs[2] = {me->_texbuf_depth_rb, me->_texbuf_ms_rb};
    for (GLuint rb : rbs)
        if (rb) glDeleteRenderbuffers(1, &rb);
    voutput_drop_framebuffer(me->owner, me->_texbuf_fb, painting);
    voutput_drop_framebuffer(me->owner, me->_texbuf_ms_fb, painting);
    me->_texbuf_fb = me->_texbuf_ms_fb = 0;
    me->_texbuf_depth_rb = me->_texbuf_ms_rb = 0;
}

void vfilter_texbuf_free(vfilter *me) {
    if (!_vfilter_has_texbuf(me)) return;
    voutput_gl_scope scope(me->owner);
    // Without a context the names are kept, so a later call can still free them.
    if (scope.ok()) _vfilter_texbuf_free_in(me, scope.painting());
}

// Frees the quad and the texbuf; answers whether there was anything.
static bool _vfilter_release_base_gl(vfilter *me, const voutput_gl_scope &scope) {
    const bool has_quad = me->quad_vao || me->quad_buffer;
    const bool has_texbuf = _vfilter_has_texbuf(me);
    if (!has_quad && !has_texbuf) return false;
    if (!scope.ok()) {
        // No context of the share group can be had: the names stay allocated.
        pbase_log(PBASE_LOG_WARNING, "vfilter", "GL objects of a filter left without a context");
        return false;
    }
    if (has_texbuf) _vfilter_texbuf_free_in(me, scope.painting());
    if (has_quad) {
        if (me->quad_buffer) glDeleteBuffers(1, &me->quad_buffer);
        voutput_drop_vertex_array(me->owner, me->quad_vao, scope.painting());
        me->quad_buffer = 0;
        me->quad_vao = 0;
        // The next draw then builds both the buffer and the vertex array again.
        me->quad_built = false;
    }
    return true;
}

bool _vfilter_release_gl(vfilter *me) {
    std::optional<voutput_gl_scope> scope;
    const bool has_objects = me->quad_vao || me->quad_buffer || _vfilter_has_texbuf(me);
    // The scope is opened only if there is something to release, and it stays open until the
    // function returns, so the extra hook runs inside it too. It is dereferenced below only when
    // has_objects is true, which implies it was created.
    if (has_objects || me->release_gl_extra) scope.emplace(me->owner);
    const bool released = has_objects && _vfilter_release_base_gl(me, *scope);
    if (me->release_gl_extra) me->release_gl_extra(me);
    // Tells only about the quad and the texbuf. What the extra hook released is not counted.
    return released;
}

// Does not call release_gl_extra: a subclass with GL objects of its own has to give them back in
// its dealloc before chaining up, as the flat composition does.
void _vfilter_release_gl_at_destroy(vfilter *me) {
    if (!(me->quad_vao || me->quad_buffer || _vfilter_has_texbuf(me))) return;
    voutput_gl_scope scope(me->owner);
    _vfilter_release_base_gl(me, scope);
}

// The texbuf ------------------------------------------------------------------

static void _vfilter_texbuf_size(const vfilter *me, int32_t *w, int32_t *h) {
    *w = me->output_format ? me->output_format->width : 0;
    *h = me->output_format ? me->output_format->height : 0;
    if ((*w <= 0 || *h <= 0) && me->owner) {
        // A filter without a format of its own renders at the output's size.
        *w = me->owner->base_fb.width;
        *h = me->owner->base_fb.height;
    }
    // With no usable size anywhere a 1 by 1 texbuf is made, since a framebuffer with an empty
    // attachment would be incomplete.
    if (*w <= 0 || *h <= 0) *w = *h = 1;
    // The colour texture and the depth renderbuffer both have limits; a
    // format beyond them renders at the largest size they take.
    if (me->owner && me->owner->context) {
        const vcontext *ctx = me->owner->context;
        const int32_t limit = std::min(ctx->max_texture_size, ctx->max_renderbuffer_size);
        // Each side is cut by itself: at a limit of 4096, 7680 by 4320 becomes 4096 by 4096. The
        // picture still fills the texture, because the texbuf paint scales by the owner's aspect
        // and not by these sizes. A limit of 0 cuts nothing.
        if (limit > 0) {
            *w = std::min(*w, limit);
            *h = std::min(*h, limit);
        }
    }
}

// Leaves the new framebuffer bound. The caller must have freed an earlier texbuf, as the names are
// overwritten.
static void _vfilter_texbuf_create(vfilter *me, int32_t w, int32_t h) {
    glGenFramebuffers(1, &me->_texbuf_fb);
    glBindFramebuffer(GL_FRAMEBUFFER, me->_texbuf_fb);
    vcontext_gen_textures(&me->texbuf_tex, VCONTEXT_TEX_RGB);
    vcontext_set_texture_params(&me->texbuf_tex, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, (GLuint)me->texbuf_tex.name[0]);
    // Storage only: the contents are undefined until painted, which is why vfilter_texbuf_paint
    // forces a repaint after creating.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           (GLuint)me->texbuf_tex.name[0], 0);
    glGenRenderbuffers(1, &me->_texbuf_depth_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, me->_texbuf_depth_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              me->_texbuf_depth_rb);
    // Checked once both attachments are in place, since completeness depends on the two together.
    gl_check_framebuffer(__FILE__, __LINE__);
    GL_CHECK_ERROR();
    memcpy(me->texbuf_matrix, _identity3, sizeof _identity3);
    me->texbuf_width = w;
    me->texbuf_height = h;
}

void vfilter_texbuf_paint(vfilter *me, vcontext_tex *tex, float matrix[9]) {
    // A static texbuf is painted again only when marked dirty, any other on every call. The mark
    // is cleared before painting, so one set during the paint survives for the next call.
    bool repaint = me->texbuf_dirty || !me->texbuf_static;
    me->texbuf_dirty = false;
    if (me->texbuf_resize) {
        // Passing true means the framebuffers are deleted on the spot, so this function must run
        // in the owner's painting context.
        if (_vfilter_has_texbuf(me)) _vfilter_texbuf_free_in(me, true);
        me->texbuf_resize = false;
    }
    int32_t w = 0, h = 0;
    _vfilter_texbuf_size(me, &w, &h);
    // A format that changed without a resize request still gets a texbuf of
    // its size rather than a viewport larger than the texture.
    if (me->_texbuf_fb && (w != me->texbuf_width || h != me->texbuf_height))
        _vfilter_texbuf_free_in(me, true);
    if (!me->_texbuf_fb) {
        _vfilter_texbuf_create(me, w, h);
        repaint = true;
    }
    if (repaint && me->owner) {
        // The paint below may ask inputs for texbufs of their own, which nests these calls. Each
        // push therefore needs its pop, so that the outer picture goes on in its own framebuffer.
        voutput_push_framebuffer(me->owner, me->_texbuf_fb, w, h);
        // Parts that the filter does not cover come out black rather than showing the previous
        // frame.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const float a = vfilter_owner_aspect(me);
        // Filters draw with x from -aspect to aspect and y from -1 to 1. Scaling x by 1/a fits
        // that into the viewport: at 16:9, x = 1.778 lands on 1.
        const float mvp[16] = {1.0f / a, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        me->paint(me, mvp);
        voutput_pop_framebuffer(me->owner);
    }
    *tex = me->texbuf_tex;
    // The caller gets the texture names but not their ownership: the filter still frees them, on a
    // resize for instance.
    memcpy(matrix, me->texbuf_matrix, sizeof(me->texbuf_matrix));
}

bool vfilter_input_texbuf(vfilter *me, int32_t c, vcontext_tex *tex, float matrix[9]) {
    // A channel out of range counts as an empty one. On false, tex and matrix are left unwritten,
    // so callers must check the answer before using them.
    vfilter *in = c >= 0 && c < me->channel_count ? me->inputs[c] : nullptr;
    if (!in) return false;
    in->texbuf(in, tex, matrix);
    return true;
}

// Programs --------------------------------------------------------------------

const vcontext_shader *vfilter_use_program(vfilter *me, int32_t which, const float *mvp) {
    if (!me->owner || !me->owner->context || which < 0 || which >= VCONTEXT_DEFAULT_SHADERS)
        return nullptr;
    const vcontext_shader *s = me->owner->context->shaders[which];
    if (!s || !s->program) return nullptr;
    // The uniform helpers act on the program in use, so they may be called only after this. A null
    // mvp leaves the matrix the program had before.
    glUseProgram((GLuint)s->program);
    if (mvp) vfilter_uniform_m4(s, VRES_U_MVP_MATRIX, mvp);
    return s;
}

void vfilter_uniform_m4(const vcontext_shader *s, int32_t slot, const float *m) {
    const int32_t loc = vcontext_shader_location(s, slot);
    // A negative location means the program has no such uniform, and the value is dropped quietly.
    // Callers can thus set the same uniforms on different programs. The other helpers do the same.
    if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, m);
}

void vfilter_uniform_m3(const vcontext_shader *s, int32_t slot, const float *m) {
    const int32_t loc = vcontext_shader_location(s, slot);
    if (loc >= 0) glUniformMatrix3fv(loc, 1, GL_FALSE, m);
}

void vfilter_uniform_f4(const vcontext_shader *s, int32_t slot, const float *v) {
    const int32_t loc = vcontext_shader_location(s, slot);
    if (loc >= 0) glUniform4fv(loc, 1, v);
}

void vfilter_uniform_f1(const vcontext_shader *s, int32_t slot, float v) {
    const int32_t loc = vcontext_shader_location(s, slot);
    if (loc >= 0) glUniform1f(loc, v);
}

void vfilter_uniform_i1(const vcontext_shader *s, int32_t slot, int32_t v) {
    const int32_t loc = vcontext_shader_location(s, slot);
    if (loc >= 0) glUniform1i(loc, v);
}

void vfilter_color_rgba(int32_t color, float out[4]) {
    // Red sits in the top byte and alpha in the lowest. The shifts are done unsigned so that a
    // colour with the top bit set brings in no sign bits: 0xff800040 gives 1, 0.502, 0 and 0.251.
    const uint32_t c = uint32_t(color);
    out[0] = float((c >> 24) & 0xff) / 255.0f;
    out[1] = float((c >> 16) & 0xff) / 255.0f;
    out[2] = float((c >> 8) & 0xff) / 255.0f;
    out[3] = float(c & 0xff) / 255.0f;
}

void vfilter_uniform_color(const vcontext_shader *s, int32_t color) {
    float rgba[4];
    vfilter_color_rgba(color, rgba);
    vfilter_uniform_f4(s, VRES_U_COLOR, rgba);
    // The mode goes with the colour, so that the shader reads it from the uniform. The program
    // must already be in use.
    vfilter_uniform_i1(s, VRES_U_MODE, VRES_COLOR_MODE_UNIFORM);
}
