// The compositions rendered into a small image output and compared with CPU
// references computed from their geometry: layout and preview viewports,
// picture in picture, slot, cockpit and flap.
#include "compo_test_util.h"
#include "vcompo_geometry.h"
#include "vfilter_compositions.h"
#include "vrender_test_util.h"
#include "vgl_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vrender_test;
namespace ct = compo_test;

namespace {

// The size has exactly the aspect A, and both halves are whole pixels, so the 2 x 2 cells meet
// between columns 159 and 160 and between rows 89 and 90. A size of another aspect would put the
// CPU geometry out of step with the painted picture, because the references take A while the
// output is opened with W and H.
const int W = 320, H = 180;
const float A = 16.0f / 9.0f;

// The array form is needed because compare_classes tells classes apart with != on whole colours,
// alpha included.
ct::rgba rgba_array(int32_t c) {
    const rgba v = rgba_of(c);
    return {v.r, v.g, v.b, v.a};
}

// Puts the filter into the channel and gives up the caller's reference.
void put(vfilter *f, int32_t channel, vfilter *input) {
    // The release must follow put_input: by then the channel holds its own reference, so a freshly
    // created input can be passed inline and goes away with the filter.
    f->put_input(f, channel, input);
    cwu_obj_release(input);
}

// The solid stays W x H even on the full HD output. A single colour looks the same however far it
// is stretched, so expected colours need no allowance for filtering.
vfilter *solid_of(voutput *o, int32_t c) {
    return &solid_create(o, c, W, H)->z;
}

// Frame coordinates run from -A to A in x and from -1 to 1 in y. Dividing x by A brings them to
// device coordinates: x = 16/9 becomes 1, while y is left as it is.
void output_matrix(float m[16]) {
    vgl_m4_identity(m);
    m[0] = 1 / A;
}

// The inverse of a matrix's map of the plane z = 0 to normalised device
// coordinates.
struct plane_map {
    // The nine values are stored column by column, so inv[0], inv[1] and inv[2] are what nx
    // contributes to X, Y and Wd. local depends on this order, and plane_of must fill it the same
    // way.
    double inv[9];
    // Frame point of the plane seen at (nx, ny); false behind the eye.
    bool local(float nx, float ny, float *x, float *y) const {
        const double X = inv[0] * nx + inv[3] * ny + inv[6];
        const double Y = inv[1] * nx + inv[4] * ny + inv[7];
        const double Wd = inv[2] * nx + inv[5] * ny + inv[8];
        // A divisor this close to zero means that the point lies on the plane's horizon and has no
        // finite position. x and y are left unwritten then, so callers may read them only after a
        // true result.
        if (std::fabs(Wd) < 1e-12) return false;
        *x = (float)(X / Wd);
        *y = (float)(Y / Wd);
        return true;
    }
};

// With z = 0 the third column of m contributes nothing, and the depth row does not affect where a
// point is seen, so the 4 x 4 matrix reduces to an invertible 3 x 3 one. For the plain output
// matrix that is diag(9/16, 1, 1), whose inverse takes nx = 1 back to x = 16/9.
plane_map plane_of(const float m[16]) {
    // Columns x, y and w of the map (x, y, 1) -> (X, Y, W).
    const double h[9] = {m[0], m[1], m[3], m[4], m[5], m[7], m[12], m[13], m[15]};
    // The letters name the matrix by rows, a b c / d e f / g hh i, while h holds it by columns;
    // hence b is h[3] and d is h[1].
    const double a = h[0], b = h[3], c = h[6], d = h[1], e = h[4], f = h[7], g = h[2], hh = h[5],
                 i = h[8];
    // The determinant must not be zero. It would be for a plane seen exactly edge-on, which covers
    // no area and has no inverse, so test poses have to stay clear of that.
    const double det = a * (e * i - f * hh) - b * (d * i - f * g) + c * (d * hh - e * g);
    plane_map p;
    const double r[9] = {(e * i - f * hh) / det, (f * g - d * i) / det, (d * hh - e * g) / det,
                         (c * hh - b * i) / det, (a * i - c * g) / det, (b * g - a * hh) / det,
                         (b * f - c * e) / det,  (c * d - a * f) / det, (a * e - b * d) / det};
    for (int k = 0; k < 9; k++)
        p.inv[k] = r[k];
    return p;
}

// Beyond the straight parts, the distance is measured from the centre of the nearest corner
// circle. With hw = 1, hh = 0.5 and r = 0.1, the point (0.95, 0.45) gives 0.05² + 0.05² = 0.005,
// within 0.01, so it is inside; (0.99, 0.49) gives 0.0162 and is cut off. With r = 0 both
// distances are 0 after the first test, which leaves a plain rectangle.
bool in_rounded_rect(float x, float y, float hw, float hh, float r) {
    if (std::fabs(x) > hw || std::fabs(y) > hh) return false;
    const float dx = std::max(std::fabs(x) - (hw - r), 0.0f);
    const float dy = std::max(std::fabs(y) - (hh - r), 0.0f);
    return dx * dx + dy * dy <= r * r;
}

// Four distinct colours of a 2 x 2 multiview.
const int32_t kQuad[4] = {color(220, 40, 40), color(40, 200, 60), color(50, 70, 230),
                          color(230, 210, 40)};

// Points of the four cells of a W x H output at scale s: channel 0 top left,
// 1 top right, 2 bottom left, 3 bottom right (origin bottom left).
vcompo_rect quad_cell(int k, float s) {
    // Rectangles are given in points, so the output size is divided by the scale before it is
    // halved. At scale 2 the output is 160 x 90 points and channel 0 gets {0, 45, 80, 45}, which
    // covers the same 160 x 90 pixels as {0, 90, 160, 90} does at scale 1.
    const int w = (int)(W / s) / 2, h = (int)(H / s) / 2;
    return {(k % 2) * w, k < 2 ? h : 0, w, h};
}

ct::rgba quad_colour_at(float x, float y) {
    // Device y points up, so a positive y selects the top row of cells: (-0.5, 0.5) gives 0 and
    // (0.5, -0.5) gives 1 + 2 = 3. The numbering must agree with quad_cell. Points exactly on an
    // axis go right or up, which does not matter since pixels next to a cell edge are skipped.
    const int k = (x >= 0 ? 1 : 0) + (y >= 0 ? 0 : 2);
    return rgba_array(kQuad[k]);
}

} // namespace

