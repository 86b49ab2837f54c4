/*
 * Pins down the static description of the filter types: their property definitions, kinds, channel
 * counts, defaults and ranges, and which of them can be found by name or index. Most tests walk
 * the list from all_types() or look a definition up with def_named(), then compare it with a table
 * written out here, so a changed default or id has to be changed in both places. No filter is
 * created; the create hooks are expected to be empty. The last two tests cover ownership: the
 * default shader built by a factory, and the freeing of a type tree.
 */
#include "vfilter_type.h"
#include "vres_shader_def.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {
// The order matters: KindsChannelsAndPropertyIds pairs this list with its own rows by position. A
// new type has to be added at the same place in both.
std::vector<vfilter_type *> all_types() {
    return {&vfilter_type_input,   &vfilter_type_gen,     &vfilter_type_cut,     &vfilter_type_crossfade,
            &vfilter_type_wipe,    &vfilter_type_cube,    &vfilter_type_twist,   &vfilter_type_cockpit,
            &vfilter_type_flap,    &vfilter_type_slot,    &vfilter_type_pinp,    &vfilter_type_banner,
            &vfilter_type_overlay, &vfilter_type_scale,   &vfilter_type_layout,  &vfilter_type_preview,
            &vfilter_type_shape_compo};
}

// Looks a definition up by its exact name and gives null when the type has none. Null must be
// ruled out before the result is used.
const vprop_def *def_named(const vfilter_type *t, const char *name) {
    for (int32_t i = 0; i < t->def_count; i++)
        if (!strcmp(t->defs[i]->name, name)) return t->defs[i];
    return nullptr;
}
} // namespace

// The rule every filter checks at creation: ids strictly increasing, and a
// definition with an id of 0 or more matches its identity row exactly.
TEST(FilterTypes, EveryTypeMatchesThePropertyIdentityTable) {
    for (const vfilter_type *t : all_types()) {
        // One below the lowest id in use, so that a first id of -1, as twist has, still counts as
        // increasing. A second -1 in the same type would fail.
        int32_t last = -2;
        for (int32_t i = 0; i < t->def_count; i++) {
            const vprop_def *d = t->defs[i];
            EXPECT_GT(d->prop_id, last) << t->name << " " << d->name;
            last = d->prop_id;
            EXPECT_LT(d->prop_id, VFILTER_PROP_TYPE_COUNT);
            // A negative id has no row in the identity table and would index before its start, so
            // only the order check applies to it.
            if (d->prop_id < 0) continue;
            const vfilter_prop_type &row = vfilter_prop_type_lst[d->prop_id];
            EXPECT_STREQ(d->name, row.name) << t->name;
            EXPECT_EQ(d->type_id, row.type_id) << t->name << " " << d->name;
            EXPECT_EQ(d->fmt_id, row.fmt_id) << t->name << " " << d->name;
            EXPECT_EQ(vprop_type_size(d->type_id), row.size) << t->name << " " << d->name;
        }
    }
    // Goes over the whole table once more by id, which also covers rows that none of the listed
    // types refers to.
    for (int32_t id = 0; id < VFILTER_PROP_TYPE_COUNT; id++)
        EXPECT_EQ(vprop_type_size(vfilter_prop_type_lst[id].type_id), vfilter_prop_type_lst[id].size)
            << vfilter_prop_type_lst[id].name;
}

TEST(FilterTypes, KindsChannelsAndPropertyIds) {
    struct row {
        const char *name;
        int32_t kind, channels;
        // The ids in definition order. Their number doubles as the expected def_count, so an empty
        // list says that the type has no properties.
        std::vector<int32_t> ids;
    } rows[] = {{"input", 4, 0, {22, 24, 25}},
                {"gen", 5, 0, {1, 3, 17, 22, 24, 25, 31}},
                {"cut", 2, 0, {}},
                {"crossfade", 2, 0, {0}},
                {"wipe", 2, 0, {0, 2}},
                {"cube", 2, 0, {0}},
                {"twist", 2, 0, {-1, 0}},
                {"cockpit", 3, 4, {0, 18, 20, 21}},
                {"flap", 3, 2, {0, 26, 28, 29, 30}},
                {"slot", 3, 4, {0, 4, 5, 14}},
                {"pinp", 3, 2, {0, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16}},
                {"banner", 0, 0, {7, 8, 10, 31}},
                {"overlay", 0, 0, {}},
                {"scale", 1, 0, {}},
                {"layout", 2, 0, {}},
                {"preview", 2, 0, {}},
                {"shape-composition", 2, 0, {}}};
    std::vector<vfilter_type *> types = all_types();
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same k.
    // The ASSERT on def_count guards the ids in the same way.
    ASSERT_EQ(types.size(), sizeof rows / sizeof rows[0]);
    for (size_t k = 0; k < types.size(); k++) {
        const vfilter_type *t = types[k];
        EXPECT_STREQ(t->name, rows[k].name);
        EXPECT_EQ(t->kind, rows[k].kind) << t->name;
        EXPECT_EQ(t->channel_count, rows[k].channels) << t->name;
        ASSERT_EQ(t->def_count, int32_t(rows[k].ids.size())) << t->name;
        for (int32_t i = 0; i < t->def_count; i++)
            EXPECT_EQ(t->defs[i]->prop_id, rows[k].ids[i]) << t->name;
        EXPECT_EQ(t->create, nullptr) << "no renderer is registered in these tests";
        EXPECT_EQ(t->empty, nullptr);
    }
}

