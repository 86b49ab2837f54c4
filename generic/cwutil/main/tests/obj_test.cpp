/*
 * Exercises the reference-counted object model with a hand-built three-level hierarchy, then the
 * one-time initializer. leaf_create runs the init steps from root to leaf; each level saves the
 * destroy function it finds in the slot and installs its own, so the final release unwinds leaf,
 * mid, base and then cwu_obj_free. The destroy functions append to the shared g_log, which a test
 * must clear before it counts entries. The death tests pin the assertion text for counters and
 * classes that break the rules, and the last test races threads on one initializer.
 */
#include "cwutil_obj.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A three-level hierarchy whose destroy functions log their order.
std::vector<std::string> g_log;

const cwu_class base_class = {"test_base", &cwu_obj_class};
const cwu_class mid_class = {"test_mid", &base_class};
const cwu_class leaf_class = {"test_leaf", &mid_class};

struct test_base {
    // Has to stay the first member at each level: the casts between void *, cwu_obj and the
    // derived structs rely on the header being at offset zero.
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    int (*value)(test_base *me);
};
struct test_mid {
    test_base z;
    // Each level needs its own saved pointer. A single shared field would be overwritten by the
    // next init, and the chain would lose a step.
    cwu_obj_dealloc_fn super_dealloc;
};
struct test_leaf {
    test_mid z;
    cwu_obj_dealloc_fn super_dealloc;
    // Owned reference, or null. Taken in leaf_create and given up in _leaf_dealloc.
    cwu_obj *held;
};

void _base_dealloc(void *obj) {
    g_log.push_back("base");
    // Must be the last use of obj, because this call leads to cwu_obj_free.
    static_cast<test_base *>(obj)->super_dealloc(obj);
}
void _mid_dealloc(void *obj) {
    g_log.push_back("mid");
    static_cast<test_mid *>(obj)->super_dealloc(obj);
}
void _leaf_dealloc(void *obj) {
    test_leaf *me = static_cast<test_leaf *>(obj);
    g_log.push_back("leaf");
    // Done before chaining up, since me must not be read once the chain has ended.
    if (me->held)
        cwu_obj_release(me->held);
    me->super_dealloc(obj);
}
int _base_value(test_base *) { return 1; }
int _leaf_value(test_base *) { return 3; }

void base_init(test_base *me) {
    cwu_obj_init(me);
    me->super_dealloc = nullptr;
    me->value = nullptr;
    me->z.clazz = &base_class;
    // cwu_obj_init left the root's destroy function in the slot. It must be saved before the slot
    // is replaced; the other way round, _base_dealloc would call itself without end.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _base_dealloc;
    me->value = _base_value;
}
void mid_init(test_mid *me) {
    base_init(&me->z);
    me->super_dealloc = nullptr;
    // Replaces the class set by base_init. The most derived init step runs last, so its class is
    // the one that stays.
    me->z.z.clazz = &mid_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _mid_dealloc;
}
test_leaf *leaf_create(cwu_obj *held) {
    test_leaf *me = static_cast<test_leaf *>(cwu_obj_alloc(sizeof(test_leaf), "cannot alloc test_leaf object"));
    mid_init(&me->z);
    me->super_dealloc = nullptr;
    me->held = nullptr;
    me->z.z.z.clazz = &leaf_class;
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _leaf_dealloc;
    // Overrides the slot filled by base_init, so a call through a test_base pointer gives 3
    // instead of 1.
    me->z.z.value = _leaf_value;
    if (held) {
        // The leaf takes its own reference, so the caller may release his right after this call.
        cwu_obj_retain(held);
        me->held = held;
    }
    return me;
}

cwu_obj *plain_create() {
    cwu_obj *o = static_cast<cwu_obj *>(cwu_obj_alloc(sizeof(cwu_obj), "cannot alloc cwu_obj object"));
    cwu_obj_init(o);
    return o;
}

} // namespace

TEST(ObjectModel, NewObjectHasCounterOneAndRootClass) {
    cwu_obj *o = plain_create();
    EXPECT_EQ(o->counter.load(), 1);
    EXPECT_EQ(o->clazz, &cwu_obj_class);
    EXPECT_STREQ(o->clazz->name, "cwu_obj");
    EXPECT_EQ(o->clazz->super_class, nullptr);
    EXPECT_EQ(o->dealloc, &cwu_obj_free);
    cwu_obj_retain(o);
    EXPECT_EQ(o->counter.load(), 2);
    cwu_obj_release(o);
    EXPECT_EQ(o->counter.load(), 1);
    cwu_obj_release(o);
}

