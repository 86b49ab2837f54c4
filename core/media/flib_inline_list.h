// Inline arrays {items, count, max} of the file and media libraries: growth by
// the shared rule (16, doubling to 1024, then +512), append and removal.
#pragma once

#include <cstdint>
#include <cstring>

#include "cwutil_obj_list.h"

// Grows an inline array by the shared growth rule when it is full.
template <typename List> static inline void flib_list_grow_if_full(List &list) {
    if (list.count < list.max) return;
    list.items = static_cast<decltype(list.items)>(
        cwu_grow_items(list.items, &list.max, sizeof(list.items[0])));
}

template <typename List, typename Item> static inline void flib_list_append(List &list, Item item) {
    flib_list_grow_if_full(list);
    list.items[list.count++] = item;
}

template <typename List> static inline void flib_list_remove_at(List &list, int32_t index) {
    memmove(&list.items[index], &list.items[index + 1],
            (size_t)(list.count - index - 1) * sizeof(list.items[0]));
    list.count--;
}
