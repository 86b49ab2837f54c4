/*
 * Checks the vertex and matrix arithmetic on plain float arrays, without a GL context. Expected
 * values come from closed formulas, such as the distance of an arc point from its corner centre,
 * so a change of vertex order or layout fails here before anything is drawn.
 */
#include "vgl_check.h"
#include "vgl_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Geometry, QuarterSineTableRunsFromZeroToOne) {
    const float *t = vgl_quarter_sine_table();
    EXPECT_EQ(t[0], 0.0f);
    // The 128 steps cover a quarter turn, so entry 64 stands for 45 degrees.
    EXPECT_FLOAT_EQ(t[64], (float)std::sin(M_PI / 4));
    EXPECT_FLOAT_EQ(t[128], 1.0f);
}

TEST(Geometry, RectIsAStripOfTheFourCorners) {
    float v[8];
    vgl_rect_vertices(0.5f, 0.25f, v);
    const float want[8] = {-0.5f, -0.25f, 0.5f, -0.25f, -0.5f, 0.25f, 0.5f, 0.25f};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(v[i], want[i]) << i;
}

TEST(Geometry, RoundedRectArcsFollowTheFormula) {
    const float hw = 1.5f, hh = 1.0f, r = 0.25f;
    float v[2 * VGL_ROUNDED_RECT_VERTICES];
    vgl_rounded_rect_vertices(hw, hh, r, v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    for (int arc = 0; arc < 4; arc++) {
        // Every arc point lies at distance r from its corner centre, in the
        // corner's quadrant, and the arcs run counter-clockwise.
        const float cx = (arc == 0 || arc == 3) ? hw - r : -(hw - r);
        const float cy = (arc < 2) ? hh - r : -(hh - r);
        double last_angle = -1e9;
        for (int k = 0; k <= 32; k++) {
            // Vertex 0 is the centre and each arc has 33 points, so arc 1 starts at vertex 34,
            // which is float 68.
            const float x = v[2 + (arc * 33 + k) * 2], y = v[3 + (arc * 33 + k) * 2];
            EXPECT_NEAR(std::hypot(x - cx, y - cy), r, 1e-6) << arc << " " << k;
            double angle = std::atan2(y - cy, x - cx);
            // atan2 jumps from pi to -pi on the negative x axis; adding a full turn keeps the
            // angles of this arc rising.
            if (arc == 2 && angle < 0)
                angle += 2 * M_PI; // lower left crosses the negative axis
            if (arc == 3 && angle < 1e-6)
                angle += 2 * M_PI;
            EXPECT_GE(angle + 1e-6, last_angle) << arc << " " << k;
            last_angle = angle;
        }
    }
    EXPECT_FLOAT_EQ(v[2], hw); // first arc point (hw, hh - r)
    EXPECT_FLOAT_EQ(v[3], hh - r);
    // Vertex 133 = 1 + 4 x 33 repeats the first arc point and closes the outline.
    EXPECT_EQ(v[2 * 133], v[2]);
    EXPECT_EQ(v[2 * 133 + 1], v[3]);
}

TEST(Geometry, RoundedRectWithoutRadiusCollapsesOntoTheCorners) {
    float v[2 * VGL_ROUNDED_RECT_VERTICES];
    vgl_rounded_rect_vertices(2.0f, 1.0f, 0.0f, v);
    const float corners[4][2] = {{2, 1}, {-2, 1}, {-2, -1}, {2, -1}};
    for (int arc = 0; arc < 4; arc++)
        for (int k = 0; k <= 32; k++) {
            EXPECT_EQ(v[2 + (arc * 33 + k) * 2], corners[arc][0]);
            EXPECT_EQ(v[3 + (arc * 33 + k) * 2], corners[arc][1]);
        }
}

TEST(Geometry, PerspectiveStepDividesByTheEyeDistance) {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -2, 1};
    cwu_gl_m4_perspective_step(m, 4.0f, 0.5f);
    // Column 2: row 3 = 0 - 1/4 x 1, row 2 = 0.5; column 3: row 3 = 1 + 2/4.
    EXPECT_FLOAT_EQ(m[11], -0.25f);
    EXPECT_FLOAT_EQ(m[10], 0.5f);
    EXPECT_FLOAT_EQ(m[15], 1.5f);
    // Row 2 of column 3 is scaled as well: 0.5 x -2 = -1.
    EXPECT_FLOAT_EQ(m[14], -1.0f);
}
