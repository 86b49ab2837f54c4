// The video reader's base slots.
#include "mio_vreader.h"

#include <cstring>

// Supplies the reader operations that can be built from other slots or answered with a constant.
// The search and the neighbour times call get_frame_count, get_frame_time and
// get_current_frame_index, so a variant must fill those first. Init sets up the object header,
// clears the slots after it and then installs the defaults.
const cwu_class mio_vreader_class = {"mio_vreader", &cwu_obj_class};

static float _get_pixel_aspect_ratio(mio_vreader *) {
    return 1.0f;
}

static int64_t _get_start_timecode(mio_vreader *) {
    return 0;
}

// Binary search for the frame shown nearest to the time; a tie goes to the
// earlier frame.
static int32_t _get_frame_index_for_time(mio_vreader *me, int64_t t) {
    const int32_t n = me->get_frame_count(me);
    if (n <= 0) return 0;
    if (n == 1) return 0;
    int32_t lo = 0, hi = n - 1;
    // Frame times must ascend. For times 0, 40, 80, 120 and t = 60 the range narrows to indices 1
    // and 2; both are 20 away, so 1 is returned. Two frames skip the loop and are compared
    // directly.
    if (n >= 3) {
        int32_t mid = hi / 2;
        do {
            if (me->get_frame_time(me, mid) > t)
                hi = mid;
            else
                lo = mid;
            mid = lo + (hi - lo) / 2;
        } while (mid != lo);
    }
    const int64_t a = me->get_frame_time(me, lo), b = me->get_frame_time(me, hi);
    return t - a > b - t ? hi : lo;
}

static int64_t _get_next_frame_time(mio_vreader *me) {
    const int32_t i = me->get_current_frame_index(me);
    if (i < me->get_frame_count(me)) return me->get_frame_time(me, i + 1);
    return MIO_NO_TIME;
}

static int64_t _get_previous_frame_time(mio_vreader *me) {
    const int32_t i = me->get_current_frame_index(me);
    if (i > 0) return me->get_frame_time(me, i - 1);
    return MIO_NO_TIME;
}

static int _reserved_query(mio_vreader *) {
    return 0;
}

void mio_vreader_init(mio_vreader *me) {
    cwu_obj_init(me);
    me->z.clazz = &mio_vreader_class;
    cwu_obj_dealloc_fn root = me->z.dealloc;
    // Every slot empty, then the base's.
    memset(reinterpret_cast<char *>(me) + sizeof(cwu_obj), 0,
           offsetof(mio_vreader, super_dealloc) - sizeof(cwu_obj));
    me->get_pixel_aspect_ratio = _get_pixel_aspect_ratio;
    me->get_start_timecode = _get_start_timecode;
    me->get_frame_index_for_time = _get_frame_index_for_time;
    me->get_next_frame_time = _get_next_frame_time;
    me->get_previous_frame_time = _get_previous_frame_time;
    me->reserved_query = _reserved_query;
    me->super_dealloc = root;
}
