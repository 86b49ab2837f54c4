// The filter base on GL: the quad and its outer-fill bands, the texbuf, the
// orientation of pictures, paint-through with the detach of a finished
// transition, and the release of GL objects into the owner's queue.
#include "vgl_geometry.h"
#include "vrender_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vrender_test;

namespace {

// The frame is 16:9. Its odd half height matters below: a picture of half the height covers rows
// 22.5 to 67.5, so its edges fall inside a pixel row.
constexpr int W = 160, H = 90;
const rgba RED = {255, 0, 0, 255}, GREEN = {0, 255, 0, 255}, BLUE = {0, 0, 255, 255},
           WHITE = {255, 255, 255, 255}, BLACK = {0, 0, 0, 255};

// A filter that draws its quad in red and its bands in the outer-fill colour.
struct banded {
    // The base has to stay the first member, because the paint callback gets a vfilter pointer and
    // casts it back to the whole object.
    vfilter z;
    int32_t fill;
};

void banded_paint(vfilter *f, const float *mvp) {
    banded *me = reinterpret_cast<banded *>(f);
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_COLOR, mvp);
    // A failed ASSERT returns from this callback only; the test that asked for the paint goes on
    // and is marked as failed.
    ASSERT_NE(s, nullptr);
    vfilter_uniform_color(s, color(255, 0, 0));
    vfilter_draw_quad(f, false);
    vfilter_uniform_color(s, me->fill);
    vfilter_draw_bands(f);
}

banded *banded_create(voutput *owner, float hw, float hh, float bw, float bh, int32_t fill) {
    banded *me = static_cast<banded *>(cwu_obj_alloc(sizeof(banded), "cannot alloc banded object"));
    // Clearing has to come before vfilter_init, as it would wipe whatever the init has set. It
    // also leaves the fields not assigned below at zero.
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    me->z.paint = banded_paint;
    me->fill = fill;
    vfilter_set_quad_size(&me->z, hw, hh, bw, bh);
    // The caller owns one reference. A test that hands the filter to an output and needs it no
    // longer drops that reference at once.
    return me;
}

// A filter that shows its input's texbuf over its quad.
struct sampler {
    vfilter z;
    vfilter *channels[1];
    vcontext_tex last;
};

void sampler_paint(vfilter *f, const float *mvp) {
    sampler *me = reinterpret_cast<sampler *>(f);
    float m[9];
    // Without a texbuf from channel 0 nothing is drawn. On success, last holds the texture and m
    // the matrix for its coordinates; last is kept in the object so that a test can inspect the
    // texture after the paint.
    if (!vfilter_input_texbuf(f, 0, &me->last, m)) return;
    // The texbuf may have bound its own framebuffer and program.
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, mvp);
    ASSERT_NE(s, nullptr);
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, m);
    vcontext_shader_bind_textures(s, &me->last);
    vfilter_draw_quad(f, true);
}

