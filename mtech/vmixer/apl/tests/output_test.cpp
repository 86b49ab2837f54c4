// Outputs: the image output's paint and read-back, the framebuffer stack,
// the post-paint list, the lock around a paint, and the memory output's
// frames (row order, sub-rectangles, size changes).
#include "cwutil_err.h"
#include "vrender_test_util.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

using namespace vrender_test;

namespace {

// A 16:9 size, which gives the aspect of 1.77778 expected below; one picture read back as RGBA
// takes 160 x 90 x 4 = 57600 bytes.
constexpr int W = 160, H = 90;
const rgba RED = {255, 0, 0, 255}, GREEN = {0, 255, 0, 255}, BLUE = {0, 0, 255, 255},
           WHITE = {255, 255, 255, 255};

// Asks GL itself, so a test compares the real binding with the stack's bookkeeping. A failed query
// leaves -1, which is no framebuffer's name.
GLint current_framebuffer() {
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    return fb;
}

// A memory frame held for a test.
struct frame_ref {
    // Null if the frame could not be created; the destructor then has nothing to release.
    // Otherwise the holder has the one reference that the checks of refs expect to find after a
    // paint.
    pmedia_video_frame *f;
    frame_ref(int w, int h) : f(pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, w, h)) {}
    ~frame_ref() {
        if (f) pmedia_video_frame_release(f);
    }
    // The pixel at (x, y), row 0 at the top, as RGBA.
    rgba at(int x, int y) const {
        // Rows lie strides[0] bytes apart, which may be more than width x 4, so the offset must
        // come from the stride. The bytes are in the order B, G, R, A; red is therefore p[2].
        const uint8_t *p = f->planes[0] + (size_t)y * f->strides[0] + (size_t)x * 4;
        return {p[2], p[1], p[0], p[3]};
    }
    // Gives all four channels the same value, alpha included: fill(7) reads back as {7, 7, 7, 7}.
    // Only the pixels are written, not the padding a stride may add to a row.
    void fill(uint8_t value) {
        for (int y = 0; y < f->height; y++)
            memset(f->planes[0] + (size_t)y * f->strides[0], value, (size_t)f->width * 4);
    }
};

// Owns a memory output on the test program's context.
struct cv_output {
    voutput_cv *o = voutput_cv_create(gl_test_context());
    // The source goes first, while the output still exists, because a filter points back at its
    // output through its owner field.
    ~cv_output() {
        o->z.clear_source(&o->z);
        cwu_obj_release(o);
    }
    // Takes over the caller's reference: the output holds its own after set_source, so a filter
    // fresh from its create function can be passed in directly and is not leaked.
    void set_source(vfilter *f) {
        o->z.set_source(&o->z, f);
        cwu_obj_release(f);
    }
};

} // namespace

TEST(ImageOutput, PaintsItsSourceIntoEveryPixel) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o.image()->z.z.z.clazz, &voutput_image_class);
    EXPECT_EQ(voutput_image_buffer_size(o.image()), (size_t)W * H * 4);
    int32_t w = 0, h = 0;
    voutput_image_get_dimension(o.image(), &w, &h);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(voutput_image_pixel_format(), (uint32_t)GL_RGBA);
    EXPECT_FLOAT_EQ(o.out()->scale, 1.0f);
    EXPECT_NEAR(o.out()->aspect, 1.77778f, 1e-4);
    EXPECT_TRUE(o.out()->on_demand);

    EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, W, H, {0, 0, 0, 255}, 0), 0)
        << "no source: opaque black";
    solid *s = solid_create(o.out(), color(255, 0, 0));
    o.set_source(&s->z);
    // From here the output's reference alone keeps the filter alive for the paint below.
    cwu_obj_release(s);
    EXPECT_EQ(o.paint_and_read(0).count_off(0, 0, W, H, RED, 0), 0);
    o.out()->set_active(o.out(), true);
    // The channel tells the two states apart: 0 for an active output, -1 for an inactive one.
    EXPECT_EQ(o.out()->z.channel, 0);
    o.out()->set_active(o.out(), false);
    EXPECT_EQ(o.out()->z.channel, -1);
    voutput_set_scale(o.out(), 2.0f);
    EXPECT_FLOAT_EQ(o.out()->scale, 2.0f);
}

