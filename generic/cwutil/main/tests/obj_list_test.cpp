/*
 * Checks how the list of counted objects grows, holds references and orders its items. The test
 * object item replaces its dealloc hook to count destructions, and counter_of reads the reference
 * counter. Creating an item gives the test one reference and storing it in a list adds another, so
 * the two numbers show who still holds it. Tests release their own references as well as the list.
 */
#include "cwutil_obj_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A counted object that records its destruction.
struct item {
    // Must stay the first member: the object functions and counter_of take a pointer to the item
    // as a pointer to its cwu_obj.
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    int value;
    // May be null. Otherwise it points to a counter in the test, which has to outlive the item.
    int *destroyed;
};

void _item_dealloc(void *obj) {
    item *me = static_cast<item *>(obj);
    if (me->destroyed) (*me->destroyed)++;
    // Comes last, since the object may be gone once the saved dealloc has run.
    me->super_dealloc(obj);
}

item *item_create(int value, int *destroyed = nullptr) {
    item *me = static_cast<item *>(cwu_obj_alloc(sizeof(item), "cannot alloc item object"));
    cwu_obj_init(me);
    // The hook set up so far is saved before it is replaced, so a release reaches _item_dealloc
    // first and the saved one through it.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _item_dealloc;
    me->value = value;
    me->destroyed = destroyed;
    return me;
}

int32_t counter_of(void *o) {
    return static_cast<cwu_obj *>(o)->counter.load();
}

TEST(ObjList, GrowsBySixteenThenDoublesThenByFiveHundredTwelve) {
    EXPECT_EQ(cwu_grow_max(0), 16);
    EXPECT_EQ(cwu_grow_max(16), 32);
    EXPECT_EQ(cwu_grow_max(512), 1024);
    EXPECT_EQ(cwu_grow_max(1024), 1536);
    EXPECT_EQ(cwu_grow_max(1536), 2048);

    cwu_obj_list *list = cwu_obj_list_create();
    EXPECT_EQ(list->items, nullptr);
    std::vector<int32_t> maxes;
    for (int i = 0; i < 1025; i++) {
        // A null entry takes a slot like any other, so growth can be tested without objects.
        cwu_obj_list_add(list, nullptr);
        if (maxes.empty() || maxes.back() != list->max) maxes.push_back(list->max);
    }
    // The last step comes from the 1025th entry, which finds 1024 slots full.
    EXPECT_EQ(maxes, (std::vector<int32_t>{16, 32, 64, 128, 256, 512, 1024, 1536}));
    EXPECT_EQ(list->count, 1025);
    cwu_obj_release(list);
}

TEST(ObjList, PlainArrayGrowsByTheSameRuleAndKeepsItsItems) {
    // A plain local struct that hides the counted item above.
    struct item {
        int32_t a;
        int64_t b;
    };
    item *items = nullptr;
    int32_t max = 0;
    std::vector<int32_t> maxes;
    for (int32_t n = 0; n < 1100; n++) {
        if (n == max) {
            // The array may move, so the result must replace the old pointer; max is updated
            // through its address. The first round starts from null with n and max both 0.
            items = static_cast<item *>(cwu_grow_items(items, &max, sizeof(item)));
            maxes.push_back(max);
        }
        items[n] = {n, int64_t(n) * 3};
    }
    EXPECT_EQ(maxes, (std::vector<int32_t>{16, 32, 64, 128, 256, 512, 1024, 1536}));
    for (int32_t n = 0; n < 1100; n++) {
        ASSERT_EQ(items[n].a, n);
        ASSERT_EQ(items[n].b, int64_t(n) * 3);
    }
    free(items);
}

