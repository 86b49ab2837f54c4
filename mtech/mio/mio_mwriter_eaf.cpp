// The CAF audio writer.
#include "mio_mwriter_eaf.h"

#include "pmedia_caf_writer.h"

#include "cwutil_err.h"
#include "cwutil_str.h"
#include "pbase_log.h"

#include <cstdlib>
#include <cstring>

// Writes pushed audio to a CAF file as 16-bit integer or float samples. The sink side works out
// positions on the pushing thread and turns each segment or gap into a task, and the tasks do the
// file writes on one write queue, in the order they were queued. _start opens the file, creates
// the queue and takes a reference on the writer, which a close gives back, so a started writer has
// to be closed. A null queue marks a writer that is not running, and sink calls and closes then do
// nothing.
const cwu_class mio_mwriter_eaf_class = {"mio_mwriter_eaf", &mio_mwriter_class};

static const char *const TAG = "mio_mwriter_eaf";
// One run needs 1024 * 4 = 4096 bytes, which fits the smallest zero buffer, so writing silence
// never enlarges it.
constexpr int32_t SILENCE_RUN = 1024; // frames per silence write
constexpr size_t MIN_ZERO_BUF = 8192; // bytes
constexpr int32_t DEFAULT_RATE = 44100;
constexpr int DEFAULT_BITRATE = 128000;

static mio_mwriter_eaf *_me(mio_mwriter *w) {
    return reinterpret_cast<mio_mwriter_eaf *>(w);
}

// Picture settings have no meaning for an audio file and are ignored.
static void _set_frame_size(mio_mwriter *, int, int) {}
static void _set_realtime(mio_mwriter *w, bool v) {
    _me(w)->_realtime = v;
}
static void _set_fragment_interval(mio_mwriter *w, float v) {
    _me(w)->_fragment_interval = v;
}
static void _set_audio_enabled(mio_mwriter *w, bool v) {
    _me(w)->_audio = v;
}
static void _set_audio_encoding(mio_mwriter *w, int v) {
    _me(w)->_audio_encoding = v;
}
static void _set_audio_bitrate(mio_mwriter *w, int v) {
    _me(w)->_audio_bitrate = v;
}
static void _set_audio_sample_rate(mio_mwriter *w, int v) {
    _me(w)->_audio_sample_rate = v;
}
static void _set_audio_stereo(mio_mwriter *w, bool v) {
    _me(w)->_audio_stereo = v;
}
static void _set_audio_sample_format(mio_mwriter *w, int v) {
    _me(w)->_audio_sample_format = v;
}
static void _set_video_enabled(mio_mwriter *, bool enabled) {
    // Switching video off is accepted, switching it on is a caller's error.
    CWU_ASSERT(!enabled);
}
// One empty setter serves both the video bitrate and the group length slots.
static void _set_video_int(mio_mwriter *, int) {}
static void _set_video_gop_duration(mio_mwriter *, float) {}

static void _set_start_time(mio_mwriter *w, int64_t us) {
    mio_mwriter_eaf *me = _me(w);
    // The start may be defined once, either here or by the first sink that begins.
    CWU_ASSERT(!me->_startMTSDefined);
    me->_startMTS = us;
    me->_startMTSDefined = true;
}

// The video choice is ignored, since only audio can define the start here.
static void _set_auto_start_time(mio_mwriter *w, bool on_audio, bool) {
    mio_mwriter_eaf *me = _me(w);
    CWU_ASSERT(!me->_startMTSDefined);
    me->_auto_start = on_audio;
}

static void _set_start_listener(mio_mwriter *w, void *context, mio_mwriter_start_fn function) {
    _me(w)->_listener_context = context;
    _me(w)->_listener_function = function;
}

// ---------------------------------------------------------------------------
// Work on the write queue.

struct _write_task {
    // Carries no reference of its own: the one taken by _start keeps the writer alive until the
    // close, which is queued or run after the pending writes.
    mio_mwriter_eaf *me;
    mflow_pcm_seg seg; // its own references; silence when slen is set and no buffer
    int64_t silence;   // frames of a silence task, else 0
};

