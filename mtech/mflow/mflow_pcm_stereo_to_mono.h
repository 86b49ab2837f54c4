// Mixes stereo segments down to mono into buffers of its own pool.
#pragma once

#include "mflow_pcm_buf.h"

struct mflow_pcm_stereo_to_mono {
    cwu_obj z;
    int32_t buf_len; // samples per mono buffer
    int32_t pool_size;
    mflow_pcm_buf_pool *pool; // made at create or at the first need
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class mflow_pcm_stereo_to_mono_class;

mflow_pcm_stereo_to_mono *mflow_pcm_stereo_to_mono_create(int32_t buf_len, int32_t pool_size,
                                                          bool lazy);
// out = the mono form of in: a mono input passes its buffer on (one new
// reference), a stereo one is mixed 0.5 L + 0.5 R into a pool buffer (the
// caller owns it); silence stays silence, and so does an exhausted pool.
void mflow_pcm_stereo_to_mono_convert(mflow_pcm_stereo_to_mono *conv, const mflow_pcm_seg *in,
                                      mflow_pcm_seg *out);
