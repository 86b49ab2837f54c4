// Binding operators: the base record, and the typed stack of at most four
// values (boolean, string, int32, float32) they run on.
#pragma once

#include "cwutil_obj.h"
#include "cwutil_string.h"
#include "vprop.h"
#include "vprop_mask.h"

#include <cstdint>
#include <libxml/xmlreader.h>

struct vmaker;

enum { VSHAPE_OP_STACK_SIZE = 4 };

struct vshape_op_entry {
    int32_t type_id; // VPROP_T_BOOL, VPROP_T_STRING, VPROP_T_INT32 or VPROP_T_FLOAT32
    union {
        int32_t b;
        int32_t i;
        float f;
        cwu_string *s; // retained, or null
    } v;
};

struct vshape_op_stack {
    vshape_op_entry entries[VSHAPE_OP_STACK_SIZE];
    int32_t index; // entries in use
};

static inline bool vshape_op_stack_full(const vshape_op_stack *stack) {
    return stack->index >= VSHAPE_OP_STACK_SIZE;
}

static inline vshape_op_entry *vshape_op_stack_top(vshape_op_stack *stack) {
    return stack->index > 0 ? &stack->entries[stack->index - 1] : nullptr;
}

// The entry below the top, or null.
static inline vshape_op_entry *vshape_op_stack_under(vshape_op_stack *stack) {
    return stack->index > 1 ? &stack->entries[stack->index - 2] : nullptr;
}

// Pushes onto the stack; a push onto a full stack is dropped.
static inline void vshape_op_stack_push_int(vshape_op_stack *stack, int32_t type_id, int32_t value) {
    if (vshape_op_stack_full(stack)) return;
    vshape_op_entry *e = &stack->entries[stack->index++];
    e->type_id = type_id;
    e->v.i = value;
}

static inline void vshape_op_stack_push_float(vshape_op_stack *stack, float value) {
    if (vshape_op_stack_full(stack)) return;
    vshape_op_entry *e = &stack->entries[stack->index++];
    e->type_id = VPROP_T_FLOAT32;
    e->v.f = value;
}

// Pushes a string (retained) or none.
static inline void vshape_op_stack_push_string(vshape_op_stack *stack, cwu_string *value) {
    if (vshape_op_stack_full(stack)) return;
    if (value) cwu_obj_retain(value);
    vshape_op_entry *e = &stack->entries[stack->index++];
    e->type_id = VPROP_T_STRING;
    e->v.s = value;
}

// Removes the top entry, releasing a string.
static inline void vshape_op_stack_pop(vshape_op_stack *stack) {
    CWU_ASSERT(stack->index > 0);
    vshape_op_entry *e = &stack->entries[--stack->index];
    if (e->type_id == VPROP_T_STRING && e->v.s) cwu_obj_release(e->v.s);
    e->v.s = nullptr;
}

static inline void vshape_op_stack_clear(vshape_op_stack *stack) {
    while (stack->index > 0)
        vshape_op_stack_pop(stack);
}

struct vshape_op;
// 2 read and kept, 1 read and not kept, 0 or less a reader error.
typedef int (*vshape_op_load_fn)(vshape_op *me, vmaker *maker, xmlTextReaderPtr reader);
// True when the operator ran; false makes the binding apply nothing.
typedef bool (*vshape_op_exec_fn)(vshape_op *me, vmaker *maker, vshape_op_stack *stack);

struct vshape_op {
    cwu_obj z;
    vprop_mask mask; // the maker properties the operator reads
    vshape_op_load_fn load;
    vshape_op_exec_fn exec;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vshape_op_class;

// All fields zero, class record "vshape_op".
void vshape_op_init(vshape_op *me);
// Allocates an operator record of `size` bytes (fatal with the message when
// memory runs out) and runs vshape_op_init on it.
void *_vshape_op_alloc(size_t size, const char *fail_message);
// Skips the element the operator stands on: 2 (kept), or the reader error.
[[nodiscard]] int _vshape_op_skip_kept(xmlTextReaderPtr reader);
