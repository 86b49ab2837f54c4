/*
 * Checks how property values are stored, compared, copied and reset in their slots, driven by a
 * vprop_def that gives the kind and the default. Plain numbers compare by their bits, lists
 * element by element with defaults filling the gaps, strings and image definitions through counted
 * references. A slot is initialised or zeroed before use and released at the end; the reference
 * counts checked along the way show who holds what. The last tests cover the lookup of a property
 * by id and the fallback for list elements.
 */
#include "vprop.h"
#include "vres_image_def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {
vprop_def float_def(float d) {
    vprop_def def{};
    def.prop_id = -1;
    def.type_id = VPROP_T_FLOAT32;
    def.name = "f";
    def.default_value.f = d;
    return def;
}

const float list_items[] = {1.0f, 0.5f};

// The item array is borrowed and must outlive the definition. It may be null; each element then
// defaults to item.
vprop_def list_def(const float *items, int32_t count, float item) {
    vprop_def def{};
    def.prop_id = 28;
    def.type_id = VPROP_T_FLOAT_LIST;
    def.name = "scale_lst";
    def.default_value.lst.item = item;
    def.default_value.lst.count = count;
    def.default_items = items;
    return def;
}

// The caller gives the elements back with vprop_release.
vprop_float_list make_list(std::vector<float> v) {
    vprop_float_list l{};
    vprop_list_resize(&l, int32_t(v.size()));
    std::copy(v.begin(), v.end(), l.items);
    return l;
}
} // namespace

// The kinds are written as raw numbers, so a change to the numbering shows up here. Object kinds
// take the 8 bytes of a pointer, but 8 bytes alone do not make an object: 12 and 13 are plain
// values.
TEST(PropertyValues, SlotSizesByKind) {
    struct row {
        int32_t type, size;
        bool object;
    } rows[] = {{1, 4, false},  {2, 8, true},  {10, 4, false}, {11, 4, false}, {12, 8, false},
                {13, 8, false}, {14, 8, true}, {15, 8, true},  {16, 8, true},  {17, 8, true},
                {18, 8, true},  {267, 16, false}};
    for (const row &r : rows) {
        EXPECT_EQ(vprop_type_size(r.type), r.size) << r.type;
        EXPECT_EQ(vprop_type_is_object(r.type), r.object) << r.type;
    }
    EXPECT_EQ(sizeof(vprop_float_list), 16u);
    // Too small for a whole list. A list's default therefore holds only the fallback element and
    // the count, and the elements themselves sit in default_items.
    EXPECT_EQ(sizeof(vprop_default), 8u);
}

// Kind 5 has no size, and comparing or initialising a slot of that kind stops with the same
// message.
TEST(PropertyValuesDeath, UnknownKindsStop) {
    vprop_def def{};
    def.type_id = 5;
    uint64_t slot = 0;
    EXPECT_DEATH(vprop_type_size(5), "size");
    EXPECT_DEATH(vprop_equals(&def, &slot, &slot), "size");
    EXPECT_DEATH(vprop_init(&def, &slot), "size");
}

// The opposite of the == operator in both cases: 0 and -0 differ in their sign bit, while a NaN
// equals a copy of itself.
TEST(PropertyValues, FloatEqualityIsBitwise) {
    vprop_def def = float_def(0);
    float a = 0.0f, b = -0.0f, n1 = std::nanf(""), n2 = n1;
    EXPECT_FALSE(vprop_equals(&def, &a, &b));
    EXPECT_TRUE(vprop_equals(&def, &n1, &n2));
    EXPECT_TRUE(vprop_is_default(&def, &a));
    EXPECT_FALSE(vprop_is_default(&def, &b));
}

TEST(PropertyValues, ListDefaultsUseTheDefaultElements) {
    // The fallback 0.75 differs from both items, so a mix-up between the two kinds of default
    // would be seen.
    vprop_def def = list_def(list_items, 2, 0.75f);
    vprop_float_list v{};
    vprop_init(&def, &v);
    ASSERT_EQ(v.count, 2);
    EXPECT_EQ(v.items[0], 1.0f);
    EXPECT_EQ(v.items[1], 0.5f);
    EXPECT_EQ(v.capacity, 2);
    EXPECT_TRUE(vprop_is_default(&def, &v));
    vprop_release(&def, &v);
    // A released slot is left empty, not dangling.
    EXPECT_EQ(v.items, nullptr);
    EXPECT_EQ(v.count, 0);

    struct row {
        std::vector<float> value;
        bool is_default;
    } rows[] = {{{1.0f, 0.5f}, true},  {{1.0f}, true},      {{}, true},
                {{1.0f, std::nanf("")}, false}, {{1.0f, 0.5f, 0.75f}, true}, {{1.0f, 0.5f, 0.7f}, false},
                {{0.5f}, false}};
    for (const row &r : rows) {
        vprop_float_list l = make_list(r.value);
        EXPECT_EQ(vprop_is_default(&def, &l), r.is_default) << r.value.size();
        vprop_release(&def, &l);
    }
}