// Within a flat quadrant all samples of a pixel have the same colour, so resolving them must give
// exactly that colour; the pixels checked are corners, far from the quadrant edges.
TEST(ImageOutput, MultisampledPaintGivesTheSameFlatColours) {
    voutput_image *img = voutput_image_create(gl_test_context());
    // Has to come before the dimensions, which fix the configuration.
    voutput_image_set_multisampling(img, 4);
    EXPECT_EQ(voutput_image_set_dimension(img, W, H), 0);
    // Shows that the multisampled path is really in use; without it the colour checks below would
    // pass on a plain framebuffer too.
    ASSERT_NE(img->ms_framebuffer, 0u);
    std::vector<uint8_t> rgb = quadrant_rgb(64, 36);
    img->z.set_source(&img->z, &picture_create(&img->z, rgb.data(), 64, 36)->z);
    // No variable holds the new picture, so the creation reference is dropped through the output's
    // input field, which points to the same object.
    cwu_obj_release(img->z.input);
    voutput_image_paint(img, 0);
    std::vector<uint8_t> px(voutput_image_buffer_size(img));
    voutput_image_read_pixels(img, px.data());
    // Bottom row first: bottom left is blue, top right green.
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[2], 255);
    // The last pixel of the buffer: (89 x 160 + 159) x 4 = 57596, four bytes before its end at
    // 57600.
    const size_t top_right = ((size_t)(H - 1) * W + (W - 1)) * 4;
    EXPECT_EQ(px[top_right + 0], 0);
    EXPECT_EQ(px[top_right + 1], 255);
    img->z.clear_source(&img->z);
    cwu_obj_release(img);
}

// Sizes the renderbuffers cannot take are refused before any GL call (a GL
// error would fail the test): the image output stays unconfigured and can
// still be given a size; the memory output leaves the frame as it came.
TEST(ImageOutput, SizesBeyondTheRenderbufferLimitAreRefused) {
    vcontext *ctx = gl_test_context();
    const int32_t limit = ctx->max_renderbuffer_size;
    ASSERT_GT(limit, 0);
    const struct {
        int32_t width, height;
    } refused[] = {{limit + 1, 2}, {2, limit + 1}, {20000, 2}};
    for (const auto &c : refused) {
        voutput_image *img = voutput_image_create(ctx);
        EXPECT_EQ(voutput_image_set_dimension(img, c.width, c.height), CWU_ERR_ILLEGAL_ARGUMENT)
            << c.width << "x" << c.height;
        // A refusal must leave the object as it was created, in mode 0 and without a framebuffer,
        // or the valid size given next would not be accepted.
        EXPECT_EQ(img->mode, 0);
        EXPECT_EQ(img->framebuffer, 0u);
        EXPECT_EQ(voutput_image_set_dimension(img, W, H), 0);
        EXPECT_NE(img->framebuffer, 0u);
        cwu_obj_release(img);
    }
    // The limit itself is still allowed; one row is enough to show it.
    voutput_image *edge = voutput_image_create(ctx);
    EXPECT_EQ(voutput_image_set_dimension(edge, limit, 1), 0);
    cwu_obj_release(edge);

    // The movie writer's frames are at most 8192 pixels a side, within the
    // driver's limit: the memory output is shown against a lowered one.
    struct limit_guard {
        // A reference into the test context, next to a copy of its value. The destructor puts the
        // value back even when an ASSERT leaves the test early; otherwise later tests on this
        // context would have their 160-pixel outputs refused.
        int32_t &value;
        const int32_t saved;
        ~limit_guard() { value = saved; }
    } guard{ctx->max_renderbuffer_size, ctx->max_renderbuffer_size};
    cv_output cv;
    std::vector<uint8_t> rgb = quadrant_rgb(64, 36);
    cv.set_source(&picture_create(&cv.o->z, rgb.data(), 64, 36)->z);
    // Now 159, so each of the two frames below is one pixel too long on one side: 160 x 2 in
    // width, 2 x 160 in height.
    ctx->max_renderbuffer_size = W - 1;
    for (const auto &size : {std::pair{W, 2}, std::pair{2, W}}) {
        frame_ref big(size.first, size.second);
        ASSERT_NE(big.f, nullptr);
        big.fill(7);
        EXPECT_EQ(voutput_cv_paint(cv.o, big.f, 0), CWU_ERR_ILLEGAL_ARGUMENT);
        // The rectangle of 2 x 2 would fit. The call is still refused, because the size of the
        // whole frame counts.
        const int32_t origin[2] = {0, 0}, rect[2] = {2, 2};
        EXPECT_EQ(voutput_cv_paint_rect(cv.o, big.f, origin, rect, 0), CWU_ERR_ILLEGAL_ARGUMENT);
        EXPECT_EQ(cv.o->fb.z.framebuffer, 0u);
        // A refused paint must not keep a reference to the frame.
        EXPECT_EQ(big.f->refs.load(), 1);
        const rgba untouched = {7, 7, 7, 7};
        EXPECT_EQ(big.at(0, 0), untouched);
        EXPECT_EQ(big.at(size.first - 1, size.second - 1), untouched);
    }
    // 159 x 90 is exactly at the lowered limit, and the output that refused the other frames
    // paints it.
    frame_ref fits(W - 1, H);
    EXPECT_EQ(voutput_cv_paint(cv.o, fits.f, 0), 0);
    EXPECT_EQ(fits.at(0, 0), RED);
}

