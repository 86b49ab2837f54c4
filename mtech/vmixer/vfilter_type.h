// The catalogue of filter types: the 32 property identities every filter
// property matches, one record per type with its kind, name, channel count
// and property definitions, and the registry through which makers and
// journals find a type by name.
//
// The create functions belong to the renderer: they stay null until the
// renderer, when it is built, stores them into these records at start-up.
#pragma once

#include "vprop.h"

#include <cstdint>

struct vfilter;
struct voutput;

// Makes a new filter of the type for its owner output (the caller owns the
// creation reference), or null.
typedef vfilter *(*vfilter_create_fn)(voutput *owner);

// Kinds of filter types.
enum {
    VFILTER_KIND_OVERLAY = 0,
    VFILTER_KIND_SCALE = 1,
    VFILTER_KIND_TWO_INPUT = 2,
    VFILTER_KIND_COMPOSITION = 3,
    VFILTER_KIND_INPUT = 4,
    VFILTER_KIND_GENERATOR = 5,
};

// Property identities (prop_id), the rows of vfilter_prop_type_lst.
enum {
    VFILTER_P_DURATION = 0,
    VFILTER_P_BG_COLOR = 1,
    VFILTER_P_DIRECTION = 2,
    VFILTER_P_TEST_PATTERN = 3,
    VFILTER_P_BORDER_COLOR = 4,
    VFILTER_P_BORDER_THICKNESS = 5,
    VFILTER_P_CORNER_RADIUS = 6,
    VFILTER_P_POS_X = 7,
    VFILTER_P_POS_Y = 8,
    VFILTER_P_POS_Z = 9,
    VFILTER_P_SCALE = 10,
    VFILTER_P_YAW = 11,
    VFILTER_P_PITCH = 12,
    VFILTER_P_ROLL = 13,
    VFILTER_P_CENTER = 14,
    VFILTER_P_FRAME_CROP_H = 15,
    VFILTER_P_FRAME_CROP_V = 16,
    VFILTER_P_TEST_ANGLE = 17,
    VFILTER_P_GAP_H = 18,
    VFILTER_P_GAP_V = 19,
    VFILTER_P_REFLECTION = 20,
    VFILTER_P_REFLECTION_GAP = 21,
    VFILTER_P_REFRAMING_MODE = 22,
    VFILTER_P_REFRAMING_ALIGN = 23,
    VFILTER_P_OUTER_FILL_MODE = 24,
    VFILTER_P_OUTER_FILL_COLOR = 25,
    VFILTER_P_ANGLE = 26,
    VFILTER_P_GAP = 27,
    VFILTER_P_SCALE_LST = 28,
    VFILTER_P_MARGIN_LST = 29,
    VFILTER_P_FRAME_FORMAT = 30,
    VFILTER_P_IMAGE_RES = 31,
    VFILTER_PROP_TYPE_COUNT = 32,
};

// One property identity; size is what vprop_type_size gives for the type.
struct vfilter_prop_type {
    const char *name;
    int32_t type_id;
    int32_t fmt_id;
    int32_t size;
};

extern const vfilter_prop_type vfilter_prop_type_lst[VFILTER_PROP_TYPE_COUNT];

struct vfilter_type {
    int32_t kind;
    const char *name;
    vfilter_create_fn create; // null until the renderer registers it
    void *empty;              // kept empty
    int32_t channel_count;    // compositions
    const vprop_def *const *defs; // sorted by strictly increasing prop_id
    int32_t def_count;
};

// Every record. The first eleven are in the registry; the last six exist for
// their makers only.
extern vfilter_type vfilter_type_input;
extern vfilter_type vfilter_type_gen;
extern vfilter_type vfilter_type_cut;
extern vfilter_type vfilter_type_crossfade;
extern vfilter_type vfilter_type_wipe;
extern vfilter_type vfilter_type_cube;
extern vfilter_type vfilter_type_twist;
extern vfilter_type vfilter_type_cockpit;
extern vfilter_type vfilter_type_flap;
extern vfilter_type vfilter_type_slot;
extern vfilter_type vfilter_type_pinp;
extern vfilter_type vfilter_type_banner;
extern vfilter_type vfilter_type_overlay;
extern vfilter_type vfilter_type_scale;
extern vfilter_type vfilter_type_layout;
extern vfilter_type vfilter_type_preview;
extern vfilter_type vfilter_type_shape_compo;

// The built-in twist shader's layout, a constant record of the renderer; null
// until the renderer stores it. The twist type's "shader" property makes its
// definition from it.
extern const void *vfilter_twist_shader_layout;

// The registered type of that name (built-ins, then transitions, then
// compositions), or null.
vfilter_type *vfilter_type_find(const char *name);
// The i-th transition (cut, crossfade, wipe, cube, twist) / composition
// (cockpit, flap, slot, pinp), or null out of range.
vfilter_type *vfilter_transition_type_at(int32_t i);
vfilter_type *vfilter_composition_type_at(int32_t i);

// A zeroed tree node with n child slots.
struct vfilter_type_node {
    void *words[2];
    void *buffer; // freed with the node
    int32_t child_count;
    vfilter_type_node *children[];
};

vfilter_type_node *vfilter_type_node_create(int32_t n);
// Frees the children (recursively), the buffer, then the node.
void vfilter_type_node_free(vfilter_type_node *node);
