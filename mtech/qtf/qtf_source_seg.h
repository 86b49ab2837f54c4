// The source of one track of a recording directory. It follows the track
// folder's "seg-index", opens each listed segment movie with its own reader,
// and chains the segments' sample cursors into one stream. A "rec-lock" file
// that the recorder keeps write-locked while it records decides, at the end
// of what is listed, between the end of the stream and not yet.
//
// seg-index: text lines ending in a line feed, each key=value pairs
// separated by ";". The first line holds "timescale" (required, above 0),
// "pts" and "d2p"; every further line one segment, in recording order:
// "seg" (its file name in the track folder) and "d" (its duration, above 0).
// A last line without its line feed is still being written and is read
// again later.
#pragma once

#include "qtf_source.h"

#include <cstdint>
#include <cstdio>

struct qtf_reader_file;
struct qtf_track;

struct qtf_seg_entry {
    char *name;
    int32_t duration;
    bool exists;
};

struct qtf_source_seg {
    qtf_source z;
    cwu_obj_dealloc_fn super_dealloc;
    char *path; // the track folder
    FILE *index;
    qtf_seg_entry *segs;
    int32_t seg_count;
    int32_t seg_max;
    int32_t _seg_entry; // list index of the open segment, or -1
    qtf_reader_file *_seg;
    qtf_track *_seg_track;
};

extern const cwu_class qtf_source_seg_class;

void qtf_source_seg_init(qtf_source_seg *source);
qtf_source_seg *qtf_source_seg_create(void);
void qtf_source_seg_set_path(qtf_source_seg *source, const char *path);

// Longest seg-index line, line feed included; a longer one is malformed.
constexpr int32_t QTF_SEG_LINE_MAX = 4096;
