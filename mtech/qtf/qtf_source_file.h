// The source of one trak of a movie file: reads the track's headers and
// codec configuration at open, then hands out sample cursors, first over the
// moov sample tables and then over each moof fragment found later in the
// file, also while the file is still growing.
#pragma once

#include "qtf_scan.h"
#include "qtf_source.h"

struct qtf_frag_index;

struct qtf_source_file {
    qtf_source z;
    cwu_obj_dealloc_fn super_dealloc;
    qtf_atom root;      // the reader's root cursor, for finding moov on its own
    int64_t moof_start; // just after moov
    qtf_atom trak;
    qtf_mvhd_params mvhd;
    qtf_tkhd_params tkhd;
    qtf_mdhd_params mdhd;
    qtf_trex_params trex; // zero when the movie has none for this track
    qtf_cslg_params cslg; // zero when the track has none
    bool growing;
    bool was_growing;
    // The movie atom and its mvex as the reader found them (see set_moov).
    bool moov_given;
    bool mvex_given;
    qtf_atom moov;
    qtf_atom mvex;
    // The movie's fragments, shared with the other tracks (one reference),
    // and the number of the next one this track reads.
    qtf_frag_index *index;
    int32_t next_moof;
    // The file's size must be measured again before it is relied on: the
    // file grows, or has just stopped growing.
    bool size_stale;
};

extern const cwu_class qtf_source_file_class;

void qtf_source_file_init(qtf_source_file *source);
qtf_source_file *qtf_source_file_create(void);
// Setting it on also sets was_growing, which stays set.
void qtf_source_file_set_growing(qtf_source_file *source, bool growing);
// The reader's fragment index of the movie (retained); without one the source
// makes its own at open.
void qtf_source_file_set_index(qtf_source_file *source, qtf_frag_index *index);
// Stores copies of the reader's root cursor, the movie header and the trak.
void qtf_source_file_set_trak(qtf_source_file *source, const qtf_atom *root,
                              const qtf_mvhd_params *mvhd, const qtf_atom *trak);
// Stores copies of the movie atom and of its mvex (null when it has none), as
// the reader found them once: the open then does not search the file for
// them again for every track, which made a movie of many tracks quadratic.
void qtf_source_file_set_moov(qtf_source_file *source, const qtf_atom *moov, const qtf_atom *mvex);

// The presentation time of a track's first sample from its edit list entries
// (at most 2 read), the movie time scale and the media time scale. 0 with
// *out set ({0, 0} for an edit list that is not supported, after a warning),
// or -1037 when the time does not fit {int64, int32}.
[[nodiscard]] int _qtf_elst_start_pts(const qtf_elst_entry *entries, int32_t count, int32_t movie_time_scale,
                        int32_t media_time_scale, qtf_pts *out);
// Rotation in degrees from a track header matrix.
int32_t _qtf_matrix_rotation(const float *matrix);