static void _fail(mio_mwriter_eaf *me) {
    // Keeps the first error. Later tasks still try to write.
    if (me->_error == 0) me->_error = -1;
}

// Returns a shared block of zeros that must only be read. Growing frees the old block, so a
// pointer from an earlier call holds only while later calls ask for no more frames. It is used
// from the write tasks alone and has no lock. For 3000 frames the need is 12000 bytes, above the
// minimum, so 12000 are allocated.
static const float *_zeros(mio_mwriter_eaf *me, int32_t frames) {
    const size_t need = size_t(frames) * sizeof(float);
    if (need > me->_zero_buf_size) {
        free(me->_zero_buf);
        me->_zero_buf_size = need > MIN_ZERO_BUF ? need : MIN_ZERO_BUF;
        me->_zero_buf = static_cast<float *>(calloc(1, me->_zero_buf_size));
        if (!me->_zero_buf) CWU_FATAL(CWU_ERR_SYSTEM, "cannot alloc silence buffer");
    }
    return me->_zero_buf;
}

static const float *_plane(mio_mwriter_eaf *me, const mflow_pcm_seg *seg, int index) {
    const mflow_pcm_buf *b = seg->buf[index];
    // A missing buffer is written as silence of the segment's length.
    return b && b->samples ? b->samples + seg->offset : _zeros(me, seg->slen);
}

static void _write_segment(mio_mwriter_eaf *me, mflow_pcm_seg *seg) {
    const float *planes[2];
    mflow_pcm_seg mono;
    mflow_pcm_seg_clear(&mono);
    const bool stereo_seg = seg->flags & MFLOW_PCM_BUF_FLAG_STEREO;
    // A mono segment in a stereo file uses its one plane for both channels. A stereo segment in a
    // mono file is mixed down first.
    if (me->_audio_stereo) {
        planes[0] = _plane(me, seg, 0);
        planes[1] = _plane(me, seg, stereo_seg ? 1 : 0);
    } else if (stereo_seg) {
        mflow_pcm_stereo_to_mono_convert(me->_stereo_to_mono, seg, &mono);
        planes[0] = _plane(me, &mono, 0);
    } else {
        planes[0] = _plane(me, seg, 0);
    }
    if (pmedia_caf_file_write(me->_file, planes, seg->slen) != 0) _fail(me);
    // Valid without a conversion too, because the segment was cleared above.
    mflow_pcm_seg_release(&mono);
}

static void _write_silence(mio_mwriter_eaf *me, int64_t frames) {
    while (frames > 0) {
        // Long silence goes out in runs: 2500 frames become 1024, 1024 and 452.
        const int32_t n = frames < SILENCE_RUN ? int32_t(frames) : SILENCE_RUN;
        const float *zeros = _zeros(me, n);
        const float *planes[2] = {zeros, zeros};
        if (pmedia_caf_file_write(me->_file, planes, n) != 0) _fail(me);
        frames -= n;
    }
}

static void _run_write_task(void *context) {
    _write_task *task = static_cast<_write_task *>(context);
    if (task->silence > 0)
        _write_silence(task->me, task->silence);
    else
        _write_segment(task->me, &task->seg);
    // Gives back the buffer references taken by _queue_segment. For a silence task the segment is
    // still in its cleared state.
    mflow_pcm_seg_release(&task->seg);
    free(task);
}

static _write_task *_new_task(mio_mwriter_eaf *me) {
    // Zeroed memory leaves silence at 0, so a task is a segment task unless _queue_silence says
    // otherwise.
    _write_task *task = static_cast<_write_task *>(calloc(1, sizeof(_write_task)));
    if (!task) CWU_FATAL(CWU_ERR_SYSTEM, "cannot alloc write task");
    task->me = me;
    mflow_pcm_seg_clear(&task->seg);
    return task;
}

