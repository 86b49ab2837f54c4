/*
 * Tests two bounded pools of reference-counted entries. In the basic pool an idle entry keeps the
 * pool's reference, while in the detachable pool it rests at counter zero. Both get their entries
 * from a create_entry callback whose entries count their own destruction in a global that each
 * pool test resets first. The sequential tests follow entries through handing out, exhaustion and
 * reuse, and the threaded ones look for two users on one entry. An entry in use outlives its pool
 * and is destroyed by its user's last release.
 */
#include "cwutil_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_basic_destroyed{0};

struct basic_entry {
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    // Number of threads that hold the entry at this moment. Seen from a thread that has just got
    // it, the old value must be 0.
    std::atomic<int> users;
};

void _basic_entry_dealloc(void *obj) {
    g_basic_destroyed++;
    static_cast<basic_entry *>(obj)->super_dealloc(obj);
}

// Returns the entry with counter 1. That reference stays with the pool, and each successful get
// adds one for the user.
void *_create_basic_entry(cwu_pool *) {
    basic_entry *e =
        static_cast<basic_entry *>(cwu_obj_alloc(sizeof(basic_entry), "cannot alloc entry"));
    cwu_obj_init(e);
    e->super_dealloc = e->z.dealloc;
    e->z.dealloc = _basic_entry_dealloc;
    e->users.store(0);
    return e;
}

cwu_pool_basic *basic_pool_create(int32_t capacity) {
    cwu_pool_basic *p = static_cast<cwu_pool_basic *>(
        cwu_obj_alloc(sizeof(cwu_pool_basic), "cannot alloc cwu_pool_basic object"));
    cwu_pool_basic_init(p, capacity);
    // Must be set before the first get, because entries are made on demand: a pool of capacity 3
    // that served one get destroys one entry, not three.
    p->z.create_entry = _create_basic_entry;
    return p;
}

TEST(PoolBasic, HandsOutCapacityEntriesThenNullUntilOneIsReleased) {
    g_basic_destroyed = 0;
    cwu_pool_basic *p = basic_pool_create(2);
    EXPECT_EQ(p->z.z.clazz, &cwu_pool_basic_class);
    void *a = _cwu_pool_basic_get_entry(p);
    void *b = _cwu_pool_basic_get_entry(p);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // One reference is the pool's and one the user's. Back at 1, the entry is free to be handed
    // out again.
    EXPECT_EQ(static_cast<cwu_obj *>(a)->counter.load(), 2);
    EXPECT_EQ(_cwu_pool_basic_get_entry(p), nullptr);
    // The refused third get must not leave a reservation behind, or the pool would slowly lose
    // capacity.
    EXPECT_EQ(p->reserved.load(), 2);
    cwu_obj_release(b);
    // With a still in use, b is the only entry that can come back.
    EXPECT_EQ(_cwu_pool_basic_get_entry(p), b);
    EXPECT_EQ(_cwu_pool_basic_get_entry(p), nullptr);
    cwu_obj_release(a);
    cwu_obj_release(b);
    EXPECT_EQ(g_basic_destroyed.load(), 0);
    // The users' releases took both counters from 2 to 1. Only now does the pool give up its own
    // references, which destroys both entries.
    cwu_obj_release(p);
    EXPECT_EQ(g_basic_destroyed.load(), 2);
}

TEST(PoolBasic, AnEntryInUseWhenThePoolGoesLivesUntilItsUserReleasesIt) {
    g_basic_destroyed = 0;
    cwu_pool_basic *p = basic_pool_create(3);
    void *a = _cwu_pool_basic_get_entry(p);
    // Takes a from 2 to 1, so it stays valid for its user without the pool.
    cwu_obj_release(p);
    EXPECT_EQ(g_basic_destroyed.load(), 0);
    cwu_obj_release(a);
    EXPECT_EQ(g_basic_destroyed.load(), 1);
}

