/*
 * Tests serial task queues: ones with their own thread, a wrapper for the main queue and a wrapper
 * for a platform queue, plus typed posts and a folder watch. Tasks record what they did in atomics
 * or a locked log, and the test then waits for a count, a sync call or the end of a thread before
 * it compares. Results from own-thread queues can be awaited by sleeping, but main-queue tasks run
 * only while the test drives that queue with pdispatch_main_run_until. Contexts often live on the
 * test's stack, so a test must not return while a task may still use them. Thread ends are
 * observed through /proc, which ties these tests to Linux.
 */
#include "cwutil_dq.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using clk = std::chrono::steady_clock;

// Polls every millisecond and tests the condition before the clock, so a condition that already
// holds succeeds whatever the timeout. It blocks the calling thread and runs no main-queue tasks,
// so it suits only conditions that other threads bring about.
bool wait_for(const std::function<bool()> &pred, int timeout_ms) {
    auto t0 = clk::now();
    while (!pred()) {
        if (clk::now() - t0 > std::chrono::milliseconds(timeout_ms)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Threads of this process whose kernel name is `name`.
int threads_named(const std::string &name) {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // A thread may end between the listing and this open. The read then leaves comm empty,
        // which matches no queue name, so the thread is simply not counted.
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        std::getline(f, comm);
        n += comm == name;
    }
    closedir(d);
    return n;
}

// Threads of this process. Threads left by earlier tests of the same program
// only end, so a count back at its start value means the test's threads ended.
int thread_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// The thread count to come back to. A first thread is started and joined
// before counting: a sanitizer runtime may add a thread of its own then.
int baseline_thread_count() {
    std::thread([] {}).join();
    return thread_count();
}

// A unique queue name that fits the kernel's 15 bytes.
std::string unique_name(const char *base) {
    static std::atomic<int> seq{0};
    char buf[16];
    // At most 7 letters and 5 digits, so 12 characters and the terminator fit the buffer. The
    // number keeps a thread left over from an earlier queue from being counted as this test's
    // thread.
    snprintf(buf, sizeof buf, "%.7s%d", base, seq.fetch_add(1) % 100000);
    return buf;
}

// Collects task ids in the order they ran. Tasks add from the queue's thread while the test reads
// from its own, so both sides take the lock, and snapshot returns a copy that stays stable after
// the lock is gone.
struct order_log {
    std::mutex mu;
    std::vector<int> ids;
    void add(int id) {
        std::lock_guard<std::mutex> lock(mu);
        ids.push_back(id);
    }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> lock(mu);
        return ids;
    }
};

struct log_task {
    order_log *log;
    int id;
    int sleep_ms;
};

// Each task owns its heap context and deletes it after logging, so every log_task must be queued
// exactly once. The log itself is only borrowed and has to outlive the task. The sleep comes
// before the entry, so a queue that ran tasks in parallel could log them out of order.
void _log(void *c) {
    log_task *t = static_cast<log_task *>(c);
    if (t->sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(t->sleep_ms));
    t->log->add(t->id);
    delete t;
}

std::vector<int> iota(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++)
        v.push_back(i);
    return v;
}

