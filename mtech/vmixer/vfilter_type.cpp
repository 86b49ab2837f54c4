// The filter-type records, their property definitions and the registry.
#include "vfilter_type.h"

#include "cwutil_err.h"
#include "vres_shader_def.h"

#include <cstdlib>
#include <cstring>

// Sizes follow vprop_type_size: the float lists are 16 bytes and the image
// resource 8, so that a filter's check of its definitions against this table
// holds for every type.
constexpr vfilter_prop_type vfilter_prop_type_lst[VFILTER_PROP_TYPE_COUNT] = {
    {"duration", VPROP_T_FLOAT32, VPROP_FMT_DURATION, 4},
    {"bg_color", VPROP_T_INT32, VPROP_FMT_COLOR, 4},
    {"direction", VPROP_T_FLOAT32, VPROP_FMT_DIRECTION, 4},
    {"test_pattern", VPROP_T_INT32, VPROP_FMT_TEST_PATTERN, 4},
    {"border_color", VPROP_T_INT32, VPROP_FMT_COLOR, 4},
    {"border_thickness", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"corner_radius", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"pos_x", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"pos_y", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"pos_z", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"scale", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"yaw", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"pitch", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"roll", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"center", VPROP_T_BOOL, VPROP_FMT_CENTER, 4},
    {"frame_crop_h", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"frame_crop_v", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"test_angle", VPROP_T_INT32, VPROP_FMT_NONE, 4},
    {"gap_h", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"gap_v", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"reflection", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"reflection_gap", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"reframing_mode", VPROP_T_INT32, VPROP_FMT_REFRAMING_MODE, 4},
    {"reframing_align", VPROP_T_INT32, VPROP_FMT_REFRAMING_ALIGN, 4},
    {"outer_fill_mode", VPROP_T_INT32, VPROP_FMT_OUTER_FILL_MODE, 4},
    {"outer_fill_color", VPROP_T_INT32, VPROP_FMT_COLOR, 4},
    {"angle", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"gap", VPROP_T_FLOAT32, VPROP_FMT_LINEAR_RANGE, 4},
    {"scale_lst", VPROP_T_FLOAT_LIST, VPROP_FMT_LIST, 16},
    {"margin_lst", VPROP_T_FLOAT_LIST, VPROP_FMT_LIST, 16},
    {"frame_format", VPROP_T_FLOAT32, VPROP_FMT_FRAME_FORMAT, 4},
    {"image_res", VPROP_T_IMAGE_RES, VPROP_FMT_NONE, 8},
};

// Read by _twist_shader_factory at the moment it runs, so a layout assigned here takes effect for
// shaders created afterwards and leaves those already created as they were.
const void *vfilter_twist_shader_layout = nullptr;

