// The platform video reader over the FFmpeg decoder of platform/media.
#include "mio_vreader_avf.h"

#include "mio_timecode.h"

#include "mflow_atime.h"
#include "pbase_log.h"

#include "cwutil_err.h"
#include "cwutil_math.h"

#include <cstdlib>
#include <new>
#include <string>

// Steps through a movie's video frames, pairing a table of frame times with a decoder that runs
// forward. After set_path and open, moves change only the current index and drop the held frame;
// decoding waits until a frame is read, fetched or pushed. The decoder keeps running across single
// forward steps and is restarted at the table's time after other moves. The slot functions at the
// end forward to this class, which shares the table, tolerance and end time with its
// mio_vreader_avf.
class MIOVideoReader {
  public:
    explicit MIOVideoReader(mio_vreader_avf *me) : _me(me) {}
    ~MIOVideoReader() { close(); }
    MIOVideoReader(const MIOVideoReader &) = delete;
    MIOVideoReader &operator=(const MIOVideoReader &) = delete;

    std::string path;
    bool has_path = false;

    [[nodiscard]] int open();
    void close();
    void readCurrentFrame();
    void setCurrentFrameIndex(int32_t i);
    bool moveToTime(int64_t us);
    bool moveToNextFrame();
    bool moveToPreviousFrame();
    pmedia_video_frame *currentFrame();
    void pushCurrentFrameToMixer(mio_vframe_sink *context, int32_t channel);
    // Stops decoding and drops the frame but keeps the index, so the next read restarts at the
    // same place.
    void relax() {
        if (_open) closeReader();
    }
    bool isRelaxed() const { return !_reader || !pmedia_video_reader_started(_reader); }
    float frameRate() const { return _open ? _nominalFrameRate : 0.0f; }
    int32_t currentFrameIndex() const { return _currentFrameIndex; }
    pmedia_time startTimecode() const;

  private:
    bool openReaderAtTime(pmedia_time t);
    void closeReader();
    int32_t frameCount() const { return _me->z.z.get_frame_count(&_me->z.z); }
    // Table items must be masked before use as times. The index is not checked here, so callers
    // keep it inside the table.
    int64_t entryTicks(int32_t i) const {
        return int64_t(_me->z.samples.items[i] & MIO_VREADER_QT_PTS_MASK);
    }
    void checkTimestamp(const pmedia_video_frame *frame, int64_t e);

    mio_vreader_avf *_me; // not retained
    bool _open = false;
    // Set by closing an open reader and not cleared again, so a closed object refuses to reopen. A
    // failed open leaves it false.
    bool _closed = false;
    pmedia_video_reader *_reader = nullptr; // the asset and its frame decoder
    float _nominalFrameRate = 0;
    // The frame at the current index, holding one reference; null until it has been read.
    pmedia_video_frame *_vsample = nullptr;
    // Set when the decoder cannot be started, and not reset afterwards: later reads return without
    // a frame.
    bool _fatalError = false;
    // Ranges from 0 to frameCount(), where frameCount() itself means past the last frame.
    int32_t _currentFrameIndex = 0;
};

