// Makers: the template of one mixer element (a transition, a multiview, an
// input, a generator or an overlay) with the current values of its
// properties. A maker writes its values into a journal and reads them back,
// freezes them into snapshots, makes a render filter from them, loads the
// resources they name, and describes how an editor would present them. The
// concrete kinds are the generic, input, image and logo makers and the
// shape-composition maker.
#pragma once

#include "cwutil_obj.h"
#include "vmaker_render.h"
#include "vprop.h"
#include "vprop_bundle_editor_def.h"
#include "vprop_mask.h"

#include <cstdint>
#include <cstdio>
#include <libxml/xmlreader.h>

// Maker kinds.
enum {
    VMAKER_KIND_NONE = 0,
    VMAKER_KIND_TRANSITION = 2,
    VMAKER_KIND_MULTIVIEW = 3,
    VMAKER_KIND_INPUT = 4,
    VMAKER_KIND_GENERATOR = 5,
    VMAKER_KIND_OVERLAY = 6,
};

struct vmaker;

// A snapshot: the maker's values frozen at one moment. One heap block: this
// header, the fields a kind adds, then a copy of the value block. Immutable;
// destroyed only by the maker that made it.
struct vmaker_snapshot {
    const char *vmaker_name; // the maker's name pointer
    vmaker *owner;           // not retained
};

// One node of a resource list (list_resources).
struct vmaker_res_node {
    vres_def *def; // retained
    bool changed;
    vmaker_res_node *next;
};

// Loading queue entries.
enum {
    VMAKER_LOAD_CALL = 0,     // call a function
    VMAKER_LOAD_CALLBACK = 1, // load a definition, then call back
    VMAKER_LOAD_PROP = 2,     // load a definition into a property
};

// Called when a load-and-call-back entry finished: the loaded size, the
// entry's argument, the owner and the resource (borrowed; retain to keep it).
typedef void (*vmaker_load_callback_fn)(float width, float height, void *arg, vmaker *owner,
                                        void *resource);
typedef void (*vmaker_call_fn)(void *arg);

struct vmaker_load_entry {
    bool started;
    int32_t kind;
    vmaker *owner;  // retained while queued
    void *resource; // the loaded resource (retained), or null
    float result_width;
    float result_height;
    vres_def *def;      // kinds 1 and 2 (retained)
    vmaker_call_fn fn;  // kind 0
    void *arg;          // kinds 0 and 1
    int32_t prop_index; // kind 2
    vmaker_load_callback_fn callback; // kind 1
    float requested_width;
    float requested_height;
    bool no_size; // no requested size: the context's default target
    vmaker_load_entry *next;
};

struct vmaker_loading_queue {
    vmaker_load_entry *first;
    vmaker_load_entry *last;
};

// One property of the list: its definition and its slot's offset in the
// value block.
struct vmaker_prop {
    const vprop_def *def;
    int32_t offset;
};

// A group of definitions laid out together.
struct vmaker_prop_group {
    const vprop_def *const *defs;
    int32_t count;
};

typedef void (*vmaker_bind_context_fn)(vmaker *me, vcontext *context);
typedef void (*vmaker_fn)(vmaker *me);
typedef vmaker_snapshot *(*vmaker_create_snapshot_fn)(vmaker *me);
typedef void (*vmaker_destroy_snapshot_fn)(vmaker *me, vmaker_snapshot *snapshot);
typedef bool (*vmaker_snapshot_equals_fn)(vmaker *me, const vmaker_snapshot *snapshot);
typedef vfilter *(*vmaker_create_filter_fn)(vmaker *me, voutput *owner, const vmaker_snapshot *snapshot,
                                            bool linked);
typedef void (*vmaker_unlink_filter_fn)(vmaker *me, vfilter *filter);
typedef bool (*vmaker_test_fn)(vmaker *me);
typedef void (*vmaker_write_fn)(vmaker *me, FILE *out, const char *indent);
typedef int (*vmaker_read_fn)(vmaker *me, xmlTextReaderPtr reader);
typedef vmaker_res_node *(*vmaker_list_resources_fn)(vmaker *me);
typedef bool (*vmaker_load_async_fn)(vmaker *me, vmaker_call_fn completion, void *arg);
typedef vprop_bundle_editor_def *(*vmaker_get_editor_def_fn)(vmaker *me);
typedef void (*vmaker_enqueue_loads_fn)(vmaker *me, vmaker_loading_queue *queue);

