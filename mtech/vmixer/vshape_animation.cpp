// Animations of shape compositions.
#include "vshape_animation.h"

#include "cwutil_locale.h"
#include "cwutil_str.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Maps a transition time to the eased progress of one animation and reads the times that set it
// up. A new object holds a default for each setting, so a loader overwrites just those its element
// names. Progress is cut to 0..1 by delay and duration first, and the easing function sees that
// value.
const cwu_class vshape_animation_class = {"vshape_animation", &cwu_obj_class};

vshape_animation *vshape_animation_create(void) {
    vshape_animation *me = static_cast<vshape_animation *>(
        cwu_obj_alloc(sizeof(vshape_animation), "cannot alloc vshape_animation object"));
    cwu_obj_init(me);
    me->z.clazz = &vshape_animation_class;
    me->super_dealloc = me->z.dealloc;
    me->reserved = 0;
    me->easing_index = EASING_LINEAR;
    me->easing_function = nullptr;
    me->from_index = me->to_index = me->target_index = 0;
    me->duration = 1.0f;
    me->delay = 0.0f;
    return me;
}

void vshape_animation_set_easing(vshape_animation *me, int32_t index) {
    me->easing_index = index;
    if (index != EASING_LINEAR) me->easing_function = easing_function(index);
}

float vshape_animation_progress(const vshape_animation *me, float t) {
    float p;
    // Delay 0.25, duration 0.5 and t 0.5 give 0.5. A zero duration is never divided by: t is
    // either at most the delay, or past it and at the end.
    if (me->delay >= t)
        p = 0.0f;
    else if (t >= me->delay + me->duration)
        p = 1.0f;
    else
        p = (t - me->delay) / me->duration;
    return me->easing_function ? me->easing_function(p) : p;
}

bool vshape_animation_parse_time(const char *text, float *out) {
    if (!text) return false;
    char *stop = nullptr;
    float value = strtof_l(text, &stop, cwu_c_locale());
    if (stop == text || !std::isfinite(value)) return false;
    const char *begin = stop;
    const char *end = stop + strlen(stop);
    cwu_str_trim_range(&begin, &end);
    if (end - begin != 1 || (*begin != 't' && *begin != 'T')) return false;
    *out = value;
    return true;
}