int MIOVideoReader::open() {
    if (_open) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "asset opened twice");
    if (_closed) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "cannot reuse a closed asset");
    if (!has_path) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "asset path is missing");
    mio_vreader_qt *qt = &_me->z;
    int rc = _mio_vreader_qt_read_metadata(qt, path.c_str(), false);
    if (rc < 0) {
        // What a failed walk entered is no frame table of the movie.
        _mio_vreader_qt_free_samples(qt);
        return CWU_ERR_PASS(rc, "cannot read metadata of %s", path.c_str());
    }
    char message[256] = "";
    rc = pmedia_video_reader_open(path.c_str(), &_reader, message, sizeof message);
    if (rc == PMEDIA_ERR_NO_STREAM) {
        _mio_vreader_qt_free_samples(qt);
        return CWU_ERR(MIO_ERR_NO_TRACK, "no video track in media %s\n", path.c_str());
    }
    if (rc < 0) {
        _mio_vreader_qt_free_samples(qt);
        return CWU_ERR(CWU_ERR_IO, "cannot open asset %s (%s)", path.c_str(), message);
    }
    const pmedia_video_info *info = pmedia_video_reader_info(_reader);
    _nominalFrameRate = info->nominal_frame_rate;
    // The movie's duration from its header; a movie without one (an empty
    // moov of fragments) takes the decoder's.
    pmedia_time duration = {qt->movie_duration, qt->movie_time_scale};
    if (duration.value <= 0 || duration.timescale <= 0) duration = info->duration;
    if (duration.value > 0 && duration.timescale > 0) {
        // The duration is converted to track ticks and shortened by the tolerance. A duration of
        // 6006/600 on a 30000 track has g = 600, giving 6006 * 50 = 300300; with a tolerance of
        // 10, end is 300290.
        const int64_t g = cwu_gcd_i64(qt->time_scale, duration.timescale);
        const int64_t end = mflow_round_div(__int128(duration.value) * (qt->time_scale / g),
                                            duration.timescale / g) -
                            qt->tolerance;
        // Entries at or after the end are cut from the back, which relies on ascending times. With
        // end at 300290, an entry at 300300 goes and one at 299299 stays.
        while (qt->samples.count > 0 && entryTicks(qt->samples.count - 1) >= end)
            qt->samples.count--;
        if (end >= MIO_VREADER_QT_PTS_LIMIT) {
            // _open is still false, so close() would return early; the decoder has to be closed
            // here.
            pmedia_video_reader_close(_reader);
            _reader = nullptr;
            _mio_vreader_qt_free_samples(qt);
            return CWU_ERR(MIO_ERR_NO_TRACK, "too long video track in media %s\n", path.c_str());
        }
        _me->end_time = static_cast<int32_t>(end < 0 ? 0 : end);
    } else {
        // Without a usable duration the open still succeeds, with no frames and an end time of 0.
        _mio_vreader_qt_free_samples(qt);
        _me->end_time = 0;
    }
    _currentFrameIndex = 0;
    _open = true;
    return 0;
}

// Stops the decoder without closing it, so it can be started again at another time.
void MIOVideoReader::closeReader() {
    if (_vsample) pmedia_video_frame_release(_vsample);
    _vsample = nullptr;
    if (_reader) pmedia_video_reader_stop(_reader);
}

void MIOVideoReader::close() {
    // The destructor also calls close(), so a second call has to do nothing.
    if (!_open) return;
    closeReader();
    pmedia_video_reader_close(_reader);
    _reader = nullptr;
    _open = false;
    _closed = true;
}

bool MIOVideoReader::openReaderAtTime(pmedia_time t) {
    int rc = pmedia_video_reader_start(_reader, t);
    if (rc < 0) {
        pbase_log(PBASE_LOG_WARNING, "mio_vreader_avf", "cannot start reading (%s)",
                  pmedia_video_reader_error(_reader));
        return false;
    }
    return true;
}

void MIOVideoReader::checkTimestamp(const pmedia_video_frame *frame, int64_t e) {
    mio_vreader_qt *qt = &_me->z;
    int64_t ticks = frame->pts.value;
    // Zero is the same in any scale and needs no conversion. The ratio is cached until the frame
    // scale changes: for 90000 against a 30000 track it is 1/3, so 3003 becomes 1001.
    if (frame->pts.timescale != qt->time_scale && ticks != 0) {
        if (frame->pts.timescale != _me->pts_time_scale) {
            _me->pts_time_scale = frame->pts.timescale;
            const int32_t g = cwu_gcd_i32(qt->time_scale, frame->pts.timescale);
            _me->pts_ratio = {qt->time_scale / g, frame->pts.timescale / g};
        }
        ticks = mflow_round_div(__int128(ticks) * _me->pts_ratio.numer, _me->pts_ratio.denom);
    }
    // A mismatch is only logged and counted; the caller keeps the frame.
    if (ticks - e > qt->tolerance || e - ticks > qt->tolerance) {
        pbase_log(PBASE_LOG_WARNING, "mio_vreader_avf", "inconsistent timestamp for frame %d",
                  _currentFrameIndex);
        _me->inconsistent_pts_count++;
    }
}

