// A small CPU rasteriser for the transition tests: triangles given in clip
// coordinates, sampled at pixel centres, with perspective-correct texture
// coordinates and shading, bilinear clamped texture lookup, an optional
// GREATER depth test and a facing filter. It draws what the GL pipeline
// draws from the same vertex data, so rendered frames can be compared with
// it by PSNR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// An RGB picture, rows top first (as pictures are given and read back).
struct raster_picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool nearest = false; // GL_NEAREST instead of GL_LINEAR

    const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
    // Bilinear (or nearest) lookup with clamp to edge at texture coordinates
    // (u, v), v = 0 being the bottom row (GL's convention for a picture
    // uploaded top row first and drawn upright).
    void sample(float u, float v, float out[3]) const {
        if (nearest) {
            const int x = std::clamp((int)std::floor(u * width), 0, width - 1);
            const int yb = std::clamp((int)std::floor(v * height), 0, height - 1);
            const uint8_t *px = at(x, height - 1 - yb);
            for (int c = 0; c < 3; c++)
                out[c] = px[c];
            return;
        }
        const float s = u * width - 0.5f, t = v * height - 0.5f;
        const float fs = std::floor(s), ft = std::floor(t);
        const float ds = s - fs, dt = t - ft;
        const int x0 = (int)fs, y0 = (int)ft;
        for (int c = 0; c < 3; c++)
            out[c] = 0;
        for (int k = 0; k < 4; k++) {
            const int x = std::clamp(x0 + (k & 1), 0, width - 1);
            const int yb = std::clamp(y0 + (k >> 1), 0, height - 1); // from the bottom
            const float wgt = ((k & 1) ? ds : 1 - ds) * ((k >> 1) ? dt : 1 - dt);
            const uint8_t *px = at(x, height - 1 - yb);
            for (int c = 0; c < 3; c++)
                out[c] += wgt * px[c];
        }
    }
};

struct raster_vertex {
    float clip[4];
    float u, v;       // texture coordinates after the texture matrix
    float modulation; // colour factor
};

enum raster_facing { RASTER_ANY, RASTER_CCW_ONLY, RASTER_CW_ONLY };

class raster_target {
  public:
    raster_target(int width, int height)
        : m_width(width), m_height(height), m_color((size_t)width * height * 3, 0.0f),
          m_depth((size_t)width * height, 0.0f) {}

    void clear_depth(float d) { std::fill(m_depth.begin(), m_depth.end(), d); }

    void triangle(const raster_vertex *v0, const raster_vertex *v1, const raster_vertex *v2,
                  const raster_picture &tex, bool depth_greater, raster_facing facing) {
        const raster_vertex *v[3] = {v0, v1, v2};
        float x[3], y[3], z[3], iw[3];
        for (int i = 0; i < 3; i++) {
            if (v[i]->clip[3] <= 0) return; // nothing the tests draw reaches behind the eye
            iw[i] = 1.0f / v[i]->clip[3];
            x[i] = (v[i]->clip[0] * iw[i] + 1) * 0.5f * m_width;
            y[i] = (v[i]->clip[1] * iw[i] + 1) * 0.5f * m_height;
            z[i] = (v[i]->clip[2] * iw[i] + 1) * 0.5f;
        }
        const double area = _edge(x[0], y[0], x[1], y[1], x[2], y[2]);
        if (std::fabs(area) < 1e-12) return;
        if ((facing == RASTER_CCW_ONLY && area < 0) || (facing == RASTER_CW_ONLY && area > 0))
            return;
        const int xmin = std::max(0, (int)std::floor(std::min({x[0], x[1], x[2]})));
        const int xmax = std::min(m_width - 1, (int)std::ceil(std::max({x[0], x[1], x[2]})));
        const int ymin = std::max(0, (int)std::floor(std::min({y[0], y[1], y[2]})));
        const int ymax = std::min(m_height - 1, (int)std::ceil(std::max({y[0], y[1], y[2]})));
        for (int py = ymin; py <= ymax; py++)
            for (int px = xmin; px <= xmax; px++) {
                const double cx = px + 0.5, cy = py + 0.5;
                double b[3] = {_edge(x[1], y[1], x[2], y[2], cx, cy) / area,
                               _edge(x[2], y[2], x[0], y[0], cx, cy) / area,
                               _edge(x[0], y[0], x[1], y[1], cx, cy) / area};
                if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
                const double depth = b[0] * z[0] + b[1] * z[1] + b[2] * z[2];
                const size_t at = (size_t)py * m_width + px;
                if (depth_greater) {
                    if (!(depth > m_depth[at])) continue;
                    m_depth[at] = (float)depth;
                }
                double q = 0, u = 0, tv = 0, m = 0;
                for (int i = 0; i < 3; i++) {
                    const double k = b[i] * iw[i];
                    q += k;
                    u += k * v[i]->u;
                    tv += k * v[i]->v;
                    m += k * v[i]->modulation;
                }
                float c[3];
                tex.sample((float)(u / q), (float)(tv / q), c);
                for (int ch = 0; ch < 3; ch++)
                    m_color[at * 3 + ch] = c[ch] * (float)(m / q);
            }
    }

    // RGB bytes, rows top first.
    raster_picture picture() const {
        raster_picture out;
        out.width = m_width;
        out.height = m_height;
        out.rgb.resize((size_t)m_width * m_height * 3);
        for (int y = 0; y < m_height; y++)
            for (int x = 0; x < m_width * 3; x++) {
                const float c = m_color[((size_t)(m_height - 1 - y) * m_width) * 3 + x];
                out.rgb[((size_t)y * m_width) * 3 + x] =
                    (uint8_t)std::clamp((int)std::lround(c), 0, 255);
            }
        return out;
    }

  private:
    static double _edge(double ax, double ay, double bx, double by, double px, double py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    }

    int m_width, m_height;
    std::vector<float> m_color; // rows bottom first
    std::vector<float> m_depth;
};

// Peak signal-to-noise ratio of two RGB pictures of one size, in dB
// (infinity when they are equal).
inline double raster_psnr(const raster_picture &a, const raster_picture &b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); i++) {
        const double d = (double)a.rgb[i] - b.rgb[i];
        sum += d * d;
    }
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
    const double mse = sum / (double)a.rgb.size();
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}
