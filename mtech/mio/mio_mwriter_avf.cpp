// The movie writer.
#include "mio_mwriter_avf.h"

#include "pmedia_movie_writer.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_media.h"
#include "cwutil_thread.h"
#include "cwutil_time.h"
#include "pbase_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>
#include <vector>

// Records pushed audio and pictures into a movie through the platform movie writer. Setters
// collect values in MIOMediaWriter, _start copies them and opens the file, the sinks or the mixer
// pull append media, and _finish completes the file for both closes and for the destructor. Both
// tracks share one start time in microseconds, and what is appended is placed relative to it.
// Until that time is defined, sink pushes are dropped or define it themselves. The first failure
// sets _error, after which pushes do nothing.
static const char *const TAG = "mio_mwriter_avf";
static const char *const SOFTWARE_KEY = "com.apple.quicktime.software";
static const char *const SOFTWARE = "AmberVox";
// Readiness is polled, not signalled, so _wait_ready can notice a change, or overrun its timeout,
// by about one such sleep.
constexpr int64_t WAIT_POLL_MS = 2;
// Limits the silence of one push to this many times the length of the pushed segment.
constexpr int32_t FILL_SEGMENTS = 4;

// The settings and the platform writer behind the C object.
struct MIOMediaWriter {
    mio_mwriter_avf *_me;
    std::string _path;
    pmedia_movie_settings _settings;
    bool _startOnAudio = true;
    bool _startOnVideo = true;
    // Exactly 1.0 means square pixels, and _start then leaves the ratio fields of the settings
    // alone.
    float _pixel_aspect_ratio = 1.0f;
    // Kept apart from _settings because the platform settings only hold an AAC flag, which _start
    // derives from this value.
    int _audio_enc = MIO_MWRITER_AUDIO_PCM;
    bool _started = false;
    std::atomic<bool> _error{false}; // the start or an append failed: nothing more is written
    // A flag of its own, since 0 is a valid start time.
    bool _startTimeDefined = false;
    // Media time in microseconds that becomes time zero of the movie. It is subtracted from
    // picture times and, converted to samples, from audio positions.
    int64_t _startTime = 0;
    bool _endDefined = false;
    // Exclusive end in microseconds, meaningful only while _endDefined is set.
    int64_t _endTime = 0;
    void *_startListenerContext = nullptr;
    mio_mwriter_start_fn _startListenerFunction = nullptr;
    pmedia_movie_writer *_writer = nullptr;
    // The pixel buffer pool of the mixer pulls: a buffer is painted again
    // once the platform writer has let go of it (one reference left).
    std::vector<pmedia_video_frame *> _pool;
    ~MIOMediaWriter() {
        // Drops the pool's own reference on each buffer. The destroy function runs _finish before
        // it deletes this object.
        for (pmedia_video_frame *f : _pool)
            pmedia_video_frame_release(f);
    }
};

// A free buffer of the pool, or a new one in it; null when memory runs out.
static pmedia_video_frame *_pool_frame(MIOMediaWriter *p) {
    // One reference means that only the pool holds the buffer. The pool never shrinks, so it grows
    // to the largest number of pictures held at one time.
    for (pmedia_video_frame *f : p->_pool)
        if (f->refs.load() == 1) return f;
    pmedia_video_frame *f =
        pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, p->_settings.width, p->_settings.height);
    if (f) p->_pool.push_back(f);
    return f;
}

static mio_mwriter_avf *_me(mio_mwriter *w) {
    // The cast holds because the base object z is the first member of mio_mwriter_avf.
    return reinterpret_cast<mio_mwriter_avf *>(w);
}
static MIOMediaWriter *_p(mio_mwriter *w) {
    return _me(w)->platform_writer;
}

