// The transitions rendered and read back, against references computed on
// the CPU from their formulas.
#include "gl_test_util.h"
#include "transitions_raster.h"
#include "vfilter_transitions.h"
#include "vmaker.h"
#include "vrender_install.h"
#include "vrender_test_util.h"
#include "vtransition_geometry.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// One loaded shader request, given back at the end.
struct shader_request {
    // Borrowed: the destructor waits on this context's loader, so the context has to outlive the
    // request.
    vcontext *ctx;
    // The one reference this struct owns. Tests hand its address, not its value, to
    // vfilter_set_prop as the twist's shader property. shader() allows for it being null.
    vres *req;
    // The load is synchronous, so shader() can be asked for the result as soon as the constructor
    // returns.
    shader_request(vcontext *c, vres_shader_def *def)
        : ctx(c), req(vcontext_load_res_sync(c, &def->z, nullptr, nullptr)) {}
    // The reference is dropped before the barrier, so loader work that the release sets off is
    // also waited for before the test goes on.
    ~shader_request() {
        cwu_obj_release(req);
        vcontext_loader_barrier(ctx);
    }
    // Gives the loaded entry, or nullptr when there is no request or no entry yet, so callers
    // assert on it before use. The pointer is borrowed from the request and should not be kept
    // beyond this object's life.
    const vcontext_shader *shader() const {
        return req ? reinterpret_cast<const vcontext_shader *>(req->entry.load()) : nullptr;
    }
};

} // namespace

// Draws two quads that differ in winding, reads the frame, then draws them again with the front
// face reversed. Each half of the target must therefore show the shaded colour in one frame and
// the clear colour in the other, which tests culling and shading together.
TEST(TwistShader, DrawsFrontFacesOnlyShadedByTheVertexFactor) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    // Two calls must return one shared definition, not a fresh one for each caller.
    EXPECT_EQ(vfilter_twist_shader_def(), vfilter_twist_shader_def());
    shader_request twist(ctx, vfilter_twist_shader_def());
    gl_target target(ctx, 32, 16);
    ASSERT_TRUE(target.ok());
    const vcontext_shader *s = twist.shader();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->program, 0);
    // GL reports -1 for a uniform that is not active in the linked program, so a location of 0 or
    // more proves that the shader really uses each of these slots.
    for (int slot : {VRES_U_MVP_MATRIX, VRES_U_TEX_MATRIX, VRES_U_TEX_SAMPLER, VRES_U_TEX_MODE})
        EXPECT_GE(vcontext_shader_location(s, slot), 0) << slot;

    // A 1 x 1 picture of (200, 100, 50).
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const uint8_t px[3] = {200, 100, 50};
    // RGB rows here are tightly packed at three bytes a pixel, while GL's default assumes rows
    // that start on four-byte boundaries.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, px);
    // The default minifying filter needs mipmaps. With level 0 alone the texture would be
    // incomplete and would not sample as the picture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    vcontext_tex tex = {};
    tex.type = VCONTEXT_TEX_RGB;
    tex.target[0] = GL_TEXTURE_2D;
    tex.name[0] = (int32_t)name;

    // Left half: a counter-clockwise quad at modulation 0.5; right half: the
    // same quad wound clockwise (a back face), which must not show.
    struct V {
        float m, x, y, z, u, v;
    };
    // Corners are in strip order. The first quad starts (-1,-1), (0,-1), (-1,1), whose signed area
    // is 1 * 2 - 0 * 0 = 2, counter-clockwise. The second starts (0,-1), (0,1), (1,-1), giving 0 *
    // 0 - 2 * 1 = -2, clockwise.
    const V quads[2][4] = {
        {{0.5f, -1, -1, 0, 0, 0},
         {0.5f, 0, -1, 0, 1, 0},
         {0.5f, -1, 1, 0, 0, 1},
         {0.5f, 0, 1, 0, 1, 1}},
        {{0.5f, 0, -1, 0, 0, 0},
         {0.5f, 0, 1, 0, 0, 1},
         {0.5f, 1, -1, 0, 1, 0},
         {0.5f, 1, 1, 0, 1, 1}},
    };
    // One block per attribute, not interleaved: 8 modulations from float 0, 24 position floats
    // from float 8 and 16 texture floats from float 32, 48 in all. The byte offsets given to
    // glVertexAttribPointer below repeat these starts, so a change in layout must be made in both
    // places.
    float data[2 * 4 * 6];
    float *mod = data, *pos = data + 8, *tc = data + 8 + 24;
    for (int q = 0; q < 2; q++)
        for (int k = 0; k < 4; k++) {
            const V &v = quads[q][k];
            mod[q * 4 + k] = v.m;
            pos[(q * 4 + k) * 3] = v.x;
            pos[(q * 4 + k) * 3 + 1] = v.y;
            pos[(q * 4 + k) * 3 + 2] = v.z;
            tc[(q * 4 + k) * 2] = v.u;
            tc[(q * 4 + k) * 2 + 1] = v.v;
        }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // The vertex array records the attribute pointers and enables that follow, so it has to be
    // bound before them.
    glBindVertexArray(target.vao());
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STREAM_DRAW);
    glEnableVertexAttribArray(VRES_A_TEX_MODULATION);
    glVertexAttribPointer(VRES_A_TEX_MODULATION, 1, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(VRES_A_VERTEX);
    glVertexAttribPointer(VRES_A_VERTEX, 3, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<void *>(8 * sizeof(float)));
    glEnableVertexAttribArray(VRES_A_TEX_COORD);
    glVertexAttribPointer(VRES_A_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<void *>(32 * sizeof(float)));
    // Opaque blue marks the pixels where a quad was culled, as neither quad can produce it.
    target.clear(0, 0, 1, 1);
    gl_test_use(s);
    vcontext_shader_bind_textures(s, &tex);
    // Two draws, so that no strip triangles join the first quad to the second.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
    // Swapping the front face shows the second quad instead.
    std::vector<uint8_t> first = target.read();
    // Without this clear the left quad of the first frame would still be there, and the second
    // frame could not show that it is now culled.
    target.clear(0, 0, 1, 1);
    // The front face is context state and outlives this draw, so it is set back to GL's default,
    // counter-clockwise, straight after the two draws.
    glFrontFace(GL_CW);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
    glFrontFace(GL_CCW);
    std::vector<uint8_t> second = target.read();
    for (int a : {VRES_A_VERTEX, VRES_A_TEX_COORD, VRES_A_TEX_MODULATION})
        glDisableVertexAttribArray((GLuint)a);
    glBindVertexArray(0);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &name);

    // The picture times the modulation 0.5: 200, 100, 50 become 100, 50, 25. Alpha is expected to
    // stay at 255, so it is not shaded.
    const uint8_t shaded[4] = {100, 50, 25, 255}, blue[4] = {0, 0, 255, 255};
    int bad = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++) {
            const uint8_t *a = &first[(size_t)(y * 32 + x) * 4],
                          *b = &second[(size_t)(y * 32 + x) * 4];
            // Clip x from -1 to 0 covers columns 0 to 15 of the 32, so column 16 is the first of
            // the right half. The expected colours swap sides between the two frames.
            const uint8_t *wa = x < 16 ? shaded : blue, *wb = x < 16 ? blue : shaded;
            for (int c = 0; c < 4; c++)
                if ((std::abs(a[c] - wa[c]) > 1 || std::abs(b[c] - wb[c]) > 1) && bad++ < 5)
                    ADD_FAILURE() << x << "," << y << " channel " << c << ": " << (int)a[c] << "/"
                                  << (int)b[c];
        }
}