// Each EXPECT_DEATH runs its statement in a child process, so the objects here keep their state
// from one check to the next.
TEST(ImageOutputDeathTest, ConfigurationOnlyBeforeTheDimensions) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    EXPECT_DEATH((void)voutput_image_set_dimension(o.image(), 320, 180),
                 "changing frame dimesions is not yet allowed");
    EXPECT_DEATH(voutput_image_set_multisampling(o.image(), 4),
                 "cannot configure multisampling now");
    voutput_image *fresh = voutput_image_create(gl_test_context());
    EXPECT_DEATH(voutput_image_set_multisampling(fresh, 2), "unsupported level 2");
    EXPECT_DEATH(voutput_image_paint(fresh, 0), "call to forbidden function in mode 0");
    // Written directly to reach the check for a mode that is neither fresh nor configured; it is
    // set back before the release.
    fresh->mode = 7;
    EXPECT_DEATH((void)voutput_image_set_dimension(fresh, 16, 9),
                 "call to forbidden function in mode 7");
    fresh->mode = 0;
    cwu_obj_release(fresh);
}

TEST(OutputStack, PushesBindAndOverflowIsOnlyReported) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    voutput *out = o.out();
    // The pushes, pops and plain GL calls below run outside a paint, so the test itself has to see
    // to a current context.
    vgl_context_scope scope(out->context_a);
    GLuint fbs[10];
    glGenFramebuffers(10, fbs);
    // The stack is set up by hand as a paint would find it: the index counts the entries, and
    // entry 0 is the image output's own framebuffer at full size.
    out->_fb_stack_idx = 1;
    out->fb_stack[0] = {false, false, 0, 0, W, H, o.image()->framebuffer};
    // Seven pushes on top of entry 0 fill the stack, leaving the index at 8. Every push has a size
    // of its own, such as 48 x 27 for the third, so a viewport left over from the push before
    // would show.
    for (int i = 1; i <= 7; i++) {
        voutput_push_framebuffer(out, fbs[i], 16 * i, 9 * i);
        EXPECT_EQ(current_framebuffer(), (GLint)fbs[i]) << "push " << i;
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_EQ(vp[2], 16 * i);
        EXPECT_EQ(vp[3], 9 * i);
    }
    EXPECT_EQ(voutput_top_framebuffer(out)->framebuffer, fbs[7]);
    testing::internal::CaptureStderr();
    voutput_push_framebuffer(out, fbs[8], 8, 8);
    voutput_push_framebuffer(out, fbs[9], 8, 8);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vview: WARNING: framebuffer stack overflow"), std::string::npos) << err;
    EXPECT_EQ(current_framebuffer(), (GLint)fbs[7]) << "an overflowing push binds nothing";
    // The index goes on counting pushes that were not stored, 8 + 2 = 10, so that each push still
    // has its matching pop.
    EXPECT_EQ(out->_fb_stack_idx, 10);

    // Framebuffer 7 is still bound, so a pop that wrongly bound it again would go unnoticed.
    // Binding fbs[0], which was never pushed, makes any bind visible.
    glBindFramebuffer(GL_FRAMEBUFFER, fbs[0]);
    voutput_pop_framebuffer(out);
    EXPECT_EQ(current_framebuffer(), (GLint)fbs[0]) << "the pop of an overflow binds nothing";
    voutput_pop_framebuffer(out);
    EXPECT_EQ(current_framebuffer(), (GLint)fbs[7]) << "entry 7 is on top again";
    voutput_pop_framebuffer(out);
    EXPECT_EQ(current_framebuffer(), (GLint)fbs[6]);
    for (int i = 5; i >= 1; i--) {
        voutput_pop_framebuffer(out);
        EXPECT_EQ(current_framebuffer(), (GLint)fbs[i]);
    }
    voutput_pop_framebuffer(out);
    EXPECT_EQ(current_framebuffer(), (GLint)o.image()->framebuffer);
    EXPECT_EQ(out->_fb_stack_idx, 1);
    // Popping entry 0 would leave nothing to bind. The index stays 1 here, as the pop happens in
    // the child process.
    EXPECT_DEATH(voutput_pop_framebuffer(out), "idx >= 0");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(10, fbs);
}