static void _queue_segment(mio_mwriter_eaf *me, const mflow_pcm_seg *seg, int32_t skip) {
    _write_task *task = _new_task(me);
    task->seg = *seg;
    // Skipping moves the start and shortens the length together: offset 100, length 256 and skip
    // 56 give offset 156 and length 200. Only the task's copy changes.
    task->seg.offset = uint16_t(seg->offset + skip);
    task->seg.slen = uint16_t(seg->slen - skip);
    // The write happens after the push has returned, when the caller may have released its
    // segment, so the task needs its own references.
    for (mflow_pcm_buf *b : task->seg.buf)
        if (b) cwu_obj_retain(b);
    cwu_dq_async_f(me->_queue, task, _run_write_task);
}

static void _queue_silence(mio_mwriter_eaf *me, int64_t frames) {
    _write_task *task = _new_task(me);
    // A 64-bit count, so a gap is not limited by the 16-bit length of a segment.
    task->silence = frames;
    cwu_dq_async_f(me->_queue, task, _run_write_task);
}

// ---------------------------------------------------------------------------
// The audio sink.

static void _audio_begin(mflow_pcm_pushable *sink, const mflow_pcm_def *def,
                         const mflow_atime_ref *ref, int64_t begin_pos) {
    mio_mwriter_eaf *me = static_cast<mio_mwriter_eaf *>(sink->owner);
    // The sink must also end before the writer is closed. Without a queue _audio_end returns
    // early, the active pointer stays set and the destructor's assertion fails.
    if (!me->_queue) return;
    CWU_ASSERT(!me->_active_audio_pushable);
    me->_active_audio_pushable = sink;
    me->_audio_def = *def;
    me->_audio_ref = *ref;
    me->_audio_begin_pos = begin_pos;
    // A start given in microseconds is converted with this sink's clock. Otherwise the sink's
    // begin position becomes the start and the listener is told. With neither, the start stays
    // undefined and pushes are ignored.
    if (me->_startMTSDefined) {
        me->_start_pos = mflow_atime_from_us(ref, me->_startMTS);
    } else if (me->_auto_start) {
        me->_start_pos = begin_pos;
        me->_startMTS = mflow_atime_to_us(ref, begin_pos);
        me->_startMTSDefined = true;
        if (me->_listener_function) me->_listener_function(me->_listener_context, me->_startMTS);
    }
    // The first push is compared with the start itself: earlier samples are cut as an overlap, and
    // a late first segment gets silence before it, like any other gap.
    me->_next_pos = me->_start_pos;
}

static void _audio_push(mflow_pcm_pushable *sink, int64_t position, const mflow_pcm_seg *seg) {
    mio_mwriter_eaf *me = static_cast<mio_mwriter_eaf *>(sink->owner);
    if (!me->_queue || !me->_startMTSDefined || seg->slen == 0) return;
    const int64_t n = me->_next_pos;
    int32_t skip = 0;
    if (position < n) {
        // With the next position at 1000, a segment of 256 at 900 skips 100, queues 156 and moves
        // the next position to 1156. One that ends at or before 1000 is dropped.
        if (n - position >= seg->slen) return;
        skip = int32_t(n - position);
    } else if (position > n) {
        const int64_t gap = position - n;
        pbase_log(PBASE_LOG_WARNING, TAG, "gap of %lld samples in audio data", (long long)gap);
        // The limit is in samples, seconds times rate. Beyond it no silence is written but the
        // position still moves on, so the file is shorter than the timeline by that gap.
        if (gap > int64_t(MIO_MWRITER_EAF_MAX_GAP_SECONDS) * me->_audio_sample_rate)
            pbase_log(PBASE_LOG_WARNING, TAG, "gap too big, ignored");
        else
            _queue_silence(me, gap);
        // Moved to the segment's start before its length is added below. From 1000, a segment of
        // 256 at 1500 queues 500 frames of silence and leaves 1756.
        me->_next_pos = position;
    }
    // Queued after the silence, because the order of the tasks is the order in the file.
    _queue_segment(me, seg, skip);
    me->_next_pos += seg->slen - skip;
}

