// The shape base: name, the seven animatable attributes and their setter.
#include "vshape.h"

#include "vshape_compo.h"

#include "cwutil_err.h"
#include "cwutil_str.h"
#include "vdim.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

const cwu_class vshape_class = {"vshape", &cwu_obj_class};

// The base attributes in the order attr_name searches them.
struct _base_attr {
    const char *name;
    size_t offset;
    int kind;
    float default_value;
};

// One table serves setting, lookup by name and the reverse search by index. Its default is the
// value stored when a text cannot be parsed, which is why scale and alpha have 1 and not 0.
static const _base_attr _base_attrs[] = {
    {"x", offsetof(vshape, x), VDIM_KIND_LENGTH, 0.0f},
    {"y", offsetof(vshape, y), VDIM_KIND_LENGTH, 0.0f},
    {"rotation", offsetof(vshape, rotation), VDIM_KIND_ANGLE, 0.0f},
    {"scale", offsetof(vshape, scale), VDIM_KIND_FACTOR, 1.0f},
    {"alpha", offsetof(vshape, alpha), VDIM_KIND_FACTOR, 1.0f},
    {"anchor-x", offsetof(vshape, anchor_x), VDIM_KIND_ANCHOR, 0.0f},
    {"anchor-y", offsetof(vshape, anchor_y), VDIM_KIND_ANCHOR, 0.0f},
};

// The field holds an index into the parent's dimension table, not the value itself, and 0 means
// that the attribute has no entry.
static int32_t *_field(vshape *me, const _base_attr &a) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(me) + a.offset);
}

static const _base_attr *_find(const char *attr) {
    if (!attr) return nullptr;
    for (const _base_attr &a : _base_attrs)
        if (!strcmp(a.name, attr)) return &a;
    return nullptr;
}

static void _vshape_dealloc(void *obj) {
    vshape *me = static_cast<vshape *>(obj);
    free(me->name);
    me->name = nullptr;
    me->super_dealloc(obj);
}

void _vshape_set_dim(vshape *me, int32_t *index_field, const char *text, int kind,
                     float default_value) {
    // The dimension table belongs to the parent composition, so a shape must be attached to one
    // before any dimension is set.
    CWU_ASSERT(me->parent);
    vshape_dim value{VDIM_UNIT_NONE, default_value};
    vshape_dim parsed;
    // Text that does not parse still stores something: a bad scale text, for instance, gives 1
    // without a unit.
    if (vdim_parse(text, kind, &parsed)) value = parsed;
    vshape_dim_table *table = &me->parent->dimensions;
    // The first setting appends an entry and remembers its index; later ones overwrite that entry.
    // Since 0 marks an unset field, the scheme depends on append returning a nonzero index.
    if (*index_field == 0)
        *index_field = vshape_dim_table_append(table, value);
    else
        vshape_dim_table_put(table, *index_field, value);
}

// Returns 1 when the attribute is known and 0 when it is not, which leaves room for a caller to
// try names of its own. A text that cannot be parsed still counts as handled.
int vshape_base_set_prop(vshape *me, const char *attr, const char *text) {
    CWU_ASSERT(me->is_mutable);
    if (attr && !strcmp(attr, "id")) {
        vshape_set_name(me, text);
        return 1;
    }
    const _base_attr *a = _find(attr);
    if (!a) return 0;
    _vshape_set_dim(me, _field(me, *a), text, a->kind, a->default_value);
    return 1;
}

int vshape_base_set_prop_g(vshape *me, const char *attr, cwu_string *value) {
    // A missing value changes nothing and is reported like an unknown attribute.
    if (!value) return 0;
    return vshape_base_set_prop(me, attr, value->str);
}

void vshape_init(vshape *me) {
    cwu_obj_init(me);
    me->z.clazz = &vshape_class;
    // The inherited dealloc is saved before it is replaced, because _vshape_dealloc finishes by
    // calling it.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vshape_dealloc;
    me->name = nullptr;
    me->x = me->y = me->rotation = me->scale = me->alpha = me->anchor_x = me->anchor_y = 0;
    // The base supplies no copy function, so a concrete shape has to set one before it can be
    // copied through this hook.
    me->copy = nullptr;
    me->make_immutable = vshape_make_immutable;
    me->get_attr = vshape_get_attr;
    me->attr_name = vshape_attr_name;
    me->set_prop = vshape_base_set_prop;
    me->set_prop_g = vshape_base_set_prop_g;
    me->is_mutable = true;
    // No parent yet: the name can be set straight away, but dimensions have to wait until one is
    // assigned.
    me->parent = nullptr;
}

// Copies the indices and not the dimensions behind them, so the parent has to come along for them
// to keep their meaning. Both shapes then refer to the same table entries.
void vshape_set(vshape *me, const vshape *other) {
    CWU_ASSERT(me->is_mutable);
    vshape_set_name(me, other->name);
    me->x = other->x;
    me->y = other->y;
    me->rotation = other->rotation;
    me->scale = other->scale;
    me->alpha = other->alpha;
    me->anchor_x = other->anchor_x;
    me->anchor_y = other->anchor_y;
    me->parent = other->parent;
}

void vshape_set_name(vshape *me, const char *name) {
    CWU_ASSERT(me->is_mutable);
    // Duplicating before freeing keeps this correct when the shape's own name is passed in.
    char *copy = cwu_str_dup(name);
    free(me->name);
    me->name = copy;
}

// Besides freezing the shape, this drops the pointer to the parent, whose table is no longer
// needed for setting. The mask is ignored at this level.
void vshape_make_immutable(vshape *me, vprop_mask *) {
    me->is_mutable = false;
    me->parent = nullptr;
}

// The index is returned as a pointer into the shape, so a write through it changes the attribute,
// and it is valid only while the shape exists. For an unknown name the outputs stay untouched.
int vshape_get_attr(vshape *me, const char *attr, int32_t **out_index, int *out_kind) {
    const _base_attr *a = _find(attr);
    if (!a) return 0;
    *out_index = _field(me, *a);
    *out_kind = a->kind;
    return 1;
}

const char *vshape_attr_name(vshape *me, int32_t index) {
    // Unset attributes all hold 0, so that index cannot name one of them.
    if (index == 0) return nullptr;
    for (const _base_attr &a : _base_attrs)
        if (*_field(me, a) == index) return a.name;
    return nullptr;
}

bool vshape_is_kind_of(const vshape *me, const cwu_class *clazz) {
    // The search starts at the shape's own class, so a shape is also a kind of its exact class.
    for (const cwu_class *c = me->z.clazz; c; c = c->super_class)
        if (c == clazz) return true;
    return false;
}

int _vshape_size_get_attr(vshape *me, int32_t *width, int32_t *height, const char *attr,
                          int32_t **out_index, int *out_kind) {
    // Serves shapes that keep width and height outside the base. Once the name is known to be one
    // of the two, its first letter is enough to choose the field.
    if (attr && (!strcmp(attr, "width") || !strcmp(attr, "height"))) {
        *out_index = attr[0] == 'w' ? width : height;
        *out_kind = VDIM_KIND_LENGTH;
        return 1;
    }
    return vshape_get_attr(me, attr, out_index, out_kind);
}

// The reverse of _vshape_size_get_attr: the size fields are searched before the base attributes,
// so they win if an index is shared.
const char *_vshape_size_attr_name(vshape *me, const int32_t *width, const int32_t *height,
                                   int32_t index) {
    if (index == 0) return nullptr;
    if (*width == index) return "width";
    if (*height == index) return "height";
    return vshape_attr_name(me, index);
}