// Like the other setters, this only stores the value, and the platform writer sees it when _start
// copies the settings. The mixer pull also sizes new pool buffers from these fields, so they must
// not change once buffers exist.
static void _set_frame_size(mio_mwriter *w, int width, int height) {
    _p(w)->_settings.width = width;
    _p(w)->_settings.height = height;
}
// Read again at each push: it decides whether audio gaps are filled or fatal, and whether pictures
// are dropped when the pipeline is full.
static void _set_realtime(mio_mwriter *w, bool v) {
    _p(w)->_settings.realtime = v;
}
static void _set_fragment_interval(mio_mwriter *w, float v) {
    _p(w)->_settings.fragment_interval = v;
}
static void _set_audio_enabled(mio_mwriter *w, bool v) {
    _p(w)->_settings.audio = v;
}
static void _set_audio_encoding(mio_mwriter *w, int v) {
    _p(w)->_audio_enc = v;
}
static void _set_audio_bitrate(mio_mwriter *w, int v) {
    _p(w)->_settings.audio_bitrate = v;
}
static void _set_audio_sample_rate(mio_mwriter *w, int v) {
    _p(w)->_settings.sample_rate = v;
}
static void _set_audio_stereo(mio_mwriter *w, bool v) {
    // _append_segment reads this channel count at each append, while the open file keeps the count
    // copied by _start. Changing it after the start would make the two disagree.
    _p(w)->_settings.channels = v ? 2 : 1;
}
static void _set_video_enabled(mio_mwriter *w, bool v) {
    _p(w)->_settings.video = v;
}
static void _set_video_bitrate(mio_mwriter *w, int v) {
    _p(w)->_settings.video_bitrate = v;
}
static void _set_video_gop_length(mio_mwriter *w, int v) {
    _p(w)->_settings.gop_length = v;
}
static void _set_video_gop_duration(mio_mwriter *w, float v) {
    _p(w)->_settings.gop_duration = v;
}
static void _set_video_orientation(mio_mwriter *w, int v) {
    _p(w)->_settings.orientation = v;
}
static void _set_pixel_aspect_ratio(mio_mwriter *w, float v) {
    _p(w)->_pixel_aspect_ratio = v;
}
static void _set_frame_reordering(mio_mwriter *w, bool v) {
    _p(w)->_settings.frame_reordering = v;
}
static void _set_video_profile(mio_mwriter *w, int v) {
    _p(w)->_settings.profile = v;
}
static void _set_video_frame_rate(mio_mwriter *w, float fps, bool constant) {
    // A negative rate is stored as 0.
    _p(w)->_settings.frame_rate = fps < 0 ? 0 : fps;
    _p(w)->_settings.constant_frame_rate = constant;
}

// Stores the time before calling the listener, so a listener that looks at the writer finds the
// start already defined. The call happens on the thread that pushes.
static void _define_start(MIOMediaWriter *p, int64_t us, bool notify) {
    p->_startTime = us;
    p->_startTimeDefined = true;
    if (notify && p->_startListenerFunction)
        p->_startListenerFunction(p->_startListenerContext, us);
}

static void _set_start_time(mio_mwriter *w, int64_t us) {
    // The start can be defined only once, because media already appended was placed relative to
    // it.
    CWU_ASSERT(!_p(w)->_startTimeDefined);
    _define_start(_p(w), us, false);
}

static void _set_auto_start_time(mio_mwriter *w, bool on_audio, bool on_video) {
    // Must come before the start is defined, since these flags are only consulted while it is
    // still open.
    CWU_ASSERT(!_p(w)->_startTimeDefined);
    _p(w)->_startOnAudio = on_audio;
    _p(w)->_startOnVideo = on_video;
}

// Closes nothing by itself. Later audio is cut at this time, later pictures at or after it are
// skipped, and _finish passes it on as the movie's end.
static void _end_session(mio_mwriter *w, int64_t us) {
    _p(w)->_endDefined = true;
    _p(w)->_endTime = us;
}

// Called only when a sink's media defines the start. An explicit start time and a mixer pull
// define it silently.
static void _set_start_listener(mio_mwriter *w, void *context, mio_mwriter_start_fn function) {
    _p(w)->_startListenerContext = context;
    _p(w)->_startListenerFunction = function;
}

// An append failure stops the writing for good: it is logged once, recorded
// in the error trace and shown by the readiness bits, and close reports it.
static void _latch_failure(MIOMediaWriter *p, const char *kind) {
    // The exchange returns the old value, so only the first failing thread reports, even when
    // audio and video fail together.
    if (p->_error.exchange(true)) return;
    CWU_ERR(CWU_ERR_IO, "mio_mwriter_avf: %s push error: %s", kind,
            pmedia_movie_writer_error(p->_writer));
    pbase_log(PBASE_LOG_ERROR, TAG, "%s push error: %s", kind,
              pmedia_movie_writer_error(p->_writer));
}

