// Resource definitions: what a render resource is made from (an image by its
// URL, a text with its style, a shader by name and layout), without loading
// it. Definitions are mutable while they are built and made immutable before
// they are shared; every setter asserts mutability, and a change after
// freezing works on a new mutable copy made with the class's set.
#pragma once

#include "cwutil_obj.h"
#include "cwutil_string.h"

struct vres_def;
typedef bool (*vres_def_equals_fn)(const vres_def *me, const vres_def *other);

struct vres_def {
    cwu_obj z;
    bool is_mutable;
    vres_def_equals_fn equals;
    cwu_string *style; // CSS declarations, or null
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vres_def_class;

// The head every loaded resource of the renderer starts with: the object
// header, then the definition it was loaded from (retained). Property values
// of the loaded-resource kinds are compared through it.
struct vres_head {
    cwu_obj z;
    vres_def *def;
};

void vres_def_init(vres_def *me);
// Base equality: same class record, then equal styles (both none, or the
// same text).
bool vres_def_base_equals(const vres_def *me, const vres_def *other);
void vres_def_make_immutable(vres_def *me);
// Copies the other definition's style reference. Requires a mutable me.
void vres_def_set(vres_def *me, const vres_def *other);
void vres_def_set_style_g(vres_def *me, cwu_string *style);
void vres_def_set_style(vres_def *me, const char *style);

// Compares two optional strings: both none, or both present with equal text.
bool vres_string_equals(const cwu_string *a, const cwu_string *b);
// Stores a string reference in a slot: retains the new one first, then
// releases the old one, so storing a slot's own value back is safe.
void vres_string_store(cwu_string **slot, cwu_string *value);
// Stores a new string with the text (none for null) in a slot.
void vres_string_store_text(cwu_string **slot, const char *text);