// Each of the four named types is looked up after registration and its creator is called for real,
// so the stored function, the class it yields, the channel count and the number of properties are
// checked together.
TEST(Compositions, RegisterStoresTheCreatorsOfEachType) {
    vfilter_compositions_register();
    output o(W, H);
    ASSERT_TRUE(o.ok());
    const struct {
        const char *type;
        const cwu_class *cls;
        int32_t channels;
    } rows[] = {
        {"cockpit", &vfilter_cockpit_class, 4},
        {"flap", &vfilter_flap_class, 2},
        {"slot", &vfilter_slot_class, 4},
        {"pinp", &vfilter_pinp_class, 2},
    };
    for (const auto &row : rows) {
        vfilter_type *t = vfilter_type_find(row.type);
        ASSERT_NE(t, nullptr) << row.type;
        ASSERT_NE(t->create, nullptr) << row.type;
        vfilter *f = t->create(o.out());
        EXPECT_EQ(f->z.clazz, row.cls) << row.type;
        EXPECT_EQ(f->channel_count, row.channels) << row.type;
        EXPECT_EQ(f->prop_count, t->def_count) << row.type;
        cwu_obj_release(f);
    }
    // Layout and preview are reached through their type objects here, not through a lookup by
    // name.
    ASSERT_NE(vfilter_type_layout.create, nullptr);
    ASSERT_NE(vfilter_type_preview.create, nullptr);
    vfilter *l = vfilter_type_layout.create(o.out());
    vfilter *p = vfilter_type_preview.create(o.out());
    EXPECT_EQ(l->z.clazz, &vfilter_layout_class);
    EXPECT_EQ(p->z.clazz, &vfilter_preview_class);
    EXPECT_EQ(l->channel_count, 6);
    EXPECT_EQ(p->channel_count, 6);
    cwu_obj_release(l);
    cwu_obj_release(p);
}

// The two scales must give the same picture: quad_cell shrinks the rectangles in points by the
// factor with which the output enlarges them. A layout that ignored the scale would pass at 1 and
// fail at 2.
TEST(Compositions, LayoutPaintsEachInputIntoItsRectangle) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        output o(W, H);
        ASSERT_TRUE(o.ok());
        voutput_set_scale(o.out(), scale);
        vfilter_layout *l = vfilter_layout_create(o.out());
        for (int k = 0; k < 4; k++)
            put(&l->z, k, solid_of(o.out(), kQuad[k]));
        // A fifth input beyond the last rectangle is not painted.
        put(&l->z, 4, solid_of(o.out(), color(255, 0, 255)));
        for (int k = 3; k >= 0; k--) // grows the list from the far end
            vfilter_layout_set_rect(l, k, quad_cell(k, scale));
        o.set_source(&l->z);
        picture p = o.paint_and_read(0);
        // The cell edges cost two columns and two rows, 2 * 180 + 2 * 320 - 4 = 996 of 57600
        // pixels or 1.7 %, so a demand of 95 % checked is within reach.
        ct::expect_classes(p.px, W, H, quad_colour_at, 0.95);
        // This count also covers the edge pixels that the class comparison skips, so even a thin
        // line of the fifth input would show.
        EXPECT_EQ(ct::count_colour(p.px, {255, 0, 255, 255}), 0);

        // The full viewport is back for whatever paints after the layout.
        {
            // glGetIntegerv answers for the current context, so the output's own context has to be
            // current while the viewport is read.
            vgl_context_scope scope(o.out()->context_a);
            ASSERT_TRUE(scope.ok());
            GLint vp[4];
            glGetIntegerv(GL_VIEWPORT, vp);
            EXPECT_EQ(vp[0], 0);
            EXPECT_EQ(vp[1], 0);
            EXPECT_EQ(vp[2], W);
            EXPECT_EQ(vp[3], H);
        }
        o.clear_source();
        cwu_obj_release(l);
    }
}

TEST(Compositions, LayoutChannelsWithoutOrWithEmptyRectanglesStayBlack) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    vfilter_layout *l = vfilter_layout_create(o.out());
    for (int k = 0; k < 3; k++)
        put(&l->z, k, solid_of(o.out(), kQuad[k]));
    // Setting index 2 first makes the list grow to three entries, with two empty ones in front.
    // Channel 2 is deliberately put into cell 3, which shows that the place comes from the
    // rectangle and not from the channel number.
    vfilter_layout_set_rect(l, 2, quad_cell(3, 1.0f)); // channels 0 and 1 get empty rectangles
    EXPECT_EQ(l->rects.count, 3);
    EXPECT_EQ(l->rects.items[0].width, 0);
    // No channel for these: the list does not grow.
    vfilter_layout_set_rect(l, 6, quad_cell(0, 1.0f));
    // Were the index not held against the channel count, this one would ask for a list of more
    // than a thousand million rectangles.
    vfilter_layout_set_rect(l, 1 << 30, quad_cell(0, 1.0f));
    EXPECT_EQ(l->rects.count, 3);
    o.set_source(&l->z);
    picture p = o.paint_and_read(0);
    // Only the bottom right quarter is painted; the other three must keep the opaque black of the
    // clear, although channels 0 and 1 do have inputs.
    ct::expect_classes(p.px, W, H, [](float x, float y) {
        return x >= 0 && y < 0 ? rgba_array(kQuad[2]) : ct::rgba{0, 0, 0, 255};
    });
    o.clear_source();
    cwu_obj_release(l);
}

