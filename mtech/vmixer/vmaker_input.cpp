/*
 * Makes a generic maker stand for one numbered input, by changing its class and storing the index.
 */
#include "vmaker_input.h"

#include "cwutil_err.h"

#include <cstdlib>

const cwu_class vmaker_input_class = {"vmaker_input", nullptr};

static void _vmaker_input_dealloc(void *obj) {
    vmaker_input *me = static_cast<vmaker_input *>(obj);
    me->super_dealloc(obj);
}

vmaker_input *vmaker_input_create(int32_t index) {
    vmaker_input *me = static_cast<vmaker_input *>(malloc(sizeof(vmaker_input)));
    if (!me) CWU_FATAL(CWU_ERR_SYSTEM, "cannot allocate a vmaker_input");
    vmaker_generic_init(&me->z);
    vmaker_generic_set_def(&me->z, &vfilter_type_input);
    vmaker_generic_init_props(&me->z, &vfilter_type_input, nullptr);
    // The generic create_filter compares this pointer to choose input_create, and node comparison
    // uses it to decide whether to compare input numbers.
    me->z.z.z.clazz = &vmaker_input_class;
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _vmaker_input_dealloc;
    me->z.input_index = index;
    return me;
}
