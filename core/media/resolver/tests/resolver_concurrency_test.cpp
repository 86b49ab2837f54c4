// Many resolutions at once from several queues while the library changes,
// and the default resolver made from several threads at once. Batch under
// ThreadSanitizer as well (make test TSAN=ON).
#include "resolver_support.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "url_holder.h"

using namespace rtest;

namespace {

struct Expectation {
    std::string url, want;
};

// Shared by the workers and their callbacks: the counters are atomic, and the list of failures is
// guarded by the mutex and kept to ten texts. The test reads that list without the lock, once the
// queues have drained.
struct Batch {
    url_resolver *root;
    std::vector<Expectation> cases;
    std::atomic<int> answered{0}, wrong{0}, sync_wrong{0};
    std::mutex mu;
    std::vector<std::string> failures;
    void fail(const std::string &text) {
        std::lock_guard<std::mutex> lock(mu);
        if (failures.size() < 10) failures.push_back(text);
    }
};

struct Pending {
    Batch *run;
    url_holder *holder; // the callback's own reference
    // Points into the batch's cases, so that vector must stay unchanged until the last answer is
    // in.
    const Expectation *expect;
    pdispatch_queue *queue;
};

void _answered(void *context) {
    auto *p = static_cast<Pending *>(context);
    std::string got = take(url_holder_resolved_url(p->holder));
    if (got != p->expect->want || pdispatch_get_current_queue() != p->queue) {
        p->run->wrong++;
        p->run->fail(p->expect->url + " gave " + got);
    }
    cwu_obj_release(p->holder);
    // Counted last, after any failure is recorded and the holder released: the test takes the full
    // count as the sign that the callbacks are done with the batch.
    p->run->answered++;
    delete p;
}

struct Worker {
    Batch *run;
    pdispatch_queue *queue;
    int rounds;
};

// On a worker queue: prepares every case, waits on the worker's own queue,
// and resolves synchronously meanwhile.
void _work(void *context) {
    auto *w = static_cast<Worker *>(context);
    Batch *run = w->run;
    for (int round = 0; round < w->rounds; round++) {
        for (const Expectation &e : run->cases) {
            url_holder *holder = run->root->prepare(run->root, e.url.c_str());
            // The reference returned by prepare passes to the Pending, and _answered releases it.
            // The callback may come at any time after the next call, so the worker must not touch
            // the holder again.
            auto *p = new Pending{run, holder, &e, w->queue};
            url_holder_invoke_when_resolved(holder, w->queue, p, _answered);
            // Reads the resolver's table directly from the worker, at the same time as the main
            // thread adds and removes media.
            std::string got = take(run->root->resolve(run->root, e.url.c_str()));
            if (got != e.want) {
                run->sync_wrong++;
                run->fail("sync " + e.url + " gave " + got);
            }
        }
    }
}

using Concurrency = LibraryTest;

TEST_F(Concurrency, ManyResolutionsFromSeveralQueuesWhileTheLibraryChanges) {
    write_medium("m");
    write_link("one", "mid:m");
    write_link("two", "mid:one");
    write_link("A", "mid:B");
    write_link("B", "mid:A");
    start();
    Batch run;
    run.root = root();
    run.cases = {{"mid:m", medium_url("m")},   {"mid:two", medium_url("m")},
                 {"MID:one", medium_url("m")}, {"mid:A", "(none)"},
                 {"mid:unknown", "(none)"},    {"file:///plain.mov", "file:///plain.mov"}};
    const int queues = 4, rounds = 12;
    std::vector<pdispatch_queue *> qs;
    // Sized in advance because each queue gets a pointer to its element; growing the vector later
    // would move the elements.
    std::vector<Worker> workers(queues);
    for (int i = 0; i < queues; i++) {
        qs.push_back(pdispatch_queue_create(("resolve-" + std::to_string(i)).c_str()));
        workers[i] = {&run, qs[i], rounds};
        pdispatch_async_f(qs[i], &workers[i], _work);
    }
    // The library changes meanwhile: media come and go on the main queue.
    std::vector<std::string> churn;
    // Adds churn0 to churn19 and removes the file added two steps earlier on every third step: at
    // i = 2 churn0 goes, at i = 5 churn3, and at i = 17 churn15. None of the batch's cases names
    // these files, so their answers must not change.
    for (int i = 0; i < 20; i++) {
        std::string path = write_medium("churn" + std::to_string(i));
        churn.push_back(path);
        mlib_notify_added_file(lib, path.c_str());
        // Gives the main queue a turn for each file, so that the library can work on the changes
        // while the workers resolve.
        pdispatch_main_run_once(1);
        if (i % 3 == 2) {
            std::string gone = churn[size_t(i - 2)];
            unlink(gone.c_str());
            mlib_notify_removed_file(lib, gone.c_str());
        }
    }
    // Here 4 queues x 12 rounds x 6 cases = 288 answers.
    const int total = queues * rounds * int(run.cases.size());
    ASSERT_TRUE(pdispatch_main_run_until([&] { return run.answered.load() == total; }, 60000))
        << run.answered.load() << " of " << total;
    for (auto *q : qs) {
        // An empty synchronous call lets the queue get past its earlier work before it is
        // released.
        pdispatch_sync_f(q, nullptr, [](void *) {});
        pdispatch_release(q);
    }
    for (auto &f : run.failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(run.wrong.load(), 0);
    EXPECT_EQ(run.sync_wrong.load(), 0);
    // The last files may still be in processing when the workers finish, so the library has to
    // settle before the churn files are checked.
    ASSERT_TRUE(settle());
    EXPECT_EQ(resolve("mid:churn19"), medium_url("churn19"));
    EXPECT_EQ(resolve("mid:churn0"), "(none)");
}

TEST(DefaultResolver, IsMadeOnceFromAnyThreadAndResolvesMidsOfTheSharedLibrary) {
    // Must come before the first use of the default resolver, because it sets the folder that the
    // shared library will read.
    media_dir();
    clear_media_dir();
    write_medium("shared");
    write_link("to-shared", "mid:shared");
    // One slot per thread, allocated in advance, so the threads can write without a lock; the
    // joins come before the slots are read.
    std::vector<url_resolver *> seen(6, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++)
        threads.emplace_back([&seen, i] { seen[i] = url_resolver_get_default(); });
    for (auto &t : threads)
        t.join();
    for (auto *r : seen)
        EXPECT_EQ(r, seen[0]);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(url_resolver_get_root(seen[0]), seen[0]);

    // The first preparation has the shared library read its folder.
    url_holder *holder = url_resolver_default_prepare("mid:to-shared");
    EXPECT_EQ(wait_resolved(holder), medium_url("shared"));
    cwu_obj_release(holder);
    // The synchronous lookups come after the awaited preparation, which has filled the table;
    // resolving does not wait for the folder by itself.
    EXPECT_EQ(take(url_resolver_default_resolve("mid:shared")), medium_url("shared"));
    EXPECT_EQ(take(url_resolver_default_resolve("http://x/y")), "http://x/y");
    EXPECT_EQ(url_resolver_default_resolve(nullptr), nullptr);
    EXPECT_TRUE(url_resolver_default_must_be_prepared("mid:shared"));
    EXPECT_FALSE(url_resolver_default_must_be_prepared("res:StayTuned"));
    EXPECT_FALSE(url_resolver_default_must_be_prepared(nullptr));
    // Even a null URL gives a holder, already resolved and without a source URL, and the caller
    // has to release it like any other.
    url_holder *none = url_resolver_default_prepare(nullptr);
    EXPECT_TRUE(url_holder_is_resolved(none));
    EXPECT_EQ(none->source_url, nullptr);
    cwu_obj_release(none);

    // The shared library is never released: stop its watch and let it settle
    // before the process ends.
    mlib_set_auto_detection_enabled(mlib_get_shared(), false);
    pdispatch_main_run_until([] { return !mlib_is_processing(mlib_get_shared()); }, 20000);
    clear_media_dir();
}

} // namespace
