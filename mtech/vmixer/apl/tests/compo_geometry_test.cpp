// The compositions' geometry without GL: slot windows and offsets, pinp
// placement, cockpit wall, flap widths and preview cells.
#include "vcompo_geometry.h"
#include "vgl_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Checks the numbers returned by the composition functions for slot transitions, insets, curved
// walls, flaps and preview grids against values worked out in the tests. Frame space runs from -a
// to a in x and from -1 to 1 in y, where a is the aspect ratio; ortho maps it to normalised device
// coordinates and project carries a point through a matrix, including the division by w. Small
// helpers supply default parameters or walk the cases, and the tests then look at progress 0,
// progress 1 and points between. The tests share no mutable state, so they can run in any order.
const float kAspect = 16.0f / 9.0f;

// Only x needs scaling, because y already spans -1 to 1: with a = 16/9 the right edge x = 16/9
// becomes 1. y, z and w pass through unchanged.
void ortho(float a, float m[16]) {
    vcompo_m4_identity(m);
    m[0] = 1 / a;
}

// Normalised device x, y of a frame point through a matrix.
void project(const float m[16], float x, float y, float z, float *nx, float *ny) {
    // Dividing by w is what makes perspective matrices shrink distant points. The depth result is
    // dropped, and the caller's matrix must give a w other than 0.
    float c[4];
    vcompo_m4_apply(m, x, y, z, c);
    *nx = c[0] / c[3];
    *ny = c[1] / c[3];
}

} // namespace

// Each call multiplies on the right, so the transform written last acts first on the point: (1, 0,
// 0) is scaled to (2, 0, 0) and then moved to (3, 2, 3). The opposite order would give (4, 4, 6).
TEST(CompoMatrix, TransformsApplyInTheOrderWritten) {
    const float eps = 1e-5f;
    float m[16], c[4];
    vcompo_m4_identity(m);
    vcompo_m4_translate(m, 1, 2, 3);
    vcompo_m4_scale(m, 2, 2, 2);
    vcompo_m4_apply(m, 1, 0, 0, c); // scaled first, then moved
    EXPECT_NEAR(c[0], 3, eps);
    EXPECT_NEAR(c[1], 2, eps);
    EXPECT_NEAR(c[2], 3, eps);

    // Quarter turns of the unit axes fix the sign of each rotation: about y, x goes to -z and z
    // goes to x; about x, y goes to z; about z, x goes to y.
    struct {
        void (*rotate)(float *, float);
        float in[3], want[3];
    } rows[] = {
        {vcompo_m4_rotate_y, {1, 0, 0}, {0, 0, -1}},
        {vcompo_m4_rotate_y, {0, 0, 1}, {1, 0, 0}},
        {vcompo_m4_rotate_x, {0, 1, 0}, {0, 0, 1}},
        {vcompo_m4_rotate_z, {1, 0, 0}, {0, 1, 0}},
    };
    for (const auto &row : rows) {
        // The rotation is multiplied into the matrix, so it has to start from the identity again
        // for each row.
        vcompo_m4_identity(m);
        row.rotate(m, (float)M_PI / 2);
        vcompo_m4_apply(m, row.in[0], row.in[1], row.in[2], c);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(c[i], row.want[i], eps) << i;
    }

    // The 3 x 3 matrices are column-major: elements 0, 3 and 6 give the first output from x, y and
    // 1, and elements 1, 4 and 7 give the second.
    float t[9], n[9];
    vcompo_position_to_tex(2.0f, t);
    // (x, y) = (2, -1) is the frame's lower right corner: (1, 0).
    EXPECT_FLOAT_EQ(t[0] * 2 + t[3] * -1 + t[6], 1.0f);
    EXPECT_FLOAT_EQ(t[1] * 2 + t[4] * -1 + t[7], 0.0f);
    vcompo_m3_identity(n);
    // Narrowing by 0.5 keeps the middle half of the texture: coordinate 0 moves to 0.25 and 1
    // moves to 0.75.
    vcompo_m3_narrow(n, 0.5f);
    EXPECT_FLOAT_EQ(n[0] * 0 + n[6], 0.25f);
    EXPECT_FLOAT_EQ(n[0] * 1 + n[6], 0.75f);
}

