// The video reader: a record of 28 operation slots to open a movie, learn
// its frame sizes, pixel aspect ratio, rotation, frame count, frame times,
// duration and start timecode, and to step through its frames and hand them
// to a mixer input. Times are microseconds; INT64_MIN is a time that does
// not exist. The base fills a few slots that work for every variant; the
// others stay empty until a variant fills them.
#pragma once

#include "mio_vframe_sink.h"

#include "cwutil_err.h"
#include "cwutil_obj.h"
#include "pmedia.h"

#include <cstdint>

struct mio_vreader;

constexpr int64_t MIO_NO_TIME = INT64_MIN;

// The code the video readers answer for a movie without a usable video
// track (none, or one too long for the frame table): -1051 of the main
// domain.
constexpr int MIO_ERR_NO_TRACK = CWU_ERR_BAD_URL_FORMAT;

struct mio_vreader {
    cwu_obj z;
    void (*set_path)(mio_vreader *reader, const char *path);
    int (*open)(mio_vreader *reader);
    void (*close)(mio_vreader *reader);
    float (*get_frame_rate)(mio_vreader *reader);
    void (*get_pic_size)(mio_vreader *reader, int32_t *width, int32_t *height);
    void (*get_isomorphic_size)(mio_vreader *reader, float *width, float *height);
    float (*get_pixel_aspect_ratio)(mio_vreader *reader);
    int32_t (*get_rotation)(mio_vreader *reader);
    int32_t (*get_frame_count)(mio_vreader *reader);
    int64_t (*get_frame_time)(mio_vreader *reader, int32_t index);
    int64_t (*get_duration)(mio_vreader *reader);
    int64_t (*get_start_timecode)(mio_vreader *reader);
    int32_t (*get_current_frame_index)(mio_vreader *reader);
    void (*set_current_frame_index)(mio_vreader *reader, int32_t index);
    int64_t (*get_current_frame_time)(mio_vreader *reader);
    int32_t (*get_frame_index_for_time)(mio_vreader *reader, int64_t us);
    void (*read_current_frame)(mio_vreader *reader);
    // The decoded frame, owned by the reader until its next step, or null.
    pmedia_video_frame *(*get_current_frame)(mio_vreader *reader);
    void (*push_current_frame)(mio_vreader *reader, mio_vframe_sink *context, int32_t channel);
    void (*clear_mixer_channel)(mio_vreader *reader, mio_vframe_sink *context, int32_t channel);
    bool (*move_to_time)(mio_vreader *reader, int64_t us);
    bool (*move_to_next_frame)(mio_vreader *reader);
    bool (*move_to_previous_frame)(mio_vreader *reader);
    int64_t (*get_next_frame_time)(mio_vreader *reader);
    int64_t (*get_previous_frame_time)(mio_vreader *reader);
    int (*reserved_query)(mio_vreader *reader);
    void (*relax)(mio_vreader *reader);
    bool (*is_relaxed)(mio_vreader *reader);
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class mio_vreader_class;

// Zeroes the slots and installs the base's: pixel aspect ratio 1, start
// timecode 0, the frame search by time, the next and previous frame times
// and reserved_query.
void mio_vreader_init(mio_vreader *reader);
