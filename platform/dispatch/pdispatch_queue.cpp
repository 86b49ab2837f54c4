/*
 * Implements the queues as locked task lists that differ in who empties them: a thread per serial
 * queue, a shared pool for the global queue, and the main thread's own drain calls for the main
 * queue. Submission appends under the queue's lock and then wakes the consumer through a condition
 * variable or, for the main queue, an eventfd. Synchronous and delayed calls are built on the
 * asynchronous one: the first waits for a wrapper task to finish, the second has a timer thread
 * submit when the deadline passes. Tasks run with no queue lock held, so they may submit more
 * work.
 */
#include "pdispatch.h"
#include "pdispatch_internal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

enum queue_kind { KIND_MAIN, KIND_GLOBAL, KIND_SERIAL };

struct task {
    pdispatch_function function;
    void *context;
};

} // namespace

struct pdispatch_queue {
    queue_kind kind;
    // Starts with the creator's reference; only serial queues count, the static ones ignore retain
    // and release.
    std::atomic<int32_t> refs{1};
    char label[256];
    // Guards tasks and released.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<task> tasks;
    bool released = false; // serial: the last reference is gone
    int event_fd = -1;     // main: readable while tasks wait
};

namespace {

// Set only while _run is executing a task, so it is null on a thread outside any task.
thread_local pdispatch_queue *tls_current = nullptr;
std::atomic<int> g_serial_threads{0};

// Process-wide objects are never destroyed: detached threads may still use
// them while the process exits.
pdispatch_queue *_new_queue(queue_kind kind, const char *label) {
    pdispatch_queue *q = new pdispatch_queue;
    q->kind = kind;
    // A null label becomes empty, and one over 255 bytes is cut.
    snprintf(q->label, sizeof q->label, "%s", label ? label : "");
    return q;
}

void _run(pdispatch_queue *q, const task &t) {
    // Runs can nest: a serial task that submits synchronously to the global queue runs that
    // function right here, and the serial queue must be current again afterwards.
    pdispatch_queue *saved = tls_current;
    tls_current = q;
    t.function(t.context);
    tls_current = saved;
}

// ---- serial queues

void _serial_loop(pdispatch_queue *q) {
    pbase_set_thread_name(q->label);
    for (;;) {
        task t;
        {
            std::unique_lock<std::mutex> lock(q->mu);
            q->cv.wait(lock, [q] { return !q->tasks.empty() || q->released; });
            // Reached with no tasks only after release, so whatever was queued before the release
            // still runs.
            if (q->tasks.empty()) break; // released and idle
            t = q->tasks.front();
            q->tasks.pop_front();
        }
        _run(q, t);
    }
    // Leaving the block gave the lock back, so the mutex is not held when it is destroyed.
    delete q;
    // Counted down after the delete, so a thread that has left the count no longer has a queue to
    // free.
    g_serial_threads.fetch_sub(1);
}

// ---- global queue: a fixed pool

void _global_loop(pdispatch_queue *q, int index) {
    char name[16];
    snprintf(name, sizeof name, "global-%d", index);
    pbase_set_thread_name(name);
    for (;;) {
        task t;
        {
            std::unique_lock<std::mutex> lock(q->mu);
            q->cv.wait(lock, [q] { return !q->tasks.empty(); });
            t = q->tasks.front();
            q->tasks.pop_front();
        }
        _run(q, t);
    }
}

pdispatch_queue *_global(void) {
    static pdispatch_queue *q = [] {
        pdispatch_queue *g = _new_queue(KIND_GLOBAL, "global");
        // May be 0 when the number is unknown. The pool is kept between 4 and 8 threads: 0 gives
        // 4, 6 gives 6 and 32 gives 8.
        unsigned n = std::thread::hardware_concurrency();
        if (n < 4) n = 4;
        if (n > 8) n = 8;
        for (unsigned i = 0; i < n; i++)
            std::thread(_global_loop, g, static_cast<int>(i)).detach();
        return g;
    }();
    return q;
}

// ---- main queue

std::atomic<bool> g_main_stop{false};

pdispatch_queue *_main(void) {
    static pdispatch_queue *q = [] {
        pdispatch_queue *m = _new_queue(KIND_MAIN, "main");
        // Non-blocking, because a drain also reads the descriptor when nothing was written to it.
        m->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m->event_fd < 0) _pdispatch_fatal("cannot create the main queue's eventfd");
        return m;
    }();
    return q;
}