// In each row the n - 1 items other than the outside one are listed in the order in which they
// move. In these rows the items at either end, 0 and n - 1, have length 1.2 and inner items have
// length 1. The lengths are relative, so they are divided by their sum to fill the progress range
// from 0 to 1.
TEST(CompoSlot, WindowsFollowTheSideOrderAndFillTheRun) {
    struct {
        int n, o;
        std::vector<int> items;
        std::vector<float> lengths;
    } rows[] = {
        {4, 0, {3, 2, 1}, {1.2f, 1, 1}},
        {4, 3, {0, 1, 2}, {1.2f, 1, 1}},
        {4, 1, {3, 0, 2}, {1.2f, 1.2f, 1}},
        {4, 2, {0, 3, 1}, {1.2f, 1.2f, 1}},
        {3, 1, {2, 0}, {1.2f, 1.2f}},
        {2, 0, {1}, {1.2f}},
        {2, 1, {0}, {1.2f}},
    };
    for (const auto &row : rows) {
        vcompo_slot_window w[VCOMPO_SLOT_MAX_ITEMS];
        // An assertion rather than an expectation, because the loop below reads that many windows
        // from the array.
        ASSERT_EQ(vcompo_slot_windows(row.n, row.o, w), row.n - 1);
        float total = 0;
        for (float l : row.lengths)
            total += l;
        // The running sum makes each window start where the one before it ended, so the check
        // rejects both gaps and overlaps.
        float at = 0;
        for (int i = 0; i < row.n - 1; i++) {
            EXPECT_EQ(w[i].item, row.items[i]) << row.n << "/" << row.o << " " << i;
            EXPECT_NEAR(w[i].start, at / total, 1e-6);
            at += row.lengths[i];
            EXPECT_NEAR(w[i].end, at / total, 1e-6);
        }
        // Compared exactly, so that the last item has finished moving at progress 1 with no
        // rounding remainder.
        EXPECT_EQ(w[row.n - 2].end, 1.0f);
    }
    // The windows of four inputs with the outside item 0.
    vcompo_slot_window w[VCOMPO_SLOT_MAX_ITEMS];
    // The lengths 1.2, 1 and 1 add up to 3.2, which puts the first two ends at 0.375 and 0.6875.
    ASSERT_EQ(vcompo_slot_windows(4, 0, w), 3);
    EXPECT_NEAR(w[0].end, 1.2 / 3.2, 1e-6);
    EXPECT_NEAR(w[1].end, 2.2 / 3.2, 1e-6);

    // A count of 0 means that the arguments were refused: one item leaves nothing to move in, the
    // outside item must lie in 0 to n - 1, and five items are too many.
    EXPECT_EQ(vcompo_slot_windows(1, 0, w), 0);
    EXPECT_EQ(vcompo_slot_windows(4, 4, w), 0);
    EXPECT_EQ(vcompo_slot_windows(4, -1, w), 0);
    EXPECT_EQ(vcompo_slot_windows(5, 0, w), 0);
}

namespace {

// Frame-x range of the picture of item k that the later items leave
// visible: from its slice's left edge (after its bar) to the next drawn
// item's bar.
void visible_span(int n, const vcompo_slot_offsets &off, int k, float a, float b, float *from,
                  float *to) {
    *from = std::max(-a, -a + off.x[k]);
    *to = a;
    // Later items are drawn over earlier ones, and the bar of item j begins at off.x[j] - a - b,
    // so the leftmost such edge cuts the picture off. When the item is fully covered, the end
    // falls at or before the start.
    for (int j = k + 1; j < n; j++)
        *to = std::min(*to, off.x[j] - a - b);
}

} // namespace

// Runs the check for every item count, outside item and centring flag with
// that case's windows.
template <typename F> void each_slot_case(F check) {
    // Two, three and four items give 9 pairs of count and outside item, and with both centring
    // flags 18 cases.
    for (int n = 2; n <= 4; n++)
        for (int o = 0; o < n; o++)
            for (bool center : {false, true}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " o " << o << " c " << center);
                vcompo_slot_window w[VCOMPO_SLOT_MAX_ITEMS];
                // A failure here returns from this helper and skips the remaining cases, so the
                // check never sees windows that were not filled in.
                ASSERT_EQ(vcompo_slot_windows(n, o, w), n - 1);
                check(n, o, center, w);
            }
}

