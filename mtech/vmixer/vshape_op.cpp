// The operator base.
#include "vshape_op.h"

#include "cwutil_libxml2.h"

#include <cstring>

// Sets up and tears down what operator records share: memory is zeroed, given the base class and
// an empty mask, and left with null load and exec for a concrete create function to fill.
const cwu_class vshape_op_class = {"vshape_op", &cwu_obj_class};

static void _vshape_op_dealloc(void *obj) {
    vshape_op *me = static_cast<vshape_op *>(obj);
    vprop_mask_free(&me->mask);
    me->super_dealloc(obj);
}

void vshape_op_init(vshape_op *me) {
    cwu_obj_init(me);
    me->z.clazz = &vshape_op_class;
    me->mask = vprop_mask{nullptr, 0};
    me->load = nullptr;
    me->exec = nullptr;
    // Saved before the next line replaces it, so that teardown frees the mask and then goes on to
    // the base object's dealloc.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vshape_op_dealloc;
}

void *_vshape_op_alloc(size_t size, const char *fail_message) {
    void *mem = cwu_obj_alloc(size, fail_message);
    memset(mem, 0, size);
    vshape_op_init(static_cast<vshape_op *>(mem));
    return mem;
}

int _vshape_op_skip_kept(xmlTextReaderPtr reader) {
    int rc = cwu_libxml2_skip_element(reader);
    return rc == 1 ? 2 : rc;
}
