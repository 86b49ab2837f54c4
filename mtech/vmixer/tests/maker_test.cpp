/*
 * Checks what the maker factory produces and how a maker holds its values. A type name selects the
 * class, kind and property list; the values then lie in one block at aligned offsets and are
 * reached by index or through a lookup by name. Snapshots copy that block for later comparison,
 * and an editor description is derived from the property definitions. Most checks use literal
 * counts and offsets, so changing a type's property list means updating them here.
 */
#include "vfilter_type.h"
#include "vmaker.h"
#include "maker_test_util.h"
#include "vmaker_generic.h"
#include "vmaker_image.h"
#include "vmaker_input.h"
#include "vmaker_logo.h"
#include "vmaker_shape_compo.h"
#include "vres_image_def.h"
#include "fake_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vmix_test::at;
using vmix_test::maker_ref;
using vmix_test::read_props;

namespace {
// Looks the value up by name, so callers do not depend on the index. EXPECT is used because
// gtest's ASSERT macros work only in functions that return void.
float f_at(vmaker *m, const char *name) {
    int32_t i = vmaker_find_prop(m, name);
    EXPECT_GE(i, 0) << name;
    return *static_cast<float *>(vmaker_prop_value(m, i));
}
} // namespace

TEST(Makers, CreatedByTypeName) {
    struct row {
        const char *type;
        const cwu_class *cls;
        int32_t kind;
        int32_t props;
    } rows[] = {{"gen", &vmaker_generic_class, VMAKER_KIND_GENERATOR, 7},
                {"cut", &vmaker_generic_class, VMAKER_KIND_TRANSITION, 0},
                {"crossfade", &vmaker_generic_class, VMAKER_KIND_TRANSITION, 1},
                {"wipe", &vmaker_generic_class, VMAKER_KIND_TRANSITION, 2},
                {"cube", &vmaker_generic_class, VMAKER_KIND_TRANSITION, 1},
                {"twist", &vmaker_generic_class, VMAKER_KIND_TRANSITION, 2},
                {"cockpit", &vmaker_generic_class, VMAKER_KIND_MULTIVIEW, 4},
                {"flap", &vmaker_generic_class, VMAKER_KIND_MULTIVIEW, 5},
                {"slot", &vmaker_generic_class, VMAKER_KIND_MULTIVIEW, 4},
                {"pinp", &vmaker_generic_class, VMAKER_KIND_MULTIVIEW, 12},
                {"image", &vmaker_image_class, VMAKER_KIND_GENERATOR, 8},
                {"logo", &vmaker_logo_class, VMAKER_KIND_OVERLAY, 5}};
    for (const row &r : rows) {
        // maker_ref takes over the new reference, so each maker is gone before the next row.
        maker_ref m(vmaker_create_by_type(r.type));
        ASSERT_NE(m.m, nullptr) << r.type;
        EXPECT_EQ(m.m->z.clazz, r.cls) << r.type;
        EXPECT_EQ(m.m->kind, r.kind) << r.type;
        // The image type counts 8: the seven properties of gen plus its own.
        EXPECT_EQ(m.m->prop_count, r.props) << r.type;
        EXPECT_STREQ(m.m->name, r.type);
        EXPECT_FALSE(m.m->is_modified(m.m)) << r.type;
    }
    // A shape composition takes its kind and properties from the template it
    // reads later; by type name it is made empty.
    maker_ref compo(vmaker_create_by_type("shape-composition"));
    ASSERT_NE(compo.m, nullptr);
    EXPECT_EQ(compo.m->z.clazz, &vmaker_shape_compo_class);
    EXPECT_STREQ(compo.m->name, "shape-composition");

    // An input maker needs an index and so cannot be made from a name alone. The capital in
    // Crossfade shows that case matters, and unknown or empty names give null.
    for (const char *none : {"input", "nothing", "banner", "", "Crossfade"})
        EXPECT_EQ(vmaker_create_by_type(none), nullptr) << none;
    EXPECT_EQ(vmaker_create_by_type(nullptr), nullptr);

    maker_ref c(vmaker_create_by_type("crossfade"));
    EXPECT_EQ(f_at(c.m, "duration"), 1.0f);
    maker_ref logo(vmaker_create_by_type("logo"));
    EXPECT_TRUE(logo.m->is_overlay);
    // The logo needs loads even before it has an image, so the flag describes the type and not its
    // present values.
    EXPECT_TRUE(logo.m->needs_loads);
    EXPECT_EQ(f_at(logo.m, "height"), 0.2f);
    maker_ref twist(vmaker_create_by_type("twist"));
    EXPECT_TRUE(twist.m->needs_loads); // its shader comes from a factory
}

TEST(Makers, InputMakerKeepsItsIndex) {
    vmaker_input *in = vmaker_input_create(3);
    maker_ref r(&in->z.z);
    EXPECT_EQ(vmaker_input_get_index(r.m), 3);
    // The index is kept apart from the name: index 3 does not give input3 here.
    EXPECT_STREQ(r.m->name, "input");
    EXPECT_EQ(r.m->kind, VMAKER_KIND_INPUT);
    EXPECT_EQ(r.m->prop_count, 3);
    EXPECT_EQ(r.m->z.clazz, &vmaker_input_class);
}