static int _get_readiness(mio_mwriter *w) {
    MIOMediaWriter *p = _p(w);
    // Before the start, after the close and after a failure both inputs count as busy.
    const bool ok = p->_writer && !p->_error;
    int flags = 0;
    // Audio has no fullness test: an enabled audio input of a working writer is always reported as
    // free. A working audio-only writer therefore returns 256, the video bit alone.
    if (!ok || !p->_settings.audio) flags |= MIO_MWRITER_AUDIO_BUSY;
    // Pictures are converted and encoded behind the pushes: the video input
    // is busy while that pipeline is full.
    if (!ok || !p->_settings.video || !pmedia_movie_writer_video_ready(p->_writer))
        flags |= MIO_MWRITER_VIDEO_BUSY;
    return flags;
}

// Returns as soon as one of the requested inputs is free, not when both are, so a caller that asks
// for both must look at the returned bits. With neither requested, only a failure or the timeout
// ends the loop.
static int _wait_ready(mio_mwriter *w, bool audio, bool video, unsigned timeout_ms) {
    const uint64_t begin = cwu_mtime_ms();
    for (;;) {
        const int flags = _get_readiness(w);
        if (audio && !(flags & MIO_MWRITER_AUDIO_BUSY)) return flags;
        if (video && !(flags & MIO_MWRITER_VIDEO_BUSY)) return flags;
        // A failed writer never becomes ready again: no point in waiting.
        if (_p(w)->_error) return flags;
        // Tested after the readiness check, so a timeout of 0 still gives one current answer
        // without sleeping.
        if (timeout_ms != MIO_MWRITER_WAIT_FOREVER && cwu_mtime_ms() - begin >= timeout_ms)
            return flags;
        cwu_sleep_ms(WAIT_POLL_MS);
    }
}

// ---------------------------------------------------------------------------
// Audio.

static void _audio_begin(mflow_pcm_pushable *sink, const mflow_pcm_def *def,
                         const mflow_atime_ref *ref, int64_t begin_pos) {
    mio_mwriter_avf *me = static_cast<mio_mwriter_avf *>(sink->owner);
    MIOMediaWriter *p = me->platform_writer;
    // Only one audio sink may be active at a time, because the reference clock and the next
    // position are kept once per writer.
    CWU_ASSERT(!me->_active_audio_pushable);
    me->_active_audio_pushable = sink;
    // Definition and clock are copied, so the caller's structures need not outlive this call.
    // _audio_first and _audio_next_pos stay as they are: a second sink in the same session has to
    // carry on from the position where the first one stopped.
    me->_audio_def = *def;
    me->_audio_ref = *ref;
    me->_audio_begin_pos = begin_pos;
    // The first sink to begin can fix the start here, before it has pushed a sample. Its begin
    // position then becomes time zero of the movie.
    if (p->_startOnAudio && !p->_startTimeDefined)
        _define_start(p, mflow_atime_to_us(ref, begin_pos), true);
}

// Appends samples [skip, slen) of a segment at a position, matched to the
// movie's channels: 0, or -1 when the platform writer failed.
static int _append_segment(mio_mwriter_avf *me, const mflow_pcm_seg *seg, int32_t skip,
                           int32_t count, int64_t position) {
    MIOMediaWriter *p = me->platform_writer;
    const int channels = p->_settings.channels;
    const bool stereo_seg = seg->flags & MFLOW_PCM_BUF_FLAG_STEREO;
    mflow_pcm_seg mono;
    // Cleared up front so that the release at the end is valid whether or not the conversion
    // filled it.
    mflow_pcm_seg_clear(&mono);
    const mflow_pcm_seg *src = seg;
    if (channels == 1 && stereo_seg) {
        mflow_pcm_stereo_to_mono_convert(me->_stereo_to_mono, seg, &mono);
        src = &mono;
    }
    // Declared outside the loop because the planes point into it until the append. When both
    // channels are silent, the second resize asks for the same size and leaves the first pointer
    // valid.
    std::vector<float> zeros;
    const float *planes[2];
    for (int c = 0; c < channels; c++) {
        const int index = (c == 1 && stereo_seg) ? 1 : 0; // mono into stereo: left twice
        const mflow_pcm_buf *b = src->buf[index];
        // A missing buffer stands for silence. Otherwise the plane starts at the segment's own
        // offset plus the skipped samples.
        if (b && b->samples) {
            planes[c] = b->samples + src->offset + skip;
        } else {
            zeros.resize(size_t(count));
            planes[c] = zeros.data();
        }
    }
    // The platform writer counts samples from the start of the movie. With the start at sample
    // 1000, a segment at 900 with a skip of 100 is appended at 900 + 100 - 1000 = 0.
    const int64_t start_pos = mflow_atime_from_us(&me->_audio_ref, p->_startTime);
    const int rv =
        pmedia_movie_writer_append_audio(p->_writer, planes, count, position + skip - start_pos);
    mflow_pcm_seg_release(&mono);
    return rv == 0 ? 0 : -1;
}

