// Audio decoding: libavformat reads the first audio stream, libavcodec
// decodes it and libswresample brings it to 32-bit float planar PCM at the
// output rate. Decoded frames that already have that form are handed out as
// they are (a new reference on the decoder's frame), without a copy.
#include "pmedia.h"
#include "pmedia_ff.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Pulls PCM buffers from an audio file one call at a time. Opening builds the demuxer and decoder;
// each call to next receives decoded frames and gives them to _produce, which either moves the
// frame out or runs it through a converter made on first need. Once the decoder has ended, next
// drains the converter. Timestamps count output samples from 0 and ignore the stream's own. A
// buffer owns its frame and is reference counted, so it outlives the reader.
struct _swr_freer {
    void operator()(SwrContext *s) const { swr_free(&s); }
};
using _swr_ptr = std::unique_ptr<SwrContext, _swr_freer>;

// The buffer's decoded memory: an FFmpeg frame of planar floats.
struct _audio_impl {
    // Owned: the planes given to callers point into this frame, so it is freed with the last
    // reference and not before.
    AVFrame *frame;
};

} // namespace

struct pmedia_audio_reader {
    _pmedia_decoding d;
    // Null until a frame needs converting. Once set, later frames go through it too, because it
    // may still hold earlier samples.
    _swr_ptr swr;
    // The input form the converter was made for.
    int swr_format = -1;
    int swr_rate = 0;
    int swr_channels = 0;
    // Set when a drain brings nothing more; further calls to next then return 0 without asking the
    // converter again.
    bool swr_flushed = false;
    // Without a required rate the first decoded frame's rate is the output
    // rate: a decoder may double the stream's (AAC with spectral band
    // replication).
    bool rate_from_frames = false;
    // Keeps the output rate from being taken from a second frame.
    bool seen_frame = false;
    // Position of the next buffer, in samples at the output rate.
    int64_t next_pts = 0;
    pmedia_audio_info info{};
};

// Takes over the frame in either case: on failure it is freed here, so callers must not free it
// again.
static pmedia_audio_buffer *_wrap(AVFrame *frame, int32_t rate, int64_t pts) {
    pmedia_audio_buffer *b = new (std::nothrow) pmedia_audio_buffer;
    _audio_impl *impl = new (std::nothrow) _audio_impl;
    if (!b || !impl) {
        delete b;
        delete impl;
        av_frame_free(&frame);
        return nullptr;
    }
    // From here the frame belongs to the buffer, and the count of 1 set next is the caller's
    // reference.
    impl->frame = frame;
    b->refs.store(1);
    b->format = {PMEDIA_FORMAT_LPCM, rate, frame->ch_layout.nb_channels, 32, true, true, false};
    b->sample_count = frame->nb_samples;
    // The rate is the time scale: pts 22050 at 44100 Hz lies half a second in.
    b->pts = {pts, rate};
    // extended_data reaches every plane, while the frame's fixed data array has room for 8.
    b->planes = reinterpret_cast<float *const *>(frame->extended_data);
    b->impl = impl;
    return b;
}

void pmedia_audio_buffer_retain(pmedia_audio_buffer *buffer) {
    buffer->refs.fetch_add(1);
}

void pmedia_audio_buffer_release(pmedia_audio_buffer *buffer) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (buffer->refs.fetch_sub(1) != 1) return;
    _audio_impl *impl = static_cast<_audio_impl *>(buffer->impl);
    av_frame_free(&impl->frame);
    delete impl;
    delete buffer;
}

