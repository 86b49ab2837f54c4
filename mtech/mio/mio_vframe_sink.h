// Where a video reader hands its decoded frames: the input channels of the
// mixer's context. mio_vframe_sink_vcontext_create (mtech/mio/mixer) gives
// the sink over a video context; the memory sink keeps the last frame
// handed to each channel, for players without a renderer and for tests.
#pragma once

#include "cwutil_obj.h"
#include "pmedia.h"

#include <cstdint>

struct mio_vframe_sink;

struct mio_vframe_sink {
    cwu_obj z;
    // A decoded frame for the channel, shown with the track's rotation; the
    // sink takes its own reference when it keeps the frame.
    void (*provide_cv_frame)(mio_vframe_sink *sink, int32_t channel, int32_t rotation,
                             pmedia_video_frame *frame);
    // No picture on the channel.
    void (*provide_empty_frame)(mio_vframe_sink *sink, int32_t channel);
    cwu_obj_dealloc_fn super_dealloc;
};

constexpr int32_t MIO_VFRAME_SINK_CHANNELS = 16;

struct mio_vframe_sink_channel {
    pmedia_video_frame *frame; // one reference, or null (empty)
    int32_t rotation;
    int32_t frames;  // frames handed to the channel
    int32_t empties; // empty frames handed to the channel
};

struct mio_vframe_sink_memory {
    mio_vframe_sink z;
    mio_vframe_sink_channel channels[MIO_VFRAME_SINK_CHANNELS];
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class mio_vframe_sink_class;
extern const cwu_class mio_vframe_sink_memory_class;

void mio_vframe_sink_init(mio_vframe_sink *sink);
// Channels outside 0 .. MIO_VFRAME_SINK_CHANNELS - 1 are ignored.
mio_vframe_sink_memory *mio_vframe_sink_memory_create(void);