// At progress 1 the frame is divided into n slices of width 2a / n. With n = 4 and a = 16/9 that
// is 0.889 for each slice.
TEST(CompoSlot, EndsAsEqualSlicesWithEachPictureFixedOrCentred) {
    const float a = kAspect, b = 0.04f;
    each_slot_case([&](int n, int o, bool center, const vcompo_slot_window *w) {
        vcompo_slot_offsets off;
        vcompo_slot_offsets_at(n, o, w, 1.0f, a, b, center, &off);
        const float width = 2 * a / n;
        for (int k = 0; k < n; k++) {
            // The extra b / 2 centres the bar on the boundary between two slices. For k = 1 of 4
            // the offset is 0.889 + 0.02 = 0.909, so the bar reaches 0.02 to either side of the
            // boundary.
            const float want = k == 0 ? 0 : k * width + b / 2;
            EXPECT_NEAR(off.x[k], want, 1e-5) << k;
            // This is the middle of slice k in frame space, the distance a centred picture has to
            // move. For n = 4 it runs from -3a/4 at k = 0 to 3a/4 at k = 3; without centring the
            // picture stays fixed to the frame.
            const float c = center ? (2 * k + 1 - n) * a / n : 0;
            EXPECT_NEAR(off.tex_x[k], off.x[k] - c, 1e-5) << k;
            float from, to;
            visible_span(n, off, k, a, b, &from, &to);
            // Inner slices lose a whole bar, the outer ones half.
            const float lost = (k == 0 || k == n - 1) ? b / 2 : b;
            // With n = 4 and b = 0.04 an inner slice shows 0.849 and an outer one 0.869.
            EXPECT_NEAR(to - from, width - lost, 1e-5) << k;
        }
    });
}

// Walks the transition in small steps and compares neighbouring ones, so a discontinuity at a
// window boundary shows up even where both ends of the transition are right.
TEST(CompoSlot, StartsFullFrameAndMovesWithoutJumps) {
    const float a = kAspect, b = 0.04f;
    each_slot_case([&](int n, int o, bool center, const vcompo_slot_window *w) {
        vcompo_slot_offsets start;
        vcompo_slot_offsets_at(n, o, w, 0.0f, a, b, center, &start);
        float from, to;
        // At progress 0 the moving items must be clear of the frame, which leaves the outside item
        // visible from edge to edge.
        visible_span(n, start, o, a, b, &from, &to);
        EXPECT_NEAR(from, -a, 1e-6);
        EXPECT_NEAR(to, a, 1e-6);
        EXPECT_EQ(start.x[o], start.tex_x[o]);

        vcompo_slot_offsets last = start;
        // One step is 0.0025 of the progress. The limit of 0.05 per step below leaves room for
        // easing but catches a jump as long as the start distance, 2a + b, about 3.6.
        const int steps = 400;
        for (int i = 1; i <= steps; i++) {
            const float p = (float)i / steps;
            vcompo_slot_offsets off;
            vcompo_slot_offsets_at(n, o, w, p, a, b, center, &off);
            for (int k = 0; k < n; k++) {
                // The far-right start (2a + b) is hidden under the
                // right neighbour's slice, so only visible motion
                // counts: a moved item stays within its step.
                if (k != o && k != n - 1 && k > o && last.x[k] > 2 * a) continue;
                EXPECT_LT(std::fabs(off.x[k] - last.x[k]), 0.05f) << k << " at " << p;
                if (k != o) { // fixed picture apart from the centring shift
                    EXPECT_NEAR(off.x[k] - off.tex_x[k], last.x[k] - last.tex_x[k], 1e-5);
                }
            }
            // The outside picture covers all that is seen of it.
            const float shift = off.x[o] - off.tex_x[o];
            visible_span(n, off, o, a, b, &from, &to);
            // An empty span means that the outside item is hidden, and then there is nothing for
            // its picture to cover.
            if (to > from) {
                EXPECT_LE(-a + shift, from + 1e-5) << p;
                EXPECT_GE(a + shift + b, to - 1e-5) << p;
            }
            // Without centring, the picture of the outside item must stay exactly where it is
            // throughout the transition.
            if (!center) {
                EXPECT_EQ(shift, 0.0f);
            }
            last = off;
        }
    });
}

