/*
 * Checks on which thread an object held by a CWUDeallocSafeRef is destroyed. Holders die on worker
 * threads, which are joined before the results are read. The main queue runs only when a test
 * pumps it, so a release posted there stays pending until then.
 */
#include "cwutil_apl_safe_ref.h"
#include "pdispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Records on which thread it was destroyed.
struct watched {
    std::atomic<int> *destroyed;
    std::atomic<bool> *on_main;
    watched(std::atomic<int> *d, std::atomic<bool> *m) : destroyed(d), on_main(m) {}
    // A copy would add a destruction of its own to the count.
    watched(const watched &) = delete;
    ~watched() {
        // The thread is stored before the count goes up, so whoever sees the new count also sees
        // the right flag.
        on_main->store(pdispatch_is_main_thread());
        destroyed->fetch_add(1);
    }
};

TEST(DeallocSafeRef, LastReleaseHappensOnTheMainThread) {
    std::atomic<int> destroyed{0};
    std::atomic<bool> on_main{false};
    std::thread worker([&] {
        auto ref =
            CWUDeallocSafeRef::deallocSafeRefOf(std::make_shared<watched>(&destroyed, &on_main));
        EXPECT_NE(ref->obj(), nullptr);
        // The holder dies here, on the worker.
    });
    worker.join();
    EXPECT_EQ(destroyed.load(), 0);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return destroyed.load() == 1; }, 5000));
    EXPECT_TRUE(on_main.load());
}

TEST(DeallocSafeRef, OtherReferencesKeepTheObjectAlive) {
    std::atomic<int> destroyed{0};
    std::atomic<bool> on_main{false};
    auto obj = std::make_shared<watched>(&destroyed, &on_main);
    std::thread worker([&] { auto ref = CWUDeallocSafeRef::deallocSafeRefOf(obj); });
    worker.join();
    // Gives a posted release its chance to run; obj must survive it as the sole owner.
    pdispatch_main_run_once(100);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(obj.use_count(), 1);
    std::thread last([&] { obj.reset(); });
    last.join();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_FALSE(on_main.load());
}

TEST(DeallocSafeRef, ClearedHolderPostsNothing) {
    std::atomic<int> destroyed{0};
    std::atomic<bool> on_main{false};
    std::thread worker([&] {
        CWUDeallocSafeRef ref(std::make_shared<watched>(&destroyed, &on_main));
        // Drops the last reference at once on the worker, which leaves the holder's destructor
        // nothing to post.
        ref.setObj(nullptr);
    });
    worker.join();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_FALSE(on_main.load());
    EXPECT_EQ(pdispatch_main_drain(), 0);
}

} // namespace