sampler *sampler_create(voutput *owner) {
    sampler *me =
        static_cast<sampler *>(cwu_obj_alloc(sizeof(sampler), "cannot alloc sampler object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    // The base works on the channel array through this pointer, so the array lives in the object
    // itself and channel_count has to match its length.
    me->z.inputs = me->channels;
    me->z.channel_count = 1;
    me->z.paint = sampler_paint;
    return me;
}

// A two-channel transition: ticks its clock, shows the outside channel at
// progress 0 and below 1, the inside one at 1.
struct switcher {
    vfilter z;
    vfilter *channels[2];
};

void switcher_paint(vfilter *f, const float *mvp) {
    // The clock is ticked before progress is read, so the choice of channel belongs to this frame.
    // With a duration of 1 s started at 1000, the paint at 2000 already shows the inside channel.
    f->tick(f, vfilter_paint_time(f));
    vfilter_paint_through(f, f->progress >= 1.0f ? f->inside_channel : f->outside_channel, mvp);
}

switcher *switcher_create(voutput *owner) {
    switcher *me =
        static_cast<switcher *>(cwu_obj_alloc(sizeof(switcher), "cannot alloc switcher object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    me->z.inputs = me->channels;
    me->z.channel_count = 2;
    me->z.paint = switcher_paint;
    return me;
}

// Puts a new filter into channel c and gives up the creator's reference, which leaves the channel
// as its holder. A caller that goes on using the input after the transition or sampler is gone has
// to retain it first.
template <typename T> void put(vfilter *f, int32_t c, T *input) {
    f->put_input(f, c, &input->z);
    cwu_obj_release(input);
}

GLint texture_width(voutput *o, const vcontext_tex &t) {
    // The query needs a current context, and a test has none between paints. The scope makes the
    // painting context current and puts the former state back on return.
    vgl_context_scope scope(o->context_a);
    GLint w = 0;
    glBindTexture(GL_TEXTURE_2D, (GLuint)t.name[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glBindTexture(GL_TEXTURE_2D, 0);
    return w;
}

// A sampler over a green 64x36 solid, made the output's source. The caller
// holds a reference to the solid as well (*g) and releases both.
sampler *green_solid_source(output &o, solid **g) {
    sampler *s = sampler_create(o.out());
    *g = solid_create(o.out(), color(0, 255, 0), 64, 36);
    // The extra reference makes up for the one that put gives away, so the caller can read the
    // solid's counters and fields after the source is cleared.
    cwu_obj_retain(*g);
    put(&s->z, 0, *g);
    o.set_source(&s->z);
    return s;
}

} // namespace

TEST(FilterQuad, VerticesHoldPositionsTexCoordsAndBandStrips) {
    // The floats are four blocks: positions at 0, texture coordinates at 8, the two side strips at
    // 16 and the top and bottom strips at 32. Float 32 is byte 128.
    float v[VFILTER_QUAD_BYTES / sizeof(float)];
    vfilter_quad_vertices(2.0f, 0.5f, 0.0f, 0.25f, v);
    const float pos[8] = {-2, -0.5f, 2, -0.5f, -2, 0.5f, 2, 0.5f};
    const float tex[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const float none[16] = {};
    // The upper strip runs from hh = 0.5 to hh + bh = 0.75 and the lower one mirrors it. Each
    // strip has its four corners in triangle strip order, as the quad does.
    const float top_bottom[16] = {-2, 0.5f,   2, 0.5f,   -2, 0.75f, 2, 0.75f,
                                  -2, -0.75f, 2, -0.75f, -2, -0.5f, 2, -0.5f};
    EXPECT_EQ(memcmp(v, pos, sizeof pos), 0);
    EXPECT_EQ(memcmp(v + 8, tex, sizeof tex), 0);
    // With a band width of 0 the side strips are filled with zeros, not left as strips without
    // width at x = -2 and 2. The comparison is bytewise, so a -0.0 would fail as well.
    EXPECT_EQ(memcmp(v + 16, none, sizeof none), 0) << "no side bands";
    EXPECT_EQ(memcmp(v + 32, top_bottom, sizeof top_bottom), 0) << "top and bottom at byte 128";

    vfilter_quad_vertices(1.0f, 1.0f, 0.5f, 0.25f, v);
    // The left strip spans x from -(1 + 0.5) to -1 and the right one 1 to 1.5, both only as high
    // as the picture. The corners are left to the top and bottom strips.
    const float sides[16] = {-1.5f, -1, -1, -1, -1.5f, 1, -1, 1, 1, -1, 1.5f, -1, 1, 1, 1.5f, 1};
    EXPECT_EQ(memcmp(v + 16, sides, sizeof sides), 0);
    EXPECT_FLOAT_EQ(v[32], -1.5f) << "top and bottom bands span the side bands too";
    EXPECT_FLOAT_EQ(v[34], 1.5f);
}

TEST(FilterQuad, BandsAreDrawnInTheOuterFillColour) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    // Half sizes are in units where the frame reaches from -aspect to aspect across and from -1 to
    // 1 upwards, so a half width of a and a half height of 1 fill it.
    const float a = o.out()->aspect;
    struct {
        const char *name;
        float hw, hh, bw, bh;
        int x0, y0, x1, y1; // the red picture's pixels
    } cases[] = {
        {"letterbox", a, 0.5f, 0.0f, 0.5f, 0, 22, W, 68},
        {"pillarbox", a * 0.5f, 1.0f, a * 0.5f, 0.0f, 40, 0, 120, H},
        {"both", a * 0.5f, 0.5f, a * 0.5f, 0.5f, 40, 22, 120, 68},
        {"none", a, 1.0f, 0.0f, 0.0f, 0, 0, W, H},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        o.set_source(&banded_create(o.out(), c.hw, c.hh, c.bw, c.bh, color(0, 0, 255))->z);
        // Drops the creator's reference through the output's pointer; the output's own reference
        // keeps the filter alive until clear_source.
        cwu_obj_release(o.out()->input);
        picture p = o.paint_and_read(0);
        int off = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // Pixels within one of an edge line are skipped, since an edge may cut through
                // them: the letterbox picture starts at row 22.5, and row 22 is half red and half
                // blue.
                const bool near_edge = (std::abs(x - c.x0) <= 1 || std::abs(x - c.x1) <= 1 ||
                                        std::abs(y - c.y0) <= 1 || std::abs(y - c.y1) <= 1);
                if (near_edge) continue;
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                // A difference of 1 is let through as rounding of the colour; the count then tells
                // how many pixels are really wrong.
                off += diff(p.at(x, y), inside ? RED : BLUE) > 1;
            }
        EXPECT_EQ(off, 0);
        o.clear_source();
    }
}

TEST(FilterQuad, ABandChangeRewritesTheBuffer) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    banded *b = banded_create(o.out(), o.out()->aspect, 1.0f, 0.0f, 0.0f, color(0, 255, 0));
    o.set_source(&b->z);
    // The first paint puts the full-frame vertices into the buffer. Without it the change below
    // would be a first upload and prove nothing about a rewrite.
    EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, W, H, RED), 0);
    vfilter_set_quad_size(&b->z, o.out()->aspect, 0.5f, 0.0f, 0.5f);
    picture p = o.paint_and_read(0);
    // The picture now starts at row 22.5 and ends at 67.5. The checked areas stop short of both
    // edges: rows 0 to 19 have to be band, rows 24 to 65 picture.
    EXPECT_EQ(p.count_off(0, 0, W, 20, GREEN), 0);
    EXPECT_EQ(p.count_off(0, 24, W, 66, RED), 0);
    o.clear_source();
    cwu_obj_release(b);
}

TEST(FilterPicture, TopLeftOfThePictureIsTopLeftOfTheOutput) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    // 64x36 has the shape of the 160x90 frame, so the quadrants of the picture fall onto those of
    // the output.
    std::vector<uint8_t> rgb = quadrant_rgb(64, 36);
    o.set_source(&picture_create(o.out(), rgb.data(), 64, 36)->z);
    cwu_obj_release(o.out()->input);
    // One error count per quadrant, so a flipped or mirrored picture shows which quadrants were
    // swapped.
    EXPECT_EQ(quadrant_errors(o.paint_and_read(0)), (std::vector<int>{0, 0, 0, 0}));
    o.clear_source();
}