// Sends a segment without buffers through _append_segment, which supplies the zeros. The length
// field has 16 bits, so count must not exceed 65535, and that is why the caller applies
// MIO_MWRITER_AVF_MAX_FILL.
static int _append_silence(mio_mwriter_avf *me, int64_t position, int32_t count) {
    mflow_pcm_seg silence;
    mflow_pcm_seg_clear(&silence);
    silence.slen = uint16_t(count);
    return _append_segment(me, &silence, 0, count, position);
}

// Keeps the audio track continuous. The first segment is trimmed to the session start, later ones
// are compared with _audio_next_pos, then the end is cut off and the rest appended. Here skip and
// count are both measured from position, so the samples written are those from skip up to count.
static void _audio_push(mflow_pcm_pushable *sink, int64_t position, const mflow_pcm_seg *seg) {
    mio_mwriter_avf *me = static_cast<mio_mwriter_avf *>(sink->owner);
    MIOMediaWriter *p = me->platform_writer;
    if (!p->_writer || !p->_startTimeDefined || p->_error || seg->slen == 0) return;
    int32_t skip = 0;
    int32_t count = seg->slen;
    if (me->_audio_first) {
        // Samples before the session start are not written.
        const int64_t start_pos = mflow_atime_from_us(&me->_audio_ref, p->_startTime);
        // With the start at 1000, a segment of 500 samples at 400 is dropped whole and
        // _audio_first stays set, while one of 256 at 900 loses its first 100. A first segment
        // that begins after the start is written at its own position without silence before it.
        if (position + count <= start_pos) return;
        if (position < start_pos) skip = int32_t(start_pos - position);
    } else if (position != me->_audio_next_pos) {
        // Without real time, an overlap is as fatal as a gap: positions must follow each other
        // exactly.
        if (!p->_settings.realtime)
            CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "mio_mwriter_avf: FATAL ERROR: non-contiguous audio "
                                             "not supported in non-realtime mode");
        if (position < me->_audio_next_pos) {
            // Overlap: only what lies after the audio already written.
            if (me->_audio_next_pos - position >= count) return;
            // With the next position at 1000, a segment of 256 at 900 skips 100, appends 156 and
            // moves the next position to 1156.
            skip = int32_t(me->_audio_next_pos - position);
        } else {
            const int64_t gap = position - me->_audio_next_pos;
            // The fill is bounded so that one push never writes an unlimited run of silence. A gap
            // of 10000 before a segment of 1024 gives min(10000, 4096, 65535) = 4096.
            const int64_t fill =
                std::min({gap, int64_t(FILL_SEGMENTS) * seg->slen, MIO_MWRITER_AVF_MAX_FILL});
            if (_append_silence(me, me->_audio_next_pos, int32_t(fill)) != 0) {
                _latch_failure(p, "audio");
                return;
            }
            pbase_log(PBASE_LOG_INFO, TAG, "fill audio gap of %lld samples", (long long)fill);
            me->_audio_next_pos += fill;
            // While a gap remains, the segment itself is dropped, as its position has not been
            // reached. In the example, with segments of 1024 following on, the second push finds a
            // gap of 6928 and fills 4096. The third finds 3856, closes it and is written.
            if (me->_audio_next_pos != position) return; // the next push fills on
        }
    }
    if (p->_endDefined) {
        const int64_t end_pos = mflow_atime_from_us(&me->_audio_ref, p->_endTime);
        // Also guarantees that count stays larger than skip after the cut below, so the append
        // never gets an empty or negative length.
        if (position + skip >= end_pos) return;
        // With the end at 2000, a segment of 256 at 1900 is cut to a count of 100.
        if (position + count > end_pos) count = int32_t(end_pos - position);
    }
    if (_append_segment(me, seg, skip, count - skip, position) != 0) {
        _latch_failure(p, "audio");
        return;
    }
    // Changed only after a successful append. Since count includes the skipped part, position +
    // count is the sample after the last one written.
    me->_audio_first = false;
    me->_audio_next_pos = position + count;
}