void _main_wake(pdispatch_queue *m) {
    uint64_t one = 1;
    while (write(m->event_fd, &one, sizeof one) < 0) {
        if (errno == EINTR) continue;
        // EAGAIN: the counter is full, so the descriptor is readable anyway.
        if (errno == EAGAIN) return;
        _pdispatch_fatal("cannot wake the main queue");
    }
}

// ---- delayed submission: one timer thread over a deadline heap

struct timed_task {
    std::chrono::steady_clock::time_point due;
    // Orders tasks with equal deadlines by submission.
    uint64_t seq;
    pdispatch_queue *queue;
    task t;
    // Used by std::greater to put the earliest deadline at the top of the heap, where
    // priority_queue would otherwise keep the latest.
    bool operator>(const timed_task &o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

struct timer_state {
    std::mutex mu;
    std::condition_variable cv;
    std::priority_queue<timed_task, std::vector<timed_task>, std::greater<timed_task>> heap;
    uint64_t seq = 0;
};

void _timer_loop(timer_state *ts) {
    pbase_set_thread_name("dispatch-timer");
    std::unique_lock<std::mutex> lock(ts->mu);
    for (;;) {
        if (ts->heap.empty()) {
            ts->cv.wait(lock);
            continue;
        }
        // A copy, since the entry is popped before it is used. Each wait goes back to the start of
        // the loop, because an earlier deadline may have been pushed meanwhile.
        timed_task top = ts->heap.top();
        if (std::chrono::steady_clock::now() < top.due) {
            ts->cv.wait_until(lock, top.due);
            continue;
        }
        ts->heap.pop();
        // Submitting takes the target queue's lock; the timer's lock is not held across it, so
        // callers can add delayed tasks meanwhile.
        lock.unlock();
        pdispatch_async_f(top.queue, top.t.context, top.t.function);
        // Gives back the reference taken in pdispatch_after_f. It must follow the submission: if
        // it is the last one, the queue still runs the task just added.
        pdispatch_release(top.queue);
        lock.lock();
    }
}

timer_state *_timer(void) {
    static timer_state *ts = [] {
        timer_state *s = new timer_state;
        std::thread(_timer_loop, s).detach();
        return s;
    }();
    return ts;
}

// ---- synchronous submission

struct sync_step {
    task t;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

void _sync_step(void *context) {
    sync_step *s = static_cast<sync_step *>(context);
    s->t.function(s->t.context);
    // Notifying under the lock matters: the waiter cannot see done and destroy this object until
    // the lock is given back, after the last use of it here.
    std::lock_guard<std::mutex> lock(s->mu);
    s->done = true;
    s->cv.notify_one();
}

} // namespace

[[noreturn]] void _pdispatch_fatal(const char *what) {
    fprintf(stderr, "pdispatch: %s: %s\n", what, strerror(errno));
    fflush(stderr);
    abort();
}

pdispatch_queue *pdispatch_get_main_queue(void) {
    return _main();
}
pdispatch_queue *pdispatch_get_global_queue(void) {
    return _global();
}

pdispatch_queue *pdispatch_queue_create(const char *label) {
    pdispatch_queue *q = _new_queue(KIND_SERIAL, label);
    // Counted before the thread starts, so its decrement cannot come first.
    g_serial_threads.fetch_add(1);
    std::thread(_serial_loop, q).detach();
    return q;
}

void pdispatch_retain(pdispatch_queue *queue) {
    if (queue->kind != KIND_SERIAL) return;
    int32_t old = queue->refs.fetch_add(1);
    PD_ASSERT(old > 0);
}

void pdispatch_release(pdispatch_queue *queue) {
    if (queue->kind != KIND_SERIAL) return;
    int32_t old = queue->refs.fetch_sub(1);
    // Catches a release too many, as long as the queue has not been freed yet.
    PD_ASSERT(old > 0);
    if (old != 1) return;
    // The thread finishes what is queued, then frees the queue; nothing here
    // touches the queue after the lock is given back.
    std::lock_guard<std::mutex> lock(queue->mu);
    queue->released = true;
    queue->cv.notify_one();
}

const char *pdispatch_queue_get_label(const pdispatch_queue *queue) {
    return queue->label;
}

void pdispatch_async_f(pdispatch_queue *queue, void *context, pdispatch_function function) {
    PD_ASSERT(function);
    // Read before the lock: once it is given back a serial queue may be gone.
    const bool main = queue->kind == KIND_MAIN;
    {
        // A released serial queue still takes tasks from its own running task:
        // its thread drains them before it ends.
        std::lock_guard<std::mutex> lock(queue->mu);
        queue->tasks.push_back(task{function, context});
        if (!main) queue->cv.notify_one();
    }
    // The task is already in the list, so a drain woken by this finds it. The main queue is never
    // freed and can be used after unlocking.
    if (main) _main_wake(queue);
}

void pdispatch_sync_f(pdispatch_queue *queue, void *context, pdispatch_function function) {
    PD_ASSERT(function);
    if (queue->kind == KIND_GLOBAL) {
        // Running inline needs no free worker, so a pool task may do this without waiting on its
        // own pool.
        _run(queue, task{function, context});
        return;
    }
    // Either wait could never end: the queue is busy with the caller.
    PD_ASSERT(tls_current != queue);
    PD_ASSERT(!(queue->kind == KIND_MAIN && pdispatch_is_main_thread()));
    sync_step s;
    s.t = task{function, context};
    pdispatch_async_f(queue, &s, _sync_step);
    std::unique_lock<std::mutex> lock(s.mu);
    s.cv.wait(lock, [&s] { return s.done; });
}

void pdispatch_after_f(int64_t delay_us, pdispatch_queue *queue, void *context,
                       pdispatch_function function) {
    PD_ASSERT(function);
    if (delay_us < 0) delay_us = 0;
    timer_state *ts = _timer();
    // Keeps a serial queue alive while its task waits in the heap, even if the caller releases it
    // at once.
    pdispatch_retain(queue);
    std::lock_guard<std::mutex> lock(ts->mu);
    auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
    ts->heap.push(timed_task{due, ts->seq++, queue, task{function, context}});
    // Lets the timer thread look at the top again, as this deadline may be earlier than the one it
    // sleeps on.
    ts->cv.notify_one();
}

bool pdispatch_is_main_thread(void) {
    // On Linux the initial thread's id equals the process id.
    return gettid() == getpid();
}

pdispatch_queue *pdispatch_get_current_queue(void) {
    return tls_current;
}

int pdispatch_main_fd(void) {
    return _main()->event_fd;
}

int pdispatch_main_drain(void) {
    PD_ASSERT(pdispatch_is_main_thread());
    pdispatch_queue *m = _main();
    // Reset the descriptor before taking tasks: a task queued after this point
    // makes it readable again.
    uint64_t value;
    // One read clears the whole counter, however many wakes were added. An empty counter fails
    // with EAGAIN, which ends the loop.
    while (read(m->event_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
    size_t waiting;
    {
        std::lock_guard<std::mutex> lock(m->mu);
        // Fixes the size of this step: with 3 tasks waiting, a fourth queued by the first stays
        // for the next drain.
        waiting = m->tasks.size();
    }
    // One task at a time, so that a nested drain inside a task keeps the order.
    int ran = 0;
    for (size_t i = 0; i < waiting; i++) {
        task t;
        {
            std::lock_guard<std::mutex> lock(m->mu);
            // A nested drain may already have taken the tasks counted above.
            if (m->tasks.empty()) break;
            t = m->tasks.front();
            m->tasks.pop_front();
        }
        _run(m, t);
        ran++;
    }
    return ran;
}

int pdispatch_main_run_once(int timeout_ms) {
    PD_ASSERT(pdispatch_is_main_thread());
    struct pollfd p = {pdispatch_main_fd(), POLLIN, 0};
    int n = poll(&p, 1, timeout_ms);
    if (n < 0 && errno != EINTR) _pdispatch_fatal("cannot wait for the main queue");
    // A timeout and an interrupting signal both count as no tasks run.
    return n > 0 ? pdispatch_main_drain() : 0;
}

void pdispatch_main_run(void) {
    // The exchange uses up the stop request, so the loop can be run again later. A stop made
    // before the run returns at once without draining.
    while (!g_main_stop.exchange(false))
        pdispatch_main_run_once(-1);
}

void pdispatch_main_stop(void) {
    g_main_stop.store(true);
    // Comes after the store, so the loop woken from its endless poll sees the flag.
    _main_wake(_main());
}

bool pdispatch_main_run_until(bool (*predicate)(void *context), void *context, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (predicate(context)) return true;
        auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
        // One last look, for a predicate that turned true as the time ran out.
        if (left_us <= 0) return predicate(context);
        // Rounds up to whole milliseconds: 1500 microseconds become 2, and a remainder under one
        // millisecond does not turn into a busy loop of zero waits.
        int left = static_cast<int>((left_us + 999) / 1000);
        // Short waits: the predicate may turn true on another thread without
        // a main-queue task.
        pdispatch_main_run_once(left < 10 ? static_cast<int>(left) : 10);
    }
}

int pdispatch_serial_thread_count(void) {
    return g_serial_threads.load();
}