// Both outputs are four x, y pairs in strip order. The slice runs from -a - b to a and the bar
// from -a - b to -a, so the bar lies over the leftmost b of the slice; visible_span relies on this
// layout.
TEST(CompoSlot, SliceAndBarShareTheLeftEdge) {
    float s[8], bar[8];
    vcompo_slot_slice_vertices(2.0f, 0.1f, s);
    vcompo_slot_bar_vertices(2.0f, 0.1f, bar);
    const float ws[8] = {-2.1f, -1, 2, -1, -2.1f, 1, 2, 1};
    const float wb[8] = {-2.1f, -1, -2, -1, -2.1f, 1, -2, 1};
    for (int i = 0; i < 8; i++) {
        EXPECT_FLOAT_EQ(s[i], ws[i]) << i;
        EXPECT_FLOAT_EQ(bar[i], wb[i]) << i;
    }
}

namespace {

// Value initialisation leaves the angles and crops at 0, so tests set just what they vary. The
// position is a fraction of the half frame, while border and radius are in units of the half
// height.
vcompo_pinp_params pinp_defaults() {
    vcompo_pinp_params p{};
    p.border_thickness = 0.04f;
    p.corner_radius = 0.1f;
    p.pos_x = 0.574f;
    p.pos_y = -0.537f;
    p.scale = 0.33f;
    return p;
}

// Normalised-device bounding box of the inset grown by its border.
void inset_box(const vcompo_pinp_place &q, float a, float box[4]) {
    float mvp[16], m[16];
    ortho(a, mvp);
    vcompo_pinp_matrix(mvp, &q, m);
    float hw, hh, r;
    vcompo_pinp_border_extents(&q, &hw, &hh, &r);
    // The box starts inside out, so the first corner sets all four sides.
    box[0] = box[1] = INFINITY;
    box[2] = box[3] = -INFINITY;
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f}) {
            float x, y;
            project(m, sx * hw, sy * hh, 0, &x, &y);
            box[0] = std::min(box[0], x);
            box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x);
            box[3] = std::max(box[3], y);
        }
}

} // namespace

// Both ways in, growing and flying, must arrive at the same place, hence the loop over the flag.
// The x position becomes 0.574 * 16/9 = 1.02 in frame space.
TEST(CompoPinp, DefaultsEndAsAThirdOfTheFrameBelowRight) {
    const float a = kAspect;
    const vcompo_pinp_params p = pinp_defaults();
    for (bool grow : {false, true}) {
        vcompo_pinp_place q;
        vcompo_pinp_place_at(&p, a, 1.0f, grow, &q);
        EXPECT_FLOAT_EQ(q.hw, a);
        EXPECT_FLOAT_EQ(q.hh, 1.0f);
        EXPECT_FLOAT_EQ(q.r, 0.1f); // 10 % of the half height
        EXPECT_FLOAT_EQ(q.b, 0.04f);
        EXPECT_FLOAT_EQ(q.x, 0.574f * a);
        EXPECT_FLOAT_EQ(q.y, -0.537f);
        EXPECT_FLOAT_EQ(q.s, 0.33f);

        float mvp[16], m[16], x, y;
        ortho(a, mvp);
        vcompo_pinp_matrix(mvp, &q, m);
        // The centre of the inset has to land on the configured position, which projecting the
        // origin shows directly.
        project(m, 0, 0, 0, &x, &y);
        EXPECT_NEAR(x, 0.574f, 1e-5);
        EXPECT_NEAR(y, -0.537f, 1e-5);
        float top, bottom;
        project(m, 0, 1, 0, &x, &top);
        project(m, 0, -1, 0, &x, &bottom);
        // The frame is 2 high in device coordinates, so half the difference is the inset's share
        // of the frame height.
        EXPECT_NEAR((top - bottom) / 2, 0.33f, 1e-5); // a third of the frame height
    }
    vcompo_pinp_place q;
    vcompo_pinp_place_at(&p, a, 1.0f, false, &q);
    float hw, hh, r;
    // The border adds its thickness to the half width, the half height and the corner radius
    // alike, which keeps the outer corner concentric with the inner one.
    vcompo_pinp_border_extents(&q, &hw, &hh, &r);
    EXPECT_NEAR(hw - q.hw, 0.04f, 1e-6);
    EXPECT_NEAR(hh - q.hh, 0.04f, 1e-6);
    EXPECT_NEAR(r - q.r, 0.04f, 1e-6);
}