namespace {
constexpr uint32_t F_FILTER = VPROP_F_BLOB | VPROP_F_EDITOR; // adjustable filter properties

// A definition whose name, kind and format come from its identity row.
constexpr vprop_def def_base(int32_t id, uint32_t flags, const void *fmt) {
    // The id is used directly as an index into vfilter_prop_type_lst, so the VFILTER_P_ values and
    // the rows of that table must stay in the same order. In a constexpr definition an id outside
    // the table stops the build. The default value is not set here: def_f, def_i and def_list add
    // it, while the image_res definitions use this result as it is.
    vprop_def d{};
    d.prop_id = id;
    d.type_id = vfilter_prop_type_lst[id].type_id;
    d.fmt_id = vfilter_prop_type_lst[id].fmt_id;
    d.flags = flags;
    d.name = vfilter_prop_type_lst[id].name;
    d.fmt_data = fmt;
    return d;
}
// Stores the default in the float member without checking the row, so the id must belong to a
// property read as a float. Without a fmt argument the definition carries no range data.
constexpr vprop_def def_f(int32_t id, uint32_t flags, float v, const void *fmt = nullptr) {
    vprop_def d = def_base(id, flags, fmt);
    d.default_value.f = v;
    return d;
}
// Serves colours and modes, and also "center", whose row has the type VPROP_T_BOOL: its default 0
// goes into the integer member as well.
constexpr vprop_def def_i(int32_t id, uint32_t flags, int32_t v, const void *fmt = nullptr) {
    vprop_def d = def_base(id, flags, fmt);
    d.default_value.i = v;
    return d;
}
// Keeps the address of items, not a copy, so the array must live as long as the definition, and
// count must equal its length. The flags are fixed to F_FILTER, unlike in def_f and def_i.
constexpr vprop_def def_list(int32_t id, const float *items, int32_t count, float item,
                             const void *fmt) {
    vprop_def d = def_base(id, F_FILTER, fmt);
    d.default_value.lst.item = item;
    d.default_value.lst.count = count;
    d.default_items = items;
    return d;
}

// Fills the float members of both bounds, so it suits float properties. Definitions point to the
// result, which is why the ranges below are named constants at namespace scope and not
// temporaries.
constexpr vprop_range range(float min, float max) {
    vprop_range r{};
    r.min.f = min;
    r.max.f = max;
    return r;
}

// Alpha is the low byte: black has zero in its three colour bytes, and 0xFF remains for opacity.
constexpr int32_t OPAQUE_BLACK = 0x000000FF;
// 0xFFFFFFFF is above the largest int32_t, so the cast is explicit; the same 32 bits read as -1.
constexpr int32_t OPAQUE_WHITE = int32_t(0xFFFFFFFFu);

// Being a function, it can be named in a constexpr definition although the layout is a variable
// that may be set later. A call makes a new shader definition and returns the address of its z
// member, which is the vres_def the caller works with.
vres_def *_twist_shader_factory(void) {
    return &vres_shader_def_create("twist", vfilter_twist_shader_layout)->z;
}

// input
constexpr vprop_def input_defs[] = {def_i(VFILTER_P_REFRAMING_MODE, F_FILTER, 0),
                                    def_i(VFILTER_P_OUTER_FILL_MODE, F_FILTER, 1),
                                    def_i(VFILTER_P_OUTER_FILL_COLOR, F_FILTER, OPAQUE_BLACK)};
// gen
constexpr vprop_def gen_defs[] = {def_i(VFILTER_P_BG_COLOR, 0, OPAQUE_BLACK),
                                  def_i(VFILTER_P_TEST_PATTERN, 0, 0),
                                  def_i(VFILTER_P_TEST_ANGLE, 0, 1),
                                  def_i(VFILTER_P_REFRAMING_MODE, F_FILTER, 0),
                                  def_i(VFILTER_P_OUTER_FILL_MODE, F_FILTER, 1),
                                  def_i(VFILTER_P_OUTER_FILL_COLOR, F_FILTER, OPAQUE_BLACK),
                                  def_base(VFILTER_P_IMAGE_RES, VPROP_F_NOCMP, nullptr)};
// transitions
constexpr vprop_def duration_defs[] = {def_f(VFILTER_P_DURATION, F_FILTER, 1.0f)};
constexpr vprop_def wipe_defs[] = {def_f(VFILTER_P_DURATION, F_FILTER, 1.0f),
                                   def_f(VFILTER_P_DIRECTION, F_FILTER, 180.0f)};
// Built by hand because the shader has no row in vfilter_prop_type_lst: its id is -1, which
// def_base would use as an index before the start of the table.
constexpr vprop_def twist_shader_def() {
    vprop_def d{};
    d.prop_id = -1;
    d.type_id = VPROP_T_SHADER_RES;
    d.fmt_id = VPROP_FMT_NONE;
    d.flags = 0;
    d.name = "shader";
    // An object default is never used: the shader comes from its factory.
    d.default_res_factory = _twist_shader_factory;
    return d;
}
// The shader takes position 0 and duration position 1, whereas the other transitions that have a
// duration hold it at position 0. Code that needs the duration must therefore go by prop_id, not
// by position.
constexpr vprop_def twist_defs[] = {twist_shader_def(), def_f(VFILTER_P_DURATION, F_FILTER, 1.0f)};
// compositions
constexpr vprop_def cockpit_defs[] = {def_f(VFILTER_P_DURATION, F_FILTER, 1.0f),
                                      def_f(VFILTER_P_GAP_H, F_FILTER, 0.0f),
                                      def_f(VFILTER_P_REFLECTION, F_FILTER, 0.3f),
                                      def_f(VFILTER_P_REFLECTION_GAP, F_FILTER, 0.0f)};
constexpr vprop_range flap_angle_range = range(0, 70);
constexpr const char *flap_item_names[] = {"flap", "inset"};
// The scale defaults 1.0 and 0.5 lie on the two limits given here, and the margin defaults 0.0 and
// 0.03 lie within 0.0 to 0.4. Both lists have two entries, matching the two names, so adding an
// entry means changing the names, the default arrays and the literal counts together.
constexpr vprop_list_format flap_scale_format = {nullptr, 0.5f, 1.0f, 2, flap_item_names, 2};
constexpr vprop_list_format flap_margin_format = {nullptr, 0.0f, 0.4f, 2, flap_item_names, 2};
constexpr float flap_scale_items[] = {1.0f, 0.5f};
constexpr float flap_margin_items[] = {0.0f, 0.03f};
constexpr vprop_def flap_defs[] = {
    def_f(VFILTER_P_DURATION, F_FILTER, 1.0f),
    def_f(VFILTER_P_ANGLE, F_FILTER, 40.0f, &flap_angle_range),
    def_list(VFILTER_P_SCALE_LST, flap_scale_items, 2, 1.0f, &flap_scale_format),
    def_list(VFILTER_P_MARGIN_LST, flap_margin_items, 2, 0.0f, &flap_margin_format),
    def_f(VFILTER_P_FRAME_FORMAT, F_FILTER, 16.0f / 9.0f)};
// Format data belongs to the definition and not to the property's identity row, so one property
// can have different limits in different filters: border_thickness goes up to 0.2 here and up to
// 0.1 in pinp, with the default 0.04 in both.
constexpr vprop_range slot_thickness_range = range(0, 0.2f);
constexpr vprop_def slot_defs[] = {def_f(VFILTER_P_DURATION, F_FILTER, 1.0f),
                                   def_i(VFILTER_P_BORDER_COLOR, F_FILTER, OPAQUE_WHITE),
                                   def_f(VFILTER_P_BORDER_THICKNESS, F_FILTER, 0.04f, &slot_thickness_range),
                                   def_i(VFILTER_P_CENTER, F_FILTER, 0)};
constexpr vprop_range pinp_thickness_range = range(0, 0.1f);
constexpr vprop_range unit_range = range(0, 1);
constexpr vprop_range position_range = range(-1, 1);
constexpr vprop_range pinp_scale_range = range(0.1f, 0.8f);
// Shared by yaw and pitch, so a change moves the limits of both; roll has its own, wider range.
constexpr vprop_range tilt_range = range(-75, 75);
constexpr vprop_range roll_range = range(-90, 90);
constexpr vprop_range crop_range = range(0, 0.9f);
constexpr vprop_def pinp_defs[] = {
    def_f(VFILTER_P_DURATION, F_FILTER, 1.0f),
    def_i(VFILTER_P_BORDER_COLOR, F_FILTER, OPAQUE_WHITE),
    def_f(VFILTER_P_BORDER_THICKNESS, F_FILTER, 0.04f, &pinp_thickness_range),
    def_f(VFILTER_P_CORNER_RADIUS, F_FILTER, 0.1f, &unit_range),
    def_f(VFILTER_P_POS_X, F_FILTER, 0.574f, &position_range),
    def_f(VFILTER_P_POS_Y, F_FILTER, -0.537f, &position_range),
    def_f(VFILTER_P_SCALE, F_FILTER, 0.33f, &pinp_scale_range),
    def_f(VFILTER_P_YAW, F_FILTER, 0.0f, &tilt_range),
    def_f(VFILTER_P_PITCH, F_FILTER, 0.0f, &tilt_range),
    def_f(VFILTER_P_ROLL, F_FILTER, 0.0f, &roll_range),
    def_f(VFILTER_P_FRAME_CROP_H, F_FILTER, 0.0f, &crop_range),
    def_f(VFILTER_P_FRAME_CROP_V, F_FILTER, 0.0f, &crop_range)};
// banner
constexpr vprop_def banner_defs[] = {def_f(VFILTER_P_POS_X, 0, 0.0f), def_f(VFILTER_P_POS_Y, 0, 0.0f),
                                     def_f(VFILTER_P_SCALE, 0, 0.25f),
                                     def_base(VFILTER_P_IMAGE_RES, 0, nullptr)};

// Wraps the pointer array in a struct because a function cannot return a plain array.
template <size_t N> struct def_ptrs {
    const vprop_def *p[N];
};
// Turns an array of definitions into the array of pointers that a filter type holds. N comes from
// the argument, so a definition added to an array is picked up without editing a count. The
// pointers refer to the elements of defs, which must therefore outlive the result.
template <size_t N> constexpr def_ptrs<N> ptrs_of(const vprop_def (&defs)[N]) {
    def_ptrs<N> out{};
    for (size_t i = 0; i < N; i++)
        out.p[i] = &defs[i];
    return out;
}

constexpr auto input_ptrs = ptrs_of(input_defs);
constexpr auto gen_ptrs = ptrs_of(gen_defs);
// Crossfade and cube are both built from duration_defs, so they share the very same definition
// object: an edit to it changes both transitions, and its address does not tell them apart.
constexpr auto crossfade_ptrs = ptrs_of(duration_defs);
constexpr auto wipe_ptrs = ptrs_of(wipe_defs);
constexpr auto cube_ptrs = ptrs_of(duration_defs);
constexpr auto twist_ptrs = ptrs_of(twist_defs);
constexpr auto cockpit_ptrs = ptrs_of(cockpit_defs);
constexpr auto flap_ptrs = ptrs_of(flap_defs);
constexpr auto slot_ptrs = ptrs_of(slot_defs);
constexpr auto pinp_ptrs = ptrs_of(pinp_defs);
constexpr auto banner_ptrs = ptrs_of(banner_defs);
} // namespace

