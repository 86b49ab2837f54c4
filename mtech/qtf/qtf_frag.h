// A sample cursor over one run of a track's samples: the sample tables of a
// trak in moov (qtf_frag_moov) or the track's part of one moof movie fragment
// (qtf_frag_moof). After each successful step the public fields describe one
// sample: where its bytes are, how long it lasts, its composition offset and
// whether it is a sync sample. A cursor is stepped by one thread.
#pragma once

#include "cwutil_obj.h"

#include <cstdint>
#include <cstdio>

// Results of a step besides errors.
enum {
    QTF_FRAG_END = 0,     // no more samples in this cursor
    QTF_FRAG_SAMPLE = 1,  // the next sample is current
    QTF_FRAG_NOT_YET = 2, // the next sample's bytes reach past the data limit
};

struct qtf_frag;
typedef int (*qtf_frag_sample_next_fn)(qtf_frag *frag);

struct qtf_frag {
    cwu_obj z;
    int32_t error; // first error of the cursor, latched; 0 otherwise
    FILE *file;    // stream of the sample bytes
    int64_t offset;
    int32_t size;
    int32_t duration;           // in the track's time scale
    int32_t composition_offset; // presentation minus decode time
    bool sync;
    // Bytes of the file known to be written (0: no limit). A step whose
    // sample would reach past it answers QTF_FRAG_NOT_YET and stays where it
    // is, so the same step can be asked again once the file has grown.
    int64_t data_limit;
    qtf_frag_sample_next_fn sample_next;
};

extern const cwu_class qtf_frag_class;

void qtf_frag_init(qtf_frag *frag);
// A bare cursor without samples.
qtf_frag *qtf_frag_create(void);
// Steps to the next sample: QTF_FRAG_SAMPLE, QTF_FRAG_END (again on every
// later call), QTF_FRAG_NOT_YET, or an error.
[[nodiscard]] static inline int qtf_frag_sample_next(qtf_frag *frag) {
    if (!frag->sample_next) return QTF_FRAG_END;
    return frag->sample_next(frag);
}
void qtf_frag_set_data_limit(qtf_frag *frag, int64_t limit);

// The public sample fields of a cursor, kept by a step so that it can step
// back when the sample it reached lies beyond the data limit.
struct qtf_frag_sample {
    int64_t offset;
    int32_t size, duration, composition_offset;
    bool sync;
};
qtf_frag_sample _qtf_frag_keep(const qtf_frag *frag);
// True (and the kept sample current again) when the current sample reaches
// past the data limit.
bool _qtf_frag_step_back_past_limit(qtf_frag *frag, const qtf_frag_sample &kept);

// Sample offsets beyond this are refused as corrupt: no file is that big,
// and it keeps offset arithmetic far from overflow.
constexpr int64_t QTF_FRAG_MAX_OFFSET = int64_t(1) << 62;
