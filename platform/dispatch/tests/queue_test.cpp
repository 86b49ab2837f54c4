/*
 * Tests the main, serial and global queues and delayed submission through the public calls. Tasks
 * record what they did in logs or atomic counters, and the test thread then compares order, counts
 * and threads. Main queue tasks run only while the test itself drains or runs that queue, whereas
 * serial and global queues work on threads of their own. Many contexts live on the test's stack,
 * so a test has to see its tasks finished before it returns.
 */
#include "pdispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using clk = std::chrono::steady_clock;

long ms_since(clk::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
}

bool fd_readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    // A zero timeout makes this a sample of the present state, with no waiting.
    return poll(&p, 1, 0) == 1;
}

// A log of task ids written by tasks on one queue at a time.
struct order_log {
    // The test thread reads the log while a queue thread may be appending, hence the lock and the
    // copy that snapshot returns.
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
    size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return ids.size();
    }
};

struct logged_task {
    order_log *log;
    int id;
};

// Takes over the heap-allocated task and frees it, so each logged_task must be submitted exactly
// once.
void _log_task(void *c) {
    logged_task *t = static_cast<logged_task *>(c);
    t->log->add(t->id);
    delete t;
}

void _post_logged(pdispatch_queue *q, order_log *log, int id) {
    pdispatch_async_f(q, new logged_task{log, id}, _log_task);
}

void _count(void *c) {
    static_cast<std::atomic<int> *>(c)->fetch_add(1);
}

