// The flow objects that connect producers and consumers of media without
// either knowing the other's class: push sinks for PCM (mflow_pcm_pushable)
// and video (mflow_vpushable), and the PCM pull source
// (mflow_pcm_pullable). Whoever creates one fills its operation slots and
// sets the owner they work on.
#pragma once

#include "mflow_atime.h"
#include "mflow_pcm_buf.h"

#include "cwutil_thread.h"
#include "pmedia.h"

#include <cstdint>

struct mflow_pcm_pushable;
struct mflow_pcm_pullable;
struct mflow_vpushable;

struct mflow_pcm_pushable {
    cwu_obj z;
    // Announces the stream before the first segment.
    void (*begin)(mflow_pcm_pushable *sink, const mflow_pcm_def *def, const mflow_atime_ref *ref,
                  int64_t start_position);
    // One segment at a position on the reference; the sink takes its own
    // references on the buffers it keeps.
    void (*push)(mflow_pcm_pushable *sink, int64_t position, const mflow_pcm_seg *seg);
    void (*end)(mflow_pcm_pushable *sink);
    void *owner; // one reference
    cwu_obj_dealloc_fn super_dealloc;
};

struct mflow_pcm_pullable {
    cwu_obj z;
    void (*begin)(mflow_pcm_pullable *source, const mflow_atime_ref *ref);
    // Fills seg with samples from a position on the reference.
    void (*pull)(mflow_pcm_pullable *source, int64_t position, int32_t count, mflow_pcm_seg *seg);
    void (*end)(mflow_pcm_pullable *source);
    void *owner;
    ::obj_slots obj_slots;
    cwu_obj_dealloc_fn super_dealloc;
};

// Pixel formats of push_frame.
enum {
    MFLOW_VFRAME_420 = 1,  // luma plane and interleaved chroma plane; row length = width
    MFLOW_VFRAME_2VUY = 2, // packed 4:2:2 Cb Y Cr Y; row length = bytes per row
};

struct mflow_vpushable {
    cwu_obj z;
    void (*begin)(mflow_vpushable *sink);
    void (*reserved)(mflow_vpushable *sink);
    void (*set_time_offset)(mflow_vpushable *sink, int64_t us);
    void (*push_frame)(mflow_vpushable *sink, int64_t us, int32_t format, int32_t row_length,
                       const uint8_t *p0, const uint8_t *p1, const uint8_t *p2);
    void (*push_cv_frame)(mflow_vpushable *sink, int64_t us, pmedia_video_frame *frame);
    void (*end)(mflow_vpushable *sink);
    void *owner;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class mflow_pcm_pushable_class;
extern const cwu_class mflow_pcm_pullable_class;
extern const cwu_class mflow_vpushable_class;

mflow_pcm_pushable *mflow_pcm_pushable_create(void);
mflow_vpushable *mflow_vpushable_create(void);
mflow_pcm_pullable *mflow_pcm_pullable_create(void);
// For a pull source embedded in a derived record.
void mflow_pcm_pullable_init(mflow_pcm_pullable *source);

// Each releases the old owner and retains the new one (null allowed).
void mflow_pcm_pushable_set_owner(mflow_pcm_pushable *sink, void *owner);
void mflow_vpushable_set_owner(mflow_vpushable *sink, void *owner);
void mflow_pcm_pullable_set_owner(mflow_pcm_pullable *source, void *owner);
// Makes the object pending in slot 0 to 2 (null: the clear marker); a higher
// slot is ignored.
void mflow_pcm_pullable_set_slot(mflow_pcm_pullable *source, int slot, void *object);

// Feeds a decoded picture through the sink's push_frame: '2vuy' as format 2,
// '420v' as format 1; other formats are skipped with a warning.
void mflow_vpushable_push_pixel_buffer(mflow_vpushable *sink, int64_t us,
                                       const pmedia_video_frame *frame);
