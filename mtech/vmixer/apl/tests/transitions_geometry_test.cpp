// The transitions' geometry without GL: matrices, the wipe rectangle, the
// cube faces and the twist mesh with its index list.
#include "vtransition_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

const float kAspect = 16.0f / 9.0f;

// (M x v) for a column-major 4 x 4 matrix.
void m4_apply(const float *m, const float v[4], float out[4]) {
    for (int r = 0; r < 4; r++)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}

void m3_apply(const float *m, const float v[3], float out[3]) {
    for (int r = 0; r < 3; r++)
        out[r] = m[r] * v[0] + m[3 + r] * v[1] + m[6 + r] * v[2];
}

// Normalised device position of a model point through a 4 x 4 matrix.
void project(const float *m, float x, float y, float z, float out[3]) {
    const float v[4] = {x, y, z, 1};
    float c[4];
    m4_apply(m, v, c);
    out[0] = c[0] / c[3];
    out[1] = c[1] / c[3];
    out[2] = c[2] / c[3];
}

void output_mvp(float m[16]) {
    memset(m, 0, 16 * sizeof(float));
    m[0] = 1.0f / kAspect;
    m[5] = m[10] = m[15] = 1.0f;
}

} // namespace

TEST(TransitionGeometry, MatrixHelpersComposeAsProducts) {
    const float a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const float b[16] = {2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 2, 0, 0, 4, 0, 1};
    float ab[16];
    vtransition_m4_mul(a, b, ab);
    // Column 0 of a x b = 2 a.col0 + 1 a.col2.
    EXPECT_FLOAT_EQ(ab[0], 2 * 1 + 9);
    EXPECT_FLOAT_EQ(ab[3], 2 * 4 + 12);
    // Column 3 = 4 a.col1 + a.col3.
    EXPECT_FLOAT_EQ(ab[12], 4 * 5 + 13);
    EXPECT_FLOAT_EQ(ab[15], 4 * 8 + 16);

    // Translation and rotation in place equal the product with the matrix.
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -2, 3, 1};
    float want[16], got[16];
    vtransition_m4_mul(a, t, want);
    memcpy(got, a, sizeof got);
    vtransition_m4_translate(got, 0.5f, -2, 3);
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(got[i], want[i]) << i;

    const float angle = 0.7f, c = std::cos(angle), s = std::sin(angle);
    const float r[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    vtransition_m4_mul(a, r, want);
    memcpy(got, a, sizeof got);
    vtransition_m4_rotate_y(got, angle);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(got[i], want[i], 1e-5) << i;
    // Rotating (1, 0, 0) about y by +90 degrees gives (0, 0, -1).
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    memcpy(got, id, sizeof got);
    vtransition_m4_rotate_y(got, (float)M_PI / 2);
    const float x[4] = {1, 0, 0, 1};
    float rx[4];
    m4_apply(got, x, rx);
    EXPECT_NEAR(rx[0], 0, 1e-6);
    EXPECT_NEAR(rx[2], -1, 1e-6);

    const float m3a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, m3b[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    float m3[9];
    vtransition_m3_mul(m3a, m3b, m3);
    // Swapping the first two columns.
    const float m3want[9] = {4, 5, 6, 1, 2, 3, 7, 8, 9};
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(m3[i], m3want[i]) << i;
}

TEST(TransitionGeometry, WipeRectangleJustCoversTheFrame) {
    const float a = kAspect;
    struct Case {
        float direction;
        float f, g;
        float corners[8];
    } cases[] = {
        // Along the axes the strip is the frame itself.
        {180, a, 1, {-a, -1, a, -1, -a, 1, a, 1}},
        {0, a, 1, {a, 1, -a, 1, a, -1, -a, -1}},
        {90, 1, a, {-a, 1, -a, -1, a, 1, a, -1}},
        {270, 1, a, {a, -1, a, 1, -a, -1, -a, 1}},
    };
    for (const Case &c : cases) {
        vtransition_wipe_rect w{};
        vtransition_wipe_rect_make(&w, a, c.direction, 0);
        EXPECT_EQ(w.aspect, a);
        EXPECT_NEAR(w.half_length, c.f, 1e-5) << c.direction;
        EXPECT_NEAR(w.half_width, c.g, 1e-5) << c.direction;
        for (int i = 0; i < 8; i++)
            EXPECT_NEAR(w.corners[i], c.corners[i], 1e-5) << c.direction << " " << i;
    }
    // Any direction: every frame corner lies inside the rectangle and one
    // touches each of its sides.
    for (float direction : {30.0f, 45.0f, 135.0f, 200.0f, 333.0f}) {
        vtransition_wipe_rect w{};
        vtransition_wipe_rect_make(&w, a, direction, 0);
        const double rad = direction * M_PI / 180;
        const float dx = (float)std::cos(rad), dy = (float)std::sin(rad);
        float max_d = 0, max_n = 0;
        for (float fx : {-a, a})
            for (float fy : {-1.0f, 1.0f}) {
                max_d = std::fmax(max_d, std::fabs(fx * dx + fy * dy));
                max_n = std::fmax(max_n, std::fabs(-fx * dy + fy * dx));
            }
        EXPECT_NEAR(max_d, w.half_length, 1e-5) << direction;
        EXPECT_NEAR(max_n, w.half_width, 1e-5) << direction;
        // Corners 0 and 3, 1 and 2 are opposite (two triangles of a strip).
        EXPECT_NEAR(w.corners[0], -w.corners[6], 1e-5);
        EXPECT_NEAR(w.corners[2], -w.corners[4], 1e-5);
        EXPECT_NEAR(std::hypot(w.corners[0] - w.corners[2], w.corners[1] - w.corners[3]),
                    2 * w.half_length, 1e-4);
        EXPECT_NEAR(std::hypot(w.corners[0] - w.corners[4], w.corners[1] - w.corners[5]),
                    2 * w.half_width, 1e-4);
    }
}

TEST(TransitionGeometry, WipeOffsetMovesTheLeadingEdgeAcrossTheFrame) {
    const float a = kAspect;
    // Direction 180 enters from the right edge moving left, 90 from the
    // bottom moving up: the leading edge (x resp. y of the rectangle's side
    // facing d) runs from the far edge of the frame to the near one.
    struct Case {
        float direction;
        int axis;       // 0 x, 1 y
        float sign;     // +1: the leading edge is the rectangle's max along the axis
        float from, to; // leading edge at p = 0 and p = 1
    } cases[] = {
        {180, 0, -1, a, -a},
        {0, 0, +1, -a, a},
        {90, 1, +1, -1, 1},
        {270, 1, -1, 1, -1},
    };
    for (const Case &c : cases) {
        vtransition_wipe_rect w{};
        vtransition_wipe_rect_make(&w, a, c.direction, 0);
        for (float p : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            float o[2];
            vtransition_wipe_offset(&w, p, o);
            float lead = c.sign > 0 ? -1e9f : 1e9f;
            for (int k = 0; k < 4; k++) {
                const float v = w.corners[2 * k + c.axis] + o[c.axis];
                lead = c.sign > 0 ? std::fmax(lead, v) : std::fmin(lead, v);
            }
            EXPECT_NEAR(lead, c.from + (c.to - c.from) * p, 1e-4) << c.direction << " p " << p;
            // The rectangle never leaves its lane across the motion.
            EXPECT_NEAR(o[1 - c.axis], 0, 1e-5);
        }
    }
    // Edge width lengthens the run: at p = 0 the rectangle stands off the
    // frame by the edge width.
    vtransition_wipe_rect w{};
    vtransition_wipe_rect_make(&w, a, 180, 0.25f);
    float o[2];
    vtransition_wipe_offset(&w, 0, o);
    EXPECT_NEAR(o[0], 2 * (a + 0.25f), 1e-5);
}

TEST(TransitionGeometry, WipeTextureStaysFixedOnScreen) {
    const float a = kAspect;
    // A texbuf matrix that flips v, to see that it is applied after T'.
    const float flip[9] = {1, 0, 0, 0, -1, 0, 0, 1, 1};
    vtransition_wipe_rect w{};
    vtransition_wipe_rect_make(&w, a, 45, 0);
    for (float p : {0.1f, 0.5f, 0.9f}) {
        float o[2], m[9];
        vtransition_wipe_offset(&w, p, o);
        vtransition_wipe_tex_matrix(flip, a, o, m);
        for (int k = 0; k < 4; k++) {
            const float in[3] = {w.corners[2 * k], w.corners[2 * k + 1], 1};
            float t[3];
            m3_apply(m, in, t);
            // The screen point the corner lands on, mapped as the full-frame
            // quad maps it, then flipped.
            const float sx = in[0] + o[0], sy = in[1] + o[1];
            EXPECT_NEAR(t[0], sx / (2 * a) + 0.5f, 1e-5);
            EXPECT_NEAR(t[1], 1 - (sy / 2 + 0.5f), 1e-5);
            EXPECT_NEAR(t[2], 1, 1e-6);
        }
    }
}

TEST(TransitionGeometry, CubeFacesTurnFromFaceZeroToFaceOne) {
    float mvp[16];
    output_mvp(mvp);
    const float a = kAspect;
    const float quad[4][2] = {{-a, -1}, {a, -1}, {-a, 1}, {a, 1}};

    // At the ends the front face fills the frame exactly.
    struct End {
        float p;
        int face;
        int first;
    } ends[] = {{0, 0, 1}, {1, 1, 0}};
    for (const End &e : ends) {
        vtransition_cube_faces f{};
        vtransition_cube_faces_make(mvp, a, e.p, &f);
        EXPECT_EQ(f.first, e.first);
        for (const auto &q : quad) {
            float n[3];
            project(f.face[e.face], q[0], q[1], 0, n);
            EXPECT_NEAR(n[0], q[0] / a, 1e-5) << e.p;
            EXPECT_NEAR(n[1], q[1], 1e-5) << e.p;
            EXPECT_NEAR(n[2], 0, 1e-6);
        }
        // The other face stands at right angles on the side it comes from
        // (face 1, right) or goes to (face 0, left), hidden behind the front
        // face: it projects inside the frame, one edge on the frame's side.
        const float side = e.face == 0 ? 1.0f : -1.0f;
        float outer = 0;
        for (const auto &q : quad) {
            float n[3];
            project(f.face[1 - e.face], q[0], q[1], 0, n);
            EXPECT_LE(std::fabs(n[0]), 1 + 1e-5) << e.p;
            EXPECT_LE(std::fabs(n[1]), 1 + 1e-5) << e.p;
            EXPECT_GE(n[0] * side, -1e-5) << e.p;
            outer = std::fmax(outer, n[0] * side);
        }
        EXPECT_NEAR(outer, 1, 1e-5);
    }

    // Half way both faces stand at 45 degrees, mirror images of each other,
    // face 0 drawn first; depth is flattened.
    vtransition_cube_faces f{};
    vtransition_cube_faces_make(mvp, a, 0.5f, &f);
    EXPECT_EQ(f.first, 0);
    for (const auto &q : quad) {
        float n0[3], n1[3];
        project(f.face[0], q[0], q[1], 0, n0);
        project(f.face[1], -q[0], q[1], 0, n1);
        EXPECT_NEAR(n0[0], -n1[0], 1e-5);
        EXPECT_NEAR(n0[1], n1[1], 1e-5);
        EXPECT_EQ(n0[2], 0);
    }
    // The shared edge (face 0's right, face 1's left) is the nearest, in the
    // middle of the frame and taller than the frame.
    float e0[3], e1[3], far0[3];
    project(f.face[0], a, 1, 0, e0);
    project(f.face[1], -a, 1, 0, e1);
    project(f.face[0], -a, 1, 0, far0);
    EXPECT_NEAR(e0[0], 0, 1e-5);
    EXPECT_NEAR(e1[0], 0, 1e-5);
    EXPECT_GT(e0[1], far0[1]);

    // Before half way face 1 is the farther one and goes first.
    vtransition_cube_faces_make(mvp, a, 0.3f, &f);
    EXPECT_EQ(f.first, 1);
    vtransition_cube_faces_make(mvp, a, 0.7f, &f);
    EXPECT_EQ(f.first, 0);
}

TEST(TransitionGeometry, TwistColumnsTurnFromOneSide) {
    const float pi = (float)M_PI;
    struct Case {
        float p;
        bool left_to_right, turn_down;
        int column;
        float angle;
    } cases[] = {
        // At 0.4 left to right, column 24 has turned 2 pi/3, column 0 not yet.
        {0.4f, true, false, 24, -2 * pi / 3}, {0.4f, true, false, 0, 0},
        {0.4f, true, true, 24, 2 * pi / 3},   {0.4f, false, false, 0, -2 * pi / 3},
        {0.4f, false, false, 24, 0},          {0.4f, true, false, 12, -pi / 3},
        {0.0f, true, false, 24, 0},           {0.0f, true, false, 0, 0},
        {1.0f, true, false, 0, -pi},          {1.0f, true, false, 24, -pi},
        {0.9f, true, false, 24, -pi}, // clamped
    };
    for (const Case &c : cases)
        EXPECT_NEAR(vtransition_twist_angle(c.column, c.p, c.left_to_right, c.turn_down), c.angle,
                    1e-5)
            << c.p << " " << c.left_to_right << c.turn_down << " column " << c.column;
}

TEST(TransitionGeometry, TwistMeshFollowsTheColumnAngles) {
    static vtransition_twist_mesh mesh;
    const float a = kAspect;
    for (bool turn_down : {false, true})
        for (float p : {0.0f, 0.25f, 0.4f, 0.7f, 1.0f}) {
            const int v = vtransition_twist_mesh_make(&mesh, a, p, true, turn_down);
            int visible = 0;
            for (int i = 0; i < VTWIST_COLUMNS; i++) {
                const float h = vtransition_twist_angle(i, p, true, turn_down);
                if (std::cos(h) >= 0) visible++;
                for (int j = 0; j < VTWIST_ROWS; j++) {
                    const int k = 11 * i + j;
                    const float y = 0.2f * j - 1;
                    const float *pos = &mesh.position[3 * k];
                    EXPECT_NEAR(pos[0], a * (i / 12.0f - 1), 1e-5);
                    // Each row turns about the x axis at its distance |y|.
                    EXPECT_NEAR(std::hypot(pos[1], pos[2]), std::fabs(y), 1e-5);
                    if (j != 5) { // the axis row has no angle
                        EXPECT_NEAR(
                            std::remainder(std::atan2(pos[2] * y, pos[1] * y) - h, 2 * M_PI), 0,
                            1e-4)
                            << i << " " << j;
                    }
                    EXPECT_FLOAT_EQ(mesh.tex_coord[2 * k], i / 24.0f);
                    EXPECT_FLOAT_EQ(mesh.tex_coord[2 * k + 1], j / 10.0f);
                    const float n = (h < 0 ? 10 - j : j) / 10.0f, ac = std::fabs(std::cos(h));
                    EXPECT_NEAR(mesh.modulation[k],
                                (1 - n) * (0.9f * ac + 0.1f) + n * (0.5f * ac + 0.5f), 1e-6);
                }
            }
            EXPECT_EQ(v, visible) << p;
        }
    // Flat at the start: full brightness; edge-on: the shading runs from 0.5
    // at the lower edge to 0.1 at the upper one (turning up).
    EXPECT_EQ(vtransition_twist_mesh_make(&mesh, a, 0, true, false), 25);
    for (int k = 0; k < VTWIST_VERTICES; k++)
        EXPECT_FLOAT_EQ(mesh.modulation[k], 1.0f);
    EXPECT_EQ(vtransition_twist_mesh_make(&mesh, a, 1, true, false), 0);
    // Columns up to 16 at p = 0.42 are still short of pi/2.
    EXPECT_EQ(vtransition_twist_mesh_make(&mesh, a, 0.42f, true, false), 17);
    // Column 18 at p = 0.4 has turned 18/24 x 2 pi/3 = pi/2.
    vtransition_twist_mesh_make(&mesh, a, 0.4f, true, false);
    EXPECT_NEAR(mesh.modulation[11 * 18], 0.5f, 1e-5);
    EXPECT_NEAR(mesh.modulation[11 * 18 + 10], 0.1f, 1e-5);
}

TEST(TransitionGeometry, TwistStripRangesOverlapAroundTheTurningEdge) {
    struct Case {
        int visible;
        bool left_to_right;
        vtransition_twist_range front, back;
    } cases[] = {
        {19, true, {0, 23}, {14, 10}}, {19, false, {1, 23}, {0, 10}}, {0, true, {0, 4}, {0, 24}},
        {25, true, {0, 24}, {20, 4}},  {25, false, {0, 24}, {0, 4}},  {12, true, {0, 16}, {7, 17}},
    };
    for (const Case &c : cases) {
        vtransition_twist_range f{}, b{};
        vtransition_twist_ranges(c.visible, c.left_to_right, &f, &b);
        EXPECT_EQ(f.first_strip, c.front.first_strip) << c.visible << c.left_to_right;
        EXPECT_EQ(f.strip_count, c.front.strip_count) << c.visible << c.left_to_right;
        EXPECT_EQ(b.first_strip, c.back.first_strip) << c.visible << c.left_to_right;
        EXPECT_EQ(b.strip_count, c.back.strip_count) << c.visible << c.left_to_right;
        // Every strip is drawn by one pass at least.
        EXPECT_LE(std::max(f.first_strip, b.first_strip),
                  std::min(f.first_strip + f.strip_count, b.first_strip + b.strip_count));
    }
}

TEST(TransitionGeometry, TwistIndexListTilesTheFlatFrameCounterClockwise) {
    const uint16_t *idx = vtransition_twist_indices();
    ASSERT_EQ(idx, vtransition_twist_indices()); // built once
    for (int s = 0; s < VTWIST_STRIPS; s++) {
        const uint16_t *strip = idx + s * VTWIST_STRIP_INDICES;
        EXPECT_EQ(strip[0], 11 * s);
        EXPECT_EQ(strip[1], 11 * s + 11);
        EXPECT_EQ(strip[21], 11 * s + 21);
        EXPECT_EQ(strip[22], 11 * s + 21);
        EXPECT_EQ(strip[23], 11 * s + 11);
    }
    // As one triangle strip over the flat mesh: every triangle that is not
    // degenerate winds counter-clockwise, there are two per mesh cell, and
    // together they cover the frame once. Any run of whole strips starts on
    // an even position, so it winds the same way on its own.
    static vtransition_twist_mesh mesh;
    const float a = kAspect;
    vtransition_twist_mesh_make(&mesh, a, 0, true, false);
    int triangles = 0;
    double area = 0;
    for (int k = 0; k + 2 < VTWIST_INDICES; k++) {
        uint16_t v[3] = {idx[k], idx[k + 1], idx[k + 2]};
        for (uint16_t i : v)
            ASSERT_LT(i, VTWIST_VERTICES);
        if (k % 2) std::swap(v[0], v[1]);
        const float *p0 = &mesh.position[3 * v[0]], *p1 = &mesh.position[3 * v[1]],
                    *p2 = &mesh.position[3 * v[2]];
        const double cross =
            (double)(p1[0] - p0[0]) * (p2[1] - p0[1]) - (double)(p1[1] - p0[1]) * (p2[0] - p0[0]);
        if (std::fabs(cross) < 1e-9) continue;
        EXPECT_GT(cross, 0) << k;
        triangles++;
        area += cross / 2;
    }
    EXPECT_EQ(triangles, 24 * 10 * 2);
    EXPECT_NEAR(area, 4 * a, 1e-3);
}

TEST(TransitionGeometry, TwistBackMatrixFlipsV) {
    const float m[9] = {0.5f, 0.1f, 0, 0.2f, 0.25f, 0, 0.1f, 0.3f, 1};
    float back[9];
    vtransition_twist_back_matrix(m, back);
    for (float u : {0.0f, 0.3f, 1.0f})
        for (float v : {0.0f, 0.6f, 1.0f}) {
            const float in[3] = {u, v, 1};
            float a[3], b[3];
            m3_apply(m, in, a);
            m3_apply(back, in, b);
            EXPECT_FLOAT_EQ(b[0], a[0]);
            EXPECT_NEAR(b[1], 1 - a[1], 1e-6);
            EXPECT_FLOAT_EQ(b[2], a[2]);
        }
}