void MIOVideoReader::readCurrentFrame() {
    // A held frame ends the call early, because asking the decoder again would deliver the
    // following frame under the current index.
    if (!_open || _vsample || _fatalError || _currentFrameIndex < 0 ||
        _currentFrameIndex >= frameCount())
        return;
    mio_vreader_qt *qt = &_me->z;
    const int64_t e = entryTicks(_currentFrameIndex);
    // A frame's timestamp may lie up to the tolerance after its table entry, so starting at e plus
    // the tolerance does not fall before it. A decoder already running is left to continue.
    if (!pmedia_video_reader_started(_reader) &&
        !openReaderAtTime({e + qt->tolerance, qt->time_scale})) {
        _fatalError = true;
        return;
    }
    pmedia_video_frame *frame = nullptr;
    // Unlike a failed start, this does not set _fatalError, so a later call asks the decoder
    // again.
    if (pmedia_video_reader_next(_reader, &frame) != 1) {
        pbase_log(PBASE_LOG_WARNING, "mio_vreader_avf", "AVFoundation frame read error");
        return;
    }
    _vsample = frame;
    checkTimestamp(frame, e);
}

void MIOVideoReader::setCurrentFrameIndex(int32_t i) {
    // An index equal to frameCount() is accepted as the position past the last frame.
    if (i < 0 || !_open || i > frameCount()) return;
    // Single steps go through the move functions so that a forward step can keep the decoder
    // running. From index 10, going to 11 may continue decoding, while 50 stops it and restarts on
    // the next read.
    if (i == _currentFrameIndex + 1) {
        moveToNextFrame();
    } else if (i == _currentFrameIndex - 1) {
        moveToPreviousFrame();
    } else {
        _currentFrameIndex = i;
        closeReader();
    }
}

bool MIOVideoReader::moveToNextFrame() {
    if (!_open || _currentFrameIndex >= frameCount()) return false;
    _currentFrameIndex++;
    // Reaching the end returns false although the index has moved, so false does not mean that the
    // position is unchanged.
    if (_currentFrameIndex == frameCount()) {
        closeReader();
        return false;
    }
    if (_vsample) {
        // The open decoder delivers the following frame in sequence.
        pmedia_video_frame_release(_vsample);
        _vsample = nullptr;
    } else {
        // The current frame was not read, so a running decoder would deliver it next instead of
        // the one after; a restart is needed.
        closeReader();
    }
    return true;
}

bool MIOVideoReader::moveToPreviousFrame() {
    if (!_open || _currentFrameIndex <= 0) return false;
    // The decoder only delivers frames in forward order, so a step back needs a restart.
    closeReader();
    _currentFrameIndex--;
    return true;
}

// Returns true only for a time from 0 up to, but not including, the end. Times outside still move,
// to the first or the last frame, and return false.
bool MIOVideoReader::moveToTime(int64_t t) {
    if (!_open) return false;
    if (t < 0) {
        setCurrentFrameIndex(0);
        return false;
    }
    const int64_t end = _mio_vreader_qt_ticks_to_us(&_me->z, _me->end_time);
    if (t < end) {
        setCurrentFrameIndex(t == 0 ? 0 : _me->z.z.get_frame_index_for_time(&_me->z.z, t));
        return true;
    }
    const int32_t n = frameCount();
    setCurrentFrameIndex(n > 0 ? n - 1 : 0);
    return false;
}

pmedia_video_frame *MIOVideoReader::currentFrame() {
    if (!_open) return nullptr;
    readCurrentFrame();
    return _vsample;
}

void MIOVideoReader::pushCurrentFrameToMixer(mio_vframe_sink *context, int32_t channel) {
    if (!_open) return;
    readCurrentFrame();
    // With no frame, past the end or after a failed read, the channel is told so explicitly and
    // does not keep the previous picture.
    if (!_vsample)
        context->provide_empty_frame(context, channel);
    else
        context->provide_cv_frame(context, channel, _me->z.rotation, _vsample);
}

pmedia_time MIOVideoReader::startTimecode() const {
    CWU_ASSERT(_open);
    // The movie file is opened and searched anew on each call; nothing is cached.
    return _mio_read_start_timecode(path.c_str());
}

// ---------------------------------------------------------------------------
// The slots.

static MIOVideoReader *_p(mio_vreader *r) {
    // The cast relies on the base being the first member at each level, and on these slots being
    // installed only by mio_vreader_avf_create.
    return reinterpret_cast<mio_vreader_avf *>(r)->platform_reader;
}

static void _set_path(mio_vreader *r, const char *path) {
    // Kept apart from the text so that open() can refuse a reader whose path was null.
    _p(r)->has_path = path != nullptr;
    _p(r)->path = path ? path : "";
}

static int _open(mio_vreader *r) {
    return _p(r)->open();
}

static void _close(mio_vreader *r) {
    _p(r)->close();
}

static float _get_frame_rate(mio_vreader *r) {
    return _p(r)->frameRate();
}

