// tocolor: an int32 colour 0xRRGGBBAA as a CSS colour text.
#include "vshape_ops.h"

#include "cwutil_str.h"

#include <cstdlib>
#include <cstring>

// Turns an int32 colour on top of the stack into CSS text, with the form chosen once at load by
// the "alpha" attribute: rgba() when it is true, a six-digit hex colour when it is false or
// absent.
const cwu_class vshape_op_tocolor_class = {"vshape_op_tocolor", &vshape_op_class};

static int _tocolor_load(vshape_op *op, vmaker *, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "tocolor"));
    vshape_op_tocolor *me = reinterpret_cast<vshape_op_tocolor *>(op);
    xmlChar *alpha = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>("alpha"));
    me->alpha = alpha && cwu_str_to_bool(reinterpret_cast<const char *>(alpha), nullptr);
    xmlFree(alpha);
    return _vshape_op_skip_kept(reader);
}

static bool _tocolor_exec(vshape_op *op, vmaker *, vshape_op_stack *stack) {
    vshape_op_tocolor *me = reinterpret_cast<vshape_op_tocolor *>(op);
    vshape_op_entry *top = vshape_op_stack_top(stack);
    if (!top || top->type_id != VPROP_T_INT32) return false;
    // Unsigned, so that the right shifts bring in zeros even when red is 0x80 or more and the
    // int32 is negative.
    uint32_t c = uint32_t(top->v.i);
    cwu_string *text;
    // For 0xFF8000CC this gives rgba(255,128,0,0.8), as 0xCC is 204 and 204 / 255 is 0.8; the
    // other branch drops the alpha byte and gives #FF8000.
    if (me->alpha)
        text = cwu_string_create_f("rgba(%d,%d,%d,%g)", int(c >> 24), int((c >> 16) & 0xFF),
                                   int((c >> 8) & 0xFF), double(float(c & 0xFF) / 255.0f));
    else
        text = cwu_string_create_f("#%06X", unsigned(c >> 8));
    vshape_op_stack_pop(stack);
    vshape_op_stack_push_string(stack, text);
    // The stack holds its own reference by now.
    cwu_obj_release(text);
    return true;
}

vshape_op_tocolor *vshape_op_tocolor_create(void) {
    vshape_op_tocolor *me = static_cast<vshape_op_tocolor *>(
        _vshape_op_alloc(sizeof(vshape_op_tocolor), "cannot alloc vshape_op_tocolor object"));
    me->z.z.clazz = &vshape_op_tocolor_class;
    me->z.load = _tocolor_load;
    me->z.exec = _tocolor_exec;
    me->alpha = false;
    return me;
}
