#include "vgl_matrix.h"

#include <algorithm>
#include <cmath>

// out = a x b for n x n column-major matrices, through a copy so that out
// may be a or b.
static void _vgl_mul(const float *a, const float *b, float *out, int n) {
    float r[16];
    for (int col = 0; col < n; col++)
        for (int row = 0; row < n; row++) {
            float s = 0;
            for (int k = 0; k < n; k++)
                s += a[k * n + row] * b[col * n + k];
            r[col * n + row] = s;
        }
    std::copy(r, r + n * n, out);
}

static void _vgl_identity(float *m, int n) {
    for (int i = 0; i < n * n; i++)
        m[i] = (i % (n + 1) == 0) ? 1.0f : 0.0f;
}

void vgl_m4_identity(float m[16]) {
    _vgl_identity(m, 4);
}

void vgl_m4_mul(const float a[16], const float b[16], float out[16]) {
    _vgl_mul(a, b, out, 4);
}

void vgl_m4_translate(float m[16], float x, float y, float z) {
    for (int row = 0; row < 4; row++)
        m[12 + row] += m[row] * x + m[4 + row] * y + m[8 + row] * z;
}

void vgl_m4_scale(float m[16], float x, float y, float z) {
    for (int row = 0; row < 4; row++) {
        m[row] *= x;
        m[4 + row] *= y;
        m[8 + row] *= z;
    }
}

// m x R where R rotates within the plane of axes i and j: column i becomes
// (c, s) and column j (-s, c) in that plane.
static void _vgl_m4_rotate(float m[16], int i, int j, float radians) {
    const float c = std::cos(radians), s = std::sin(radians);
    for (int row = 0; row < 4; row++) {
        const float mi = m[i * 4 + row], mj = m[j * 4 + row];
        m[i * 4 + row] = mi * c + mj * s;
        m[j * 4 + row] = mj * c - mi * s;
    }
}

void vgl_m4_rotate_x(float m[16], float radians) {
    _vgl_m4_rotate(m, 1, 2, radians);
}

void vgl_m4_rotate_y(float m[16], float radians) {
    _vgl_m4_rotate(m, 2, 0, radians);
}

void vgl_m4_rotate_z(float m[16], float radians) {
    _vgl_m4_rotate(m, 0, 1, radians);
}

void vgl_m4_apply(const float m[16], float x, float y, float z, float out[4]) {
    for (int row = 0; row < 4; row++)
        out[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
}

void vgl_m3_identity(float m[9]) {
    _vgl_identity(m, 3);
}

void vgl_m3_mul(const float a[9], const float b[9], float out[9]) {
    _vgl_mul(a, b, out, 3);
}

void vgl_m3_translate(float m[9], float x, float y) {
    for (int row = 0; row < 3; row++)
        m[6 + row] += m[row] * x + m[3 + row] * y;
}

void vgl_m3_scale(float m[9], float x, float y) {
    for (int row = 0; row < 3; row++) {
        m[row] *= x;
        m[3 + row] *= y;
    }
}
