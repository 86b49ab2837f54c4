/*
 * Turns a maker's property values into a render filter and keeps one such filter up to date.
 * Creation pushes the whole value block, from a snapshot or from the live maker; later changes
 * gather in changed_mask until a commit sends them to the linked filter. Derived makers reuse
 * these hooks after vmaker_generic_init and then put their own class over the generic one.
 */
#include "vmaker_generic.h"

#include "cwutil_err.h"
#include "vmaker_input.h"

#include <cstdlib>

const cwu_class vmaker_generic_class = {"vmaker_generic", nullptr};

static void _vmaker_generic_dealloc(void *obj) {
    vmaker_generic *me = static_cast<vmaker_generic *>(obj);
    if (me->_vfilter) cwu_obj_release(me->_vfilter);
    me->_vfilter = nullptr;
    vmaker_free_prop_lst(&me->z);
    // Comes last, because the fields of this maker are still read above.
    me->super_dealloc(obj);
}

// Hands every value (from the snapshot or the live block) to the filter.
static void _set_all_props(vmaker *me, vfilter *filter, const uint8_t *values) {
    if (!vmaker_render.set_prop) return;
    // The snapshot and the live block share the offsets in _prop_lst, so one loop serves both.
    for (int32_t i = 0; i < me->prop_count; i++)
        vmaker_render.set_prop(filter, me->_prop_lst[i].def, values + me->_prop_lst[i].offset);
}

static vfilter *_vmaker_generic_create_filter(vmaker *maker, voutput *owner, const vmaker_snapshot *snapshot,
                                              bool linked) {
    vmaker_generic *me = reinterpret_cast<vmaker_generic *>(maker);
    // A linked filter follows the live values through commits, which makes no sense for frozen
    // ones.
    CWU_ASSERT(!snapshot || !linked);
    const uint8_t *values = snapshot ? vmaker_snapshot_values(snapshot) : maker->values;
    vfilter *filter = nullptr;
    if (maker->z.clazz == &vmaker_input_class) {
        if (vmaker_render.input_create) filter = vmaker_render.input_create(owner, me->input_index);
    } else if (me->type && me->type->create) {
        filter = me->type->create(owner);
    }
    if (!filter) return nullptr; // "cut", or no renderer
    if (linked) {
        // One linked filter at a time: the previous one must be unlinked first, as freezing the
        // old tree does.
        CWU_ASSERT(!me->_vfilter);
        // The maker's own reference keeps the filter valid for commits after the builder drops the
        // creation reference.
        cwu_obj_retain(filter);
        me->_vfilter = filter;
    }
    _set_all_props(maker, filter, values);
    // Set before the tree builder decides whether to run the filter, so a multiview that is not
    // run stays at 1.
    if (maker->kind == VMAKER_KIND_MULTIVIEW && vmaker_render.set_progress) vmaker_render.set_progress(filter, 1.0f);
    return filter;
}

static void _vmaker_generic_unlink_filter(vmaker *maker, vfilter *filter) {
    vmaker_generic *me = reinterpret_cast<vmaker_generic *>(maker);
    CWU_ASSERT(me->_vfilter && me->_vfilter == filter);
    // Gives back the maker's reference; the filter may live on inside a graph.
    cwu_obj_release(filter);
    me->_vfilter = nullptr;
}

// Commits the changed properties of the type's own group to the linked filter.
static void _vmaker_generic_commit_props(vmaker *maker) {
    vmaker_generic *me = reinterpret_cast<vmaker_generic *>(maker);
    // The type's own properties come first in the list. With 4 of them and one extra, bits 0 to 3
    // are handled and bit 4 stays set, which the image maker needs to notice a new image.
    int32_t n = me->type ? me->type->def_count : 0;
    if (n > maker->prop_count) n = maker->prop_count;
    bool any = false;
    for (int32_t i = 0; i < n && !any; i++)
        any = vprop_mask_test(&maker->changed_mask, i);
    if (!any) return;
    if (me->_vfilter) {
        if (vmaker_render.lock) vmaker_render.lock(me->_vfilter);
        for (int32_t i = 0; i < n; i++)
            if (vprop_mask_test(&maker->changed_mask, i) && vmaker_render.set_prop)
                vmaker_render.set_prop(me->_vfilter, maker->_prop_lst[i].def, vmaker_prop_value(maker, i));
        if (vmaker_render.unlock) vmaker_render.unlock(me->_vfilter);
    }
    // Cleared without a linked filter too: the next one receives the full value block when it is
    // created.
    for (int32_t i = 0; i < n; i++)
        vprop_mask_unset(&maker->changed_mask, i);
}

void vmaker_generic_init(vmaker_generic *me) {
    vmaker_init(&me->z);
    me->type = nullptr;
    me->extra = vmaker_prop_group{nullptr, 0};
    me->input_index = 0;
    me->_vfilter = nullptr;
    me->z.z.clazz = &vmaker_generic_class;
    // The base dealloc must be saved before it is replaced, and vmaker_init has to run before
    // both.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vmaker_generic_dealloc;
    me->z.create_filter = _vmaker_generic_create_filter;
    me->z.unlink_filter = _vmaker_generic_unlink_filter;
    me->z.commit_props = _vmaker_generic_commit_props;
}

void vmaker_generic_set_def(vmaker_generic *me, const vfilter_type *type) {
    me->type = type;
    me->z.name = type->name;
    // Kind 6, for example, becomes VMAKER_KIND_NONE.
    me->z.kind = type->kind >= 1 && type->kind <= 5 ? type->kind : VMAKER_KIND_NONE;
}

void vmaker_generic_init_props(vmaker_generic *me, const vfilter_type *type, const vmaker_prop_group *extra) {
    // The type's group must stay first, since the commit counts its indexes from 0.
    vmaker_prop_group groups[2] = {{type->defs, type->def_count}, {nullptr, 0}};
    if (extra) {
        me->extra = *extra;
        groups[1] = *extra;
    }
    _vmaker_init_prop_lst(&me->z, groups, extra ? 2 : 1);
}

vmaker_generic *vmaker_generic_create(const vfilter_type *type) {
    vmaker_generic *me = static_cast<vmaker_generic *>(malloc(sizeof(vmaker_generic)));
    if (!me) CWU_FATAL(CWU_ERR_SYSTEM, "cannot allocate a vmaker_generic");
    vmaker_generic_init(me);
    vmaker_generic_set_def(me, type);
    vmaker_generic_init_props(me, type, nullptr);
    return me;
}