TEST(OwnThreadQueue, TasksFromSeveralThreadsRunOneAtATimeInEachThreadsOrder) {
    cwu_dq_queue *q = cwu_dq_create("dq order");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->z.clazz, &cwu_dq_queue_class);
    struct check {
        std::atomic<int> inside{0}, overlaps{0}, misorders{0}, done{0};
        // Plain ints on purpose: only queue tasks touch them, and the queue runs one task at a
        // time. They start at -1 so that the first task of each producer, number 0, passes the
        // "previous plus one" check.
        int last[3] = {-1, -1, -1};
    } c;
    struct task {
        check *c;
        int producer, seq;
    };
    std::vector<std::thread> ts;
    for (int p = 0; p < 3; p++)
        ts.emplace_back([&, p] {
            for (int i = 0; i < 3000; i++)
                cwu_dq_async_f(q, new task{&c, p, i}, [](void *a) {
                    task *t = static_cast<task *>(a);
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // another task was still inside.
                    if (t->c->inside.fetch_add(1) != 0) t->c->overlaps++;
                    if (t->c->last[t->producer] != t->seq - 1) t->c->misorders++;
                    t->c->last[t->producer] = t->seq;
                    t->c->inside.fetch_sub(1);
                    t->c->done++;
                    delete t;
                });
        });
    for (auto &t : ts)
        t.join();
    // All producers are joined, so every post is already queued. This empty sync task comes after
    // them, and when it returns all 9000 have run.
    cwu_dq_sync_f(q, nullptr, [](void *) {});
    EXPECT_EQ(c.done.load(), 9000);
    EXPECT_EQ(c.overlaps.load(), 0);
    EXPECT_EQ(c.misorders.load(), 0);
    cwu_obj_release(q);
}

TEST(OwnThreadQueue, ReleasedRightAfterFiveTasksRunsThemThenItsThreadEnds) {
    std::string name = unique_name("dqfive");
    cwu_dq_queue *q = cwu_dq_create(name.c_str());
    // Waits until the thread carries its name. Otherwise the later wait for zero such threads
    // could succeed before the thread had even named itself.
    EXPECT_TRUE(wait_for([&] { return threads_named(name) == 1; }, 5000));
    order_log log;
    for (int i = 0; i < 5; i++)
        cwu_dq_async_f(q, new log_task{&log, i, 5}, _log);
    // The five tasks sleep 5 ms each, so this release normally lands while some are still pending.
    // They must run all the same, and the thread may end only after them, which is why the log is
    // complete once the thread is gone.
    cwu_obj_release(q);
    EXPECT_TRUE(wait_for([&] { return threads_named(name) == 0; }, 5000));
    EXPECT_EQ(log.snapshot(), iota(5));
}

TEST(OwnThreadQueue, SyncReturnsAfterItsFunctionAndEveryEarlierTask) {
    cwu_dq_queue *q = cwu_dq_create("dq sync");
    order_log log;
    for (int i = 0; i < 5; i++)
        cwu_dq_async_f(q, new log_task{&log, i, 3}, _log);
    // Tasks 0 to 4 are still sleeping or waiting when this is called. The log is read straight
    // after it with no other wait, so a sync that returned early would show up as missing ids.
    cwu_dq_sync_f(q, new log_task{&log, 5, 0}, _log);
    EXPECT_EQ(log.snapshot(), iota(6));
    cwu_obj_release(q);
}

struct requeue {
    cwu_dq_queue *q;
    order_log log;
    std::atomic<int> n{0};
};

// Queues itself again before it logs. If the queue ran the new task at once instead of after the
// current one, 10 would appear before 0. The counter gives 0, 1, 2, 3 over four runs, and the last
// run queues nothing and logs only 30.
void _requeue(void *c) {
    requeue *r = static_cast<requeue *>(c);
    int n = r->n++;
    if (n < 3) cwu_dq_async_f(r->q, r, _requeue);
    r->log.add(n * 10);
    if (n < 3) r->log.add(n * 10 + 1); // still before the task it queued
}

TEST(OwnThreadQueue, ATaskQueuedFromATaskRunsAfterTheCurrentOne) {
    requeue r;
    r.q = cwu_dq_create("dq requeue");
    cwu_dq_async_f(r.q, &r, _requeue);
    EXPECT_TRUE(wait_for([&] { return r.n.load() == 4; }, 5000));
    // The counter reaches 4 at the start of the last task, before that task has logged. The sync
    // waits until it has finished, so the log is complete and r is no longer in use.
    cwu_dq_sync_f(r.q, nullptr, [](void *) {});
    EXPECT_EQ(r.log.snapshot(), (std::vector<int>{0, 1, 10, 11, 20, 21, 30}));
    cwu_obj_release(r.q);
}