TEST(OutputStack, AnEntryCarriesViewportScissorAndFrontFace) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    voutput *out = o.out();
    vgl_context_scope scope(out->context_a);
    GLuint fb;
    glGenFramebuffers(1, &fb);
    out->_fb_stack_idx = 1;
    // Both flags are set, for a flipped entry with a scissor; then come x, y, width and height,
    // and the framebuffer.
    out->fb_stack[0] = {true, true, 10, 5, 50, 40, o.image()->framebuffer};
    voutput_push_framebuffer(out, fb, 32, 18);
    GLint v = 0;
    glGetIntegerv(GL_FRONT_FACE, &v);
    EXPECT_EQ(v, GL_CCW) << "a pushed entry is not flipped";
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // The viewport can be set only while entry 0 is the sole one; after the push the index is 2.
    EXPECT_DEATH(voutput_set_viewport(out, 0, 0, 8, 8), "me->_fb_stack_idx == 1");
    // Nothing is bound or set by hand after this pop, so all the state read below was restored
    // from entry 0.
    voutput_pop_framebuffer(out);

    GLint vp[4], sc[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_SCISSOR_BOX, sc);
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{10, 5, 50, 40}));
    EXPECT_EQ(std::vector<GLint>(sc, sc + 4), (std::vector<GLint>{10, 5, 50, 40}));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_FRONT_FACE, &v);
    // Flipping the picture mirrors the winding of its triangles, so front faces are clockwise
    // here, and the reversed setting is counter-clockwise.
    EXPECT_EQ(v, GL_CW);
    voutput_front_face_reversed(out);
    glGetIntegerv(GL_FRONT_FACE, &v);
    EXPECT_EQ(v, GL_CCW);
    voutput_front_face(out);
    glGetIntegerv(GL_FRONT_FACE, &v);
    EXPECT_EQ(v, GL_CW);

    voutput_set_viewport(out, 20, 10, 30, 20);
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_SCISSOR_BOX, sc);
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{20, 10, 30, 20}));
    EXPECT_EQ(std::vector<GLint>(sc, sc + 4), (std::vector<GLint>{20, 10, 30, 20}));

    // A part of a flipped entry counts its rows from the picture's bottom.
    voutput_set_top_viewport(out, 0, 0, 10, 4);
    glGetIntegerv(GL_VIEWPORT, vp);
    // The viewport starts at y = 10 and is 20 high, so a part of 4 rows at y = 0 lands at 10 + 20
    // - 0 - 4 = 26; x is simply 20 + 0.
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{20, 26, 10, 4}));
    voutput_restore_viewport(out);
    glGetIntegerv(GL_VIEWPORT, vp);
    // Back to the viewport given to voutput_set_viewport, not to the 10, 5, 50, 40 the entry
    // started with.
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{20, 10, 30, 20}));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The scissor belongs to the context, not to a framebuffer, and would go on cutting whatever
    // is drawn there next.
    glDisable(GL_SCISSOR_TEST);
    glDeleteFramebuffers(1, &fb);
}

namespace {
// Shared by the recording function and the test, which clears it before each part it checks.
std::vector<int> g_calls;
// The argument is a number carried in the pointer itself; there is no memory behind it.
void record_call(void *arg) {
    g_calls.push_back((int)(intptr_t)arg);
}

// Registers a function from inside a paint and checks that the output's lock
// is held (another thread cannot take it).
struct registering {
    // Must stay the first member: the paint function gets a vfilter pointer and casts it back to
    // this struct.
    vfilter z;
    bool lock_was_held;
};
// The registration happens while the paint holds the lock, so it also shows that registering from
// a paint function does not block.
void registering_paint(vfilter *f, const float *) {
    registering *me = reinterpret_cast<registering *>(f);
    voutput_invoke_once_painted(f->owner, record_call, (void *)(intptr_t)100);
    int rc = 0;
    // The attempt is made on another thread because the painting thread could succeed on a
    // recursive mutex it already owns. If the lock is free, the thread that took it must also give
    // it back.
    std::thread t([&] {
        rc = pthread_mutex_trylock(f->owner->cs);
        if (rc == 0) pthread_mutex_unlock(f->owner->cs);
    });
    // The join makes rc safe to read here, and the attempt ends while the paint is still running.
    t.join();
    me->lock_was_held = rc == EBUSY;
}
} // namespace

