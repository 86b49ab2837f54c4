// The media writer interface: settings, start and end times, push sinks for
// audio and video, start, readiness and close, and a list of UTF-8 metadata
// entries that every writer stores in its file. mio_mwriter_create picks the
// writer by the path's extension: the CAF audio writer for "caf", the movie
// writer (H.264, AAC or 16-bit PCM, QuickTime metadata) otherwise.
//
// Use: create; settings and metadata; start; sinks begin, push, end;
// end_session (optional); close; release. A sink holds a reference on its
// writer; the writer must not be destroyed while a sink is active.
#pragma once

#include "mflow_flow.h"

#include "cwutil_obj.h"
#include "pdispatch.h"

#include <cstdint>

struct mio_mwriter;

typedef void (*mio_mwriter_start_fn)(void *context, int64_t start_us);
typedef void (*mio_mwriter_done_fn)(void *context);

enum {
    MIO_MWRITER_META_UTF8 = 1,
};

// Audio encodings of set_audio_encoding.
enum {
    MIO_MWRITER_AUDIO_PCM = 0,
    MIO_MWRITER_AUDIO_AAC = 1,
};

// Sample formats of set_audio_sample_format (other values: 16-bit integer).
enum {
    MIO_MWRITER_SAMPLE_FLOAT = 1,
};

// Bits of get_readiness and wait_ready: set while that input cannot take
// more data (or is missing).
enum {
    MIO_MWRITER_AUDIO_BUSY = 1 << 0,
    MIO_MWRITER_VIDEO_BUSY = 1 << 8,
};

// wait_ready's timeout that waits without limit.
constexpr unsigned MIO_MWRITER_WAIT_FOREVER = 0xFFFFFFFFu;

struct _mio_mwriter_metadata_entry {
    char *key;
    int type; // MIO_MWRITER_META_UTF8
    char *value;
};

struct mio_mwriter {
    cwu_obj z;
    void (*put_metadata_utf8_str)(mio_mwriter *w, const char *key, const char *value);
    void (*set_frame_size)(mio_mwriter *w, int width, int height);
    void (*set_realtime)(mio_mwriter *w, bool realtime);
    void (*set_fragment_interval)(mio_mwriter *w, float seconds);
    void (*set_audio_enabled)(mio_mwriter *w, bool enabled);
    void (*set_audio_encoding)(mio_mwriter *w, int encoding);
    void (*set_audio_bitrate)(mio_mwriter *w, int bps);
    void (*set_audio_sample_rate)(mio_mwriter *w, int hz);
    void (*set_audio_stereo)(mio_mwriter *w, bool stereo);
    void (*set_audio_sample_format)(mio_mwriter *w, int format);
    void (*set_video_enabled)(mio_mwriter *w, bool enabled);
    void (*set_video_bitrate)(mio_mwriter *w, int bps);
    void (*set_video_gop_length)(mio_mwriter *w, int frames);
    void (*set_video_gop_duration)(mio_mwriter *w, float seconds);
    void (*set_video_orientation)(mio_mwriter *w, int degrees);
    void (*set_pixel_aspect_ratio)(mio_mwriter *w, float ratio);
    void (*set_frame_reordering)(mio_mwriter *w, bool reordering);
    void (*set_video_profile)(mio_mwriter *w, int profile); // 66, 77 or 100
    void (*set_video_frame_rate)(mio_mwriter *w, float fps, bool constant);
    void (*set_start_time)(mio_mwriter *w, int64_t us);
    void (*set_auto_start_time)(mio_mwriter *w, bool on_audio, bool on_video);
    void (*end_session)(mio_mwriter *w, int64_t us);
    void (*set_start_listener)(mio_mwriter *w, void *context, mio_mwriter_start_fn function);
    mflow_pcm_pushable *(*new_audio_pushable)(mio_mwriter *w);
    mflow_vpushable *(*new_video_pushable)(mio_mwriter *w);
    bool (*start)(mio_mwriter *w);
    int (*get_readiness)(mio_mwriter *w);
    int (*wait_ready)(mio_mwriter *w, bool audio, bool video, unsigned timeout_ms);
    void (*close_sync)(mio_mwriter *w);
    void (*close_async)(mio_mwriter *w, pdispatch_queue *queue, void *context,
                        mio_mwriter_done_fn function);
    struct {
        _mio_mwriter_metadata_entry *entries;
        int count;
        int capacity;
    } metadata;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class mio_mwriter_class;

// The CAF writer for the extension "caf" (any case), else the movie writer.
mio_mwriter *mio_mwriter_create(const char *path);
// A new audio sink of a writer (one reference on the writer) with its
// writer's begin, push and end.
mflow_pcm_pushable *mio_mwriter_new_audio_sink(
    mio_mwriter *w,
    void (*begin)(mflow_pcm_pushable *, const mflow_pcm_def *, const mflow_atime_ref *, int64_t),
    void (*push)(mflow_pcm_pushable *, int64_t, const mflow_pcm_seg *),
    void (*end)(mflow_pcm_pushable *));
// Object init, zeroed slots and list, the base destroy and the metadata
// setter; for writers built on this one.
void mio_mwriter_init(mio_mwriter *w);
