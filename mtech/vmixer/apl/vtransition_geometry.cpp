/*
 * Computes the matrices, vertices and strip ranges behind the wipe, cube and twist transitions
 * from an aspect and a progress value. A wipe rectangle is made once per aspect, direction and
 * edge width; its offset is then computed for each progress and also goes into the texture matrix.
 * The cube composes its two face matrices from the translate and rotate helpers. For the twist,
 * the count returned by the mesh function is what selects the front and back strips of the shared
 * index list. That list is the only state kept between calls.
 */
#include "vtransition_geometry.h"

#include "cwutil_obj.h"
#include "vgl_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Applied to a column vector, b acts first and a second. The local result lets out be the same
// array as a or b.
void vtransition_m4_mul(const float *a, const float *b, float *out) {
    float r[16];
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float s = 0;
            for (int k = 0; k < 4; k++)
                s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    memcpy(out, r, sizeof r);
}

void vtransition_m3_mul(const float *a, const float *b, float *out) {
    float r[9];
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++) {
            float s = 0;
            for (int k = 0; k < 3; k++)
                s += a[k * 3 + row] * b[c * 3 + k];
            r[c * 3 + row] = s;
        }
    memcpy(out, r, sizeof r);
}

// Multiplies by the translation on the right, in place. Only the last column changes, so the shift
// happens in the coordinates m already has, including any earlier rotation.
void vtransition_m4_translate(float *m, float x, float y, float z) {
    for (int row = 0; row < 4; row++)
        m[12 + row] += m[row] * x + m[4 + row] * y + m[8 + row] * z;
}

void vtransition_m4_rotate_y(float *m, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // Columns 0 and 2 of m x R with R = [c 0 s; 0 1 0; -s 0 c].
    for (int row = 0; row < 4; row++) {
        // Both old values are read before either column is written, since each new column mixes
        // the two.
        const float c0 = m[row], c2 = m[8 + row];
        m[row] = c0 * c - c2 * s;
        m[8 + row] = c0 * s + c2 * c;
    }
}

void vtransition_wipe_rect_make(vtransition_wipe_rect *w, float aspect, float direction,
                                float edge_width) {
    const double rad = direction * M_PI / 180.0;
    const float s = (float)std::sin(rad), c = (float)std::cos(rad);
    // These are the frame corner's farthest reach along d and along n. At aspect 16/9, direction 0
    // gives 1.778 and 1, and direction 90 swaps them.
    const float f = aspect * std::fabs(c) + std::fabs(s);
    const float g = aspect * std::fabs(s) + std::fabs(c);
    w->aspect = aspect;
    w->sin = s;
    w->cos = c;
    w->half_length = f;
    w->half_width = g;
    w->edge_width = edge_width;
    // d = (c, s), n = (-s, c).
    const float dx = f * c, dy = f * s, nx = -g * s, ny = g * c;
    const float corners[8] = {dx + nx, dy + ny, -dx + nx, -dy + ny,
                              dx - nx, dy - ny, -dx - nx, -dy - ny};
    memcpy(w->corners, corners, sizeof corners);
}

// At progress 1 the offset is zero and the rectangle covers the frame. With aspect 1.778,
// direction 0 and edge width 0.1, progress 0 gives x -3.756, so the leading side is at -1.978,
// outside the frame's left edge at -1.778.
void vtransition_wipe_offset(const vtransition_wipe_rect *w, float p, float out[2]) {
    const float k = -2.0f * (w->half_length + w->edge_width) * (1.0f - p);
    out[0] = k * w->cos;
    out[1] = k * w->sin;
}

void vtransition_wipe_tex_matrix(const float *texbuf_matrix, float aspect, const float o[2],
                                 float out[9]) {
    const float t[9] = {0.5f / aspect,      0, 0, 0, 0.5f, 0, o[0] * 0.5f / aspect + 0.5f,
                        o[1] * 0.5f + 0.5f, 1};
    vtransition_m3_mul(texbuf_matrix, t, out);
}

void vtransition_cube_faces_make(const float *mvp, float aspect, float p,
                                 vtransition_cube_faces *out) {
    // Cosine easing of the progress: 0, 0.25, 0.5 and 1 become 0, 0.146, 0.5 and 1. The first face
    // turns from 0 to -90 degrees while the second follows from 90 to 0.
    const double e = 0.5 - 0.5 * std::cos(M_PI * p);
    const float t0 = (float)(-e * M_PI / 2);
    const float t1 = t0 + (float)(M_PI / 2);
    // At both ends the bracket is zero and z is -aspect, which the later shift by aspect along the
    // face cancels, so the resting face lies in the frame's plane. Halfway, z is about -1.476
    // aspect, moving the cube back while its edge points forward.
    const float z =
        (float)((std::cos(e * M_PI / 2 - M_PI / 4) * aspect * M_SQRT2 - aspect) * -1.15 - aspect);
    float m[16];
    memcpy(m, mvp, sizeof m);
    vtransition_m4_translate(m, 0, 0, z);
    const float angles[2] = {t0, t1};
    for (int k = 0; k < 2; k++) {
        float *f = out->face[k];
        memcpy(f, m, sizeof m);
        vtransition_m4_rotate_y(f, angles[k]);
        // Done after the rotation, so it pushes the face out along its own turned normal to the
        // side of the cube.
        vtransition_m4_translate(f, 0, 0, aspect);
        cwu_gl_m4_perspective_step(f, 8.0f, 0.0f);
    }
    out->first = p < 0.5f ? 1 : 0;
}