// This runs the nested case through an output that paints into a frame in memory with the top row
// first. A viewport computed for the other row order would swap the upper and lower cells or move
// the thumbnail to the top.
TEST(Compositions, LayoutAndPreviewKeepTheirPlacesInAFlippedMemoryFrame) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    voutput_cv *out = voutput_cv_create(ctx);
    vfilter_layout *l = vfilter_layout_create(&out->z);
    for (int k = 0; k < 4; k++) {
        put(&l->z, k, solid_of(&out->z, kQuad[k]));
        vfilter_layout_set_rect(l, k, quad_cell(k, 1.0f));
    }
    // A preview whose main picture is the layout, with one thumbnail.
    vfilter_preview *pv = vfilter_preview_create(&out->z);
    // put releases the reference to the layout, so from here the preview keeps it alive and l is
    // not released again at the end.
    put(&pv->z, 0, &l->z);
    const int32_t thumb = color(250, 250, 250);
    put(&pv->z, 4, solid_of(&out->z, thumb));
    // Setting the progress directly puts the preview in its finished arrangement without a timed
    // run.
    pv->z.set_progress(&pv->z, 1.0f);
    out->z.set_source(&out->z, &pv->z);
    pmedia_video_frame *frame = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, W, H);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(voutput_cv_paint(out, frame, 0), 0);
    // BGRA rows, top first.
    std::vector<uint8_t> px((size_t)W * H * 4);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Rows of the frame are strides[0] bytes apart, which may be more than W * 4, while px
            // is packed tightly as compare_classes expects. Each row therefore has to be addressed
            // on its own.
            const uint8_t *s = frame->planes[0] + (size_t)y * frame->strides[0] + x * 4;
            uint8_t *d = &px[((size_t)y * W + x) * 4];
            // Red and blue change places, from the frame's BGRA to the RGBA order of the
            // references.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    // Three margins share each dimension: one at either side and one between the two thumbnails.
    // What remains is halved, with integer division.
    const int m = vcompo_preview_margin(W, 1.0f), cw = (W - 3 * m) / 2, ch = (H - 3 * m) / 2;
    ct::expect_classes(px, W, H, [&](float x, float y) {
        const float px_x = (x + 1) / 2 * W, px_y = (y + 1) / 2 * H; // from the bottom
        // The thumbnail is tested before the layout's colours because it is painted over them.
        if (px_x >= W - m - cw && px_x < W - m && px_y >= m && px_y < m + ch)
            return rgba_array(thumb); // bottom right
        return quad_colour_at(x, y);
    });
    pmedia_video_frame_release(frame);
    out->z.clear_source(&out->z);
    cwu_obj_release(pv);
    cwu_obj_release(out);
}

TEST(Compositions, LayoutStopsOnANegativeIndexAndOnScaleZero) {
    // In this style the death test runs in a freshly started process instead of a bare fork, which
    // matters once a GL driver may have started threads. The child repeats the test from its
    // beginning up to the statement that has to die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No output is needed, since the index is refused when the rectangle is set and nothing gets
    // painted.
    vfilter_layout *l = vfilter_layout_create(nullptr);
    EXPECT_DEATH(vfilter_layout_set_rect(l, -1, {0, 0, 1, 1}), "invalid negative count");
    cwu_obj_release(l);
    // Everything is created inside the statement and therefore lives in the child process, which
    // ends there; that is why nothing is released. The message pins the death to the scale check
    // and not to some other failure.
    EXPECT_DEATH(
        {
            output o(W, H);
            voutput_set_scale(o.out(), 0);
            vfilter_layout *lay = vfilter_layout_create(o.out());
            put(&lay->z, 0, solid_of(o.out(), kQuad[0]));
            vfilter_layout_set_rect(lay, 0, {0, 0, 10, 10});
            o.set_source(&lay->z);
            o.paint(0);
        },
        "scale != 0");
}

TEST(Compositions, PreviewShowsThumbnailsInTheirQuadrants) {
    const int32_t main = color(90, 90, 90);
    // Entry 0 is a filler, so that the table can be indexed by channel number.
    const int32_t thumbs[5] = {0, color(230, 30, 30), color(30, 220, 30), color(30, 30, 230),
                               color(240, 240, 240)};
    // Bit c stands for channel c: 0x1e sets bits 1 to 4, so there are four thumbnails. The other
    // rows leave channels out to show that the remaining thumbnails close up, at the bottom right
    // first.
    struct {
        float scale;
        uint32_t present; // bit per thumbnail channel
    } rows[] = {{1.0f, 0x1e}, {1.0f, (1u << 1) | (1u << 4)}, {0.5f, 0x1e}, {2.0f, 1u << 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "scale " << row.scale << " present " << row.present);
        output o(W, H);
        ASSERT_TRUE(o.ok());
        voutput_set_scale(o.out(), row.scale);
        vfilter_preview *pv = vfilter_preview_create(o.out());
        put(&pv->z, 0, solid_of(o.out(), main));
        for (int c = 1; c <= 4; c++)
            if (row.present & (1u << c)) put(&pv->z, c, solid_of(o.out(), thumbs[c]));
        o.set_source(&pv->z);

        // At progress 0 only the main picture.
        picture p = o.paint_and_read(0);
        // No edges exist yet, so the whole picture can be compared exactly, without skipping
        // pixels.
        EXPECT_EQ(p.count_off(0, 0, W, H, rgba_of(main)), 0);

        pv->z.set_progress(&pv->z, 1.0f);
        p = o.paint_and_read(40);
        const int m = vcompo_preview_margin(W, row.scale);
        const int cw = (W - 3 * m) / 2, ch = (H - 3 * m) / 2;
        ct::expect_classes(p.px, W, H, [&](float x, float y) {
            // Pixel (origin bottom left) of the point.
            const float px = (x + 1) / 2 * W, py = (y + 1) / 2 * H;
            // Quadrants are 0 top left, 1 top right, 2 bottom left and 3 bottom right, handed out
            // from 3 downwards starting at the highest channel present. With channels 1 and 4,
            // channel 4 gets 3 and channel 1 gets 3 - 1 = 2. Absent channels are passed over
            // before the count advances, so they leave no hole.
            int above = 0;
            for (int c = 4; c >= 1; c--) {
                if (!(row.present & (1u << c))) continue;
                const int q = 3 - above++;
                // An even quadrant is in the left column, and 2 or more is in the bottom row. y is
                // measured from the bottom, so the bottom row starts at m.
                const int x0 = q % 2 == 0 ? m : W - m - cw, y0 = q >= 2 ? m : H - m - ch;
                if (px >= x0 && px < x0 + cw && py >= y0 && py < y0 + ch)
                    return rgba_array(thumbs[c]);
            }
            return rgba_array(main);
        });

        // The rectangles answered are the painted ones, in points.
        vcompo_rect r;
        // Channel 0 has no quadrant, hence -1, yet the rectangle is still filled in with the whole
        // output in points: 640 x 360 at scale 0.5.
        EXPECT_EQ(vfilter_preview_get_rect(pv, 0, &r), -1);
        EXPECT_EQ(r.width, (int)std::lround(W / row.scale));
        EXPECT_EQ(r.height, (int)std::lround(H / row.scale));
        for (int c = 1; c <= 4; c++) {
            if (!(row.present & (1u << c))) continue;
            const int q = vfilter_preview_get_rect(pv, c, &r);
            EXPECT_GE(q, 0);
            // Bounding box of the thumbnail's colour, rows counted from the bottom.
            int x0 = W, y0 = H, x1 = -1, y1 = -1;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    if (diff(p.at(x, y), rgba_of(thumbs[c])) <= 1) {
                        x0 = std::min(x0, x);
                        x1 = std::max(x1, x);
                        y0 = std::min(y0, H - 1 - y);
                        y1 = std::max(y1, H - 1 - y);
                    }
            // The answer is in points and is multiplied by the scale to meet the measured pixels;
            // one pixel of slack allows for rounding.
            EXPECT_NEAR(r.x * row.scale, x0, 1.0) << c;
            EXPECT_NEAR(r.y * row.scale, y0, 1.0) << c;
            EXPECT_NEAR(r.width * row.scale, x1 - x0 + 1, 1.0) << c;
            EXPECT_NEAR(r.height * row.scale, y1 - y0 + 1, 1.0) << c;
        }
        // Channel 5 exists as an input but is no thumbnail, so it answers -1 and, unlike channel
        // 0, an empty rectangle.
        EXPECT_EQ(vfilter_preview_get_rect(pv, 5, &r), -1);
        EXPECT_EQ(r.width, 0);
        o.clear_source();
        cwu_obj_release(pv);
    }
}

