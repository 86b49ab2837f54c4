// Movie writing over libavformat's mov muxer and libavcodec's encoders.
#include "pmedia_movie_writer.h"

#include "pmedia_ff.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr int VIDEO_TIMESCALE = 90000;
constexpr int DEFAULT_FPS = 30;
constexpr int PCM_FRAME = 1024; // samples per PCM packet

struct _output_closer {
    void operator()(AVFormatContext *c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using _output_ptr = std::unique_ptr<AVFormatContext, _output_closer>;

// Pictures waiting for the converter, and converted ones for the encoder:
// few, so that a producer is held back by what the encoder can take.
constexpr size_t CONVERT_QUEUE = 3;
constexpr size_t ENCODE_QUEUE = 2;

// A bounded queue between two stages of the video pipeline, in order: push
// waits for room, pop for an item or the end (closed and empty).
template <typename T> class _stage_queue {
  public:
    explicit _stage_queue(size_t capacity) : m_capacity(capacity) {}
    void push(T item) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_room.wait(hold, [&] { return m_items.size() < m_capacity; });
        m_items.push_back(std::move(item));
        m_ready.notify_one();
    }
    bool pop(T *out) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_ready.wait(hold, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty()) return false;
        *out = std::move(m_items.front());
        m_items.pop_front();
        m_room.notify_one();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
        m_ready.notify_all();
    }
    bool full() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_items.size() >= m_capacity;
    }

  private:
    const size_t m_capacity;
    std::mutex m_lock;
    std::condition_variable m_room, m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
};

struct _picture {
    pmedia_video_frame *frame; // one reference
    int64_t pts;
};

AVPixelFormat _source_format(uint32_t pixel_format) {
    switch (pixel_format) {
    case PMEDIA_PIXEL_BGRA:
        return AV_PIX_FMT_BGRA;
    case PMEDIA_PIXEL_2VUY:
        return AV_PIX_FMT_UYVY422;
    case PMEDIA_PIXEL_420V:
        return AV_PIX_FMT_NV12;
    default:
        return AV_PIX_FMT_NONE;
    }
}

} // namespace

struct pmedia_movie_writer {
    ~pmedia_movie_writer();
    pmedia_movie_settings settings;
    std::string path;
    _output_ptr out;
    _pmedia_codec_ptr venc, aenc;
    AVStream *vst = nullptr, *ast = nullptr;
    _pmedia_frame_ptr aframe;
    _pmedia_packet_ptr vpacket, apacket;
    // Video runs as a pipeline: the caller's thread hands pictures to the
    // converter thread (to 4:2:0), which hands them to the encoder thread
    // (encoding and muxing). Converted frames go back to spare for reuse.
    _pmedia_sws_ptr sws; // the converter thread's
    AVPixelFormat sws_source = AV_PIX_FMT_NONE;
    _stage_queue<_picture> to_convert{CONVERT_QUEUE};
    _stage_queue<AVFrame *> to_encode{ENCODE_QUEUE};
    std::mutex spare_lock;
    std::vector<AVFrame *> spare;
    std::thread converter, encoder;
    int64_t last_vpts = INT64_MIN;
    // Each video packet lasts until the next one's decode time, so it is
    // muxed when the next one comes out of the encoder (held_vpacket until
    // then); the last one when the encoder is flushed, for as long as the
    // pictures' span asks (below). Times are of the encoder's time base.
    _pmedia_packet_ptr held_vpacket;
    bool vpacket_held = false;
    int64_t first_vpts = INT64_MIN;
    int64_t first_vdts = INT64_MIN;
    int64_t last_interval = 0;   // between the two latest pictures
    int64_t end_pts = INT64_MIN; // the session's end, when given
    // Fragmented output has no edit list: every track begins at its first
    // decode time. The video's first decode time is put video_lead ticks
    // before its first picture, the span the audio's priming takes, so that
    // the first picture and the first audio sample meet.
    bool fragmented = false;
    int64_t video_lead = 0;
    int64_t last_vdts = INT64_MIN;
    std::vector<float> fifo[2]; // audio waiting for a whole encoder frame
    int64_t fifo_pos = -1;      // sample position of fifo's first sample
    // Audio and video come from threads of their own: each producer side has
    // its lock, the muxer and the first failure one each.
    std::mutex video_lock, audio_lock, mux_lock, error_lock;
    std::atomic<int> error{0};
    char message[256] = "";
};