TEST(FilterTexbuf, RendersTheFilterIntoATextureOfItsFormat) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    solid *g = nullptr;
    sampler *s = green_solid_source(o, &g);

    EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, W, H, GREEN), 0);
    EXPECT_EQ(texture_width(o.out(), s->last), 64);
    EXPECT_EQ(g->paints, 1);
    o.paint(40);
    EXPECT_EQ(g->paints, 2) << "a texbuf that is not static is painted every time";

    // Setting the flag does not ask for a new paint by itself: the texbuf made at time 40 serves
    // the frames at 80 and 120.
    g->z.texbuf_static = true;
    o.paint(80);
    o.paint(120);
    EXPECT_EQ(g->paints, 2) << "a static texbuf is reused";
    g->z.texbuf_dirty = true;
    o.paint(160);
    EXPECT_EQ(g->paints, 3) << "until it is marked dirty";
    // The paint at 160 has used up the dirty mark, so this frame reuses the texbuf again.
    o.paint(180);
    EXPECT_EQ(g->paints, 3);

    // A new size rebuilds it.
    g->format = {18, 32, 1.0f};
    // The new colour proves that the resize also repaints the contents. The texbuf is still static
    // and not marked dirty here, so a mere reuse would show green.
    g->color = color(0, 0, 255);
    g->z.texbuf_resize = true;
    EXPECT_EQ(o.paint_and_read(200).count_off(0, 0, W, H, BLUE), 0);
    EXPECT_EQ(texture_width(o.out(), s->last), 32);
    // A format gives the height before the width: 36 rows of 64 pixels, hence the texture width of
    // 64 checked below.
    g->format = {36, 64, 1.0f}; // no resize asked for: the size still follows
    g->z.texbuf_dirty = true;
    EXPECT_EQ(o.paint_and_read(240).count_off(0, 0, W, H, BLUE), 0);
    EXPECT_EQ(texture_width(o.out(), s->last), 64);

    // The sampler and the test still hold the solid after this, so the GL objects checked next go
    // because no output shows it, not because the filter is destroyed.
    o.clear_source();
    EXPECT_EQ(g->z._texbuf_fb, 0u) << "freed with the last output";
    EXPECT_EQ(g->z.texbuf_tex.name[0], 0);
    cwu_obj_release(s);
    cwu_obj_release(g);
}

