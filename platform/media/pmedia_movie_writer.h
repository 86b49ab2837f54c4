// A QuickTime movie written through FFmpeg: the stand-in for the platform's
// asset writer. H.264 video (libx264), AAC or 16-bit PCM audio, metadata
// items in the QuickTime key space (moov/meta with an mdta handler), and
// movie fragments when asked. Encoding runs in the append calls, so an input
// is ready whenever the writer has not failed.
//
// Times: video at µs from the session start, audio at sample positions from
// the session start; earlier data is dropped.
#pragma once

#include "pmedia.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct pmedia_movie_settings {
    bool video = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t video_bitrate = 0;        // bits per second, 0: the encoder's quality default
    int32_t gop_length = 0;           // frames between key frames at most, 0: none
    float gop_duration = 0;           // seconds between key frames at most, 0: none
    float frame_rate = 0;             // expected frames per second, 0: 30
    bool constant_frame_rate = false; // frames come at 1 / frame_rate steps
    bool frame_reordering = true;     // B-frames allowed
    int32_t profile = 0;              // 66, 77, 100 or 0 for the encoder's choice
    int32_t par_h = 1, par_v = 1;     // pixel aspect ratio as spacing pair
    int32_t orientation = 0;          // 180 rotates, other values leave it
    bool realtime = false;            // favour encoding speed
    bool audio = false;
    bool aac = false; // else 16-bit PCM
    int32_t audio_bitrate = 128000;
    int32_t sample_rate = 44100;
    int32_t channels = 2;
    float fragment_interval = 0; // seconds; above 0 writes movie fragments
    std::vector<std::pair<std::string, std::string>> metadata; // QuickTime key → text
};

struct pmedia_movie_writer;

// Creates the file (replacing one that exists) and writes its header: 0 or
// PMEDIA_ERR_OPEN / PMEDIA_ERR_UNSUPPORTED (message says why).
[[nodiscard]] int pmedia_movie_writer_open(const char *path, const pmedia_movie_settings *settings,
                                           pmedia_movie_writer **out, char *message,
                                           size_t message_size);
// Encodes one picture (BGRA, 2vuy or 420v of the movie's size) shown at us.
// A picture not later than the one before is dropped (0). 0, or a negative
// code once the writer has failed. Conversion and encoding run on threads
// of the writer's own, in the order of the calls: the writer keeps a
// reference on the picture until it is converted (a caller reuses a picture
// only once it holds the sole reference again), and the call waits while
// the pictures handed over fill the pipeline. Each picture lasts until the next one;
// the last one until the session's end (pmedia_movie_writer_set_end), else
// one frame period at a constant frame rate, else as long as the one before.
//
// Fragmented movies carry no edit list: the first picture is presented
// after the audio encoder's priming samples, where the first audio sample
// is, and audio that begins after the session start is preceded by
// silence, so that both tracks keep the session's time line.
[[nodiscard]] int pmedia_movie_writer_append_video(pmedia_movie_writer *w,
                                                   const pmedia_video_frame *frame, int64_t us);
// Encodes frames of non-interleaved float audio with one plane per movie
// channel starting at a sample position; positions must follow on. 0, or a
// negative code once the writer has failed.
[[nodiscard]] int pmedia_movie_writer_append_audio(pmedia_movie_writer *w,
                                                   const float *const *planes, int32_t frames,
                                                   int64_t position);
// True when a picture handed over now would not wait: the pipeline has
// room and the writer has not failed.
bool pmedia_movie_writer_video_ready(pmedia_movie_writer *w);
// The session's end, in µs from its start like the pictures' times: the
// last picture lasts until then.
void pmedia_movie_writer_set_end(pmedia_movie_writer *w, int64_t us);
bool pmedia_movie_writer_failed(const pmedia_movie_writer *w);
const char *pmedia_movie_writer_error(const pmedia_movie_writer *w);
// Flushes the encoders, writes the trailer and closes the file; the record
// is freed in any case. 0 or the first failure's code.
[[nodiscard]] int pmedia_movie_writer_finish(pmedia_movie_writer *w);

// Rewrites a movie's metadata from the ISO form FFmpeg writes
// (moov/udta/meta with version and flags) into the QuickTime form
// (moov/meta) plus a free atom, in place and of the same size, so that no
// offset in the file moves. 1 when rewritten, 0 when there was nothing to
// rewrite, PMEDIA_ERR_READ when the file cannot be read or written.
[[nodiscard]] int pmedia_movie_relocate_metadata(const char *path);
