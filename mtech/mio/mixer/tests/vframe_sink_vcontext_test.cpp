// A decoded movie shown through a mixer input: the video reader pushes its
// current frame into the context, an image output paints the input and the
// painted picture is read back and compared with the decoded frame.
#include "mio_vframe_sink_vcontext.h"
#include "mio_vreader_avf.h"

#include "kv_err_trace.h"
#include "kv_fixture.h"
#include "vrender_test_util.h"
#include "vsource.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vrender_test;

namespace {

struct releaser {
    void operator()(void *o) const { cwu_obj_release(o); }
};

// Pixels of the painted picture, from column x0 on, farther than tol from
// the BGRA frame's.
int count_off_frame(const picture &p, int x0, const pmedia_video_frame *f, int tol) {
    int n = 0;
    for (int y = 0; y < f->height; y++)
        for (int x = 0; x < f->width; x++) {
            const uint8_t *s = f->planes[0] + size_t(y) * f->strides[0] + size_t(x) * 4;
            n += diff(p.at(x0 + x, y), rgba{s[2], s[1], s[0], 255}) > tol;
        }
    return n;
}

TEST(VideoReaderOnAMixerInput, PaintsTheDecodedFrameAndTheEmptyFrame) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    constexpr int INPUT = 5;
    // A 120 x 90 movie in a 160 x 90 output (the mixer's frames are 16:9):
    // the input shows it pixel for pixel between black bands of 20 columns.
    const std::string path = kv_fixture_path("mediaio/par43.mov");
    ASSERT_TRUE(kv_fixture_exists("mediaio/par43.mov")) << path;
    std::unique_ptr<mio_vreader_avf, releaser> reader(mio_vreader_avf_create());
    mio_vreader *v = &reader->z.z;
    v->set_path(v, path.c_str());
    ASSERT_EQ(v->open(v), 0) << kv_err_trace_text();
    int32_t w, h;
    v->get_pic_size(v, &w, &h);
    ASSERT_EQ(w, 120);
    ASSERT_EQ(h, 90);
    const int W = 160, X0 = 20;
    const rgba black = {0, 0, 0, 255};
    output o(W, h);
    ASSERT_TRUE(o.ok());
    vinput *in = vinput_create(o.out(), INPUT);
    o.set_source(&in->z.z);
    cwu_obj_release(in);
    std::unique_ptr<mio_vframe_sink, releaser> sink(mio_vframe_sink_vcontext_create(ctx));

    // Two frames apart, in sequence and after a jump back: each painted
    // picture is the reader's frame (the codec's pictures differ by far more).
    for (int32_t index : {12, 13, 2}) {
        SCOPED_TRACE(index);
        v->set_current_frame_index(v, index);
        v->push_current_frame(v, sink.get(), INPUT);
        const pmedia_video_frame *f = v->get_current_frame(v);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->width, w);
        const picture p = o.paint_and_read(index * 33);
        EXPECT_EQ(count_off_frame(p, X0, f, 1), 0) << p.at(W / 2, h / 2);
        EXPECT_EQ(p.count_off(0, 0, X0, h, black), 0);
        EXPECT_EQ(p.count_off(X0 + w, 0, W, h, black), 0);
    }
    v->set_current_frame_index(v, 12);
    const picture twelve = o.paint_and_read(0);
    EXPECT_GT(count_off_frame(twelve, X0, v->get_current_frame(v), 8), w * h / 10)
        << "frame 12 looks like frame 2: the input did not change";

    // No current frame (after the last one) or the cleared channel: black.
    v->set_current_frame_index(v, v->get_frame_count(v));
    v->push_current_frame(v, sink.get(), INPUT);
    EXPECT_EQ(o.paint_and_read(500).count_off(0, 0, W, h, black), 0);
    v->set_current_frame_index(v, 0);
    v->push_current_frame(v, sink.get(), INPUT);
    EXPECT_GT(o.paint_and_read(510).count_off(0, 0, W, h, black), w * h / 2);
    v->clear_mixer_channel(v, sink.get(), INPUT);
    EXPECT_EQ(o.paint_and_read(520).count_off(0, 0, W, h, black), 0);
    o.clear_source();
}

TEST(VideoReaderOnAMixerInput, FramesTheContextCannotTakeAreRefused) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    pmedia_video_frame *bgra = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, 16, 9);
    pmedia_video_frame *uyvy = pmedia_video_frame_create(PMEDIA_PIXEL_2VUY, 16, 9);
    ASSERT_NE(bgra, nullptr);
    ASSERT_NE(uyvy, nullptr);
    const struct {
        int32_t input;
        const pmedia_video_frame *frame;
        int32_t code;
    } cases[] = {
        {0, bgra, 0},
        {10, bgra, 0},
        {11, bgra, CWU_ERR_ILLEGAL_ARGUMENT}, // the slot of sources bound to no input
        {-1, bgra, CWU_ERR_ILLEGAL_ARGUMENT},
        {0, uyvy, CWU_ERR_NOT_SUPPORTED},
        {0, nullptr, CWU_ERR_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(vcontext_provide_cv_frame(ctx, c.input, 0, c.frame), c.code);
    }
    pmedia_video_frame_release(bgra);
    pmedia_video_frame_release(uyvy);
}

} // namespace
