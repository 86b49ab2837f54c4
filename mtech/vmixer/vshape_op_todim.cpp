// todim: the top value as a dimension text with the operator's unit.
#include "vshape_ops.h"

#include "cwutil_locale.h"
#include "cwutil_str.h"

#include <cstdlib>
#include <cstring>

const cwu_class vshape_op_todim_class = {"vshape_op_todim", &vshape_op_class};

static void _todim_dealloc(void *obj) {
    vshape_op_todim *me = static_cast<vshape_op_todim *>(obj);
    free(me->unit);
    me->unit = nullptr;
    // This is the record's own super_dealloc, which holds the operator base's dealloc; the base
    // keeps a second field of that name for the next step down.
    me->super_dealloc(obj);
}

// Reads a float attribute, giving the fallback when it is absent or does not start with a number.
// Text after the number is ignored: "1.5x" gives 1.5.
static float _float_attr(xmlTextReaderPtr reader, const char *name, float fallback) {
    xmlChar *text = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>(name));
    float value = fallback;
    if (text) {
        const char *s = reinterpret_cast<const char *>(text);
        char *stop = nullptr;
        float v = strtof_l(s, &stop, cwu_c_locale());
        // strtof_l leaves stop at the start when it converts nothing, which tells bad text from a
        // real 0.
        if (stop != s) value = v;
    }
    xmlFree(text);
    return value;
}

static int _todim_load(vshape_op *op, vmaker *, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "todim"));
    vshape_op_todim *me = reinterpret_cast<vshape_op_todim *>(op);
    me->multiplier = _float_attr(reader, "multiplier", 1.0f);
    me->constant = _float_attr(reader, "constant", 0.0f);
    xmlChar *unit = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>("unit"));
    // Frees the unit of an earlier load, as the same record may be loaded again.
    free(me->unit);
    me->unit = cwu_str_dup(reinterpret_cast<const char *>(unit));
    xmlFree(unit);
    return _vshape_op_skip_kept(reader);
}

static bool _todim_exec(vshape_op *op, vmaker *, vshape_op_stack *stack) {
    vshape_op_todim *me = reinterpret_cast<vshape_op_todim *>(op);
    vshape_op_entry *top = vshape_op_stack_top(stack);
    if (!top) return false;
    const char *unit = me->unit ? me->unit : "";
    cwu_string *text = nullptr;
    switch (top->type_id) {
    case VPROP_T_STRING:
        // Returns with the entry still on the stack and counts as a run, so the binding goes on
        // with the string as it was.
        if (!top->v.s || !me->unit) return true; // unchanged
        text = cwu_string_create_f("%s%s", top->v.s->str, unit);
        break;
    case VPROP_T_FLOAT32:
        text = cwu_string_create_f("%g%s", double(top->v.f), unit);
        break;
    case VPROP_T_INT32:
        text = cwu_string_create_f("%d%s", top->v.i, unit);
        break;
    default:
        return false;
    }
    vshape_op_stack_pop(stack);
    vshape_op_stack_push_string(stack, text);
    cwu_obj_release(text);
    return true;
}

vshape_op_todim *vshape_op_todim_create(void) {
    vshape_op_todim *me = static_cast<vshape_op_todim *>(
        _vshape_op_alloc(sizeof(vshape_op_todim), "cannot alloc vshape_op_todim object"));
    me->z.z.clazz = &vshape_op_todim_class;
    // The base dealloc, set during allocation, has to be saved before it is replaced, or the mask
    // would not be freed.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _todim_dealloc;
    me->z.load = _todim_load;
    me->z.exec = _todim_exec;
    me->multiplier = 1.0f;
    me->constant = 0.0f;
    me->unit = nullptr;
    return me;
}