// The eleven are input, gen, five transitions and four compositions. The other six types exist as
// objects but can't be found by name. Lookup is case-sensitive, so "Pinp" finds nothing, and a
// null name is answered with null.
TEST(FilterTypes, RegistryHoldsTheFirstElevenInOrder) {
    const vfilter_type *p = vfilter_type_find("pinp");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, VFILTER_KIND_COMPOSITION);
    EXPECT_EQ(p->channel_count, 2);
    EXPECT_EQ(p->def_count, 12);
    for (const char *absent : {"banner", "shape-composition", "overlay", "scale", "layout", "preview", "", "Pinp"})
        EXPECT_EQ(vfilter_type_find(absent), nullptr) << absent;
    EXPECT_EQ(vfilter_type_find(nullptr), nullptr);
    const char *transitions[] = {"cut", "crossfade", "wipe", "cube", "twist"};
    for (int32_t i = 0; i < 5; i++) {
        ASSERT_NE(vfilter_transition_type_at(i), nullptr);
        EXPECT_STREQ(vfilter_transition_type_at(i)->name, transitions[i]);
        // Compares pointers, not names: both ways of access have to lead to the same type object,
        // whose create hook is set in only one place.
        EXPECT_EQ(vfilter_type_find(transitions[i]), vfilter_transition_type_at(i));
    }
    // One past the last transition, and -1 below, give null instead of wrapping or clamping.
    EXPECT_EQ(vfilter_transition_type_at(5), nullptr);
    EXPECT_EQ(vfilter_transition_type_at(-1), nullptr);
    const char *compositions[] = {"cockpit", "flap", "slot", "pinp"};
    for (int32_t i = 0; i < 4; i++)
        EXPECT_STREQ(vfilter_composition_type_at(i)->name, compositions[i]);
    EXPECT_EQ(vfilter_composition_type_at(4), nullptr);
    EXPECT_EQ(vfilter_type_find("input"), &vfilter_type_input);
    EXPECT_EQ(vfilter_type_find("gen"), &vfilter_type_gen);
}