namespace {

using namespace vrender_test;

// 160 / 90 equals 16 / 9 exactly, so a picture of this size fills the output and its pixels map
// one to one. The per-pixel comparisons below depend on that.
constexpr int W = 160, H = 90;
const float kAspect = 16.0f / 9.0f;

// A smooth picture that shows flips and shifts: red grows to the right,
// green downwards, blue with a slow diagonal wave.
std::vector<uint8_t> gradient_rgb(int seed) {
    std::vector<uint8_t> rgb((size_t)W * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t *p = &rgb[((size_t)y * W + x) * 3];
            // A nonzero seed mirrors the red ramp, so the two pictures differ most at the left and
            // right edges: at x = 0 red is 0 for seed 0 and 255 for seed 1.
            p[0] = (uint8_t)(seed ? 255 - x * 255 / (W - 1) : x * 255 / (W - 1));
            p[1] = (uint8_t)(y * 255 / (H - 1));
            // The wave stays between 27.5 and 227.5, so the cast to a byte cannot wrap. Seed 1
            // shifts its phase by 40 / 25 = 1.6 radians.
            p[2] = (uint8_t)std::lround(127.5 + 100 * std::sin((x + 2 * y + 40 * seed) / 25.0));
        }
    return rgb;
}

// Wraps a top-row-first W by H buffer as a texture for the rasteriser. The bytes are copied, so
// the result does not depend on the vector passed in.
raster_picture raster_of(const std::vector<uint8_t> &rgb, bool nearest) {
    raster_picture p;
    p.width = W;
    p.height = H;
    p.rgb = rgb;
    p.nearest = nearest;
    return p;
}

// Drops alpha from a frame that was read back, because raster_psnr compares three bytes a pixel
// and gives 0 for buffers of different sizes.
raster_picture rgb_of(const picture &px) {
    raster_picture p;
    p.width = px.width;
    p.height = px.height;
    p.rgb.resize((size_t)px.width * px.height * 3);
    for (size_t i = 0; i < (size_t)px.width * px.height; i++)
        for (int c = 0; c < 3; c++)
            p.rgb[i * 3 + c] = px.px[i * 4 + c];
    return p;
}

// Column-major matrix for a frame that spans -kAspect to kAspect in x and -1 to 1 in y. The corner
// x = 16/9 lands on clip x = 1, while y and z pass through unchanged.
void output_mvp(float m[16]) {
    memset(m, 0, 16 * sizeof(float));
    m[0] = 1.0f / kAspect;
    m[5] = m[10] = m[15] = 1.0f;
}

// Multiplies a column-major matrix by the position with an implied w of 1, which is why the last
// column is added unscaled. The result is not divided by w, since raster_target::triangle does
// that and needs w for its perspective-correct weights.
raster_vertex clip_vertex(const float *m, const float pos[3], float u, float v, float mod) {
    raster_vertex r{};
    for (int row = 0; row < 4; row++)
        r.clip[row] = m[row] * pos[0] + m[4 + row] * pos[1] + m[8 + row] * pos[2] + m[12 + row];
    r.u = u;
    r.v = v;
    r.modulation = mod;
    return r;
}

// A transition of the type between two inputs in an image output; the
// output holds the graph.
class Transitions : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, so the registration is repeated within one process and
    // has to tolerate that.
    void SetUp() override {
        ASSERT_TRUE(out.ok());
        vfilter_transitions_register();
    }