TEST(OutputPostPaint, FunctionsRunOnceAtTheEndOfThePaintInOrder) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    g_calls.clear();
    for (int i = 0; i < 40; i++) // past the first allocation of 16
        voutput_invoke_once_painted(o.out(), record_call, (void *)(intptr_t)i);
    EXPECT_TRUE(g_calls.empty());
    registering *r = static_cast<registering *>(
        cwu_obj_alloc(sizeof(registering), "cannot alloc registering object"));
    // Zeroed before vfilter_init, which would otherwise have its fields wiped; lock_was_held also
    // starts out false.
    memset(static_cast<void *>(r), 0, sizeof(*r));
    vfilter_init(&r->z, o.out());
    r->z.paint = registering_paint;
    o.set_source(&r->z);
    o.paint(0);
    // The 40 registered beforehand and the one added by the paint itself.
    ASSERT_EQ(g_calls.size(), 41u);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(g_calls[i], i);
    EXPECT_EQ(g_calls[40], 100) << "registered during the paint: run at its end";
    EXPECT_TRUE(r->lock_was_held);
    g_calls.clear();
    // With the source still in place, the second paint would register 100 again and the list would
    // not stay empty. The test's own reference keeps r valid until the end.
    o.clear_source();
    o.paint(10);
    EXPECT_TRUE(g_calls.empty()) << "each ran once";
    cwu_obj_release(r);
}

TEST(MemoryOutput, FrameRowsRunTopDownLikeTheImageOutput) {
    output img(W, H);
    ASSERT_TRUE(img.ok());
    std::vector<uint8_t> rgb = quadrant_rgb(64, 36);
    img.set_source(&picture_create(img.out(), rgb.data(), 64, 36)->z);
    cwu_obj_release(img.out()->input);
    picture ref = img.paint_and_read(0);

    cv_output cv;
    EXPECT_EQ(cv.o->z.z.z.clazz, &voutput_cv_class);
    EXPECT_TRUE(cv.o->z.on_demand);
    cv.set_source(&picture_create(&cv.o->z, rgb.data(), 64, 36)->z);
    frame_ref fr(W, H);
    ASSERT_NE(fr.f, nullptr);
    EXPECT_EQ(voutput_cv_paint(cv.o, fr.f, 0), 0);
    EXPECT_FALSE(cv.o->_first);
    EXPECT_EQ(fr.f->refs.load(), 1) << "the frame is given back after the paint";
    int off = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            off += diff(fr.at(x, y), ref.at(x, y)) > 1;
    EXPECT_EQ(off, 0);
    // Comparing the two outputs would not notice if both were upside down; these corners fix the
    // direction, red at the top left and white at the bottom right.
    EXPECT_EQ(fr.at(0, 0), RED);
    EXPECT_EQ(fr.at(W - 1, H - 1), WHITE);
}

