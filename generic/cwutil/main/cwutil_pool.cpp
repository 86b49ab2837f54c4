/*
 * Sets up the state that the pool kinds build on, with a dealloc that hands over to the base
 * object's.
 */
#include "cwutil_pool.h"

const cwu_class cwu_pool_class = {"cwu_pool", nullptr};

static void _pool_dealloc(void *obj) {
    static_cast<cwu_pool *>(obj)->super_dealloc(obj);
}

void cwu_pool_init(cwu_pool *pool) {
    cwu_obj_init(pool);
    pool->create_entry = nullptr;
    pool->z.clazz = &cwu_pool_class;
    pool->super_dealloc = pool->z.dealloc;
    pool->z.dealloc = _pool_dealloc;
}
