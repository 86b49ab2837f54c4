/*
 * Drives an overlay filter that shows one image at a position and height held in the maker's
 * property list. vmaker_logo_create lays out the properties and puts its own functions in the
 * vmaker slots, keeping the two it wraps. An image moves in stages: _vmaker_logo_enqueue_loads
 * queues the changed definition, _logo_loaded stores the result as image_res and marks it changed,
 * and _vmaker_logo_commit_props hands it to the linked filter. Position and height skip the
 * loading stage. At most one filter is linked at a time, and the maker holds its own reference to
 * it until unlink or dealloc.
 */
#include "vmaker_logo.h"

#include "cwutil_err.h"

#include <cstdlib>

const cwu_class vmaker_logo_class = {"vmaker_logo", nullptr};

namespace {
// The value is stored for float properties only; the object kinds keep the zeroed default whatever
// value is passed.
constexpr vprop_def logo_def(const char *name, int32_t type, float value, uint32_t flags) {
    vprop_def d{};
    d.prop_id = -1;
    d.type_id = type;
    d.fmt_id = VPROP_FMT_NONE;
    d.flags = flags;
    d.name = name;
    if (type == VPROP_T_FLOAT32) d.default_value.f = value;
    return d;
}
// The order must match the VMAKER_LOGO_ indexes, so "image" sits at 3. image_res has no
// VPROP_F_KEY, which keeps the loaded resource out of the written props.
constexpr vprop_def logo_defs[] = {logo_def("x", VPROP_T_FLOAT32, 0.0f, VPROP_F_KEY),
                                   logo_def("y", VPROP_T_FLOAT32, 0.0f, VPROP_F_KEY),
                                   logo_def("height", VPROP_T_FLOAT32, 0.2f, VPROP_F_KEY),
                                   logo_def("image", VPROP_T_IMAGE_DEF, 0, VPROP_F_KEY),
                                   logo_def("image_res", VPROP_T_IMAGE_RES, 0, VPROP_F_NOCMP)};
constexpr const vprop_def *logo_ptrs[] = {&logo_defs[0], &logo_defs[1], &logo_defs[2], &logo_defs[3],
                                          &logo_defs[4]};

float _f(const uint8_t *values, const vmaker *me, int32_t i) {
    return *reinterpret_cast<const float *>(values + me->_prop_lst[i].offset);
}
void *_obj(const uint8_t *values, const vmaker *me, int32_t i) {
    return *reinterpret_cast<void *const *>(values + me->_prop_lst[i].offset);
}

void _set_rect(vfilter *f, const uint8_t *values, const vmaker *me) {
    if (vmaker_render.overlay_set_item_rect)
        vmaker_render.overlay_set_item_rect(f, 0, _f(values, me, VMAKER_LOGO_X), _f(values, me, VMAKER_LOGO_Y),
                                            0.0f, _f(values, me, VMAKER_LOGO_HEIGHT));
}
void _set_image(vfilter *f, const uint8_t *values, const vmaker *me) {
    if (vmaker_render.overlay_set_item_image)
        vmaker_render.overlay_set_item_image(f, 0, _obj(values, me, VMAKER_LOGO_IMAGE_RES));
}
} // namespace

static void _vmaker_logo_dealloc(void *obj) {
    vmaker_logo *me = static_cast<vmaker_logo *>(obj);
    if (me->_vfilter) cwu_obj_release(me->_vfilter);
    me->_vfilter = nullptr;
    vmaker_free_prop_lst(&me->z);
    me->super_dealloc(obj);
}

// The caller gets the reference that overlay_create returned, or null when the renderer makes no
// filter.
static vfilter *_vmaker_logo_create_filter(vmaker *maker, voutput *owner, const vmaker_snapshot *snapshot,
                                           bool linked) {
    vmaker_logo *me = reinterpret_cast<vmaker_logo *>(maker);
    CWU_ASSERT(!snapshot || !linked);
    vfilter *filter = vmaker_render.overlay_create ? vmaker_render.overlay_create(owner) : nullptr;
    if (!filter) return nullptr;
    if (vmaker_render.set_progress) vmaker_render.set_progress(filter, 1.0f);
    // A linked filter is kept for later commits, so the maker takes a second reference besides the
    // caller's.
    if (linked) {
        CWU_ASSERT(!me->_vfilter);
        cwu_obj_retain(filter);
        me->_vfilter = filter;
    }
    // Snapshot values are read with the same offsets as the maker's own, so both sources go
    // through the same helpers.
    const uint8_t *values = snapshot ? vmaker_snapshot_values(snapshot) : maker->values;
    _set_rect(filter, values, maker);
    _set_image(filter, values, maker);
    return filter;
}