// Tests pred before looking at the clock, then again about every millisecond. It does not drain
// the main queue, so it suits only conditions that other threads bring about.
bool wait_for(const std::function<bool()> &pred, int timeout_ms) {
    auto t0 = clk::now();
    while (!pred()) {
        if (ms_since(t0) > timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The kernel id of the thread that runs the queue's tasks.
pid_t thread_of(pdispatch_queue *q) {
    pid_t tid = 0;
    // tid is a local, which works because the sync call returns only after the function has
    // written it.
    pdispatch_sync_f(q, &tid, [](void *c) { *static_cast<pid_t *>(c) = gettid(); });
    return tid;
}

bool thread_alive(pid_t tid) {
    struct stat st;
    // Linux lists each live thread of the process under this folder, so the entry vanishes when
    // the thread ends.
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

TEST(MainQueue, DrainRunsWaitingTasksInOrderOnTheMainThread) {
    order_log log;
    for (int i = 0; i < 5; i++)
        _post_logged(pdispatch_get_main_queue(), &log, i);
    // The descriptor is readable while tasks wait and quiet once they are drained, which is what
    // lets an outside poll loop drive the main queue.
    EXPECT_TRUE(fd_readable(pdispatch_main_fd()));
    // Posting from the main thread runs nothing by itself; the log stays empty until the drain.
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(pdispatch_main_drain(), 5);
    EXPECT_EQ(log.snapshot(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(fd_readable(pdispatch_main_fd()));
    EXPECT_EQ(pdispatch_main_drain(), 0);
}

struct requeue_ctx {
    order_log log;
    int runs = 0;
};

void _requeue(void *c) {
    requeue_ctx *r = static_cast<requeue_ctx *>(c);
    EXPECT_TRUE(pdispatch_is_main_thread());
    EXPECT_EQ(pdispatch_get_current_queue(), pdispatch_get_main_queue());
    r->log.add(r->runs);
    // Calls log 0, 1 and 2. The third raises runs to 3 and does not post again, so the chain ends
    // there.
    if (++r->runs < 3) pdispatch_async_f(pdispatch_get_main_queue(), r, _requeue);
}

TEST(MainQueue, TaskQueuedByATaskRunsAtTheNextDrainStep) {
    requeue_ctx r;
    pdispatch_async_f(pdispatch_get_main_queue(), &r, _requeue);
    // A drain runs only the tasks waiting when it began. The task posted from inside is left over,
    // so three drains return 1 each and the fourth returns 0.
    EXPECT_EQ(pdispatch_main_drain(), 1);
    EXPECT_TRUE(fd_readable(pdispatch_main_fd()));
    EXPECT_EQ(pdispatch_main_drain(), 1);
    EXPECT_EQ(pdispatch_main_drain(), 1);
    EXPECT_EQ(pdispatch_main_drain(), 0);
    EXPECT_EQ(r.runs, 3);
}

TEST(MainQueue, RunReturnsAfterStopFromAnotherThread) {
    std::atomic<int> ran{0};
    std::thread t([&] {
        for (int i = 0; i < 100; i++)
            pdispatch_async_f(pdispatch_get_main_queue(), &ran, _count);
        // Posted after the 100 counts by the same thread, so the queue's order runs them all
        // before the stop.
        pdispatch_async_f(pdispatch_get_main_queue(), nullptr,
                          [](void *) { pdispatch_main_stop(); });
    });
    pdispatch_main_run();
    t.join();
    EXPECT_EQ(ran.load(), 100);
}

TEST(MainQueue, RunUntilStopsWhenThePredicateHoldsOrTimesOut) {
    std::atomic<int> ran{0};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pdispatch_async_f(pdispatch_get_main_queue(), &ran, _count);
    });
    // The count is posted from another thread while this one waits, so the wait has to wake for it
    // and test the predicate again.
    EXPECT_TRUE(pdispatch_main_run_until([&] { return ran.load() == 1; }, 5000));
    t.join();
    auto t0 = clk::now();
    // Nothing raises ran to 2, so this call can end only by its 50 ms limit.
    EXPECT_FALSE(pdispatch_main_run_until([&] { return ran.load() == 2; }, 50));
    EXPECT_GE(ms_since(t0), 50);
}

struct sync_to_main {
    std::atomic<int> value{0};
    std::atomic<bool> on_main{false};
};

TEST(MainQueue, SyncFromAnotherThreadRunsOnTheMainThreadAndWaits) {
    sync_to_main s;
    std::atomic<bool> returned{false};
    std::thread t([&] {
        pdispatch_sync_f(pdispatch_get_main_queue(), &s, [](void *c) {
            sync_to_main *m = static_cast<sync_to_main *>(c);
            m->on_main = pdispatch_is_main_thread();
            m->value = 42;
        });
        // 42 is there only if the sync call waited for the function; an early return could still
        // find 0.
        EXPECT_EQ(s.value.load(), 42);
        returned = true;
    });
    // The main queue must run before the join. Joining first would deadlock: the worker waits for
    // its function, which needs this thread to run it.
    EXPECT_TRUE(pdispatch_main_run_until([&] { return returned.load(); }, 5000));
    t.join();
    EXPECT_TRUE(s.on_main.load());
}

TEST(MainQueueDeath, SyncToTheMainQueueFromTheMainThreadStops) {
    // The threadsafe style runs the test program afresh for the dying child instead of relying on
    // a bare fork, which matters since other tests may have left threads in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(pdispatch_sync_f(pdispatch_get_main_queue(), nullptr, [](void *) {}),
                 "pdispatch_is_main_thread");
}

// The worker is started inside the death statement, so it exists in the child process, where its
// drain has to end the program with the expected message.
TEST(MainQueueDeath, DrainOffTheMainThreadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread t([] { pdispatch_main_drain(); });
            t.join();
        },
        "pdispatch_is_main_thread");
}

// Producers append numbered tasks; the queue checks that no two run at once
// and that each producer's tasks run in its order.
struct serial_check {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    // Plain ints: the serial queue's one-at-a-time rule is what orders the accesses, so a queue
    // that broke it would race here as well as raise overlaps.
    std::vector<int> last; // per producer, touched only by queue tasks
    std::atomic<int> misorders{0};
    std::atomic<bool> on_main{false};
};

struct serial_task {
    serial_check *c;
    int producer;
    int seq;
};

void _serial_task(void *p) {
    serial_task *t = static_cast<serial_task *>(p);
    serial_check *c = t->c;
    // fetch_add returns the old value, so anything but 0 means another task is between this line
    // and the fetch_sub.
    if (c->inside.fetch_add(1) != 0) c->overlaps++;
    if (pdispatch_is_main_thread()) c->on_main = true;
    // last starts at -1, so a producer's first task passes with 0 - 1 = -1. After task 4 only seq
    // 5 passes; a skipped, repeated or swapped task counts as misordered.
    if (c->last[t->producer] != t->seq - 1) c->misorders++;
    c->last[t->producer] = t->seq;
    c->inside.fetch_sub(1);
    c->done++;
    delete t;
}

TEST(SerialQueue, ManyProducersRunOneAtATimeInEachProducersOrder) {
    const int producers = 8, per = 2000;
    pdispatch_queue *q = pdispatch_queue_create("test serial");
    EXPECT_STREQ(pdispatch_queue_get_label(q), "test serial");
    serial_check c;
    c.last.assign(producers, -1);
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; p++)
        ts.emplace_back([&, p] {
            for (int i = 0; i < per; i++)
                pdispatch_async_f(q, new serial_task{&c, p, i}, _serial_task);
        });
    for (auto &t : ts)
        t.join();
    // An empty sync serves as a barrier. All 8 * 2000 = 16000 tasks were posted before the joins
    // ended, so they have run when it returns.
    pdispatch_sync_f(q, nullptr, [](void *) {});
    EXPECT_EQ(c.done.load(), producers * per);
    EXPECT_EQ(c.overlaps.load(), 0);
    EXPECT_EQ(c.misorders.load(), 0);
    EXPECT_FALSE(c.on_main.load());
    pdispatch_release(q);
}