TEST(ObjList, AddGetRemoveKeepOneReferencePerItem) {
    int destroyed = 0;
    cwu_obj_list *list = cwu_obj_list_create();
    item *a = item_create(1, &destroyed), *b = item_create(2, &destroyed);
    cwu_obj_list_add(list, a);
    cwu_obj_list_add(list, b);
    cwu_obj_list_add(list, a);
    // One reference from the creation and one for each of the two slots that hold a.
    EXPECT_EQ(counter_of(a), 3);
    EXPECT_EQ(cwu_obj_list_get(list, 1), b);
    EXPECT_EQ(cwu_obj_list_get(list, -1), nullptr);
    EXPECT_EQ(cwu_obj_list_get(list, 3), nullptr);
    EXPECT_EQ(cwu_obj_list_index_of(list, a), 0);
    EXPECT_EQ(cwu_obj_list_index_of(list, nullptr), -1);

    // Indexes outside the list are ignored, so the count stays at 3.
    cwu_obj_list_remove(list, -1);
    cwu_obj_list_remove(list, 3);
    EXPECT_EQ(list->count, 3);
    // Later items move down: a, b, a becomes b, a, and one reference to a is dropped.
    cwu_obj_list_remove(list, 0);
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(cwu_obj_list_get(list, 0), b);
    EXPECT_EQ(cwu_obj_list_get(list, 1), a);
    EXPECT_EQ(counter_of(a), 2);

    // Unlike a removal, this empties the slot but keeps it, so a stays at index 1.
    cwu_obj_list_release_at(list, 0);
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(cwu_obj_list_get(list, 0), nullptr);
    EXPECT_EQ(counter_of(b), 1);

    // a survives this because slot 1 still holds it, whereas the reference to b released next is
    // its last.
    cwu_obj_release(a);
    cwu_obj_release(b);
    EXPECT_EQ(destroyed, 1); // b
    cwu_obj_release(list);
    EXPECT_EQ(destroyed, 2);
}

TEST(ObjList, SetPastTheEndExtendsToExactlyIndexPlusOneWithNullSlots) {
    cwu_obj_list *list = cwu_obj_list_create();
    item *a = item_create(1);
    cwu_obj_list_set(list, 5, a);
    // Setting past the end allocates exactly the slots needed, not the 16 that an add would give.
    EXPECT_EQ(list->max, 6);
    EXPECT_EQ(list->count, 6);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(cwu_obj_list_get(list, i), nullptr);
    EXPECT_EQ(cwu_obj_list_get(list, 5), a);
    cwu_obj_list_set(list, -1, a);
    // The creator and slot 5 hold a; the set at index -1 had no effect.
    EXPECT_EQ(counter_of(a), 2);
    cwu_obj_release(a);
    cwu_obj_release(list);
}

TEST(ObjList, SetOfTheItemAlreadyThereKeepsItAlive) {
    int destroyed = 0;
    cwu_obj_list *list = cwu_obj_list_create();
    item *a = item_create(1, &destroyed);
    cwu_obj_list_add(list, a);
    cwu_obj_release(a); // the list holds the only reference
    // The new item has to be retained before the old one is released. The other order would drop
    // the last reference and destroy the item while it is being stored.
    cwu_obj_list_set(list, 0, a);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(counter_of(a), 1);
    cwu_obj_release(list);
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjList, InsertMovesItemsUpAndPastTheEndActsAsSet) {
    cwu_obj_list *list = cwu_obj_list_create();
    item *v[4];
    for (int i = 0; i < 4; i++)
        v[i] = item_create(i);
    cwu_obj_list_add(list, v[0]);
    cwu_obj_list_add(list, v[1]);
    // The values go from 0, 1 to 0, 2, 1 and then to 3, 0, 2, 1. The insert at -2 is ignored.
    cwu_obj_list_insert(list, 1, v[2]);
    cwu_obj_list_insert(list, 0, v[3]);
    cwu_obj_list_insert(list, -2, v[3]);
    std::vector<int> got;
    for (int i = 0; i < list->count; i++)
        got.push_back(static_cast<item *>(cwu_obj_list_get(list, i))->value);
    EXPECT_EQ(got, (std::vector<int>{3, 0, 2, 1}));
    // Index 6 lies past the count of 4, so slots 4 and 5 are filled with null and the count
    // becomes 7.
    cwu_obj_list_insert(list, 6, v[0]);
    EXPECT_EQ(list->count, 7);
    EXPECT_EQ(cwu_obj_list_get(list, 4), nullptr);
    EXPECT_EQ(cwu_obj_list_get(list, 6), v[0]);
    for (auto *x : v)
        cwu_obj_release(x);
    cwu_obj_release(list);
}

