// The movie writer: a QuickTime movie with H.264 video and AAC or 16-bit
// PCM audio, the metadata entries as QuickTime metadata items, written by
// the platform movie writer. Audio comes through a PCM sink, pictures
// through a video sink or pulled from a mixer output.
#pragma once

#include "mio_mwriter.h"

#include "mflow_pcm_stereo_to_mono.h"

struct MIOMediaWriter;

// What the writer needs of a mixer output: paint its picture at a mixer
// time into a frame of the movie's size.
struct mio_mwriter_mixer_output {
    void *context;
    void (*paint)(void *context, pmedia_video_frame *frame, int mixer_timestamp);
};

struct mio_mwriter_avf {
    mio_mwriter z;
    mflow_pcm_pushable *_active_audio_pushable;
    mflow_vpushable *_active_video_pushable;
    mflow_pcm_def _audio_def;
    mflow_atime_ref _audio_ref;
    int64_t _audio_begin_pos;
    bool _audio_first;
    int64_t _audio_next_pos;
    bool _video_first;
    int64_t _video_time_offset;
    mflow_pcm_stereo_to_mono *_stereo_to_mono;
    MIOMediaWriter *platform_writer; // owned
    cwu_obj_dealloc_fn super_dealloc;
};

mio_mwriter_avf *mio_mwriter_avf_create(const char *path);

// Pulls one picture from a mixer output and writes it at a media time (µs);
// the first pull defines the start time when nothing did before. Nothing
// happens once the writer has failed.
void mio_mwriter_avf_pull_frame_from_mixer(mio_mwriter_avf *writer,
                                           const mio_mwriter_mixer_output *output,
                                           int mixer_timestamp, int64_t media_timestamp);

// Silence filled into a real-time gap per push: at most this many samples
// and at most four segments' worth.
constexpr int64_t MIO_MWRITER_AVF_MAX_FILL = 65535;
