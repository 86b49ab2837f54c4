// The audio reader: opens a movie or audio file and hands its first audio
// track out as PCM segments of 32-bit float non-interleaved samples, with the
// sample rate, the sample count and the file's own metadata (the QuickTime
// metadata keys of a movie, the info dictionary of a CAF file). Callers use
// the operation slots; each forwards to the platform reader behind it.
//
// Use: create; set_path (and set_sample_rate); open; read_segment until it
// answers 1; close; release. One thread at a time.
#pragma once

#include "mflow_flow.h"
#include "mflow_pcm_buf.h"

#include "cwutil_obj.h"

#include <cstdint>

struct mio_areader;
class MIOAudioReader;

struct mio_areader {
    cwu_obj z;
    // Path as UTF-8, or null; only while not opened (fatal assertion).
    void (*set_path)(mio_areader *reader, const char *path);
    // Output rate in Hz, 0 for the file's own; only while not opened.
    void (*set_sample_rate)(mio_areader *reader, uint32_t rate);
    // 0 (also when already open) or an error code.
    int (*open)(mio_areader *reader);
    void (*close)(mio_areader *reader);
    // 0 before open and after close.
    int32_t (*get_sample_rate)(mio_areader *reader);
    int64_t (*get_sample_count)(mio_areader *reader);
    int64_t (*get_sample_index)(mio_areader *reader);
    // A new text (free it) of one metadata value, or null.
    char *(*get_metadata_value)(mio_areader *reader, const char *key);
    // 0 with a segment (the caller owns one reference on each buffer), 1 at
    // the end of the track (seg untouched), or an error code (seg untouched).
    int (*read_segment)(mio_areader *reader, mflow_pcm_seg *seg);
    bool opened;
    bool stereo;
    MIOAudioReader *platform_reader; // owned
    cwu_obj_dealloc_fn super_dealloc;
};

// Results of read_segment besides errors.
enum {
    MIO_AREADER_SEGMENT = 0,
    MIO_AREADER_END = 1,
};

mio_areader *mio_areader_create(void);

// The pull source over an open reader, positioned on an audio time reference.
struct mio_areader_pullable {
    mflow_pcm_pullable z;
    bool _running;
    mio_areader *_reader; // one reference
    mflow_atime_ref ref;
    int64_t _start_time_us; // when the file's first sample plays on the reference
    int64_t _sample_offset;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class mio_areader_pullable_class;

mio_areader_pullable *mio_areader_pullable_create(mio_areader *reader);
// Only while not running (fatal assertion).
void mio_areader_pullable_start_time_us(mio_areader_pullable *pullable, int64_t us);
