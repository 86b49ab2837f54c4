/*
 * Lends objects without a lock, using each object's reference counter as its idle mark. A search
 * claims the first entry whose counter it can move from 1 to 2; if none is idle, a slot is
 * reserved and a new entry created, up to capacity. Dealloc drops only the pool's own references,
 * so an entry still in use lives until its user releases it.
 */
#include "cwutil_pool.h"
#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>

const cwu_class cwu_pool_basic_class = {"cwu_pool_basic", nullptr};

static void _pool_basic_dealloc(void *obj) {
    cwu_pool_basic *me = static_cast<cwu_pool_basic *>(obj);
    for (int32_t i = 0; i < me->capacity; i++) {
        cwu_obj *e = me->items[i].load();
        if (e) cwu_obj_release(e);
    }
    free(me->items);
    me->super_dealloc(obj);
}

void cwu_pool_basic_init(cwu_pool_basic *pool, int32_t capacity) {
    cwu_pool_init(&pool->z);
    if (capacity < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    pool->z.z.clazz = &cwu_pool_basic_class;
    pool->capacity = capacity;
    pool->next.store(0);
    pool->count.store(0);
    pool->reserved.store(0);
    // At least one slot is requested, since calloc may return null for zero, which would look like
    // a failure.
    pool->items = static_cast<std::atomic<cwu_obj *> *>(
        calloc(capacity ? (size_t)capacity : 1, sizeof(std::atomic<cwu_obj *>)));
    if (!pool->items) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    pool->super_dealloc = pool->z.z.dealloc;
    pool->z.z.dealloc = _pool_basic_dealloc;
}

void *_cwu_pool_basic_get_entry(cwu_pool_basic *pool) {
    int32_t n = pool->count.load();
    int32_t s = pool->next.load();
    for (int32_t i = 0; i < n; i++) {
        // With n 4 and s 3 the search visits 3, 0, 1, 2. The 64-bit sum cannot overflow.
        int32_t idx = (int32_t)(((int64_t)s + i) % n);
        cwu_obj *e = pool->items[idx].load();
        // Set anew each round, because a failed exchange overwrites it with the counter it found.
        int32_t idle = 1;
        // A slot below n can still be null: a creator with a later slot may raise count before an
        // earlier slot is filled.
        if (e && e->counter.compare_exchange_strong(idle, 2)) {
            pool->next.store((idx + 1) % n);
            return e;
        }
    }
    int32_t r = pool->reserved.fetch_add(1);
    if (r >= pool->capacity) {
        pool->reserved.fetch_sub(1);
        return nullptr;
    }
    cwu_obj *e = static_cast<cwu_obj *>(pool->z.create_entry(&pool->z));
    if (!e) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    // Take the caller's reference before publishing: once published, another
    // thread's search may take an entry whose counter is 1.
    int32_t idle = 1;
    bool b = e->counter.compare_exchange_strong(idle, 2);
    CWU_ASSERT(b);
    pool->items[r].store(e);
    pool->count.fetch_add(1);
    return e;
}