// The margins leave (1920 - 3 * 40) / 2 = 900 by (1080 - 3 * 40) / 2 = 480 for each thumbnail.
// These numbers are written out instead of being taken from vcompo_preview_margin, so a change of
// that function shows up here, where the other preview tests would follow it.
TEST(Compositions, PreviewOfFullHdAtScaleOneHasFortyPixelMargins) {
    output o(1920, 1080);
    ASSERT_TRUE(o.ok());
    vfilter_preview *pv = vfilter_preview_create(o.out());
    put(&pv->z, 0, solid_of(o.out(), color(90, 90, 90)));
    put(&pv->z, 1, solid_of(o.out(), color(230, 30, 30)));
    put(&pv->z, 4, solid_of(o.out(), color(30, 30, 230)));
    pv->z.set_progress(&pv->z, 1.0f);
    o.set_source(&pv->z);
    picture p = o.paint_and_read(0);
    vcompo_rect r;
    EXPECT_EQ(vfilter_preview_get_rect(pv, 4, &r), 3);
    EXPECT_EQ(r.x, 1920 - 40 - 900);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(r.width, 900);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(vfilter_preview_get_rect(pv, 1, &r), 2);
    EXPECT_EQ(r.x, 40);
    EXPECT_EQ(r.y, 40);
    // Channel 4 bottom right, channel 1 bottom left (rows from the top).
    EXPECT_EQ(p.count_off(980, 1080 - 520, 1880, 1040, {30, 30, 230, 255}), 0);
    // A thumbnail from 40 to 520 above the bottom occupies rows 1080 - 520 = 560 to 1040 counted
    // from the top.
    EXPECT_EQ(p.count_off(40, 1080 - 520, 940, 1040, {230, 30, 30, 255}), 0);
    // The upper part must show the main picture alone, since channels 2 and 3 are absent. The
    // region ends at 559, short of the thumbnails' first row.
    EXPECT_EQ(p.count_off(0, 0, 1920, 1080 - 520 - 1, {90, 90, 90, 255}), 0);
    o.clear_source();
    cwu_obj_release(pv);
}

namespace {

// The values are fed both to the filter's properties and to the CPU geometry, so a case describes
// one pose for the two sides of the comparison.
struct pinp_case {
    const char *name;
    float progress;
    bool grow; // outside channel 1 (the inset)
    float yaw, pitch, roll;
    float border;
    bool layout_background; // a 2 x 2 layout (through its texbuf) behind the inset
};

// The property is found by its id in the table of the picture-in-picture type, so f must be of
// that type and the property must be a float, as its address is handed over untyped. An id that is
// not in the table sets nothing and reports nothing.
void set_f(vfilter *f, int32_t id, float v) {
    const vfilter_type &t = vfilter_type_pinp;
    for (int32_t i = 0; i < t.def_count; i++)
        if (t.defs[i]->prop_id == id) vfilter_set_prop(f, t.defs[i], &v);
}

} // namespace

