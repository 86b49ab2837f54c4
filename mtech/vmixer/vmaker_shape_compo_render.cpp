// The shape-composition maker's rendering side: freezing the composition and
// resources, loading changed texts and images, filters and snapshots.
#include "vmaker_shape_compo.h"

#include "vfilter_type.h"
#include "vmaker_render.h"
#include "vres_image_def.h"
#include "vshape_raster.h"
#include "vshape_image.h"

#include "cwutil_err.h"
#include "cwutil_str.h"

#include <cstdlib>
#include <cstring>

// Turns a maker's shape composition and its resource table into filters and snapshots. Property
// changes leave a mutable composition behind; before it is shared it is made immutable, which
// gathers the changed resource indexes in a mask. The loading step queues the raster shapes named
// by that mask, and each finished load lands in the resource table, which is copied first if it is
// already frozen. Filters and snapshots can thus hold the same objects as the maker without seeing
// later changes. Content reaches a filter through the set_content hook, which starts out null and
// is skipped while it is.
vmaker_shape_compo_filter_ops vmaker_shape_compo_filter = {};

// The snapshot: the base header, the kind's fields, then the values. The
// snapshot owns a copy of the template identifier, since a later reading of
// the template replaces the maker's.
struct _snapshot {
    // The base header has to stay the first member, because callers receive a pointer to it and
    // the functions below cast that pointer back to the whole struct.
    vmaker_snapshot z;
    char *template_id;
    vshape_compo *composition;  // retained
    vshape_resources *resources; // retained, or null
};

// The values begin right behind the struct in the same allocation, so they need no pointer of
// their own. The cast drops const so that one helper serves copying, comparing and releasing.
static uint8_t *_snapshot_values(const _snapshot *snap) {
    return reinterpret_cast<uint8_t *>(const_cast<_snapshot *>(snap) + 1);
}

// Freezes a mutable composition (collecting the changed resources into the
// mask) and a mutable resource table.
static void _freeze(vmaker_shape_compo *me) {
    // An immutable composition is passed over, so repeated calls are harmless. Bits collected here
    // stay in the mask until _enqueue_loads uses and clears them.
    if (me->composition && me->composition->is_mutable)
        vshape_compo_make_immutable(me->composition, &me->resource_mask);
    if (me->resources && me->resources->is_mutable) vshape_resources_make_immutable(me->resources);
}

static void _give_content(vfilter *filter, vshape_compo *composition, vshape_resources *resources) {
    if (vmaker_shape_compo_filter.set_content)
        vmaker_shape_compo_filter.set_content(filter, composition, resources);
}

// Completion callback of a load queued by _enqueue_loads; arg is the raster shape that was
// retained for it.
static void _loaded(float width, float height, void *arg, vmaker *owner, void *resource) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(owner);
    vshape_raster *shape = static_cast<vshape_raster *>(arg);
    if (shape->resource_index >= 0) {
        if (!me->resources) {
            me->resources = vshape_resources_create();
        } else if (!me->resources->is_mutable) {
            // A frozen table may be held by a filter or snapshot, so the result goes into a
            // mutable copy and the maker gives up only its own reference to the old one.
            vshape_resources *copy = vshape_resources_create_mutable_copy(me->resources);
            cwu_obj_release(me->resources);
            me->resources = copy;
        }
        vshape_resources_set_item(me->resources, shape->resource_index,
                                  static_cast<cwu_obj *>(resource), width, height);
    }
    // Balances the retain made when the load was queued, also when a negative index means that
    // nothing is stored.
    cwu_obj_release(shape);
}

static void _enqueue_loads(vmaker *maker, vmaker_loading_queue *queue) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    CWU_ASSERT(me->z._vcontext);
    me->super_enqueue_loads(maker, queue);
    if (!me->composition) return;
    // Freezing comes before the mask test because it is what adds the latest changes to the mask.
    if (me->composition->is_mutable) vshape_compo_make_immutable(me->composition, &me->resource_mask);
    if (!vprop_mask_any(&me->resource_mask)) return;
    cwu_obj_list *shapes = me->composition->shapes;
    for (int32_t i = 0; i < shapes->count; i++) {
        vshape *shape = static_cast<vshape *>(shapes->items[i]);
        if (!vshape_is_kind_of(shape, &vshape_raster_class)) continue;
        vshape_raster *raster = reinterpret_cast<vshape_raster *>(shape);
        if (!raster->def || !vprop_mask_test(&me->resource_mask, raster->resource_index)) continue;
        // The queued load keeps a bare pointer to the shape, so this reference keeps it alive
        // until _loaded runs, even if the maker's composition is replaced meanwhile.
        cwu_obj_retain(raster);
        vmaker_enqueue_load(queue, maker, raster->def, nullptr, raster, _loaded);
    }
    // Cleared only after the whole pass, since several shapes may share one resource index.
    vprop_mask_clear(&me->resource_mask);
}

