/*
 * Follows PCM segments through the downmix and into platform sample buffers, and checks the
 * objects that carry audio and video between stages. Buffers with a constant value make the mixed
 * result easy to predict, while reference counts show whether a stage shares, keeps or returns a
 * buffer. The sample buffer tests look at the block layout in bytes, both for real samples and for
 * silence. The last tests cover retained owners and slots and the plane pointers given to a video
 * sink.
 */
#include <gtest/gtest.h>

#include "mflow_flow.h"
#include "mflow_pcm_stereo_to_mono.h"
#include "mflow_pcm_to_cm.h"

#include <cmath>
#include <vector>

namespace {

int32_t refs(const void *obj) {
    return static_cast<const cwu_obj *>(obj)->counter.load();
}

// The caller owns the one reference; a test that puts the buffer into a segment may let the
// segment's release return it.
mflow_pcm_buf *filled(int32_t n, float v) {
    mflow_pcm_buf *b = mflow_pcm_buf_create(n);
    for (int32_t i = 0; i < n; i++)
        b->samples[i] = v;
    return b;
}

// Takes over the caller's references without adding any. A null pointer leaves that channel
// silent.
mflow_pcm_seg stereo_seg(mflow_pcm_buf *l, mflow_pcm_buf *r, uint16_t slen) {
    mflow_pcm_seg s;
    mflow_pcm_seg_clear(&s);
    s.slen = slen;
    s.flags = MFLOW_PCM_BUF_FLAG_STEREO;
    s.buf[0] = l;
    s.buf[1] = r;
    return s;
}

// NaN in the table is a marker for a missing buffer and is not written into samples. The two
// one-sided cases show that the present channel is halved as well.
TEST(StereoToMono, MixesHalfOfEachPresentChannel) {
    struct {
        float left; // NaN: absent
        float right;
        float mono;
    } cases[] = {{1.0f, -1.0f, 0.0f}, {NAN, 1.0f, 0.5f}, {0.8f, NAN, 0.4f}, {0.5f, 0.25f, 0.375f}};
    mflow_pcm_stereo_to_mono *conv = mflow_pcm_stereo_to_mono_create(1536, 16, true);
    for (const auto &c : cases) {
        mflow_pcm_buf *l = std::isnan(c.left) ? nullptr : filled(100, c.left);
        mflow_pcm_buf *r = std::isnan(c.right) ? nullptr : filled(100, c.right);
        mflow_pcm_seg in = stereo_seg(l, r, 90), out;
        // Offset 10 and length 90 reach exactly the end of the 100 samples. The output must start
        // at 0, since the mix is written to the front of a pool buffer.
        in.offset = 10;
        mflow_pcm_stereo_to_mono_convert(conv, &in, &out);
        ASSERT_NE(out.buf[0], nullptr);
        EXPECT_EQ(out.buf[1], nullptr);
        EXPECT_EQ(out.flags & MFLOW_PCM_BUF_FLAG_STEREO, 0);
        EXPECT_EQ(out.offset, 0);
        EXPECT_EQ(out.slen, 90);
        for (int i = 0; i < 90; i++)
            ASSERT_FLOAT_EQ(out.buf[0]->samples[i], c.mono) << i;
        mflow_pcm_seg_release(&out);
        mflow_pcm_seg_release(&in);
    }
    cwu_obj_release(conv);
}

TEST(StereoToMono, MonoAndSilencePassThrough) {
    mflow_pcm_stereo_to_mono *conv = mflow_pcm_stereo_to_mono_create(1536, 16, false);
    mflow_pcm_buf *m = filled(64, 0.3f);
    mflow_pcm_seg in, out;
    mflow_pcm_seg_clear(&in);
    in.slen = 32;
    in.offset = 5;
    in.buf[0] = m;
    mflow_pcm_stereo_to_mono_convert(conv, &in, &out);
    EXPECT_EQ(out.buf[0], m);
    EXPECT_EQ(out.offset, 5);
    // One reference is the test's and one is the output segment's, as a mono buffer is shared and
    // not copied.
    EXPECT_EQ(refs(m), 2);
    mflow_pcm_seg_release(&out);
    in = stereo_seg(nullptr, nullptr, 77);
    mflow_pcm_stereo_to_mono_convert(conv, &in, &out);
    EXPECT_EQ(out.buf[0], nullptr);
    EXPECT_EQ(out.slen, 77);
    // The input segment was overwritten with a silent one without a release, so the test returns
    // its reference to m directly.
    cwu_obj_release(m);
    cwu_obj_release(conv);
}

// The order of the cases matters: 1500 fits the initial 1536, 1537 rounds up to 2048, and 100
// shows that the capacity does not shrink. With a pool of one, the second case must also enlarge
// the recycled buffer.
TEST(StereoToMono, PoolGrowsInStepsOf512AndRunsDry) {
    mflow_pcm_stereo_to_mono *conv = mflow_pcm_stereo_to_mono_create(1536, 1, true);
    struct {
        uint16_t slen;
        int32_t buf_len;
    } cases[] = {{1500, 1536}, {1537, 2048}, {100, 2048}};
    for (const auto &c : cases) {
        mflow_pcm_buf *l = filled(c.slen, 1.0f);
        mflow_pcm_seg in = stereo_seg(l, nullptr, c.slen), out;
        mflow_pcm_stereo_to_mono_convert(conv, &in, &out);
        EXPECT_EQ(conv->pool->buf_len, c.buf_len);
        ASSERT_NE(out.buf[0], nullptr);
        EXPECT_GE(out.buf[0]->max, c.slen);
        // The pool's one buffer is held: the next conversion is silence.
        mflow_pcm_seg dry;
        mflow_pcm_stereo_to_mono_convert(conv, &in, &dry);
        EXPECT_EQ(dry.buf[0], nullptr);
        EXPECT_EQ(dry.slen, c.slen);
        // This puts the single pool buffer back for the next case. The dry segment holds no buffer
        // and needs no release.
        mflow_pcm_seg_release(&out);
        mflow_pcm_seg_release(&in);
    }
    cwu_obj_release(conv);
}

TEST(PcmToSampleBuffer, BlocksPointIntoTheSegmentBuffers) {
    mflow_atime_ref ref;
    mflow_atime_ref_init(&ref, 1000000, 48000);
    mflow_pcm_buf *l = filled(2048, 0.25f);
    mflow_pcm_seg seg;
    mflow_pcm_seg_clear(&seg);
    seg.offset = 100;
    seg.slen = 1024;
    seg.buf[0] = l;
    pmedia_sample_buffer *s = mflow_pcm_to_cm_sample_buffer(&ref, 480, &seg);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->format.channels, 1);
    EXPECT_EQ(s->format.sample_rate, 48000);
    EXPECT_EQ(s->sample_count, 1024);
    // Position 480 plus the reference start (1 s) in samples.
    EXPECT_EQ(s->pts.value, 480 + 48000);
    EXPECT_EQ(s->pts.timescale, 48000);
    EXPECT_EQ(s->duration.value, 1024);
    ASSERT_EQ(s->data->count, 1);
    const pmedia_block *k = &s->data->blocks[0];
    EXPECT_EQ(k->memory, reinterpret_cast<uint8_t *>(l->samples));
    // All three are in bytes, at four per sample: the full capacity 2048 * 4 = 8192, the offset
    // 100 * 4 = 400 and the length 1024 * 4 = 4096.
    EXPECT_EQ(k->block_length, 8192u);
    EXPECT_EQ(k->data_offset, 400u);
    EXPECT_EQ(k->data_length, 4096u);
    // The sample buffer holds the second reference through its block, and releasing it runs the
    // free callback that gives it back.
    EXPECT_EQ(refs(l), 2);
    pmedia_sample_buffer_release(s);
    EXPECT_EQ(refs(l), 1);
    cwu_obj_release(l);
}