TEST(PropertyValues, ListEqualityFillsTheShorterWithTheDefaultElement) {
    // With no default items the gaps are filled with 0.25, so an empty list equals {0.25, 0.25}.
    vprop_def def = list_def(nullptr, 1, 0.25f);
    struct row {
        std::vector<float> a, b;
        bool equal;
    } rows[] = {{{1.0f}, {1.0f, 0.25f}, true},
                {{1.0f}, {1.0f, 0.5f}, false},
                {{}, {0.25f, 0.25f}, true},
                {{std::nanf("")}, {std::nanf("")}, false},
                {{1.0f, 2.0f}, {1.0f, 2.0f}, true}};
    for (const row &r : rows) {
        vprop_float_list a = make_list(r.a), b = make_list(r.b);
        EXPECT_EQ(vprop_equals(&def, &a, &b), r.equal);
        // Swapped as well, since either side may be the shorter one.
        EXPECT_EQ(vprop_equals(&def, &b, &a), r.equal);
        vprop_release(&def, &a);
        vprop_release(&def, &b);
    }
}

// The capacity follows the count both up and down: 2 after init, 3 after the copy, 2 again after
// the reset.
TEST(PropertyValues, ListCopyAndResetSizeExactly) {
    vprop_def def = list_def(list_items, 2, 0.0f);
    vprop_float_list a = make_list({3, 4, 5}), b{};
    vprop_init(&def, &b);
    vprop_copy(&def, &a, &b);
    ASSERT_EQ(b.count, 3);
    EXPECT_EQ(b.capacity, 3);
    EXPECT_EQ(b.items[2], 5.0f);
    vprop_set_default(&def, &b);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(b.capacity, 2);
    vprop_float_list empty{};
    // Copying an empty list frees the target's storage, which is why b needs no release below.
    vprop_copy(&def, &empty, &b);
    EXPECT_EQ(b.items, nullptr);
    vprop_release(&def, &a);
}

