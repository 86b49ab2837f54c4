// The frame sink interface and its memory implementation.
#include "mio_vframe_sink.h"

// Sets up the frame sink's base and a sink that stores frames in memory. The base leaves both
// operations null, and the memory sink installs its own after the base init. Each channel owns one
// reference to its latest frame, which is dropped when a new or empty frame arrives or the sink is
// deallocated.
const cwu_class mio_vframe_sink_class = {"mio_vframe_sink", &cwu_obj_class};
const cwu_class mio_vframe_sink_memory_class = {"mio_vframe_sink_memory", &mio_vframe_sink_class};

void mio_vframe_sink_init(mio_vframe_sink *sink) {
    cwu_obj_init(sink);
    sink->z.clazz = &mio_vframe_sink_class;
    sink->provide_cv_frame = nullptr;
    sink->provide_empty_frame = nullptr;
    sink->super_dealloc = sink->z.dealloc;
}

static mio_vframe_sink_channel *_channel(mio_vframe_sink *sink, int32_t channel) {
    if (channel < 0 || channel >= MIO_VFRAME_SINK_CHANNELS) return nullptr;
    return &reinterpret_cast<mio_vframe_sink_memory *>(sink)->channels[channel];
}

static void _provide_cv_frame(mio_vframe_sink *sink, int32_t channel, int32_t rotation,
                              pmedia_video_frame *frame) {
    mio_vframe_sink_channel *c = _channel(sink, channel);
    if (!c) return;
    // Retain comes before release because the same frame may be handed in twice; releasing first
    // could drop its last reference.
    pmedia_video_frame_retain(frame);
    if (c->frame) pmedia_video_frame_release(c->frame);
    c->frame = frame;
    c->rotation = rotation;
    c->frames++;
}

static void _provide_empty_frame(mio_vframe_sink *sink, int32_t channel) {
    mio_vframe_sink_channel *c = _channel(sink, channel);
    if (!c) return;
    if (c->frame) pmedia_video_frame_release(c->frame);
    c->frame = nullptr;
    c->empties++;
}

static void _mio_vframe_sink_memory_dealloc(void *obj) {
    mio_vframe_sink_memory *me = static_cast<mio_vframe_sink_memory *>(obj);
    for (mio_vframe_sink_channel &c : me->channels)
        if (c.frame) pmedia_video_frame_release(c.frame);
    me->super_dealloc(obj);
}

mio_vframe_sink_memory *mio_vframe_sink_memory_create(void) {
    mio_vframe_sink_memory *me = static_cast<mio_vframe_sink_memory *>(cwu_obj_alloc(
        sizeof(mio_vframe_sink_memory), "cannot alloc mio_vframe_sink_memory object"));
    mio_vframe_sink_init(&me->z);
    me->z.z.clazz = &mio_vframe_sink_memory_class;
    me->z.provide_cv_frame = _provide_cv_frame;
    me->z.provide_empty_frame = _provide_empty_frame;
    // The channels must start out null, since the first frame handed in releases whatever pointer
    // it finds there.
    for (mio_vframe_sink_channel &c : me->channels)
        c = {nullptr, 0, 0, 0};
    // The inherited dealloc is saved before it is replaced, so that the memory sink's own can end
    // by calling it.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _mio_vframe_sink_memory_dealloc;
    return me;
}