TEST(OwnThreadQueue, IdleQueuesReleasedEndTheirThreadsWithoutRunningAnything) {
    std::string name = unique_name("dqidle");
    int before = baseline_thread_count();
    // The creator's reference is the only one, so each queue is dropped at once, perhaps before
    // its thread has started to wait for work.
    for (int i = 0; i < 30; i++)
        cwu_obj_release(cwu_dq_create(name.c_str()));
    // And queues that ran something and went idle first.
    std::atomic<int> ran{0};
    for (int i = 0; i < 30; i++) {
        cwu_dq_queue *q = cwu_dq_create(name.c_str());
        cwu_dq_sync_f(q, &ran, [](void *c) { static_cast<std::atomic<int> *>(c)->fetch_add(1); });
        cwu_obj_release(q);
    }
    EXPECT_EQ(ran.load(), 30);
    // At most, not exactly, the starting count: threads left by earlier tests may end in the
    // meantime and push it lower.
    EXPECT_TRUE(wait_for([&] { return thread_count() <= before; }, 5000));
}

TEST(OwnThreadQueueStress, ReleaseWhileTasksArePendingFromManyProducers) {
    for (int round = 0; round < 20; round++) {
        int before = baseline_thread_count();
        cwu_dq_queue *q = cwu_dq_create("dq release");
        std::atomic<int> ran{0};
        std::vector<std::thread> ts;
        for (int p = 0; p < 4; p++) {
            // Taken before the thread starts. If the producer took its own reference, the
            // creator's release below could drop the last one first and leave the producer with a
            // dead queue.
            cwu_obj_retain(q);
            ts.emplace_back([&] {
                for (int i = 0; i < 250; i++)
                    cwu_dq_async_f(
                        q, &ran, [](void *c) { static_cast<std::atomic<int> *>(c)->fetch_add(1); });
                cwu_obj_release(q);
            });
        }
        // From here the producers keep the queue alive. Whichever of them releases last does so
        // right after posting, so tasks are often still pending when the last outside reference
        // goes.
        cwu_obj_release(q);
        for (auto &t : ts)
            t.join();
        // Tasks touch `ran` last: once it is complete no task uses this frame.
        ASSERT_TRUE(wait_for([&] { return ran.load() == 1000; }, 5000));
        EXPECT_TRUE(wait_for([&] { return thread_count() <= before; }, 5000));
    }
}

// Six threads make 300 blocking calls each, so 1800 tasks run. The total is a plain long and comes
// out right only if the queue keeps the tasks apart. The shared context can live on the stack
// because no caller returns before its task has run. The total is read from a queue task as well.
TEST(OwnThreadQueueStress, SyncFromSeveralThreadsAtOnce) {
    cwu_dq_queue *q = cwu_dq_create("dq syncs");
    std::atomic<int> inside{0}, overlaps{0};
    long total = 0; // touched only by queue tasks
    struct ctx {
        std::atomic<int> *inside, *overlaps;
        long *total;
    } c{&inside, &overlaps, &total};
    std::vector<std::thread> ts;
    for (int p = 0; p < 6; p++)
        ts.emplace_back([&] {
            for (int i = 0; i < 300; i++)
                cwu_dq_sync_f(q, &c, [](void *a) {
                    ctx *x = static_cast<ctx *>(a);
                    if (x->inside->fetch_add(1) != 0) (*x->overlaps)++;
                    (*x->total)++;
                    x->inside->fetch_sub(1);
                });
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    cwu_dq_sync_f(q, &c, [](void *a) { EXPECT_EQ(*static_cast<ctx *>(a)->total, 1800); });
    cwu_obj_release(q);
}

TEST(OwnThreadQueueStress, QueueAndReleaseRacesTheThreadsLastDecrement) {
    // The creator's release lands while the thread gives back task references.
    int before = baseline_thread_count();
    // Declared outside the loop because tasks of one round may still run during later rounds. The
    // wait for 900 (300 rounds of 3 tasks) keeps it alive until the last task has counted.
    std::atomic<int> ran{0};
    for (int round = 0; round < 300; round++) {
        cwu_dq_queue *q = cwu_dq_create("dq race");
        for (int i = 0; i < 3; i++)
            cwu_dq_async_f(q, &ran,
                           [](void *c) { static_cast<std::atomic<int> *>(c)->fetch_add(1); });
        // Yielding in every second round varies how far the thread has got when the release
        // arrives.
        if (round % 2) std::this_thread::yield();
        cwu_obj_release(q);
    }
    ASSERT_TRUE(wait_for([&] { return ran.load() == 900; }, 10000));
    EXPECT_TRUE(wait_for([&] { return thread_count() <= before; }, 10000));
}

TEST(OwnThreadQueueDeath, SyncFromATaskOfTheSameQueueStops) {
    // The threadsafe style runs the test program anew for the child instead of only forking, which
    // matters here because earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            cwu_dq_queue *q = cwu_dq_create("dq self");
            cwu_dq_sync_f(q, q, [](void *c) {
                // The inner call would wait for a task that can start only after the current one
                // ends, so it could never return. The queue stops the process instead, and the
                // pattern matches the failed condition in its message.
                cwu_dq_sync_f(static_cast<cwu_dq_queue *>(c), nullptr, [](void *) {});
            });
        },
        "tls_queue != queue");
}

