// Video decoding: libavformat reads the first video stream, libavcodec
// decodes it and libswscale turns each picture into 32-bit BGRA, in slices
// on threads of its own so that the conversion takes a fraction of the
// decoding's time. A start at a time seeks to the sync frame before it and
// drops the decoded frames that are replaced before that time.
#include "pmedia.h"
#include "pmedia_ff.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace {

// Owns the picture memory that the planes of a pmedia_video_frame point into, so it has to live as
// long as that frame.
struct _video_impl {
    AVFrame *frame;
};

// Frames larger than this are refused: 8k x 8k BGRA is already 256 MiB.
constexpr int32_t MAX_SIDE = 8192;
// Slice threads of the conversion at most; small pictures take fewer.
constexpr unsigned MAX_CONVERT_THREADS = 4;
// One thread for each 76800 pixels: 320x240 converts on one thread, 640x480 on up to four.
constexpr int64_t PIXELS_PER_THREAD = 320 * 240;

} // namespace

// One open file that can be started and stopped repeatedly. The format context stays open between
// runs, while the decoder, the converter and the held frames belong to a single run.
struct pmedia_video_reader {
    _pmedia_decoding d;
    _pmedia_sws_ptr sws;
    int sws_width = 0, sws_height = 0; // what sws converts
    int sws_format = AV_PIX_FMT_NONE;
    bool started = false;
    // Until a frame presented after the start time is seen, the latest frame
    // presented at or before it is kept in candidate.
    bool past_start = false;
    int64_t start = 0; // in the stream's time base
    _pmedia_frame_ptr candidate;
    // The first frame after the start time, decoded while looking for the candidate's successor
    // and handed out by the following call.
    _pmedia_frame_ptr pending;
    pmedia_video_info info{};
};

void pmedia_video_frame_retain(pmedia_video_frame *frame) {
    frame->refs.fetch_add(1);
}

void pmedia_video_frame_release(pmedia_video_frame *frame) {
    if (frame->refs.fetch_sub(1) != 1) return;
    _video_impl *impl = static_cast<_video_impl *>(frame->impl);
    av_frame_free(&impl->frame);
    delete impl;
    delete frame;
}

// Takes ownership of f in every case: a failed allocation frees it too, so callers must not free
// it after a null result. The new frame starts with one reference.
static pmedia_video_frame *_wrap(AVFrame *f, uint32_t pixel_format, pmedia_time pts) {
    pmedia_video_frame *v = new (std::nothrow) pmedia_video_frame;
    _video_impl *impl = new (std::nothrow) _video_impl;
    if (!v || !impl) {
        delete v;
        delete impl;
        av_frame_free(&f);
        return nullptr;
    }
    impl->frame = f;
    v->refs.store(1);
    v->pixel_format = pixel_format;
    v->width = f->width;
    v->height = f->height;
    v->planes[0] = f->data[0];
    v->planes[1] = pixel_format == PMEDIA_PIXEL_420V ? f->data[1] : nullptr;
    v->strides[0] = f->linesize[0];
    v->strides[1] = pixel_format == PMEDIA_PIXEL_420V ? f->linesize[1] : 0;
    v->pts = pts;
    v->impl = impl;
    return v;
}

// Returns a zero-filled picture with one reference, or null for an unknown pixel format, a side
// outside 1 to MAX_SIDE, or lack of memory.
pmedia_video_frame *pmedia_video_frame_create(uint32_t pixel_format, int32_t width,
                                              int32_t height) {
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return nullptr;
    AVPixelFormat fmt = pixel_format == PMEDIA_PIXEL_BGRA   ? AV_PIX_FMT_BGRA
                        : pixel_format == PMEDIA_PIXEL_2VUY ? AV_PIX_FMT_UYVY422
                        : pixel_format == PMEDIA_PIXEL_420V ? AV_PIX_FMT_NV12
                                                            : AV_PIX_FMT_NONE;
    if (fmt == AV_PIX_FMT_NONE) return nullptr;
    AVFrame *f = av_frame_alloc();
    if (!f) return nullptr;
    f->format = fmt;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    const int planes = fmt == AV_PIX_FMT_NV12 ? 2 : 1;
    for (int p = 0; p < planes; p++) {
        // The second NV12 plane has half the rows, rounded up: a height of 5 gives 3 rows. The
        // buffers from av_frame_get_buffer are not cleared, so each plane is zeroed over its full
        // stride.
        const int rows = p == 0 ? height : (height + 1) / 2;
        memset(f->data[p], 0, static_cast<size_t>(f->linesize[p]) * static_cast<size_t>(rows));
    }
    return _wrap(f, pixel_format, {0, 0});
}