// Video packets of a fragmented movie: decode times from -video_lead on,
// rising by at least a tick, never after the packet's presentation. The
// encoder's own times are kept once they are later: only the first packets
// of a reordering encoder move.
static int _fragment_video_dts(pmedia_movie_writer *w, AVPacket *packet);

static int _fail(pmedia_movie_writer *w, int code, int av_error, const char *what) {
    std::lock_guard<std::mutex> hold(w->error_lock);
    if (!w->error) {
        _pmedia_describe(w->message, sizeof w->message, av_error, "%s", what);
        w->error = code;
    }
    return w->error;
}

// Muxes a packet of an encoder's time base.
static int _mux(pmedia_movie_writer *w, AVCodecContext *enc, AVStream *st, AVPacket *packet) {
    av_packet_rescale_ts(packet, enc->time_base, st->time_base);
    packet->stream_index = st->index;
    int rv;
    {
        std::lock_guard<std::mutex> hold(w->mux_lock);
        rv = av_interleaved_write_frame(w->out.get(), packet);
    }
    if (rv < 0) return _fail(w, PMEDIA_ERR_READ, rv, "cannot write the movie");
    return 0;
}

// A video packet from the encoder: the one held before it lasts until its
// decode time and is muxed; this one is held.
static int _video_packet(pmedia_movie_writer *w, AVPacket *packet) {
    int rv;
    if (w->fragmented && (rv = _fragment_video_dts(w, packet)) != 0) return rv;
    if (w->first_vdts == INT64_MIN) w->first_vdts = packet->dts;
    AVPacket *held = w->held_vpacket.get();
    if (w->vpacket_held) {
        held->duration = packet->dts - held->dts;
        w->vpacket_held = false;
        if ((rv = _mux(w, w->venc.get(), w->vst, held)) != 0) return rv;
    }
    av_packet_unref(held);
    av_packet_move_ref(held, packet);
    w->vpacket_held = true;
    return 0;
}

// Sends a frame (null: flush) to an encoder and muxes what comes out.
static int _encode(pmedia_movie_writer *w, AVCodecContext *enc, AVStream *st, AVFrame *frame) {
    int rv = avcodec_send_frame(enc, frame);
    if (rv < 0 && rv != AVERROR_EOF) return _fail(w, PMEDIA_ERR_DECODE, rv, "cannot encode");
    AVPacket *packet = st == w->vst ? w->vpacket.get() : w->apacket.get();
    for (;;) {
        rv = avcodec_receive_packet(enc, packet);
        if (rv == AVERROR(EAGAIN) || rv == AVERROR_EOF) return 0;
        if (rv < 0) return _fail(w, PMEDIA_ERR_DECODE, rv, "cannot encode");
        rv = st == w->vst ? _video_packet(w, packet) : _mux(w, enc, st, packet);
        if (rv != 0) return rv;
    }
}

static int _fragment_video_dts(pmedia_movie_writer *w, AVPacket *packet) {
    const int64_t dts =
        w->last_vdts == INT64_MIN ? -w->video_lead : std::max(packet->dts, w->last_vdts + 1);
    if (packet->pts == AV_NOPTS_VALUE || dts > packet->pts)
        return _fail(w, PMEDIA_ERR_DECODE, 0, "cannot order the video decode times");
    packet->dts = dts;
    w->last_vdts = dts;
    return 0;
}

