// Holders of FFmpeg's objects and the shared steps of the audio and video
// readers (open a file, find a stream, open its decoder).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include <cstdarg>
#include <cstddef>
#include <memory>

struct _pmedia_format_closer {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct _pmedia_codec_freer {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct _pmedia_frame_freer {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct _pmedia_packet_freer {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct _pmedia_sws_freer {
    void operator()(SwsContext *c) const { sws_freeContext(c); }
};
using _pmedia_format_ptr = std::unique_ptr<AVFormatContext, _pmedia_format_closer>;
using _pmedia_codec_ptr = std::unique_ptr<AVCodecContext, _pmedia_codec_freer>;
using _pmedia_frame_ptr = std::unique_ptr<AVFrame, _pmedia_frame_freer>;
using _pmedia_packet_ptr = std::unique_ptr<AVPacket, _pmedia_packet_freer>;
using _pmedia_sws_ptr = std::unique_ptr<SwsContext, _pmedia_sws_freer>;

// Writes "what: FFmpeg's text of the error" into message (when given).
void _pmedia_describe(char *message, size_t size, int av_error, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Opens the file and reads its stream information: 0 or PMEDIA_ERR_OPEN.
int _pmedia_open_input(const char *path, _pmedia_format_ptr *out, char *message, size_t size);
// The first stream of the kind in container order, or -1.
int _pmedia_first_stream(const AVFormatContext *format, AVMediaType kind);
// A decoder opened on the stream's parameters: 0, PMEDIA_ERR_UNSUPPORTED.
int _pmedia_open_decoder(const AVStream *stream, _pmedia_codec_ptr *out, char *message,
                         size_t size);

// The decoding of one stream of a file: packets of the stream go to the
// decoder, frames come out in presentation order.
struct _pmedia_decoding {
    _pmedia_format_ptr format;
    _pmedia_codec_ptr codec;
    _pmedia_packet_ptr packet;
    _pmedia_frame_ptr frame;
    int stream = -1;
    bool input_done = false;
    bool decoder_done = false;
    char error[256] = "";
};

// Records the failure's text in the decoding and returns code.
int _pmedia_fail(_pmedia_decoding *d, int code, int av_error, const char *what);
// The next decoded frame into d->frame: 1, 0 once the decoder is drained, or
// PMEDIA_ERR_READ / PMEDIA_ERR_DECODE for a failure in the middle of the
// stream. kind names the stream in the texts ("audio", "video").
int _pmedia_receive(_pmedia_decoding *d, const char *kind);