static void _audio_end(mflow_pcm_pushable *sink) {
    mio_mwriter_eaf *me = static_cast<mio_mwriter_eaf *>(sink->owner);
    if (!me->_queue) return;
    CWU_ASSERT(me->_active_audio_pushable);
    me->_active_audio_pushable = nullptr;
}

static mflow_pcm_pushable *_new_audio_pushable(mio_mwriter *w) {
    return mio_mwriter_new_audio_sink(w, _audio_begin, _audio_push, _audio_end);
}

// There is no video sink in an audio file, so asking for one is a caller's error.
static mflow_vpushable *_new_video_pushable(mio_mwriter *) {
    CWU_ASSERT_FAIL("false");
}

// ---------------------------------------------------------------------------
// Start and close.

static bool _start(mio_mwriter *w) {
    mio_mwriter_eaf *me = _me(w);
    CWU_ASSERT(me->_audio);
    const pmedia_caf_file_format format = {me->_audio_sample_rate, me->_audio_stereo ? 2 : 1,
                                           me->_audio_sample_format == MIO_MWRITER_SAMPLE_FLOAT};
    pmedia_caf_info_chunk info;
    // The entries are read here once, and those put later are not stored.
    for (int i = 0; i < w->metadata.count; i++)
        if (w->metadata.entries[i].type == MIO_MWRITER_META_UTF8)
            pmedia_caf_info_set(&info, w->metadata.entries[i].key, w->metadata.entries[i].value);
    const std::vector<uint8_t> payload = pmedia_caf_info_encode(&info);
    char message[512];
    // Passed when there are no entries, in place of an encoded chunk that holds no pairs.
    const std::vector<uint8_t> none;
    if (pmedia_caf_file_create(me->_path, &format, info.pairs.empty() ? &none : &payload,
                               &me->_file, message, sizeof message) != 0) {
        if (me->_error == 0) me->_error = -1;
        CWU_ERR(CWU_ERR_IO, "mio_mwriter_eaf: ERROR: %s", message);
        pbase_log(PBASE_LOG_ERROR, TAG, "ERROR: %s", message);
        return false;
    }
    // Created only once the file is open, so after a failed start pushes and closes see no queue
    // and no reference has to be given back.
    me->_queue = cwu_dq_create(TAG);
    if (!me->_queue) CWU_FATAL(CWU_ERR_SYSTEM, "cannot create the write queue");
    // Keeps the writer alive for its queued tasks. _close_sync or the close task releases it.
    cwu_obj_retain(me);
    return true;
}

static void _close_file(mio_mwriter_eaf *me) {
    if (me->_file && pmedia_caf_file_close(me->_file) != 0) _fail(me);
    me->_file = nullptr;
}

static void _nothing(void *) {}

static void _close_sync(mio_mwriter *w) {
    mio_mwriter_eaf *me = _me(w);
    if (!me->_queue) return;
    // An empty task run synchronously returns once the writes queued before it are done, so the
    // file can then be closed on this thread.
    cwu_dq_sync_f(me->_queue, nullptr, _nothing);
    _close_file(me);
    cwu_obj_release(me->_queue);
    me->_queue = nullptr;
    // Comes last, as it may destroy the writer, whose destructor asserts that the queue pointer is
    // already null.
    cwu_obj_release(me);
}

struct _close_task {
    // Takes over the reference from _start, and the task releases it at its end.
    mio_mwriter_eaf *me;
    pdispatch_queue *queue; // one reference, or null
    void *context;
    mio_mwriter_done_fn function;
};

static void _run_close_task(void *context) {
    _close_task *task = static_cast<_close_task *>(context);
    // The file is closed before the notification is sent, so the receiver finds it complete.
    _close_file(task->me);
    if (task->queue && task->function)
        pdispatch_async_f(task->queue, task->context, task->function);
    if (task->queue) pdispatch_release(task->queue);
    cwu_obj_release(task->me);
    free(task);
}