struct vmaker {
    cwu_obj z;
    int32_t kind;
    const char *name; // static, not owned
    bool needs_loads;
    bool is_overlay;
    char *template_id; // owned, or null
    // Operation slots; a null slot has no base behaviour and callers test it.
    vmaker_bind_context_fn bind_context;
    vmaker_fn unbind_context;
    vmaker_create_snapshot_fn create_snapshot;
    vmaker_destroy_snapshot_fn destroy_snapshot;
    vmaker_snapshot_equals_fn snapshot_equals;
    vmaker_create_filter_fn create_filter;
    vmaker_unlink_filter_fn unlink_filter;
    vmaker_test_fn is_modified;
    vmaker_write_fn xml_write_props;
    vmaker_read_fn xml_read_props;
    vmaker_test_fn has_template;
    vmaker_write_fn write_template;
    vmaker_read_fn read_template;
    vmaker_list_resources_fn list_resources;
    vmaker_fn begin_props_change;
    vmaker_fn end_props_change;
    vmaker_fn load_sync;
    vmaker_load_async_fn load_async;
    vmaker_fn commit_props;
    vmaker_get_editor_def_fn get_editor_def;
    vmaker_enqueue_loads_fn enqueue_loads;
    cwu_obj_dealloc_fn super_dealloc;
    vcontext *_vcontext; // retained, or null
    int32_t prop_count;
    vmaker_prop *_prop_lst;
    int32_t value_size;
    // Bit i set when property i changed since the last commit or change
    // notification; every property index has its own bit.
    vprop_mask changed_mask;
    uint8_t *values;
    bool loads_enqueued;
    vprop_bundle_editor_def *editor_def; // cached, or null
};

extern const cwu_class vmaker_class;

vmaker *vmaker_create(void);
// Clears every field after the header, sets the class record, the destroy and
// the base slots.
void vmaker_init(vmaker *me);

// The maker of a journal's type name: "image", "logo", "shape-composition",
// or a registered filter type wrapped in a generic maker; null for "input"
// (see vmaker_input_create) and for unknown names.
vmaker *vmaker_create_by_type(const char *type_name);

// The index of the first property of that exact name, or -1.
int32_t vmaker_find_prop(const vmaker *me, const char *name);
// The slot of property i (in place).
static inline void *vmaker_prop_value(const vmaker *me, int32_t i) {
    return me->values + me->_prop_lst[i].offset;
}

// Lays out the property list from the groups in order and initialises every
// slot with its default. vmaker_free_prop_lst releases the values and the list.
void _vmaker_init_prop_lst(vmaker *me, const vmaker_prop_group *groups, int32_t group_count);
void vmaker_free_prop_lst(vmaker *me);

// "transition", "multiview", "input", "generator", "overlay"; "none" otherwise.
const char *vmaker_kind_name(int32_t kind);
// The kind of one of those names (exact), else 0.
int32_t vmaker_kind_from_name(const char *name);

// The hex blob of the flag-1 properties (lowercase hex of little-endian
// records {prop_id, size, value bytes}). Reading applies the records to the
// live values and sets their bits in the changed mask and in *out_mask when
// given; it returns the element's text result (1) or a reader error.
void vmaker_xml_write_blob(vmaker *me, FILE *out);
[[nodiscard]] int vmaker_xml_read_blob(vmaker *me, xmlTextReaderPtr reader, vprop_mask *out_mask);

void vmaker_res_list_free(vmaker_res_node *list);

// Value-block helpers for snapshots of every kind: initialise a copy of the
// live values at dst, compare the live values with a copy (skipping flag-8
// properties), and release a copy's values.
void vmaker_copy_values(vmaker *me, uint8_t *dst);
bool vmaker_values_equal(vmaker *me, const uint8_t *copy);
void vmaker_release_values(vmaker *me, uint8_t *copy);
// The value block of a base snapshot (right after its header).
static inline uint8_t *vmaker_snapshot_values(const vmaker_snapshot *snapshot) {
    return reinterpret_cast<uint8_t *>(const_cast<vmaker_snapshot *>(snapshot) + 1);
}

// Loading queue helpers; they retain the owner and the definition.
void vmaker_enqueue_call(vmaker_loading_queue *queue, vmaker *owner, vmaker_call_fn fn, void *arg);
void vmaker_enqueue_load(vmaker_loading_queue *queue, vmaker *owner, vres_def *def,
                         const float *requested_size, void *arg, vmaker_load_callback_fn callback);
void vmaker_enqueue_prop_load(vmaker_loading_queue *queue, vmaker *owner, vres_def *def,
                              int32_t prop_index);

// Base slot implementations that kinds call from their own.
void _vmaker_enqueue_loads(vmaker *me, vmaker_loading_queue *queue);
vmaker_res_node *_vmaker_list_resources(vmaker *me);