TEST(MainQueueWrapper, AsyncRunsWhenTheMainQueueIsDrainedAndSyncWaitsForIt) {
    cwu_dq_queue *m = cwu_dq_main();
    EXPECT_EQ(m, cwu_dq_main());
    std::atomic<int> ran{0};
    cwu_dq_async_f(m, &ran, [](void *c) {
        EXPECT_TRUE(pdispatch_is_main_thread());
        static_cast<std::atomic<int> *>(c)->fetch_add(1);
    });
    // The test itself runs on the main thread and has not driven the queue yet, so the posted task
    // cannot have run. A count of 1 here would mean the post called the function directly.
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(pdispatch_main_run_until([&] { return ran.load() == 1; }, 5000));

    std::atomic<bool> returned{false};
    std::thread t([&] {
        cwu_dq_sync_f(m, &ran, [](void *c) { static_cast<std::atomic<int> *>(c)->fetch_add(1); });
        returned = true;
    });
    // The other thread's sync finishes only when the main thread runs its task. The queue has to
    // be driven before the join; joining first would leave both threads waiting for each other.
    EXPECT_TRUE(pdispatch_main_run_until([&] { return returned.load(); }, 5000));
    t.join();
    EXPECT_EQ(ran.load(), 2);
}

// The main thread would wait for a task that only it can run, so the call has to stop the process
// rather than hang.
TEST(MainQueueWrapperDeath, SyncFromTheMainThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(cwu_dq_sync_f(cwu_dq_main(), nullptr, [](void *) {}), "pdispatch_is_main_thread");
}

TEST(DispatchQueueWrapper, RunsOnThePlatformQueueAndReleasesIt) {
    pdispatch_queue *pq = pdispatch_queue_create("wrapped");
    cwu_dq_queue *q = cwu_dq_create_with_dispatch_queue(pq);
    pdispatch_release(pq); // the wrapper holds it now
    order_log log;
    for (int i = 0; i < 10; i++)
        cwu_dq_async_f(q, new log_task{&log, i, 0}, _log);
    cwu_dq_sync_f(q, new log_task{&log, 10, 0}, _log);
    EXPECT_EQ(log.snapshot(), iota(11));
    cwu_obj_release(q);
}

struct typed {
    std::atomic<int> calls{0};
    uint8_t flag = 0;
    int32_t v1 = 0, v2 = 0;
    float number = 0;
};

