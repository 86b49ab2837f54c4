// getprop: pushes the live value of a maker property.
#include "vshape_ops.h"

#include "vmaker.h"

#include "cwutil_libxml2.h"

#include <cstring>

// Resolves a property name to an index when the template is read, and copies that property's
// current value onto the operator stack on each run. Load also records the index in the operator's
// mask, which lists the properties it depends on. Exec goes from the index to the property's
// offset in the maker's value block and picks the push by the property's type.
const cwu_class vshape_op_getprop_class = {"vshape_op_getprop", &vshape_op_class};

static int _getprop_load(vshape_op *op, vmaker *maker, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "getprop"));
    vshape_op_getprop *me = reinterpret_cast<vshape_op_getprop *>(op);
    xmlChar *name = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>("name"));
    me->index = name && maker ? vmaker_find_prop(maker, reinterpret_cast<const char *>(name)) : -1;
    xmlFree(name);
    // Cleared first, so a second load does not leave the earlier property's bit behind.
    vprop_mask_clear(&me->z.mask);
    if (me->index >= 0) vprop_mask_set(&me->z.mask, me->index);
    // The element is skipped even when the name was not found, so the reader moves on either way;
    // only then does the result say whether to keep the operator.
    int rc = cwu_libxml2_skip_element(reader);
    if (rc != 1) return rc;
    return me->index >= 0 ? 2 : 1;
}

static bool _getprop_exec(vshape_op *op, vmaker *maker, vshape_op_stack *stack) {
    vshape_op_getprop *me = reinterpret_cast<vshape_op_getprop *>(op);
    // A push onto a full stack is dropped silently, so the check here is what turns that case into
    // a failed run.
    if (vshape_op_stack_full(stack)) return false;
    // The property list may have been laid out again since the operator was
    // read: an index past the current list reads nothing.
    if (!maker || me->index < 0 || me->index >= maker->prop_count) return false;
    const vmaker_prop &prop = maker->_prop_lst[me->index];
    // The offset is in bytes, hence the copies with memcpy below, which need no alignment of the
    // slot.
    const uint8_t *slot = maker->values + prop.offset;
    switch (prop.def->type_id) {
    case VPROP_T_BOOL: {
        int32_t b;
        memcpy(&b, slot, sizeof b);
        // Any nonzero value becomes 1, because toenum uses a boolean as an entry index.
        vshape_op_stack_push_int(stack, VPROP_T_BOOL, b ? 1 : 0);
        return true;
    }
    case VPROP_T_STRING: {
        cwu_string *s;
        memcpy(&s, slot, sizeof s);
        // The push takes its own reference; the one in the property slot is untouched.
        vshape_op_stack_push_string(stack, s);
        return true;
    }
    case VPROP_T_INT32: {
        int32_t i;
        memcpy(&i, slot, sizeof i);
        vshape_op_stack_push_int(stack, VPROP_T_INT32, i);
        return true;
    }
    case VPROP_T_FLOAT32: {
        float f;
        memcpy(&f, slot, sizeof f);
        vshape_op_stack_push_float(stack, f);
        return true;
    }
    default:
        return false;
    }
}

vshape_op_getprop *vshape_op_getprop_create(void) {
    vshape_op_getprop *me = static_cast<vshape_op_getprop *>(
        _vshape_op_alloc(sizeof(vshape_op_getprop), "cannot alloc vshape_op_getprop object"));
    me->z.z.clazz = &vshape_op_getprop_class;
    me->z.load = _getprop_load;
    me->z.exec = _getprop_exec;
    // The zeroed record would hold 0, which is a valid property index.
    me->index = -1;
    return me;
}
