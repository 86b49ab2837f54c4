// What the transitions share: the paint frame and their registration.
#include "vfilter_transitions.h"

#include "vfilter_type.h"

// Gives a transition its composer base, class, paint function and property entries, answers
// whether a frame is one of the two end pictures, and puts the create functions into the type
// records.
extern const vres_shader_layout _vfilter_twist_layout;

void vfilter_transition_init(vfilter_composer *me, voutput *owner, const cwu_class *cls,
                             void (*paint)(vfilter *me, const float *mvp), vfilter_prop **props,
                             int32_t count, const vfilter_type *type) {
    vfilter_composer_init(me, owner);
    me->z.z.clazz = cls;
    me->z.paint = paint;
    CWU_ASSERT(type->def_count == count);
    vfilter_init_props(&me->z, props, type->defs, count);
}

bool vfilter_transition_paint_end(vfilter *me, const float *mvp) {
    // Progress is read after the tick because the clock moves there. At 0.5, say, neither test
    // below holds, and the caller draws the mixed picture.
    me->tick(me, vfilter_paint_time(me));
    if (me->progress == 0.0f) {
        vfilter_paint_through(me, 0, mvp);
        return true;
    }
    if (me->progress == 1.0f) {
        vfilter_paint_through(me, 1, mvp);
        return true;
    }
    return false;
}

void vfilter_transitions_register(void) {
    vfilter_twist_shader_layout = &_vfilter_twist_layout;
    vfilter_type_crossfade.create = vfilter_cross_fade_create;
    vfilter_type_wipe.create = vfilter_wipe_create;
    vfilter_type_cube.create = vfilter_cube_create;
    vfilter_type_twist.create = vfilter_twist_create;
}