// Growing interpolates linearly from the full frame, with no offset, rotation or rounding, to the
// final place. At half progress the scale is (0.33 + 1) / 2 = 0.665 and the yaw of 20 has reached
// 10.
TEST(CompoPinp, GrowingInsetIsHalfWayAtHalfProgress) {
    const float a = kAspect;
    vcompo_pinp_params p = pinp_defaults();
    p.yaw = 20;
    p.pitch = -10;
    p.roll = 30;
    p.crop_h = 0.2f;
    p.crop_v = 0.1f;
    vcompo_pinp_place end, half, start;
    vcompo_pinp_place_at(&p, a, 1.0f, true, &end);
    vcompo_pinp_place_at(&p, a, 0.5f, true, &half);
    vcompo_pinp_place_at(&p, a, 0.0f, true, &start);
    EXPECT_FLOAT_EQ(half.x, end.x / 2);
    EXPECT_FLOAT_EQ(half.y, end.y / 2);
    EXPECT_FLOAT_EQ(half.r, end.r / 2);
    EXPECT_FLOAT_EQ(half.yaw, 10);
    EXPECT_FLOAT_EQ(half.pitch, -5);
    EXPECT_FLOAT_EQ(half.roll, 15);
    EXPECT_FLOAT_EQ(half.s, (0.33f + 1) / 2);
    EXPECT_FLOAT_EQ(half.hw, (end.hw + a) / 2);
    EXPECT_FLOAT_EQ(half.hh, (end.hh + 1) / 2);
    // The border keeps its size on screen while the inset grows.
    EXPECT_FLOAT_EQ(half.b * half.s, (0.5f * 0.33f + 0.5f) * 0.04f * half.s);
    // The thickness is multiplied by the scale when drawn: 0.04 * 0.33 = 0.0132 at the end, and
    // since the scale is 1 at the start, the thickness itself has to be 0.0132 there.
    EXPECT_FLOAT_EQ(start.b * start.s, end.b * end.s);
    // At the start the inset is the full frame.
    EXPECT_FLOAT_EQ(start.hw, a);
    EXPECT_FLOAT_EQ(start.hh, 1);
    EXPECT_FLOAT_EQ(start.s, 1);
    EXPECT_FLOAT_EQ(start.x, 0);
    EXPECT_FLOAT_EQ(start.r, 0);
}

// In these rows the inset enters across the edge nearest to its final centre, measured in frame
// units. The first row ends 16/9 * (1 - 0.574) = 0.757 from the side but 0.463 from the bottom, so
// it comes in vertically although its x fraction is the larger.
TEST(CompoPinp, FlyingInsetStartsOutsideTheFrame) {
    const float a = kAspect;
    struct {
        float x, y;
        bool vertical; // comes in from above or below
    } rows[] = {
        {0.574f, -0.537f, true}, {0.9f, 0.0f, false}, {-0.7f, 0.1f, false},
        {-0.1f, 0.6f, true},     {0.0f, 0.0f, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.y);
        vcompo_pinp_params p = pinp_defaults();
        p.pos_x = row.x;
        p.pos_y = row.y;
        vcompo_pinp_place start, end;
        vcompo_pinp_place_at(&p, a, 0.0f, false, &start);
        vcompo_pinp_place_at(&p, a, 1.0f, false, &end);
        // Exact comparison shows that the inset travels along one axis only: the other coordinate
        // already has its final value at the start.
        EXPECT_EQ(start.x == end.x, row.vertical);
        EXPECT_EQ(start.y == end.y, !row.vertical);
        EXPECT_EQ(start.s, end.s);
        float box[4];
        inset_box(start, a, box);
        // Being past a single edge is enough to be out of sight, and the box includes the border,
        // so no rim may show.
        EXPECT_TRUE(box[2] < -1 || box[0] > 1 || box[3] < -1 || box[1] > 1)
            << box[0] << " " << box[1] << " " << box[2] << " " << box[3];
        // Half-way along its path in eased time.
        vcompo_pinp_place mid;
        vcompo_pinp_place_at(&p, a, 0.5f, false, &mid);
        // The easing is a quarter sine, so at half progress the inset has covered sin(45 degrees)
        // = 0.707 of its path.
        const float v = std::sin((float)M_PI / 4);
        EXPECT_NEAR(mid.x, start.x * (1 - v) + end.x * v, 1e-5);
        EXPECT_NEAR(mid.y, start.y * (1 - v) + end.y * v, 1e-5);
    }
}

