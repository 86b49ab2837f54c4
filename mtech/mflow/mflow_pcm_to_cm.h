// Wraps a PCM segment into a platform sample buffer without copying: the
// sample buffer's blocks point into the segment's buffers and keep them
// alive; a silent channel references a shared block of zeros.
#pragma once

#include "mflow_atime.h"
#include "mflow_pcm_buf.h"

#include "pmedia_sample_buffer.h"

// Size of the process-wide block of zeros.
constexpr int32_t MFLOW_PCM_ZERO_BLOCK_SIZE = 49152;

// A new sample buffer (the caller releases it) of the segment at a position
// on the reference, or null when it cannot be made.
pmedia_sample_buffer *mflow_pcm_to_cm_sample_buffer(const mflow_atime_ref *ref, int64_t position,
                                                    const mflow_pcm_seg *seg);
// A block of at least size zero bytes with one reference for the caller: the
// shared one up to its size, else a new one (the first prints a warning).
pmedia_block_buffer *_mflow_pcm_zero_block(size_t size);