TEST(Compositions, PictureInPictureMatchesItsRoundedRectangle) {
    const pinp_case cases[] = {
        {"defaults", 1.0f, false, 0, 0, 0, 0.04f, false},
        {"tilted", 1.0f, false, 25, -15, 10, 0.06f, false},
        {"growing half-way", 0.5f, true, 20, 0, 0, 0.04f, false},
        {"flying in", 0.6f, false, 0, 0, 0, 0.04f, false},
        {"no border over a multiview", 1.0f, false, 0, 0, 0, 0.0f, true},
    };
    const int32_t bg = color(30, 60, 200), inset = color(210, 40, 40);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        output o(W, H);
        ASSERT_TRUE(o.ok());
        vfilter_pinp *pp = vfilter_pinp_create(o.out());
        vfilter *f = &pp->z.z.z;
        if (c.layout_background) {
            vfilter_layout *l = vfilter_layout_create(o.out());
            for (int k = 0; k < 4; k++) {
                put(&l->z, k, solid_of(o.out(), kQuad[k]));
                vfilter_layout_set_rect(l, k, quad_cell(k, 1.0f));
            }
            put(f, 0, &l->z);
        } else {
            put(f, 0, solid_of(o.out(), bg));
        }
        put(f, 1, solid_of(o.out(), inset));
        set_f(f, VFILTER_P_YAW, c.yaw);
        set_f(f, VFILTER_P_PITCH, c.pitch);
        set_f(f, VFILTER_P_ROLL, c.roll);
        set_f(f, VFILTER_P_BORDER_THICKNESS, c.border);
        f->set_outside_channel(f, c.grow ? 1 : 0);
        f->set_progress(f, c.progress);
        o.set_source(f);
        picture p = o.paint_and_read(0);

        // Corner radius, position and scale are not set on the filter, so these numbers have to
        // equal its defaults. If a default changes, it must be changed here too, or the expected
        // shape moves away from the painted one.
        vcompo_pinp_params prm{};
        prm.border_thickness = c.border;
        prm.corner_radius = 0.1f;
        prm.pos_x = 0.574f;
        prm.pos_y = -0.537f;
        prm.scale = 0.33f;
        prm.yaw = c.yaw;
        prm.pitch = c.pitch;
        prm.roll = c.roll;
        vcompo_pinp_place q;
        vcompo_pinp_place_at(&prm, A, c.progress, c.grow, &q);
        float mvp[16], m[16];
        output_matrix(mvp);
        vcompo_pinp_matrix(mvp, &q, m);
        // The reference works backwards: each pixel is taken through the inverse map onto the
        // tilted plane and tested there against flat shapes, so no projected outline has to be
        // computed.
        const plane_map map = plane_of(m);
        float bhw, bhh, br;
        vcompo_pinp_border_extents(&q, &bhw, &bhh, &br);
        const ct::rgba white = rgba_array(color(255, 255, 255));
        ct::expect_classes(p.px, W, H, [&](float nx, float ny) {
            float x, y;
            if (map.local(nx, ny, &x, &y)) {
                // The inset is tested first, so white remains only in the ring that the inset
                // leaves free. A thickness of 0 skips the border, just as no border buffer is
                // expected then.
                if (in_rounded_rect(x, y, q.hw, q.hh, q.r)) return rgba_array(inset);
                if (q.b > 0 && in_rounded_rect(x, y, bhw, bhh, br)) return white;
            }
            return c.layout_background ? quad_colour_at(nx, ny) : rgba_array(bg);
        });
        // The inset is there at all (the comparison could not tell a
        // missing one from a tiny one).
        EXPECT_GT(ct::count_colour(p.px, rgba_array(inset)), 500);
        EXPECT_NE(pp->z.items[1].geometry.buffer, 0u);
        EXPECT_EQ(pp->border.buffer != 0, c.border > 0);
        o.clear_source();
        // Unlinked: the inset, background and border buffers and the vertex
        // array are given back.
        EXPECT_EQ(pp->z.items[0].geometry.buffer, 0u);
        EXPECT_EQ(pp->z.items[1].geometry.buffer, 0u);
        EXPECT_EQ(pp->border.buffer, 0u);
        EXPECT_EQ(pp->z.vao, 0u);
        EXPECT_FALSE(pp->z.layout_done);
        cwu_obj_release(pp);
    }
}

// With a single input there is nothing to arrange, so it must fill the frame exactly even in the
// middle of a transition, at progress 0.7.
TEST(Compositions, FlatCompositionWithOneInputShowsItFullFrame) {
    for (bool slot : {false, true}) {
        output o(W, H);
        ASSERT_TRUE(o.ok());
        vfilter *f =
            slot ? &vfilter_slot_create(o.out())->z.z.z : &vfilter_pinp_create(o.out())->z.z.z;
        put(f, 1, solid_of(o.out(), kQuad[1]));
        f->set_outside_channel(f, 1);
        f->set_progress(f, 0.7f);
        o.set_source(f);
        picture p = o.paint_and_read(0);
        EXPECT_EQ(p.count_off(0, 0, W, H, rgba_of(kQuad[1])), 0) << (slot ? "slot" : "pinp");
        o.clear_source();
        cwu_obj_release(f);
    }
}

TEST(Compositions, FlatCompositionLaysOutAgainWhenItsInputsChange) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    vfilter_slot *sl = vfilter_slot_create(o.out());
    vfilter *f = &sl->z.z.z;
    const float b = 0;
    // With this property at 0 no border lies between the slices, so n inputs divide the width into
    // n equal parts and the reference needs no more than the order of the colours.
    vfilter_set_prop(f, vfilter_type_slot.defs[2], &b);
    put(f, 0, solid_of(o.out(), kQuad[0]));
    put(f, 2, solid_of(o.out(), kQuad[2]));
    f->set_progress(f, 1.0f);
    o.set_source(f);
    // Two slices, then three once a third input joins, then two again with
    // the outside channel's input gone.
    const struct {
        // The steps build on one another on the same linked filter, and -1 means no change.
        // Channels 0 and 2 become 0, 2 and 3, and then 2 and 3, always in rising channel order
        // from the left.
        int add, remove;
        std::vector<int> order; // colours from left to right
    } steps[] = {{-1, -1, {0, 2}}, {3, -1, {0, 2, 3}}, {-1, 0, {2, 3}}};
    for (const auto &st : steps) {
        if (st.add >= 0) put(f, st.add, solid_of(o.out(), kQuad[st.add]));
        if (st.remove >= 0) f->clear_input(f, st.remove);
        picture p = o.paint_and_read(0);
        const int n = (int)st.order.size();
        // The count is read after the paint, because the changed inputs are laid out while
        // painting.
        EXPECT_EQ(sl->z.item_count, n);
        ct::expect_classes(p.px, W, H, [&](float x, float) {
            // For n = 3, x = 0.5 gives 0.75 * 3 = 2.25 and so slice 2. The clamp is needed for
            // neighbours outside the picture: just right of x = 1 the result would be n, past the
            // end of the order, and just left of -1 it would be -1.
            const int k = std::clamp((int)std::floor((x + 1) / 2 * n), 0, n - 1);
            return rgba_array(kQuad[st.order[k]]);
        });
    }
    o.clear_source();
    cwu_obj_release(sl);
}