// Builds a filter from the snapshot's content if one is given, otherwise from the maker's current
// state, frozen first. Returns null without a composition or a filter constructor. A linked filter
// follows later commits, so it cannot be made from a snapshot.
static vfilter *_create_filter(vmaker *maker, voutput *owner, const vmaker_snapshot *snapshot,
                               bool linked) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    CWU_ASSERT(!snapshot || !linked);
    const _snapshot *snap = reinterpret_cast<const _snapshot *>(snapshot);
    if (!snap && !me->composition) return nullptr; // no template read
    if (!vfilter_type_shape_compo.create) return nullptr;
    vfilter *filter = vfilter_type_shape_compo.create(owner);
    if (!filter) return nullptr;
    if (vmaker_render.set_progress) vmaker_render.set_progress(filter, 1.0f);
    if (snap) {
        _give_content(filter, snap->composition, snap->resources);
    } else {
        _freeze(me);
        _give_content(filter, me->composition, me->resources);
    }
    if (linked) {
        CWU_ASSERT(!me->_vfilter);
        // The maker's link is a second reference, next to the one returned to the caller;
        // _unlink_filter releases it.
        cwu_obj_retain(filter);
        me->_vfilter = filter;
    }
    return filter;
}

static void _unlink_filter(vmaker *maker, vfilter *filter) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    CWU_ASSERT(me->_vfilter && me->_vfilter == filter);
    cwu_obj_release(me->_vfilter);
    me->_vfilter = nullptr;
}

static void _commit_props(vmaker *maker) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    // Without a linked filter nothing is frozen here; that waits for the next load, filter or
    // snapshot.
    if (!me->_vfilter) return;
    _freeze(me);
    _give_content(me->_vfilter, me->composition, me->resources);
}

static vmaker_snapshot *_create_snapshot(vmaker *maker) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    // The snapshot shares the composition and resources instead of copying them, so they must be
    // immutable before it retains them.
    _freeze(me);
    CWU_ASSERT(me->z.name);
    CWU_ASSERT(me->z.template_id);
    // One block holds both parts: with a value_size of 40, the 40 value bytes follow directly
    // after sizeof(_snapshot).
    size_t size = size_t(me->z.value_size) + sizeof(_snapshot);
    _snapshot *snap = static_cast<_snapshot *>(malloc(size));
    if (!snap) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory (snap_size=%d)", int(size));
    snap->z.vmaker_name = me->z.name;
    snap->z.owner = maker;
    snap->template_id = cwu_str_dup(me->z.template_id);
    snap->composition = me->composition;
    if (snap->composition) cwu_obj_retain(snap->composition);
    snap->resources = me->resources;
    if (snap->resources) cwu_obj_retain(snap->resources);
    vmaker_copy_values(maker, _snapshot_values(snap));
    return &snap->z;
}

static void _destroy_snapshot(vmaker *maker, vmaker_snapshot *snapshot) {
    _snapshot *snap = reinterpret_cast<_snapshot *>(snapshot);
    CWU_ASSERT(snap->z.vmaker_name == maker->name);
    CWU_ASSERT(snap->z.owner == maker);
    if (snap->composition) cwu_obj_release(snap->composition);
    if (snap->resources) cwu_obj_release(snap->resources);
    free(snap->template_id);
    // The values lie inside the snapshot's block, so they are released before the block is freed.
    vmaker_release_values(maker, _snapshot_values(snap));
    free(snap);
}

// Compares maker name, template identifier and values by content. The owner is not compared, so a
// snapshot taken from another maker can match; a null snapshot or missing name never does.
static bool _snapshot_equals(vmaker *maker, const vmaker_snapshot *snapshot) {
    const _snapshot *snap = reinterpret_cast<const _snapshot *>(snapshot);
    if (!snap || !snap->z.vmaker_name || !maker->name) return false;
    if (strcmp(snap->z.vmaker_name, maker->name)) return false;
    if (!snap->template_id || !maker->template_id || strcmp(snap->template_id, maker->template_id))
        return false;
    return vmaker_values_equal(maker, _snapshot_values(snap));
}

static vmaker_res_node *_list_resources(vmaker *maker) {
    vmaker_shape_compo *me = reinterpret_cast<vmaker_shape_compo *>(maker);
    vmaker_res_node *list = nullptr;
    if (!me->composition) return list;
    cwu_obj_list *shapes = me->composition->shapes;
    for (int32_t i = 0; i < shapes->count; i++) {
        vshape *shape = static_cast<vshape *>(shapes->items[i]);
        // An exact class test, narrower than the kind test used for loading: shapes of a derived
        // class are not listed.
        if (shape->z.clazz != &vshape_image_class) continue;
        vres_def *def = reinterpret_cast<vshape_raster *>(shape)->def;
        if (!def || def->z.clazz != &vres_image_def_class) continue;
        vmaker_res_node *node = static_cast<vmaker_res_node *>(malloc(sizeof(vmaker_res_node)));
        if (!node) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
        cwu_obj_retain(def);
        node->def = def;
        node->changed = def->is_mutable;
        // Nodes are put in front, so images of shapes A, B, C come out as C, B, A. Each node holds
        // its own reference to the definition, and a definition used by two shapes appears twice.
        node->next = list;
        list = node;
    }
    return list;
}

void _vmaker_shape_compo_init_render(vmaker_shape_compo *me) {
    // The base function is saved before it is replaced. Run this once per maker: a second run
    // would save _enqueue_loads as its own base and recurse without end.
    me->super_enqueue_loads = me->z.enqueue_loads;
    me->z.enqueue_loads = _enqueue_loads;
    me->z.create_filter = _create_filter;
    me->z.unlink_filter = _unlink_filter;
    me->z.commit_props = _commit_props;
    me->z.create_snapshot = _create_snapshot;
    me->z.destroy_snapshot = _destroy_snapshot;
    me->z.snapshot_equals = _snapshot_equals;
    me->z.list_resources = _list_resources;
}
