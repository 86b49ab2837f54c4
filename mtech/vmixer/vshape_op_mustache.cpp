// mustache: an operator class with neither load nor exec; no element makes it.
#include "vshape_ops.h"

const cwu_class vshape_op_mustache_class = {"vshape_op_mustache", &vshape_op_class};

vshape_op *vshape_op_mustache_create(void) {
    vshape_op *me = static_cast<vshape_op *>(
        _vshape_op_alloc(sizeof(vshape_op), "cannot alloc vshape_op_mustache object"));
    me->z.clazz = &vshape_op_mustache_class;
    return me;
}
