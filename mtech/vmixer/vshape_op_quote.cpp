// quote: the top value as a text in double quotes.
#include "vshape_ops.h"

#include <cstring>

// Replaces the top of the stack with its text in double quotes, so int32 5 becomes "5" with the
// quotes included; characters inside a string are not escaped.
const cwu_class vshape_op_quote_class = {"vshape_op_quote", &vshape_op_class};

static int _quote_load(vshape_op *, vmaker *, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "quote"));
    return _vshape_op_skip_kept(reader);
}

static bool _quote_exec(vshape_op *, vmaker *, vshape_op_stack *stack) {
    vshape_op_entry *top = vshape_op_stack_top(stack);
    if (!top) return false;
    cwu_string *text = nullptr;
    switch (top->type_id) {
    case VPROP_T_STRING:
        // A null string leaves text null, and the run still succeeds with a null string on top.
        if (top->v.s) text = cwu_string_create_f("\"%s\"", top->v.s->str);
        break;
    case VPROP_T_FLOAT32:
        text = cwu_string_create_f("\"%g\"", double(top->v.f));
        break;
    case VPROP_T_INT32:
        text = cwu_string_create_f("\"%d\"", top->v.i);
        break;
    default:
        // A boolean fails here, before the stack has been changed.
        return false;
    }
    // The text is built before this pop, which may release the string it was made from.
    vshape_op_stack_pop(stack);
    vshape_op_stack_push_string(stack, text);
    // The push retained the text, so the reference from its creation is dropped.
    if (text) cwu_obj_release(text);
    return true;
}

vshape_op *vshape_op_quote_create(void) {
    vshape_op *me =
        static_cast<vshape_op *>(_vshape_op_alloc(sizeof(vshape_op), "cannot alloc vshape_op_quote object"));
    me->z.clazz = &vshape_op_quote_class;
    me->load = _quote_load;
    me->exec = _quote_exec;
    return me;
}