// At progress 0 the screens are flat, at depth 0 and full height. The outside screen spans the
// frame, and its neighbours wait beyond the left or right edge according to their index.
TEST(CompoCockpit, OutsideScreenFillsTheFrameAtTheStart) {
    const float a = kAspect;
    for (int n = 1; n <= 4; n++)
        for (int o = 0; o < n; o++) {
            std::vector<float> v(vcompo_cockpit_float_count(n));
            vcompo_cockpit_vertices(n, o, a, 0.1f, 0.3f, 0.0f, v.data());
            const float *pos = v.data();
            for (int k = 0; k < n; k++)
                for (int j = 0; j < VCOMPO_COCKPIT_COLUMNS; j++)
                    for (int row = 0; row < 2; row++) {
                        // Vertices are ordered by screen, then column, then top before bottom, and
                        // each position takes three floats.
                        const int i = k * VCOMPO_COCKPIT_SCREEN_VERTICES + 2 * j + row;
                        EXPECT_EQ(pos[3 * i + 2], 0.0f);
                        EXPECT_EQ(pos[3 * i + 1], row == 0 ? 1.0f : -1.0f);
                        if (k == o)
                            EXPECT_NEAR(pos[3 * i], -a + 0.2f * j * a, 1e-5);
                        else if (k < o)
                            EXPECT_LE(pos[3 * i], -a + 1e-5);
                        else
                            EXPECT_GE(pos[3 * i], a - 1e-5);
                    }
        }
}

// At progress 1 the choice of outside screen no longer matters for these checks, so it is fixed at
// 0 while the screen count and the gap vary.
TEST(CompoCockpit, FinishedWallIsSymmetricAndFitsTheFrame) {
    const float a = kAspect;
    for (int n = 1; n <= 4; n++)
        for (float g : {0.0f, 0.15f}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " gap " << g);
            std::vector<float> v(vcompo_cockpit_float_count(n));
            vcompo_cockpit_vertices(n, 0, a, g, 0.25f, 1.0f, v.data());
            const float *pos = v.data();
            auto at = [&](int k, int j, int row) {
                return pos + 3 * (k * VCOMPO_COCKPIT_SCREEN_VERTICES + 2 * j + row);
            };
            for (int k = 0; k < n; k++)
                for (int j = 0; j < VCOMPO_COCKPIT_COLUMNS; j++) {
                    // The mirror partner sits on the opposite screen in the opposite column, with
                    // columns numbered 0 to 10: for three screens, screen 0 column 2 pairs with
                    // screen 2 column 8. x changes sign and depth stays the same.
                    const float *p = at(k, j, 0), *q = at(n - 1 - k, 10 - j, 0);
                    EXPECT_NEAR(p[0], -q[0], 1e-4);
                    EXPECT_NEAR(p[2], q[2], 1e-4);
                }
            // The row's ends land on the frame's edges through the
            // perspective step of depth 6.
            float m[16];
            ortho(a, m);
            cwu_gl_m4_perspective_step(m, 6.0f, 0.0f);
            float x, y;
            // One end is taken from the top row and the other from the bottom row; both rows of a
            // column share x and depth, so the projected x values can still be compared.
            const float *left = at(0, 0, 0);
            project(m, left[0], left[1], left[2], &x, &y);
            const float *right = at(n - 1, 10, 1);
            float rx, ry;
            project(m, right[0], right[1], right[2], &rx, &ry);
            EXPECT_NEAR(rx, -x, 1e-4);
            // Without a gap the wall reaches exactly from edge to edge. With a gap just the
            // symmetry is required.
            if (g == 0) {
                EXPECT_NEAR(x, -1.0f, 1e-4);
                EXPECT_NEAR(rx, 1.0f, 1e-4);
            }
            if (n > 1) { // pushed back: smaller than the frame
                EXPECT_LT(std::fabs(y), 1.0f);
            }
        }
}