static AVFrame *_new_planar_frame(int32_t rate, const AVChannelLayout *layout, int32_t samples) {
    AVFrame *f = av_frame_alloc();
    if (!f) return nullptr;
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = rate;
    // av_frame_get_buffer refuses a count of 0, so at least one sample is allocated; the requested
    // count is put back below.
    f->nb_samples = samples > 0 ? samples : 1;
    if (av_channel_layout_copy(&f->ch_layout, layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    f->nb_samples = samples;
    return f;
}

// Makes a silent buffer at time 0, or returns null for arguments out of range or when memory runs
// out.
pmedia_audio_buffer *pmedia_audio_buffer_create(int32_t sample_rate, int32_t channels,
                                                int32_t sample_count) {
    if (sample_rate <= 0 || channels <= 0 || channels > 64 || sample_count < 0) return nullptr;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    AVFrame *f = _new_planar_frame(sample_rate, &layout, sample_count);
    av_channel_layout_uninit(&layout);
    if (!f) return nullptr;
    // The allocated planes are not cleared by FFmpeg, so silence has to be written.
    for (int c = 0; c < channels; c++)
        memset(f->extended_data[c], 0, static_cast<size_t>(sample_count) * sizeof(float));
    return _wrap(f, sample_rate, 0);
}

static int _fail(pmedia_audio_reader *me, int code, int av_error, const char *what) {
    return _pmedia_fail(&me->d, code, av_error, what);
}

int pmedia_audio_reader_open(const char *path, int32_t required_rate, pmedia_audio_reader **out,
                             char *message, size_t message_size) {
    *out = nullptr;
    if (!path || required_rate < 0) {
        _pmedia_describe(message, message_size, 0, "no path or a negative rate");
        return PMEDIA_ERR_ARGUMENT;
    }
    // Holds the reader until the end, so that each early return frees whatever was opened and *out
    // stays null.
    std::unique_ptr<pmedia_audio_reader> me(new (std::nothrow) pmedia_audio_reader);
    if (!me) return PMEDIA_ERR_OPEN;
    int rc = _pmedia_open_input(path, &me->d.format, message, message_size);
    if (rc < 0) return rc;
    me->d.stream = _pmedia_first_stream(me->d.format.get(), AVMEDIA_TYPE_AUDIO);
    if (me->d.stream < 0) {
        _pmedia_describe(message, message_size, 0, "no audio stream in %s", path);
        return PMEDIA_ERR_NO_STREAM;
    }
    const AVStream *st = me->d.format->streams[me->d.stream];
    rc = _pmedia_open_decoder(st, &me->d.codec, message, message_size);
    if (rc < 0) return rc;
    me->d.packet.reset(av_packet_alloc());
    me->d.frame.reset(av_frame_alloc());
    if (!me->d.packet || !me->d.frame) return PMEDIA_ERR_OPEN;

    const AVCodecParameters *par = st->codecpar;
    if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) {
        _pmedia_describe(message, message_size, 0, "audio stream without rate or channels");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    // Provisional when no rate is required: a stream that declares 24000 Hz but decodes to 48000
    // Hz changes this to 48000 at its first frame, in _produce.
    me->info.sample_rate = required_rate ? required_rate : par->sample_rate;
    me->rate_from_frames = required_rate == 0;
    me->info.channels = par->ch_layout.nb_channels;
    int64_t value = 0;
    // The duration counts time base units, so 441000 units of 1/44100 become 441000 over 44100,
    // ten seconds. If it is unset or the product overflows, the container's duration in
    // microseconds serves; without either, the zero from initialisation stays.
    if (st->duration != AV_NOPTS_VALUE && st->duration >= 0 && st->time_base.den > 0 &&
        !__builtin_mul_overflow(st->duration, int64_t(st->time_base.num), &value)) {
        me->info.duration = {value, st->time_base.den};
    } else if (me->d.format->duration != AV_NOPTS_VALUE && me->d.format->duration >= 0) {
        me->info.duration = {me->d.format->duration, AV_TIME_BASE};
    }
    // A duration worked out from the bit rate is an estimate and is reported as not precise.
    me->info.precise_duration =
        me->d.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    *out = me.release();
    return 0;
}

// Buffers already handed out stay valid, since they hold their own frames. Null is allowed.
void pmedia_audio_reader_close(pmedia_audio_reader *reader) {
    delete reader;
}

// The pointer leads into the reader and lasts as long as it does. Without a required rate,
// sample_rate may change during the first call to next.
const pmedia_audio_info *pmedia_audio_reader_info(const pmedia_audio_reader *reader) {
    return &reader->info;
}

const char *pmedia_audio_reader_error(const pmedia_audio_reader *reader) {
    return reader->d.error;
}

// Builds the converter from the first frame that needs one. A frame that knows just its channel
// count gets the default layout for it, stereo for 2.
static int _make_converter(pmedia_audio_reader *me, const AVFrame *f) {
    AVChannelLayout in;
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, f->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
        return _fail(me, PMEDIA_ERR_UNSUPPORTED, AVERROR(ENOMEM), "cannot copy a channel layout");
    SwrContext *raw = nullptr;
    // The same layout on both sides keeps the channels unmixed; the sample format and the rate are
    // what changes.
    int rc =
        swr_alloc_set_opts2(&raw, &in, AV_SAMPLE_FMT_FLTP, me->info.sample_rate, &in,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    // Owned before rc is tested, so a failed swr_init cannot leak it.
    me->swr.reset(raw);
    if (rc >= 0) rc = swr_init(raw);
    if (rc < 0) return _fail(me, PMEDIA_ERR_UNSUPPORTED, rc, "cannot convert the audio samples");
    // Kept so that _produce can refuse a later frame in another form.
    me->swr_format = f->format;
    me->swr_rate = f->sample_rate;
    me->swr_channels = f->ch_layout.nb_channels;
    return 0;
}

// Converts the frame (null: what the converter still holds) into a new
// buffer; *out stays null when nothing came out.
static int _convert(pmedia_audio_reader *me, const AVFrame *f, pmedia_audio_buffer **out) {
    const int in_samples = f ? f->nb_samples : 0;
    // An upper bound that includes samples held from earlier calls: 1024 samples going from 44100
    // to 48000 Hz need about 1115, plus those held.
    const int room = swr_get_out_samples(me->swr.get(), in_samples);
    if (room < 0) return _fail(me, PMEDIA_ERR_UNSUPPORTED, room, "cannot size converted samples");
    if (room == 0) return 0;
    AVChannelLayout layout;
    // A drain has no frame to ask, so the channel count comes from the one stored with the
    // converter.
    av_channel_layout_default(&layout, me->swr_channels);
    AVFrame *o = _new_planar_frame(me->info.sample_rate, &layout, room);
    av_channel_layout_uninit(&layout);
    if (!o) return _fail(me, PMEDIA_ERR_DECODE, AVERROR(ENOMEM), "cannot allocate samples");
    // A null input tells the converter to give up its held samples. The result counts samples per
    // channel and may be less than room.
    int n = swr_convert(me->swr.get(), o->extended_data, room,
                        f ? const_cast<const uint8_t **>(f->extended_data) : nullptr, in_samples);
    // Zero is no error: the resampler may keep a short input back, and next then goes on to the
    // following frame.
    if (n <= 0) {
        av_frame_free(&o);
        return n < 0 ? _fail(me, PMEDIA_ERR_DECODE, n, "cannot convert the audio samples") : 0;
    }
    o->nb_samples = n;
    *out = _wrap(o, me->info.sample_rate, me->next_pts);
    if (!*out) return _fail(me, PMEDIA_ERR_DECODE, AVERROR(ENOMEM), "cannot allocate a buffer");
    // Advances by what came out, not by what went in, so buffers follow each other without gaps at
    // the output rate.
    me->next_pts += n;
    return 0;
}

// The decoded frame as a buffer: passed on as it is when it is planar float
// at the output rate, else converted.
static int _produce(pmedia_audio_reader *me, pmedia_audio_buffer **out) {
    AVFrame *f = me->d.frame.get();
    if (!me->seen_frame && me->rate_from_frames && f->sample_rate > 0)
        me->info.sample_rate = f->sample_rate;
    me->seen_frame = true;
    // info.channels is already known to the caller and must hold for each buffer.
    if (f->ch_layout.nb_channels != me->info.channels)
        return _fail(me, PMEDIA_ERR_UNSUPPORTED, 0, "the channel count changes in the stream");
    // Passing a frame around an existing converter would put it ahead of samples still held there,
    // hence the test for null.
    if (!me->swr && f->format == AV_SAMPLE_FMT_FLTP && f->sample_rate == me->info.sample_rate) {
        if (f->nb_samples <= 0) return 0;
        AVFrame *copy = av_frame_alloc();
        if (!copy) return _fail(me, PMEDIA_ERR_DECODE, AVERROR(ENOMEM), "cannot allocate a frame");
        // Moves the references and leaves the decoder's frame blank for the next receive. The
        // count is read before _wrap, which may free the frame.
        av_frame_move_ref(copy, f);
        const int n = copy->nb_samples;
        *out = _wrap(copy, me->info.sample_rate, me->next_pts);
        if (!*out) return _fail(me, PMEDIA_ERR_DECODE, AVERROR(ENOMEM), "cannot allocate a buffer");
        me->next_pts += n;
        return 0;
    }
    if (!me->swr) {
        int rc = _make_converter(me, f);
        if (rc < 0) return rc;
    } else if (f->format != me->swr_format || f->sample_rate != me->swr_rate) {
        // The converter was set up for one input form and would misread another.
        return _fail(me, PMEDIA_ERR_UNSUPPORTED, 0, "the sample format changes in the stream");
    }
    int rc = _convert(me, f, out);
    av_frame_unref(f);
    return rc;
}

// Returns 1 with a buffer the caller must release, 0 at the end, or a negative code.
int pmedia_audio_reader_next(pmedia_audio_reader *me, pmedia_audio_buffer **out) {
    *out = nullptr;
    // Loops because a decoded frame can yield no buffer.
    for (;;) {
        int rc = _pmedia_receive(&me->d, "audio");
        if (rc < 0) return rc;
        if (rc == 0) break;
        rc = _produce(me, out);
        if (rc < 0) return rc;
        if (*out) return 1;
    }
    // The converter keeps samples back for resampling: they come out last.
    if (me->swr && !me->swr_flushed) {
        int rc = _convert(me, nullptr, out);
        if (rc < 0) return rc;
        if (*out) return 1;
        me->swr_flushed = true;
    }
    return 0;
}