    // Takes over the caller's reference to each input: once put_input has connected it, the
    // reference is released. A null input leaves its channel empty. The returned filter is
    // borrowed, since the output holds it, and so are any input pointers a caller keeps; they last
    // while the graph holds them.
    vfilter *make(vfilter_type &type, vfilter *in0, vfilter *in1) {
        EXPECT_NE(type.create, nullptr) << type.name;
        vfilter *f = type.create(out.out());
        EXPECT_NE(f, nullptr);
        if (in0) {
            f->put_input(f, 0, in0);
            cwu_obj_release(in0);
        }
        if (in1) {
            f->put_input(f, 1, in1);
            cwu_obj_release(in1);
        }
        // The output has to take the filter before the creating reference is dropped, or the
        // filter would be freed here.
        out.set_source(f);
        cwu_obj_release(f);
        return f;
    }
    // Returns a new reference, which make() consumes. Callers that bypass make() have to release
    // it themselves.
    vfilter *solid_of(int32_t c) { return &solid_create(out.out(), c, W, H)->z; }
    vfilter *picture_of(const std::vector<uint8_t> &rgb) {
        return &picture_create(out.out(), rgb.data(), W, H)->z;
    }

    output out{W, H};
};

// p is the weight of b, and the result is rounded to nearest: mix(255, 0, 0.25) is 191.25, so 191.
uint8_t mix(uint8_t a, uint8_t b, float p) {
    return (uint8_t)std::lround(a * (1 - p) + b * p);
}

} // namespace

// Creates each transition straight from its type, with no inputs, and checks what generic code
// relies on: the class, its parent, the channel count and a property count equal to the type's
// own.
TEST_F(Transitions, TypesCreateTheirOwnClasses) {
    struct Case {
        vfilter_type *type;
        const cwu_class *cls;
    } cases[] = {{&vfilter_type_crossfade, &vfilter_cross_fade_class},
                 {&vfilter_type_wipe, &vfilter_wipe_class},
                 {&vfilter_type_cube, &vfilter_cube_class},
                 {&vfilter_type_twist, &vfilter_twist_class}};
    for (const Case &c : cases) {
        ASSERT_NE(c.type->create, nullptr) << c.type->name;
        vfilter *f = c.type->create(out.out());
        EXPECT_EQ(f->z.clazz, c.cls) << c.type->name;
        EXPECT_EQ(f->z.clazz->super_class, &vfilter_composer_class);
        EXPECT_EQ(f->channel_count, VFILTER_COMPOSER_CHANNELS);
        EXPECT_EQ(f->prop_count, c.type->def_count);
        // The clock reads the duration entry that the makers set.
        const float three = 3.0f;
        vfilter_set_prop(f, vfilter_find_prop(f, VFILTER_P_DURATION)->def, &three);
        EXPECT_EQ(vfilter_get_duration(f), 3.0f);
        cwu_obj_release(f);
    }
    // A cut makes no filter.
    EXPECT_EQ(vfilter_type_cut.create, nullptr);
    EXPECT_EQ(vfilter_twist_shader_layout, vfilter_twist_shader_def()->layout);
}