static void _audio_end(mflow_pcm_pushable *sink) {
    mio_mwriter_avf *me = static_cast<mio_mwriter_avf *>(sink->owner);
    CWU_ASSERT(me->_active_audio_pushable);
    // Nothing is flushed here. Clearing the pointer lets another sink begin and lets the writer be
    // destroyed.
    me->_active_audio_pushable = nullptr;
}

static mflow_pcm_pushable *_new_audio_pushable(mio_mwriter *w) {
    return mio_mwriter_new_audio_sink(w, _audio_begin, _audio_push, _audio_end);
}

// ---------------------------------------------------------------------------
// Video.

static void _append_frame(mio_mwriter_avf *me, pmedia_video_frame *frame, int64_t us) {
    MIOMediaWriter *p = me->platform_writer;
    // The end is exclusive: a picture exactly at the end time is not written.
    if (p->_endDefined && us >= p->_endTime) return;
    if (pmedia_movie_writer_append_video(p->_writer, frame, us - p->_startTime) != 0)
        _latch_failure(p, "video");
}

static void _video_begin(mflow_vpushable *sink) {
    mio_mwriter_avf *me = static_cast<mio_mwriter_avf *>(sink->owner);
    // One video sink at a time, counted separately from the audio sink.
    CWU_ASSERT(!me->_active_video_pushable);
    me->_active_video_pushable = sink;
}

// Does nothing, but fills the sink's slot.
static void _video_reserved(mflow_vpushable *) {}

static void _video_set_time_offset(mflow_vpushable *sink, int64_t us) {
    // Kept in the writer and not reset by begin, so it also applies to a later sink until it is
    // set again.
    static_cast<mio_mwriter_avf *>(sink->owner)->_video_time_offset = us;
}

static void _video_push_frame(mflow_vpushable *, int64_t, int32_t, int32_t, const uint8_t *,
                              const uint8_t *, const uint8_t *) {
    CWU_ASSERT_FAIL("false"); // raw planes are not written
}

static void _video_push_cv_frame(mflow_vpushable *sink, int64_t us, pmedia_video_frame *frame) {
    mio_mwriter_avf *me = static_cast<mio_mwriter_avf *>(sink->owner);
    MIOMediaWriter *p = me->platform_writer;
    // Applied before anything else, so the start time, the end test and the movie time all use the
    // shifted value. A picture at 1000000 with an offset of -20000 counts as 980000.
    us += me->_video_time_offset;
    // Logged once per start, for the first picture that arrives, even if that picture is then
    // dropped.
    if (me->_video_first) {
        char type[8];
        pbase_log(PBASE_LOG_INFO, TAG, "frame_size=%dx%d type=%s", frame->width, frame->height,
                  cwu_media_fourcc_to_str(type, sizeof type, frame->pixel_format));
        me->_video_first = false;
    }
    if (!p->_writer || p->_error) return;
    // When video may not define the start, pictures are dropped until audio or an explicit time
    // does. Otherwise this picture's time becomes zero, even if the picture itself is dropped
    // below because the pipeline is full.
    if (!p->_startTimeDefined) {
        if (!p->_startOnVideo) return;
        _define_start(p, us, true);
    }
    // A real-time producer never waits: a picture that finds the pipeline
    // full is dropped. Others are held until there is room.
    if (p->_settings.realtime && (_get_readiness(&me->z) & MIO_MWRITER_VIDEO_BUSY)) {
        pbase_log(PBASE_LOG_WARNING, TAG, "push_cv_frame() busy");
        return;
    }
    _append_frame(me, frame, us);
}

static void _video_end(mflow_vpushable *sink) {
    mio_mwriter_avf *me = static_cast<mio_mwriter_avf *>(sink->owner);
    CWU_ASSERT(me->_active_video_pushable);
    me->_active_video_pushable = nullptr;
}

static mflow_vpushable *_new_video_pushable(mio_mwriter *w) {
    mflow_vpushable *sink = mflow_vpushable_create();
    sink->begin = _video_begin;
    sink->reserved = _video_reserved;
    sink->set_time_offset = _video_set_time_offset;
    sink->push_frame = _video_push_frame;
    sink->push_cv_frame = _video_push_cv_frame;
    sink->end = _video_end;
    // The sink callbacks find the writer through this owner, so it must be set before the sink is
    // used.
    mflow_vpushable_set_owner(sink, w);
    return sink;
}