TEST(PcmToSampleBuffer, SilenceReferencesTheZeroBlock) {
    mflow_atime_ref ref;
    mflow_atime_ref_init(&ref, 0, 44100);
    mflow_pcm_seg seg;
    mflow_pcm_seg_clear(&seg);
    seg.slen = 512;
    pmedia_sample_buffer *s = mflow_pcm_to_cm_sample_buffer(&ref, 0, &seg);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->data->count, 1);
    // A request of any size up to the shared block's returns that same block, so a small one is
    // enough to learn its address. The 512 silent samples reference 2048 bytes of it.
    pmedia_block_buffer *shared = _mflow_pcm_zero_block(16);
    EXPECT_EQ(s->data->blocks[0].target, shared);
    EXPECT_EQ(s->data->blocks[0].data_length, 2048u);
    pmedia_block_buffer_release(shared);
    pmedia_sample_buffer_release(s);

    // 20,000 stereo samples without a right buffer need 80,000 zero bytes.
    mflow_pcm_buf *l = filled(20000, 1.0f);
    seg.slen = 20000;
    seg.flags = MFLOW_PCM_BUF_FLAG_STEREO;
    seg.buf[0] = l;
    s = mflow_pcm_to_cm_sample_buffer(&ref, 0, &seg);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->data->count, 2);
    EXPECT_EQ(s->format.channels, 2);
    const pmedia_block *right = &s->data->blocks[1];
    // 80000 bytes exceed the shared block's 49152, so the right channel gets a block of its own,
    // and reading its last sample shows that it covers the whole length.
    EXPECT_NE(right->target, nullptr);
    EXPECT_EQ(right->data_length, 80000u);
    const float *zeros = reinterpret_cast<const float *>(right->memory + right->data_offset);
    EXPECT_EQ(zeros[19999], 0.0f);
    pmedia_sample_buffer_release(s);
    cwu_obj_release(l);
}

