/*
 * Computes where the pictures of a composition sit: matrices, extents, texture offsets, vertices
 * and viewport rectangles, from plain parameters and a progress. The matrix helpers multiply on
 * the right, so the step written last acts first on a vertex; the picture in picture and flap code
 * chains them on a copy of the caller's mvp. The slot code works in two stages: one function fixes
 * order and timing, the next turns those windows and a progress into offsets. Nothing is kept
 * between calls.
 */
#include "vcompo_geometry.h"

#include "vgl_check.h"

#include <algorithm>
#include <cmath>

float vcompo_ease(float p) {
    return 0.5f - 0.5f * std::cos((float)M_PI * p);
}

float vcompo_sign(float v) {
    return v < 0 ? -1.0f : 1.0f;
}

void vcompo_m4_identity(float m[16]) {
    for (int i = 0; i < 16; i++)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void vcompo_m4_mul(const float a[16], const float b[16], float out[16]) {
    // The product is collected in r first, so out may be the same array as a or b.
    float r[16];
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            float s = 0;
            for (int k = 0; k < 4; k++)
                s += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = s;
        }
    std::copy(r, r + 16, out);
}

void vcompo_m4_translate(float m[16], float x, float y, float z) {
    for (int row = 0; row < 4; row++)
        m[12 + row] += m[row] * x + m[4 + row] * y + m[8 + row] * z;
}

void vcompo_m4_scale(float m[16], float x, float y, float z) {
    for (int row = 0; row < 4; row++) {
        m[row] *= x;
        m[4 + row] *= y;
        m[8 + row] *= z;
    }
}

// m x R where R rotates within the plane of axes i and j: column i becomes
// (c, s) and column j (-s, c) in that plane.
static void _vcompo_m4_rotate(float m[16], int i, int j, float radians) {
    const float c = std::cos(radians), s = std::sin(radians);
    for (int row = 0; row < 4; row++) {
        const float mi = m[i * 4 + row], mj = m[j * 4 + row];
        m[i * 4 + row] = mi * c + mj * s;
        m[j * 4 + row] = mj * c - mi * s;
    }
}

void vcompo_m4_rotate_x(float m[16], float radians) {
    _vcompo_m4_rotate(m, 1, 2, radians);
}
// The pair is (2, 0) because (0, 2) would turn the other way: z turns towards x here, as y turns
// towards z and x towards y in the other two.
void vcompo_m4_rotate_y(float m[16], float radians) {
    _vcompo_m4_rotate(m, 2, 0, radians);
}
void vcompo_m4_rotate_z(float m[16], float radians) {
    _vcompo_m4_rotate(m, 0, 1, radians);
}

void vcompo_m4_apply(const float m[16], float x, float y, float z, float out[4]) {
    for (int row = 0; row < 4; row++)
        out[row] = m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
}