TEST(ObjList, ClearWithKeepLeavesTheSlotsAllocated) {
    int destroyed = 0;
    cwu_obj_list *list = cwu_obj_list_create();
    for (int i = 0; i < 20; i++) {
        item *x = item_create(i, &destroyed);
        cwu_obj_list_add(list, x);
        // Leaves the list as the sole owner, so clearing it must destroy all 20 items.
        cwu_obj_release(x);
    }
    cwu_obj_list_clear(list, true);
    EXPECT_EQ(destroyed, 20);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->max, 32);
    EXPECT_NE(list->items, nullptr);
    // Refills one slot, so the second clear has both an entry and an allocation to drop.
    cwu_obj_list_add(list, nullptr);
    cwu_obj_list_clear(list, false);
    EXPECT_EQ(list->max, 0);
    EXPECT_EQ(list->items, nullptr);
    cwu_obj_release(list);
}

TEST(ObjList, CopyRetainsEveryItemAndCreateWithCountAllocates) {
    // The count reserves slots and does not add entries.
    cwu_obj_list *list = cwu_obj_list_create_with_count(3);
    EXPECT_EQ(list->max, 3);
    EXPECT_EQ(list->count, 0);
    item *a = item_create(1);
    cwu_obj_list_add(list, a);
    cwu_obj_list_add(list, nullptr);
    cwu_obj_list *copy = cwu_obj_list_create_copy(list);
    EXPECT_EQ(copy->count, 2);
    EXPECT_EQ(cwu_obj_list_get(copy, 0), a);
    EXPECT_EQ(cwu_obj_list_get(copy, 1), nullptr);
    // Held by the creator, the list and the copy; releasing both lists brings it back to 1.
    EXPECT_EQ(counter_of(a), 3);
    cwu_obj_release(list);
    cwu_obj_release(copy);
    EXPECT_EQ(counter_of(a), 1);
    cwu_obj_release(a);
}

int _by_value(void *context, const void *s1, const void *s2) {
    // The comparator gets pointers to the slots.
    const item *a = *static_cast<item *const *>(s1);
    const item *b = *static_cast<item *const *>(s2);
    int dir = *static_cast<int *>(context);
    // Comparing instead of subtracting cannot overflow. The direction of 1 or -1 keeps or flips
    // the sign of the result.
    return dir * ((a->value > b->value) - (a->value < b->value));
}

TEST(ObjList, SortPassesTheContextAndPointersToTheSlots) {
    cwu_obj_list *list = cwu_obj_list_create();
    for (int v : {5, 3, 9, 1, 7}) {
        item *x = item_create(v);
        cwu_obj_list_add(list, x);
        cwu_obj_release(x);
    }
    // The same list is sorted both ways, so the order can only come from the context.
    for (int dir : {1, -1}) {
        cwu_obj_list_sort(list, &dir, _by_value);
        std::vector<int> got;
        for (int i = 0; i < list->count; i++)
            got.push_back(static_cast<item *>(cwu_obj_list_get(list, i))->value);
        EXPECT_EQ(got,
                  dir > 0 ? (std::vector<int>{1, 3, 5, 7, 9}) : (std::vector<int>{9, 7, 5, 3, 1}));
    }
    int plain[] = {4, 2, 8};
    int dir = 1;
    // The elements are ints here, so the comparator gets pointers to the ints themselves and needs
    // one dereference less than for a list.
    cwu_qsort_r(plain, 3, sizeof(int), &dir, [](void *c, const void *a, const void *b) {
        return *static_cast<int *>(c) *
               (*static_cast<const int *>(a) - *static_cast<const int *>(b));
    });
    EXPECT_EQ(plain[0], 2);
    EXPECT_EQ(plain[2], 8);
    cwu_obj_release(list);
}

TEST(ObjListDeath, NegativeCountIsFatal) {
    // This style runs the test program again for the child process instead of continuing in a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cwu_obj_list_create_with_count(-1), ::testing::ExitedWithCode(1),
                "invalid negative count");
}

} // namespace