TEST(PropertyValues, StringsAndObjectsAreRetainedAndReleased) {
    vprop_def sdef{};
    sdef.type_id = VPROP_T_STRING;
    sdef.default_value.s = cwu_string_create("dflt");
    cwu_string *slot = nullptr;
    vprop_init(&sdef, &slot);
    EXPECT_EQ(slot, sdef.default_value.s);
    // One reference is held by the definition and one by the slot.
    EXPECT_EQ(sdef.default_value.s->z.counter.load(), 2);
    EXPECT_TRUE(vprop_is_default(&sdef, &slot));
    cwu_string *other = cwu_string_create("dflt");
    // Two separate strings are equal when their text is.
    EXPECT_TRUE(vprop_equals(&sdef, &slot, &other));
    // The slot takes a reference to the new string and drops the one to the default, whose count
    // falls back to 1.
    vprop_copy(&sdef, &other, &slot);
    EXPECT_EQ(slot, other);
    EXPECT_EQ(sdef.default_value.s->z.counter.load(), 1);
    vprop_copy(&sdef, &slot, &slot); // the same object stored back stays alive
    EXPECT_EQ(other->z.counter.load(), 2);
    vprop_release(&sdef, &slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(other->z.counter.load(), 1);
    cwu_obj_release(other);
    cwu_obj_release(sdef.default_value.s);

    vprop_def idef{};
    idef.type_id = VPROP_T_IMAGE_DEF;
    vres_image_def *a = vres_image_def_create(), *b = vres_image_def_create();
    vres_image_def_set_url(a, "x.png");
    vres_image_def_set_url(b, "x.png");
    vres_image_def *sa = nullptr, *sb = nullptr;
    vprop_init(&idef, &sa);
    EXPECT_EQ(sa, nullptr);
    EXPECT_TRUE(vprop_is_default(&idef, &sa));
    EXPECT_TRUE(vprop_equals(&idef, &sa, &sb));
    vprop_copy(&idef, &a, &sa);
    // One side is null and the other is not; this has to hold in both orders without reading the
    // null one.
    EXPECT_FALSE(vprop_equals(&idef, &sa, &sb));
    EXPECT_FALSE(vprop_equals(&idef, &sb, &sa));
    vprop_copy(&idef, &b, &sb);
    EXPECT_TRUE(vprop_equals(&idef, &sa, &sb));
    // The default of this definition is null, so resetting only drops the slot's reference and a
    // is left with the test's own.
    vprop_set_default(&idef, &sa);
    EXPECT_EQ(sa, nullptr);
    EXPECT_EQ(a->z.z.counter.load(), 1);
    vprop_release(&idef, &sb);
    cwu_obj_release(a);
    cwu_obj_release(b);
}

TEST(PropertyValues, LoadedResourcesCompareTheirDefinitions) {
    vprop_def def{};
    def.type_id = VPROP_T_IMAGE_RES;
    // Just the common head, since the comparison is expected to look no further than the
    // definition it points to.
    struct fake_res {
        vres_head h;
    };
    auto make = [](const char *url) {
        fake_res *r = static_cast<fake_res *>(cwu_obj_alloc(sizeof(fake_res), "res"));
        cwu_obj_init(r);
        vres_image_def *d = vres_image_def_create();
        vres_image_def_set_url(d, url);
        // The reference from the create call moves into the resource, and the dealloc below gives
        // it back before freeing the memory.
        r->h.def = &d->z;
        r->h.z.dealloc = [](void *o) {
            cwu_obj_release(static_cast<fake_res *>(o)->h.def);
            cwu_obj_free(o);
        };
        return r;
    };
    fake_res *a = make("a.png"), *b = make("a.png"), *c = make("c.png"), *none = nullptr;
    EXPECT_TRUE(vprop_equals(&def, &a, &b));
    EXPECT_FALSE(vprop_equals(&def, &a, &c));
    EXPECT_FALSE(vprop_equals(&def, &a, &none));
    EXPECT_FALSE(vprop_equals(&def, &none, &a));
    EXPECT_TRUE(vprop_equals(&def, &none, &none));
    cwu_obj_release(a);
    cwu_obj_release(b);
    cwu_obj_release(c);
}

TEST(PropertyValues, PropIndexMatchesLowerBound) {
    // The fixed seed makes the generated id lists the same on each run.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        int n = int(rng() % 20);
        std::vector<int32_t> ids;
        // The first id is -1, 0 or 1 and each later one is 1 to 3 higher, so the ids ascend
        // without duplicates but with gaps.
        int32_t id = -2;
        for (int i = 0; i < n; i++)
            ids.push_back(id += 1 + int32_t(rng() % 3));
        std::vector<vprop_def> defs(ids.size());
        std::vector<const vprop_def *> ptrs;
        for (size_t i = 0; i < ids.size(); i++) {
            defs[i].prop_id = ids[i];
            ptrs.push_back(&defs[i]);
        }
        // Runs from below the smallest possible id to past the last one. An empty list is still
        // probed from -3 to 0.
        for (int32_t probe = -3; probe < id + 3; probe++) {
            auto it = std::lower_bound(ids.begin(), ids.end(), probe);
            int32_t want = it != ids.end() && *it == probe ? int32_t(it - ids.begin()) : -1;
            EXPECT_EQ(vfilter_prop_index(ptrs.data(), int32_t(ptrs.size()), probe), want);
        }
    }
    vprop_def d0{}, d2{}, d5{};
    d2.prop_id = 2;
    d5.prop_id = 5;
    const vprop_def *three[] = {&d0, &d2, &d5};
    EXPECT_EQ(vfilter_prop_index(three, 3, 5), 2);
    EXPECT_EQ(vfilter_prop_index(three, 3, 3), -1);
    EXPECT_EQ(vfilter_prop_index(nullptr, 0, 0), -1);
}

// The order of fallback is the list's own element, then the default item of that index, then the
// single fallback element. A negative index goes straight to the last.
TEST(PropertyValues, ListValueAtFallsBack) {
    vprop_def def = list_def(list_items, 2, 0.75f);
    vprop_float_list v = make_list({0.9f});
    EXPECT_EQ(vprop_list_value_at(&def, &v, 0), 0.9f);
    EXPECT_EQ(vprop_list_value_at(&def, &v, 1), 0.5f);
    EXPECT_EQ(vprop_list_value_at(&def, &v, 2), 0.75f);
    EXPECT_EQ(vprop_list_value_at(&def, &v, -1), 0.75f);
    vprop_release(&def, &v);
}
