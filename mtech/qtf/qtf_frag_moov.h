// The sample cursor over the sample tables of one trak in moov. All tables
// are loaded at open; a step is constant time and does not touch the file.
#pragma once

#include "qtf_frag.h"
#include "qtf_scan.h"

// Position of the walk in the tables. Every index is checked against its
// table's count before it is used.
struct qtf_frag_moov_walk {
    int32_t sample_index;
    int32_t _c_idx;     // chunk
    int32_t _c_s_rem;   // samples left in the chunk, the current one included
    int32_t _s2c_idx;   // sample-to-chunk entry
    int32_t _s2c_c_rem; // chunks left in that entry
    int32_t _s2t_idx;   // time-to-sample entry
    int32_t _s2t_s_rem; // samples left in it
    int32_t _d2p_idx;   // composition-offset entry
    int32_t _d2p_rem;   // samples left in it
    int32_t sync_index;
    // The sync sample number at sync_index (1-based), or above every sample
    // number once the table is passed: a step compares with it alone.
    int64_t next_sync;
    bool started;
    bool ended;
};

struct qtf_frag_moov {
    qtf_frag z;
    cwu_obj_dealloc_fn super_dealloc;
    int32_t sample_count;
    // Sample sizes; null when every sample has common_sample_size (a table
    // the file does not hold is not materialised).
    int32_t *sample_sizes;
    int32_t common_sample_size;
    // Chunk offsets: the 32-bit words of an stco as they are (null for a
    // co64), or the 64-bit offsets of a co64 (null for an stco).
    uint32_t *chunk_offsets32;
    int64_t *chunk_offsets;
    int32_t chunk_count;
    qtf_stsc_entry *sample2chunk_entries;
    int32_t sample2chunk_count;
    qtf_stts_entry *sample2time_entries;
    int32_t sample2time_count;
    qtf_ctts_entry *dts2pts_entries; // null without ctts
    int32_t dts2pts_count;
    int32_t *sync_samples; // 1-based sample numbers; null without stss
    int32_t sync_count;
    // The one allocation every table above lives in, filled as it is read.
    void *tables;
    qtf_frag_moov_walk walk;
};

extern const cwu_class qtf_frag_moov_class;

void qtf_frag_moov_init(qtf_frag_moov *frag);
qtf_frag_moov *qtf_frag_moov_create(void);
// Loads the tables of the trak's stbl. Tables that contradict each other in a
// way seen at once (no chunk, sample-to-chunk or time entry for a track with
// samples, sample-to-chunk entries out of order, negative counts, sizes or
// offsets) fail here with -1033; other contradictions fail the step that
// meets them.
[[nodiscard]] int qtf_frag_moov_open(qtf_frag_moov *frag, const qtf_atom *trak);