// An absent input is listed as opaque black, so one formula covers the one-sided fades too. For
// example (100, 180, 240) alone on channel 0 at 0.6 keeps 40 % and must read (40, 72, 96).
TEST_F(Transitions, CrossFadeMixesByProgress) {
    struct Case {
        float p;
        bool has0, has1;
        rgba c0, c1;
    } cases[] = {
        {0.25f, true, true, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {0.5f, true, true, {200, 100, 0, 255}, {0, 50, 250, 255}},
        {0.75f, true, true, {10, 220, 130, 255}, {250, 20, 60, 255}},
        // One picture fades over the cleared frame.
        {0.25f, true, false, {255, 0, 0, 255}, {0, 0, 0, 255}},
        {0.25f, false, true, {0, 0, 0, 255}, {0, 0, 255, 255}},
        {0.6f, true, false, {100, 180, 240, 255}, {0, 0, 0, 255}},
        {0.6f, false, true, {0, 0, 0, 255}, {100, 180, 240, 255}},
        // The ends paint one picture through.
        {0.0f, true, true, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {1.0f, true, true, {255, 0, 0, 255}, {0, 0, 255, 255}},
    };
    for (const Case &c : cases) {
        vfilter *s0 = c.has0 ? solid_of(color(c.c0.r, c.c0.g, c.c0.b)) : nullptr;
        vfilter *s1 = c.has1 ? solid_of(color(c.c1.r, c.c1.g, c.c1.b)) : nullptr;
        vfilter *f = make(vfilter_type_crossfade, s0, s1);
        f->set_progress(f, c.p);
        // The clock was never started, so the frame time of 1000 must not move the progress set by
        // hand.
        const picture px = out.paint_and_read(1000);
        const rgba want = {mix(c.c0.r, c.c1.r, c.p), mix(c.c0.g, c.c1.g, c.p),
                           mix(c.c0.b, c.c1.b, c.p), 255};
        EXPECT_EQ(px.count_off(0, 0, W, H, want), 0)
            << "p " << c.p << " channels " << c.has0 << c.has1 << ": " << px.at(W / 2, H / 2)
            << " want " << want;
        out.clear_source();
    }
}

// Solid colours cannot reveal a shifted or flipped input, so this test mixes two gradients and
// compares each pixel with the same pixel of both sources.
TEST_F(Transitions, CrossFadeOfPicturesMixesEveryPixel) {
    const std::vector<uint8_t> a = gradient_rgb(0), b = gradient_rgb(1);
    vfilter *f = make(vfilter_type_crossfade, picture_of(a), picture_of(b));
    f->set_progress(f, 0.3f);
    const picture px = out.paint_and_read(0);
    int bad = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t *pa = &a[((size_t)y * W + x) * 3], *pb = &b[((size_t)y * W + x) * 3];
            const rgba want = {mix(pa[0], pb[0], 0.3f), mix(pa[1], pb[1], 0.3f),
                               mix(pa[2], pb[2], 0.3f), 255};
            // One level of difference is accepted for rounding on the GPU. The counter advances on
            // mismatches alone, and reports stop after five so that a wrong frame does not flood
            // the log.
            if (diff(px.at(x, y), want) > 1 && bad++ < 5)
                ADD_FAILURE() << x << "," << y << ": " << px.at(x, y) << " want " << want;
        }
}

// Covers each type at both ends, with and without auto-detach. The tolerance is 0 because an end
// must pass the source through unchanged. The twist is given no shader here, which shows that its
// ends do not depend on one.
TEST_F(Transitions, EndsPaintOneSourceThroughAndAutoDetachLeavesIt) {
    const rgba red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
    for (vfilter_type *type :
         {&vfilter_type_crossfade, &vfilter_type_wipe, &vfilter_type_cube, &vfilter_type_twist}) {
        for (float end : {0.0f, 1.0f}) {
            for (bool detach : {false, true}) {
                vfilter *s0 = solid_of(color(255, 0, 0)), *s1 = solid_of(color(0, 0, 255));
                vfilter *f = make(*type, s0, s1);
                f->set_progress(f, end);
                f->set_auto_detach(f, detach);
                const picture px = out.paint_and_read(0);
                vfilter *shown = end == 0 ? s0 : s1;
                EXPECT_EQ(px.count_off(0, 0, W, H, end == 0 ? red : blue, 0), 0)
                    << type->name << " at " << end;
                // With detaching on, painting an end replaces the transition by the source it
                // showed. The filter may be gone by then, so after this paint f is compared as an
                // address and never dereferenced.
                EXPECT_EQ(out.out()->input, detach ? shown : f) << type->name << " at " << end;
                // The next frame shows the same source, now without the
                // transition.
                EXPECT_EQ(out.paint_and_read(40).count_off(0, 0, W, H, end == 0 ? red : blue, 0),
                          0);
                out.clear_source();
            }
        }
        // Driven by the clock: a running transition stays until the frame on
        // which it arrives, then leaves the incoming source in its place.
        vfilter *s0 = solid_of(color(255, 0, 0)), *s1 = solid_of(color(0, 0, 255));
        vfilter *f = make(*type, s0, s1);
        f->set_auto_detach(f, true);
        // The duration is left at its default. The checks below need it to end after time 500 and
        // no later than time 1000.
        f->run_forward(f);
        out.paint(0);
        EXPECT_EQ(out.out()->input, f) << type->name;
        out.paint(500);
        EXPECT_EQ(out.out()->input, f) << type->name;
        EXPECT_EQ(out.paint_and_read(1000).count_off(0, 0, W, H, blue, 0), 0) << type->name;
        EXPECT_EQ(out.out()->input, s1) << type->name;
        out.clear_source();
    }
}

TEST_F(Transitions, WipeBringsTheIncomingPictureInAlongItsDirection) {
    const std::vector<uint8_t> in = gradient_rgb(0);
    const rgba red = {255, 0, 0, 255};
    // Four directions along the axes and one oblique, where the edge crosses the frame at a slant
    // and both terms of f_half count.
    for (float direction : {180.0f, 90.0f, 0.0f, 270.0f, 30.0f}) {
        for (float p : {0.1f, 0.25f, 0.5f, 0.75f}) {
            vfilter *f = make(vfilter_type_wipe, solid_of(color(255, 0, 0)), picture_of(in));
            const vfilter_prop *dir = vfilter_find_prop(f, VFILTER_P_DIRECTION);
            ASSERT_NE(dir, nullptr);
            vfilter_set_prop(f, dir->def, &direction);
            f->set_progress(f, p);
            const picture px = out.paint_and_read(0);
            // The rectangle's leading edge: the frame points with
            // s = P.d below F (2p - 1) show the incoming picture unmoved.
            const double rad = direction * M_PI / 180;
            const double dx = std::cos(rad), dy = std::sin(rad);
            // Half the frame's extent along the direction. For 30 degrees it is 1.778 * 0.866 + 1
            // * 0.5 = 2.04, the distance from the centre to the farthest corner along d.
            const double f_half = kAspect * std::fabs(dx) + std::fabs(dy);
            // The edge runs from -f_half at p = 0 to f_half at p = 1. For direction 180 and p =
            // 0.25 it is -0.889; as s = -X there, the incoming picture holds X > 0.889, the right
            // quarter. A pixel is 2 / 90 = 0.022 units both ways.
            const double edge = f_half * (2 * p - 1), pixel = 2.0 / H;
            int bad = 0, inside = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    // Pixel centres in frame units. Y is turned over because row 0 is the top of
                    // the read-back: y = 0 gives 1 - 1/90 = 0.989.
                    const double X = ((x + 0.5) / W * 2 - 1) * kAspect, Y = 1 - (y + 0.5) / H * 2;
                    const double s = X * dx + Y * dy;
                    if (std::fabs(s - edge) < pixel) continue; // within a pixel of the edge
                    const uint8_t *pi = &in[((size_t)y * W + x) * 3];
                    const bool in_rect = s < edge;
                    // Counted so that a wipe whose rectangle is missed altogether cannot pass by
                    // showing the outgoing colour everywhere.
                    inside += in_rect;
                    const rgba want = in_rect ? rgba{pi[0], pi[1], pi[2], 255} : red;
                    if (diff(px.at(x, y), want) > 1 && bad++ < 3)
                        ADD_FAILURE() << "direction " << direction << " p " << p << " at " << x
                                      << "," << y << ": " << px.at(x, y) << " want " << want;
                }
            EXPECT_GT(inside, 0) << direction << " " << p;
            out.clear_source();
        }
    }
    // Direction 180 enters at the right edge, 90 at the bottom.
    struct Edge {
        float direction;
        int x, y;   // a pixel the incoming picture reaches first
        int ox, oy; // one it has not reached yet
    } edges[] = {{180, W - 2, H / 2, 2, H / 2}, {90, W / 2, H - 2, W / 2, 2}};
    for (const Edge &e : edges) {
        vfilter *f =
            make(vfilter_type_wipe, solid_of(color(255, 0, 0)), solid_of(color(0, 0, 255)));
        vfilter_set_prop(f, vfilter_find_prop(f, VFILTER_P_DIRECTION)->def, &e.direction);
        // At 0.05 the rectangle is 8 columns wide from the right (152 to 159) or 4.5 rows high
        // from the bottom, so W - 2 and H - 2 lie inside it and the opposite pixels far outside.
        f->set_progress(f, 0.05f);
        const picture px = out.paint_and_read(0);
        EXPECT_EQ(px.at(e.x, e.y), (rgba{0, 0, 255, 255})) << e.direction;
        EXPECT_EQ(px.at(e.ox, e.oy), red) << e.direction;
        out.clear_source();
    }
}