// The array holds three consecutive blocks rather than interleaved vertices: three position floats
// per vertex, then two texture floats, then one modulation float. The offset functions count in
// bytes, hence the factor sizeof(float).
TEST(CompoCockpit, TextureAndModulationFollowThePositions) {
    const int n = 3;
    std::vector<float> v(vcompo_cockpit_float_count(n));
    vcompo_cockpit_vertices(n, 1, kAspect, 0.0f, 0.4f, 0.5f, v.data());
    const int count = n * VCOMPO_COCKPIT_SCREEN_VERTICES;
    EXPECT_EQ(v.size(), (size_t)count * 6);
    EXPECT_EQ(vcompo_cockpit_tex_offset(n), (size_t)count * 3 * sizeof(float));
    EXPECT_EQ(vcompo_cockpit_modulation_offset(n), (size_t)count * 5 * sizeof(float));
    const float *tex = v.data() + 3 * count, *mod = v.data() + 5 * count;
    for (int k = 0; k < n; k++)
        for (int j = 0; j < VCOMPO_COCKPIT_COLUMNS; j++) {
            // The bottom vertex of a column directly follows the top one, so its texture pair
            // starts at 2 * top + 2. The modulation argument 0.4 appears on the top vertex and
            // fades to 0 at the bottom.
            const int top = k * VCOMPO_COCKPIT_SCREEN_VERTICES + 2 * j;
            EXPECT_FLOAT_EQ(tex[2 * top], 0.1f * j);
            EXPECT_EQ(tex[2 * top + 1], 1.0f);
            EXPECT_FLOAT_EQ(tex[2 * top + 2], 0.1f * j);
            EXPECT_EQ(tex[2 * top + 3], 0.0f);
            EXPECT_FLOAT_EQ(mod[top], 0.4f);
            EXPECT_EQ(mod[top + 1], 0.0f);
        }
    // Half-way the wall is bent: x is no longer linear in the column.
    const float *pos = v.data();
    // Compares the width of the first column step of screen 0 with that of its last one, between
    // columns 9 and 10. On a flat screen they would be equal.
    const float d1 = pos[3 * 2] - pos[0], d9 = pos[3 * 20] - pos[3 * 18];
    EXPECT_GT(std::fabs(d1 - d9), 1e-4);
}

namespace {

// Index 0 of scale and margin belongs to the flap, with its margin on the left; index 1 belongs to
// the inset, with its margin on the right.
vcompo_flap_params flap_defaults() {
    vcompo_flap_params p{};
    p.angle = 40;
    p.scale[0] = 1.0f;
    p.scale[1] = 0.5f;
    p.margin[0] = 0.0f;
    p.margin[1] = 0.03f;
    p.frame_format = 16.0f / 9.0f;
    return p;
}

} // namespace

TEST(CompoFlap, InsetTakesTheRoomBesideTheOpenedFlap) {
    const float a = kAspect;
    struct {
        float angle, s0, m0, m1;
    } rows[] = {{40, 1.0f, 0.0f, 0.03f}, {60, 0.8f, 0.1f, 0.05f}, {25, 0.7f, 0.05f, 0.0f}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.angle);
        vcompo_flap_params p = flap_defaults();
        p.angle = row.angle;
        p.scale[0] = row.s0;
        p.scale[1] = 1.0f; // leave the room unclamped
        p.margin[0] = row.m0;
        p.margin[1] = row.m1;
        // The half width is computed separately from the frame below, so the test can compare it
        // with where the opened flap really ends after projection.
        const float hi = vcompo_flap_inset_half_width(&p, a);
        float mvp[16];
        ortho(a, mvp);
        vcompo_flap_frame f;
        vcompo_flap_frame_at(&p, mvp, a, 1.0f, true, &f);
        // The opened flap's right edge, projected, in frame units.
        float x, y;
        project(f.flap_mvp, f.flap_hw, 0, 0, &x, &y);
        const float edge = x * a;
        const float mg = std::max(row.m0, row.m1);
        // The inset's full width is what remains between the flap's edge and the right side, after
        // a gap of the larger margin and the right margin itself. With margins 0.1 and 0.05 that
        // takes off 0.15.
        EXPECT_NEAR(2 * hi, a - edge - mg - row.m1, 1e-4);
        EXPECT_GT(hi, 0);
        // The flap turns about its left edge at the left margin.
        project(f.flap_mvp, -f.flap_hw, 0, 0, &x, &y);
        EXPECT_NEAR(x * a, row.m0 - a, 1e-4);
        // The inset sits against the right margin.
        project(f.inset_mvp, f.inset_hw, 1, 0, &x, &y);
        EXPECT_NEAR(x * a, a - row.m1, 1e-4);
    }
    vcompo_flap_params p = flap_defaults();
    p.angle = 0; // a closed flap leaves no room
    EXPECT_EQ(vcompo_flap_inset_half_width(&p, a), 0.0f);
    p = flap_defaults();
    p.angle = 70;
    p.scale[1] = 0.1f;
    // Here the opened flap leaves more room than the inset may use, so its scale of 0.1 caps the
    // half width at 0.178.
    EXPECT_FLOAT_EQ(vcompo_flap_inset_half_width(&p, a), a * 0.1f);
}

