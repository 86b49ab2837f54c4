/*
 * Makes a generator whose picture is loaded from an image definition. Setting "image" marks it
 * changed; the next enqueue turns that mark into a load, and the callback moves the result into
 * "image_res", where the generic commit passes it on to the linked filter.
 */
#include "vmaker_image.h"

#include "cwutil_err.h"

#include <cstdlib>

const cwu_class vmaker_image_class = {"vmaker_image", nullptr};

static const vprop_def _image_def = [] {
    vprop_def d{};
    d.prop_id = -1;
    d.type_id = VPROP_T_IMAGE_DEF;
    d.fmt_id = VPROP_FMT_NONE;
    d.flags = VPROP_F_KEY;
    d.name = "image";
    return d;
}();
static const vprop_def *const _extra_defs[] = {&_image_def};

static void _vmaker_image_dealloc(void *obj) {
    vmaker_image *me = static_cast<vmaker_image *>(obj);
    me->super_dealloc(obj);
}

static void _image_loaded(float, float, void *, vmaker *owner, void *resource) {
    vmaker_image *me = reinterpret_cast<vmaker_image *>(owner);
    // The load entry releases its own reference as soon as this returns.
    vprop_store_object(vmaker_prop_value(owner, me->_image_prop_index), resource);
    vprop_mask_set(&owner->changed_mask, me->_image_prop_index);
    // Clearing this mark stops the same definition from being loaded again at the next enqueue,
    // even when the load brought no resource.
    vprop_mask_unset(&owner->changed_mask, me->_image_def_prop_index);
}

static void _vmaker_image_enqueue_loads(vmaker *maker, vmaker_loading_queue *queue) {
    vmaker_image *me = reinterpret_cast<vmaker_image *>(maker);
    CWU_ASSERT(me->z.z._vcontext);
    // The queue runs in order, so whatever the base queues for "image_res" is stored before the
    // image chosen here and does not replace it.
    me->super_enqueue_loads(maker, queue);
    vres_def *def = *static_cast<vres_def **>(vmaker_prop_value(maker, me->_image_def_prop_index));
    if (vprop_mask_test(&maker->changed_mask, me->_image_def_prop_index) && def)
        vmaker_enqueue_load(queue, maker, def, nullptr, nullptr, _image_loaded);
}

vmaker_image *vmaker_image_create(void) {
    vmaker_image *me = static_cast<vmaker_image *>(malloc(sizeof(vmaker_image)));
    if (!me) CWU_FATAL(CWU_ERR_SYSTEM, "cannot allocate a vmaker_image");
    vmaker_generic_init(&me->z);
    vmaker_generic_set_def(&me->z, &vfilter_type_gen);
    vmaker_prop_group extra = {_extra_defs, 1};
    vmaker_generic_init_props(&me->z, &vfilter_type_gen, &extra);
    // Has to follow vmaker_generic_init and vmaker_generic_set_def, which write the generic class
    // and the type's name and kind.
    me->z.z.z.clazz = &vmaker_image_class;
    me->z.z.name = "image";
    me->z.z.kind = VMAKER_KIND_GENERATOR;
    me->z.z.needs_loads = true;
    me->_image_prop_index = vmaker_find_prop(&me->z.z, "image_res");
    me->_image_def_prop_index = vmaker_find_prop(&me->z.z, "image");
    CWU_ASSERT(me->_image_prop_index >= 0);
    CWU_ASSERT(me->_image_def_prop_index >= 0);
    // Saved before being replaced, so destruction runs from the image maker to the generic one and
    // on to the base.
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _vmaker_image_dealloc;
    me->super_enqueue_loads = me->z.z.enqueue_loads;
    me->z.z.enqueue_loads = _vmaker_image_enqueue_loads;
    return me;
}