// A direction set after the first paint must not affect a wipe already under way: the two frames
// have to be equal byte for byte. The direction is never set before that paint, so this also pins
// the default to entering from the right.
TEST_F(Transitions, WipeKeepsItsRectangleWhenTheDirectionChanges) {
    vfilter *f = make(vfilter_type_wipe, solid_of(color(255, 0, 0)), solid_of(color(0, 0, 255)));
    f->set_progress(f, 0.25f);
    const picture first = out.paint_and_read(0);
    const float up = 90.0f;
    vfilter_set_prop(f, vfilter_find_prop(f, VFILTER_P_DIRECTION)->def, &up);
    const picture second = out.paint_and_read(40);
    EXPECT_EQ(first.px, second.px);
    // From the right: the right quarter is blue.
    EXPECT_EQ(first.count_off(W * 3 / 4 + 1, 0, W, H, {0, 0, 255, 255}), 0);
    EXPECT_EQ(first.count_off(0, 0, W * 3 / 4 - 1, H, {255, 0, 0, 255}), 0);
}

// Takes the face matrices from the same geometry function as the code under test, so it checks how
// the faces are drawn, their order, orientation and pictures, and not the matrices themselves.
TEST_F(Transitions, CubeMatchesTheRasterisedFaces) {
    const std::vector<uint8_t> a = gradient_rgb(0), b = gradient_rgb(1);
    const raster_picture ra = raster_of(a, true), rb = raster_of(b, true);
    float mvp[16];
    output_mvp(mvp);
    for (float p : {0.2f, 0.5f, 0.8f}) {
        vfilter *f = make(vfilter_type_cube, picture_of(a), picture_of(b));
        f->set_progress(f, p);
        const raster_picture got = rgb_of(out.paint_and_read(0));

        vtransition_cube_faces faces;
        vtransition_cube_faces_make(mvp, kAspect, p, &faces);
        raster_target ref(W, H);
        const float q[4][3] = {
            {-kAspect, -1, 0}, {kAspect, -1, 0}, {-kAspect, 1, 0}, {kAspect, 1, 0}};
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // No depth test is used, so order decides what is visible: faces.first goes down first and
        // the other face covers it where they overlap.
        for (int k : {faces.first, 1 - faces.first}) {
            raster_vertex v[4];
            for (int i = 0; i < 4; i++)
                v[i] = clip_vertex(faces.face[k], q[i], uv[i][0], uv[i][1], 1);
            const raster_picture &tex = k == 0 ? ra : rb;
            // The strip's two triangles, sharing the edge between corners 1 and 2. Any facing is
            // accepted, so their winding does not matter here.
            ref.triangle(&v[0], &v[1], &v[2], tex, false, RASTER_ANY);
            ref.triangle(&v[1], &v[3], &v[2], tex, false, RASTER_ANY);
        }
        const double psnr = raster_psnr(got, ref.picture());
        // 40 dB allows a mean squared error of 65025 / 10000 = 6.5, about 2.5 levels a channel.
        // That leaves room for rounding and a few edge pixels but not for a misplaced face.
        EXPECT_GE(psnr, 40.0) << "p " << p;
        out.clear_source();
    }
}

// Halfway through, even the input that is present must not be drawn. At the end that belongs to
// it, the same filter paints it through again.
TEST_F(Transitions, CubeWithOneInputDrawsNothingInBetween) {
    vfilter *f = make(vfilter_type_cube, solid_of(color(255, 0, 0)), nullptr);
    f->set_progress(f, 0.5f);
    EXPECT_EQ(out.paint_and_read(0).count_off(0, 0, W, H, {0, 0, 0, 255}, 0), 0);
    f->set_progress(f, 0.0f);
    EXPECT_EQ(out.paint_and_read(40).count_off(0, 0, W, H, {255, 0, 0, 255}, 0), 0);
}