void mio_mwriter_avf_pull_frame_from_mixer(mio_mwriter_avf *me,
                                           const mio_mwriter_mixer_output *output,
                                           int mixer_timestamp, int64_t media_timestamp) {
    MIOMediaWriter *p = me->platform_writer;
    if (!p->_writer || p->_error) return;
    // Defines the start whatever set_auto_start_time chose, and does not call the listener.
    if (!p->_startTimeDefined) _define_start(p, media_timestamp, false);
    // The pool has no lock, and a picked buffer still has one reference while it is painted. Pulls
    // must therefore come one at a time, or two could paint the same buffer.
    pmedia_video_frame *frame = _pool_frame(p);
    if (!frame) CWU_FATAL(CWU_ERR_SYSTEM, "cannot create cv pixel buffer (rv=%d)", -1);
    output->paint(output->context, frame, mixer_timestamp);
    // The picture waits for room in the writer's pipeline (the append sleeps
    // until the converter takes a picture); a failed writer drops it
    // instead of waiting for ever.
    if (_get_readiness(&me->z) & MIO_MWRITER_VIDEO_BUSY)
        pbase_log(PBASE_LOG_DEBUG, TAG, "wait a bit");
    // Tested again because an audio push on another thread may have failed while the picture was
    // painted.
    if (!p->_error) _append_frame(me, frame, media_timestamp);
}

// ---------------------------------------------------------------------------
// Start and close.

static bool _start(mio_mwriter *w) {
    mio_mwriter_avf *me = _me(w);
    MIOMediaWriter *p = me->platform_writer;
    // A movie needs at least one track.
    CWU_ASSERT(p->_settings.video || p->_settings.audio);
    // The first-segment and first-picture rules are armed here and not in the sinks' begin, so
    // they apply once per start.
    me->_audio_first = true;
    me->_video_first = true;
    // An old file at the path is removed before the open. A missing one is the normal case, and
    // another error is only logged, leaving the open to decide.
    if (unlink(p->_path.c_str()) != 0 && errno != ENOENT)
        pbase_log(PBASE_LOG_WARNING, TAG, "cannot remove %s", p->_path.c_str());
    // A working copy: the metadata, the pixel ratio and the rounded fragment interval go to the
    // platform writer without changing the stored settings.
    pmedia_movie_settings s = p->_settings;
    s.aac = p->_audio_enc == MIO_MWRITER_AUDIO_AAC;
    s.metadata.clear();
    // Added first as a default. A caller's entry with the same key replaces its value below, so
    // the key appears only once.
    s.metadata.emplace_back(SOFTWARE_KEY, SOFTWARE);
    // The list is read only here, so entries put after the start do not reach the file.
    for (int i = 0; i < w->metadata.count; i++) {
        const _mio_mwriter_metadata_entry &e = w->metadata.entries[i];
        if (e.type != MIO_MWRITER_META_UTF8) continue;
        bool replaced = false;
        for (auto &item : s.metadata)
            if (item.first == e.key) {
                item.second = e.value;
                replaced = true;
            }
        if (!replaced) s.metadata.emplace_back(e.key, e.value);
    }
    if (p->_pixel_aspect_ratio != 1.0f)
        cwu_media_par_to_ratio(p->_pixel_aspect_ratio, &s.par_h, &s.par_v);
    // Fragments last whole seconds; a shorter interval still asks for fragments.
    if (s.fragment_interval > 0 && s.fragment_interval < 1) s.fragment_interval = 1;
    char message[512];
    if (pmedia_movie_writer_open(p->_path.c_str(), &s, &p->_writer, message, sizeof message) != 0) {
        CWU_ERR(CWU_ERR_IO, "media_write: cannot start writing: %s", message);
        pbase_log(PBASE_LOG_ERROR, "media_write", "cannot start writing: %s", message);
        // Later pushes then return at once, and _wait_ready does not wait for a writer that will
        // never be ready.
        p->_error = true;
        return false;
    }
    p->_started = true;
    return true;
}

