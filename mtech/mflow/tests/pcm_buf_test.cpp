/*
 * Checks who owns PCM samples and for how long, and how stream positions map to microseconds. The
 * buffer tests build a decoded buffer with known values, borrow it through the detachable pool and
 * follow the reference counts as segments are released, also from a second thread and after the
 * pool is gone. The basic pool is tested for reuse and for its limit. The time tests compare
 * conversions with results worked out by hand, including rounding and far positions.
 */
#include <gtest/gtest.h>

#include "mflow_atime.h"
#include "mflow_pcm_buf.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Reads the counter through a cast to the base object, so obj must point to a type that begins
// with its cwu_obj part.
int32_t refs(const void *obj) {
    return static_cast<const cwu_obj *>(obj)->counter.load();
}

// A decoded buffer of n samples per channel whose channel c holds c + 1.
pmedia_audio_buffer *decoded(int channels, int n) {
    // The caller owns the one reference of the new buffer. The differing channel values let a test
    // notice swapped channels.
    pmedia_audio_buffer *b = pmedia_audio_buffer_create(48000, channels, n);
    for (int c = 0; c < channels; c++)
        for (int i = 0; i < n; i++)
            b->planes[c][i] = float(c + 1);
    return b;
}

TEST(PcmBuf, EmptyBufferResizesToZeroedSamples) {
    mflow_pcm_buf *b = mflow_pcm_buf_create(0);
    EXPECT_EQ(b->samples, nullptr);
    EXPECT_EQ(b->max, 0);
    mflow_pcm_buf_resize(b, 512);
    ASSERT_NE(b->samples, nullptr);
    EXPECT_EQ(b->max, 512);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(b->samples[i], 0.0f);
    cwu_obj_release(b);
}

// The statement runs in a child process that dies, so nothing in it is released. The expected text
// is the failed assertion's own expression: borrowed memory shows as samples present with a
// capacity of 0.
TEST(PcmBufDeathTest, BorrowedSamplesCannotBeResized) {
    EXPECT_DEATH(
        {
            mflow_pcm_buf_cm_pool *pool = mflow_pcm_buf_cm_pool_create(2);
            pmedia_audio_buffer *d = decoded(1, 16);
            mflow_pcm_seg seg;
            mflow_pcm_buf_cm_pool_get_segment(pool, d, &seg);
            mflow_pcm_buf_resize(seg.buf[0], 32);
        },
        "me->samples && !me->max");
}

// Six channels are included to show that a segment takes the first two and is then flagged stereo,
// with two references on the decoded buffer rather than six.
TEST(PcmBufCmPool, SegmentsBorrowTheDecodedSamples) {
    struct {
        int channels;
        bool stereo;
    } cases[] = {{1, false}, {2, true}, {6, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels);
        mflow_pcm_buf_cm_pool *pool = mflow_pcm_buf_cm_pool_create(4);
        pmedia_audio_buffer *d = decoded(c.channels, 300);
        mflow_pcm_seg seg;
        mflow_pcm_buf_cm_pool_get_segment(pool, d, &seg);
        EXPECT_EQ(seg.slen, 300);
        EXPECT_EQ(seg.offset, 0);
        EXPECT_EQ((seg.flags & MFLOW_PCM_BUF_FLAG_STEREO) != 0, c.stereo);
        ASSERT_NE(seg.buf[0], nullptr);
        EXPECT_EQ(seg.buf[0]->samples, d->planes[0]);
        // Capacity 0 beside non-null samples is what marks the memory as borrowed.
        EXPECT_EQ(seg.buf[0]->max, 0);
        if (c.stereo) {
            ASSERT_NE(seg.buf[1], nullptr);
            EXPECT_EQ(seg.buf[1]->samples[299], 2.0f);
        } else {
            EXPECT_EQ(seg.buf[1], nullptr);
        }
        // The decoded buffer lives as long as a segment buffer holds it.
        EXPECT_EQ(d->refs.load(), 1 + (c.stereo ? 2 : 1));
        mflow_pcm_seg_release(&seg);
        EXPECT_EQ(d->refs.load(), 1);
        pmedia_audio_buffer_release(d);
        cwu_obj_release(pool);
    }
}