// Threads get and release entries; no entry is ever held by two users.
TEST(PoolBasic, ConcurrentUsersNeverShareAnEntry) {
    g_basic_destroyed = 0;
    const int capacity = 4;
    cwu_pool_basic *p = basic_pool_create(capacity);
    std::atomic<int> shared{0}, got{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < 5000; i++) {
                basic_entry *e = static_cast<basic_entry *>(_cwu_pool_basic_get_entry(p));
                // Eight threads compete for four entries, so null is a normal outcome here and
                // only costs one turn of the loop.
                if (!e) continue;
                got++;
                // fetch_add returns the old value: 0 for a sole user, 1 or more if another thread
                // is between its own add and subtract.
                if (e->users.fetch_add(1) != 0) shared++;
                // Has to come before the release, after which another thread may already be given
                // this entry.
                e->users.fetch_sub(1);
                cwu_obj_release(e);
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_GT(got.load(), 0);
    // Only an upper bound can be checked, as the number of entries made depends on how far the
    // threads overlap.
    EXPECT_LE(p->count.load(), capacity);
    cwu_obj_release(p);
    EXPECT_LE(g_basic_destroyed.load(), capacity);
}

// Atomic because in the threaded test the users and the thread that releases the pool can destroy
// entries at the same time.
std::atomic<int> g_det_destroyed{0};

struct det_entry {
    cwu_pool_entry z;
    cwu_obj_dealloc_fn super_dealloc;
    std::atomic<int> users;
};

void _det_entry_dealloc(void *obj) {
    g_det_destroyed++;
    static_cast<det_entry *>(obj)->super_dealloc(obj);
}

void *_create_det_entry(cwu_pool *) {
    det_entry *e = static_cast<det_entry *>(cwu_obj_alloc(sizeof(det_entry), "cannot alloc entry"));
    cwu_pool_entry_init(&e->z);
    // This chain must be complete before the pool gets the entry: the return handler takes over
    // the destroy slot and keeps the function found there in _destroy.
    e->super_dealloc = e->z.z.dealloc;
    e->z.z.dealloc = _det_entry_dealloc;
    e->users.store(0);
    return e;
}

cwu_pool_detachable *det_pool_create(int32_t capacity) {
    cwu_pool_detachable *p = static_cast<cwu_pool_detachable *>(
        cwu_obj_alloc(sizeof(cwu_pool_detachable), "cannot alloc cwu_pool_detachable object"));
    cwu_pool_detachable_init(p, capacity);
    p->z.create_entry = _create_det_entry;
    return p;
}

TEST(PoolDetachable, ReleasedEntriesGoBackIdleAndAreHandedOutAgain) {
    g_det_destroyed = 0;
    cwu_pool_detachable *p = det_pool_create(2);
    cwu_pool_entry *a = cwu_pool_detachable_get_entry(p);
    cwu_pool_entry *b = cwu_pool_detachable_get_entry(p);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->z.clazz, &cwu_pool_entry_class);
    // The user's reference is the only one, unlike the 2 seen in the basic pool.
    EXPECT_EQ(a->z.counter.load(), 1);
    EXPECT_EQ(a->in_use.load(), 1);
    EXPECT_EQ(cwu_pool_detachable_get_entry(p), nullptr);
    cwu_obj_retain(a); // a second user
    cwu_obj_release(a);
    EXPECT_EQ(a->in_use.load(), 1);
    // This release reaches zero and runs the destroy slot, but the return handler there puts the
    // entry back instead of destroying it.
    cwu_obj_release(a);
    EXPECT_EQ(g_det_destroyed.load(), 0);
    EXPECT_EQ(a->in_use.load(), 0);
    EXPECT_EQ(a->z.counter.load(), 0);
    EXPECT_EQ(cwu_pool_detachable_get_entry(p), a);
    EXPECT_EQ(a->z.counter.load(), 1);
    cwu_obj_release(a);
    cwu_obj_release(b);
    cwu_obj_release(p);
    EXPECT_EQ(g_det_destroyed.load(), 2);
}

TEST(PoolDetachable, DestroyedWhileOneEntryIsInUse) {
    g_det_destroyed = 0;
    cwu_pool_detachable *p = det_pool_create(3);
    cwu_pool_entry *a = cwu_pool_detachable_get_entry(p);
    cwu_pool_entry *b = cwu_pool_detachable_get_entry(p);
    cwu_obj_release(b); // idle
    // Destroys the idle b at once. The entry a is in use, so it has no pool to go back to and is
    // destroyed by its own last release.
    cwu_obj_release(p);
    EXPECT_EQ(g_det_destroyed.load(), 1);
    cwu_obj_release(a);
    EXPECT_EQ(g_det_destroyed.load(), 2);
}

TEST(PoolDetachable, ConcurrentUsersAndAPoolReleasedWhileTheyLetGo) {
    for (int round = 0; round < 10; round++) {
        g_det_destroyed = 0;
        cwu_pool_detachable *p = det_pool_create(4);
        std::atomic<int> shared{0}, getters_done{0};
        // Second half of a two-step barrier. getters_done tells the main thread that no more gets
        // will come, which must be so before p is released; let_go then lets users and pool
        // release at the same time.
        std::atomic<bool> let_go{false};
        std::vector<std::thread> ts;
        for (int t = 0; t < 6; t++)
            ts.emplace_back([&] {
                std::vector<cwu_pool_entry *> held;
                for (int i = 0; i < 2000; i++) {
                    cwu_pool_entry *e = cwu_pool_detachable_get_entry(p);
                    if (!e) continue;
                    det_entry *d = reinterpret_cast<det_entry *>(e);
                    if (d->users.fetch_add(1) != 0) shared++;
                    d->users.fetch_sub(1);
                    // True for i = 0, 397, 794 and so on, and only while nothing is held, so a
                    // thread keeps one entry at most. If all four entries are kept, the remaining
                    // gets return null.
                    if (i % 397 == 0 && held.empty())
                        held.push_back(e); // kept until the pool is being destroyed
                    else
                        cwu_obj_release(e);
                }
                getters_done++;
                while (!let_go.load())
                    std::this_thread::yield();
                for (auto *e : held)
                    cwu_obj_release(e);
            });
        while (getters_done.load() < 6)
            std::this_thread::yield();
        // Read before the release, as p must not be used after it. The number is final because all
        // getters are done.
        int made = p->count.load();
        // No thread gets entries any more; the users let go while the pool goes.
        let_go = true;
        cwu_obj_release(p);
        for (auto &t : ts)
            t.join();
        EXPECT_EQ(shared.load(), 0);
        // Each entry made must be destroyed once, whichever side lets go of it last.
        EXPECT_EQ(g_det_destroyed.load(), made);
    }
}

TEST(PoolEntryDeath, ReturnHandlerInstalledTwiceStops) {
    // In this style the child process starts the test binary again and runs this test from its
    // beginning, so it builds its own e.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Null is fine as the pool, since the callback ignores its argument.
    cwu_pool_entry *e = static_cast<cwu_pool_entry *>(_create_det_entry(nullptr));
    _cwu_pool_entry_set_return_handler(e, cwu_pool_detachable_return_entry);
    EXPECT_DEATH(_cwu_pool_entry_set_return_handler(e, cwu_pool_detachable_return_entry),
                 "!me->_destroy");
    // Takes the handler out again by hand. No pool owns this entry, so the release below must
    // reach the real destroy function.
    e->z.dealloc = e->_destroy;
    e->_destroy = nullptr;
    cwu_obj_release(e);
}

} // namespace