// The count is derived from the array inside the struct: pinp has 12 pointers, so with 8-byte
// pointers it is 96 / 8 = 12. This works because tbl.p is still an array inside sizeof, while as
// the initializer before it the same expression becomes a pointer to its first element.
#define VFT(kind, name, channels, tbl) {kind, name, nullptr, nullptr, channels, tbl.p, int32_t(sizeof tbl.p / sizeof tbl.p[0])}
// For types without properties: the table is null and the count 0, so a loop bounded by the count
// never touches the table.
#define VFT_NONE(kind, name) {kind, name, nullptr, nullptr, 0, nullptr, 0}

// The records are not const, and the lookups below return their addresses rather than copies, so a
// change made through one pointer is seen by all users of that type.
vfilter_type vfilter_type_input = VFT(VFILTER_KIND_INPUT, "input", 0, input_ptrs);
vfilter_type vfilter_type_gen = VFT(VFILTER_KIND_GENERATOR, "gen", 0, gen_ptrs);
vfilter_type vfilter_type_cut = VFT_NONE(VFILTER_KIND_TWO_INPUT, "cut");
vfilter_type vfilter_type_crossfade = VFT(VFILTER_KIND_TWO_INPUT, "crossfade", 0, crossfade_ptrs);
vfilter_type vfilter_type_wipe = VFT(VFILTER_KIND_TWO_INPUT, "wipe", 0, wipe_ptrs);
vfilter_type vfilter_type_cube = VFT(VFILTER_KIND_TWO_INPUT, "cube", 0, cube_ptrs);
vfilter_type vfilter_type_twist = VFT(VFILTER_KIND_TWO_INPUT, "twist", 0, twist_ptrs);
vfilter_type vfilter_type_cockpit = VFT(VFILTER_KIND_COMPOSITION, "cockpit", 4, cockpit_ptrs);
vfilter_type vfilter_type_flap = VFT(VFILTER_KIND_COMPOSITION, "flap", 2, flap_ptrs);
vfilter_type vfilter_type_slot = VFT(VFILTER_KIND_COMPOSITION, "slot", 4, slot_ptrs);
vfilter_type vfilter_type_pinp = VFT(VFILTER_KIND_COMPOSITION, "pinp", 2, pinp_ptrs);
vfilter_type vfilter_type_banner = VFT(VFILTER_KIND_OVERLAY, "banner", 0, banner_ptrs);
vfilter_type vfilter_type_overlay = VFT_NONE(VFILTER_KIND_OVERLAY, "overlay");
vfilter_type vfilter_type_scale = VFT_NONE(VFILTER_KIND_SCALE, "scale");
vfilter_type vfilter_type_layout = VFT_NONE(VFILTER_KIND_TWO_INPUT, "layout");
vfilter_type vfilter_type_preview = VFT_NONE(VFILTER_KIND_TWO_INPUT, "preview");
vfilter_type vfilter_type_shape_compo = VFT_NONE(VFILTER_KIND_TWO_INPUT, "shape-composition");