// The start is applied to the samples pointer of each channel, so the borrowed run begins at
// planes[c] + 600 and its 400 samples end exactly at the buffer's 1000.
TEST(PcmBufCmPool, RangeStartsInsideTheDecodedBuffer) {
    mflow_pcm_buf_cm_pool *pool = mflow_pcm_buf_cm_pool_create(4);
    pmedia_audio_buffer *d = decoded(2, 1000);
    mflow_pcm_seg seg;
    mflow_pcm_buf_cm_pool_get_segment_range(pool, d, 600, 400, &seg);
    EXPECT_EQ(seg.slen, 400);
    EXPECT_EQ(seg.buf[0]->samples, d->planes[0] + 600);
    EXPECT_EQ(seg.buf[1]->samples, d->planes[1] + 600);
    mflow_pcm_seg_release(&seg);
    pmedia_audio_buffer_release(d);
    cwu_obj_release(pool);
}

// One stereo segment uses up a pool of two entries, so the second segment has no buffers but still
// reports its length and its stereo flag.
TEST(PcmBufCmPool, ExhaustedPoolGivesSilenceAndEntriesComeBack) {
    mflow_pcm_buf_cm_pool *pool = mflow_pcm_buf_cm_pool_create(2);
    pmedia_audio_buffer *d = decoded(2, 64);
    mflow_pcm_seg held, seg;
    mflow_pcm_buf_cm_pool_get_segment(pool, d, &held);
    mflow_pcm_buf_cm_pool_get_segment(pool, d, &seg);
    EXPECT_TRUE(seg.flags & MFLOW_PCM_BUF_FLAG_STEREO);
    EXPECT_EQ(seg.buf[0], nullptr);
    EXPECT_EQ(seg.buf[1], nullptr);
    EXPECT_EQ(seg.slen, 64);
    // The pointer is saved because the release clears the segment. It stays valid afterwards since
    // the living pool keeps its idle entries.
    mflow_pcm_buf *left = held.buf[0];
    mflow_pcm_seg_release(&held);
    // Released entries are idle in the pool again, their borrowing dropped.
    EXPECT_EQ(refs(left), 0);
    EXPECT_EQ(left->samples, nullptr);
    mflow_pcm_buf_cm_pool_get_segment(pool, d, &seg);
    EXPECT_NE(seg.buf[0], nullptr);
    EXPECT_NE(seg.buf[1], nullptr);
    mflow_pcm_seg_release(&seg);
    EXPECT_EQ(d->refs.load(), 1);
    pmedia_audio_buffer_release(d);
    cwu_obj_release(pool);
}

TEST(PcmBufCmPool, EntriesOutliveTheirPool) {
    mflow_pcm_buf_cm_pool *pool = mflow_pcm_buf_cm_pool_create(2);
    pmedia_audio_buffer *d = decoded(1, 8);
    mflow_pcm_seg seg;
    mflow_pcm_buf_cm_pool_get_segment(pool, d, &seg);
    // The pool goes while a segment still holds an entry; the borrowed samples must stay readable
    // through it.
    cwu_obj_release(pool);
    EXPECT_EQ(seg.buf[0]->samples[7], 1.0f);
    // The last release destroys the entry (the leak checker sees the rest).
    mflow_pcm_seg_release(&seg);
    EXPECT_EQ(d->refs.load(), 1);
    pmedia_audio_buffer_release(d);
}