// The values would show a narrowed or mixed-up argument: 200 does not fit a signed byte, -70000
// does not fit 16 bits and INT32_MIN is the lowest 32-bit value. 0.25 is exact in binary, so the
// float can be compared with plain equality. Each function stores its value before it raises the
// count, so a count of 4 means all the values are in place.
TEST(TypedPosts, DeliverTheirArgumentsOnTheQueue) {
    typed t;
    pdispatch_queue *m = pdispatch_get_main_queue();
    cwu_dispatch_async_b(m, &t, 200, [](void *c, uint8_t f) {
        static_cast<typed *>(c)->flag = f;
        static_cast<typed *>(c)->calls++;
    });
    cwu_dispatch_async_i(m, &t, -70000, [](void *c, int32_t v) {
        static_cast<typed *>(c)->v1 = v;
        static_cast<typed *>(c)->calls++;
    });
    cwu_dispatch_async_ii(m, &t, 5, INT32_MIN, [](void *c, int32_t a, int32_t b) {
        EXPECT_EQ(a, 5);
        static_cast<typed *>(c)->v2 = b;
        static_cast<typed *>(c)->calls++;
    });
    cwu_dispatch_async_if(m, &t, 3, 0.25f, [](void *c, int32_t v, float f) {
        EXPECT_EQ(v, 3);
        static_cast<typed *>(c)->number = f;
        static_cast<typed *>(c)->calls++;
    });
    EXPECT_TRUE(pdispatch_main_run_until([&] { return t.calls.load() == 4; }, 5000));
    EXPECT_EQ(t.flag, 200);
    EXPECT_EQ(t.v1, -70000);
    EXPECT_EQ(t.v2, INT32_MIN);
    EXPECT_EQ(t.number, 0.25f);
}

struct watch_log {
    std::atomic<int> events{0};
    std::atomic<int> done{0};
    std::atomic<int> after_done{0};
};

TEST(VnodeWatch, FolderWatchSeesCreateRenameIntoAndRemoveThenStops) {
    std::string tmpl_text = kv_temp_template("cwu-watch-");
    // mkdtemp writes the final name into the text it is given, so it needs a writable buffer, and
    // the folder name is copied only afterwards.
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    watch_log w;
    cwu_vnode_watch *watch =
        cwu_vnode_watch_start(pdispatch_get_main_queue(), dir.c_str(), &w, [](void *c) {
            watch_log *l = static_cast<watch_log *>(c);
            if (l->done.load()) l->after_done++;
            l->events++;
        });
    ASSERT_NE(watch, nullptr);
    // Passes when at least one event arrives after the change, since one change may cause several.
    // The predicate that stays false then drives the queue for 30 ms more, so that late events of
    // this change are not taken for the next one.
    auto step = [&](const std::function<void()> &change, const char *what) {
        int before = w.events.load();
        change();
        EXPECT_TRUE(pdispatch_main_run_until([&] { return w.events.load() > before; }, 3000))
            << what;
        pdispatch_main_run_until([] { return false; }, 30);
    };
    step([&] { close(open((dir + "/#a.mov").c_str(), O_CREAT | O_WRONLY, 0644)); }, "create");
    // Lies beside the watched folder, not in it, so creating it is no change to the folder. Having
    // the same parent also keeps the rename on one file system, where rename works.
    std::string outside = dir + ".upload";
    close(open(outside.c_str(), O_CREAT | O_WRONLY, 0644));
    step([&] { ASSERT_EQ(rename(outside.c_str(), (dir + "/#b.mov").c_str()), 0); }, "rename into");
    step([&] { ASSERT_EQ(unlink((dir + "/#a.mov").c_str()), 0); }, "remove");

    // The stop reports its end through a function on its own, and from then on the watch function
    // must not run. Both use w, which therefore has to stay alive until done is 1. An event after
    // that point would be counted in after_done.
    cwu_vnode_watch_stop(watch, &w, [](void *c) { static_cast<watch_log *>(c)->done++; });
    EXPECT_TRUE(pdispatch_main_run_until([&] { return w.done.load() == 1; }, 3000));
    EXPECT_EQ(w.after_done.load(), 0);
    EXPECT_EQ(cwu_vnode_watch_start(pdispatch_get_main_queue(), (dir + "/none").c_str(), &w,
                                    [](void *) {}),
              nullptr);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

} // namespace
