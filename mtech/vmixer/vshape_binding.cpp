// Bindings: reading the operator list and running it.
#include "vshape_binding.h"

#include "vshape_ops.h"

#include "cwutil_libxml2.h"
#include "vshape_xml.h"
#include "cwutil_str.h"

#include <cstdlib>
#include <cstring>

// Loads a small stack program from a `binding` element and runs it to get the text for one shape
// attribute. Loading collects the operators in document order and merges their property masks into
// the binding's own, so the mask tells which properties the result depends on. Running passes the
// one stack held in the binding through the operators and turns the top entry into text. That
// stack is empty between runs, and a reload drops the previous program first.
const cwu_class vshape_binding_class = {"vshape_binding", &cwu_obj_class};

// Brings the binding back to its unloaded state, so it serves both a repeated load and the
// dealloc. The pointers are nulled because either may come next.
static void _reset(vshape_binding *me) {
    vprop_mask_clear(&me->mask);
    if (me->ops) cwu_obj_release(me->ops);
    me->ops = nullptr;
    free(me->shape_name);
    free(me->attr_name);
    me->shape_name = me->attr_name = nullptr;
}

static void _vshape_binding_dealloc(void *obj) {
    vshape_binding *me = static_cast<vshape_binding *>(obj);
    vshape_op_stack_clear(&me->_stack);
    _reset(me);
    vprop_mask_free(&me->mask);
    me->super_dealloc(obj);
}

vshape_binding *vshape_binding_create(void) {
    vshape_binding *me = static_cast<vshape_binding *>(
        cwu_obj_alloc(sizeof(vshape_binding), "cannot alloc vshape_binding object"));
    // The zeroed fields matter: the first load runs _reset, which releases and frees whatever the
    // pointers hold.
    memset(static_cast<void *>(me), 0, sizeof *me);
    cwu_obj_init(me);
    me->z.clazz = &vshape_binding_class;
    // Saved before the override below; the other way round the dealloc would call itself.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vshape_binding_dealloc;
    return me;
}

static vshape_op *_create_getprop(void) { return &vshape_op_getprop_create()->z; }
static vshape_op *_create_tocolor(void) { return &vshape_op_tocolor_create()->z; }
static vshape_op *_create_todim(void) { return &vshape_op_todim_create()->z; }
static vshape_op *_create_toenum(void) { return &vshape_op_toenum_create()->z; }

static const struct {
    const char *element;
    vshape_op *(*create)(void);
} _op_elements[] = {
    {"getprop", _create_getprop},   {"quote", vshape_op_quote_create},
    {"setalpha", vshape_op_setalpha_create}, {"tocolor", _create_tocolor},
    {"todim", _create_todim},       {"toenum", _create_toenum},
};

static char *_attr_dup(xmlTextReaderPtr reader, const char *name) {
    xmlChar *v = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>(name));
    char *copy = cwu_str_dup(reinterpret_cast<const char *>(v));
    xmlFree(v);
    return copy;
}

// Creates and loads the operator of the element the reader stands on; 1 to go
// on, or the load's error.
static int _load_op(vshape_binding *me, vmaker *maker, xmlTextReaderPtr reader) {
    const char *name = reinterpret_cast<const char *>(xmlTextReaderConstName(reader));
    for (const auto &e : _op_elements) {
        if (strcmp(name, e.element)) continue;
        vshape_op *op = e.create();
        int rc = op->load(op, maker, reader);
        // Only a result of 2 keeps the operator; with 1 it is dropped and the reading goes on.
        if (rc == 2) {
            if (!me->ops) me->ops = cwu_obj_list_create();
            cwu_obj_list_add(me->ops, op);
            vprop_mask_add(&me->mask, &op->mask);
        }
        // Gives up the creation reference; a kept operator lives on through the list's own.
        cwu_obj_release(op);
        return rc < 1 ? rc : 1;
    }
    return 1; // other elements are walked through
}

int vshape_binding_load(vshape_binding *me, vmaker *maker, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "binding"));
    _reset(me);
    me->shape_name = _attr_dup(reader, "shape");
    me->attr_name = _attr_dup(reader, "attr");
    if (!me->shape_name || !me->attr_name) return cwu_libxml2_skip_element(reader);
    int rc = vshape_xml_walk_children(reader, [&]() { return _load_op(me, maker, reader); });
    return rc == 1 ? 2 : rc;
}

bool vshape_binding_exec(vshape_binding *me, vmaker *maker, cwu_string **out_value) {
    *out_value = nullptr;
    CWU_ASSERT(me->_stack.index == 0);
    bool ok = true;
    for (int32_t i = 0; ok && me->ops && i < me->ops->count; i++) {
        vshape_op *op = static_cast<vshape_op *>(me->ops->items[i]);
        // An operator without an exec function counts as failed and ends the run.
        ok = op->exec && op->exec(op, maker, &me->_stack);
    }
    bool apply = false;
    vshape_op_entry *top = vshape_op_stack_top(&me->_stack);
    if (ok && top) {
        apply = true;
        switch (top->type_id) {
        case VPROP_T_STRING:
            // The caller's own reference, taken before the stack is cleared below.
            if (top->v.s) cwu_obj_retain(top->v.s);
            *out_value = top->v.s;
            break;
        case VPROP_T_FLOAT32:
            *out_value = cwu_string_create_f("%g", double(top->v.f));
            break;
        case VPROP_T_INT32:
            *out_value = cwu_string_create_f("%d", top->v.i);
            break;
        default:
            apply = false;
        }
    }
    // Also done after a failure, since the next run asserts an empty stack.
    vshape_op_stack_clear(&me->_stack);
    return apply;
}