static int64_t _get_duration(mio_vreader *r) {
    mio_vreader_avf *me = reinterpret_cast<mio_vreader_avf *>(r);
    return _mio_vreader_qt_ticks_to_us(&me->z, me->end_time);
}

static int64_t _get_start_timecode(mio_vreader *r) {
    return _mio_timecode_to_us(_p(r)->startTimecode());
}

static int32_t _get_current_frame_index(mio_vreader *r) {
    return _p(r)->currentFrameIndex();
}

static void _set_current_frame_index(mio_vreader *r, int32_t i) {
    _p(r)->setCurrentFrameIndex(i);
}

static int64_t _get_current_frame_time(mio_vreader *r) {
    mio_vreader_avf *me = reinterpret_cast<mio_vreader_avf *>(r);
    const int32_t i = _p(r)->currentFrameIndex();
    // Past the last frame the current time is the end time.
    const int64_t ticks = i >= 0 && i < me->z.samples.count
                              ? int64_t(me->z.samples.items[i] & MIO_VREADER_QT_PTS_MASK)
                              : me->end_time;
    return _mio_vreader_qt_ticks_to_us(&me->z, ticks);
}

static void _read_current_frame(mio_vreader *r) {
    _p(r)->readCurrentFrame();
}

static pmedia_video_frame *_get_current_frame(mio_vreader *r) {
    return _p(r)->currentFrame();
}

static void _push_current_frame(mio_vreader *r, mio_vframe_sink *context, int32_t channel) {
    _p(r)->pushCurrentFrameToMixer(context, channel);
}

static void _clear_mixer_channel(mio_vreader *, mio_vframe_sink *context, int32_t channel) {
    context->provide_empty_frame(context, channel);
}

static bool _move_to_time(mio_vreader *r, int64_t us) {
    return _p(r)->moveToTime(us);
}

static bool _move_to_next_frame(mio_vreader *r) {
    return _p(r)->moveToNextFrame();
}

static bool _move_to_previous_frame(mio_vreader *r) {
    return _p(r)->moveToPreviousFrame();
}

static void _relax(mio_vreader *r) {
    _p(r)->relax();
}

static bool _is_relaxed(mio_vreader *r) {
    return _p(r)->isRelaxed();
}

static void _mio_vreader_avf_dealloc(void *obj) {
    mio_vreader_avf *me = static_cast<mio_vreader_avf *>(obj);
    // The platform reader goes first, as it closes its decoder in its destructor and points back
    // to this object.
    delete me->platform_reader;
    me->platform_reader = nullptr;
    me->super_dealloc(obj);
}

mio_vreader_avf *mio_vreader_avf_create(void) {
    mio_vreader_avf *me = static_cast<mio_vreader_avf *>(malloc(sizeof(mio_vreader_avf)));
    if (!me) return nullptr;
    mio_vreader_qt_init(&me->z);
    me->end_time = 0;
    me->pts_time_scale = 0;
    me->pts_ratio = {1, 1};
    me->inconsistent_pts_count = 0;
    me->platform_reader = new (std::nothrow) MIOVideoReader(me);
    if (!me->platform_reader) {
        // The dealloc below is not installed yet, so this release runs the one set by
        // mio_vreader_qt_init.
        cwu_obj_release(me);
        return nullptr;
    }
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _mio_vreader_avf_dealloc;
    mio_vreader *v = &me->z.z;
    // These replace what the inits installed; slots not listed, such as get_frame_count and
    // get_frame_index_for_time, keep their inherited functions.
    v->set_path = _set_path;
    v->open = _open;
    v->close = _close;
    v->get_frame_rate = _get_frame_rate;
    v->get_duration = _get_duration;
    v->get_start_timecode = _get_start_timecode;
    v->get_current_frame_index = _get_current_frame_index;
    v->set_current_frame_index = _set_current_frame_index;
    v->get_current_frame_time = _get_current_frame_time;
    v->read_current_frame = _read_current_frame;
    v->get_current_frame = _get_current_frame;
    v->push_current_frame = _push_current_frame;
    v->clear_mixer_channel = _clear_mixer_channel;
    v->move_to_time = _move_to_time;
    v->move_to_next_frame = _move_to_next_frame;
    v->move_to_previous_frame = _move_to_previous_frame;
    v->relax = _relax;
    v->is_relaxed = _is_relaxed;
    return me;
}
