// The resource table of shape compositions.
#include "vshape_resources.h"
#include "vmixer_items.h"

#include "cwutil_err.h"

#include <cstdlib>
#include <cstring>

// A growable table of loaded resources, addressed by index, with a width and height beside each.
// The table holds one reference for every non-null resource, taken when an item is stored or
// copied and dropped when it is replaced or the table is freed. Writing is allowed only until the
// table is made immutable; after that, changes are made on a mutable copy, which shares the
// resources themselves.
const cwu_class vshape_resources_class = {"vshape_resources", &cwu_obj_class};

static void _vshape_resources_dealloc(void *obj) {
    vshape_resources *me = static_cast<vshape_resources *>(obj);
    for (int32_t i = 0; i < me->count; i++)
        if (me->items[i].resource) cwu_obj_release(me->items[i].resource);
    free(me->items);
    me->items = nullptr;
    me->count = me->capacity = 0;
    me->super_dealloc(obj);
}

// Makes room for exactly n items when there is less.
static void _reserve(vshape_resources *me, int32_t n) {
    if (n <= me->capacity) return;
    me->items = static_cast<vshape_resource_item *>(
        vmixer_resize_items(me->items, n, sizeof(vshape_resource_item)));
    me->capacity = n;
}

vshape_resources *vshape_resources_create(void) {
    vshape_resources *me = static_cast<vshape_resources *>(
        cwu_obj_alloc(sizeof(vshape_resources), "cannot alloc vshape_resources object"));
    cwu_obj_init(me);
    me->z.clazz = &vshape_resources_class;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vshape_resources_dealloc;
    me->is_mutable = true;
    me->items = nullptr;
    me->count = me->capacity = 0;
    return me;
}

void vshape_resources_set(vshape_resources *me, const vshape_resources *other) {
    CWU_ASSERT(me->is_mutable);
    // Items are overwritten without a release, so the target must be empty or its references would
    // leak.
    CWU_ASSERT(me->count == 0);
    _reserve(me, other->count);
    for (int32_t i = 0; i < other->count; i++) {
        // The struct copy duplicates the pointer without counting it, hence the retain that
        // follows.
        me->items[i] = other->items[i];
        if (me->items[i].resource) cwu_obj_retain(me->items[i].resource);
    }
    me->count = other->count;
}

vshape_resources *vshape_resources_create_mutable_copy(const vshape_resources *other) {
    vshape_resources *me = vshape_resources_create();
    vshape_resources_set(me, other);
    return me;
}

void vshape_resources_make_immutable(vshape_resources *me) { me->is_mutable = false; }

void vshape_resources_set_item(vshape_resources *me, int32_t index, cwu_obj *resource, float width,
                               float height) {
    CWU_ASSERT(me->is_mutable);
    CWU_ASSERT(index >= 0);
    if (index >= me->count) {
        // The size needed is index + 1, which would overflow an int32 here.
        if (index == INT32_MAX) CWU_FATAL(CWU_ERR_OVERFLOW, "cannot resize array memory");
        _reserve(me, index + 1);
        // Clears the new slots, including any gap: with a count of 2 and index 4, slots 2 to 4 are
        // zeroed and the count becomes 5. The release below and the dealloc rely on unused slots
        // being null.
        memset(me->items + me->count, 0, size_t(index + 1 - me->count) * sizeof(vshape_resource_item));
        me->count = index + 1;
    }
    // Retain first: the same resource may be stored back into its own slot.
    if (resource) cwu_obj_retain(resource);
    if (me->items[index].resource) cwu_obj_release(me->items[index].resource);
    // A null resource empties the slot but still stores the given width and height.
    me->items[index] = vshape_resource_item{resource, width, height};
}
