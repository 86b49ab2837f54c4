// Inputs: the sources of camera or file inputs 0 to 10.
#include "cwutil_err.h"
#include "pbase_log.h"
#include "vmaker_render.h"
#include "voutput.h"
#include "vsource.h"

#include <cstring>

const cwu_class vinput_class = {"vinput", &vsource_class};

// Latches the pending picture; the format is computed again only when the
// picture's parameters, the reframing properties or the wiring changed.
static bool _vinput_size_changed(vfilter *f, bool force) {
    vsource *me = reinterpret_cast<vsource *>(f);
    vcontext_source *link = &me->link;
    if (link->pending_tex && link->pending_tex_matrix)
        vsource_set_picture(me, link->pending_tex, link->pending_tex_matrix);
    if (!me->reframing_mode.z.changed && !me->outer_fill_mode.z.changed && !f->replaced_inputs &&
        !link->params_changed && !force)
        return false;
    me->reframing_mode.z.changed = false;
    me->outer_fill_mode.z.changed = false;
    f->replaced_inputs = 0;
    link->params_changed = false;
    if (link->pending_params)
        me->input_params = *link->pending_params;
    // New parameters every frame are the rule for some providers: only a
    // new format, quad or matrix is a change for the users of the source.
    return vsource_fit(me) || force;
}

void vinput_init(vinput *me, voutput *owner, int32_t index) {
    vsource_init(&me->z, owner);
    vfilter *f = &me->z.z;
    f->z.clazz = &vinput_class;
    if (index < -1 || index >= VCONTEXT_INPUTS) {
        // An input number from a journal or template that no provider has:
        // shown black, as an input that never received a picture.
        pbase_log(PBASE_LOG_WARNING, "vinput", "input %d does not exist: shown black", index);
        index = -1;
    }
    me->z.link.input_index = index;
    me->props[0] = &me->z.reframing_mode.z;
    me->props[1] = &me->z.outer_fill_mode.z;
    me->props[2] = &me->z.outer_fill_color.z;
    CWU_ASSERT(vfilter_type_input.def_count == 3);
    vfilter_init_props(f, me->props, vfilter_type_input.defs, vfilter_type_input.def_count);
    CWU_ASSERT(me->z.reframing_mode.z.def->prop_id == VFILTER_P_REFRAMING_MODE);
    CWU_ASSERT(me->z.outer_fill_mode.z.def->prop_id == VFILTER_P_OUTER_FILL_MODE);
    CWU_ASSERT(me->z.outer_fill_color.z.def->prop_id == VFILTER_P_OUTER_FILL_COLOR);
    f->size_changed = _vinput_size_changed;
    f->paint = vsource_paint;
    f->texbuf = vsource_texbuf;
}

vinput *vinput_create(voutput *owner, int32_t index) {
    auto *me = static_cast<vinput *>(cwu_obj_alloc(sizeof(vinput), "cannot alloc vinput object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vinput_init(me, owner, index);
    return me;
}

// Registration ----------------------------------------------------------------

static vfilter *_vinput_create_for_maker(voutput *owner, int32_t index) {
    return &vinput_create(owner, index)->z.z;
}

// The type's own creation knows no input number: such an input is bound to
// no provider and shows black.
static vfilter *_vinput_create_unbound(voutput *owner) { return &vinput_create(owner, -1)->z.z; }

static vfilter *_vgen_create_for_type(voutput *owner) { return &vgen_create(owner)->z.z; }

void vsources_register(void) {
    vfilter_type_input.create = _vinput_create_unbound;
    vfilter_type_gen.create = _vgen_create_for_type;
    vmaker_render.input_create = _vinput_create_for_maker;
}