namespace {

// Four pictures of four vertical bands each, every band its own colour.
ct::rgba band_colour(int k, int band) {
    // For k and band from 0 to 3 the channels stay within 30..210, 20..230 and 45..240. Red alone
    // tells the picture and green the band, so a wrong slice and a shifted texture both show up as
    // a wrong colour.
    return {30 + 60 * k, 20 + 70 * band, 240 - 50 * k - 15 * band, 255};
}

std::vector<uint8_t> band_picture(int k, int w, int h) {
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Integer division gives four equal bands: at a width of 64, columns 0 to 15 are band
            // 0 and column 16 starts band 1.
            const ct::rgba c = band_colour(k, x * 4 / w);
            for (int i = 0; i < 3; i++)
                rgb[((size_t)y * w + x) * 3 + i] = (uint8_t)c[i];
        }
    return rgb;
}

} // namespace

TEST(Compositions, SlotSlicesMatchTheirOffsets) {
    const int32_t border = color(255, 255, 255);
    struct {
        int n, outside;
        bool center;
        float b;
        std::vector<float> progress;
    } rows[] = {
        {4, 0, false, 0.04f, {0.2f, 0.45f, 0.8f, 1.0f}},
        {4, 2, true, 0.06f, {0.3f, 0.6f, 1.0f}},
        {3, 2, true, 0.0f, {0.5f, 1.0f}},
    };
    for (const auto &row : rows) {
        output o(W, H);
        ASSERT_TRUE(o.ok());
        vfilter_slot *sl = vfilter_slot_create(o.out());
        vfilter *f = &sl->z.z.z;
        const int pw = 64, ph = 36;
        for (int k = 0; k < row.n; k++) {
            const std::vector<uint8_t> rgb = band_picture(k, pw, ph);
            put(f, k, &picture_create(o.out(), rgb.data(), pw, ph)->z);
        }
        const vprop_def *const *defs = vfilter_type_slot.defs;
        vfilter_set_prop(f, defs[2], &row.b);
        const int32_t center = row.center ? 1 : 0;
        vfilter_set_prop(f, defs[3], &center);
        f->set_outside_channel(f, row.outside);
        o.set_source(f);
        vcompo_slot_window w[VCOMPO_SLOT_MAX_ITEMS];
        // One channel is the outside one, which leaves n - 1 windows.
        ASSERT_EQ(vcompo_slot_windows(row.n, row.outside, w), row.n - 1);
        for (float progress : row.progress) {
            SCOPED_TRACE(testing::Message() << "n " << row.n << " outside " << row.outside
                                            << " progress " << progress);
            // The filter stays linked while the progress changes, so the slices must also follow
            // from one paint to the next.
            f->set_progress(f, progress);
            picture p = o.paint_and_read(0);
            vcompo_slot_offsets off;
            vcompo_slot_offsets_at(row.n, row.outside, w, progress, A, row.b, row.center, &off);
            ct::expect_classes(
                p.px, W, H,
                [&](float nx, float) {
                    // The slot geometry is in frame units, so device x is widened by A before it
                    // is compared with the offsets.
                    const float x = nx * A;
                    ct::rgba c = {0, 0, 0, 255};
                    // Slices are visited in the order of their index and a later one replaces the
                    // colour of an earlier one, so where they overlap the highest index wins, as
                    // the last one painted would.
                    for (int k = 0; k < row.n; k++) {
                        if (x >= off.x[k] - A - row.b && x <= off.x[k] + A) {
                            // This turns the position into a texture coordinate across the slice's
                            // width of 2 * A. Without a texture offset, the left end x = off.x - A
                            // gives 0 and the right end gives 1; tex_x slides the picture inside
                            // its slice. Four bands make u = 0.6 fall into floor(2.4) = 2.
                            const float u = (x - off.x[k] + off.tex_x[k]) * 0.5f / A + 0.5f;
                            c = band_colour(k, std::clamp((int)std::floor(u * 4), 0, 3));
                        }
                        // The strip of width b lies left of the slice and covers the band colour
                        // just chosen. The first slice has no left neighbour and so gets no strip.
                        if (k > 0 && row.b > 0 && x >= off.x[k] - A - row.b && x <= off.x[k] - A)
                            c = rgba_array(border);
                    }
                    return c;
                },
                0.9);
        }
        o.clear_source();
        cwu_obj_release(sl);
    }
}

namespace {

// The cockpit on the CPU: the screens' strips, then their reflections
// blended with the modulation as alpha.
ct::image cockpit_reference(int n, int outside, float progress, float gap, float reflection,
                            float reflection_gap, const int32_t *colours) {
    std::vector<float> v(vcompo_cockpit_float_count(n));
    // The geometry function takes eased progress while the filter is given the plain value, so the
    // easing has to be applied here.
    vcompo_cockpit_vertices(n, outside, A, gap, reflection, vcompo_ease(progress), v.data());
    float m[16], r[16];
    output_matrix(m);
    cwu_gl_m4_perspective_step(m, 6.0f, 0.0f);
    // The reflection starts from a copy of the wall's matrix. Points are halved in height and then
    // lowered by 1.5: y = 1 goes to 0.5 - 1.5 = -1 and y = -1 to -2, so with no gap the reflection
    // begins at height -1. The gap lowers it further.
    memcpy(r, m, sizeof(r));
    vgl_m4_translate(r, 0, -1.5f - reflection_gap, 0);
    vgl_m4_scale(r, 1, 0.5f, 1);
    const int count = n * VCOMPO_COCKPIT_SCREEN_VERTICES;
    // The modulation of each vertex is stored behind the other data, which takes five floats per
    // vertex and begins with the three of the position.
    const float *mod = v.data() + 5 * count;
    ct::image img(W, H);
    // The screens of the whole wall come before the first reflection, because a blend depends on
    // what is already in the picture. Doing screen and reflection together would let a later
    // screen overwrite a reflection.
    for (int pass = 0; pass < 2; pass++)
        for (int k = 0; k < n; k++) {
            const rgba c = rgba_of(colours[k]);
            std::vector<ct::vertex> strip;
            for (int i = 0; i < VCOMPO_COCKPIT_SCREEN_VERTICES; i++) {
                const int idx = k * VCOMPO_COCKPIT_SCREEN_VERTICES + i;
                ct::vertex vx;
                vgl_m4_apply(pass == 0 ? m : r, v[3 * idx], v[3 * idx + 1], v[3 * idx + 2],
                             vx.clip);
                vx.colour[0] = c.r / 255.0f;
                vx.colour[1] = c.g / 255.0f;
                vx.colour[2] = c.b / 255.0f;
                // The screens carry an alpha of 1, and their pass writes without blending. In the
                // second pass the modulation fades the reflection from vertex to vertex.
                vx.colour[3] = pass == 0 ? 1.0f : mod[idx];
                strip.push_back(vx);
            }
            ct::raster_strip(img, strip, pass == 1);
        }
    return img;
}

} // namespace

