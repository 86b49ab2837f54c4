// The push sinks and the pull source.
#include "mflow_flow.h"

#include "pbase_log.h"

const cwu_class mflow_pcm_pushable_class = {"mflow_pcm_pushable", &cwu_obj_class};
const cwu_class mflow_pcm_pullable_class = {"mflow_pcm_pullable", &cwu_obj_class};
const cwu_class mflow_vpushable_class = {"mflow_vpushable", &cwu_obj_class};

static void _set(void **field, void *owner) {
    // The new owner is retained before the old one is released: if both are the same object and
    // this field holds its last reference, releasing first would destroy it.
    if (owner) cwu_obj_retain(owner);
    if (*field) cwu_obj_release(*field);
    *field = owner;
}

static void _pushable_dealloc(void *obj) {
    mflow_pcm_pushable *me = static_cast<mflow_pcm_pushable *>(obj);
    // The owner reference goes first, because the saved base dealloc called next ends the object's
    // life.
    _set(&me->owner, nullptr);
    me->super_dealloc(obj);
}

mflow_pcm_pushable *mflow_pcm_pushable_create(void) {
    mflow_pcm_pushable *me = static_cast<mflow_pcm_pushable *>(
        cwu_obj_alloc(sizeof(mflow_pcm_pushable), "cannot alloc mflow_pcm_pushable object"));
    // The base init must come first: the class it sets is replaced below, and the dealloc it
    // installs is saved in super_dealloc so that _pushable_dealloc can chain to it.
    cwu_obj_init(me);
    me->z.clazz = &mflow_pcm_pushable_class;
    me->begin = nullptr;
    me->push = nullptr;
    me->end = nullptr;
    me->owner = nullptr;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _pushable_dealloc;
    return me;
}

void mflow_pcm_pushable_set_owner(mflow_pcm_pushable *sink, void *owner) {
    _set(&sink->owner, owner);
}

static void _vpushable_dealloc(void *obj) {
    mflow_vpushable *me = static_cast<mflow_vpushable *>(obj);
    _set(&me->owner, nullptr);
    me->super_dealloc(obj);
}

mflow_vpushable *mflow_vpushable_create(void) {
    mflow_vpushable *me = static_cast<mflow_vpushable *>(
        cwu_obj_alloc(sizeof(mflow_vpushable), "cannot alloc mflow_vpushable object"));
    cwu_obj_init(me);
    me->z.clazz = &mflow_vpushable_class;
    // The operations start out null; the creator has to fill in those its producer will call.
    me->begin = nullptr;
    me->reserved = nullptr;
    me->set_time_offset = nullptr;
    me->push_frame = nullptr;
    me->push_cv_frame = nullptr;
    me->end = nullptr;
    me->owner = nullptr;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vpushable_dealloc;
    return me;
}

void mflow_vpushable_set_owner(mflow_vpushable *sink, void *owner) {
    _set(&sink->owner, owner);
}

static void _pullable_dealloc(void *obj) {
    mflow_pcm_pullable *me = static_cast<mflow_pcm_pullable *>(obj);
    _set(&me->owner, nullptr);
    // Objects still held by the slots are let go here, while the record is still valid.
    obj_slots_release(&me->obj_slots);
    me->super_dealloc(obj);
}

// Works on memory the caller supplies, so a derived record can embed the source as its first part
// and then put its own class and dealloc on top, saving the one set here.
void mflow_pcm_pullable_init(mflow_pcm_pullable *me) {
    cwu_obj_init(me);
    me->z.clazz = &mflow_pcm_pullable_class;
    me->begin = nullptr;
    me->pull = nullptr;
    me->end = nullptr;
    me->owner = nullptr;
    obj_slots_init(&me->obj_slots);
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _pullable_dealloc;
}

mflow_pcm_pullable *mflow_pcm_pullable_create(void) {
    mflow_pcm_pullable *me = static_cast<mflow_pcm_pullable *>(
        cwu_obj_alloc(sizeof(mflow_pcm_pullable), "cannot alloc mflow_pcm_pullable object"));
    mflow_pcm_pullable_init(me);
    return me;
}

void mflow_pcm_pullable_set_owner(mflow_pcm_pullable *source, void *owner) {
    _set(&source->owner, owner);
}

void mflow_pcm_pullable_set_slot(mflow_pcm_pullable *source, int slot, void *object) {
    // Slots 0, 1 and 2 exist; a negative number is ignored just like a high one.
    if (slot < 0 || slot > 2) return;
    obj_slots_set(&source->obj_slots, slot, object);
}

// The sink's push_frame slot must be filled in before this call. The planes are passed as plain
// pointers into the frame, with no reference taken here.
void mflow_vpushable_push_pixel_buffer(mflow_vpushable *sink, int64_t us,
                                       const pmedia_video_frame *frame) {
    // Decoded frames need no lock: their memory stays put while referenced.
    if (frame->pixel_format == PMEDIA_PIXEL_2VUY) {
        const uint8_t *base = frame->planes[0];
        // The bytes run Cb Y Cr Y, so the first luma sample is at base + 1, Cb at base and Cr at
        // base + 2; all three pointers walk the same packed rows.
        sink->push_frame(sink, us, MFLOW_VFRAME_2VUY, frame->strides[0], base + 1, base, base + 2);
    } else if (frame->pixel_format == PMEDIA_PIXEL_420V) {
        // The chroma plane is required for this format; a frame without it is logged and dropped.
        if (!frame->planes[1]) {
            pbase_log(PBASE_LOG_INFO, "venc", "ingore frame with format type %d",
                      static_cast<int>(frame->pixel_format));
            return;
        }
        sink->push_frame(sink, us, MFLOW_VFRAME_420, frame->width, frame->planes[0],
                         frame->planes[1], nullptr);
    } else {
        const uint32_t f = frame->pixel_format;
        // The format is a four-character code with its first character in the highest byte, so
        // shifting by 24, 16, 8 and 0 prints it in reading order.
        pbase_log(PBASE_LOG_INFO, "venc", "ignore frame with unsupported format type %c%c%c%c",
                  static_cast<char>(f >> 24), static_cast<char>(f >> 16), static_cast<char>(f >> 8),
                  static_cast<char>(f));
    }
}