TEST(MakersDeath, InputIndexOfAnotherClassStops) {
    maker_ref m(vmaker_create_by_type("crossfade"));
    // The index exists only in the input class, so the getter checks the class and stops instead
    // of reading another maker's memory.
    EXPECT_DEATH(vmaker_input_get_index(m.m), "vmaker_input_class");
}

TEST(Makers, KindNames) {
    // Indexed by kind. 0, 1 and 7 have no name of their own and give none, as does -1 below.
    const char *names[] = {"none", "none", "transition", "multiview", "input", "generator", "overlay", "none"};
    for (int32_t k = 0; k < 8; k++)
        EXPECT_STREQ(vmaker_kind_name(k), names[k]);
    EXPECT_STREQ(vmaker_kind_name(-1), "none");
    // Only 2 to 6 survive the trip through a name and back. The reverse lookup gives 0 for
    // anything it does not recognise, and for none as well.
    for (int32_t k = 2; k <= 6; k++)
        EXPECT_EQ(vmaker_kind_from_name(vmaker_kind_name(k)), k);
    EXPECT_EQ(vmaker_kind_from_name("Overlay"), 0);
    EXPECT_EQ(vmaker_kind_from_name("none"), 0);
    EXPECT_EQ(vmaker_kind_from_name(nullptr), 0);
}

TEST(Makers, LayoutAlignsSlotsByKind) {
    // logo: three floats, then two 8-byte objects at offsets aligned to 8.
    maker_ref logo(vmaker_create_by_type("logo"));
    // The three floats end at 12, which is rounded up to 16 for the first object. The second
    // follows at 24 and ends at 32, the total size.
    int32_t offsets[] = {0, 4, 8, 16, 24};
    for (int32_t i = 0; i < 5; i++)
        EXPECT_EQ(logo.m->_prop_lst[i].offset, offsets[i]);
    EXPECT_EQ(logo.m->value_size, 32);
    // flap: duration 0, angle 4, two lists at 8 and 24, frame format at 40.
    maker_ref flap(vmaker_create_by_type("flap"));
    // Each list takes 16 bytes, so the second starts at 8 + 16 = 24 and the frame format at 40.
    int32_t flap_offsets[] = {0, 4, 8, 24, 40};
    for (int32_t i = 0; i < 5; i++)
        EXPECT_EQ(flap.m->_prop_lst[i].offset, flap_offsets[i]);
    // The last value ends at 40 + 4 = 44. The total is not rounded up to a multiple of 8.
    EXPECT_EQ(flap.m->value_size, 44);
    const vprop_float_list *scale = static_cast<vprop_float_list *>(vmaker_prop_value(flap.m, 2));
    ASSERT_EQ(scale->count, 2);
    // The block is filled with defaults at creation, lists included.
    EXPECT_EQ(scale->items[1], 0.5f);
    // image: the gen type's seven properties, then "image".
    maker_ref image(vmaker_create_by_type("image"));
    EXPECT_EQ(vmaker_find_prop(image.m, "image_res"), 6);
    EXPECT_EQ(vmaker_find_prop(image.m, "image"), 7);
    // The added property comes after those of gen, so their indices and offsets are the same in
    // both types.
    EXPECT_EQ(image.m->_prop_lst[7].offset, 32);
    EXPECT_EQ(vmaker_find_prop(image.m, "missing"), -1);
    EXPECT_EQ(vmaker_find_prop(image.m, nullptr), -1);
    maker_ref cut(vmaker_create_by_type("cut"));
    // With no properties there is no block, so code that touches values must allow for null.
    EXPECT_EQ(cut.m->values, nullptr);
}