// A format beyond the share group's texture or renderbuffer limit renders
// at the largest size they take (any GL error fails the test); the limit
// is lowered here, as no picture of a test is that large.
TEST(FilterTexbuf, AFormatBeyondTheLimitsRendersAtTheirSize) {
    // The video context is shared by the whole test program, so limits left lowered here would
    // shrink the texbufs of later tests.
    vcontext *ctx = gl_test_context();
    struct limits_guard {
        // Has to be declared before the saved limits: members are initialised in order of
        // declaration, and the limits are read through this pointer. The destructor also runs when
        // an ASSERT leaves the test early.
        vcontext *ctx;
        const int32_t texture = ctx->max_texture_size, renderbuffer = ctx->max_renderbuffer_size;
        ~limits_guard() {
            ctx->max_texture_size = texture;
            ctx->max_renderbuffer_size = renderbuffer;
        }
    } guard{ctx};
    output o(W, H);
    ASSERT_TRUE(o.ok());
    solid *g = nullptr;
    sampler *s = green_solid_source(o, &g);
    const struct {
        // Each side of the 64x36 format is cut on its own to the smaller limit, without keeping
        // the shape. Limit 48 gives 48x36, as 36 still fits; limit 20 gives 20x20.
        int32_t texture, renderbuffer, width, height;
    } cases[] = {{48, 1 << 14, 48, 36}, {1 << 14, 20, 20, 20}};
    for (const auto &c : cases) {
        ctx->max_texture_size = c.texture;
        ctx->max_renderbuffer_size = c.renderbuffer;
        // The solid's format stays the same in both cases, so the rebuild under the new limit is
        // asked for explicitly.
        g->z.texbuf_resize = true;
        EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, W, H, GREEN), 0) << c.texture;
        EXPECT_EQ(g->z.texbuf_width, c.width);
        EXPECT_EQ(g->z.texbuf_height, c.height);
        EXPECT_EQ(texture_width(o.out(), s->last), c.width);
    }
    o.clear_source();
    cwu_obj_release(s);
    cwu_obj_release(g);
}

TEST(FilterTexbuf, KeepsTheOrientationOfThePicture) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    std::vector<uint8_t> rgb = quadrant_rgb(64, 36);
    picture_filter *pf = picture_create(o.out(), rgb.data(), 64, 36);
    // The picture takes two passes this way, first into the texture and then onto the output. A
    // flip in just one of them would swap the quadrants.
    pf->z.texbuf = vfilter_texbuf_paint; // through the render to texture
    sampler *s = sampler_create(o.out());
    put(&s->z, 0, pf);
    o.set_source(&s->z);
    cwu_obj_release(s);
    EXPECT_EQ(quadrant_errors(o.paint_and_read(0)), (std::vector<int>{0, 0, 0, 0}));
    o.clear_source();
}

