// The CAF audio writer: linear PCM (32-bit float or 16-bit integer) at the
// writer's rate, mono or stereo, with the metadata entries in the file's
// information chunk. Pushes only queue work; every file write runs on the
// writer's own queue, in order. Gaps up to ten seconds are filled with
// silence, overlapping audio is trimmed.
#pragma once

#include "mio_mwriter.h"

#include "mflow_pcm_stereo_to_mono.h"

#include "cwutil_dq.h"

struct pmedia_caf_file;

struct mio_mwriter_eaf {
    mio_mwriter z;
    int _error; // 0, or -1 after the first failed file operation
    char *_path;
    mflow_pcm_pushable *_active_audio_pushable;
    mflow_pcm_def _audio_def;
    mflow_atime_ref _audio_ref;
    int64_t _audio_begin_pos;
    float *_zero_buf;
    size_t _zero_buf_size; // bytes
    cwu_dq_queue *_queue;  // from start to close
    pmedia_caf_file *_file;
    bool _audio;
    bool _auto_start;
    bool _realtime;
    float _fragment_interval;
    int _audio_encoding;
    int _audio_bitrate;
    int _audio_sample_rate;
    bool _audio_stereo;
    int _audio_sample_format;
    bool _startMTSDefined;
    int64_t _startMTS;
    int64_t _start_pos;
    int64_t _next_pos;
    void *_listener_context;
    mio_mwriter_start_fn _listener_function;
    mflow_pcm_stereo_to_mono *_stereo_to_mono;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class mio_mwriter_eaf_class;

// Gaps above this many seconds of audio are reported and not filled.
constexpr int MIO_MWRITER_EAF_MAX_GAP_SECONDS = 10;

mio_mwriter_eaf *mio_mwriter_eaf_create(const char *path);
