// A binding from template properties to one shape attribute: a short program
// of operators on a stack of at most four typed values; the value left on top
// becomes the attribute's text.
#pragma once

#include "cwutil_obj.h"
#include "cwutil_obj_list.h"
#include "cwutil_string.h"
#include "vprop_mask.h"
#include "vshape_op.h"

#include <libxml/xmlreader.h>

struct vmaker;

struct vshape_binding {
    cwu_obj z;
    vprop_mask mask; // the maker properties its operators read
    char *shape_name;
    char *attr_name;
    vshape_op_stack _stack;
    cwu_obj_list *ops; // in document order, or null
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_binding_class;

vshape_binding *vshape_binding_create(void);
// Reads a `binding` element: 2 kept, 1 not kept (no "shape" or no "attr"), 0
// or less a reader error.
[[nodiscard]] int vshape_binding_load(vshape_binding *me, vmaker *maker, xmlTextReaderPtr reader);
// Runs the operators on the maker's properties. True when the result is to
// be applied, with *out_value the text to apply (a new reference, or null for
// a none string); false when an operator failed, the stack ended empty or its
// top is a boolean. The stack is empty afterwards.
[[nodiscard]] bool vshape_binding_exec(vshape_binding *me, vmaker *maker, cwu_string **out_value);
