// Lock-free pools of reusable objects.
//
// cwu_pool_basic: any object; an entry is idle when its counter is 1 (the
// pool's own reference). A user gets an entry with a reference and releases it
// when done, which makes it idle again.
//
// cwu_pool_detachable: entries of class cwu_pool_entry; an entry whose last
// user releases it goes back to the pool idle (counter 0). Entries in use when
// the pool is destroyed outlive it and are destroyed by their last release.
//
// Any thread may get and release entries concurrently; the owner destroys the
// pool once no thread gets entries any more. A concrete pool's class sets
// create_entry, which must return a new entry with counter 1.
#pragma once

#include "cwutil_obj.h"

#include <atomic>
#include <cstdint>

struct cwu_pool;
typedef void *(*cwu_pool_create_entry_fn)(cwu_pool *pool);

struct cwu_pool {
    cwu_obj z;
    cwu_pool_create_entry_fn create_entry;
    cwu_obj_dealloc_fn super_dealloc;
};

struct cwu_pool_basic {
    cwu_pool z;
    int32_t capacity;
    std::atomic<int32_t> next;     // where the next search for an idle entry starts
    std::atomic<int32_t> count;    // entries published in items
    std::atomic<int32_t> reserved; // slots claimed by creators
    std::atomic<cwu_obj *> *items; // capacity slots, in creation order
    cwu_obj_dealloc_fn super_dealloc;
};

struct cwu_pool_entry {
    cwu_obj z;
    std::atomic<int32_t> in_use; // 1 while a user holds it, 0 while idle in the pool
    void *user_data;             // left null by the base
    cwu_obj_dealloc_fn _destroy; // the real destroy while the entry belongs to a pool
};

struct cwu_pool_detachable {
    cwu_pool z;
    int32_t capacity;
    std::atomic<int32_t> next;
    std::atomic<int32_t> count;
    std::atomic<int32_t> reserved;
    std::atomic<cwu_pool_entry *> *items;
    // Installed as each new entry's destroy: runs when its last user lets go.
    // A derived pool may replace it and finish with cwu_pool_detachable_return_entry.
    cwu_obj_dealloc_fn return_entry;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class cwu_pool_class;
extern const cwu_class cwu_pool_basic_class;
extern const cwu_class cwu_pool_detachable_class;
extern const cwu_class cwu_pool_entry_class;

void cwu_pool_init(cwu_pool *pool);
void cwu_pool_basic_init(cwu_pool_basic *pool, int32_t capacity);
void cwu_pool_detachable_init(cwu_pool_detachable *pool, int32_t capacity);

// An entry with a reference for the caller, or null when all capacity entries
// are in use.
void *_cwu_pool_basic_get_entry(cwu_pool_basic *pool);
cwu_pool_entry *cwu_pool_detachable_get_entry(cwu_pool_detachable *pool);

// The default return handler: the entry goes back to the pool idle, or is
// destroyed when the pool is gone.
void cwu_pool_detachable_return_entry(void *entry);

void cwu_pool_entry_init(cwu_pool_entry *entry);
// Moves the entry's destroy into _destroy and installs the handler in its place.
void _cwu_pool_entry_set_return_handler(cwu_pool_entry *entry, cwu_obj_dealloc_fn handler);
