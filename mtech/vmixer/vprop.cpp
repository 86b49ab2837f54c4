// Value operations of typed properties and the filter property-list helpers.
#include "vprop.h"
#include "vmixer_items.h"

#include "cwutil_err.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Operates on property values kept in untyped slots, with the definition's type_id choosing how
// the bytes are treated. Plain kinds are copied and compared as raw bytes, object kinds are one
// counted reference or null, and the list kind owns a heap array of floats. A slot must go through
// vprop_init before it is stored to, copied into or released, since those steps read the old
// content. Releasing leaves it null or empty, ready for reuse. The last functions look up a
// definition by id and read list elements with fallback to defaults.
int32_t vprop_type_size(int32_t type_id) {
    switch (type_id) {
    case VPROP_T_BOOL:
    case VPROP_T_INT32:
    case VPROP_T_FLOAT32:
        return 4;
    case VPROP_T_64A:
    case VPROP_T_64B:
    case VPROP_T_STRING:
    case VPROP_T_IMAGE_DEF:
    case VPROP_T_IMAGE_RES:
    case VPROP_T_RES_DEF:
    case VPROP_T_SHADER_RES:
    case VPROP_T_RES_DEF2:
        return 8;
    case VPROP_T_FLOAT_LIST:
        return 16;
    default:
        CWU_ASSERT_FAIL("size");
    }
}

bool vprop_type_is_object(int32_t type_id) {
    // Relies on the object kinds being numbered without a gap from 14 to 18. A kind of another
    // sort added inside that range would have its bytes treated as a reference.
    return type_id == VPROP_T_STRING || (type_id >= VPROP_T_IMAGE_DEF && type_id <= VPROP_T_RES_DEF2);
}

static bool _is_plain(int32_t type_id) {
    switch (type_id) {
    case VPROP_T_BOOL:
    case VPROP_T_INT32:
    case VPROP_T_FLOAT32:
    case VPROP_T_64A:
    case VPROP_T_64B:
        return true;
    default:
        return false;
    }
}

static void *&_obj_slot(void *slot) { return *static_cast<void **>(slot); }
static void *_obj_value(const void *slot) { return *static_cast<void *const *>(slot); }

// The slot must already hold null or a valid reference, because whatever it holds is released.
void vprop_store_object(void *slot, void *value) {
    if (value) cwu_obj_retain(value);
    void *old = _obj_slot(slot);
    _obj_slot(slot) = value;
    if (old) cwu_obj_release(old);
}