// Finishes the file on the calling thread: the trailer is written before
// this returns, whatever the thread.
static void _finish(MIOMediaWriter *p) {
    // Makes closing repeatable: a second close, or the destructor after a close, finds no writer
    // and returns. The same holds if nothing was started.
    if (!p->_writer) return;
    // An earlier append failure has to be remembered, because finishing can still return 0 for a
    // file that lacks media. The logged code may then be 0.
    const bool failed_before = p->_error;
    // The last picture lasts until the session's end.
    if (p->_endDefined && p->_startTimeDefined)
        pmedia_movie_writer_set_end(p->_writer, p->_endTime - p->_startTime);
    const int rv = pmedia_movie_writer_finish(p->_writer);
    // From here on the null pointer turns pushes into no-ops and reports both inputs as busy.
    p->_writer = nullptr;
    if (rv != 0 || failed_before) {
        p->_error = true;
        CWU_ERR(CWU_ERR_IO, "mio_mwriter_avf: %s is incomplete", p->_path.c_str());
        pbase_log(PBASE_LOG_ERROR, TAG, "%s is incomplete (code %d)", p->_path.c_str(), rv);
    }
}

static void _close_sync(mio_mwriter *w) {
    _finish(_p(w));
}

static void _close_async(mio_mwriter *w, pdispatch_queue *queue, void *context,
                         mio_mwriter_done_fn function) {
    // Only the notification is asynchronous. The caller is blocked while the file is finished, and
    // without both a queue and a function nobody is notified.
    _finish(_p(w));
    if (queue && function) pdispatch_async_f(queue, context, function);
}

static void _mio_mwriter_avf_dealloc(void *obj) {
    mio_mwriter_avf *me = static_cast<mio_mwriter_avf *>(obj);
    CWU_ASSERT(!me->_active_audio_pushable);
    CWU_ASSERT(!me->_active_video_pushable);
    // Finishes a file that was never closed. This has to precede the delete, since _finish works
    // on the platform object, and the base destroy comes last because it ends the life of the C
    // object.
    _finish(me->platform_writer);
    delete me->platform_writer;
    cwu_obj_release(me->_stereo_to_mono);
    me->super_dealloc(obj);
}

mio_mwriter_avf *mio_mwriter_avf_create(const char *path) {
    mio_mwriter_avf *me = static_cast<mio_mwriter_avf *>(
        cwu_obj_alloc(sizeof(mio_mwriter_avf), "cannot alloc mio_mwriter_avf object"));
    mio_mwriter_init(&me->z);
    // Clears only the part behind the base, so the slots and the saved destroy set by
    // mio_mwriter_init survive.
    memset(reinterpret_cast<char *>(me) + sizeof(mio_mwriter), 0,
           sizeof(*me) - sizeof(mio_mwriter));
    // Created with new because its string, vector and atomic members need their constructors and
    // destructors, which the zeroed C object does not run.
    me->platform_writer = new MIOMediaWriter;
    me->platform_writer->_me = me;
    me->platform_writer->_path = path;
    me->_stereo_to_mono = mflow_pcm_stereo_to_mono_create(1536, 16, true);
    mio_mwriter *w = &me->z;
    w->set_frame_size = _set_frame_size;
    w->set_realtime = _set_realtime;
    w->set_fragment_interval = _set_fragment_interval;
    w->set_audio_enabled = _set_audio_enabled;
    w->set_audio_encoding = _set_audio_encoding;
    w->set_audio_bitrate = _set_audio_bitrate;
    w->set_audio_sample_rate = _set_audio_sample_rate;
    w->set_audio_stereo = _set_audio_stereo;
    w->set_video_enabled = _set_video_enabled;
    w->set_video_bitrate = _set_video_bitrate;
    w->set_video_gop_length = _set_video_gop_length;
    w->set_video_gop_duration = _set_video_gop_duration;
    w->set_video_orientation = _set_video_orientation;
    w->set_pixel_aspect_ratio = _set_pixel_aspect_ratio;
    w->set_frame_reordering = _set_frame_reordering;
    w->set_video_profile = _set_video_profile;
    w->set_video_frame_rate = _set_video_frame_rate;
    w->set_start_time = _set_start_time;
    w->set_auto_start_time = _set_auto_start_time;
    w->end_session = _end_session;
    w->set_start_listener = _set_start_listener;
    w->new_audio_pushable = _new_audio_pushable;
    w->new_video_pushable = _new_video_pushable;
    w->start = _start;
    w->get_readiness = _get_readiness;
    w->wait_ready = _wait_ready;
    w->close_sync = _close_sync;
    w->close_async = _close_async;
    // This super_dealloc is a separate field from the base's own. Destruction runs this writer's
    // function, then the base's, then the object's.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _mio_mwriter_avf_dealloc;
    return me;
}
