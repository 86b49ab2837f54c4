// Column-major 3 x 3 and 4 x 4 float matrices (element (row r, column c) at
// c x n + r, as GL takes them): the products and the transforms the filters
// build their model-view and texture matrices with. Pure functions, no GL.
#pragma once

// 4 x 4 matrices. The transforms multiply on the right: m becomes m x (the
// named transform), so that the one written last applies to a vertex first.
void vgl_m4_identity(float m[16]);
// out = a x b. out may be a or b.
void vgl_m4_mul(const float a[16], const float b[16], float out[16]);
void vgl_m4_translate(float m[16], float x, float y, float z);
void vgl_m4_scale(float m[16], float x, float y, float z);
// Rotations by `radians` about the named axis (counter-clockwise looking
// down the axis towards the origin).
void vgl_m4_rotate_x(float m[16], float radians);
void vgl_m4_rotate_y(float m[16], float radians);
void vgl_m4_rotate_z(float m[16], float radians);
// (x, y, z, 1) through m: clip coordinates.
void vgl_m4_apply(const float m[16], float x, float y, float z, float out[4]);

// 3 x 3 matrices (texture matrices of 2D points), m becoming m x (the named
// transform) as above.
void vgl_m3_identity(float m[9]);
// out = a x b. out may be a or b.
void vgl_m3_mul(const float a[9], const float b[9], float out[9]);
void vgl_m3_translate(float m[9], float x, float y);
void vgl_m3_scale(float m[9], float x, float y);
