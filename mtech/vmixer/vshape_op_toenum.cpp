// toenum: the entry of an enumeration selected by a boolean or int32 top.
#include "vshape_ops.h"

#include "cwutil_libxml2.h"
#include "vshape_xml.h"
#include "cwutil_obj_list.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Maps a boolean or int32 on top of the stack to one of the values listed inside the element. Load
// appends the child elements in document order to an array the operator owns, and exec uses the
// top value as a zero-based index into it. Strings in the array hold a reference until the entries
// are cleared, by a new load or by the dealloc; the stack takes its own when one is pushed.
const cwu_class vshape_op_toenum_class = {"vshape_op_toenum", &vshape_op_class};

int32_t vshape_op_float_to_int(float value) {
    // Converting NaN or a value outside the int32 range is undefined; such
    // values come straight from template text ("nan", "1e30").
    if (std::isnan(value)) return 0;
    // 2147483648 is 2 to the 31st and exact as a float, while INT32_MAX is not; the largest float
    // below the bound is 2147483520, which converts safely.
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return int32_t(value);
}

// Releases the strings and resets the count but keeps the array and its capacity for the next
// load.
static void _clear_entries(vshape_op_toenum *me) {
    for (int32_t i = 0; i < me->count; i++)
        if (me->entries[i].type_id == VPROP_T_STRING && me->entries[i].v.s)
            cwu_obj_release(me->entries[i].v.s);
    me->count = 0;
}

static void _toenum_dealloc(void *obj) {
    vshape_op_toenum *me = static_cast<vshape_op_toenum *>(obj);
    _clear_entries(me);
    free(me->entries);
    me->entries = nullptr;
    me->max = 0;
    me->super_dealloc(obj);
}

// Adds an entry with a null payload and returns it for the caller to fill. The pointer holds only
// until the next append, which may move the array.
static vshape_op_entry *_append(vshape_op_toenum *me, int32_t type_id) {
    if (me->count >= me->max)
        me->entries = static_cast<vshape_op_entry *>(
            cwu_grow_items(me->entries, &me->max, sizeof(vshape_op_entry)));
    vshape_op_entry *e = &me->entries[me->count++];
    e->type_id = type_id;
    e->v.s = nullptr;
    return e;
}

static bool _name_is(xmlTextReaderPtr reader, const char *name) {
    return !strcmp(reinterpret_cast<const char *>(xmlTextReaderConstName(reader)), name);
}

// Reads one entry element; 1 read (or passed over), 0 or less a reader error.
static int _read_entry(vshape_op_toenum *me, xmlTextReaderPtr reader) {
    int rc;
    if (_name_is(reader, "int32")) {
        int32_t value = 0;
        rc = vprop_xml_read_int32(reader, &value);
        if (rc > 0) _append(me, VPROP_T_INT32)->v.i = value;
    } else if (_name_is(reader, "float32")) {
        // The value goes to a local first, so an entry is appended only after a successful read
        // and an error leaves no half-filled one.
        float value = 0;
        rc = vprop_xml_read_float32(reader, &value);
        if (rc > 0) _append(me, VPROP_T_FLOAT32)->v.f = value;
    } else if (_name_is(reader, "string") || _name_is(reader, "null")) {
        cwu_string *value = nullptr;
        rc = vprop_xml_read_string(reader, &value);
        if (rc > 0) _append(me, VPROP_T_STRING)->v.s = value; // takes the reference
        else if (value) cwu_obj_release(value);
    } else {
        // An unknown element takes no index: with int32, an unknown element and string as
        // children, the string is entry 1.
        return cwu_libxml2_skip_element(reader);
    }
    return rc > 0 ? 1 : rc;
}

static int _toenum_load(vshape_op *op, vmaker *, xmlTextReaderPtr reader) {
    CWU_ASSERT(!strcmp((const char *)xmlTextReaderConstName(reader), "toenum"));
    vshape_op_toenum *me = reinterpret_cast<vshape_op_toenum *>(op);
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty < 0) return -1;
    // Returns before the entries are cleared, so the operator's list is not touched.
    if (empty) return 1; // an empty enumeration is not kept
    _clear_entries(me);
    int rc = vshape_xml_walk_children(reader, [&]() { return _read_entry(me, reader); });
    return rc == 1 ? 2 : rc;
}

static bool _toenum_exec(vshape_op *op, vmaker *, vshape_op_stack *stack) {
    vshape_op_toenum *me = reinterpret_cast<vshape_op_toenum *>(op);
    vshape_op_entry *top = vshape_op_stack_top(stack);
    if (!top || (top->type_id != VPROP_T_BOOL && top->type_id != VPROP_T_INT32)) return false;
    // Booleans share this storage and are pushed as 0 or 1, so false picks the first entry and
    // true the second.
    int32_t index = top->v.i;
    // With no entries read, every index fails here and the stack stays as it was.
    if (index < 0 || index >= me->count) return false;
    // Popping before the push makes room on a full stack, where the push would be dropped.
    vshape_op_stack_pop(stack);
    const vshape_op_entry &e = me->entries[index];
    // Float entries are pushed as int32, so an entry of 2.9 gives 2.
    if (e.type_id == VPROP_T_STRING)
        vshape_op_stack_push_string(stack, e.v.s);
    else if (e.type_id == VPROP_T_INT32)
        vshape_op_stack_push_int(stack, VPROP_T_INT32, e.v.i);
    else
        vshape_op_stack_push_int(stack, VPROP_T_INT32, vshape_op_float_to_int(e.v.f));
    return true;
}

vshape_op_toenum *vshape_op_toenum_create(void) {
    vshape_op_toenum *me = static_cast<vshape_op_toenum *>(
        _vshape_op_alloc(sizeof(vshape_op_toenum), "cannot alloc vshape_op_toenum object"));
    me->z.z.clazz = &vshape_op_toenum_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _toenum_dealloc;
    me->z.load = _toenum_load;
    me->z.exec = _toenum_exec;
    me->entries = nullptr;
    me->count = me->max = 0;
    return me;
}
