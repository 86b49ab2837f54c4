// Vertex-buffer geometry of rectangles and rounded rectangles. The vertex
// builders are pure functions; the setters put their result in a GL buffer,
// which (unlike a vertex array object) is shared between the contexts of a
// share group. Drawing binds a vertex array object of the drawing context.
#pragma once

#include <cstdint>

struct vgl_geometry {
    uint32_t buffer; // GL buffer name, 0 when none
    int count;       // vertices
    int mode;        // GL draw mode
};

enum {
    VGL_RECT_VERTICES = 4,
    VGL_ROUNDED_RECT_VERTICES = 134,
    VGL_QUARTER_SINE_ENTRIES = 129,
};

// sin(k x pi/256) for k = 0 to 128.
const float *vgl_quarter_sine_table(void);
void vgl_print_quarter_sine_table(void);

// (x, y) pairs of a triangle strip: (-hw,-hh) (hw,-hh) (-hw,hh) (hw,hh).
void vgl_rect_vertices(float hw, float hh, float out[2 * VGL_RECT_VERTICES]);
// (x, y) pairs of a triangle fan: the centre, four arcs of 33 points
// counter-clockwise from the upper right, and the first arc point again.
void vgl_rounded_rect_vertices(float hw, float hh, float r,
                               float out[2 * VGL_ROUNDED_RECT_VERTICES]);

// Need a current GL context.
void vgl_geometry_set_rect(vgl_geometry *g, float hw, float hh);
void vgl_geometry_set_rounded_rect(vgl_geometry *g, float hw, float hh, float r);
void vgl_geometry_release(vgl_geometry *g);
// Draws the geometry's positions as attribute 0 through `vao`, a vertex
// array object of the current context.
void vgl_geometry_draw(const vgl_geometry *g, uint32_t vao);