TEST(FilterPaintThrough, AFinishedTransitionDetachesAfterItsLastFrame) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    switcher *t = switcher_create(o.out());
    put(&t->z, 0, solid_create(o.out(), color(255, 0, 0)));
    put(&t->z, 1, solid_create(o.out(), color(0, 255, 0)));
    // A borrowed pointer: put gave the test's reference away, so the transition holds this filter
    // first and the output does after the detach.
    vfilter *inside = t->channels[1];
    // The duration is in seconds while paint times are in milliseconds. The clock starts with the
    // first painted frame, so the run lasts from 1000 to 2000.
    t->z.set_duration(&t->z, 1.0f);
    t->z.set_auto_detach(&t->z, true);
    t->z.run_forward(&t->z);
    o.set_source(&t->z);

    EXPECT_EQ(o.paint_and_read(1000).count_off(0, 0, W, H, RED), 0);
    EXPECT_EQ(o.out()->input, &t->z) << "still running";
    EXPECT_EQ(o.paint_and_read(1500).count_off(0, 0, W, H, RED), 0);
    EXPECT_EQ(o.out()->input, &t->z);
    EXPECT_EQ(o.paint_and_read(2000).count_off(0, 0, W, H, GREEN), 0) << "the last frame";
    EXPECT_EQ(o.out()->input, inside) << "replaced by its inside channel after that frame";
    EXPECT_EQ(t->z.output_count, 0);
    // Both the output and its source slot have let go of the transition by now. Releasing it below
    // is then the end of it, while its inside channel stays on as the source.
    EXPECT_EQ(t->z.z.counter.load(), 1) << "only the test's reference is left";
    EXPECT_EQ(o.out()->post_painting.count, 0);
    EXPECT_EQ(o.paint_and_read(2100).count_off(0, 0, W, H, GREEN), 0);
    cwu_obj_release(t);
    o.clear_source();
}

TEST(FilterPaintThrough, WithoutAutoDetachTheTransitionStays) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    switcher *t = switcher_create(o.out());
    put(&t->z, 0, solid_create(o.out(), color(255, 0, 0)));
    put(&t->z, 1, solid_create(o.out(), color(0, 255, 0)));
    t->z.set_duration(&t->z, 0.0f);
    t->z.run_forward(&t->z);
    o.set_source(&t->z);
    EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, W, H, GREEN), 0)
        << "duration 0: at the end at once";
    // A second frame at the end of the run shows that reaching the end is not enough to be
    // replaced while auto-detach is off.
    o.paint(10);
    EXPECT_EQ(o.out()->input, &t->z);
    // Backward with auto-detach: the outside channel replaces it.
    t->z.set_auto_detach(&t->z, true);
    // The duration is still 0, so the backward run is at progress 0 in its first frame. That frame
    // paints the red outside channel and is at once the last one before the detach.
    t->z.run_backward(&t->z);
    vfilter *outside = t->channels[0];
    EXPECT_EQ(o.paint_and_read(20).count_off(0, 0, W, H, RED), 0);
    EXPECT_EQ(o.out()->input, outside);
    cwu_obj_release(t);
    o.clear_source();
}

TEST(FilterRelease, VertexArraysOfAReleaseOutsideThePaintWaitForTheNextPaint) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    solid *s = solid_create(o.out(), color(255, 0, 0));
    o.set_source(&s->z);
    o.paint(0);
    // Kept in a local because the release sets the filter's field to 0, while the name is needed
    // to find the object in the queue.
    const GLuint vao = s->z.quad_vao;
    ASSERT_NE(vao, 0u);
    o.clear_source(); // not painting: context B releases
    EXPECT_EQ(s->z.quad_vao, 0u);
    EXPECT_EQ(s->z.quad_buffer, 0u);
    // Vertex arrays are not shared between the contexts of a share group. Context B can delete the
    // shared buffer, but the array has to wait until its own context is current.
    ASSERT_EQ(o.out()->dead_vertex_arrays.count, 1);
    EXPECT_EQ(o.out()->dead_vertex_arrays.items[0], vao);
    {
        vgl_context_scope scope(o.out()->context_a);
        EXPECT_TRUE(glIsVertexArray(vao)) << "still an object of the painting context";
    }
    // There is no source any more, yet the paint still empties the queue.
    o.paint(10);
    EXPECT_EQ(o.out()->dead_vertex_arrays.count, 0);
    {
        vgl_context_scope scope(o.out()->context_a);
        EXPECT_FALSE(glIsVertexArray(vao));
    }
    cwu_obj_release(s);
}