// The three tables decide what vfilter_type_find can return. Banner, overlay, scale, layout,
// preview and shape-composition are in none of them, so looking up those names gives null.
static vfilter_type *const _builtins[] = {&vfilter_type_input, &vfilter_type_gen};
// The order is the numbering of vfilter_transition_type_at: 0 is cut and 4 is twist. Inserting a
// type before the end shifts the indices after it.
static vfilter_type *const _transitions[] = {&vfilter_type_cut, &vfilter_type_crossfade, &vfilter_type_wipe,
                                             &vfilter_type_cube, &vfilter_type_twist};
// Numbered in the same way for vfilter_composition_type_at, from 0 for cockpit to 3 for pinp.
static vfilter_type *const _compositions[] = {&vfilter_type_cockpit, &vfilter_type_flap, &vfilter_type_slot,
                                              &vfilter_type_pinp};

// The comparison is exact and case-sensitive, so "Wipe" does not find "wipe".
template <size_t N> static vfilter_type *_find_in(vfilter_type *const (&table)[N], const char *name) {
    for (vfilter_type *t : table)
        if (!strcmp(t->name, name)) return t;
    return nullptr;
}

// The tables are searched in turn and the first match wins, so a name used again in a later table
// would be hidden. An unknown name gives null, as a null name does.
vfilter_type *vfilter_type_find(const char *name) {
    if (!name) return nullptr;
    vfilter_type *t = _find_in(_builtins, name);
    if (!t) t = _find_in(_transitions, name);
    if (!t) t = _find_in(_compositions, name);
    return t;
}

