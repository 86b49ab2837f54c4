// One track of a media project: a recorded or live source of the session,
// as its journal `mstart` describes it, with the time table that maps the
// production's reference clock onto the track's media clock.
#pragma once

#include <cstdint>

#include "cwutil_obj.h"
#include "media_time_table.h"

struct media_track {
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    char *mid;      // owned
    char *hostname; // owned, or null
    int32_t channel; // 0-based: `angle` - 1, or `channel`
    int64_t its;     // 0 when absent
    int64_t mts;     // 0 when absent
    bool audio;      // true when absent
    bool video;      // true when absent
    bool audio_ref;  // false when absent
    bool refts_given; // the `mstart` carried `refts`
    bool live;       // true when absent
    media_time_table *time_table; // owned
};

extern const cwu_class media_track_class;

// An empty track (no mid, channel 0) with an empty time table.
media_track *mtrack_create(void);
void mtrack_init(media_track *me);
