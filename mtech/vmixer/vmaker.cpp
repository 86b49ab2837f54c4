// The maker base: construction, the property list and value block, kind
// names, snapshots, resource lists, the editor description built from the
// property formats, and the factory by type name.
#include "vmaker.h"

#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "cwutil_str.h"
#include "vmaker_generic.h"
#include "vmaker_image.h"
#include "vmaker_logo.h"
#include "vmaker_shape_compo.h"
#include "vfilter_type.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const cwu_class vmaker_class = {"vmaker", nullptr};

// Slots of the props XML and the loading queue (vmaker_props.cpp, vmaker_load.cpp).
void _vmaker_xml_write_props(vmaker *me, FILE *out, const char *indent);
int _vmaker_xml_read_props(vmaker *me, xmlTextReaderPtr reader);
void _vmaker_load_sync(vmaker *me);
bool _vmaker_load_async(vmaker *me, vmaker_call_fn completion, void *arg);

// The context must be unbound before the last release: a context still held here would keep the
// reference taken in bind_context. The property list and value block are not released here; that
// is the work of vmaker_free_prop_lst.
static void _vmaker_dealloc(void *obj) {
    vmaker *me = static_cast<vmaker *>(obj);
    CWU_ASSERT(!me->_vcontext);
    if (me->editor_def) cwu_obj_release(me->editor_def);
    me->editor_def = nullptr;
    free(me->template_id);
    me->template_id = nullptr;
    vprop_mask_free(&me->changed_mask);
    // Runs last, as it hands the object to the destroy function that cwu_obj_init installed and
    // vmaker_init saved.
    me->super_dealloc(obj);
}

// Binding is strict: a bound maker must be unbound before it gets another context. A null context
// is accepted but leaves the maker unbound, so unbind_context must not follow it, since that
// asserts a context.
static void _vmaker_bind_context(vmaker *me, vcontext *context) {
    CWU_ASSERT(!me->_vcontext);
    if (context) cwu_obj_retain(context);
    me->_vcontext = context;
    // The flag starts afresh with each binding, so loads queued under an earlier context do not
    // count for this one.
    me->loads_enqueued = false;
}

static void _vmaker_unbind_context(vmaker *me) {
    CWU_ASSERT(me->_vcontext);
    cwu_obj_release(me->_vcontext);
    me->_vcontext = nullptr;
}

void vmaker_copy_values(vmaker *me, uint8_t *dst) {
    for (int32_t i = 0; i < me->prop_count; i++) {
        const vmaker_prop &p = me->_prop_lst[i];
        // The destination is raw memory, straight from malloc for a snapshot, so each slot is made
        // a valid value before the copy writes over it.
        vprop_init(p.def, dst + p.offset);
        vprop_copy(p.def, me->values + p.offset, dst + p.offset);
    }
}

// Stops at the first difference. The copy is read with this maker's own offsets, so it must have
// the same property layout; with no properties the result is true.
bool vmaker_values_equal(vmaker *me, const uint8_t *copy) {
    for (int32_t i = 0; i < me->prop_count; i++) {
        const vmaker_prop &p = me->_prop_lst[i];
        if (p.def->flags & VPROP_F_NOCMP) continue;
        if (!vprop_equals(p.def, me->values + p.offset, copy + p.offset)) return false;
    }
    return true;
}

// Releases what the values hold but not the block itself, which stays with the caller. It serves
// snapshot copies and, through vmaker_free_prop_lst, the live values too.
void vmaker_release_values(vmaker *me, uint8_t *copy) {
    for (int32_t i = 0; i < me->prop_count; i++)
        vprop_release(me->_prop_lst[i].def, copy + me->_prop_lst[i].offset);
}

static vmaker_snapshot *_vmaker_create_snapshot(vmaker *me) {
    // Header and values share one block, so one free ends both. With 8-byte pointers the header
    // takes 16 bytes, so a value_size of 24 gives 40 bytes, and slots aligned to 8 within the
    // value block stay aligned behind the header.
    size_t size = size_t(me->value_size) + sizeof(vmaker_snapshot);
    vmaker_snapshot *snap = static_cast<vmaker_snapshot *>(malloc(size));
    if (!snap) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory (snap_size=%d)", int(size));
    CWU_ASSERT(me->name);
    snap->vmaker_name = me->name;
    snap->owner = me;
    vmaker_copy_values(me, vmaker_snapshot_values(snap));
    return snap;
}