namespace {

// The twist rasterised on the CPU from the mesh, the index list and the two
// passes' facing rules.
raster_picture twist_reference(float p, bool left_to_right, bool turn_down,
                               const raster_picture &front_tex, const raster_picture &back_tex) {
    float m[16];
    output_mvp(m);
    // Adds the perspective to the output matrix in place. The reference can match the filter only
    // while both use the same values here.
    cwu_gl_m4_perspective_step(m, 10.0f, 0.9f);
    // Static, so each call refills the same mesh. It is used up before the function returns, but
    // calls must not overlap.
    static vtransition_twist_mesh mesh;
    const int visible = vtransition_twist_mesh_make(&mesh, kAspect, p, left_to_right, turn_down);
    vtransition_twist_range front, back;
    vtransition_twist_ranges(visible, left_to_right, &front, &back);
    const uint16_t *idx = vtransition_twist_indices();
    raster_target ref(W, H);
    // Under the GREATER test a larger depth wins, so the buffer starts at 0, the smallest value.
    ref.clear_depth(0);
    // Rasterises one range of strips with one picture and one facing. Both passes write to the
    // same target and depth buffer, so a strip in one can hide a strip in the other.
    auto pass = [&](const vtransition_twist_range &r, const raster_picture &tex, bool flip_v,
                    raster_facing facing) {
        std::vector<raster_vertex> v(VTWIST_VERTICES);
        for (int k = 0; k < VTWIST_VERTICES; k++) {
            const float tv = mesh.tex_coord[2 * k + 1];
            // The back pass reverses v, for example 0.2 to 0.8, so that the picture on the turned
            // side stands upright.
            v[k] = clip_vertex(m, &mesh.position[3 * k], mesh.tex_coord[2 * k],
                               flip_v ? 1 - tv : tv, mesh.modulation[k]);
        }
        const int first = r.first_strip * VTWIST_STRIP_INDICES;
        const int n = r.strip_count * VTWIST_STRIP_INDICES;
        // Walks the range as one continuous triangle strip. In a strip every second triangle has
        // the opposite winding, so two corners are swapped for odd k; otherwise the facing filter
        // would drop half the surface. Triangles that repeat an index have no area and are
        // discarded by the rasteriser.
        for (int k = 0; k + 2 < n; k++) {
            const uint16_t *t = idx + first + k;
            if (k % 2)
                ref.triangle(&v[t[1]], &v[t[0]], &v[t[2]], tex, true, facing);
            else
                ref.triangle(&v[t[0]], &v[t[1]], &v[t[2]], tex, true, facing);
        }
    };
    // Counter-clockwise triangles carry the outgoing picture and clockwise ones the incoming
    // picture, so a strip changes picture as it turns past its edge.
    pass(front, front_tex, false, RASTER_CCW_ONLY);
    pass(back, back_tex, true, RASTER_CW_ONLY);
    return ref.picture();
}

} // namespace

// Compares the twist with twist_reference on both sides of the middle and for several turning
// options. The request is created before the loop and outlives each graph that uses its shader.
TEST_F(Transitions, TwistMatchesTheRasterisedMesh) {
    vcontext *ctx = gl_test_context();
    shader_request twist(ctx, vfilter_twist_shader_def());
    ASSERT_NE(twist.shader(), nullptr);
    const std::vector<uint8_t> a = gradient_rgb(0), b = gradient_rgb(1);
    const raster_picture ra = raster_of(a, true), rb = raster_of(b, true);
    struct Case {
        float p;
        bool left_to_right, turn_down;
    } cases[] = {{0.2f, true, false}, {0.4f, true, false}, {0.6f, true, false},
                 {0.8f, true, false}, {0.4f, false, true}, {0.7f, false, false}};
    for (const Case &c : cases) {
        vfilter *f = make(vfilter_type_twist, picture_of(a), picture_of(b));
        auto *t = reinterpret_cast<vfilter_twist *>(f);
        EXPECT_TRUE(t->left_to_right);
        EXPECT_FALSE(t->turn_down);
        // The options are written straight into the filter before its first paint. The two checks
        // above have already confirmed the defaults that other tests rely on.
        t->left_to_right = c.left_to_right;
        t->turn_down = c.turn_down;
        vfilter_set_prop(f, vfilter_type_twist.defs[0], &twist.req);
        f->set_progress(f, c.p);
        const raster_picture got = rgb_of(out.paint_and_read(0));
        const raster_picture want = twist_reference(c.p, c.left_to_right, c.turn_down, ra, rb);
        EXPECT_GE(raster_psnr(got, want), 40.0)
            << "p " << c.p << " " << c.left_to_right << c.turn_down;
        out.clear_source();
    }
}

// The shader property is left unset on purpose: between the ends the filter must leave the cleared
// frame and not fail.
TEST_F(Transitions, TwistWithoutAShaderDrawsNothingInBetween) {
    vfilter *f = make(vfilter_type_twist, solid_of(color(255, 0, 0)), solid_of(color(0, 0, 255)));
    f->set_progress(f, 0.5f);
    EXPECT_EQ(out.paint_and_read(0).count_off(0, 0, W, H, {0, 0, 0, 255}, 0), 0);
    // The ends need no shader.
    f->set_progress(f, 1.0f);
    EXPECT_EQ(out.paint_and_read(40).count_off(0, 0, W, H, {0, 0, 255, 255}, 0), 0);
}