static void _close_async(mio_mwriter *w, pdispatch_queue *queue, void *context,
                         mio_mwriter_done_fn function) {
    mio_mwriter_eaf *me = _me(w);
    // A writer that never started or is already closed returns here without calling the function.
    if (!me->_queue) return;
    _close_task *task = static_cast<_close_task *>(malloc(sizeof(_close_task)));
    if (!task) CWU_FATAL(CWU_ERR_SYSTEM, "cannot alloc close task");
    // Held until the close task has sent the notification, so the caller may release its queue at
    // once.
    if (queue) pdispatch_retain(queue);
    *task = {me, queue, context, function};
    cwu_dq_queue *write_queue = me->_queue;
    // Cleared before the task is queued: pushes stop at once, and the task may drop the last
    // reference before this function returns. After the dispatch only the local queue pointer is
    // used, never the writer.
    me->_queue = nullptr;
    cwu_dq_async_f(write_queue, task, _run_close_task);
    cwu_obj_release(write_queue);
}

static void _mio_mwriter_eaf_dealloc(void *obj) {
    mio_mwriter_eaf *me = static_cast<mio_mwriter_eaf *>(obj);
    CWU_ASSERT(!me->_active_audio_pushable);
    CWU_ASSERT(!me->_queue);
    free(me->_zero_buf);
    free(me->_path);
    // Freed before the base destroy, which ends the life of the object that holds these pointers.
    cwu_obj_release(me->_stereo_to_mono);
    me->super_dealloc(obj);
}

mio_mwriter_eaf *mio_mwriter_eaf_create(const char *path) {
    mio_mwriter_eaf *me = static_cast<mio_mwriter_eaf *>(
        cwu_obj_alloc(sizeof(mio_mwriter_eaf), "cannot alloc mio_mwriter_eaf object"));
    mio_mwriter_init(&me->z);
    memset(reinterpret_cast<char *>(me) + sizeof(mio_mwriter), 0,
           sizeof(*me) - sizeof(mio_mwriter));
    // Replaces the class that mio_mwriter_init has just set, so it must follow that call.
    me->z.z.clazz = &mio_mwriter_eaf_class;
    mio_mwriter *w = &me->z;
    w->set_frame_size = _set_frame_size;
    w->set_realtime = _set_realtime;
    w->set_fragment_interval = _set_fragment_interval;
    w->set_audio_enabled = _set_audio_enabled;
    w->set_audio_encoding = _set_audio_encoding;
    w->set_audio_bitrate = _set_audio_bitrate;
    w->set_audio_sample_rate = _set_audio_sample_rate;
    w->set_audio_stereo = _set_audio_stereo;
    w->set_audio_sample_format = _set_audio_sample_format;
    w->set_video_enabled = _set_video_enabled;
    w->set_video_bitrate = _set_video_int;
    w->set_video_gop_length = _set_video_int;
    w->set_video_gop_duration = _set_video_gop_duration;
    w->set_start_time = _set_start_time;
    w->set_auto_start_time = _set_auto_start_time;
    w->set_start_listener = _set_start_listener;
    w->new_audio_pushable = _new_audio_pushable;
    w->new_video_pushable = _new_video_pushable;
    w->start = _start;
    w->close_sync = _close_sync;
    w->close_async = _close_async;
    me->_path = cwu_str_dup(path);
    // Unless told otherwise, the first sink to begin defines the start.
    me->_auto_start = true;
    me->_audio_bitrate = DEFAULT_BITRATE;
    me->_audio_sample_rate = DEFAULT_RATE;
    me->_audio_stereo = true;
    me->_stereo_to_mono = mflow_pcm_stereo_to_mono_create(1536, 16, true);
    // Saves the base destroy before replacing it, so that the metadata is freed after this
    // writer's own parts.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _mio_mwriter_eaf_dealloc;
    return me;
}
