/*
 * Lends entries without a lock, with in_use as the mark shared by the pool and an entry's last
 * user. Getting an idle entry moves the mark from 0 to 1, and the return handler, installed as the
 * entry's dealloc, moves it back instead of destroying. When the pool goes it lowers each mark
 * once more, and the side that finds 0 before its own decrement runs the real destroy.
 */
#include "cwutil_pool.h"
#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>

const cwu_class cwu_pool_detachable_class = {"cwu_pool_detachable", nullptr};

void cwu_pool_detachable_return_entry(void *entry) {
    cwu_pool_entry *e = static_cast<cwu_pool_entry *>(entry);
    // Mark 1 before: idle in the pool. Mark 0 before: the pool let go of it.
    if (e->in_use.fetch_sub(1) != 0) return;
    e->_destroy(e);
}

static void _pool_detachable_dealloc(void *obj) {
    cwu_pool_detachable *me = static_cast<cwu_pool_detachable *>(obj);
    for (int32_t i = 0; i < me->capacity; i++) {
        cwu_pool_entry *e = me->items[i].load();
        // An idle entry goes from 0 to -1 and is destroyed here. One in use goes from 1 to 0, so
        // its return handler later finds 0 and destroys it.
        if (e && e->in_use.fetch_sub(1) == 0)
            e->_destroy(e); // idle: destroyed now; in use: by its last release
    }
    free(me->items);
    me->super_dealloc(obj);
}

void cwu_pool_detachable_init(cwu_pool_detachable *pool, int32_t capacity) {
    cwu_pool_init(&pool->z);
    if (capacity < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    pool->z.z.clazz = &cwu_pool_detachable_class;
    pool->capacity = capacity;
    pool->next.store(0);
    pool->count.store(0);
    pool->reserved.store(0);
    pool->items = static_cast<std::atomic<cwu_pool_entry *> *>(
        calloc(capacity ? (size_t)capacity : 1, sizeof(std::atomic<cwu_pool_entry *>)));
    if (!pool->items) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    // Entries take over this handler when they are created, so a replacement must be set before
    // the first get.
    pool->return_entry = cwu_pool_detachable_return_entry;
    pool->super_dealloc = pool->z.z.dealloc;
    pool->z.z.dealloc = _pool_detachable_dealloc;
}

cwu_pool_entry *cwu_pool_detachable_get_entry(cwu_pool_detachable *pool) {
    int32_t n = pool->count.load();
    int32_t s = pool->next.load();
    for (int32_t i = 0; i < n; i++) {
        int32_t idx = (int32_t)(((int64_t)s + i) % n);
        cwu_pool_entry *e = pool->items[idx].load();
        int32_t idle = 0;
        if (e && e->in_use.compare_exchange_strong(idle, 1)) {
            pool->next.store((idx + 1) % n);
            // The mark is won first, so only one thread raises the counter from 0 for the new
            // user.
            _cwu_obj_raise(e);
            return e;
        }
    }
    int32_t r = pool->reserved.fetch_add(1);
    if (r >= pool->capacity) {
        pool->reserved.fetch_sub(1);
        return nullptr;
    }
    cwu_pool_entry *e = static_cast<cwu_pool_entry *>(pool->z.create_entry(&pool->z));
    if (!e) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    _cwu_pool_entry_set_return_handler(e, pool->return_entry);
    // Set before the entry is published, or another search could claim it at 0. No raise is
    // needed: the new entry's counter of 1 becomes the caller's reference.
    e->in_use.store(1);
    pool->items[r].store(e);
    pool->count.fetch_add(1);
    return e;
}
