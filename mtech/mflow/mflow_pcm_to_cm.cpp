// Segments as platform sample buffers.
#include "mflow_pcm_to_cm.h"

#include "pbase_log.h"

#include "cwutil_obj.h"

#include <atomic>
#include <cstdlib>

static cwu_once _zero_once;
static pmedia_block_buffer *_zero_block;
static std::atomic<bool> _big_zero_warned{false};

// Runs at process exit and drops the reference that the static pointer holds.
static void _release_zero_block(void) {
    if (_zero_block) pmedia_block_buffer_release(_zero_block);
    _zero_block = nullptr;
}

pmedia_block_buffer *_mflow_pcm_zero_block(size_t size) {
    if (size > static_cast<size_t>(MFLOW_PCM_ZERO_BLOCK_SIZE)) {
        // The exchange returns the old value, so one caller logs even when several threads ask for
        // big blocks at the same time.
        if (!_big_zero_warned.exchange(true))
            pbase_log(PBASE_LOG_INFO, "mflow_pcm_to_cm",
                      "warning: creating a surprisingly big zero buffer");
        pmedia_block_buffer *b = pmedia_block_buffer_create_zeroed(size);
        CWU_ASSERT(b);
        return b;
    }
    // The caller that enters creates the shared block and must mark the once as done afterwards.
    // The creating reference stays with the static pointer until exit.
    if (cwu_once_enter(&_zero_once)) {
        _zero_block = pmedia_block_buffer_create_zeroed(MFLOW_PCM_ZERO_BLOCK_SIZE);
        CWU_ASSERT(_zero_block);
        atexit(_release_zero_block);
        cwu_once_done(&_zero_once);
    }
    // Each caller gets a reference of its own, so it can release a shared block and a newly made
    // one in the same way.
    pmedia_block_buffer_retain(_zero_block);
    return _zero_block;
}

// The block source's free callback: the block was the buffer's samples.
static void _source_free_block(void *refcon, void *samples, size_t) {
    mflow_pcm_buf *buf = static_cast<mflow_pcm_buf *>(refcon);
    CWU_ASSERT(buf->samples == samples);
    cwu_obj_release(buf);
}

static int _append_channel(pmedia_block_buffer *block, const mflow_pcm_seg *seg,
                           mflow_pcm_buf *buf) {
    const size_t len = size_t(seg->slen) * sizeof(float);
    if (!buf) {
        pmedia_block_buffer *zero = _mflow_pcm_zero_block(len);
        // The reference from the zero block call is dropped whether or not the append succeeds;
        // after a success the block list keeps the zeros alive.
        int rc = pmedia_block_buffer_append_reference(block, zero, 0, len);
        pmedia_block_buffer_release(zero);
        return rc;
    }
    // A borrowed buffer has max 0, so its block length falls back to the end of the segment:
    // offset 0 and 300 samples give 1200 bytes. An owned buffer of 2048 samples reports its full
    // 8192 bytes.
    const int32_t end = int32_t(seg->offset) + seg->slen;
    const size_t block_len = size_t(buf->max > end ? buf->max : end) * sizeof(float);
    // This reference belongs to the appended block and is given back by the free callback. It is
    // taken before the append so that the block never points at samples it does not hold; if the
    // append fails, it is returned by hand below.
    cwu_obj_retain(buf);
    int rc = pmedia_block_buffer_append_memory(block, buf->samples, block_len,
                                               size_t(seg->offset) * sizeof(float), len,
                                               _source_free_block, buf);
    if (rc < 0) cwu_obj_release(buf);
    return rc;
}

pmedia_sample_buffer *mflow_pcm_to_cm_sample_buffer(const mflow_atime_ref *ref, int64_t position,
                                                    const mflow_pcm_seg *seg) {
    const int32_t rate = mflow_atime_get_sample_rate(ref);
    const bool stereo = seg->flags & MFLOW_PCM_BUF_FLAG_STEREO;
    const pmedia_audio_format format = {
        PMEDIA_FORMAT_LPCM, rate, stereo ? 2 : 1, 32, true, true, false};
    // The reference start is in microseconds and the ratio turns it into samples: 1000000 * 6 /
    // 125 = 48000 at 48 kHz. The 128-bit product keeps a large start from overflowing before the
    // division.
    const int64_t start =
        mflow_round_div(__int128(ref->start) * ref->ratio.numer, ref->ratio.denom);
    pmedia_block_buffer *block = pmedia_block_buffer_create_empty(2);
    if (!block) return nullptr;
    // Left must be appended before right, because the channels lie one after the other in the
    // data. If right fails, releasing the block also gives back what left had taken.
    if (_append_channel(block, seg, seg->buf[0]) < 0 ||
        (stereo && _append_channel(block, seg, seg->buf[1]) < 0)) {
        pmedia_block_buffer_release(block);
        return nullptr;
    }
    pmedia_sample_buffer *sample = pmedia_sample_buffer_create(
        &format, block, seg->slen, {position + start, rate}, {seg->slen, rate});
    // The sample buffer holds the data by itself now, so the local reference goes on success and
    // on failure alike, and a null sample is passed on to the caller.
    pmedia_block_buffer_release(block);
    return sample;
}