// Curved geometry in perspective has too many slanted edges for a comparison by classes, so the
// picture is held against a rasterised one as a whole, and small differences along edges are
// averaged in.
TEST(Compositions, CockpitMatchesACpuRasterOfItsWall) {
    struct {
        int n, outside;
        float progress, gap, reflection, reflection_gap;
    } rows[] = {
        {4, 0, 0.25f, 0.0f, 0.3f, 0.0f},
        {4, 1, 0.5f, 0.1f, 0.3f, 0.05f},
        {4, 3, 1.0f, 0.05f, 0.5f, 0.0f},
        {3, 1, 0.75f, 0.0f, 0.3f, 0.1f},
    };
    const int32_t colours[4] = {color(220, 40, 40), color(40, 200, 60), color(50, 70, 230),
                                color(230, 210, 40)};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "n " << row.n << " outside " << row.outside
                                        << " progress " << row.progress);
        output o(W, H);
        ASSERT_TRUE(o.ok());
        vfilter_cockpit *ck = vfilter_cockpit_create(o.out());
        vfilter *f = &ck->z.z;
        for (int k = 0; k < row.n; k++)
            put(f, k, solid_of(o.out(), colours[k]));
        const vprop_def *const *defs = vfilter_type_cockpit.defs;
        vfilter_set_prop(f, defs[1], &row.gap);
        vfilter_set_prop(f, defs[2], &row.reflection);
        vfilter_set_prop(f, defs[3], &row.reflection_gap);
        f->set_outside_channel(f, row.outside);
        f->set_progress(f, row.progress);
        o.set_source(f);
        picture p = o.paint_and_read(0);
        const ct::image ref = cockpit_reference(row.n, row.outside, row.progress, row.gap,
                                                row.reflection, row.reflection_gap, colours);
        // 40 dB corresponds to a mean squared error of 65025 / 10000 = 6.5, about 2.5 levels per
        // channel.
        EXPECT_GE(ct::psnr(p.px, ref), 40.0);
        // The outside screen (every screen once finished) and the outside
        // screen's reflection are on screen.
        for (int k = 0; k < row.n; k++)
            if (k == row.outside || row.progress == 1.0f) {
                // The comparison over the whole picture could hide a small missing screen, so its
                // plain colour is looked for separately.
                EXPECT_GT(ct::count_colour(p.px, rgba_array(colours[k])), 50) << k;
            }
        const rgba oc = rgba_of(colours[row.outside]);
        int reflected = 0;
        for (int y = H / 2; y < H; y++)
            for (int x = 0; x < W; x++) {
                // A colour faded over black keeps its ratio of red to green, so the cross products
                // nearly agree: 110, 20 against 220, 40 gives 4400 - 4400 = 0. The slack of 510
                // covers rounding, as one level of green changes the difference by 220 here.
                // Requiring red above 0 excludes the black background.
                const rgba c = p.at(x, y);
                // A darker copy of the outside colour: a blend over black.
                if (c.r < oc.r && c.r > 0 && std::abs(c.r * oc.g - c.g * oc.r) < 2 * 255)
                    reflected++;
            }
        EXPECT_GT(reflected, 20);
        // Painting again without a change reuses the vertex data.
        const uint32_t buffer = ck->buffer;
        o.paint(0);
        EXPECT_EQ(ck->buffer, buffer);
        o.clear_source();
        // Unlinked: its GL objects and vertex data are given back.
        EXPECT_EQ(ck->buffer, 0u);
        EXPECT_EQ(ck->vao, 0u);
        EXPECT_EQ(ck->vertices, nullptr);
        cwu_obj_release(ck);
    }
}

