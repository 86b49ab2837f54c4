/*
 * Supplies the root behaviour of counted objects: a header starts with the root class and a
 * destroy function that frees, matching the malloc used for allocation.
 */
#include "cwutil_obj.h"
#include "cwutil_err.h"

#include <cerrno>

const cwu_class cwu_obj_class = {"cwu_obj", nullptr};

void cwu_obj_init(void *obj) {
    cwu_obj *o = static_cast<cwu_obj *>(obj);
    o->dealloc = nullptr;
    o->clazz = nullptr;
    o->counter.store(0, std::memory_order_relaxed);
    o->clazz = &cwu_obj_class;
    o->dealloc = cwu_obj_free;
    // The count becomes 1 last, after class and destroy function are stored.
    o->counter.exchange(1, std::memory_order_seq_cst);
}

void cwu_obj_free(void *obj) { free(obj); }

void *cwu_obj_alloc(size_t size, const char *fail_message) {
    void *p = malloc(size);
    if (!p)
        CWU_FATAL(cwu_err_from_errno_value(ENOMEM), "%s", fail_message);
    return p;
}

void cwu_obj_retain_ool(void *obj) { cwu_obj_retain(obj); }

void cwu_obj_release_ool(void *obj) { cwu_obj_release(obj); }