static int _fail(pmedia_video_reader *me, int code, int av_error, const char *what) {
    return _pmedia_fail(&me->d, code, av_error, what);
}

// The reader is handed over only at the very end; until then the unique_ptr frees it on each early
// return and *out stays null. Errors go to message, since the caller has no reader to ask.
int pmedia_video_reader_open(const char *path, pmedia_video_reader **out, char *message,
                             size_t message_size) {
    *out = nullptr;
    if (!path) {
        _pmedia_describe(message, message_size, 0, "no path");
        return PMEDIA_ERR_ARGUMENT;
    }
    std::unique_ptr<pmedia_video_reader> me(new (std::nothrow) pmedia_video_reader);
    if (!me) return PMEDIA_ERR_OPEN;
    int rc = _pmedia_open_input(path, &me->d.format, message, message_size);
    if (rc < 0) return rc;
    me->d.stream = _pmedia_first_stream(me->d.format.get(), AVMEDIA_TYPE_VIDEO);
    if (me->d.stream < 0) {
        _pmedia_describe(message, message_size, 0, "no video stream in %s", path);
        return PMEDIA_ERR_NO_STREAM;
    }
    const AVStream *st = me->d.format->streams[me->d.stream];
    // Times are passed on as a value over time_scale, which can express a time base only when its
    // numerator is 1.
    if (st->time_base.num != 1 || st->time_base.den <= 0) {
        _pmedia_describe(message, message_size, 0, "unsupported time base %d/%d", st->time_base.num,
                         st->time_base.den);
        return PMEDIA_ERR_UNSUPPORTED;
    }
    me->d.packet.reset(av_packet_alloc());
    me->d.frame.reset(av_frame_alloc());
    if (!me->d.packet || !me->d.frame) return PMEDIA_ERR_OPEN;
    me->info.width = st->codecpar->width;
    me->info.height = st->codecpar->height;
    if (st->avg_frame_rate.den > 0 && st->avg_frame_rate.num > 0)
        me->info.nominal_frame_rate =
            static_cast<float>(double(st->avg_frame_rate.num) / st->avg_frame_rate.den);
    me->info.time_scale = st->time_base.den;
    // The container's duration, in AV_TIME_BASE units, is preferred; the stream's own comes
    // second, in the stream's time base. With neither known, info.duration keeps its initial
    // value.
    if (me->d.format->duration != AV_NOPTS_VALUE && me->d.format->duration >= 0)
        me->info.duration = {me->d.format->duration, AV_TIME_BASE};
    else if (st->duration != AV_NOPTS_VALUE && st->duration >= 0)
        me->info.duration = {st->duration, st->time_base.den};
    *out = me.release();
    return 0;
}

void pmedia_video_reader_close(pmedia_video_reader *reader) {
    delete reader;
}

const pmedia_video_info *pmedia_video_reader_info(const pmedia_video_reader *reader) {
    return &reader->info;
}

const char *pmedia_video_reader_error(const pmedia_video_reader *reader) {
    return reader->d.error;
}

// Stays true after the last frame; stop clears it, and so does a start that fails.
bool pmedia_video_reader_started(const pmedia_video_reader *reader) {
    return reader->started;
}

