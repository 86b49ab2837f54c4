// Exact-size reallocation of the module's plain arrays (tables that are sized
// to what a caller asks for rather than grown by the growth rule).
#pragma once

#include "cwutil_err.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The array reallocated to exactly n (> 0) items of item_size bytes; fatal
// when memory runs out. Items past the old size are uninitialised.
inline void *vmixer_resize_items(void *items, int32_t n, size_t item_size) {
    void *p = realloc(items, size_t(n) * item_size);
    if (!p) CWU_FATAL(cwu_err_from_errno(), "cannot resize array memory");
    return p;
}