TEST(FilterRelease, DroppedVertexArraysGoAtOnceOnThePaintingContextElseWait) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    solid *s = solid_create(o.out(), color(255, 0, 0));
    GLuint now = 0, later = 0;
    {
        vgl_context_scope scope(o.out()->context_a);
        glGenVertexArrays(1, &now);
        glGenVertexArrays(1, &later);
        // glGenVertexArrays only reserves names; a name becomes an object when it is first bound.
        // Without these binds glIsVertexArray would be false from the start, and the checks for
        // deletion would pass whatever happened.
        glBindVertexArray(now);
        glBindVertexArray(later);
        glBindVertexArray(0);
        uint32_t name = now;
        vfilter_drop_vertex_array(&s->z, &name);
        EXPECT_EQ(name, 0u);
        EXPECT_FALSE(glIsVertexArray(now));
    }
    EXPECT_EQ(o.out()->dead_vertex_arrays.count, 0);
    // A copy, because the call sets the name it is given to 0 and the original is compared with
    // the queue afterwards.
    uint32_t name = later;
    vfilter_drop_vertex_array(&s->z, &name); // no context current
    EXPECT_EQ(name, 0u);
    ASSERT_EQ(o.out()->dead_vertex_arrays.count, 1);
    EXPECT_EQ(o.out()->dead_vertex_arrays.items[0], later);
    vfilter_drop_vertex_array(&s->z, &name); // 0: nothing queued
    EXPECT_EQ(o.out()->dead_vertex_arrays.count, 1);
    o.paint(0);
    EXPECT_EQ(o.out()->dead_vertex_arrays.count, 0);
    {
        vgl_context_scope scope(o.out()->context_a);
        EXPECT_FALSE(glIsVertexArray(later));
    }
    cwu_obj_release(s);
}

TEST(FilterRelease, TexbufFramebuffersAreQueuedToo) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    sampler *s = sampler_create(o.out());
    put(&s->z, 0, solid_create(o.out(), color(0, 0, 255), 32, 18));
    // Borrowed from the channel, which keeps the filter alive until the sampler is released at the
    // end.
    vfilter *g = s->channels[0];
    o.set_source(&s->z);
    o.paint(0);
    const GLuint fb = g->_texbuf_fb;
    ASSERT_NE(fb, 0u);
    o.clear_source();
    EXPECT_EQ(g->_texbuf_fb, 0u);
    // Framebuffers, like vertex arrays, belong to a single context and are not shared, so they
    // take the same way through a queue of the owner.
    ASSERT_EQ(o.out()->dead_framebuffers.count, 1);
    EXPECT_EQ(o.out()->dead_framebuffers.items[0], fb);
    o.paint(10);
    EXPECT_EQ(o.out()->dead_framebuffers.count, 0);
    cwu_obj_release(s);
}

namespace {
// Draws the left half of the frame in green from streamed vertices and
// indices, then its right half in blue from a second stream without indices.
struct streaming {
    vfilter z;
    // Made in the first paint and kept for later ones. The filter base does not know of it, so the
    // test has to release it itself.
    vgl_geometry centre;
};

void streaming_paint(vfilter *f, const float *) {
    voutput *o = f->owner;
    // The given matrix is ignored and positions are clip coordinates, with -1 to 1 covering the
    // frame whatever its aspect.
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_COLOR, identity);
    ASSERT_NE(s, nullptr);
    // Position and an unused colour attribute, interleaved.
    const float left[] = {-1, -1, 9, 9, 0, -1, 9, 9, -1, 1, 9, 9, 0, 1, 9, 9};
    voutput_stream_vertices(o, left, sizeof left);
    voutput_stream_attrib(o, VRES_A_VERTEX, 2, 4 * sizeof(float), 0);
    // Each vertex takes 16 bytes, two floats of position and then two of colour, so the colour
    // starts at byte 8. The nines only show up if the offsets or the stride are mixed up.
    voutput_stream_attrib(o, VRES_A_COLOR, 2, 4 * sizeof(float), 2 * sizeof(float));
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
    voutput_stream_elements(o, indices, sizeof indices);
    vfilter_uniform_color(s, color(0, 255, 0));
    // With an element buffer bound, the null pointer means byte offset 0 in that buffer.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    EXPECT_EQ(o->stream_attrib_mask, (1u << VRES_A_VERTEX) | (1u << VRES_A_COLOR));