TEST_F(Transitions, MakersCreateTheRealTransitions) {
    vrender_install();
    vcontext *ctx = gl_test_context();
    // A cut makes no filter: the maker switches at once.
    vmaker *cut = vmaker_create_by_type("cut");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->create_filter(cut, out.out(), nullptr, false), nullptr);
    cwu_obj_release(cut);

    // A cross-fade takes the maker's duration.
    vmaker *fade = vmaker_create_by_type("crossfade");
    ASSERT_NE(fade, nullptr);
    const int32_t d = vmaker_find_prop(fade, "duration");
    ASSERT_GE(d, 0);
    *static_cast<float *>(vmaker_prop_value(fade, d)) = 2.5f;
    // The filter takes its duration from the maker when it is created, so the property has to be
    // written first.
    vfilter *f = fade->create_filter(fade, out.out(), nullptr, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->z.clazz, &vfilter_cross_fade_class);
    EXPECT_EQ(vfilter_get_duration(f), 2.5f);
    cwu_obj_release(f);
    cwu_obj_release(fade);

    // A twist gets the shader its maker loads, and draws with it.
    vmaker *twist = vmaker_create_by_type("twist");
    ASSERT_NE(twist, nullptr);
    twist->bind_context(twist, ctx);
    // The order matters: the maker needs a context to load its shader, and the shader must be
    // there before create_filter hands it to the new filter.
    twist->load_sync(twist);
    f = twist->create_filter(twist, out.out(), nullptr, false);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->z.clazz, &vfilter_twist_class);
    const std::vector<uint8_t> a = gradient_rgb(0), b = gradient_rgb(1);
    f->put_input(f, 0, picture_of(a));
    f->put_input(f, 1, picture_of(b));
    // The filter holds its own references by now, so the ones from picture_of are dropped through
    // its input slots.
    cwu_obj_release(f->inputs[0]);
    cwu_obj_release(f->inputs[1]);
    out.set_source(f);
    cwu_obj_release(f);
    f->set_progress(f, 0.4f);
    const raster_picture got = rgb_of(out.paint_and_read(0));
    // The maker's options were not changed, so the reference uses the defaults, left to right and
    // not turned down.
    EXPECT_GE(raster_psnr(
                  got, twist_reference(0.4f, true, false, raster_of(a, true), raster_of(b, true))),
              40.0);
    out.clear_source();
    // The graph is cleared first, so no filter still draws with the shader when the maker gives up
    // its context.
    twist->unbind_context(twist);
    cwu_obj_release(twist);
    vcontext_loader_barrier(ctx);
}

TEST_F(Transitions, CrossFadeOfOneNestedTransitionStillFades) {
    // The only input is itself a cross-fade half way between two colours,
    // which paints through texbufs of its own.
    vfilter *inner = vfilter_type_crossfade.create(out.out());
    inner->put_input(inner, 0, solid_of(color(200, 0, 0)));
    inner->put_input(inner, 1, solid_of(color(0, 0, 200)));
    cwu_obj_release(inner->inputs[0]);
    cwu_obj_release(inner->inputs[1]);
    inner->set_progress(inner, 0.5f);
    for (int channel : {0, 1}) {
        // make() consumes one reference on each round. The extra one keeps the inner fade alive
        // for the next round, and the original is released after the loop.
        cwu_obj_retain(inner);
        vfilter *f = make(vfilter_type_crossfade, channel == 0 ? inner : nullptr,
                          channel == 1 ? inner : nullptr);
        f->set_progress(f, 0.25f);
        // The inner mix (100, 0, 100), faded to 75 % or 25 %.
        const float k = channel == 0 ? 0.75f : 0.25f;
        const rgba want = {(uint8_t)std::lround(100 * k), 0, (uint8_t)std::lround(100 * k), 255};
        const picture px = out.paint_and_read(0);
        // Two mixes are rounded one after the other, so two levels of difference are accepted.
        EXPECT_EQ(px.count_off(0, 0, W, H, want, 2), 0)
            << "channel " << channel << ": " << px.at(W / 2, H / 2) << " want " << want;
        out.clear_source();
    }
    cwu_obj_release(inner);
}

// Paints the same twist at the same progress into two kinds of output that share one context and
// one shader, then compares the frames with each other and the image with the CPU reference.
TEST_F(Transitions, TwistPaintsAlikeIntoAFlippedMemoryFrame) {
    // The memory output's rows run top-down (a flipped framebuffer): the
    // twist's facing rules follow the flip, so the frame read back top row
    // first equals the image output's.
    vcontext *ctx = gl_test_context();
    shader_request twist(ctx, vfilter_twist_shader_def());
    const std::vector<uint8_t> a = gradient_rgb(0), b = gradient_rgb(1);
    vfilter *f = make(vfilter_type_twist, picture_of(a), picture_of(b));
    vfilter_set_prop(f, vfilter_type_twist.defs[0], &twist.req);
    f->set_progress(f, 0.45f);
    const raster_picture image = rgb_of(out.paint_and_read(0));

    voutput_cv *cv = voutput_cv_create(ctx);
    vfilter *g = vfilter_type_twist.create(&cv->z);
    g->put_input(g, 0, &picture_create(&cv->z, a.data(), W, H)->z);
    g->put_input(g, 1, &picture_create(&cv->z, b.data(), W, H)->z);
    cwu_obj_release(g->inputs[0]);
    cwu_obj_release(g->inputs[1]);
    vfilter_set_prop(g, vfilter_type_twist.defs[0], &twist.req);
    g->set_progress(g, 0.45f);
    cv->z.set_source(&cv->z, g);
    cwu_obj_release(g);
    pmedia_video_frame *frame = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, W, H);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(voutput_cv_paint(cv, frame, 0), 0);
    raster_picture mem;
    mem.width = W;
    mem.height = H;
    mem.rgb.resize((size_t)W * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Rows are stepped by the frame's own stride, which may be larger than W * 4. The
            // pixels are BGRA, so the outer channels are swapped to give RGB.
            const uint8_t *px = frame->planes[0] + (size_t)y * frame->strides[0] + (size_t)x * 4;
            uint8_t *o = &mem.rgb[((size_t)y * W + x) * 3];
            o[0] = px[2];
            o[1] = px[1];
            o[2] = px[0];
        }
    pmedia_video_frame_release(frame);
    cv->z.clear_source(&cv->z);
    cwu_obj_release(cv);
    EXPECT_GE(raster_psnr(mem, image), 40.0);
    // And both are the twist, not an empty frame.
    EXPECT_GE(raster_psnr(image, twist_reference(0.45f, true, false, raster_of(a, true),
                                                 raster_of(b, true))),
              40.0);
}