TEST(MemoryOutput, APaintRectLeavesTheOtherPixelsAlone) {
    cv_output cv;
    cv.set_source(&solid_create(&cv.o->z, color(0, 0, 255))->z);
    frame_ref fr(W, H);
    ASSERT_NE(fr.f, nullptr);
    fr.fill(0x40);
    // Covers x from 20 to 79 and y from 10 to 39, counted from the top. Were the rows counted from
    // the bottom, it would land on y from 50 to 79.
    const int32_t origin[2] = {20, 10}, size[2] = {60, 30};
    EXPECT_EQ(voutput_cv_paint_rect(cv.o, fr.f, origin, size, 0), 0);
    int inside_off = 0, outside_off = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const bool inside = x >= 20 && x < 80 && y >= 10 && y < 40;
            if (inside)
                inside_off += !(fr.at(x, y) == BLUE);
            else
                outside_off += !(fr.at(x, y) == rgba{0x40, 0x40, 0x40, 0x40});
        }
    EXPECT_EQ(inside_off, 0);
    EXPECT_EQ(outside_off, 0);

    // A rectangle reaching past the frame is cut at its edges.
    fr.fill(0x40);
    // Starts at (150, 85), so only 10 x 5 of the 100 x 100 pixels lie in the frame; the pixel at x
    // = 149 is the first one outside.
    const int32_t origin2[2] = {W - 10, H - 5}, size2[2] = {100, 100};
    EXPECT_EQ(voutput_cv_paint_rect(cv.o, fr.f, origin2, size2, 0), 0);
    EXPECT_EQ(fr.at(W - 1, H - 1), BLUE);
    EXPECT_EQ(fr.at(W - 11, H - 1), (rgba{0x40, 0x40, 0x40, 0x40}));
    // Ends at x = -50 + 10 = -40, left of the frame. An empty intersection counts as success, not
    // as an error.
    const int32_t origin3[2] = {-50, 0}, size3[2] = {10, 10};
    EXPECT_EQ(voutput_cv_paint_rect(cv.o, fr.f, origin3, size3, 0), 0);
    EXPECT_EQ(fr.at(0, 0), (rgba{0x40, 0x40, 0x40, 0x40})) << "nothing of it lies in the frame";
}

TEST(MemoryOutput, ALargerFrameGetsAttachmentsOfItsSize) {
    cv_output cv;
    cv.set_source(&solid_create(&cv.o->z, color(0, 255, 0))->z);
    // The small frame is painted first, so the framebuffer already has a size that the second
    // paint has to replace.
    frame_ref small(W, H), large(2 * W, 2 * H);
    EXPECT_EQ(voutput_cv_paint(cv.o, small.f, 0), 0);
    EXPECT_EQ(small.at(W - 1, H - 1), GREEN);
    EXPECT_EQ(voutput_cv_paint(cv.o, large.f, 40), 0);
    EXPECT_EQ(cv.o->fb.z.width, 2 * W);
    int off = 0;
    for (int y = 0; y < 2 * H; y++)
        for (int x = 0; x < 2 * W; x++)
            off += !(large.at(x, y) == GREEN);
    EXPECT_EQ(off, 0);
    // No frame: painted into the last framebuffer, nothing read back.
    EXPECT_EQ(voutput_cv_paint(cv.o, nullptr, 80), 0);
    // The paint took place although there was no frame: the output's time moved on to 80.
    EXPECT_EQ(cv.o->z.paint_time, 80);
    EXPECT_EQ(cv.o->fb.frame, nullptr);
}

TEST(MemoryOutput, MultisampledFramesAreResolved) {
    cv_output cv;
    // Set before the first paint, the only time it is accepted.
    voutput_cv_set_multisampling(cv.o, 4);
    std::vector<uint8_t> rgb = quadrant_rgb(64, 36);
    cv.set_source(&picture_create(&cv.o->z, rgb.data(), 64, 36)->z);
    frame_ref fr(W, H);
    EXPECT_EQ(voutput_cv_paint(cv.o, fr.f, 0), 0);
    EXPECT_NE(cv.o->fb.z.ms_framebuffer, 0u);
    EXPECT_EQ(fr.at(2, 2), RED);
    EXPECT_EQ(fr.at(W - 3, 2), GREEN);
    EXPECT_EQ(fr.at(2, H - 3), BLUE);
}

TEST(MemoryOutputDeathTest, MultisamplingIsSetBeforeTheFirstPaint) {
    cv_output cv;
    EXPECT_DEATH(voutput_cv_set_multisampling(cv.o, 3), "unsupported level 3");
    // A paint without source or frame still counts as the first one, and ends the time in which
    // multisampling can be set.
    EXPECT_EQ(voutput_cv_paint(cv.o, nullptr, 0), 0);
    EXPECT_DEATH(voutput_cv_set_multisampling(cv.o, 4), "me->_first");
    // This format packs two bytes to a pixel, while the memory output works with four-byte BGRA
    // pixels, so the frame has to be rejected.
    pmedia_video_frame *uyvy = pmedia_video_frame_create(PMEDIA_PIXEL_2VUY, 16, 16);
    ASSERT_NE(uyvy, nullptr);
    EXPECT_DEATH((void)voutput_cv_paint(cv.o, uyvy, 0), "frames must be BGRA");
    pmedia_video_frame_release(uyvy);
}