// Gives back the reference taken when the filter was linked; filter must be that same one.
static void _vmaker_logo_unlink_filter(vmaker *maker, vfilter *filter) {
    vmaker_logo *me = reinterpret_cast<vmaker_logo *>(maker);
    CWU_ASSERT(me->_vfilter && me->_vfilter == filter);
    cwu_obj_release(filter);
    me->_vfilter = nullptr;
}

static void _vmaker_logo_commit_props(vmaker *maker) {
    vmaker_logo *me = reinterpret_cast<vmaker_logo *>(maker);
    // Without a linked filter the changed bits stay set.
    if (!me->_vfilter) return;
    vprop_mask *m = &maker->changed_mask;
    // The renderer takes the rectangle in one call, so a change of one part sends them all.
    if (vprop_mask_test(m, VMAKER_LOGO_X) || vprop_mask_test(m, VMAKER_LOGO_Y) ||
        vprop_mask_test(m, VMAKER_LOGO_HEIGHT))
        _set_rect(me->_vfilter, maker->values, maker);
    if (vprop_mask_test(m, VMAKER_LOGO_IMAGE_RES)) _set_image(me->_vfilter, maker->values, maker);
    // VMAKER_LOGO_IMAGE is left out: its bit stands for a load still to be done and is cleared by
    // _logo_loaded.
    for (int32_t i : {VMAKER_LOGO_X, VMAKER_LOGO_Y, VMAKER_LOGO_HEIGHT, VMAKER_LOGO_IMAGE_RES})
        vprop_mask_unset(m, i);
}

static void _logo_loaded(float, float, void *, vmaker *owner, void *resource) {
    vprop_store_object(vmaker_prop_value(owner, VMAKER_LOGO_IMAGE_RES), resource);
    vprop_mask_unset(&owner->changed_mask, VMAKER_LOGO_IMAGE);
    vprop_mask_unset(&owner->changed_mask, VMAKER_LOGO_IMAGE_RES);
    // Marking the resource makes the next commit pass it to the filter.
    vprop_mask_set(&owner->changed_mask, VMAKER_LOGO_IMAGE_RES);
}

static void _vmaker_logo_enqueue_loads(vmaker *maker, vmaker_loading_queue *queue) {
    vmaker_logo *me = reinterpret_cast<vmaker_logo *>(maker);
    CWU_ASSERT(me->z._vcontext);
    me->super_enqueue_loads(maker, queue);
    vres_def *def = *static_cast<vres_def **>(vmaker_prop_value(maker, VMAKER_LOGO_IMAGE));
    if (vprop_mask_test(&maker->changed_mask, VMAKER_LOGO_IMAGE) && def)
        vmaker_enqueue_load(queue, maker, def, nullptr, nullptr, _logo_loaded);
}

vmaker_logo *vmaker_logo_create(void) {
    vmaker_logo *me = static_cast<vmaker_logo *>(malloc(sizeof(vmaker_logo)));
    if (!me) CWU_FATAL(CWU_ERR_SYSTEM, "cannot allocate a vmaker_logo");
    // malloc leaves the memory unset, so the base is initialized before its slots are replaced
    // below.
    vmaker_init(&me->z);
    me->_vfilter = nullptr;
    me->z.z.clazz = &vmaker_logo_class;
    me->z.name = "logo";
    me->z.kind = VMAKER_KIND_OVERLAY;
    me->z.needs_loads = true;
    me->z.is_overlay = true;
    // The count must equal the number of entries in logo_ptrs.
    vmaker_prop_group group = {logo_ptrs, 5};
    _vmaker_init_prop_lst(&me->z, &group, 1);
    me->z.create_filter = _vmaker_logo_create_filter;
    me->z.unlink_filter = _vmaker_logo_unlink_filter;
    me->z.commit_props = _vmaker_logo_commit_props;
    // The base function is saved before its slot is overwritten; in the other order the override
    // would call itself.
    me->super_enqueue_loads = me->z.enqueue_loads;
    me->z.enqueue_loads = _vmaker_logo_enqueue_loads;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vmaker_logo_dealloc;
    return me;
}