static void _vmaker_destroy_snapshot(vmaker *me, vmaker_snapshot *snapshot) {
    // Compares the pointers, not the text: the maker's name pointer must not be replaced while its
    // snapshots live. The owner check below ensures that the values are released with the layout
    // they were copied with.
    CWU_ASSERT(snapshot->vmaker_name == me->name);
    CWU_ASSERT(snapshot->owner == me);
    vmaker_release_values(me, vmaker_snapshot_values(snapshot));
    free(snapshot);
}

// Compares names by text and ignores the owner, so a snapshot from another maker of the same name
// can match. This relies on makers of one name sharing one property layout.
static bool _vmaker_snapshot_equals(vmaker *me, const vmaker_snapshot *snapshot) {
    if (!snapshot || !snapshot->vmaker_name || !me->name) return false;
    if (strcmp(snapshot->vmaker_name, me->name) != 0) return false;
    return vmaker_values_equal(me, vmaker_snapshot_values(snapshot));
}

static bool _vmaker_is_modified(vmaker *me) {
    for (int32_t i = 0; i < me->prop_count; i++) {
        const vmaker_prop &p = me->_prop_lst[i];
        // Only properties flagged for the blob or as keys count; a changed value without either
        // flag does not make the maker modified.
        if ((p.def->flags & (VPROP_F_BLOB | VPROP_F_KEY)) && !vprop_is_default(p.def, me->values + p.offset))
            return true;
    }
    return false;
}

static bool _vmaker_has_template(vmaker *) { return false; }
static void _vmaker_write_template(vmaker *, FILE *, const char *) {}
// The base keeps no template, so such an element is passed over as a whole and the reader can go
// on behind it.
static int _vmaker_read_template(vmaker *, xmlTextReaderPtr reader) { return cwu_libxml2_skip_element(reader); }

// Nodes are put in front, so the list runs in reverse property order: definitions at properties 0
// and 2 come out as 2, then 0. The caller frees it with vmaker_res_list_free, which drops the
// reference taken for each node.
vmaker_res_node *_vmaker_list_resources(vmaker *me) {
    vmaker_res_node *list = nullptr;
    for (int32_t i = 0; i < me->prop_count; i++) {
        const vmaker_prop &p = me->_prop_lst[i];
        if (p.def->type_id != VPROP_T_IMAGE_DEF) continue;
        vres_def *def = *reinterpret_cast<vres_def **>(me->values + p.offset);
        if (!def) continue;
        vmaker_res_node *node = static_cast<vmaker_res_node *>(malloc(sizeof(vmaker_res_node)));
        if (!node) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
        cwu_obj_retain(def);
        node->def = def;
        // A copy of the bit as it is now; later changes to the mask do not reach the list.
        node->changed = vprop_mask_test(&me->changed_mask, i);
        node->next = list;
        list = node;
    }
    return list;
}

void vmaker_res_list_free(vmaker_res_node *list) {
    while (list) {
        // The link is read before the node is freed. An empty list is simply null and needs no
        // special case.
        vmaker_res_node *next = list->next;
        cwu_obj_release(list->def);
        free(list);
        list = next;
    }
}

