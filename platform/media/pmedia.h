// Media decoding over FFmpeg: the stand-in for the desktop platform's asset
// readers, sample buffers and pixel buffers. Audio comes out as 32-bit float
// non-interleaved PCM, video as 32-bit BGRA frames, each in a
// reference-counted buffer that keeps the decoded memory alive for as long
// as a user holds it.
//
// Results: 0 (or 1 with an item) on success, a negative PMEDIA_ERR_ code on
// failure; the failing call leaves a text that says what went wrong in the
// reader (pmedia_*_reader_error) or in the caller's message buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum {
    PMEDIA_ERR_OPEN = -1,        // the file cannot be opened or read as media
    PMEDIA_ERR_NO_STREAM = -2,   // no stream of the kind asked for
    PMEDIA_ERR_UNSUPPORTED = -3, // no decoder or converter for the stream
    PMEDIA_ERR_DECODE = -4,      // the stream's data cannot be decoded
    PMEDIA_ERR_READ = -5,        // reading the file failed after the open
    PMEDIA_ERR_ARGUMENT = -6,    // a call the reader cannot serve in its state
};

// Four-character codes, most significant byte first.
constexpr uint32_t pmedia_fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint32_t(uint8_t(d));
}
constexpr uint32_t PMEDIA_FORMAT_LPCM = pmedia_fourcc('l', 'p', 'c', 'm');
constexpr uint32_t PMEDIA_PIXEL_BGRA = pmedia_fourcc('B', 'G', 'R', 'A');
constexpr uint32_t PMEDIA_PIXEL_2VUY = pmedia_fourcc('2', 'v', 'u', 'y'); // packed 4:2:2, Cb Y Cr Y
constexpr uint32_t PMEDIA_PIXEL_420V =
    pmedia_fourcc('4', '2', '0', 'v'); // luma + interleaved chroma

// A time of value / timescale seconds.
struct pmedia_time {
    int64_t value;
    int32_t timescale; // 0: no time
};

// ---------------------------------------------------------------------------
// Decoded audio.

// Stream description of decoded PCM, as the platform describes linear PCM.
struct pmedia_audio_format {
    uint32_t format_id; // PMEDIA_FORMAT_LPCM
    int32_t sample_rate;
    int32_t channels;
    int32_t bits_per_channel;
    bool is_float;
    bool non_interleaved;
    bool big_endian;
};

// A run of decoded samples, one plane of floats per channel.
struct pmedia_audio_buffer {
    std::atomic<int32_t> refs;
    pmedia_audio_format format;
    int32_t sample_count; // per channel
    pmedia_time pts;      // presentation time; timescale = the sample rate
    float *const *planes; // format.channels planes
    void *impl;
};

void pmedia_audio_buffer_retain(pmedia_audio_buffer *buffer);
// The last release frees the decoded memory.
void pmedia_audio_buffer_release(pmedia_audio_buffer *buffer);
// A new buffer of zeroed owned planes (for tests and writers): null when
// memory runs out.
pmedia_audio_buffer *pmedia_audio_buffer_create(int32_t sample_rate, int32_t channels,
                                                int32_t sample_count);

struct pmedia_audio_info {
    int32_t sample_rate; // of the decoded output (settled by the first decoded run)
    int32_t channels;
    pmedia_time duration;  // of the stream, or of the file when the stream has none
    bool precise_duration; // false when only estimated from the bit rate
};

struct pmedia_audio_reader;

// Opens the first audio stream of the file in container order; decoded
// output is at required_rate, or at the stream's own rate for 0.
[[nodiscard]] int pmedia_audio_reader_open(const char *path, int32_t required_rate,
                                           pmedia_audio_reader **out, char *message,
                                           size_t message_size);
void pmedia_audio_reader_close(pmedia_audio_reader *reader);
const pmedia_audio_info *pmedia_audio_reader_info(const pmedia_audio_reader *reader);
// The next decoded run: 1 with a buffer (the caller owns one reference), 0
// at the clean end of the stream, or an error: a decode or read failure in
// the middle of the stream is reported, not taken for its end.
[[nodiscard]] int pmedia_audio_reader_next(pmedia_audio_reader *reader, pmedia_audio_buffer **out);
// The text of the reader's last failure.
const char *pmedia_audio_reader_error(const pmedia_audio_reader *reader);

// ---------------------------------------------------------------------------
// Decoded video.

struct pmedia_video_frame {
    std::atomic<int32_t> refs;
    uint32_t pixel_format; // PMEDIA_PIXEL_BGRA, _2VUY or _420V
    int32_t width;
    int32_t height;
    uint8_t *planes[2]; // BGRA and 2vuy: one plane; 420v: luma and chroma
    int32_t strides[2]; // bytes per row of each plane
    pmedia_time pts;
    void *impl;
};

void pmedia_video_frame_retain(pmedia_video_frame *frame);
void pmedia_video_frame_release(pmedia_video_frame *frame);
// A new frame with zeroed planes of the format (rows of width * bytes per
// pixel, chroma of 420v at half height), or null for a bad size or format or
// when memory runs out.
pmedia_video_frame *pmedia_video_frame_create(uint32_t pixel_format, int32_t width, int32_t height);

struct pmedia_video_info {
    int32_t width; // coded picture size of the decoder's output
    int32_t height;
    float nominal_frame_rate; // the stream's average frame rate, 0 when unknown
    pmedia_time duration;     // of the file, or of the stream when the file has none
    int32_t time_scale;       // ticks per second of the frame time stamps
};

struct pmedia_video_reader;

// Opens the first video stream of the file in container order (no decoding
// yet).
[[nodiscard]] int pmedia_video_reader_open(const char *path, pmedia_video_reader **out,
                                           char *message, size_t message_size);
void pmedia_video_reader_close(pmedia_video_reader *reader);
const pmedia_video_info *pmedia_video_reader_info(const pmedia_video_reader *reader);
// Starts decoding at a time: the first frame handed out is the one shown at
// that time (the last frame presented at or before it), then every later
// frame in presentation order.
[[nodiscard]] int pmedia_video_reader_start(pmedia_video_reader *reader, pmedia_time at);
// 1 with a BGRA frame (the caller owns one reference), 0 at the end, or an
// error; only after a start.
[[nodiscard]] int pmedia_video_reader_next(pmedia_video_reader *reader, pmedia_video_frame **out);
// Frees the decoder and its frames; a later start opens a new one.
void pmedia_video_reader_stop(pmedia_video_reader *reader);
bool pmedia_video_reader_started(const pmedia_video_reader *reader);
const char *pmedia_video_reader_error(const pmedia_video_reader *reader);