void vprop_list_resize(vprop_float_list *list, int32_t count) {
    if (count < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    // Zero is handled apart because vmixer_resize_items needs a positive count; freeing here also
    // keeps the rule that an empty list has no storage.
    if (count == 0) {
        free(list->items);
        list->items = nullptr;
        list->count = 0;
        list->capacity = 0;
        return;
    }
    // Capacity follows the count in both directions: going from 4 elements to 2 reallocates to 8
    // bytes and sets capacity to 2.
    if (count != list->capacity) {
        list->items = static_cast<float *>(vmixer_resize_items(list->items, count, sizeof(float)));
        list->capacity = count;
    }
    list->count = count;
}

float vprop_list_default_at(const vprop_def *def, int32_t i) {
    if (def->default_items && i >= 0 && i < def->default_value.lst.count)
        return def->default_items[i];
    return def->default_value.lst.item;
}

static void _list_fill_default(const vprop_def *def, vprop_float_list *list) {
    vprop_list_resize(list, def->default_value.lst.count);
    for (int32_t i = 0; i < list->count; i++)
        list->items[i] = vprop_list_default_at(def, i);
}

void vprop_init(const vprop_def *def, void *slot) {
    int32_t size = vprop_type_size(def->type_id);
    if (_is_plain(def->type_id)) {
        // All members of the default union start at its first byte, so copying 4 or 8 bytes picks
        // up the right one for every plain kind.
        memcpy(slot, def->default_value.bytes, size_t(size));
    } else if (def->type_id == VPROP_T_STRING) {
        _obj_slot(slot) = def->default_value.s;
        if (def->default_value.s) cwu_obj_retain(def->default_value.s);
    } else if (def->type_id == VPROP_T_FLOAT_LIST) {
        vprop_float_list *list = static_cast<vprop_float_list *>(slot);
        *list = vprop_float_list{};
        // The list is emptied first because resizing reads its capacity and reallocates its old
        // pointer, which in a fresh slot are garbage.
        _list_fill_default(def, list);
    } else {
        _obj_slot(slot) = nullptr; // an object default is never used
    }
}

void vprop_release(const vprop_def *def, void *slot) {
    // Called only for its check of the kind; the size is not needed.
    vprop_type_size(def->type_id);
    if (vprop_type_is_object(def->type_id)) {
        void *old = _obj_slot(slot);
        // The slot is cleared before the reference is dropped, so releasing the same slot again
        // does nothing.
        _obj_slot(slot) = nullptr;
        if (old) cwu_obj_release(old);
    } else if (def->type_id == VPROP_T_FLOAT_LIST) {
        vprop_list_resize(static_cast<vprop_float_list *>(slot), 0);
    }
}

void vprop_set_default(const vprop_def *def, void *slot) {
    if (def->type_id == VPROP_T_FLOAT_LIST) {
        _list_fill_default(def, static_cast<vprop_float_list *>(slot));
    } else if (def->type_id == VPROP_T_STRING) {
        vprop_store_object(slot, def->default_value.s);
    } else {
        // For plain kinds the release does nothing and the default simply overwrites the value;
        // for the remaining object kinds the reference is dropped and the slot becomes null.
        vprop_release(def, slot);
        vprop_init(def, slot);
    }
}

bool vprop_is_default(const vprop_def *def, const void *slot) {
    int32_t size = vprop_type_size(def->type_id);
    // A comparison of bits, not numbers: a float of -0.0 differs from a default of 0.0, while a
    // NaN with the same bits as the default matches it.
    if (_is_plain(def->type_id)) return memcmp(slot, def->default_value.bytes, size_t(size)) == 0;
    if (def->type_id == VPROP_T_STRING)
        return vres_string_equals(static_cast<const cwu_string *>(_obj_value(slot)),
                                  def->default_value.s);
    if (def->type_id == VPROP_T_FLOAT_LIST) {
        const vprop_float_list *list = static_cast<const vprop_float_list *>(slot);
        // Only elements present are checked. With defaults 1, 2 the list {1} counts as default, in
        // line with vprop_list_value_at, which reads its missing second element as 2. Unlike the
        // plain float kind, a NaN never matches.
        for (int32_t i = 0; i < list->count; i++) {
            float d = vprop_list_default_at(def, i);
            if (std::isnan(list->items[i]) || std::isnan(d) || list->items[i] != d) return false;
        }
        return true;
    }
    return _obj_value(slot) == nullptr;
}

// The destination must be initialised, since its old list storage is reallocated or its old
// reference released. Lists are copied element by element into storage of their own; objects are
// shared by retaining them.
void vprop_copy(const vprop_def *def, const void *src, void *dst) {
    int32_t size = vprop_type_size(def->type_id);
    if (src == dst) return;
    if (_is_plain(def->type_id)) {
        memcpy(dst, src, size_t(size));
    } else if (def->type_id == VPROP_T_FLOAT_LIST) {
        const vprop_float_list *from = static_cast<const vprop_float_list *>(src);
        vprop_float_list *to = static_cast<vprop_float_list *>(dst);
        vprop_list_resize(to, from->count);
        // An empty list has a null pointer, which memcpy must not be given even for zero bytes.
        if (from->count) memcpy(to->items, from->items, size_t(from->count) * sizeof(float));
    } else {
        vprop_store_object(dst, _obj_value(src));
    }
}

static const vres_def *_res_def(const void *res) {
    return static_cast<const vres_head *>(res)->def;
}

bool vprop_equals(const vprop_def *def, const void *a, const void *b) {
    int32_t size = vprop_type_size(def->type_id);
    if (_is_plain(def->type_id)) return memcmp(a, b, size_t(size)) == 0;
    switch (def->type_id) {
    case VPROP_T_STRING:
        return vres_string_equals(static_cast<const cwu_string *>(_obj_value(a)),
                                  static_cast<const cwu_string *>(_obj_value(b)));
    case VPROP_T_IMAGE_DEF:
    case VPROP_T_RES_DEF:
    case VPROP_T_RES_DEF2: {
        const vres_def *left = static_cast<const vres_def *>(_obj_value(a));
        const vres_def *right = static_cast<const vres_def *>(_obj_value(b));
        if (!left) return !right;
        // A null right side is passed on, so the definition's equals function has to accept one.
        return left->equals(left, right);
    }
    case VPROP_T_IMAGE_RES:
    case VPROP_T_SHADER_RES: {
        const void *left = _obj_value(a);
        const void *right = _obj_value(b);
        if (!left || !right) return !left && !right;
        const vres_def *ldef = _res_def(left);
        const vres_def *rdef = _res_def(right);
        // Without a definition on both sides there is nothing to compare by content, so only the
        // very same resource is equal.
        if (!ldef || !rdef) return left == right;
        return ldef->equals(ldef, rdef);
    }
    default: { // the list kind
        const vprop_float_list *la = static_cast<const vprop_float_list *>(a);
        const vprop_float_list *lb = static_cast<const vprop_float_list *>(b);
        // Runs to the longer length and fills the shorter list with the default element: with a
        // default element of 0, {1} equals {1, 0} but not {1, 2}. A NaN makes even a list compared
        // with itself unequal.
        int32_t n = la->count > lb->count ? la->count : lb->count;
        float d = def->default_value.lst.item;
        for (int32_t i = 0; i < n; i++) {
            float x = i < la->count ? la->items[i] : d;
            float y = i < lb->count ? lb->items[i] : d;
            if (std::isnan(x) || std::isnan(y) || x != y) return false;
        }
        return true;
    }
    }
}

// Binary search over the half-open range from low to high. With ids 2, 5, 9 a search for 9 tries
// index 1, moves low to 2 and returns 2; a search for 3 tries indexes 1 and 0, then low meets high
// at 1 and the result is -1.
int32_t vfilter_prop_index(const vprop_def *const *defs, int32_t count, int32_t id) {
    int32_t low = 0;
    int32_t high = count;
    while (low != high) {
        int32_t mid = low + (high - low) / 2;
        int32_t mid_id = defs[mid]->prop_id;
        if (id > mid_id)
            low = mid + 1;
        else if (id < mid_id)
            high = mid;
        else
            return mid;
    }
    return -1;
}

// With the value {7} and three default elements, index 0 gives 7, index 2 the third default and
// index 5 the default element. A negative index also gives the default element.
float vprop_list_value_at(const vprop_def *def, const vprop_float_list *value, int32_t index) {
    if (index >= 0 && index < value->count) return value->items[index];
    if (index >= 0) return vprop_list_default_at(def, index);
    return def->default_value.lst.item;
}