static int _open_video(pmedia_movie_writer *w, char *message, size_t size) {
    const pmedia_movie_settings &s = w->settings;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        snprintf(message, size, "no H.264 encoder");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    w->venc.reset(avcodec_alloc_context3(codec));
    AVCodecContext *c = w->venc.get();
    const double fps = s.frame_rate > 0 ? s.frame_rate : DEFAULT_FPS;
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, VIDEO_TIMESCALE};
    c->framerate = av_d2q(fps, 100000);
    c->sample_aspect_ratio = {s.par_h, s.par_v};
    if (s.video_bitrate > 0) c->bit_rate = s.video_bitrate;
    int keyint = s.gop_length;
    if (s.gop_duration > 0) {
        const int by_duration = std::max(1, int(std::lround(s.gop_duration * fps)));
        if (keyint == 0 || by_duration < keyint) keyint = by_duration;
    }
    if (keyint > 0) c->gop_size = keyint;
    if (!s.frame_reordering) c->max_b_frames = 0;
    const char *profile = s.profile == 100  ? "high"
                          : s.profile == 77 ? "main"
                          : s.profile == 66 ? "baseline"
                                            : nullptr;
    if (profile) av_opt_set(c->priv_data, "profile", profile, 0);
    if (s.realtime) av_opt_set(c->priv_data, "preset", "veryfast", 0);
    if (w->out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rv = avcodec_open2(c, codec, nullptr);
    if (rv < 0) {
        _pmedia_describe(message, size, rv, "cannot open the H.264 encoder");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    w->vst = avformat_new_stream(w->out.get(), nullptr);
    avcodec_parameters_from_context(w->vst->codecpar, c);
    w->vst->time_base = {1, VIDEO_TIMESCALE};
    w->vst->sample_aspect_ratio = c->sample_aspect_ratio;
    if (s.orientation == 180) {
        int32_t *matrix = reinterpret_cast<int32_t *>(
            av_stream_new_side_data(w->vst, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (matrix) av_display_rotation_set(matrix, 180);
    }
    w->held_vpacket.reset(av_packet_alloc());
    if (!w->held_vpacket) {
        snprintf(message, size, "cannot allocate a video frame");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    return 0;
}

static int _open_audio(pmedia_movie_writer *w, char *message, size_t size) {
    const pmedia_movie_settings &s = w->settings;
    const AVCodec *codec = avcodec_find_encoder(s.aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
    if (!codec) {
        snprintf(message, size, "no audio encoder");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    w->aenc.reset(avcodec_alloc_context3(codec));
    AVCodecContext *c = w->aenc.get();
    c->sample_rate = s.sample_rate;
    av_channel_layout_default(&c->ch_layout, s.channels);
    c->sample_fmt = s.aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    c->time_base = {1, s.sample_rate};
    if (s.aac) c->bit_rate = s.audio_bitrate;
    if (w->out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rv = avcodec_open2(c, codec, nullptr);
    if (rv < 0) {
        _pmedia_describe(message, size, rv, "cannot open the audio encoder");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    w->ast = avformat_new_stream(w->out.get(), nullptr);
    avcodec_parameters_from_context(w->ast->codecpar, c);
    w->ast->time_base = c->time_base;
    w->aframe.reset(av_frame_alloc());
    w->aframe->format = c->sample_fmt;
    w->aframe->nb_samples = c->frame_size > 0 ? c->frame_size : PCM_FRAME;
    av_channel_layout_copy(&w->aframe->ch_layout, &c->ch_layout);
    w->aframe->sample_rate = c->sample_rate;
    if (av_frame_get_buffer(w->aframe.get(), 0) < 0) {
        snprintf(message, size, "cannot allocate an audio frame");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    return 0;
}

// A 4:2:0 frame of the movie's size to convert into: a spare one the
// encoder no longer reads, else a new one; null when memory runs out.
static AVFrame *_yuv_frame(pmedia_movie_writer *w) {
    AVFrame *f = nullptr;
    {
        std::lock_guard<std::mutex> hold(w->spare_lock);
        if (!w->spare.empty()) {
            f = w->spare.back();
            w->spare.pop_back();
        }
    }
    if (f && av_frame_is_writable(f)) return f;
    if (f)
        av_frame_unref(f); // the encoder still holds its buffers
    else if (!(f = av_frame_alloc()))
        return nullptr;
    const AVCodecContext *c = w->venc.get();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
    return f;
}

// The converter thread: pictures to 4:2:0 frames, in order. Pictures
// handed over before a failure of the writer are still converted and
// encoded: what was accepted stays in the movie.
static void _convert_loop(pmedia_movie_writer *w) {
    _picture p;
    while (w->to_convert.pop(&p)) {
        const pmedia_video_frame *frame = p.frame;
        const AVPixelFormat source = _source_format(frame->pixel_format);
        AVFrame *yuv = nullptr;
        if (!w->sws || w->sws_source != source) {
            w->sws.reset(sws_getContext(frame->width, frame->height, source, frame->width,
                                        frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr));
            w->sws_source = source;
            if (!w->sws) (void)_fail(w, PMEDIA_ERR_UNSUPPORTED, 0, "no pixel converter");
        }
        if (w->sws && !(yuv = _yuv_frame(w)))
            (void)_fail(w, PMEDIA_ERR_DECODE, AVERROR(ENOMEM), "cannot make a frame");
        if (yuv) {
            const uint8_t *src[4] = {frame->planes[0], frame->planes[1], nullptr, nullptr};
            const int strides[4] = {frame->strides[0], frame->strides[1], 0, 0};
            sws_scale(w->sws.get(), src, strides, 0, frame->height, yuv->data, yuv->linesize);
            yuv->pts = p.pts;
        }
        pmedia_video_frame_release(p.frame);
        if (yuv) w->to_encode.push(yuv);
    }
    w->to_encode.close();
}

// The encoder thread: frames into the encoder, its packets into the muxer.
static void _encode_loop(pmedia_movie_writer *w) {
    AVFrame *f;
    while (w->to_encode.pop(&f)) {
        (void)_encode(w, w->venc.get(), w->vst, f);
        std::lock_guard<std::mutex> hold(w->spare_lock);
        w->spare.push_back(f);
    }
}

// Ends the pipeline: every picture handed over is encoded first.
static void _stop_video(pmedia_movie_writer *w) {
    if (!w->converter.joinable()) return;
    w->to_convert.close();
    w->converter.join();
    w->encoder.join();
}

pmedia_movie_writer::~pmedia_movie_writer() {
    _stop_video(this);
    for (AVFrame *f : spare)
        av_frame_free(&f);
}

int pmedia_movie_writer_open(const char *path, const pmedia_movie_settings *settings,
                             pmedia_movie_writer **out, char *message, size_t size) {
    *out = nullptr;
    // FFmpeg's own lines stay off the log, as for the readers: failures
    // come back as texts of their own.
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<pmedia_movie_writer> w(new pmedia_movie_writer);
    w->settings = *settings;
    w->path = path;
    w->vpacket.reset(av_packet_alloc());
    w->apacket.reset(av_packet_alloc());
    AVFormatContext *raw = nullptr;
    int rv = avformat_alloc_output_context2(&raw, nullptr, "mov", path);
    if (rv < 0 || !raw) {
        _pmedia_describe(message, size, rv, "cannot make a movie muxer");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    w->out.reset(raw);
    // No automatic encoder entry: the metadata is exactly the caller's.
    raw->flags |= AVFMT_FLAG_BITEXACT;
    if (settings->video && (rv = _open_video(w.get(), message, size)) != 0) return rv;
    if (settings->audio && (rv = _open_audio(w.get(), message, size)) != 0) return rv;
    for (const auto &item : settings->metadata)
        av_dict_set(&raw->metadata, item.first.c_str(), item.second.c_str(), 0);
    AVDictionary *options = nullptr;
    std::string flags = "use_metadata_tags";
    if (settings->fragment_interval > 0) {
        // Fragments cut by time only; every fragment keeps its base data
        // offset and one moof holds all tracks.
        flags += "+empty_moov";
        av_dict_set_int(&options, "frag_duration", int64_t(settings->fragment_interval) * 1000000,
                        0);
    }
    av_dict_set(&options, "movflags", flags.c_str(), 0);
    if ((rv = avio_open(&raw->pb, path, AVIO_FLAG_WRITE)) < 0) {
        av_dict_free(&options);
        _pmedia_describe(message, size, rv, "cannot create %s", path);
        return PMEDIA_ERR_OPEN;
    }
    rv = avformat_write_header(raw, &options);
    av_dict_free(&options);
    if (rv < 0) {
        _pmedia_describe(message, size, rv, "cannot write the movie header");
        return PMEDIA_ERR_OPEN;
    }
    if (w->ast) w->ast->time_base = {1, settings->sample_rate};
    w->fragmented = settings->fragment_interval > 0;
    if (w->fragmented && w->venc && w->aenc && w->aenc->initial_padding > 0)
        w->video_lead = av_rescale_rnd(w->aenc->initial_padding, VIDEO_TIMESCALE,
                                       settings->sample_rate, AV_ROUND_NEAR_INF);
    if (settings->fragment_interval > 0) {
        // The movie atom is written now, before any fragment: readers of the
        // growing file see the metadata at once.
        avio_flush(raw->pb);
        if (pmedia_movie_relocate_metadata(path) < 0) {
            snprintf(message, size, "cannot rewrite the metadata of %s", path);
            return PMEDIA_ERR_OPEN;
        }
    }
    if (w->venc) {
        w->converter = std::thread(_convert_loop, w.get());
        w->encoder = std::thread(_encode_loop, w.get());
    }
    *out = w.release();
    return 0;
}

// How long the last picture lasts: until the session's end when that is
// later, else a frame period at a constant rate, else as long as the one
// before it (a frame period when it is the only one).
static int64_t _last_duration(const pmedia_movie_writer *w) {
    if (w->end_pts != INT64_MIN && w->end_pts > w->last_vpts) return w->end_pts - w->last_vpts;
    const double fps = w->settings.frame_rate > 0 ? w->settings.frame_rate : DEFAULT_FPS;
    const int64_t period = std::max<int64_t>(1, std::llround(VIDEO_TIMESCALE / fps));
    if (w->settings.constant_frame_rate || w->last_interval <= 0) return period;
    return w->last_interval;
}

int pmedia_movie_writer_append_video(pmedia_movie_writer *w, const pmedia_video_frame *frame,
                                     int64_t us) {
    std::lock_guard<std::mutex> hold(w->video_lock);
    if (w->error) return w->error;
    if (!w->venc) return _fail(w, PMEDIA_ERR_ARGUMENT, 0, "the movie has no video");
    const int64_t pts = av_rescale_q(us, {1, 1000000}, {1, VIDEO_TIMESCALE});
    if (pts <= w->last_vpts || us < 0) return 0;
    const AVPixelFormat source = _source_format(frame->pixel_format);
    if (source == AV_PIX_FMT_NONE || frame->width != w->settings.width ||
        frame->height != w->settings.height)
        return _fail(w, PMEDIA_ERR_ARGUMENT, 0, "picture of another size or format");
    if (w->first_vpts == INT64_MIN) w->first_vpts = pts;
    if (w->last_vpts != INT64_MIN) w->last_interval = pts - w->last_vpts;
    w->last_vpts = pts;
    // The picture is read by the converter later: it is kept by a reference
    // (the caller reuses it once it holds the only one). This waits while
    // the pipeline is full.
    pmedia_video_frame_retain(const_cast<pmedia_video_frame *>(frame));
    w->to_convert.push({const_cast<pmedia_video_frame *>(frame), pts});
    return w->error;
}

bool pmedia_movie_writer_video_ready(pmedia_movie_writer *w) {
    return w->venc && !w->error && !w->to_convert.full();
}

void pmedia_movie_writer_set_end(pmedia_movie_writer *w, int64_t us) {
    std::lock_guard<std::mutex> hold(w->video_lock);
    w->end_pts = av_rescale_q(us, {1, 1000000}, {1, VIDEO_TIMESCALE});
}

// Encodes whole frames from the fifo; with flush also the rest (AAC pads it).
static int _drain_audio(pmedia_movie_writer *w, bool flush) {
    AVFrame *f = w->aframe.get();
    const int frame_size = w->aenc->frame_size > 0 ? w->aenc->frame_size : PCM_FRAME;
    const int channels = w->settings.channels;
    while (!w->fifo[0].empty() && (flush || int(w->fifo[0].size()) >= frame_size)) {
        const int n = std::min<int>(frame_size, int(w->fifo[0].size()));
        int rv = av_frame_make_writable(f);
        if (rv < 0) return _fail(w, PMEDIA_ERR_DECODE, rv, "cannot make a frame");
        f->nb_samples = n;
        if (w->settings.aac) {
            for (int c = 0; c < channels; c++)
                memcpy(f->data[c], w->fifo[c].data(), size_t(n) * sizeof(float));
        } else {
            int16_t *o = reinterpret_cast<int16_t *>(f->data[0]);
            for (int i = 0; i < n; i++)
                for (int c = 0; c < channels; c++) {
                    const float v = w->fifo[c][size_t(i)];
                    const float scaled = std::nearbyint(v * 32768.0f);
                    *o++ = int16_t(!(v > -1.0f) ? -32768 : scaled > 32767.0f ? 32767 : scaled);
                }
        }
        f->pts = w->fifo_pos;
        for (int c = 0; c < channels; c++)
            w->fifo[c].erase(w->fifo[c].begin(), w->fifo[c].begin() + n);
        w->fifo_pos += n;
        if ((rv = _encode(w, w->aenc.get(), w->ast, f)) != 0) return rv;
    }
    return 0;
}

int pmedia_movie_writer_append_audio(pmedia_movie_writer *w, const float *const *planes,
                                     int32_t frames, int64_t position) {
    if (w->error) return w->error;
    if (!w->aenc) return _fail(w, PMEDIA_ERR_ARGUMENT, 0, "the movie has no audio");
    if (frames <= 0) return 0;
    if (w->fifo_pos < 0) {
        w->fifo_pos = position;
        if (w->fragmented && position > 0) {
            // Without an edit list the track would begin with this sample:
            // silence from the session start keeps it in its place.
            w->fifo_pos = 0;
            const int frame_size = w->aenc->frame_size > 0 ? w->aenc->frame_size : PCM_FRAME;
            for (int64_t left = position; left > 0;) {
                const int64_t n = std::min<int64_t>(left, int64_t(frame_size) * 16);
                for (int c = 0; c < w->settings.channels; c++)
                    w->fifo[c].insert(w->fifo[c].end(), size_t(n), 0.0f);
                left -= n;
                int rv = _drain_audio(w, false);
                if (rv != 0) return rv;
            }
        }
    }
    const int64_t expected = w->fifo_pos + int64_t(w->fifo[0].size());
    if (position != expected) return _fail(w, PMEDIA_ERR_ARGUMENT, 0, "non-contiguous audio");
    for (int c = 0; c < w->settings.channels; c++)
        w->fifo[c].insert(w->fifo[c].end(), planes[c], planes[c] + frames);
    return _drain_audio(w, false);
}

bool pmedia_movie_writer_failed(const pmedia_movie_writer *w) {
    return w->error != 0;
}

const char *pmedia_movie_writer_error(const pmedia_movie_writer *w) {
    return w->message;
}

int pmedia_movie_writer_finish(pmedia_movie_writer *raw) {
    std::unique_ptr<pmedia_movie_writer> w(raw);
    std::scoped_lock hold(w->video_lock, w->audio_lock);
    _stop_video(w.get());
    // The encoders are flushed and the trailer written even after a failure:
    // what was accepted before it stays readable.
    if (w->aenc) {
        (void)_drain_audio(w.get(), true);
        (void)_encode(w.get(), w->aenc.get(), w->ast, nullptr);
    }
    if (w->venc) {
        (void)_encode(w.get(), w->venc.get(), w->vst, nullptr);
        if (w->vpacket_held) {
            // The last packet in decode order ends the track where the
            // pictures' span ends: the decode times then add up to the
            // pictures' durations, the last one included.
            AVPacket *last = w->held_vpacket.get();
            const int64_t span = w->last_vpts + _last_duration(w.get()) - w->first_vpts;
            last->duration = std::max<int64_t>(1, span - (last->dts - w->first_vdts));
            w->vpacket_held = false;
            (void)_mux(w.get(), w->venc.get(), w->vst, last);
        }
    }
    int rv = av_write_trailer(w->out.get());
    if (rv < 0) (void)_fail(w.get(), PMEDIA_ERR_READ, rv, "cannot write the movie trailer");
    rv = avio_closep(&w->out->pb);
    if (rv < 0) (void)_fail(w.get(), PMEDIA_ERR_READ, rv, "cannot close the movie");
    if (pmedia_movie_relocate_metadata(w->path.c_str()) < 0)
        (void)_fail(w.get(), PMEDIA_ERR_READ, 0, "cannot rewrite the movie metadata");
    return w->error;
}
