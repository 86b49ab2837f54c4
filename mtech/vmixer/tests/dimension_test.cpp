// Dimension values: which units each kind of attribute accepts, the angle and
// fraction conversions (checked against the CSS relations 1turn = 360deg =
// 2 pi rad), refusal of non-finite numbers, and resolution against a render
// target.
#include "vdim.h"

#include "vmixer_test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>

namespace {

// Copies the bytes with memcpy, which is defined behaviour where a pointer cast would not be.
// Comparing the resulting bits allows no rounding slack and, unlike ==, tells 0.0 from -0.0.
uint32_t float_bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// One row of the parse table. When ok is false, unit and value are not read: the loop checks the
// preset contents of the output instead.
struct parse_case {
    const char *text;
    int kind;
    bool ok;
    uint8_t unit;
    float value;
};

TEST(DimensionParse, AcceptsTheUnitsOfEachKind) {
    // The bit comparison makes the last digit of an expected value matter: 1.5707963f and
    // 1.5707964f are two neighbouring floats, so "90deg" and "0.25turn" are pinned to results one
    // step apart. A kind outside the known set (5 or -1) must be refused even when the text itself
    // is well formed.
    const parse_case cases[] = {
        {"120px", VDIM_KIND_LENGTH, true, VDIM_UNIT_PX, 120.0f},
        {"120", VDIM_KIND_LENGTH, false, 0, 0},
        {"120", VDIM_KIND_ANCHOR, true, VDIM_UNIT_NONE, 120.0f},
        {"50 VW", VDIM_KIND_LENGTH, true, VDIM_UNIT_VW, 50.0f},
        {"  -2.5vh  ", VDIM_KIND_LENGTH, true, VDIM_UNIT_VH, -2.5f},
        {"90deg", VDIM_KIND_ANGLE, true, VDIM_UNIT_NONE, 1.5707963f},
        {"0.25turn", VDIM_KIND_ANGLE, true, VDIM_UNIT_NONE, 1.5707964f},
        {"1.5", VDIM_KIND_ANGLE, true, VDIM_UNIT_NONE, 1.5f},
        {"90deg", VDIM_KIND_LENGTH, false, 0, 0},
        {"80%", VDIM_KIND_FACTOR, true, VDIM_UNIT_NONE, 0.8f},
        {"80%", VDIM_KIND_LENGTH, false, 0, 0},
        {"80%", VDIM_KIND_ANCHOR, true, VDIM_UNIT_NONE, 0.8f},
        {"10px", VDIM_KIND_FACTOR, false, 0, 0},
        {"10px", VDIM_KIND_ANGLE, false, 0, 0},
        {"10vw", VDIM_KIND_ANCHOR, true, VDIM_UNIT_VW, 10.0f},
        {"10DEG", VDIM_KIND_ANY, true, VDIM_UNIT_NONE, 0.17453292f},
        {"10px", VDIM_KIND_ANY, true, VDIM_UNIT_PX, 10.0f},
        {"10", VDIM_KIND_ANY, true, VDIM_UNIT_NONE, 10.0f},
        {"px", VDIM_KIND_LENGTH, false, 0, 0},
        {"", VDIM_KIND_ANY, false, 0, 0},
        {"10em", VDIM_KIND_ANY, false, 0, 0},
        {"10p x", VDIM_KIND_LENGTH, false, 0, 0},
        {"10px", 5, false, 0, 0},
        {"10px", -1, false, 0, 0},
        {"1e3px", VDIM_KIND_LENGTH, true, VDIM_UNIT_PX, 1000.0f},
    };
    for (const parse_case &c : cases) {
        // The output starts with values that no row expects. A refused text must leave both fields
        // as they were, so 7 and 42 have to survive the call.
        vshape_dim d{7, 42.0f};
        EXPECT_EQ(vdim_parse(c.text, c.kind, &d), c.ok) << c.text << " kind " << c.kind;
        if (c.ok) {
            EXPECT_EQ(d.unit, c.unit) << c.text;
            // Bit for bit: the conversions round once.
            EXPECT_EQ(float_bits(d.value), float_bits(c.value)) << c.text << " gives " << d.value;
        } else {
            EXPECT_EQ(d.unit, 7) << c.text;
            EXPECT_EQ(d.value, 42.0f) << c.text;
        }
    }
}

// Each row writes one angle in two units, and both texts are compared with the same radian value,
// so a wrong factor in either conversion shows up on its own line.
TEST(DimensionParse, AnglesFollowTheCssRelations) {
    // 1turn = 360deg = 2 pi rad; 0.5turn = 180deg = pi rad.
    const struct {
        const char *turns, *degrees;
        double radians;
    } cases[] = {{"1turn", "360deg", 2 * M_PI},
                 {"0.5turn", "180deg", M_PI},
                 {"0.125turn", "45deg", M_PI / 4},
                 {"-0.25turn", "-90deg", -M_PI / 2}};
    for (const auto &c : cases) {
        vshape_dim t{}, d{};
        ASSERT_TRUE(vdim_parse(c.turns, VDIM_KIND_ANGLE, &t));
        ASSERT_TRUE(vdim_parse(c.degrees, VDIM_KIND_ANGLE, &d));
        // The tolerance is relative, about 6.3e-6 for a full turn. fabs keeps it positive for the
        // negative row, where a plain product would give a negative bound.
        EXPECT_NEAR(t.value, c.radians, 1e-6 * std::fabs(c.radians)) << c.turns;
        EXPECT_NEAR(d.value, c.radians, 1e-6 * std::fabs(c.radians)) << c.degrees;
    }
}

TEST(DimensionParse, RefusesValuesThatAreNotFinite) {
    // The last two texts are finite as written but not as floats. 1e39 is above the float maximum
    // of about 3.4e38; 1e38 still fits, but multiplied by 2 pi it becomes about 6.3e38, so the
    // check has to cover the converted result too.
    const char *texts[] = {"nan", "NaNpx", "inf", "infvw", "-infinity%", "1e39px", "1e38turn"};
    for (const char *text : texts) {
        vshape_dim d{VDIM_UNIT_VH, 3.0f};
        EXPECT_FALSE(vdim_parse(text, VDIM_KIND_ANY, &d)) << text;
        EXPECT_EQ(d.value, 3.0f) << text;
    }
}

TEST(DimensionParse, ReadsNumbersInTheCLocale) {
    vmix_test::temp_dir dir;
    bool comma = vmix_test::use_comma_locale(dir);
    vshape_dim d{};
    bool ok = vdim_parse("0.5vw", VDIM_KIND_LENGTH, &d);
    vshape_dim e{};
    bool comma_ok = vdim_parse("0,5vw", VDIM_KIND_LENGTH, &e);
    // The locale is put back before the first ASSERT, because a failing ASSERT returns from the
    // test at once and would leave the comma locale active for the tests that follow.
    vmix_test::end_comma_locale();
    ASSERT_TRUE(comma) << "no locale with a comma decimal mark";
    ASSERT_TRUE(ok);
    EXPECT_EQ(d.value, 0.5f);
    EXPECT_FALSE(comma_ok);
}

// The expected numbers follow from the factors checked at the end. On 1920 x 1080 one vw is 1920 /
// 1080 = 1.7777778 and one px is 2 / 1080, so 540 px gives 1 and 960 px gives 1.7777778.
TEST(DimensionResolve, UnitsAgreeWithEachOther) {
    const vdim_render_target hd{1920.0f, 1080.0f};
    EXPECT_FLOAT_EQ(vdim_resolve({VDIM_UNIT_VW, 1.0f}, hd), 1.7777778f);
    EXPECT_FLOAT_EQ(vdim_resolve({VDIM_UNIT_VH, 0.5f}, hd), 0.5f);
    EXPECT_FLOAT_EQ(vdim_resolve({VDIM_UNIT_NONE, 0.25f}, hd), 0.25f);
    // A picture is two units high and 2 x aspect wide: its full height in
    // pixels is two vh, its full width two vw.
    EXPECT_FLOAT_EQ(vdim_resolve({VDIM_UNIT_PX, 1080.0f}, hd), 2.0f);
    EXPECT_FLOAT_EQ(vdim_resolve({VDIM_UNIT_PX, 540.0f}, hd), vdim_resolve({VDIM_UNIT_VH, 1.0f}, hd));
    EXPECT_FLOAT_EQ(vdim_resolve({VDIM_UNIT_PX, 960.0f}, hd), vdim_resolve({VDIM_UNIT_VW, 1.0f}, hd));
    // A target that is not 16:9 shows that the aspect is taken from its size: 360 px is 360 * 2 /
    // 576 = 1.25, the same as 720 / 576.
    const vdim_render_target sd{720.0f, 576.0f};
    EXPECT_FLOAT_EQ(vdim_resolve({VDIM_UNIT_PX, 360.0f}, sd), vdim_resolve({VDIM_UNIT_VW, 1.0f}, sd));
    vdim_factors f = vdim_factors_of(hd);
    EXPECT_FLOAT_EQ(f.vh, 1.0f);
    EXPECT_FLOAT_EQ(f.vw, 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(f.px, 2.0f / 1080.0f);
}

} // namespace
