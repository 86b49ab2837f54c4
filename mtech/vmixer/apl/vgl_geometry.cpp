/*
 * Builds rectangle outlines as (x, y) pairs around the origin and keeps them in GL buffers ready
 * to draw. A setter computes the vertices on the stack, and _vgl_geometry_store uploads them and
 * records the count and draw mode that vgl_geometry_draw later uses. A vgl_geometry must start
 * zeroed, because a nonzero buffer name is taken as an old buffer to delete.
 */
#include "vgl_geometry.h"

#include "cwutil_obj.h"
#include "pbase_log.h"
#include "vgl.h"
#include "vgl_check.h"

#include <cmath>

const float *vgl_quarter_sine_table(void) {
    static float table[VGL_QUARTER_SINE_ENTRIES];
    static cwu_once once;
    if (cwu_once_enter(&once)) {
        // The last entry, k = 128, is sin(pi/2) = 1. The table also serves as cosine when read
        // backwards: cos(k x pi/256) is table[128 - k].
        for (int k = 0; k < VGL_QUARTER_SINE_ENTRIES; k++)
            table[k] = (float)std::sin(k * M_PI / 256.0);
        cwu_once_done(&once);
    }
    return table;
}

void vgl_print_quarter_sine_table(void) {
    const float *table = vgl_quarter_sine_table();
    for (int k = 0; k < VGL_QUARTER_SINE_ENTRIES; k++)
        pbase_log(PBASE_LOG_INFO, "vgl", "%.12gf,", (double)table[k]);
}

void vgl_rect_vertices(float hw, float hh, float out[2 * VGL_RECT_VERTICES]) {
    const float v[] = {-hw, -hh, hw, -hh, -hw, hh, hw, hh};
    for (int i = 0; i < 2 * VGL_RECT_VERTICES; i++)
        out[i] = v[i];
}

void vgl_rounded_rect_vertices(float hw, float hh, float r,
                               float out[2 * VGL_ROUNDED_RECT_VERTICES]) {
    const float *table = vgl_quarter_sine_table();
    // Centre of the upper right corner's circle; the other corners mirror it. r should lie between
    // 0 and the smaller of hw and hh, or the arcs cross. With r = 0 each arc collapses into its
    // corner.
    const float cx = hw - r, cy = hh - r;
    float *p = out;
    *p++ = 0.0f;
    *p++ = 0.0f;
    for (int arc = 0; arc < 4; arc++) {
        for (int k = 0; k <= 32; k++) {
            // Every fourth entry gives steps of pi/64, so 32 steps make a quarter turn. For hw =
            // 4, hh = 3, r = 1, arc 0 runs from (4, 2) to (3, 3) and arc 1 starts at (-3, 3); the
            // fan fills the straight edge between them.
            const float s = table[4 * k], c = table[128 - 4 * k];
            float x = 0, y = 0;
            switch (arc) {
            case 0:
                x = cx + r * c;
                y = cy + r * s;
                break;
            case 1:
                x = -cx - r * s;
                y = cy + r * c;
                break;
            case 2:
                x = -cx - r * c;
                y = -cy - r * s;
                break;
            default:
                x = cx + r * s;
                y = -cy - r * c;
                break;
            }
            *p++ = x;
            *p++ = y;
        }
    }
    *p++ = out[2];
    *p++ = out[3];
}

static void _vgl_geometry_store(vgl_geometry *g, const float *vertices, int count, int mode) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(count * 2 * sizeof(float)), vertices,
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GL_CHECK_ERROR();
    // The old buffer goes only after the new one is filled. Setting a geometry again therefore
    // replaces its buffer and does not leak it.
    if (g->buffer) {
        GLuint old = g->buffer;
        glDeleteBuffers(1, &old);
    }
    g->buffer = buffer;
    g->count = count;
    g->mode = mode;
}

void vgl_geometry_set_rect(vgl_geometry *g, float hw, float hh) {
    float v[2 * VGL_RECT_VERTICES];
    vgl_rect_vertices(hw, hh, v);
    _vgl_geometry_store(g, v, VGL_RECT_VERTICES, GL_TRIANGLE_STRIP);
}

void vgl_geometry_set_rounded_rect(vgl_geometry *g, float hw, float hh, float r) {
    float v[2 * VGL_ROUNDED_RECT_VERTICES];
    vgl_rounded_rect_vertices(hw, hh, r, v);
    _vgl_geometry_store(g, v, VGL_ROUNDED_RECT_VERTICES, GL_TRIANGLE_FAN);
}

void vgl_geometry_release(vgl_geometry *g) {
    if (g->buffer) {
        GLuint old = g->buffer;
        glDeleteBuffers(1, &old);
    }
    // Zeroed fields make a second release do nothing and a later draw return early.
    g->buffer = 0;
    g->count = 0;
    g->mode = 0;
}

void vgl_geometry_draw(const vgl_geometry *g, uint32_t vao) {
    if (!g->buffer || !vao)
        return;
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, g->buffer);
    glEnableVertexAttribArray(0);
    // The vertex array object records the buffer bound at this call, which is why the buffer is
    // bound first and may be unbound before the context's next use. Setting it at each draw lets
    // one vao serve many geometries.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays((GLenum)g->mode, 0, g->count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    GL_CHECK_ERROR();
}