// Either picture can be the outside one. Whichever it is, two opposite corners of its quad must
// meet the corners of the frame at progress 0, so the transition begins without a visible change.
TEST(CompoFlap, OutsidePictureStartsFullFrame) {
    const float a = kAspect;
    const vcompo_flap_params p = flap_defaults();
    float mvp[16];
    ortho(a, mvp);
    for (bool flap_outside : {true, false}) {
        vcompo_flap_frame f;
        vcompo_flap_frame_at(&p, mvp, a, 0.0f, flap_outside, &f);
        const float *m = flap_outside ? f.flap_mvp : f.inset_mvp;
        const float hw = flap_outside ? f.flap_hw : f.inset_hw;
        EXPECT_FLOAT_EQ(flap_outside ? f.flap_narrow : f.inset_narrow, 1.0f);
        float x, y;
        project(m, -hw, -1, 0, &x, &y);
        EXPECT_NEAR(x, -1, 1e-5);
        EXPECT_NEAR(y, -1, 1e-5);
        project(m, hw, 1, 0, &x, &y);
        EXPECT_NEAR(x, 1, 1e-5);
        EXPECT_NEAR(y, 1, 1e-5);
    }
}

TEST(CompoPreview, CellsAndQuadrants) {
    // These values fit 1/48 of the width, rounded before the output scale is applied: 1000 / 48 =
    // 20.8 gives 21 at scale 1, while at scale 2 it is 500 / 48 = 10.4, rounded to 10 and doubled
    // to 20.
    EXPECT_EQ(vcompo_preview_margin(1920, 1.0f), 40);
    EXPECT_EQ(vcompo_preview_margin(1920, 2.0f), 40);
    EXPECT_EQ(vcompo_preview_margin(480, 0.25f), 10);
    EXPECT_EQ(vcompo_preview_margin(1000, 1.0f), 21);
    EXPECT_EQ(vcompo_preview_margin(1000, 2.0f), 20);

    // Three margins are taken off in each direction: (1920 - 120) / 2 = 900 and (1080 - 120) / 2 =
    // 480. y counts from the bottom, so the upper cells start at 40 + 480 + 40 = 560.
    struct {
        int q;
        vcompo_rect want;
    } cells[] = {
        {0, {40, 560, 900, 480}},
        {1, {980, 560, 900, 480}},
        {2, {40, 40, 900, 480}},
        {3, {980, 40, 900, 480}},
    };
    for (const auto &c : cells) {
        const vcompo_rect r = vcompo_preview_cell(1920, 1080, 40, c.q);
        EXPECT_EQ(r.x, c.want.x) << c.q;
        EXPECT_EQ(r.y, c.want.y) << c.q;
        EXPECT_EQ(r.width, c.want.width) << c.q;
        EXPECT_EQ(r.height, c.want.height) << c.q;
    }
    // Odd sizes: integer cells, the right column against the right margin.
    const vcompo_rect odd = vcompo_preview_cell(321, 181, 7, 1);
    EXPECT_EQ(odd.width, 150);
    EXPECT_EQ(odd.height, 80);
    EXPECT_EQ(odd.x + odd.width, 321 - 7);
    EXPECT_EQ(odd.y + odd.height, 181 - 7);

    // Bit i of the mask stands for input i, counted from 1. Quadrants are handed out from the last
    // one backwards: an input gets 3 minus the number of set bits above its own, so with inputs 1
    // and 4 alone, input 1 moves to quadrant 2.
    const uint32_t all = 0x1e, ends = (1u << 1) | (1u << 4);
    EXPECT_EQ(vcompo_preview_quadrant(all, 4), 3);
    EXPECT_EQ(vcompo_preview_quadrant(all, 3), 2);
    EXPECT_EQ(vcompo_preview_quadrant(all, 1), 0);
    EXPECT_EQ(vcompo_preview_quadrant(ends, 4), 3); // bottom right
    EXPECT_EQ(vcompo_preview_quadrant(ends, 1), 2); // bottom left
    EXPECT_EQ(vcompo_preview_quadrant(1u << 2, 2), 3);

    // The height 41 * 1.5 = 61.5 comes out as 62, so the result is rounded rather than cut off.
    const vcompo_rect s = vcompo_rect_scaled({10, 20, 30, 41}, 1.5f);
    EXPECT_EQ(s.x, 15);
    EXPECT_EQ(s.y, 30);
    EXPECT_EQ(s.width, 45);
    EXPECT_EQ(s.height, 62);
}
