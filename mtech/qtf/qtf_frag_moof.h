// The sample cursor over one track's part of a moof movie fragment: the
// track runs of the first traf of the track, with their per-sample tables
// loaded at open. Steps do not touch the file.
#pragma once

#include "qtf_frag.h"
#include "qtf_scan.h"

// One track run and its per-sample table (sample_count x words_per_sample
// words in host order; null when the run has no per-sample fields).
struct qtf_frag_moof_run {
    qtf_trun_params params;
    int32_t *table;
};

struct qtf_frag_moof {
    qtf_frag z;
    cwu_obj_dealloc_fn super_dealloc;
    qtf_frag_moof_run *runs;
    int32_t run_count;
    int32_t run_max;
    int64_t base_data_offset;
    int32_t default_sample_size;
    int32_t default_sample_duration;
    int32_t default_sample_flags;
    // The end of the furthest sample byte of the runs, for telling whether a
    // growing file holds the fragment's samples yet.
    int64_t data_end;
    int32_t run_index;
    int32_t sample_index;
    bool started;
    bool ended;
};

extern const cwu_class qtf_frag_moof_class;

void qtf_frag_moof_init(qtf_frag_moof *frag);
qtf_frag_moof *qtf_frag_moof_create(void);
// Loads the runs of the first traf of track_id in the moof, with the trex
// defaults of the track (or none). A moof without a traf of the track is an
// empty fragment: it opens and its first step answers 0.
[[nodiscard]] int qtf_frag_moof_open(qtf_frag_moof *frag, const qtf_atom *moof, int32_t track_id,
                                     const qtf_trex_params *trex);
// The same over one traf of the track found beforehand (null: the moof has
// none, an empty fragment); file is the stream of the sample bytes.
[[nodiscard]] int qtf_frag_moof_open_traf(qtf_frag_moof *frag, const qtf_atom *traf,
                                          const qtf_trex_params *trex, FILE *file);
// Where the fragment's sample data ends (0 when it has no samples). While a
// file grows, a fragment whose data ends past the current file length is not
// complete yet.
int64_t qtf_frag_moof_get_data_end(const qtf_frag_moof *frag);