// The other cockpit test uses plain colours and cannot tell which way up a reflection is. Here the
// picture's halves differ, so the colour right below the wall gives the answer.
TEST(Compositions, CockpitReflectionShowsTheLowerHalfUpsideDown) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    vfilter_cockpit *ck = vfilter_cockpit_create(o.out());
    vfilter *f = &ck->z.z;
    // Top half red, bottom half green.
    const int pw = 64, ph = 36;
    std::vector<uint8_t> rgb((size_t)pw * ph * 3, 0);
    for (int y = 0; y < ph; y++)
        for (int x = 0; x < pw; x++)
            rgb[((size_t)y * pw + x) * 3 + (y < ph / 2 ? 0 : 1)] = 255;
    // Two screens, so that the wall stands back with room below it.
    for (int k = 0; k < 2; k++)
        put(f, k, &picture_create(o.out(), rgb.data(), pw, ph)->z);
    const float reflection = 1.0f;
    vfilter_set_prop(f, vfilter_type_cockpit.defs[2], &reflection);
    f->set_progress(f, 1.0f);
    o.set_source(f);
    picture p = o.paint_and_read(0);
    // The middle column of the first screen, top and bottom, on screen.
    std::vector<float> v(vcompo_cockpit_float_count(2));
    // The sample points come from the same geometry and matrix as the wall, so they follow it if
    // its shape changes. The progress is passed as the finished value 1.
    vcompo_cockpit_vertices(2, 0, A, 0, reflection, 1.0f, v.data());
    float m[16], c[4];
    output_matrix(m);
    cwu_gl_m4_perspective_step(m, 6.0f, 0.0f);
    // Vertices come in pairs, top then bottom, for each column, so column 5 is vertices 10 and 11,
    // at three floats each.
    const float *top = &v[3 * 10], *bottom = &v[3 * 11]; // column 5
    vgl_m4_apply(m, top[0], top[1], top[2], c);
    // After the division by w, device y points up and rows count down, hence 1 - y.
    const int row_top = (int)((1 - c[1] / c[3]) / 2 * H);
    const int x = (int)((c[0] / c[3] + 1) / 2 * W);
    vgl_m4_apply(m, bottom[0], bottom[1], bottom[2], c);
    const int row_bottom = (int)((1 - c[1] / c[3]) / 2 * H);
    // The samples reach from two rows inside the wall to five rows below it. These checks make
    // sure that the rows exist and that the two inner ones do not run into each other.
    ASSERT_LT(row_top + 6, row_bottom);
    ASSERT_LT(row_bottom + 6, H);
    EXPECT_EQ(diff(p.at(x, row_top + 2), {255, 0, 0, 255}), 0);
    EXPECT_EQ(diff(p.at(x, row_bottom - 2), {0, 255, 0, 255}), 0);
    // Right below the wall: the picture's bottom rows, still green, fading.
    for (int dy = 2; dy <= 5; dy++) {
        const rgba r = p.at(x, row_bottom + dy);
        EXPECT_EQ(r.r, 0) << dy;
        EXPECT_GT(r.g, 60) << dy;
        EXPECT_LT(r.g, 255) << dy;
    }
    // The reflection has to grow weaker with distance from the wall, not just be dimmer as a
    // whole.
    EXPECT_GT(p.at(x, row_bottom + 2).g, p.at(x, row_bottom + 5).g);
    o.clear_source();
    cwu_obj_release(ck);
}

TEST(Compositions, FlapPicturesMatchTheirQuads) {
    const int32_t flap = color(200, 50, 50), inset = color(50, 50, 200);
    for (int outside : {0, 1})
        for (float progress : {0.4f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "outside " << outside << " progress " << progress);
            output o(W, H);
            ASSERT_TRUE(o.ok());
            vfilter_flap *fl = vfilter_flap_create(o.out());
            vfilter *f = &fl->z.z;
            put(f, 0, solid_of(o.out(), flap));
            put(f, 1, solid_of(o.out(), inset));
            f->set_outside_channel(f, outside);
            f->set_progress(f, progress);
            o.set_source(f);
            picture p = o.paint_and_read(0);
            // No property is set on the filter, so these values stand for its defaults and have to
            // be kept equal to them.
            vcompo_flap_params prm{};
            prm.angle = 40;
            prm.scale[0] = 1.0f;
            prm.scale[1] = 0.5f;
            prm.margin[0] = 0.0f;
            prm.margin[1] = 0.03f;
            prm.frame_format = 16.0f / 9.0f;
            float mvp[16];
            output_matrix(mvp);
            vcompo_flap_frame fr;
            vcompo_flap_frame_at(&prm, mvp, A, progress, outside == 0, &fr);
            const plane_map fm = plane_of(fr.flap_mvp), im = plane_of(fr.inset_mvp);
            ct::expect_classes(p.px, W, H, [&](float nx, float ny) {
                float x, y;
                // Each picture lies on its own plane, so the pixel goes through both inverse maps,
                // and x and y are overwritten for the second. Both quads reach from -1 to 1 in
                // height.
                const bool in_flap =
                    fm.local(nx, ny, &x, &y) && std::fabs(x) <= fr.flap_hw && std::fabs(y) <= 1;
                const bool in_inset =
                    im.local(nx, ny, &x, &y) && std::fabs(x) <= fr.inset_hw && std::fabs(y) <= 1;
                // Where the two overlap, the outside channel's picture is in front: the flap for
                // channel 0, the inset for channel 1.
                const bool flap_top = outside == 0;
                if (in_flap && (flap_top || !in_inset)) return rgba_array(flap);
                if (in_inset) return rgba_array(inset);
                return ct::rgba{0, 0, 0, 255};
            });
            EXPECT_GT(ct::count_colour(p.px, rgba_array(inset)), 200);
            o.clear_source();
            cwu_obj_release(fl);
        }
}

// The progress is not set, so a new filter is expected to start at 0 and to show the outside
// channel untouched, whichever arrangement it makes later.
TEST(Compositions, ProgressZeroPaintsTheOutsideChannelThrough) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    vfilter *filters[] = {&vfilter_cockpit_create(o.out())->z.z, &vfilter_flap_create(o.out())->z.z,
                          &vfilter_slot_create(o.out())->z.z.z,
                          &vfilter_pinp_create(o.out())->z.z.z};
    for (vfilter *f : filters) {
        SCOPED_TRACE(f->z.clazz->name);
        put(f, 0, solid_of(o.out(), kQuad[0]));
        put(f, 1, solid_of(o.out(), kQuad[1]));
        f->set_outside_channel(f, 1);
        o.set_source(f);
        picture p = o.paint_and_read(0);
        EXPECT_EQ(p.count_off(0, 0, W, H, rgba_of(kQuad[1])), 0);
        // A run forward ends on the arrangement (no longer the one input).
        f->set_duration(f, 0.5f);
        f->run_forward(f);
        // The first paint after run_forward gives the run its starting time. The next comes 600 ms
        // later, past the duration of 0.5 s, so the progress must have stopped at exactly 1.
        o.paint(1000);
        p = o.paint_and_read(1600);
        EXPECT_EQ(f->progress, 1.0f);
        EXPECT_GT(p.count_off(0, 0, W, H, rgba_of(kQuad[1])), 100);
        o.clear_source();
        cwu_obj_release(f);
    }
}
