// One elementary stream handed out by the container reader. A track owns a
// source and walks the source's sample cursors one sample at a time; after
// sample_next answered 1 the current sample is described by the fields of
// frag (file, offset, size, duration, composition offset, sync). Decode
// times are the durations added up from start_pts (converted to
// time_scale); presentation times add the composition offset.
//
// The first failure of the sample walk is latched: every later step answers
// it. Open failures and not-yet answers (2) are not, so a track over a
// growing file or a running recording is simply asked again later.
#pragma once

#include "cwutil_obj.h"
#include "qtf_source.h"

#include <cstdint>

struct qtf_frag;
struct qtf_track;

// Track type words: bit 0 video, bit 1 audio.
enum {
    QTF_TRACK_GENERIC = 0,
    QTF_TRACK_AVC = 17,
    QTF_TRACK_AAC = 18,
};

typedef int (*qtf_track_op_fn)(qtf_track *track);
typedef void (*qtf_track_print_fn)(qtf_track *track);

struct qtf_track {
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    qtf_source *source; // one reference held
    qtf_frag *frag;     // the current cursor (one reference held) or null
    int32_t type;
    int32_t error; // latched first error of the sample walk, or 0
    bool opened;
    qtf_pts start_pts;
    int32_t time_scale;
    int32_t d2p_shift;
    int32_t rotation;
    qtf_track_op_fn collect_info; // null in the generic track
    qtf_track_op_fn open;         // 1 opened, 2 not yet, or an error
    qtf_track_op_fn close;        // 0; drops the current cursor
    qtf_track_op_fn sample_next;  // 1 a sample, 0 the end, 2 not yet, or an error
    qtf_track_print_fn print;
};

extern const cwu_class qtf_track_class;

void qtf_track_init(qtf_track *track);
qtf_track *qtf_track_create(void);
// Attaches the source (retained); only while no cursor is current.
void _qtf_track_set_source(qtf_track *track, qtf_source *source);