TEST_F(Transitions, MissingInputsNeverFail) {
    vcontext *ctx = gl_test_context();
    shader_request twist(ctx, vfilter_twist_shader_def());
    const rgba red = {255, 0, 0, 255}, blue = {0, 0, 255, 255}, black = {0, 0, 0, 255};
    struct Case {
        vfilter_type *type;
        bool has0, has1;
        rgba left, right; // left and right halves at progress 0.5
    } cases[] = {
        // The wipe (from the right) slides its incoming picture over black
        // or leaves the outgoing one alone.
        {&vfilter_type_wipe, true, false, red, red},
        {&vfilter_type_wipe, false, true, black, blue},
        {&vfilter_type_wipe, false, false, black, black},
        // Cube and twist need both pictures in between.
        {&vfilter_type_cube, true, false, black, black},
        {&vfilter_type_cube, false, true, black, black},
        {&vfilter_type_twist, true, false, black, black},
        {&vfilter_type_twist, false, true, black, black},
        {&vfilter_type_crossfade, false, false, black, black},
    };
    for (const Case &c : cases) {
        vfilter *f = make(*c.type, c.has0 ? solid_of(color(255, 0, 0)) : nullptr,
                          c.has1 ? solid_of(color(0, 0, 255)) : nullptr);
        // With the shader in place, a black frame can be put down to the missing input and not to
        // a missing program.
        if (c.type == &vfilter_type_twist)
            vfilter_set_prop(f, vfilter_type_twist.defs[0], &twist.req);
        f->set_progress(f, 0.5f);
        const picture px = out.paint_and_read(0);
        // Halfway, the wipe's edge lies at column 80, so columns 79 and 80 are left out of the two
        // checks.
        EXPECT_EQ(px.count_off(0, 0, W / 2 - 1, H, c.left), 0)
            << c.type->name << " " << c.has0 << c.has1 << ": " << px.at(W / 4, H / 2);
        EXPECT_EQ(px.count_off(W / 2 + 1, 0, W, H, c.right), 0)
            << c.type->name << " " << c.has0 << c.has1 << ": " << px.at(3 * W / 4, H / 2);
        out.clear_source();
    }
}

TEST_F(Transitions, TwistForgetsItsProgramWhenItLeavesTheGraph) {
    vcontext *ctx = gl_test_context();
    shader_request twist(ctx, vfilter_twist_shader_def());
    vfilter *f = make(vfilter_type_twist, solid_of(color(255, 0, 0)), solid_of(color(0, 0, 255)));
    auto *t = reinterpret_cast<vfilter_twist *>(f);
    vfilter_set_prop(f, vfilter_type_twist.defs[0], &twist.req);
    f->set_progress(f, 0.3f);
    const picture first = out.paint_and_read(0);
    // The first paint takes the program from the request and creates the index buffer; both are
    // then kept in the filter until it leaves the graph.
    EXPECT_EQ(t->program, twist.shader());
    EXPECT_NE(t->index_buffer, 0u);
    // The output holds the remaining reference, so without this one clear_source would free the
    // filter before its fields are checked.
    cwu_obj_retain(f);
    out.clear_source();
    EXPECT_EQ(t->program, nullptr);
    EXPECT_EQ(t->index_buffer, 0u);
    // Back in a graph it takes the program again and draws the same.
    out.set_source(f);
    cwu_obj_release(f);
    // The frame has to be identical, which shows that the program and buffer were rebuilt in full
    // on re-entry.
    EXPECT_EQ(out.paint_and_read(40).px, first.px);
    EXPECT_EQ(t->program, twist.shader());
    // At 0.3 no strip has turned past its edge: the outgoing picture,
    // shaded, covers most of the frame and the incoming one does not show.
    int reds = 0, blues = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const rgba c = first.at(x, y);
            // Shading darkens the red, so any clear red above 100 counts. A single blue level
            // would betray the incoming picture, hence the threshold of 0 there.
            reds += c.r > 100 && c.g == 0 && c.b == 0;
            blues += c.b > 0;
        }
    EXPECT_GT(reds, W * H / 2);
    EXPECT_EQ(blues, 0);
}

TEST_F(Transitions, TwistLandsOnTheUprightIncomingPicture) {
    // Just before its end every strip has turned over almost flat: the frame
    // shows the incoming picture the right way up, as the end's paint-through
    // does; just after its start, the outgoing picture.
    vcontext *ctx = gl_test_context();
    shader_request twist(ctx, vfilter_twist_shader_def());
    const std::vector<uint8_t> a = gradient_rgb(0), b = gradient_rgb(1);
    std::vector<uint8_t> b_flipped(b.size());
    // Copies whole rows in reverse order to make an upside-down version of b, the frame a wrong
    // flip of v would give.
    for (int y = 0; y < H; y++)
        memcpy(&b_flipped[(size_t)y * W * 3], &b[(size_t)(H - 1 - y) * W * 3], (size_t)W * 3);
    struct Case {
        float p;
        const std::vector<uint8_t> *like, *unlike;
    } cases[] = {{0.998f, &b, &b_flipped}, {0.002f, &a, &b}};
    for (const Case &c : cases) {
        vfilter *f = make(vfilter_type_twist, picture_of(a), picture_of(b));
        vfilter_set_prop(f, vfilter_type_twist.defs[0], &twist.req);
        f->set_progress(f, c.p);
        const raster_picture got = rgb_of(out.paint_and_read(0));
        // The strips are not quite flat, so 30 dB is asked for, about 8 levels of error. The
        // second picture must stay below 20 dB, over 25 levels, which proves that the measure can
        // tell the two apart.
        EXPECT_GE(raster_psnr(got, raster_of(*c.like, true)), 30.0) << c.p;
        EXPECT_LT(raster_psnr(got, raster_of(*c.unlike, true)), 20.0) << c.p;
        out.clear_source();
    }
}
