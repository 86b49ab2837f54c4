/*
 * Starts an entry as idle and lets a pool put its return handler in place of the destroy, which is
 * kept aside.
 */
#include "cwutil_pool.h"

const cwu_class cwu_pool_entry_class = {"cwu_pool_entry", nullptr};

void cwu_pool_entry_init(cwu_pool_entry *entry) {
    cwu_obj_init(entry);
    entry->in_use.store(0);
    entry->user_data = nullptr;
    entry->_destroy = nullptr;
    entry->z.clazz = &cwu_pool_entry_class;
}

void _cwu_pool_entry_set_return_handler(cwu_pool_entry *entry, cwu_obj_dealloc_fn handler) {
    cwu_pool_entry *me = entry;
    // A second install would save the handler as the destroy and lose the real one.
    CWU_ASSERT(!me->_destroy);
    me->_destroy = me->z.dealloc;
    me->z.dealloc = handler;
}