namespace {
// The items of an editor description under construction, with their texts.
struct item_builder {
    // The two vectors run in parallel: titles[k] is the text of items[k]. The item's own title
    // pointer stays null until all items are added.
    std::vector<vprop_editor_item> items;
    std::vector<std::string> titles;
    void add(int32_t kind, int32_t index, std::string title, float aux = 0, float aux2 = 0) {
        vprop_editor_item it{};
        it.kind = kind;
        it.prop_index = index;
        it.aux.f = aux;
        it.aux2.f = aux2;
        items.push_back(it);
        titles.push_back(std::move(title));
    }
};

// The record behind fmt_data differs by format, so fmt_id decides the cast. Formats outside these
// cases yield no label even when they carry data.
const char *_label_of(const vprop_def *def) {
    if (!def->fmt_data) return nullptr;
    switch (def->fmt_id) {
    case VPROP_FMT_LINEAR_RANGE:
        return static_cast<const vprop_range *>(def->fmt_data)->label;
    case VPROP_FMT_LIST:
        return static_cast<const vprop_list_format *>(def->fmt_data)->label;
    case VPROP_FMT_FRAME_FORMAT:
        return static_cast<const vprop_label_format *>(def->fmt_data)->label;
    default:
        return nullptr;
    }
}

// A property "gap" with label "h" gives "$$gap.h"; without a label it gives "$$gap".
std::string _title(const char *name, const char *label) {
    return label ? std::string("$$") + name + "." + label : std::string("$$") + name;
}
} // namespace

static vprop_bundle_editor_def *_vmaker_create_editor_def_from_prop_format(vmaker *me) {
    item_builder b;
    for (int32_t i = 0; i < me->prop_count; i++) {
        const vprop_def *d = me->_prop_lst[i].def;
        if (!(d->flags & VPROP_F_EDITOR) || d->fmt_id < 0 || d->fmt_id > VPROP_FMT_FRAME_FORMAT) continue;
        std::string title = _title(d->name, _label_of(d));
        switch (d->fmt_id) {
        case VPROP_FMT_NONE:
        case VPROP_FMT_CENTER:
            // Without a more specific format only strings and booleans can be shown; a plain
            // number gets no item.
            if (d->type_id == VPROP_T_STRING) b.add(VPROP_EDITOR_TEXT, i, title);
            if (d->type_id == VPROP_T_BOOL) b.add(VPROP_EDITOR_BOOLEAN, i, title);
            break;
        case VPROP_FMT_DURATION:
            b.add(VPROP_EDITOR_DURATION, i, title);
            break;
        case VPROP_FMT_COLOR:
            b.add(VPROP_EDITOR_COLOR, i, title);
            break;
        case VPROP_FMT_DIRECTION:
            b.add(VPROP_EDITOR_DIRECTION, i, title);
            break;
        case VPROP_FMT_LINEAR_RANGE: {
            const vprop_range *r = static_cast<const vprop_range *>(d->fmt_data);
            float min = 0, max = 1.0f;
            if (r) {
                // The bounds are stored as integer or float according to the property's type, and
                // reading the wrong member would reinterpret the bits. Integer bounds 1 and 10
                // become 1.0 and 10.0; without a format record the range is 0 to 1.
                min = d->type_id == VPROP_T_INT32 ? float(r->min.i) : r->min.f;
                max = d->type_id == VPROP_T_INT32 ? float(r->max.i) : r->max.f;
            }
            b.add(VPROP_EDITOR_RANGE, i, title, min, max);
            break;
        }
        case VPROP_FMT_REFRAMING_MODE:
            b.add(VPROP_EDITOR_REFRAMING, i, title);
            break;
        case VPROP_FMT_OUTER_FILL_MODE:
            b.add(VPROP_EDITOR_OUTER_FILL_MODE, i, title);
            break;
        case VPROP_FMT_LIST: {
            const vprop_list_format *lf = static_cast<const vprop_list_format *>(d->fmt_data);
            // A format record fixes the number of elements; without one, a float list shows as
            // many as it holds now, and other types show none.
            int32_t count = lf ? lf->count
                               : (d->type_id == VPROP_T_FLOAT_LIST
                                      ? reinterpret_cast<const vprop_float_list *>(vmaker_prop_value(me, i))->count
                                      : 0);
            for (int32_t e = 0; e < count; e++) {
                // Elements beyond the names share the property's title: with count 4 and
                // name_count 2, elements 0 and 1 have their own titles and 2 and 3 the common one.
                const char *element = lf && e < lf->name_count && lf->names ? lf->names[e] : nullptr;
                b.add(VPROP_EDITOR_LIST_ELEMENT, i, element ? _title(d->name, element) : title);
                vprop_editor_item &it = b.items.back();
                // Here aux holds the element's index as an integer, so the bounds move to aux2 and
                // aux3, whereas a range item keeps its bounds in aux and aux2.
                it.aux.i = e;
                it.aux2.f = lf ? lf->min : 0.0f;
                it.aux3.f = lf ? lf->max : 1.0f;
            }
            break;
        }
        case VPROP_FMT_FRAME_FORMAT:
            b.add(VPROP_EDITOR_FRAME_FORMAT, i, title);
            break;
        default: // test pattern, reframing alignment: no item
            break;
        }
    }
    // Pointers are taken only once both vectors are complete, because a growing titles vector
    // moves its strings and would leave earlier pointers dangling. They point into the builder,
    // which ends with this function.
    for (size_t k = 0; k < b.items.size(); k++)
        b.items[k].title = const_cast<char *>(b.titles[k].c_str());
    vprop_bundle_editor_def *def = vprop_bundle_editor_def_create();
    vprop_bundle_editor_def_set_identifier(def, me->name);
    vprop_bundle_editor_def_set_items(def, b.items.data(), int32_t(b.items.size()));
    return def;
}