TEST(ObjectModel, DestroyChainRunsMostDerivedFirstEachOnce) {
    g_log.clear();
    cwu_obj *held = plain_create();
    test_leaf *leaf = leaf_create(held);
    cwu_obj_release(held); // the leaf now holds the only reference
    EXPECT_EQ(leaf->z.z.z.clazz, &leaf_class);
    EXPECT_EQ(leaf->z.z.z.clazz->super_class, &mid_class);
    EXPECT_EQ(leaf->z.z.value(&leaf->z.z), 3); // overridden slot
    // The counter goes 1, 2, 1 here. The log has to stay empty, as only the release that reaches
    // zero starts the chain.
    cwu_obj_retain(leaf);
    cwu_obj_release(leaf);
    EXPECT_TRUE(g_log.empty());
    cwu_obj_release(leaf);
    EXPECT_EQ(g_log, (std::vector<std::string>{"leaf", "mid", "base"}));
}

TEST(ObjectModel, OutOfLineRetainReleaseMatchInline) {
    g_log.clear();
    test_leaf *leaf = leaf_create(nullptr);
    cwu_obj_retain_ool(leaf);
    EXPECT_EQ(leaf->z.z.z.counter.load(), 2);
    // The first release takes the counter from 2 to 1, the second to 0. Three log entries mean
    // that the whole chain ran once.
    cwu_obj_release_ool(leaf);
    cwu_obj_release_ool(leaf);
    EXPECT_EQ(g_log.size(), 3u);
}

using ObjectModelDeathTest = ::testing::Test;

// The object is on the stack with its counter forced to zero, so no freed memory is involved. The
// block runs in a child process, whose abort does not end the test run.
TEST(ObjectModelDeathTest, RetainOfDeadObjectStopsOnCounterAboveZero) {
    EXPECT_DEATH(
        {
            cwu_obj o;
            cwu_obj_init(&o);
            o.counter.store(0);
            cwu_obj_retain(&o);
        },
        "cwu_obj_retain.*Assertion `counter > 0' failed");
}

// The stored counter is 0 and yet the assertion "counter == 0" fails, so the value it looks at is
// the one after the decrement.
TEST(ObjectModelDeathTest, ReleaseOfDeadObjectStopsOnCounterZero) {
    EXPECT_DEATH(
        {
            cwu_obj o;
            cwu_obj_init(&o);
            o.counter.store(0);
            cwu_obj_release(&o);
        },
        "cwu_obj_release.*Assertion `counter == 0' failed");
}

TEST(ObjectModelDeathTest, RaiseOfLiveObjectStopsOnCounterZero) {
    cwu_obj o;
    cwu_obj_init(&o);
    o.counter.store(0);
    // Raising is allowed only from zero: this call takes the counter from 0 to 1, and the same
    // call must then abort.
    _cwu_obj_raise(&o); // idle pooled object comes back
    EXPECT_EQ(o.counter.load(), 1);
    EXPECT_DEATH(_cwu_obj_raise(&o), "_cwu_obj_raise.*Assertion `counter == 0' failed");
}

TEST(ObjectModelDeathTest, ClassMismatchIsFatalAssertion) {
    cwu_obj o;
    cwu_obj_init(&o);
    // The class is compared by address, and o has the root class. The parentheses in the pattern
    // are escaped because they are part of the asserted text.
    EXPECT_DEATH(CWU_ASSERT_CLASS(&o, base_class), "Assertion `.*clazz == &\\(base_class\\)' failed");
}

TEST(OnceInit, ConcurrentCallersGetOneValueBuiltOnce) {
    // Each round needs a fresh cwu_once, since the race exists only until the first build is done.
    for (int round = 0; round < 20; round++) {
        cwu_once once;
        std::atomic<int> builds{0};
        int *value = nullptr;
        std::vector<int *> seen(8, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++) {
            threads.emplace_back([&, t] {
                // One caller gets true and has to store the value before cwu_once_done. The others
                // may come out of the enter call only after that, because they read the plain
                // pointer without a lock.
                if (cwu_once_enter(&once)) {
                    builds.fetch_add(1);
                    value = new int(42);
                    cwu_once_done(&once);
                }
                // Each thread writes only its own element, and the main thread reads them after
                // the joins, so the vector needs no lock.
                seen[t] = value;
            });
        }
        for (auto &th : threads)
            th.join();
        EXPECT_EQ(builds.load(), 1);
        for (int *p : seen) {
            ASSERT_EQ(p, value);
            EXPECT_EQ(*p, 42);
        }
        delete value;
    }
}