// Drops everything that belongs to a run but keeps the file open and the frame and packet shells
// allocated, so start can follow. It also works on a reader that was never started.
void pmedia_video_reader_stop(pmedia_video_reader *me) {
    me->d.codec.reset();
    me->sws.reset();
    me->sws_width = me->sws_height = 0;
    me->sws_format = AV_PIX_FMT_NONE;
    me->candidate.reset();
    me->pending.reset();
    av_frame_unref(me->d.frame.get());
    av_packet_unref(me->d.packet.get());
    me->started = false;
}

// May be called at any time, also in the middle of a run, because it stops the reader first. After
// a failure the reader is left stopped.
int pmedia_video_reader_start(pmedia_video_reader *me, pmedia_time at) {
    pmedia_video_reader_stop(me);
    if (at.timescale <= 0) return _fail(me, PMEDIA_ERR_ARGUMENT, 0, "start time without scale");
    const AVStream *st = me->d.format->streams[me->d.stream];
    // Rounding down keeps the comparison in next exact for whole ticks: 1/7 s at 30000 ticks per
    // second is 4285.7 and becomes 4285, so a frame at 4286 counts as later than the start.
    me->start = av_rescale_q_rnd(at.value, AVRational{1, at.timescale}, st->time_base,
                                 static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    char message[sizeof me->d.error];
    int rc = _pmedia_open_decoder(st, &me->d.codec, message, sizeof message);
    if (rc < 0) return _fail(me, rc, 0, message);
    // The backward flag lands on a sync frame at or before the start, as decoding cannot begin
    // between sync frames. Negative starts seek to 0, while me->start keeps its negative value for
    // the comparisons.
    rc = av_seek_frame(me->d.format.get(), me->d.stream, me->start > 0 ? me->start : 0,
                       AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        me->d.codec.reset();
        return _fail(me, PMEDIA_ERR_READ, rc, "cannot seek in the video stream");
    }
    me->d.input_done = false;
    me->d.decoder_done = false;
    me->past_start = false;
    me->started = true;
    return 0;
}

// May still return AV_NOPTS_VALUE when the frame carries neither timestamp; callers have to check.
static int64_t _pts_of(const AVFrame *f) {
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

// A converter of the picture's size and format to BGRA, sliced over up to
// MAX_CONVERT_THREADS threads; null when there is none.
static SwsContext *_converter(const AVFrame *f) {
    SwsContext *c = sws_alloc_context();
    if (!c) return nullptr;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int64_t by_size = std::max<int64_t>(1, int64_t(f->width) * f->height / PIXELS_PER_THREAD);
    // The smallest of the three limits wins: 1920x1080 would justify 27 threads by size but gets
    // at most 4. hardware_concurrency may report 0, which was raised to 1 above.
    const int threads = int(std::min<int64_t>({MAX_CONVERT_THREADS, cores, by_size}));
    // The context is set up through options because the thread count has to be in place before
    // sws_init_context. Source and destination sizes are equal, so only the format changes.
    if (av_opt_set_int(c, "srcw", f->width, 0) < 0 || av_opt_set_int(c, "srch", f->height, 0) < 0 ||
        av_opt_set_int(c, "src_format", f->format, 0) < 0 ||
        av_opt_set_int(c, "dstw", f->width, 0) < 0 || av_opt_set_int(c, "dsth", f->height, 0) < 0 ||
        av_opt_set_int(c, "dst_format", AV_PIX_FMT_BGRA, 0) < 0 ||
        av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0) < 0 ||
        av_opt_set_int(c, "threads", threads, 0) < 0 || sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

// The decoded picture as a new BGRA frame.
static int _to_bgra(pmedia_video_reader *me, const AVFrame *f, pmedia_video_frame **out) {
    // Checked for each picture, since open does not limit the stream's size and a stream may
    // change it midway.
    if (f->width <= 0 || f->height <= 0 || f->width > MAX_SIDE || f->height > MAX_SIDE)
        return _fail(me, PMEDIA_ERR_UNSUPPORTED, 0, "unsupported picture size");
    // The converter is reused until the size or format changes. A failed creation leaves sws null,
    // so the next picture tries again.
    if (!me->sws || me->sws_width != f->width || me->sws_height != f->height ||
        me->sws_format != f->format) {
        me->sws.reset(_converter(f));
        me->sws_width = f->width;
        me->sws_height = f->height;
        me->sws_format = f->format;
    }
    if (!me->sws) return _fail(me, PMEDIA_ERR_UNSUPPORTED, 0, "cannot convert the picture");
    AVFrame *o = av_frame_alloc();
    if (!o) return _fail(me, PMEDIA_ERR_DECODE, AVERROR(ENOMEM), "cannot allocate a frame");
    o->format = AV_PIX_FMT_BGRA;
    o->width = f->width;
    o->height = f->height;
    int rc = av_frame_get_buffer(o, 0);
    if (rc >= 0)
        rc = sws_scale(me->sws.get(), f->data, f->linesize, 0, f->height, o->data, o->linesize);
    if (rc < 0) {
        av_frame_free(&o);
        return _fail(me, PMEDIA_ERR_DECODE, rc, "cannot convert the picture");
    }
    const int64_t pts = _pts_of(f);
    *out = _wrap(o, PMEDIA_PIXEL_BGRA, {pts == AV_NOPTS_VALUE ? 0 : pts, me->info.time_scale});
    if (!*out) return _fail(me, PMEDIA_ERR_DECODE, AVERROR(ENOMEM), "cannot allocate a frame");
    return 1;
}

// The held frame is dropped even when its conversion fails, so a later call moves on instead of
// repeating it.
static int _hand_out(pmedia_video_reader *me, _pmedia_frame_ptr *held, pmedia_video_frame **out) {
    int rc = _to_bgra(me, held->get(), out);
    held->reset();
    return rc;
}

// Returns 1 with a frame the caller must release, 0 at the end, or a negative code. With frames
// 1001 ticks apart and a start at 8007, the frame at 7007 becomes the candidate and 8008 proves it
// was still showing; this call returns 7007, the next one 8008.
int pmedia_video_reader_next(pmedia_video_reader *me, pmedia_video_frame **out) {
    *out = nullptr;
    if (!me->started) return _fail(me, PMEDIA_ERR_ARGUMENT, 0, "the reader is not started");
    if (me->pending) return _hand_out(me, &me->pending, out);
    for (;;) {
        int rc = _pmedia_receive(&me->d, "video");
        if (rc < 0) return rc;
        if (rc == 0) break;
        // Once past the start no comparison is needed, so the decoder's frame is converted
        // directly without being held.
        if (me->past_start) return _to_bgra(me, me->d.frame.get(), out);
        // Read before av_frame_move_ref, which resets the source frame together with its
        // timestamps.
        const int64_t pts = _pts_of(me->d.frame.get());
        AVFrame *f = av_frame_alloc();
        if (!f) return _fail(me, PMEDIA_ERR_DECODE, AVERROR(ENOMEM), "cannot allocate");
        av_frame_move_ref(f, me->d.frame.get());
        // Each frame not later than the start replaces the one before it. A frame without a
        // timestamp cannot be shown to be later, so it counts as a candidate too.
        if (pts == AV_NOPTS_VALUE || pts <= me->start) {
            me->candidate.reset(f);
            continue;
        }
        me->past_start = true;
        // With no earlier frame, as when the start lies before the first picture, the later frame
        // itself is handed out first and nothing is left pending.
        if (!me->candidate)
            me->candidate.reset(f);
        else
            me->pending.reset(f);
        return _hand_out(me, &me->candidate, out);
    }
    // The stream ended before a frame later than the start appeared, so the last one decoded is
    // still the picture shown at that time.
    if (me->candidate) {
        me->past_start = true;
        return _hand_out(me, &me->candidate, out);
    }
    return 0;
}
