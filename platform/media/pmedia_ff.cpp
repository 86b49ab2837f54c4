// The shared FFmpeg steps of the readers.
#include "pmedia_ff.h"

#include "pmedia.h"

#include <cstdio>

// Opens a media file and a decoder for one of its streams, then draws decoded frames from it on
// demand. Readers open the input, choose a stream and open its decoder, in that order, with
// failures described in the caller's message. Afterwards _pmedia_receive asks the decoder first
// and calls _feed when it wants input. The end comes in two steps: input_done when the file is
// read out, decoder_done when the decoder has given up its last frames. Failures while decoding
// are described in d->error.
void _pmedia_describe(char *message, size_t size, int av_error, const char *format, ...) {
    if (!message || size == 0) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, size, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, which may exceed size. The FFmpeg text is
    // added if ": ", one character and the terminator fit: with size 64, up to n = 60.
    if (av_error == 0 || n < 0 || static_cast<size_t>(n) + 3 >= size) return;
    char text[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(av_error, text, sizeof text);
    snprintf(message + n, size - static_cast<size_t>(n), ": %s", text);
}

int _pmedia_open_input(const char *path, _pmedia_format_ptr *out, char *message, size_t size) {
    // Quiet: FFmpeg's own lines would go to stderr for every damaged file.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *raw = nullptr;
    int rc = avformat_open_input(&raw, path, nullptr, nullptr);
    if (rc < 0) {
        _pmedia_describe(message, size, rc, "cannot open %s", path);
        return PMEDIA_ERR_OPEN;
    }
    // Owned from here on; a failed avformat_open_input has already freed its context.
    _pmedia_format_ptr format(raw);
    // Reads ahead into the file to fill in stream parameters the header may lack.
    rc = avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) {
        _pmedia_describe(message, size, rc, "cannot read the streams of %s", path);
        return PMEDIA_ERR_OPEN;
    }
    *out = std::move(format);
    return 0;
}

// Returns the lowest matching index, or -1 when no stream is of this kind.
int _pmedia_first_stream(const AVFormatContext *format, AVMediaType kind) {
    for (unsigned i = 0; i < format->nb_streams; i++)
        if (format->streams[i]->codecpar->codec_type == kind) return static_cast<int>(i);
    return -1;
}

int _pmedia_open_decoder(const AVStream *stream, _pmedia_codec_ptr *out, char *message,
                         size_t size) {
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        _pmedia_describe(message, size, 0, "no decoder for %s",
                         avcodec_get_name(stream->codecpar->codec_id));
        return PMEDIA_ERR_UNSUPPORTED;
    }
    _pmedia_codec_ptr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        _pmedia_describe(message, size, AVERROR(ENOMEM), "cannot allocate a decoder");
        return PMEDIA_ERR_UNSUPPORTED;
    }
    int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    // Copying the parameters and opening the decoder share the error report below.
    if (rc >= 0) {
        // Tells the decoder the unit of the packets' timestamps.
        ctx->pkt_timebase = stream->time_base;
        // One thread: frames come back in order, one at a time, at once.
        ctx->thread_count = 1;
        rc = avcodec_open2(ctx.get(), codec, nullptr);
    }
    if (rc < 0) {
        _pmedia_describe(message, size, rc, "cannot open the %s decoder", codec->name);
        return PMEDIA_ERR_UNSUPPORTED;
    }
    *out = std::move(ctx);
    return 0;
}

// Hands code back so that callers can record and return in one statement.
int _pmedia_fail(_pmedia_decoding *d, int code, int av_error, const char *what) {
    _pmedia_describe(d->error, sizeof d->error, av_error, "%s", what);
    return code;
}

// Hands the next packet of the stream to the decoder, or the end of input.
static int _feed(_pmedia_decoding *d, const char *kind) {
    char what[64];
    for (;;) {
        int rc = av_read_frame(d->format.get(), d->packet.get());
        if (rc == AVERROR_EOF) {
            // Set before draining, so that _pmedia_receive does not ask for more input.
            d->input_done = true;
            // A null packet starts draining; without it, frames the decoder holds back would not
            // come out. AVERROR_EOF means draining had already begun.
            rc = avcodec_send_packet(d->codec.get(), nullptr);
            if (rc < 0 && rc != AVERROR_EOF)
                return _pmedia_fail(d, PMEDIA_ERR_DECODE, rc, "cannot drain the decoder");
            return 0;
        }
        if (rc < 0) {
            snprintf(what, sizeof what, "cannot read the %s stream", kind);
            return _pmedia_fail(d, PMEDIA_ERR_READ, rc, what);
        }
        // The file may interleave other streams. Their packets are released before the next read
        // reuses the packet.
        if (d->packet->stream_index != d->stream) {
            av_packet_unref(d->packet.get());
            continue;
        }
        // Called after the decoder reported that it needs input, so it has room for a packet. It
        // keeps its own reference, so ours is dropped whatever the result.
        rc = avcodec_send_packet(d->codec.get(), d->packet.get());
        av_packet_unref(d->packet.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            snprintf(what, sizeof what, "cannot decode the %s stream", kind);
            return _pmedia_fail(d, PMEDIA_ERR_DECODE, rc, what);
        }
        return 0;
    }
}

// Returns 1 with a frame in d->frame, 0 at the end, or a negative code. After the end, further
// calls return 0 without touching the decoder.
int _pmedia_receive(_pmedia_decoding *d, const char *kind) {
    while (!d->decoder_done) {
        int rc = avcodec_receive_frame(d->codec.get(), d->frame.get());
        if (rc == 0) return 1;
        if (rc == AVERROR(EAGAIN)) {
            // A draining decoder gives frames or AVERROR_EOF; asking for input now would otherwise
            // loop without end.
            if (d->input_done)
                return _pmedia_fail(d, PMEDIA_ERR_DECODE, 0,
                                    "the decoder wants input after the end");
            // One packet may not complete a frame, so the loop receives again and feeds more as
            // needed.
            rc = _feed(d, kind);
            if (rc < 0) return rc;
            continue;
        }
        if (rc == AVERROR_EOF) {
            d->decoder_done = true;
            break;
        }
        char what[64];
        snprintf(what, sizeof what, "cannot decode the %s stream", kind);
        return _pmedia_fail(d, PMEDIA_ERR_DECODE, rc, what);
    }
    return 0;
}