// Eight entries serve at most four stereo segments at a time, so the producer may outrun the
// consumer and queue silent ones. Releasing those is fine too, as absent buffers are skipped.
TEST(PcmBufCmPool, SegmentsReleasedOnAnotherThreadComeBackToThePool) {
    mflow_pcm_buf_cm_pool *pool = mflow_pcm_buf_cm_pool_create(8);
    pmedia_audio_buffer *d = decoded(2, 256);
    std::mutex m;
    std::condition_variable cv;
    std::deque<mflow_pcm_seg> queue;
    bool done = false;
    std::thread consumer([&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(m);
            // Waking on either condition and leaving only on an empty queue makes the consumer
            // drain what is left after done is set.
            cv.wait(lock, [&] { return done || !queue.empty(); });
            if (queue.empty()) return;
            mflow_pcm_seg seg = queue.front();
            queue.pop_front();
            // The lock is dropped before the release, so that entries return to the pool while the
            // other thread may be taking some.
            lock.unlock();
            mflow_pcm_seg_release(&seg);
        }
    });
    int full = 0;
    for (int i = 0; i < 2000; i++) {
        mflow_pcm_seg seg;
        mflow_pcm_buf_cm_pool_get_segment(pool, d, &seg);
        if (seg.buf[0] && seg.buf[1]) full++;
        std::lock_guard<std::mutex> lock(m);
        queue.push_back(seg);
        cv.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    }
    // The counts below are settled only after the join, when the last queued segment has been
    // released.
    consumer.join();
    // How many segments get both buffers depends on the scheduling, so the test asks for at least
    // one.
    EXPECT_GT(full, 0);
    // Every entry was given back and dropped its hold on the decoded buffer.
    EXPECT_EQ(d->refs.load(), 1);
    mflow_pcm_seg seg;
    mflow_pcm_buf_cm_pool_get_segment(pool, d, &seg);
    EXPECT_NE(seg.buf[0], nullptr);
    mflow_pcm_seg_release(&seg);
    pmedia_audio_buffer_release(d);
    cwu_obj_release(pool);
}

TEST(PcmBufPool, ReusesIdleBuffersUpToItsCount) {
    mflow_pcm_buf_pool *pool = mflow_pcm_buf_pool_create(2, 256);
    mflow_pcm_buf *a = mflow_pcm_buf_pool_get(pool);
    mflow_pcm_buf *b = mflow_pcm_buf_pool_get(pool);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->max, 256);
    // Both entries are held and the count is reached, so there is nothing idle and nothing new.
    // Once a is released, the next get returns that very object.
    EXPECT_EQ(mflow_pcm_buf_pool_get(pool), nullptr);
    cwu_obj_release(a);
    EXPECT_EQ(mflow_pcm_buf_pool_get(pool), a);
    cwu_obj_release(a);
    cwu_obj_release(b);
    cwu_obj_release(pool);
}

// The ratio is samples per microsecond in lowest terms: 48000 / 1000000 has the common divisor
// 8000, which gives 6 / 125. Going back, 1500000 lies 500000 past the start, and 500000 * 6 / 125
// = 24000.
TEST(AudioTimeReference, MapsPositionsAndMicroseconds) {
    mflow_atime_ref ref;
    mflow_atime_ref_init(&ref, 1000000, 48000);
    EXPECT_EQ(ref.ratio.numer, 6);
    EXPECT_EQ(ref.ratio.denom, 125);
    EXPECT_EQ(mflow_atime_to_us(&ref, 48000), 2000000);
    EXPECT_EQ(mflow_atime_from_us(&ref, 1500000), 24000);
    EXPECT_EQ(mflow_atime_get_sample_rate(&ref), 48000);
    // One sample is 20.833 µs: rounded to the nearest, halves away from zero.
    EXPECT_EQ(mflow_atime_to_us(&ref, 1), 1000021);
    // The offset of -20.833 rounds to -21, which gives 1000000 - 21 = 999979.
    EXPECT_EQ(mflow_atime_to_us(&ref, -1), 999979);
    mflow_atime_ref_init(&ref, 0, 44100);
    EXPECT_EQ(ref.ratio.numer, 441);
    EXPECT_EQ(ref.ratio.denom, 10000);
    EXPECT_EQ(mflow_atime_get_sample_rate(&ref), 44100);
    // A rate whose gcd with 1,000,000 is 1 stays unreduced.
    mflow_atime_ref_init(&ref, 0, 44101);
    EXPECT_EQ(ref.ratio.numer, 44101);
    EXPECT_EQ(ref.ratio.denom, 1000000);
    EXPECT_EQ(mflow_atime_from_us(&ref, 1000000), 44101);
    // Positions far out do not wrap.
    mflow_atime_ref_init(&ref, 0, 48000);
    // At 48 kHz this position is 2^32 seconds, so the result must be exactly 2^32 million
    // microseconds.
    EXPECT_EQ(mflow_atime_to_us(&ref, int64_t(48000) << 32), int64_t(1000000) << 32);
}

TEST(AudioTimeReferenceDeathTest, RateZeroIsRefused) {
    mflow_atime_ref ref;
    EXPECT_DEATH(mflow_atime_ref_init(&ref, 0, 0), "sample_rate > 0");
}

} // namespace
