// CPU references of the composition tests: a colour-class comparison that
// skips pixels within a pixel of a computed edge, and a small rasteriser of
// clip-space triangle strips with perspective-correct colours and the
// source-alpha blend, compared by PSNR.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace compo_test {

using rgba = std::array<int, 4>;

// A reference: the colour (0..255 RGBA) expected at a point of normalised
// device coordinates; the class is the colour itself.
using reference_fn = std::function<rgba(float x, float y)>;

struct class_result {
    int checked = 0;
    int skipped = 0;
    int wrong = 0;
    std::string first_wrong;
};

// Compares RGBA rows (top row first) with the reference at every pixel
// centre whose neighbours one pixel away (in x, y and diagonally) fall in
// the same class; other pixels lie on an edge and are skipped.
inline class_result compare_classes(const std::vector<uint8_t> &px, int w, int h,
                                    const reference_fn &ref, int tolerance = 1) {
    class_result r;
    auto ndc = [&](float col, float row, float *x, float *y) {
        *x = (col + 0.5f) / w * 2 - 1;
        *y = 1 - (row + 0.5f) / h * 2;
    };
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            float x, y;
            ndc((float)col, (float)row, &x, &y);
            const rgba want = ref(x, y);
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; dy++)
                for (int dx = -1; dx <= 1 && !edge; dx++) {
                    float nx, ny;
                    ndc((float)(col + dx), (float)(row + dy), &nx, &ny);
                    edge = ref(nx, ny) != want;
                }
            if (edge) {
                r.skipped++;
                continue;
            }
            r.checked++;
            const uint8_t *p = &px[((size_t)row * w + col) * 4];
            bool ok = true;
            for (int c = 0; c < 3; c++)
                ok = ok && std::abs((int)p[c] - want[c]) <= tolerance;
            if (!ok && r.wrong++ == 0)
                r.first_wrong = "pixel (" + std::to_string(col) + ", " + std::to_string(row) +
                                ") is " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                                std::to_string(p[2]) + ", want " + std::to_string(want[0]) + " " +
                                std::to_string(want[1]) + " " + std::to_string(want[2]);
        }
    return r;
}

// The comparison must have looked at most of the picture: a reference that
// puts edges everywhere checks nothing.
inline void expect_classes(const std::vector<uint8_t> &px, int w, int h, const reference_fn &ref,
                           double min_checked = 0.8) {
    const class_result r = compare_classes(px, w, h, ref);
    EXPECT_EQ(r.wrong, 0) << r.first_wrong << " (" << r.wrong << " wrong of " << r.checked << ")";
    EXPECT_GE(r.checked, (int)(min_checked * w * h)) << r.skipped << " skipped";
}

// Counts the pixels of a colour (within 1 per channel).
inline int count_colour(const std::vector<uint8_t> &px, rgba c) {
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        bool ok = true;
        for (int k = 0; k < 3; k++)
            ok = ok && std::abs((int)px[i + k] - c[k]) <= 1;
        n += ok;
    }
    return n;
}

struct vertex {
    float clip[4];
    float colour[4]; // 0..1, alpha used by the blend
};

// A float RGBA picture, rows top first, cleared to opaque black.
struct image {
    int w, h;
    std::vector<float> px;
    image(int width, int height) : w(width), h(height), px((size_t)width * height * 4, 0.0f) {
        for (size_t i = 3; i < px.size(); i += 4)
            px[i] = 1.0f;
    }
};

// One triangle: pixel centres inside it take the perspective-correct colour
// (written, or blended with its alpha over what is there).
inline void raster_triangle(image &img, const vertex &a, const vertex &b, const vertex &c,
                            bool blend) {
    const vertex *v[3] = {&a, &b, &c};
    float sx[3], sy[3], iw[3];
    for (int i = 0; i < 3; i++) {
        iw[i] = 1 / v[i]->clip[3];
        sx[i] = (v[i]->clip[0] * iw[i] + 1) * 0.5f * img.w;
        sy[i] = (1 - v[i]->clip[1] * iw[i]) * 0.5f * img.h; // rows top first
    }
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (std::fabs(area) < 1e-12f) return;
    const int x0 = std::max(0, (int)std::floor(std::min({sx[0], sx[1], sx[2]})));
    const int x1 = std::min(img.w - 1, (int)std::ceil(std::max({sx[0], sx[1], sx[2]})));
    const int y0 = std::max(0, (int)std::floor(std::min({sy[0], sy[1], sy[2]})));
    const int y1 = std::min(img.h - 1, (int)std::ceil(std::max({sy[0], sy[1], sy[2]})));
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const float px = x + 0.5f, py = y + 0.5f;
            float l[3];
            for (int i = 0; i < 3; i++) {
                const int j = (i + 1) % 3, k = (i + 2) % 3;
                l[i] = ((sx[j] - px) * (sy[k] - py) - (sx[k] - px) * (sy[j] - py)) / area;
            }
            if (l[0] < 0 || l[1] < 0 || l[2] < 0) continue;
            const float q = l[0] * iw[0] + l[1] * iw[1] + l[2] * iw[2];
            float col[4];
            for (int ch = 0; ch < 4; ch++)
                col[ch] = (l[0] * v[0]->colour[ch] * iw[0] + l[1] * v[1]->colour[ch] * iw[1] +
                           l[2] * v[2]->colour[ch] * iw[2]) /
                          q;
            float *dst = &img.px[((size_t)y * img.w + x) * 4];
            for (int ch = 0; ch < 3; ch++)
                dst[ch] = blend ? col[ch] * col[3] + dst[ch] * (1 - col[3]) : col[ch];
        }
}

inline void raster_strip(image &img, const std::vector<vertex> &strip, bool blend) {
    for (size_t i = 2; i < strip.size(); i++)
        raster_triangle(img, strip[i - 2], strip[i - 1], strip[i], blend);
}

// PSNR of the RGB channels of GL's rows (top first) against the picture.
inline double psnr(const std::vector<uint8_t> &px, const image &img) {
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < (size_t)img.w * img.h; i++)
        for (int c = 0; c < 3; c++) {
            const double want = std::clamp(img.px[i * 4 + c], 0.0f, 1.0f) * 255.0;
            const double d = px[i * 4 + c] - want;
            se += d * d;
            n++;
        }
    const double mse = se / (double)n;
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace compo_test
