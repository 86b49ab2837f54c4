/*
 * Holds counted object pointers in a growable array, taking a reference when an item enters and
 * dropping it when the item leaves. Adding past the end allocates through one resize routine,
 * which also releases items cut off by a shrink and frees the array at zero slots. Init puts the
 * list's own dealloc in front of the base one, so the items are released before the list object
 * goes. The growth rule and the sort wrapper work on plain arrays as well.
 */
#include "cwutil_obj_list.h"
#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Starting from nothing the sizes run 16, 32, 64 and so on to 1024, then 1536 and 2048. The limit
// is tested before the addition because signed overflow is undefined.
int32_t cwu_grow_max(int32_t max) {
    if (max <= 0) return 16;
    if (max < 1024) return max * 2;
    if (max > INT32_MAX - 512) CWU_FATAL(CWU_ERR_OVERFLOW, "cannot resize array memory");
    return max + 512;
}

// A null items pointer works as a first allocation. *max changes only once realloc has succeeded,
// and the caller must store the result, since the old pointer may no longer be valid.
void *cwu_grow_items(void *items, int32_t *max, size_t item_size) {
    int32_t grown = cwu_grow_max(*max);
    void *p = realloc(items, item_size * (size_t)grown);
    if (!p) CWU_FATAL(cwu_err_from_errno(), "cannot resize array memory");
    *max = grown;
    return p;
}

static void _obj_list_dealloc(void *obj) {
    cwu_obj_list *me = static_cast<cwu_obj_list *>(obj);
    cwu_obj_list_clear(me, false);
    // Comes last because the list's fields are not touched once the base dealloc has run.
    me->super_dealloc(obj);
}

void cwu_obj_list_init(cwu_obj_list *list) {
    cwu_obj_init(list);
    list->items = nullptr;
    list->count = 0;
    list->max = 0;
    // Saved before the next line overwrites it; in the other order the list's dealloc would call
    // itself without end.
    list->super_dealloc = list->z.dealloc;
    list->z.dealloc = _obj_list_dealloc;
}

cwu_obj_list *cwu_obj_list_create(void) {
    cwu_obj_list *list = static_cast<cwu_obj_list *>(malloc(sizeof(cwu_obj_list)));
    if (!list) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    cwu_obj_list_init(list);
    return list;
}

