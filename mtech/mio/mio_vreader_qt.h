// The video reader's geometry and timing from the system's own container
// reader: the first H.264 track's description and a table of every frame's
// presentation time, sorted. Abstract: the platform reader derives from it.
#pragma once

#include "mio_vreader.h"

#include "cwutil_media.h"

#include <cstdint>

// Simple frame table entry: bit 31 sync frame, bits 0 to 30 presentation
// time in track ticks.
constexpr uint32_t MIO_VREADER_QT_SYNC = 0x80000000u;
constexpr uint32_t MIO_VREADER_QT_PTS_MASK = 0x7fffffffu;
// Presentation times of the simple table stay below this many ticks.
constexpr int64_t MIO_VREADER_QT_PTS_LIMIT = int64_t(1) << 31;

struct mio_vreader_qt_ext_sample {
    bool sync;
    int32_t size;
    int64_t dts;
    int64_t pts;
};

struct mio_vreader_qt {
    mio_vreader z;
    bool ext_samples;
    int32_t rotation;
    float isomorphic_width;
    float isomorphic_height;
    int32_t pic_width;
    int32_t pic_height;
    float pixel_aspect; // NaN when the track has none
    int32_t time_scale;
    cwu_ratio_i64 start_pts;
    int64_t track_end; // largest presentation end of the frames, in ticks
    struct {
        uint32_t *items;
        int32_t count;
        int32_t capacity;
    } samples;
    struct {
        mio_vreader_qt_ext_sample *items;
        int32_t count;
        int32_t capacity;
    } ext_sample_list;
    cwu_ratio_i32 us_ratio; // 1,000,000 : time_scale, reduced
    int32_t tolerance;      // ticks
    // The movie header's duration, {0, 0} when it has none (an empty moov).
    int64_t movie_duration;
    int32_t movie_time_scale;
    cwu_obj_dealloc_fn super_dealloc;
};

void mio_vreader_qt_init(mio_vreader_qt *reader);
// Fills the fields from the file (a movie or a recording directory) with the
// simple or the extended frame table: 0 or an error code.
[[nodiscard]] int _mio_vreader_qt_read_metadata(mio_vreader_qt *reader, const char *path,
                                                bool extended);
// Empties (and frees) the simple frame table.
void _mio_vreader_qt_free_samples(mio_vreader_qt *reader);
// Ticks of the track as microseconds, rounded, halves away from zero.
int64_t _mio_vreader_qt_ticks_to_us(const mio_vreader_qt *reader, int64_t ticks);