    const float right[] = {0, -1, 1, -1, 0, 1, 1, 1};
    // This stream has 32 bytes where the first had 64. Had the colour attribute stayed on with its
    // old layout, vertex 3 would read bytes 56 to 63, past the end.
    voutput_stream_vertices(o, right, sizeof right);
    EXPECT_EQ(o->stream_attrib_mask, 0u) << "a new stream starts with every attribute off";
    // Starts at 1 so that a query that writes nothing cannot pass for a disabled attribute.
    GLint enabled = 1;
    glGetVertexAttribiv(VRES_A_COLOR, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
    voutput_stream_attrib(o, VRES_A_VERTEX, 2, 0, 0);
    // Switched on only to leave a second attribute enabled, which the scratch array has to have
    // turned off when it is asked for again below.
    voutput_stream_attrib(o, VRES_A_TEX_COORD, 2, 0, 0);
    vfilter_uniform_color(s, color(0, 0, 255));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    // A buffer of one's own through the scratch array, which comes clean.
    streaming *me = reinterpret_cast<streaming *>(f);
    if (!me->centre.buffer) vgl_geometry_set_rect(&me->centre, 0.25f, 0.25f);
    const uint32_t vao = voutput_scratch_vertex_array(o);
    glGetVertexAttribiv(VRES_A_TEX_COORD, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
    vfilter_uniform_color(s, color(255, 0, 0));
    vgl_geometry_draw(&me->centre, vao);
    // Leaves no array bound, so that later attribute or element buffer calls cannot change the
    // scratch array.
    glBindVertexArray(0);
}
} // namespace

TEST(OutputStreaming, GeometryWrittenPerFrameIsDrawnFromTheScratchArray) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    streaming *s =
        static_cast<streaming *>(cwu_obj_alloc(sizeof(streaming), "cannot alloc streaming object"));
    memset(static_cast<void *>(s), 0, sizeof(*s));
    vfilter_init(&s->z, o.out());
    s->z.paint = streaming_paint;
    o.set_source(&s->z);
    for (int32_t t : {0, 40}) { // the second frame reuses the objects
        picture p = o.paint_and_read(t);
        // The red rectangle reaches a quarter of the half frame from the centre: 0.25 x 80 = 20
        // pixels across and 0.25 x 45 = 11.25 upwards. The checks keep about two pixels away from
        // its edges.
        EXPECT_EQ(p.count_off(0, 0, W / 2 - 22, H, GREEN), 0);
        EXPECT_EQ(p.count_off(W / 2 + 22, 0, W, H, BLUE), 0);
        EXPECT_EQ(p.count_off(W / 2 - 18, H / 2 - 10, W / 2 + 18, H / 2 + 10, RED), 0);
    }
    EXPECT_NE(o.out()->scratch_vao, 0u);
    o.clear_source();
    {
        // Deleting the buffer needs a current context, and outside a paint there is none. It has
        // to happen before the filter's memory goes.
        voutput_gl_scope scope(o.out());
        vgl_geometry_release(&s->centre);
    }
    cwu_obj_release(s);
}

TEST(ComposerFormat, FollowingTheOutputTakesItsFramebuffer) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    vfilter_composer *c = static_cast<vfilter_composer *>(
        cwu_obj_alloc(sizeof(vfilter_composer), "cannot alloc vfilter_composer object"));
    memset(static_cast<void *>(c), 0, sizeof(*c));
    vfilter_composer_init(c, o.out());
    c->follow_output = true;
    o.set_source(&c->z);
    o.paint(0);
    EXPECT_EQ(c->format.width, W);
    EXPECT_EQ(c->format.height, H);
    // The frame's width over its height in real shape, divided by the same in pixels. At an aspect
    // of 16:9 this is 90 x 1.7778 / 160 = 1, a square pixel.
    EXPECT_NEAR(c->format.pixel_aspect, H * o.out()->aspect / W, 1e-6);
    EXPECT_FALSE(c->z.size_changed(&c->z, false)) << "the same framebuffer again";
    // The flag forces the answer even though nothing differs from the last call.
    EXPECT_TRUE(c->z.size_changed(&c->z, true));
    // The framebuffer keeps its size, but the pixel aspect becomes 90 x 1.3333 / 160 = 0.75.
    o.out()->aspect = 4.0f / 3.0f;
    EXPECT_TRUE(c->z.size_changed(&c->z, false)) << "a new aspect changes the pixel aspect";
    o.clear_source();
    cwu_obj_release(c);
}