void _slow_log(void *c) {
    // Slows each task so that the release or sync that follows the posting finds work still
    // waiting: 20 tasks take at least 40 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    _log_task(c);
}

TEST(SerialQueue, ReleasedWithTasksPendingRunsThemAllThenItsThreadEnds) {
    order_log log;
    pdispatch_queue *q = pdispatch_queue_create("released busy");
    pid_t tid = thread_of(q);
    ASSERT_TRUE(thread_alive(tid));
    for (int i = 0; i < 20; i++)
        pdispatch_async_f(q, new logged_task{&log, i}, _slow_log);
    pdispatch_release(q);
    // The log is on this stack and is compared only after the queue's thread has gone, when no
    // task can add to it any more.
    EXPECT_TRUE(wait_for([&] { return !thread_alive(tid); }, 5000));
    std::vector<int> want;
    for (int i = 0; i < 20; i++)
        want.push_back(i);
    EXPECT_EQ(log.snapshot(), want);
}

TEST(SerialQueue, IdleQueuesReleasedEndTheirThreads) {
    int before = pdispatch_serial_thread_count();
    std::vector<pid_t> tids;
    for (int i = 0; i < 50; i++) {
        pdispatch_queue *q = pdispatch_queue_create("idle");
        tids.push_back(thread_of(q));
        pdispatch_release(q);
    }
    // Released before its thread ever ran.
    for (int i = 0; i < 50; i++)
        pdispatch_release(pdispatch_queue_create("never used"));
    for (pid_t tid : tids)
        EXPECT_TRUE(wait_for([&] { return !thread_alive(tid); }, 5000));
    // At most, not equal: threads from earlier tests may still have been ending when before was
    // read, which lets the count fall below it.
    EXPECT_TRUE(wait_for([&] { return pdispatch_serial_thread_count() <= before; }, 5000));
}

TEST(SerialQueue, SyncReturnsAfterEarlierTasksAndItsFunction) {
    pdispatch_queue *q = pdispatch_queue_create("sync order");
    order_log log;
    for (int i = 0; i < 10; i++)
        pdispatch_async_f(q, new logged_task{&log, i}, _slow_log);
    logged_task *last = new logged_task{&log, 10};
    pdispatch_sync_f(q, last, _log_task);
    // Ten queued tasks plus the sync's own function make 11. A sync that overtook the queue would
    // find fewer entries.
    EXPECT_EQ(log.size(), 11u);
    EXPECT_EQ(log.snapshot().back(), 10);
    pdispatch_release(q);
}