TEST(FilterTypes, DefaultsAndRanges) {
    // One expected float property. min and max count only when has_range is set; otherwise the
    // definition must carry no format data at all.
    struct frow {
        const vfilter_type *t;
        const char *name;
        float value, min, max;
        bool has_range;
    } floats[] = {{&vfilter_type_crossfade, "duration", 1.0f, 0, 0, false},
                  {&vfilter_type_wipe, "direction", 180.0f, 0, 0, false},
                  {&vfilter_type_cockpit, "reflection", 0.3f, 0, 0, false},
                  {&vfilter_type_flap, "angle", 40.0f, 0, 70, true},
                  {&vfilter_type_flap, "frame_format", 1.7777778f, 0, 0, false},
                  {&vfilter_type_slot, "border_thickness", 0.04f, 0, 0.2f, true},
                  {&vfilter_type_pinp, "border_thickness", 0.04f, 0, 0.1f, true},
                  {&vfilter_type_pinp, "corner_radius", 0.1f, 0, 1, true},
                  {&vfilter_type_pinp, "pos_x", 0.574f, -1, 1, true},
                  {&vfilter_type_pinp, "pos_y", -0.537f, -1, 1, true},
                  {&vfilter_type_pinp, "scale", 0.33f, 0.1f, 0.8f, true},
                  {&vfilter_type_pinp, "yaw", 0, -75, 75, true},
                  {&vfilter_type_pinp, "roll", 0, -90, 90, true},
                  {&vfilter_type_pinp, "frame_crop_v", 0, 0, 0.9f, true},
                  {&vfilter_type_banner, "scale", 0.25f, 0, 0, false}};
    for (const frow &r : floats) {
        const vprop_def *d = def_named(r.t, r.name);
        ASSERT_NE(d, nullptr) << r.t->name << " " << r.name;
        // Exact equality is intended: the default is a stored constant with no arithmetic behind
        // it, so both sides round the same decimal to the same float.
        EXPECT_EQ(d->default_value.f, r.value) << r.t->name << " " << r.name;
        // fmt_data is untyped, and its meaning depends on the property. For these floats it is a
        // min/max range; for the list properties further down it is a list format. Casting to the
        // wrong one would read unrelated memory.
        const vprop_range *range = static_cast<const vprop_range *>(d->fmt_data);
        EXPECT_EQ(range != nullptr, r.has_range) << r.name;
        if (range) {
            EXPECT_EQ(range->min.f, r.min) << r.name;
            EXPECT_EQ(range->max.f, r.max) << r.name;
        }
    }
    struct irow {
        const vfilter_type *t;
        const char *name;
        int32_t value;
        uint32_t flags;
    } ints[] = {{&vfilter_type_gen, "bg_color", 0x000000FF, 0},
                {&vfilter_type_gen, "test_pattern", 0, 0},
                {&vfilter_type_gen, "test_angle", 1, 0},
                {&vfilter_type_gen, "outer_fill_mode", 1, 5},
                {&vfilter_type_input, "outer_fill_color", 0x000000FF, 5},
                {&vfilter_type_slot, "border_color", int32_t(0xFFFFFFFFu), 5},
                {&vfilter_type_slot, "center", 0, 5}};
    for (const irow &r : ints) {
        const vprop_def *d = def_named(r.t, r.name);
        ASSERT_NE(d, nullptr) << r.name;
        EXPECT_EQ(d->default_value.i, r.value) << r.t->name << " " << r.name;
        EXPECT_EQ(d->flags, r.flags) << r.t->name << " " << r.name;
    }
    EXPECT_EQ(def_named(&vfilter_type_gen, "image_res")->flags, VPROP_F_NOCMP);
    EXPECT_EQ(def_named(&vfilter_type_banner, "pos_x")->flags, 0u);

    // A list default is in two parts: the count in default_value and the numbers in default_items.
    // Both items, 1 and 0.5, lie on the limits of the format's range, 0.5 to 1, and the format
    // names one item per position: "flap" first, "inset" second.
    const vprop_def *scale = def_named(&vfilter_type_flap, "scale_lst");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->default_value.lst.count, 2);
    EXPECT_EQ(scale->default_items[0], 1.0f);
    EXPECT_EQ(scale->default_items[1], 0.5f);
    const vprop_list_format *lf = static_cast<const vprop_list_format *>(scale->fmt_data);
    EXPECT_EQ(lf->min, 0.5f);
    EXPECT_EQ(lf->max, 1.0f);
    EXPECT_EQ(lf->count, 2);
    EXPECT_STREQ(lf->names[0], "flap");
    EXPECT_STREQ(lf->names[1], "inset");
    const vprop_def *margin = def_named(&vfilter_type_flap, "margin_lst");
    EXPECT_EQ(margin->default_items[1], 0.03f);
    EXPECT_EQ(static_cast<const vprop_list_format *>(margin->fmt_data)->max, 0.4f);
}

TEST(FilterTypes, TwistShaderComesFromItsFactory) {
    // The shader is the definition with id -1, which the increasing order puts first.
    const vprop_def *shader = vfilter_type_twist.defs[0];
    EXPECT_STREQ(shader->name, "shader");
    EXPECT_EQ(shader->type_id, VPROP_T_SHADER_RES);
    EXPECT_EQ(shader->flags, 0u);
    ASSERT_NE(shader->default_res_factory, nullptr);
    vres_def *d = shader->default_res_factory();
    // Has to hold before the cast below, since the class pointer is the only evidence that this is
    // a shader definition.
    ASSERT_EQ(d->z.clazz, &vres_shader_def_class);
    EXPECT_STREQ(reinterpret_cast<vres_shader_def *>(d)->name, "twist");
    EXPECT_FALSE(d->is_mutable);
    // The factory hands its reference to the caller, so the test gives it back.
    cwu_obj_release(d);
}

// Builds three levels: a root, one child with a buffer, and an empty grandchild. The root's second
// child stays null, so freeing must also cope with unfilled slots. The buffer comes from malloc
// and belongs to the node once it is stored there.
TEST(FilterTypes, TreeNodesFreeTheirChildren) {
    vfilter_type_node *root = vfilter_type_node_create(2);
    ASSERT_EQ(root->child_count, 2);
    EXPECT_EQ(root->children[0], nullptr);
    EXPECT_EQ(root->buffer, nullptr);
    root->children[0] = vfilter_type_node_create(1);
    root->children[0]->children[0] = vfilter_type_node_create(0);
    root->children[0]->buffer = malloc(16);
    vfilter_type_node_free(root); // the sanitizer reports anything left over
}