// The columns turn one after another. With left_to_right the last column leads: it starts at
// progress 0 and reaches pi at 0.6, while column 0 starts at 0.4 and ends at 1. The clamp holds
// the columns still outside those spans.
float vtransition_twist_angle(int column, float p, bool left_to_right, bool turn_down) {
    const float x = (float)column / (VTWIST_COLUMNS - 1);
    const float pi = (float)M_PI;
    float h = (left_to_right ? 1.0f - x : x) * (-2.0f * pi / 3.0f) + p * 5.0f * pi / 3.0f;
    h = std::clamp(h, 0.0f, pi);
    return turn_down ? h : -h;
}

int vtransition_twist_mesh_make(vtransition_twist_mesh *mesh, float aspect, float p,
                                bool left_to_right, bool turn_down) {
    int visible = 0;
    for (int i = 0; i < VTWIST_COLUMNS; i++) {
        const float h = vtransition_twist_angle(i, p, left_to_right, turn_down);
        const float c = std::cos(h), s = std::sin(h), ac = std::fabs(c);
        if (c >= 0) visible++;
        const float x = aspect * ((float)i / 12.0f - 1.0f);
        for (int j = 0; j < VTWIST_ROWS; j++) {
            const int v = i * VTWIST_ROWS + j;
            // Rows run from -1 to 1 and are turned about the horizontal axis through the middle,
            // so y shrinks by the cosine and moves into z by the sine.
            const float y = 0.2f * (float)j - 1.0f;
            mesh->position[v * 3] = x;
            mesh->position[v * 3 + 1] = y * c;
            mesh->position[v * 3 + 2] = y * s;
            mesh->tex_coord[v * 2] = (float)i / 24.0f;
            mesh->tex_coord[v * 2 + 1] = (float)j / 10.0f;
            // Brightness falls as a column turns edge-on: flat it is 1 in every row, edge-on it
            // runs from 0.1 to 0.5 down the rows. The row order flips with the turn's sign.
            const float n = (float)(h < 0 ? 10 - j : j) / 10.0f;
            mesh->modulation[v] = (1.0f - n) * (0.9f * ac + 0.1f) + n * (0.5f * ac + 0.5f);
        }
    }
    return visible;
}

void vtransition_twist_ranges(int visible, bool left_to_right, vtransition_twist_range *front,
                              vtransition_twist_range *back) {
    // Unclamped, the two counts add up to 33, so the ranges overlap by 9 strips in mid-turn: 12
    // visible columns give 16 front and 17 back. With 25 visible it is 24 and 4.
    const int nf = std::clamp(visible + 4, 0, (int)VTWIST_STRIPS);
    const int nb = std::clamp(29 - visible, 0, (int)VTWIST_STRIPS);
    front->strip_count = nf;
    back->strip_count = nb;
    front->first_strip = left_to_right ? 0 : VTWIST_STRIPS - nf;
    back->first_strip = left_to_right ? VTWIST_STRIPS - nb : 0;
}

const uint16_t *vtransition_twist_indices(void) {
    static uint16_t list[VTWIST_INDICES];
    static cwu_once once;
    if (cwu_once_enter(&once)) {
        uint16_t *p = list;
        // The closing pair repeats the strip's last vertex and names the next strip's first one.
        // Strip 0 ends 10, 21, 21, 11 and strip 1 begins 11, 22, so the joining triangles have no
        // area. Each strip takes 24 entries.
        for (int s = 0; s < VTWIST_STRIPS; s++) {
            for (int j = 0; j < VTWIST_ROWS; j++) {
                *p++ = (uint16_t)(11 * s + j);
                *p++ = (uint16_t)(11 * s + 11 + j);
            }
            *p++ = (uint16_t)(11 * s + 21);
            *p++ = (uint16_t)(11 * s + 11);
        }
        cwu_once_done(&once);
    }
    return list;
}

// The copy fills rows 0 and 2; the loop then rewrites row 1 from the untouched m.
void vtransition_twist_back_matrix(const float *m, float out[9]) {
    memcpy(out, m, 9 * sizeof(float));
    for (int c = 0; c < 3; c++)
        out[c * 3 + 1] = m[c * 3 + 2] - m[c * 3 + 1];
}