// Each producer waits for its task before it sends the next, so at most six tasks are in play and
// c.last[p] can be checked after each call.
TEST(SerialQueue, SyncFromSeveralThreadsAtOnce) {
    pdispatch_queue *q = pdispatch_queue_create("sync many");
    serial_check c;
    c.last.assign(6, -1);
    std::vector<std::thread> ts;
    for (int p = 0; p < 6; p++)
        ts.emplace_back([&, p] {
            for (int i = 0; i < 300; i++) {
                pdispatch_sync_f(q, new serial_task{&c, p, i}, _serial_task);
                // The sync returned: this producer's task has run.
                EXPECT_EQ(c.last[p], i);
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(c.done.load(), 6 * 300);
    EXPECT_EQ(c.overlaps.load(), 0);
    EXPECT_EQ(c.misorders.load(), 0);
    pdispatch_release(q);
}

TEST(SerialQueue, ReleaseWhileManyProducersKeepPostingFinishesEveryTask) {
    // Each producer holds its own reference; the creator's goes first.
    for (int round = 0; round < 20; round++) {
        pdispatch_queue *q = pdispatch_queue_create("stress");
        pid_t tid = thread_of(q);
        std::atomic<int> ran{0};
        std::vector<std::thread> ts;
        for (int p = 0; p < 4; p++) {
            // Taken before the thread starts and before the creator's release below, so the count
            // cannot reach zero while a producer still has to post.
            pdispatch_retain(q);
            ts.emplace_back([&] {
                for (int i = 0; i < 200; i++)
                    pdispatch_async_f(q, &ran, _count);
                pdispatch_release(q);
            });
        }
        pdispatch_release(q);
        for (auto &t : ts)
            t.join();
        // The last reference may be dropped by any producer, after which the queue still has to
        // run what is left. Once its thread is gone, all 4 * 200 = 800 counts must be in.
        EXPECT_TRUE(wait_for([&] { return !thread_alive(tid); }, 5000));
        EXPECT_EQ(ran.load(), 800);
    }
}

TEST(SerialQueueDeath, SyncFromATaskOfTheSameQueueStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            pdispatch_queue *q = pdispatch_queue_create("self sync");
            pdispatch_sync_f(q, q, [](void *c) {
                // The inner sync would wait for a queue that is busy running this very task, so it
                // could never return; the library stops the program instead.
                pdispatch_sync_f(static_cast<pdispatch_queue *>(c), nullptr, [](void *) {});
            });
        },
        "tls_current != queue");
}

TEST(GlobalQueue, RunsTasksConcurrently) {
    // Four tasks that wait for each other can only finish on four threads.
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    struct ctx {
        std::atomic<int> *arrived, *finished;
    } c{&arrived, &finished};
    for (int i = 0; i < 4; i++)
        pdispatch_async_f(pdispatch_get_global_queue(), &c, [](void *p) {
            ctx *x = static_cast<ctx *>(p);
            x->arrived->fetch_add(1);
            auto t0 = clk::now();
            // The limit turns a lack of threads into a failed test rather than a hang. With three
            // threads, the first three tasks wait 5 seconds for the fourth, give up and leave
            // finished short of 4. The outer wait of 10 seconds outlasts that.
            while (x->arrived->load() < 4 && ms_since(t0) < 5000)
                std::this_thread::yield();
            if (x->arrived->load() >= 4) x->finished->fetch_add(1);
        });
    EXPECT_TRUE(wait_for([&] { return finished.load() == 4; }, 10000));
}

TEST(GlobalQueue, SyncRunsTheFunctionBeforeReturning) {
    int value = 0;
    pdispatch_sync_f(pdispatch_get_global_queue(), &value, [](void *c) {
        EXPECT_EQ(pdispatch_get_current_queue(), pdispatch_get_global_queue());
        *static_cast<int *>(c) = 7;
    });
    EXPECT_EQ(value, 7);
    // Back outside any task there is no current queue, so the sync call must not leave the global
    // queue set on this thread.
    EXPECT_EQ(pdispatch_get_current_queue(), nullptr);
}

TEST(DelayedSubmission, RunsAfterTheDelayInDeadlineOrder) {
    order_log log;
    auto t0 = clk::now();
    pdispatch_after_f(200000, pdispatch_get_main_queue(), new logged_task{&log, 2}, _log_task);
    pdispatch_after_f(100000, pdispatch_get_main_queue(), new logged_task{&log, 1}, _log_task);
    // Delays are in microseconds. The three are posted in the reverse of their deadlines, so the
    // log reads 0, 1, 2 only if deadlines decide the order. The negative delay counts as already
    // due.
    pdispatch_after_f(-5, pdispatch_get_main_queue(), new logged_task{&log, 0}, _log_task);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return log.size() >= 1; }, 5000));
    ASSERT_TRUE(pdispatch_main_run_until([&] { return log.size() >= 2; }, 5000));
    // Only the lower bound is checked, since a loaded machine may run a task late but never early.
    EXPECT_GE(ms_since(t0), 100);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return log.size() >= 3; }, 5000));
    EXPECT_GE(ms_since(t0), 200);
    EXPECT_EQ(log.snapshot(), (std::vector<int>{0, 1, 2}));
}

TEST(DelayedSubmission, KeepsAReleasedSerialQueueAliveUntilItRuns) {
    std::atomic<int> ran{0};
    pdispatch_queue *q = pdispatch_queue_create("delayed");
    pid_t tid = thread_of(q);
    pdispatch_after_f(50000, q, &ran, _count);
    pdispatch_release(q);
    // The creator's reference is gone, so the waiting delayed task is what keeps the queue and its
    // thread alive for these 50 ms.
    EXPECT_TRUE(thread_alive(tid));
    EXPECT_TRUE(wait_for([&] { return !thread_alive(tid); }, 5000));
    EXPECT_EQ(ran.load(), 1);
}

} // namespace
