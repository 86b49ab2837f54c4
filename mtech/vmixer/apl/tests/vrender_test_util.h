// The harness of the renderer's filter tests: an image output of a small
// size on the test program's video context, painted at a fixed paint time
// and read back as RGBA rows (top row first), and two test filters that feed
// channels: a solid colour and a picture from RGB bytes.
#pragma once

#include "gl_test_util.h"
#include "vcontext.h"
#include "vfilter.h"
#include "voutput.h"
#include "vgl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vrender_test {

struct rgba {
    uint8_t r, g, b, a;
    bool operator==(const rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

inline std::ostream &operator<<(std::ostream &os, const rgba &c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

// A colour property value 0xRRGGBBAA.
constexpr int32_t color(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return int32_t((uint32_t(r) << 24) | (uint32_t(g) << 16) | (uint32_t(b) << 8) | uint32_t(a));
}
inline rgba rgba_of(int32_t c) {
    uint32_t u = uint32_t(c);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// Largest channel difference between two colours.
inline int diff(const rgba &a, const rgba &b) {
    int d = std::abs(int(a.r) - int(b.r));
    d = std::max(d, std::abs(int(a.g) - int(b.g)));
    d = std::max(d, std::abs(int(a.b) - int(b.b)));
    return std::max(d, std::abs(int(a.a) - int(b.a)));
}

// A picture read back: RGBA rows, row 0 at the top.
struct picture {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    rgba at(int x, int y) const {
        const uint8_t *p = &px[((size_t)y * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Pixels of the rectangle whose colour differs from c by more than tol.
    int count_off(int x0, int y0, int x1, int y1, const rgba &c, int tol = 1) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (diff(at(x, y), c) > tol) n++;
        return n;
    }
};

// An image output of width x height on gl_test_context(). The destructor
// clears the source before releasing the output.
class output {
  public:
    output(int width, int height) : m_width(width), m_height(height) {
        vcontext *ctx = gl_test_context();
        if (!ctx) return;
        m_out = voutput_image_create(ctx);
        EXPECT_EQ(voutput_image_set_dimension(m_out, width, height), 0);
    }
    ~output() {
        if (!m_out) return;
        m_out->z.clear_source(&m_out->z);
        cwu_obj_release(m_out);
    }
    output(const output &) = delete;
    output &operator=(const output &) = delete;

    bool ok() const { return m_out != nullptr; }
    voutput *out() const { return &m_out->z; }
    voutput_image *image() const { return m_out; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Puts the filter into the output's channel (the output takes its own
    // reference).
    void set_source(vfilter *f) { m_out->z.set_source(&m_out->z, f); }
    void clear_source() { m_out->z.clear_source(&m_out->z); }

    void paint(int32_t time) { voutput_image_paint(m_out, time); }
    picture read() {
        picture p;
        p.width = m_width;
        p.height = m_height;
        std::vector<uint8_t> bottom_up(voutput_image_buffer_size(m_out));
        voutput_image_read_pixels(m_out, bottom_up.data());
        p.px.resize(bottom_up.size());
        const size_t row = (size_t)m_width * 4;
        for (int y = 0; y < m_height; y++)
            memcpy(&p.px[(size_t)y * row], &bottom_up[(size_t)(m_height - 1 - y) * row], row);
        return p;
    }
    picture paint_and_read(int32_t time) {
        paint(time);
        return read();
    }

  private:
    int m_width, m_height;
    voutput_image *m_out = nullptr;
};

// A filter that fills its quad with one colour ("color" program). Its output
// format is the one given; its texbuf is the base's render-to-texture.
struct solid {
    vfilter z;
    int32_t color;
    vcontext_frame_params format;
    int32_t paints;
};

inline const cwu_class solid_class = {"vrender_test_solid", &vfilter_class};

inline void solid_paint(vfilter *f, const float *mvp) {
    solid *me = reinterpret_cast<solid *>(f);
    me->paints++;
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_COLOR, mvp);
    if (!s) return;
    vfilter_uniform_color(s, me->color);
    vfilter_draw_quad(f, false);
}

// A new solid-colour filter (0xRRGGBBAA) of the format {height, width,
// pixel aspect}.
inline solid *solid_create(voutput *owner, int32_t c, int32_t width = 1280, int32_t height = 720,
                           float pixel_aspect = 1.0f) {
    solid *me = static_cast<solid *>(
        cwu_obj_alloc(sizeof(solid), "cannot alloc vrender_test_solid object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &solid_class;
    me->color = c;
    me->format = {height, width, pixel_aspect};
    me->z.output_format = &me->format;
    me->z.paint = solid_paint;
    return me;
}

// A filter that draws an RGB picture ("tex" program) over its quad, the
// picture's top row at the top. The texture is made at the first paint or
// texbuf request; the texbuf answers it directly.
struct picture_filter {
    vfilter z;
    cwu_obj_dealloc_fn super_dealloc;
    uint8_t *rgb;
    vcontext_frame_params format;
    vcontext_tex tex;
    _CWU_GL_M3 matrix;
};

inline const cwu_class picture_filter_class = {"vrender_test_picture", &vfilter_class};

inline void _picture_upload(picture_filter *me) {
    if (me->tex.name[0]) return;
    // Texture rows run bottom-up: upload the rows reversed so that the
    // first row of the bytes is at texture coordinate v = 1 (the top).
    const size_t row = (size_t)me->format.width * 3;
    std::vector<uint8_t> flipped(row * me->format.height);
    for (int y = 0; y < me->format.height; y++)
        memcpy(&flipped[(size_t)y * row], &me->rgb[(size_t)(me->format.height - 1 - y) * row], row);
    vcontext_gen_textures(&me->tex, VCONTEXT_TEX_RGB);
    vcontext_set_texture_params(&me->tex, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
                                GL_CLAMP_TO_EDGE);
    vcontext_write_texture(&me->tex, me->format.width, me->format.height, flipped.data());
}

inline void picture_paint(vfilter *f, const float *mvp) {
    picture_filter *me = reinterpret_cast<picture_filter *>(f);
    _picture_upload(me);
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, mvp);
    if (!s) return;
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, me->matrix);
    vcontext_shader_bind_textures(s, &me->tex);
    vfilter_draw_quad(f, true);
}

inline void picture_texbuf(vfilter *f, vcontext_tex *tex, float matrix[9]) {
    picture_filter *me = reinterpret_cast<picture_filter *>(f);
    _picture_upload(me);
    *tex = me->tex;
    memcpy(matrix, me->matrix, sizeof(me->matrix));
}

inline void picture_dealloc(void *obj) {
    picture_filter *me = static_cast<picture_filter *>(obj);
    if (me->tex.name[0]) {
        voutput_gl_scope scope(me->z.owner);
        vcontext_delete_textures(&me->tex);
    }
    free(me->rgb);
    me->super_dealloc(obj);
}

// A new picture filter of width x height RGB bytes, top row first.
inline picture_filter *picture_create(voutput *owner, const uint8_t *rgb, int32_t width,
                                      int32_t height, float pixel_aspect = 1.0f) {
    picture_filter *me = static_cast<picture_filter *>(
        cwu_obj_alloc(sizeof(picture_filter), "cannot alloc vrender_test_picture object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &picture_filter_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = picture_dealloc;
    me->rgb = static_cast<uint8_t *>(malloc((size_t)width * height * 3));
    if (!me->rgb) abort();
    memcpy(me->rgb, rgb, (size_t)width * height * 3);
    me->format = {height, width, pixel_aspect};
    me->z.output_format = &me->format;
    me->z.paint = picture_paint;
    me->z.texbuf = picture_texbuf;
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(me->matrix, identity, sizeof(identity));
    return me;
}

// The four-quadrant orientation picture: top left red, top right green,
// bottom left blue, bottom right white (RGB bytes, top row first).
inline std::vector<uint8_t> quadrant_rgb(int width, int height) {
    std::vector<uint8_t> rgb((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t *p = &rgb[((size_t)y * width + x) * 3];
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const rgba c = !bottom ? (right ? rgba{0, 255, 0, 255} : rgba{255, 0, 0, 255})
                                   : (right ? rgba{255, 255, 255, 255} : rgba{0, 0, 255, 255});
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    return rgb;
}

// Pixels of each quadrant of a picture painted from quadrant_rgb that differ
// from its colour (a margin of `edge` pixels around the centre lines is
// skipped); all zero when the picture shows the right way up.
inline std::vector<int> quadrant_errors(const picture &p, int edge = 2) {
    const int mx = p.width / 2, my = p.height / 2;
    return {p.count_off(0, 0, mx - edge, my - edge, {255, 0, 0, 255}),
            p.count_off(mx + edge, 0, p.width, my - edge, {0, 255, 0, 255}),
            p.count_off(0, my + edge, mx - edge, p.height, {0, 0, 255, 255}),
            p.count_off(mx + edge, my + edge, p.width, p.height, {255, 255, 255, 255})};
}

} // namespace vrender_test
