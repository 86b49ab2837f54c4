// Media project: a session journal loaded into memory. Its tracks with their
// time tables, the session's reference start and stop, the image sources its
// compositions use, and the programme's video and audio switches.
//
// Time bases (microseconds): refts is the production's reference clock, mts
// a track's media clock, gts the media clock of the audio reference track
// (refts when there is none).
//
// A project belongs to the queue that loaded it; the conversions move the
// time tables' caches, so it is not read from two threads at once.
#pragma once

#include <cstdint>

#include "cwutil_obj.h"
#include "cwutil_obj_list.h"
#include "journal_reader.h"
#include "media_track.h"

// Load options: a bit set; MPRJ_LOAD_ALL reads everything.
enum {
    MPRJ_LOAD_TIME_REFERENCES = 1, // `tref` points of the tracks' time tables
    MPRJ_LOAD_IMAGE_SOURCES = 2,   // `src` of the images in the compositions
    MPRJ_LOAD_SWITCHES = 4,        // the audio and video switches
    MPRJ_LOAD_ALL = -1,
};

struct mprj_audio_switch {
    int64_t refts;
    jr_audio_input *inputs; // owned; null when the switch lists none
};

struct mprj_video_switch {
    int64_t refts;
    vmaker_node_def *dest; // owned; null when there is none
    vmaker_node_def *tran; // owned; null when there is none
};

struct mprj {
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    int64_t refstart;    // INT64_MIN when absent
    int64_t refstop;     // INT64_MIN when absent
    int64_t last_switch; // refts of the last top-level switch; INT64_MIN when none
    cwu_obj_list *tracks; // of media_track, in `mstart` order
    char **image_srcs;    // owned texts, distinct, in document order
    int32_t image_count;
    int32_t image_max;
    mprj_audio_switch *audio_switches; // the first one at refstart
    int32_t audio_count;
    int32_t audio_max;
    mprj_video_switch *video_switches; // the first one at refstart
    int32_t video_count;
    int32_t video_max;
    int32_t audio_ref; // index into tracks, -1 when none
};

extern const cwu_class mprj_class;

// An empty project (times 0, no tracks, no audio reference track).
mprj *mprj_create(void);
void mprj_init(mprj *me);

// Loads the journal at path, replacing what the project held. Only a file
// that cannot be opened is an error (-1028); a document that stops being
// readable part way (a journal still being written) keeps what was read up
// to there and gives 0.
[[nodiscard]] int mprj_load_journal_with_options(mprj *me, const char *path, int32_t options);
[[nodiscard]] int mprj_load_journal(mprj *me, const char *path);

// The track at index (borrowed); the index must be valid.
media_track *mprj_get_track(const mprj *me, int32_t index);

int64_t mprj_refts2gts(mprj *me, int64_t refts);
int64_t mprj_gts2mts(mprj *me, int32_t track_index, int64_t gts);
int64_t mprj_mts2gts(mprj *me, int32_t track_index, int64_t mts);
// The clock speed of the track relative to the audio reference track: the
// slope of its fitted time table (0 with fewer than two points), divided by
// that of the reference track when the latter has one.
double mprj_get_speed_ratio(mprj *me, int32_t track_index);