// Built on the first call and kept until the maker is destroyed. The result is the maker's own
// reference; no extra one is taken for the caller.
static vprop_bundle_editor_def *_vmaker_get_editor_def(vmaker *me) {
    if (!me->editor_def) me->editor_def = _vmaker_create_editor_def_from_prop_format(me);
    return me->editor_def;
}

void vmaker_init(vmaker *me) {
    cwu_obj_init(&me->z);
    // The header set up just before must survive, so clearing starts behind it. It also leaves the
    // slots not assigned below, such as create_filter and commit_props, null for callers to test.
    memset(reinterpret_cast<uint8_t *>(me) + sizeof(cwu_obj), 0, sizeof(vmaker) - sizeof(cwu_obj));
    me->z.clazz = &vmaker_class;
    // Saved before the slot is overwritten, otherwise _vmaker_dealloc could not reach the base
    // destroy function.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vmaker_dealloc;
    me->bind_context = _vmaker_bind_context;
    me->unbind_context = _vmaker_unbind_context;
    me->create_snapshot = _vmaker_create_snapshot;
    me->destroy_snapshot = _vmaker_destroy_snapshot;
    me->snapshot_equals = _vmaker_snapshot_equals;
    me->is_modified = _vmaker_is_modified;
    me->xml_write_props = _vmaker_xml_write_props;
    me->xml_read_props = _vmaker_xml_read_props;
    me->has_template = _vmaker_has_template;
    me->write_template = _vmaker_write_template;
    me->read_template = _vmaker_read_template;
    me->list_resources = _vmaker_list_resources;
    me->load_sync = _vmaker_load_sync;
    me->load_async = _vmaker_load_async;
    me->get_editor_def = _vmaker_get_editor_def;
    me->enqueue_loads = _vmaker_enqueue_loads;
}

// The result has no name and no properties yet; a name must be set before a snapshot is made, as
// create_snapshot asserts it.
vmaker *vmaker_create(void) {
    vmaker *me = static_cast<vmaker *>(malloc(sizeof(vmaker)));
    if (!me) CWU_FATAL(CWU_ERR_SYSTEM, "cannot allocate a vmaker");
    vmaker_init(me);
    return me;
}

// Rounds a non-negative v up to a multiple of a: 13 with a = 8 gives 20 / 8 * 8 = 16, and 16 stays
// 16.
static int32_t _align_up(int32_t v, int32_t a) { return (v + a - 1) / a * a; }

