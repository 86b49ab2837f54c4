// PCM segments and their sample buffers: a segment is a short run of 32-bit
// float samples, one buffer per channel, never interleaved. A buffer either
// owns its samples (mflow_pcm_buf) or borrows the memory of a decoded
// platform buffer that it keeps alive (mflow_pcm_buf_cm). Two pools recycle
// them: a basic pool of owning buffers and a detachable pool of borrowing
// ones, whose entries may outlive it.
#pragma once

#include "cwutil_pool.h"

#include "pmedia.h"

#include <cstdint>

struct mflow_pcm_buf;

enum {
    MFLOW_PCM_BUF_FLAG_STEREO = 1, // the segment has two channels
};

// A run of samples; an absent buffer stands for silence on its channel. The
// producer hands one reference on each present buffer to the consumer.
struct mflow_pcm_seg {
    uint16_t offset; // index of the first sample inside each buffer
    uint16_t slen;   // samples per channel
    uint16_t flags;
    uint16_t reserved;
    mflow_pcm_buf *buf[2]; // left (or mono), right
};

// The stream description a push source gives at begin.
struct mflow_pcm_def {
    bool stereo;
};

struct mflow_pcm_buf {
    cwu_pool_entry z;
    float *samples; // or null
    int32_t max;    // capacity in samples; 0 when borrowed or absent
    cwu_obj_dealloc_fn super_dealloc;
};

struct mflow_pcm_buf_cm {
    mflow_pcm_buf z;
    pmedia_audio_buffer *_block_buf; // one reference while samples point into it
    cwu_obj_dealloc_fn super_dealloc;
};

struct mflow_pcm_buf_pool {
    cwu_pool_basic z;
    int32_t buf_len; // sample capacity of new buffers; a user may raise it
    cwu_obj_dealloc_fn super_dealloc;
};

struct mflow_pcm_buf_cm_pool {
    cwu_pool_detachable z;
    int32_t _audio_buf_list_count; // channels of the buffers seen, 0 before the first
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class mflow_pcm_buf_class;
extern const cwu_class mflow_pcm_buf_cm_class;
extern const cwu_class mflow_pcm_buf_pool_class;
extern const cwu_class mflow_pcm_buf_cm_pool_class;

void _mflow_pcm_buf_init(mflow_pcm_buf *buf, int32_t slen);
mflow_pcm_buf *mflow_pcm_buf_create(int32_t slen);
// New capacity of slen zeroed samples; the contents are not kept. Borrowed
// memory cannot be resized (fatal assertion).
void mflow_pcm_buf_resize(mflow_pcm_buf *buf, int32_t slen);

mflow_pcm_buf_cm *mflow_pcm_buf_cm_create(void);
// Drops the borrowed memory.
void mflow_pcm_buf_cm_clear(mflow_pcm_buf_cm *buf);

mflow_pcm_buf_pool *mflow_pcm_buf_pool_create(int32_t count, int32_t slen);
// An idle buffer with a reference for the caller, a new one while fewer than
// count exist, or null.
mflow_pcm_buf *mflow_pcm_buf_pool_get(mflow_pcm_buf_pool *pool);

mflow_pcm_buf_cm_pool *mflow_pcm_buf_cm_pool_create(int32_t count);
// Fills seg with count samples from sample first of a decoded buffer of
// 32-bit float non-interleaved PCM, without copying: each present channel
// buffer keeps one reference on the decoded buffer. The format and a count
// above 65535 are fatal assertions (the callers check and split). A channel
// for which the pool has no free entry is left absent (silence).
void mflow_pcm_buf_cm_pool_get_segment_range(mflow_pcm_buf_cm_pool *pool,
                                             pmedia_audio_buffer *buffer, int32_t first,
                                             int32_t count, mflow_pcm_seg *seg);
// The whole buffer as one segment.
void mflow_pcm_buf_cm_pool_get_segment(mflow_pcm_buf_cm_pool *pool, pmedia_audio_buffer *buffer,
                                       mflow_pcm_seg *seg);

// Releases the segment's buffers and clears it.
void mflow_pcm_seg_release(mflow_pcm_seg *seg);
void mflow_pcm_seg_clear(mflow_pcm_seg *seg);
