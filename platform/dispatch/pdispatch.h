// The platform dispatch layer: serial, global and main queues with
// asynchronous, synchronous and delayed submission, and write-event sources on
// folders (over inotify).
//
// Queues:
// - The main queue: one per process. Its tasks run on the main thread (the
//   process's initial thread), in submission order, whenever that thread
//   drains it: pdispatch_main_run() for a headless program, or one
//   pdispatch_main_drain() each time pdispatch_main_fd() turns readable when
//   another event loop (Qt's) owns the main thread.
// - The global default-priority queue: a fixed pool of worker threads; tasks
//   may run concurrently and in any order.
// - Serial queues: one thread per queue; tasks run one after another in
//   submission order. A serial queue released by its creator still runs the
//   tasks queued before, then its thread ends.
//
// The main and global queues are static: retain and release do nothing on them.
// Programming errors (a synchronous submission that could never finish, a
// source cancelled twice, draining the main queue off the main thread) stop
// the program with an assertion.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

typedef void (*pdispatch_function)(void *context);

struct pdispatch_queue;
struct pdispatch_source;

pdispatch_queue *pdispatch_get_main_queue(void);
pdispatch_queue *pdispatch_get_global_queue(void);

// A new serial queue with its own thread named after the label (the kernel
// keeps the first 15 bytes of it). Returns one reference.
pdispatch_queue *pdispatch_queue_create(const char *label);
void pdispatch_retain(pdispatch_queue *queue);
void pdispatch_release(pdispatch_queue *queue);
// The label given at creation ("main" and "global" for the static queues).
const char *pdispatch_queue_get_label(const pdispatch_queue *queue);

// Queues function(context) and returns at once.
void pdispatch_async_f(pdispatch_queue *queue, void *context, pdispatch_function function);
// Runs function(context) on the queue and returns after it has finished (on
// the global queue it runs on the calling thread). Submitting synchronously to
// the queue whose task is running on the calling thread, or to the main queue
// from the main thread, is a programming error and stops the program.
void pdispatch_sync_f(pdispatch_queue *queue, void *context, pdispatch_function function);
// Queues function(context) on the queue once delay_us microseconds have passed
// on the monotonic clock (a negative delay counts as 0). The queue is retained
// until then.
void pdispatch_after_f(int64_t delay_us, pdispatch_queue *queue, void *context,
                       pdispatch_function function);

// True on the process's initial thread, the one that drains the main queue.
bool pdispatch_is_main_thread(void);
// The queue whose task is running on the calling thread, or null.
pdispatch_queue *pdispatch_get_current_queue(void);

// Main queue drain, on the main thread only.
// A descriptor that is readable while the main queue has tasks waiting; an
// outside event loop watches it (for example with a QSocketNotifier) and calls
// pdispatch_main_drain when it fires. Never closed.
int pdispatch_main_fd(void);
// One drain step: runs the tasks that are waiting when it starts (tasks they
// queue run at the next step) and returns how many ran.
int pdispatch_main_drain(void);
// Waits up to timeout_ms (-1: no limit) for main-queue tasks, then drains
// once. Returns the number of tasks run.
int pdispatch_main_run_once(int timeout_ms);
// Drains the main queue until pdispatch_main_stop is called.
void pdispatch_main_run(void);
// Makes pdispatch_main_run return after its current step; any thread may call it.
void pdispatch_main_stop(void);

// Test helper: drains the main queue until predicate(context) is true or
// timeout_ms have passed; the predicate is checked on the main thread before
// the first step, after each one and at least every 10 ms. Returns the
// predicate's last answer.
//
//   bool done = false;
//   start_work_that_ends_on_the_main_queue(&done);
//   ASSERT_TRUE(pdispatch_main_run_until([&] { return done; }, 5000));
bool pdispatch_main_run_until(bool (*predicate)(void *context), void *context, int timeout_ms);
template <class F, class = std::enable_if_t<std::is_invocable_r_v<bool, F &>>>
bool pdispatch_main_run_until(F &&predicate, int timeout_ms) {
    auto call = [](void *c) -> bool { return (*static_cast<std::remove_reference_t<F> *>(c))(); };
    return pdispatch_main_run_until(call, static_cast<void *>(&predicate), timeout_ms);
}

// Number of serial-queue threads currently alive (for tests and diagnostics).
int pdispatch_serial_thread_count(void);

// Write-event source. On a folder, an event is an entry created, removed or
// renamed into or out of it (not a write into a file inside it); on another
// file, a write into it. Events that arrive while a call of the handler is
// already queued fold into that call, and an overflow of the kernel's event
// queue counts as an event. Returns null with errno set when the path cannot
// be watched. The handler runs handler(context) on the queue, which is
// retained by the source.
pdispatch_source *pdispatch_source_create_write(const char *path, pdispatch_queue *queue,
                                                void *context, pdispatch_function handler);
// Stops the source. No event handler starts after this call; once the last
// running one has returned, cancel_handler(cancel_context) runs on the queue
// (when not null) and the source is freed. The caller must not use the source
// after this call; cancelling twice stops the program.
void pdispatch_source_cancel(pdispatch_source *source, void *cancel_context,
                             pdispatch_function cancel_handler);

// Whether a buffer of inotify records read from a watch holds an event of the
// mask (or an overflow). Records that do not fit the buffer end the scan.
bool pdispatch_inotify_batch_has_event(const void *buffer, long length, uint32_t mask);