void vcompo_m3_identity(float m[9]) {
    for (int i = 0; i < 9; i++)
        m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

void vcompo_m3_mul(const float a[9], const float b[9], float out[9]) {
    float r[9];
    for (int col = 0; col < 3; col++)
        for (int row = 0; row < 3; row++) {
            float s = 0;
            for (int k = 0; k < 3; k++)
                s += a[k * 3 + row] * b[col * 3 + k];
            r[col * 3 + row] = s;
        }
    std::copy(r, r + 9, out);
}

void vcompo_m3_translate(float m[9], float x, float y) {
    for (int row = 0; row < 3; row++)
        m[6 + row] += m[row] * x + m[3 + row] * y;
}

void vcompo_m3_scale(float m[9], float x, float y) {
    for (int row = 0; row < 3; row++) {
        m[row] *= x;
        m[3 + row] *= y;
    }
}

void vcompo_position_to_tex(float aspect, float out[9]) {
    vcompo_m3_identity(out);
    out[0] = 0.5f / aspect;
    out[4] = 0.5f;
    out[6] = 0.5f;
    out[7] = 0.5f;
}

// Moves the centre 0.5 to the origin, scales and moves back, the last call acting first. With f =
// 0.5 the range 0..1 becomes 0.25..0.75.
void vcompo_m3_narrow(float m[9], float f) {
    vcompo_m3_translate(m, 0.5f, 0.0f);
    vcompo_m3_scale(m, f, 1.0f);
    vcompo_m3_translate(m, -0.5f, 0.0f);
}

static float _clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

void vcompo_pinp_place_at(const vcompo_pinp_params *p, float a, float progress, bool grow,
                          vcompo_pinp_place *out) {
    vcompo_pinp_place q;
    q.hw = (1 - p->crop_h) * a;
    q.hh = 1 - p->crop_v;
    q.r = std::min({1.0f, q.hw, q.hh}) * p->corner_radius;
    q.x = a * p->pos_x;
    q.y = p->pos_y;
    q.s = p->scale;
    q.b = p->border_thickness;
    q.yaw = p->yaw;
    q.pitch = p->pitch;
    q.roll = p->roll;
    if (progress < 1) {
        if (grow) {
            // Blends from the full frame (half extents a and 1, centre 0, scale 1, no rotation) to
            // the resting place as v goes from 0 to 1.
            const float v = vcompo_ease(progress), w = 1 - v;
            q.hh = q.hh * v + w;
            q.hw = q.hw * v + a * w;
            q.r *= v;
            q.x *= v;
            q.y *= v;
            q.yaw *= v;
            q.pitch *= v;
            q.roll *= v;
            // Must come before q.s changes, as it needs the final scale. The border appears b
            // times the scale thick: for s = 0.5 the factor here is 0.5 at the start, where the
            // scale is 1, and 1 at the end, where the scale is 0.5, so both ends look alike.
            q.b *= w * q.s + v;
            q.s = q.s * v + w;
        } else {
            const float v = std::sin(progress * (float)M_PI / 2);
            const float ex = q.s * (q.b + q.hw), ey = q.s * (q.b + q.hh);
            // Free space between the inset's outer edge, border included, and the nearer frame
            // edge on each axis. The inset enters over the edge with less space, horizontally on a
            // tie.
            const float mx = a - std::fabs(q.x) - ex, my = 1 - std::fabs(q.y) - ey;
            // Half the inset's diagonal plus a fifth: with its centre this far beyond a frame
            // edge, the inset is outside at any roll.
            const float big = 1.2f * std::sqrt(ex * ex + ey * ey);
            float sx = q.x, sy = q.y;
            if (mx > my)
                sy = (big + 1) * vcompo_sign(p->pos_y);
            else
                sx = (a + big) * vcompo_sign(p->pos_x);
            q.x = sx * (1 - v) + q.x * v;
            q.y = sy * (1 - v) + q.y * v;
        }
    }
    *out = q;
}

void vcompo_pinp_matrix(const float mvp[16], const vcompo_pinp_place *q, float out[16]) {
    const float deg = (float)M_PI / 180;
    std::copy(mvp, mvp + 16, out);
    // By the order of these calls a vertex is rolled, pitched, yawed, scaled and only then moved,
    // so the inset turns about its own centre.
    vcompo_m4_translate(out, q->x, q->y, 0);
    vcompo_m4_scale(out, q->s, q->s, q->s);
    vcompo_m4_rotate_y(out, q->yaw * deg);
    vcompo_m4_rotate_x(out, q->pitch * deg);
    vcompo_m4_rotate_z(out, q->roll * deg);
    cwu_gl_m4_perspective_step(out, 8.0f, 0.0f);
}

void vcompo_pinp_border_extents(const vcompo_pinp_place *q, float *hw, float *hh, float *r) {
    *hw = q->hw + q->b;
    *hh = q->hh + q->b;
    *r = q->r + q->b;
}

int32_t vcompo_slot_windows(int32_t n, int32_t o, vcompo_slot_window out[VCOMPO_SLOT_MAX_ITEMS]) {
    if (n < 2 || n > VCOMPO_SLOT_MAX_ITEMS || o < 0 || o >= n) return 0;
    int32_t lo = 0, hi = n - 1;
    bool high = (n - 1 - o) >= o; // the farther side; the right one on a tie
    float total = 0;
    for (int32_t i = 0; i < n - 1; i++) {
        // A side that has reached o has nothing left to give, so the turn passes to the other. For
        // n = 4 and o = 1 the order is 3, 0, 2 with lengths 1.2, 1.2 and 1.0, and the ends 1.2,
        // 2.4 and 3.4 are then divided by 3.4.
        if (high && hi == o) high = false;
        if (!high && lo == o) high = true;
        const int32_t item = high ? hi-- : lo++;
        const float len = (item == 0 || item == n - 1) ? 1.2f : 1.0f;
        out[i] = {item, total, total + len};
        total += len;
        high = !high;
    }
    for (int32_t i = 0; i < n - 1; i++) {
        out[i].start /= total;
        out[i].end /= total;
    }
    // Pins the last end to exactly 1 whatever the division rounds to, so that progress 1 completes
    // the last item.
    out[n - 2].end = 1.0f;
    return n - 1;
}

void vcompo_slot_offsets_at(int32_t n, int32_t o, const vcompo_slot_window *windows, float progress,
                            float a, float b, bool center, vcompo_slot_offsets *out) {
    *out = {};
    if (n < 2 || n > VCOMPO_SLOT_MAX_ITEMS || o < 0 || o >= n) return;
    const float w = 2 * a / n;
    float m[VCOMPO_SLOT_MAX_ITEMS] = {};
    bool started[VCOMPO_SLOT_MAX_ITEMS] = {};
    for (int32_t i = 0; i < n - 1; i++) {
        const vcompo_slot_window &win = windows[i];
        const float l = _clamp01((progress - win.start) / (win.end - win.start));
        m[win.item] = vcompo_ease(l);
        started[win.item] = progress >= win.start;
    }
    auto centre = [&](int32_t k) { return center ? (2 * k + 1 - n) * a / n : 0.0f; };
    // Left of the outside item: fixed slices, uncovered as the boundary
    // after the latest started one moves right.
    float left = 0;
    for (int32_t k = 0; k < o; k++) {
        // The shared slice carries its bar from -a - b to -a, so a shift of k * w + b / 2 centres
        // the bar on the slot boundary. Slice 0 stays put, with its bar just outside the frame.
        out->x[k] = k == 0 ? 0 : k * w + b / 2;
        out->tex_x[k] = out->x[k] - centre(k);
        // The items on this side start in ascending order, so the latest started k overwrites the
        // earlier ones.
        if (started[k]) left = k == 0 ? m[0] * (w + b / 2) : k * w + b / 2 + m[k] * w;
    }
    // Right of it: the last slice flies in from outside the frame, the
    // others come out from under their right neighbour.
    float right = INFINITY;
    for (int32_t k = o + 1; k < n; k++) {
        const float outside = 2 * a + b;
        float x;
        if (k == n - 1)
            x = outside + m[k] * ((n - 1) * w + b / 2 - outside);
        else if (started[k])
            x = (k + 1) * w + b / 2 - m[k] * w;
        else
            x = outside;
        out->x[k] = x;
        out->tex_x[k] = x - centre(k);
        right = std::min(right, x - 2 * a);
    }
    left = std::max(0.0f, left);
    float shift = 0;
    if (center) {
        // The outside picture moves towards its slot's centre with the
        // first window, without showing its own edges.
        const float c = centre(o);
        shift = c * m[windows[0].item];
        // The right limit first: at the start it lies a bar's width beyond
        // what the frame needs, and the left limit then keeps the picture
        // in place.
        if (o < n - 1) shift = std::max(shift, right);
        shift = std::min(shift, left);
        // Holds the shift between 0 and c whichever sign c has, so the limits above can delay the
        // movement but not reverse it.
        shift = std::clamp(shift, std::min(0.0f, c), std::max(0.0f, c));
    }
    out->x[o] = left;
    out->tex_x[o] = left - shift;
}

void vcompo_slot_slice_vertices(float a, float b, float out[8]) {
    const float v[8] = {-a - b, -1, a, -1, -a - b, 1, a, 1};
    std::copy(v, v + 8, out);
}

void vcompo_slot_bar_vertices(float a, float b, float out[8]) {
    const float v[8] = {-a - b, -1, -a, -1, -a - b, 1, -a, 1};
    std::copy(v, v + 8, out);
}

size_t vcompo_cockpit_float_count(int32_t n) {
    return (size_t)n * VCOMPO_COCKPIT_SCREEN_VERTICES * VCOMPO_COCKPIT_VERTEX_FLOATS;
}

size_t vcompo_cockpit_tex_offset(int32_t n) {
    return (size_t)n * VCOMPO_COCKPIT_SCREEN_VERTICES * 3 * sizeof(float);
}

size_t vcompo_cockpit_modulation_offset(int32_t n) {
    return (size_t)n * VCOMPO_COCKPIT_SCREEN_VERTICES * 5 * sizeof(float);
}

void vcompo_cockpit_vertices(int32_t n, int32_t o, float a, float g, float reflection, float e,
                             float *out) {
    const int32_t count = n * VCOMPO_COCKPIT_SCREEN_VERTICES;
    float *pos = out, *tex = out + 3 * count, *mod = out + 5 * count;
    const float half = ((n + 1) * g + 2 * a * n) / 2;
    const double full = 0.2, angle = 0.2 * e;
    const double rf = 1 / std::tan(full);
    const double xh = rf * std::sin(half / rf), zh = rf * (1 - std::cos(half / rf));
    // At e = 1 the ends of the wall lie at depth z + zh = 6 - 6 xh / a. Seen from depth 6 on the
    // axis, they fall on the frame's edges -a and a.
    const double z = e * (6 - 6 * xh / a - zh);
    const double r = angle > 0 ? 1 / std::tan(angle) : 0;
    for (int32_t k = 0; k < n; k++)
        for (int32_t j = 0; j < VCOMPO_COCKPIT_COLUMNS; j++) {
            // Position along the unrolled wall. At e = 0 screen o runs from -a to a and fills the
            // frame; at e = 1 the wall is centred on 0. The step 0.1 * j reaches 1 at j = 10, so
            // it depends on there being 11 columns.
            const double x = ((k + 0.1 * j) * 2 * a + (k + 1) * g) +
                             ((-o - 1) * g - (2 * o + 1) * a) * (1 - e) - half * e;
            double px = x, pz = z;
            if (angle > 0) {
                // Bends the wall around a circle of radius r with x as the arc length, so the
                // screens keep their width.
                px = r * std::sin(x / r);
                pz = r * (1 - std::cos(x / r)) + z;
            }
            for (int32_t row = 0; row < 2; row++) {
                const int32_t v = k * VCOMPO_COCKPIT_SCREEN_VERTICES + 2 * j + row;
                pos[3 * v] = (float)px;
                pos[3 * v + 1] = row == 0 ? 1.0f : -1.0f;
                pos[3 * v + 2] = (float)pz;
                tex[2 * v] = 0.1f * j;
                tex[2 * v + 1] = row == 0 ? 1.0f : 0.0f;
                mod[v] = row == 0 ? reflection : 0.0f;
            }
        }
}

float vcompo_flap_inset_half_width(const vcompo_flap_params *p, float a) {
    const float f = std::min(p->frame_format, a);
    const float t = p->angle * (float)M_PI / 180;
    const float m0 = p->margin[0], m1 = p->margin[1];
    const float mg = std::max(m0, m1);
    const float w = 2 * f * p->scale[0] * (1 - m0);
    // Where the flap's free edge appears: hinged at m0 - a, turned by t, then multiplied by 4 / (w
    // sin t + 4) for its depth. The inset's half width is half of the room to the right of it,
    // less the margins, limited to 0..a * scale[1].
    const float edge = ((std::cos(t) * w - a) + m0) * 4 / (w * std::sin(t) + 4);
    return std::clamp(((a - edge) - mg - m1) / 2, 0.0f, a * p->scale[1]);
}

void vcompo_flap_frame_at(const vcompo_flap_params *p, const float mvp[16], float a, float progress,
                          bool flap_outside, vcompo_flap_frame *out) {
    const float f_max = std::min(p->frame_format, a);
    const float t = p->angle * (float)M_PI / 180;
    const float m0 = p->margin[0], m1 = p->margin[1];
    const float s0 = p->scale[0] * (1 - m0), s1 = p->scale[1];
    const float hi = vcompo_flap_inset_half_width(p, a);
    const float e = vcompo_ease(progress);
    // Just one of the two pictures moves; the other has its weight fixed at 1, its final state.
    const float u = flap_outside ? e : 1.0f, v = flap_outside ? 1.0f : e;

    std::copy(mvp, mvp + 16, out->inset_mvp);
    vcompo_m4_translate(out->inset_mvp, (a - hi - m1) * v, 0, 0);
    const float k = s1 * v + (1 - v);
    vcompo_m4_scale(out->inset_mvp, k, k, 1);
    cwu_gl_m4_perspective_step(out->inset_mvp, 4.0f, 0.0f);
    out->inset_hw = (1 - v) * a + hi * v;
    out->inset_narrow = out->inset_hw / a;

    std::copy(mvp, mvp + 16, out->flap_mvp);
    vcompo_m4_translate(out->flap_mvp, m0 * u - a, 0, 0);
    vcompo_m4_rotate_y(out->flap_mvp, t * u);
    const float q = s0 * u + (1 - u);
    vcompo_m4_scale(out->flap_mvp, q, q, 0);
    const float f = a * (1 - u) + f_max * u;
    // Shifts the quad by its own half width before the rotation acts, so the flap turns about its
    // left edge and not its centre. At u = 0 this shift of a cancels the -a above.
    vcompo_m4_translate(out->flap_mvp, f, 0, 0);
    cwu_gl_m4_perspective_step(out->flap_mvp, 4.0f, 0.0f);
    out->flap_hw = f;
    out->flap_narrow = f / a;
}

int32_t vcompo_preview_margin(int32_t width, float scale) {
    // Rounds to whole points first and to pixels after: width 1000 at scale 2 gives 10.4, then 10
    // points, then 20 pixels.
    return (int32_t)std::lround(std::round((double)width / 48 / scale) * scale);
}

vcompo_rect vcompo_preview_cell(int32_t width, int32_t height, int32_t margin, int32_t q) {
    vcompo_rect r;
    r.width = (width - 3 * margin) / 2;
    r.height = (height - 3 * margin) / 2;
    // Right and top cells are placed from the far edge, so an odd remainder widens the middle gap:
    // width 1921 with margin 40 gives cells 900 wide at 40 and 981.
    r.x = (q % 2 == 0) ? margin : width - margin - r.width;
    r.y = (q >= 2) ? margin : height - margin - r.height;
    return r;
}

int32_t vcompo_preview_quadrant(uint32_t present, int32_t i) {
    int32_t above = 0;
    for (int32_t c = i + 1; c <= 4; c++)
        if (present & (1u << c)) above++;
    // Present channels fill the last quadrants in order: with only 1 and 2 present they take
    // quadrants 2 and 3.
    return 3 - above;
}

vcompo_rect vcompo_rect_scaled(vcompo_rect r, float scale) {
    return {(int32_t)std::lround(r.x * (double)scale), (int32_t)std::lround(r.y * (double)scale),
            (int32_t)std::lround(r.width * (double)scale),
            (int32_t)std::lround(r.height * (double)scale)};
}
