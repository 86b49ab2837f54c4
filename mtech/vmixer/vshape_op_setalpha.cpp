// setalpha: an int32 colour with its alpha byte replaced by a float alpha.
#include "vshape_ops.h"

#include <cmath>
#include <cstring>

const cwu_class vshape_op_setalpha_class = {"vshape_op_setalpha", &vshape_op_class};

int32_t vshape_op_alpha_byte(float alpha) {
    // Clamped in float before converting: NaN and values far out of range
    // (both can come from template text) have no integer value.
    if (std::isnan(alpha)) return 0;
    float scaled = std::floor(alpha * 256.0f);
    if (scaled <= 0.0f) return 0;
    if (scaled >= 255.0f) return 255;
    return int32_t(scaled);
}

static int _setalpha_load(vshape_op *, vmaker *, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "setalpha"));
    return _vshape_op_skip_kept(reader);
}

static bool _setalpha_exec(vshape_op *, vmaker *, vshape_op_stack *stack) {
    vshape_op_entry *top = vshape_op_stack_top(stack);
    vshape_op_entry *under = vshape_op_stack_under(stack);
    if (!top || !under || top->type_id != VPROP_T_FLOAT32 || under->type_id != VPROP_T_INT32)
        return false;
    uint32_t color = uint32_t(under->v.i);
    uint32_t alpha = uint32_t(vshape_op_alpha_byte(top->v.f));
    vshape_op_stack_pop(stack);
    vshape_op_stack_pop(stack);
    vshape_op_stack_push_int(stack, VPROP_T_INT32, int32_t((color & 0xFFFFFF00u) | alpha));
    return true;
}

vshape_op *vshape_op_setalpha_create(void) {
    vshape_op *me = static_cast<vshape_op *>(
        _vshape_op_alloc(sizeof(vshape_op), "cannot alloc vshape_op_setalpha object"));
    me->z.clazz = &vshape_op_setalpha_class;
    me->load = _setalpha_load;
    me->exec = _setalpha_exec;
    return me;
}