// An index outside the table gives null, so a caller can list the types by counting up from 0
// until null comes back, without knowing their number.
vfilter_type *vfilter_transition_type_at(int32_t i) {
    return i >= 0 && i < int32_t(sizeof _transitions / sizeof _transitions[0]) ? _transitions[i] : nullptr;
}

vfilter_type *vfilter_composition_type_at(int32_t i) {
    return i >= 0 && i < int32_t(sizeof _compositions / sizeof _compositions[0]) ? _compositions[i] : nullptr;
}

// Header and child pointers share one block: with 8-byte pointers, n = 3 adds 24 bytes to the
// header. The sign is checked first because a negative n converted to size_t would become a huge
// value.
vfilter_type_node *vfilter_type_node_create(int32_t n) {
    if (n < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    size_t size = sizeof(vfilter_type_node) + size_t(n) * sizeof(vfilter_type_node *);
    // Zeroed memory makes the children and the buffer null from the start, so a tree that is only
    // partly filled can already be passed to vfilter_type_node_free.
    vfilter_type_node *node = static_cast<vfilter_type_node *>(calloc(1, size));
    if (!node) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    node->child_count = n;
    return node;
}

// A node owns its children and its buffer. A child must hang under one parent only, or it would be
// freed twice, and the buffer must be null or come from malloc or its relatives. Null children are
// skipped by the check at the top.
void vfilter_type_node_free(vfilter_type_node *node) {
    if (!node) return;
    for (int32_t i = 0; i < node->child_count; i++)
        vfilter_type_node_free(node->children[i]);
    // The node goes last, since the loop reads child_count and children from it and the buffer
    // pointer is stored in it.
    free(node->buffer);
    free(node);
}