// A plain PCM buffer serves as the owner because its counter is easy to read: one reference for
// the test and one for each of the three objects make 4.
TEST(FlowObjects, OwnersAndSlotsAreRetainedAndReleased) {
    mflow_pcm_buf *owner = mflow_pcm_buf_create(0);
    mflow_pcm_pushable *push = mflow_pcm_pushable_create();
    mflow_vpushable *vpush = mflow_vpushable_create();
    mflow_pcm_pullable *pull = mflow_pcm_pullable_create();
    mflow_pcm_pushable_set_owner(push, owner);
    mflow_vpushable_set_owner(vpush, owner);
    mflow_pcm_pullable_set_owner(pull, owner);
    EXPECT_EQ(refs(owner), 4);
    mflow_pcm_pushable_set_owner(push, nullptr);
    EXPECT_EQ(refs(owner), 3);
    mflow_pcm_pullable_set_slot(pull, 1, owner);
    mflow_pcm_pullable_set_slot(pull, 3, owner); // no such slot
    // Slot 1 adds one reference and the out-of-range slot 3 adds none, so 3 becomes 4.
    EXPECT_EQ(refs(owner), 4);
    // The pullable gives back two references, its owner and slot 1, and the video pushable gives
    // back one. The audio pushable's owner was already cleared, which leaves 4 - 2 - 1 = 1.
    cwu_obj_release(pull);
    cwu_obj_release(vpush);
    cwu_obj_release(push);
    EXPECT_EQ(refs(owner), 1);
    cwu_obj_release(owner);
}

struct PushedFrame {
    int32_t format, row;
    const uint8_t *p[3];
};
// A global list, because the sink's callback is a plain function that receives no context for the
// test. It must be cleared before use.
std::vector<PushedFrame> pushed;

void record_frame(mflow_vpushable *, int64_t, int32_t format, int32_t row, const uint8_t *p0,
                  const uint8_t *p1, const uint8_t *p2) {
    pushed.push_back({format, row, {p0, p1, p2}});
}

// Three frames go in and two come out: the BGRA frame has no matching sink format and is dropped
// without a call.
TEST(VideoPush, PixelBuffersBecomeFramesOfTheirFormat) {
    mflow_vpushable *sink = mflow_vpushable_create();
    sink->push_frame = record_frame;
    pushed.clear();
    pmedia_video_frame *uyvy = pmedia_video_frame_create(PMEDIA_PIXEL_2VUY, 64, 8);
    pmedia_video_frame *nv12 = pmedia_video_frame_create(PMEDIA_PIXEL_420V, 64, 8);
    pmedia_video_frame *bgra = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, 64, 8);
    mflow_vpushable_push_pixel_buffer(sink, 0, uyvy);
    mflow_vpushable_push_pixel_buffer(sink, 0, nv12);
    mflow_vpushable_push_pixel_buffer(sink, 0, bgra);
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0].format, MFLOW_VFRAME_2VUY);
    EXPECT_EQ(pushed[0].row, uyvy->strides[0]);
    // This packed format stores U, Y, V, Y, so the three pointers step into one plane: Y at byte
    // 1, U at byte 0 and V at byte 2.
    EXPECT_EQ(pushed[0].p[0], uyvy->planes[0] + 1);
    EXPECT_EQ(pushed[0].p[1], uyvy->planes[0]);
    EXPECT_EQ(pushed[0].p[2], uyvy->planes[0] + 2);
    EXPECT_EQ(pushed[1].format, MFLOW_VFRAME_420);
    EXPECT_EQ(pushed[1].row, 64);
    // Here luma and the interleaved chroma are separate planes, and their pointers are passed on
    // unchanged.
    EXPECT_EQ(pushed[1].p[0], nv12->planes[0]);
    EXPECT_EQ(pushed[1].p[1], nv12->planes[1]);
    pmedia_video_frame_release(uyvy);
    pmedia_video_frame_release(nv12);
    pmedia_video_frame_release(bgra);
    cwu_obj_release(sink);
}

} // namespace