// The one place that changes the allocation. Items from n on are released.
static void _resize(cwu_obj_list *me, int32_t n) {
    if (n < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    if (n < me->count) {
        // Shrink the list before the releases: a destroy may look at it.
        int32_t old = me->count;
        me->count = n;
        for (int32_t i = n; i < old; i++) {
            void *item = me->items[i];
            me->items[i] = nullptr;
            if (item) cwu_obj_release(item);
        }
    }
    // realloc to zero bytes has no portable result, so zero slots means a freed array and a null
    // pointer.
    if (n == 0) {
        free(me->items);
        me->items = nullptr;
    } else {
        void **items = static_cast<void **>(realloc(me->items, sizeof(void *) * (size_t)n));
        if (!items) CWU_FATAL(cwu_err_from_errno(), "cannot resize array memory");
        // realloc leaves added slots undefined. Growing from 16 to 32 slots clears slots 16 to 31.
        if (n > me->max) memset(items + me->max, 0, sizeof(void *) * (size_t)(n - me->max));
        me->items = items;
    }
    me->max = n;
}

cwu_obj_list *cwu_obj_list_create_with_count(int32_t n) {
    cwu_obj_list *list = cwu_obj_list_create();
    _resize(list, n);
    return list;
}

cwu_obj_list *cwu_obj_list_create_copy(const cwu_obj_list *list) {
    // Sized to the source's count, so the adds below do not reallocate.
    cwu_obj_list *copy = cwu_obj_list_create_with_count(list->count);
    for (int32_t i = 0; i < list->count; i++)
        cwu_obj_list_add(copy, list->items[i]);
    return copy;
}

void cwu_obj_list_grow(cwu_obj_list *list) {
    _resize(list, cwu_grow_max(list->max));
}

void cwu_obj_list_add(cwu_obj_list *list, void *object) {
    if (list->count >= list->max) cwu_obj_list_grow(list);
    if (object) cwu_obj_retain(object);
    list->items[list->count++] = object;
}

void *cwu_obj_list_get(const cwu_obj_list *list, int32_t index) {
    if (index < 0 || index >= list->count) return nullptr;
    return list->items[index];
}

void cwu_obj_list_set(cwu_obj_list *list, int32_t index, void *object) {
    if (index < 0) return;
    if (index >= list->count) {
        // index + 1 would overflow here.
        if (index == INT32_MAX) CWU_FATAL(CWU_ERR_OVERFLOW, "cannot resize array memory");
        if (index >= list->max) _resize(list, index + 1);
        // Slots that join the list must be null, or the read of the old item below would pick up
        // garbage. With count 2 and index 5, slots 2 to 5 are cleared and count becomes 6.
        for (int32_t i = list->count; i <= index; i++)
            list->items[i] = nullptr;
        list->count = index + 1;
    }
    // Retained before the old item is released, so storing the object that is already there cannot
    // destroy it in between.
    if (object) cwu_obj_retain(object);
    void *old = list->items[index];
    list->items[index] = object;
    if (old) cwu_obj_release(old);
}

void cwu_obj_list_insert(cwu_obj_list *list, int32_t index, void *object) {
    if (index < 0) return;
    if (index >= list->count) {
        cwu_obj_list_set(list, index, object);
        return;
    }
    if (list->count >= list->max) cwu_obj_list_grow(list);
    // With count 4 and index 1, the items in slots 1 to 3 move to 2 to 4. Growing first made sure
    // that slot 4 exists.
    memmove(list->items + index + 1, list->items + index,
            sizeof(void *) * (size_t)(list->count - index));
    list->count++;
    if (object) cwu_obj_retain(object);
    // The pointer overwritten here is not released: its reference moved up one slot with it.
    list->items[index] = object;
}

void cwu_obj_list_remove(cwu_obj_list *list, int32_t index) {
    if (index < 0 || index >= list->count) return;
    void *item = list->items[index];
    memmove(list->items + index, list->items + index + 1,
            sizeof(void *) * (size_t)(list->count - index - 1));
    list->count--;
    // After the shift the last pointer stands in two slots, so the stale one is cleared. The
    // release waits until the list is whole again, as a destroy may look at it.
    list->items[list->count] = nullptr;
    if (item) cwu_obj_release(item);
}

void cwu_obj_list_release_at(cwu_obj_list *list, int32_t index) {
    if (index < 0 || index >= list->count) return;
    void *item = list->items[index];
    list->items[index] = nullptr;
    if (item) cwu_obj_release(item);
}

void cwu_obj_list_clear(cwu_obj_list *list, bool keep) {
    if (!keep) {
        _resize(list, 0);
        return;
    }
    int32_t old = list->count;
    // As in _resize, the list already counts as empty when the first destroy runs. max stays, so
    // later adds reuse the slots.
    list->count = 0;
    for (int32_t i = 0; i < old; i++) {
        void *item = list->items[i];
        list->items[i] = nullptr;
        if (item) cwu_obj_release(item);
    }
}

int32_t cwu_obj_list_index_of(const cwu_obj_list *list, const void *object) {
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i] == object) return i;
    return -1;
}

namespace {
// Carries two values through qsort_r's single argument. It can live on the stack because the sort
// ends before the call returns.
struct sort_thunk {
    void *context;
    cwu_compare_fn comparator;
};
} // namespace

// glibc's qsort_r passes its argument last, where BSD's passes it first.
static int _sort_adapter(const void *a, const void *b, void *arg) {
    const sort_thunk *t = static_cast<const sort_thunk *>(arg);
    return t->comparator(t->context, a, b);
}

void cwu_qsort_r(void *base, size_t count, size_t size, void *context, cwu_compare_fn comparator) {
    // Besides saving work, this keeps the null array of an empty list away from qsort_r.
    if (count < 2) return;
    sort_thunk t = {context, comparator};
    qsort_r(base, count, size, _sort_adapter, &t);
}

// Only pointers move, so no reference counts change. Null slots reach the comparator too, which
// must cope with them if the list holds any.
void cwu_obj_list_sort(cwu_obj_list *list, void *context, cwu_compare_fn comparator) {
    cwu_qsort_r(list->items, (size_t)list->count, sizeof(void *), context, comparator);
}
