// The shared matrix helpers: products, the transforms in place against the
// products with their matrices, and the order in which they apply.
#include "vgl_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(Matrix, ProductsAndTransformsInPlaceEqualTheProductWithTheMatrix) {
    const float a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const float b[16] = {2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 2, 0, 0, 4, 0, 1};
    float ab[16];
    vgl_m4_mul(a, b, ab);
    // Column 0 of a x b = 2 a.col0 + 1 a.col2.
    EXPECT_FLOAT_EQ(ab[0], 2 * 1 + 9);
    EXPECT_FLOAT_EQ(ab[3], 2 * 4 + 12);
    // Column 3 = 4 a.col1 + a.col3.
    EXPECT_FLOAT_EQ(ab[12], 4 * 5 + 13);
    EXPECT_FLOAT_EQ(ab[15], 4 * 8 + 16);
    // The result may be written over the left operand.
    float in_place[16];
    memcpy(in_place, a, sizeof in_place);
    vgl_m4_mul(in_place, b, in_place);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(in_place[i], ab[i]) << i;

    // Translation and rotation in place equal the product with the matrix.
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -2, 3, 1};
    float want[16], got[16];
    vgl_m4_mul(a, t, want);
    memcpy(got, a, sizeof got);
    vgl_m4_translate(got, 0.5f, -2, 3);
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(got[i], want[i]) << i;

    const float angle = 0.7f, c = std::cos(angle), s = std::sin(angle);
    const float r[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    vgl_m4_mul(a, r, want);
    memcpy(got, a, sizeof got);
    vgl_m4_rotate_y(got, angle);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(got[i], want[i], 1e-5) << i;
    // Rotating (1, 0, 0) about y by +90 degrees gives (0, 0, -1).
    vgl_m4_identity(got);
    vgl_m4_rotate_y(got, (float)M_PI / 2);
    float rx[4];
    vgl_m4_apply(got, 1, 0, 0, rx);
    EXPECT_NEAR(rx[0], 0, 1e-6);
    EXPECT_NEAR(rx[2], -1, 1e-6);
    EXPECT_FLOAT_EQ(rx[3], 1);

    const float m3a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, m3b[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    float m3[9];
    vgl_m3_mul(m3a, m3b, m3);
    // Swapping the first two columns.
    const float m3want[9] = {4, 5, 6, 1, 2, 3, 7, 8, 9};
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(m3[i], m3want[i]) << i;
}

TEST(Matrix, TransformsApplyInTheOrderWritten) {
    const float eps = 1e-5f;
    float m[16], c[4];
    vgl_m4_identity(m);
    vgl_m4_translate(m, 1, 2, 3);
    vgl_m4_scale(m, 2, 2, 2);
    vgl_m4_apply(m, 1, 0, 0, c); // scaled first, then moved
    EXPECT_NEAR(c[0], 3, eps);
    EXPECT_NEAR(c[1], 2, eps);
    EXPECT_NEAR(c[2], 3, eps);

    struct {
        void (*rotate)(float *, float);
        float in[3], want[3];
    } rows[] = {
        {vgl_m4_rotate_y, {1, 0, 0}, {0, 0, -1}},
        {vgl_m4_rotate_y, {0, 0, 1}, {1, 0, 0}},
        {vgl_m4_rotate_x, {0, 1, 0}, {0, 0, 1}},
        {vgl_m4_rotate_z, {1, 0, 0}, {0, 1, 0}},
    };
    for (const auto &row : rows) {
        vgl_m4_identity(m);
        row.rotate(m, (float)M_PI / 2);
        vgl_m4_apply(m, row.in[0], row.in[1], row.in[2], c);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(c[i], row.want[i], eps) << i;
    }

    // 3 x 3: the point (1, 1) scaled by (2, 3), then moved by (0.5, -1).
    float t[9];
    vgl_m3_identity(t);
    vgl_m3_translate(t, 0.5f, -1);
    vgl_m3_scale(t, 2, 3);
    EXPECT_FLOAT_EQ(t[0] + t[3] + t[6], 2.5f);
    EXPECT_FLOAT_EQ(t[1] + t[4] + t[7], 2.0f);
    EXPECT_FLOAT_EQ(t[2] + t[5] + t[8], 1.0f);
}

TEST(Matrix, ScaleMultipliesTheFirstThreeColumns) {
    float m[16];
    for (int i = 0; i < 16; i++)
        m[i] = float(i + 1);
    vgl_m4_scale(m, 2, -1, 1);
    const float want[16] = {2, 4, 6, 8, -5, -6, -7, -8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[i], want[i]) << i;
    vgl_m4_scale(m, 1, 1, 0.5f);
    EXPECT_EQ(m[8], 4.5f);
    EXPECT_EQ(m[11], 6.0f);
    EXPECT_EQ(m[12], 13.0f);
}
