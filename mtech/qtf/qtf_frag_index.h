// The movie fragments of one movie file, found once and shared by the
// tracks: each moof's place and, per traf, the track it belongs to. It also
// holds the read window of the file and the root cursor, so that every track
// reads through one buffer and the file's size is looked at once per refresh
// rather than once per fragment and track.
//
// The index grows as the tracks ask for fragments further on: a top-level
// atom that is not complete yet (a file still being written) ends the scan
// for now, and a later scan after qtf_frag_index_refresh resumes there.
#pragma once

#include "cwutil_obj.h"
#include "qtf_scan.h"
#include "qtf_window.h"

#include <cstdint>
#include <cstdio>

struct qtf_frag_index_traf {
    int32_t track_id;
    int64_t offset; // the traf's data, as in its atom cursor
    int64_t size;
    // Where a copy of the traf's data starts in the index's kept bytes, or
    // -1: the index keeps what it read, so that the other tracks of the
    // movie read their trafs without reading the file again.
    int64_t kept_at;
};

struct qtf_frag_index_moof {
    int64_t offset; // the moof's data
    int64_t size;
    // The moof's trafs in file order; when they could not all be read the
    // track reads the moof on its own, which reports the fault.
    bool trafs_known;
    int32_t first_traf;
    int32_t traf_count;
};

struct qtf_frag_index {
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    qtf_window window;
    qtf_atom root; // child_offset: where the scan resumes
    qtf_frag_index_moof *moofs;
    int32_t moof_count;
    int32_t moof_max;
    qtf_frag_index_traf *trafs;
    int32_t traf_count;
    int32_t traf_max;
    // The kept traf data, and the window a kept traf is read through (made
    // when first needed: only fragmented movies have trafs).
    uint8_t *kept;
    size_t kept_size, kept_max;
    qtf_window *traf_window;
};

extern const cwu_class qtf_frag_index_class;

// An index over the open file f of the given size (the reader's own
// measure at open); the scan starts at scan_start (just after moov).
qtf_frag_index *qtf_frag_index_create(FILE *f, int64_t size);
void qtf_frag_index_set_scan_start(qtf_frag_index *index, int64_t scan_start);
// Measures the file again (one fstat) for a file that is growing.
[[nodiscard]] int qtf_frag_index_refresh(qtf_frag_index *index);
// The k-th moof (0-based): 1 with *out, 0 when the file holds no such moof
// (yet), or the error of the atom walk.
[[nodiscard]] int qtf_frag_index_get(qtf_frag_index *index, int32_t k,
                                     const qtf_frag_index_moof **out);
// The cursor of an indexed moof or traf.
qtf_atom qtf_frag_index_moof_atom(const qtf_frag_index *index, const qtf_frag_index_moof *moof);
// The first traf of the track in the moof, or null when it has none.
const qtf_frag_index_traf *qtf_frag_index_find_traf(const qtf_frag_index *index,
                                                    const qtf_frag_index_moof *moof,
                                                    int32_t track_id);
// The cursor of an indexed traf. A traf whose data the index kept is read
// from that copy (through the index's traf window, valid until the next
// call) rather than from the file.
qtf_atom qtf_frag_index_traf_atom(qtf_frag_index *index, const qtf_frag_index_traf *traf);