TEST(Makers, SnapshotsCompareValuesAndSkipUncomparedProperties) {
    maker_ref logo(vmaker_create_by_type("logo"));
    vmaker *m = logo.m;
    vmaker_snapshot *snap = m->create_snapshot(m);
    EXPECT_EQ(snap->owner, m);
    // This compares pointers, not text: the snapshot shares the maker's name and does not copy it.
    EXPECT_EQ(snap->vmaker_name, m->name);
    EXPECT_TRUE(m->snapshot_equals(m, snap));
    EXPECT_FALSE(m->snapshot_equals(m, nullptr));
    // A loaded resource (flag 8) does not count.
    vres_image_def *def = vres_image_def_create();
    // The resource takes a reference of its own to def, which enters the count further down.
    fake_render::resource *res = fake_render::make_resource(&def->z);
    *static_cast<void **>(vmaker_prop_value(m, VMAKER_LOGO_IMAGE_RES)) = res;
    EXPECT_TRUE(m->snapshot_equals(m, snap));
    // A key property does.
    *static_cast<float *>(vmaker_prop_value(m, VMAKER_LOGO_X)) = 0.5f;
    EXPECT_FALSE(m->snapshot_equals(m, snap));
    *static_cast<float *>(vmaker_prop_value(m, VMAKER_LOGO_X)) = 0.0f;
    // Putting the old value back makes them equal again, so the comparison looks at values and not
    // at a record of past changes.
    EXPECT_TRUE(m->snapshot_equals(m, snap));
    // The snapshot keeps its own copy of object values.
    vres_image_def_set_url(def, "logo.png");
    // vprop_copy adds a reference for the slot, unlike a plain assignment, so the test keeps its
    // own and releases it at the end.
    vprop_copy(m->_prop_lst[VMAKER_LOGO_IMAGE].def, &def, vmaker_prop_value(m, VMAKER_LOGO_IMAGE));
    // The first snapshot still holds a null image from before the copy, so it differs now.
    EXPECT_FALSE(m->snapshot_equals(m, snap));
    vmaker_snapshot *snap2 = m->create_snapshot(m);
    EXPECT_TRUE(m->snapshot_equals(m, snap2));
    EXPECT_EQ(def->z.z.counter.load(), 4); // ours, the resource's, the live value's and the copy's
    // Each snapshot goes back to the maker that made it, which gives up the references it held.
    m->destroy_snapshot(m, snap2);
    m->destroy_snapshot(m, snap);
    cwu_obj_release(def);
    // Another maker's name never matches.
    maker_ref other(vmaker_create_by_type("crossfade"));
    vmaker_snapshot *osnap = other.m->create_snapshot(other.m);
    EXPECT_FALSE(m->snapshot_equals(m, osnap));
    other.m->destroy_snapshot(other.m, osnap);
}

TEST(MakersDeath, AnotherMakersSnapshotCannotBeDestroyed) {
    maker_ref a(vmaker_create_by_type("crossfade")), b(vmaker_create_by_type("crossfade"));
    vmaker_snapshot *snap = a.m->create_snapshot(a.m);
    // Both makers are of the same type, so the check is on the very maker and not its name. The
    // failure happens in a child process, which is why the snapshot can still be destroyed
    // properly below.
    EXPECT_DEATH(b.m->destroy_snapshot(b.m, snap), "owner");
    a.m->destroy_snapshot(a.m, snap);
}

TEST(Makers, EditorDescriptionFromFormats) {
    maker_ref pinp(vmaker_create_by_type("pinp"));
    vprop_bundle_editor_def *e = pinp.m->get_editor_def(pinp.m);
    ASSERT_NE(e, nullptr);
    // The second call returns the same pointer. The maker keeps the description, so the test does
    // not free it.
    EXPECT_EQ(pinp.m->get_editor_def(pinp.m), e); // cached
    EXPECT_STREQ(e->identifier, "pinp");
    ASSERT_EQ(e->item_count, 12);
    EXPECT_EQ(e->items[0].kind, VPROP_EDITOR_DURATION);
    EXPECT_STREQ(e->items[0].title, "$$duration");
    EXPECT_EQ(e->items[1].kind, VPROP_EDITOR_COLOR);
    EXPECT_EQ(e->items[2].kind, VPROP_EDITOR_RANGE);
    // The meaning of the aux fields depends on the kind: a range has floats in aux and aux2, while
    // a list element has its index in aux.
    EXPECT_EQ(e->items[2].aux.f, 0.0f);
    EXPECT_EQ(e->items[2].aux2.f, 0.1f);
    // Here there is one item per property, so item 11 refers to property 11.
    EXPECT_EQ(e->items[11].prop_index, 11);
    for (int32_t i = 0; i < e->item_count; i++) {
        EXPECT_EQ(e->items[i].section, 0);
        EXPECT_EQ(e->items[i].section_header, nullptr);
    }

    maker_ref flap(vmaker_create_by_type("flap"));
    e = flap.m->get_editor_def(flap.m);
    // duration, angle, two scale elements, two margin elements, frame format
    ASSERT_EQ(e->item_count, 7);
    EXPECT_EQ(e->items[2].kind, VPROP_EDITOR_LIST_ELEMENT);
    EXPECT_STREQ(e->items[2].title, "$$scale_lst.flap");
    EXPECT_STREQ(e->items[3].title, "$$scale_lst.inset");
    // Item 3 is element 1 of the scale list, and its title joins the property's name and the
    // element's name with a dot.
    EXPECT_EQ(e->items[3].aux.i, 1);
    EXPECT_EQ(e->items[3].aux2.f, 0.5f);
    EXPECT_EQ(e->items[3].aux3.f, 1.0f);
    EXPECT_EQ(e->items[6].kind, VPROP_EDITOR_FRAME_FORMAT);

    // The generator's editor properties are reframing, fill mode and colour.
    maker_ref gen(vmaker_create_by_type("gen"));
    e = gen.m->get_editor_def(gen.m);
    // Only three of the seven properties can be edited, so the way from an item to its value is
    // prop_index, not its position.
    ASSERT_EQ(e->item_count, 3);
    EXPECT_EQ(e->items[0].kind, VPROP_EDITOR_REFRAMING);
    EXPECT_EQ(e->items[1].kind, VPROP_EDITOR_OUTER_FILL_MODE);
    EXPECT_EQ(e->items[2].kind, VPROP_EDITOR_COLOR);
}