// Property indices run on across the groups, so the first of the second group follows the last of
// the first. Expects a maker without a list, since the old pointers are overwritten and not freed.
void _vmaker_init_prop_lst(vmaker *me, const vmaker_prop_group *groups, int32_t group_count) {
    int32_t total = 0;
    for (int32_t g = 0; g < group_count; g++)
        total += groups[g].count;
    me->prop_count = total;
    // The list and value block stay null; the loops over prop_count then do nothing.
    if (total == 0) return;
    me->_prop_lst = static_cast<vmaker_prop *>(malloc(size_t(total) * sizeof(vmaker_prop)));
    if (!me->_prop_lst) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    int32_t size = 0, k = 0;
    for (int32_t g = 0; g < group_count; g++) {
        for (int32_t i = 0; i < groups[g].count; i++, k++) {
            const vprop_def *d = groups[g].defs[i];
            // 4-byte kinds align to 4, the others to 8.
            int32_t slot = vprop_type_size(d->type_id);
            // Slots of 4, 8 and 4 bytes land at offsets 0, 8 and 16, giving a value_size of 20;
            // the end is not padded.
            size = _align_up(size, slot == 4 ? 4 : 8);
            me->_prop_lst[k].def = d;
            me->_prop_lst[k].offset = size;
            size += slot;
            // One property with a default resource factory is enough to mark the whole maker as
            // needing loads.
            if (d->default_res_factory) me->needs_loads = true;
        }
    }
    me->value_size = size;
    me->values = static_cast<uint8_t *>(calloc(1, size_t(size)));
    if (!me->values) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    for (int32_t i = 0; i < total; i++)
        vprop_init(me->_prop_lst[i].def, me->values + me->_prop_lst[i].offset);
}

void vmaker_free_prop_lst(vmaker *me) {
    // Values go first, because releasing them needs the list and prop_count. All fields are reset
    // afterwards, so a second call finds nothing to free.
    if (me->values) vmaker_release_values(me, me->values);
    free(me->values);
    free(me->_prop_lst);
    me->values = nullptr;
    me->_prop_lst = nullptr;
    me->prop_count = 0;
    me->value_size = 0;
}

int32_t vmaker_find_prop(const vmaker *me, const char *name) {
    if (!name) return -1;
    for (int32_t i = 0; i < me->prop_count; i++)
        if (me->_prop_lst[i].def->name && !strcmp(me->_prop_lst[i].def->name, name)) return i;
    return -1;
}

// Indexed by kind, so the order must follow the VMAKER_KIND values; 0 and 1 have no name.
static const char *const _kind_names[] = {nullptr, nullptr, "transition", "multiview", "input", "generator",
                                          "overlay"};

const char *vmaker_kind_name(int32_t kind) {
    // The range test keeps the two null entries from being returned: kind 3 gives "multiview",
    // kind 1 gives "none".
    return kind >= VMAKER_KIND_TRANSITION && kind <= VMAKER_KIND_OVERLAY ? _kind_names[kind] : "none";
}

int32_t vmaker_kind_from_name(const char *name) {
    if (!name) return VMAKER_KIND_NONE;
    // Starts at the first named kind, as strcmp must not meet the null entries. "none" matches
    // nothing and so maps back to VMAKER_KIND_NONE.
    for (int32_t k = VMAKER_KIND_TRANSITION; k <= VMAKER_KIND_OVERLAY; k++)
        if (!strcmp(_kind_names[k], name)) return k;
    return VMAKER_KIND_NONE;
}

// Makers with a class of their own; every other type name is looked up in
// the filter-type registry.
static const struct {
    // Each create function returns the address of the embedded base maker, which for the image
    // maker lies two levels deep.
    const char *name;
    vmaker *(*create)(void);
} _own_makers[] = {
    {"image", []() { return &vmaker_image_create()->z.z; }},
    {"logo", []() { return &vmaker_logo_create()->z; }},
    {"shape-composition", []() { return &vmaker_shape_compo_create()->z; }},
};

vmaker *vmaker_create_by_type(const char *type_name) {
    // Tested before the lookup because the registry also holds a record for inputs, which must not
    // end up in a generic maker.
    if (!type_name || !strcmp(type_name, "input")) return nullptr;
    // Own makers are tried first, so these names win over a registered filter type of the same
    // name.
    for (const auto &m : _own_makers)
        if (!strcmp(m.name, type_name)) return m.create();
    vfilter_type *type = vfilter_type_find(type_name);
    return type ? &vmaker_generic_create(type)->z : nullptr;
}
