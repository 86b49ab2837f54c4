// The growable list of retained objects, and the growth rule that every
// growable array of the program follows: 16 slots, doubling below 1024 slots,
// then 512 more at a time.
//
// A list holds one reference to each non-null item. It is not locked: one
// thread, or its owner's lock, guards it.
#pragma once

#include "cwutil_obj.h"

#include <cstddef>
#include <cstdint>

struct cwu_obj_list {
    cwu_obj z;
    void **items; // null while no slot is allocated; a slot may hold null
    int32_t count;
    int32_t max;
    cwu_obj_dealloc_fn super_dealloc;
};

// The slot count after growing an array of `max` slots (fatal past INT32_MAX).
int32_t cwu_grow_max(int32_t max);
// Grows a plain array of `*max` items of item_size bytes by the growth rule:
// the reallocated array (fatal when memory runs out), *max updated. Items
// past the old *max are uninitialised.
void *cwu_grow_items(void *items, int32_t *max, size_t item_size);

cwu_obj_list *cwu_obj_list_create(void);
void cwu_obj_list_init(cwu_obj_list *list);
// An empty list with n slots allocated.
cwu_obj_list *cwu_obj_list_create_with_count(int32_t n);
// A new list with the same items, each retained once more.
cwu_obj_list *cwu_obj_list_create_copy(const cwu_obj_list *list);

// Grows the allocation by the growth rule.
void cwu_obj_list_grow(cwu_obj_list *list);
// Appends the object (null allowed), retained.
void cwu_obj_list_add(cwu_obj_list *list, void *object);
// The item at index (borrowed), or null outside [0, count).
void *cwu_obj_list_get(const cwu_obj_list *list, int32_t index);
// Stores the object at index; an index at or past count extends the list with
// null slots (to exactly index + 1 slots when it must allocate). Negative:
// nothing.
void cwu_obj_list_set(cwu_obj_list *list, int32_t index, void *object);
// Inserts before index; at or past count it acts as cwu_obj_list_set.
void cwu_obj_list_insert(cwu_obj_list *list, int32_t index, void *object);
// Releases the item at index and closes the gap.
void cwu_obj_list_remove(cwu_obj_list *list, int32_t index);
// Releases the item at index and leaves null in its slot.
void cwu_obj_list_release_at(cwu_obj_list *list, int32_t index);
// Releases every item; with keep the slots stay allocated, else they are freed.
void cwu_obj_list_clear(cwu_obj_list *list, bool keep);
// The first index that holds this very pointer, or -1.
int32_t cwu_obj_list_index_of(const cwu_obj_list *list, const void *object);

// A comparator: context, then pointers to the two slots being compared (each
// slot holds an item pointer, so an item is *(T *const *)slot). Returns
// negative, 0 or positive.
typedef int (*cwu_compare_fn)(void *context, const void *slot1, const void *slot2);
void cwu_obj_list_sort(cwu_obj_list *list, void *context, cwu_compare_fn comparator);
// Sorts count elements of size bytes at base; the comparator gets the context
// and pointers to two elements.
void cwu_qsort_r(void *base, size_t count, size_t size, void *context, cwu_compare_fn comparator);
