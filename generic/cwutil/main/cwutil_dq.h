// Serial work queues: functions queued on one run one after another, in the
// order queued, on one thread. Two forms behind one interface: a queue with its
// own named thread, and a wrapper around a queue of the platform dispatch
// layer. Beside them: typed posts to a platform queue and a write watch.
//
// Any number of threads may queue tasks at once. A queue holds one reference
// on itself for every task queued and not yet finished, so a queue released by
// its creator runs what was queued before, then goes away.
#pragma once

#include "cwutil_obj.h"
#include "cwutil_thread.h"
#include "pdispatch.h"

#include <atomic>
#include <cstdint>

typedef void (*cwu_dq_fn)(void *context);

struct cwu_dq_task {
    std::atomic<cwu_dq_task *> next;
    void *context;
    cwu_dq_fn function;
};

struct cwu_dq_queue {
    cwu_obj z;
    std::atomic<cwu_dq_task *> head; // runs next (the oldest)
    std::atomic<cwu_dq_task *> tail; // queued last
    cwu_thread *thread;              // own-thread form; its record is the thread's own
    pthread_mutex_t lock;            // guards the completion flags of synchronous calls
    // Own-thread form: an eventfd in semaphore mode; each write is one wake-up
    // of the thread, armed by the producer that finds the queue empty.
    int wake_fd;
    // Set by the destroy of an idle queue before its last wake-up: the thread,
    // which owns the descriptor and the record, then frees them and ends.
    std::atomic<bool> stop;
    pdispatch_queue *dispatch_queue; // wrapper form only
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class cwu_dq_queue_class;

// A queue with its own thread of that name, or null when its memory cannot be
// allocated.
cwu_dq_queue *cwu_dq_create(const char *name);
// A wrapper that retains the platform queue; null when out of memory.
cwu_dq_queue *cwu_dq_create_with_dispatch_queue(pdispatch_queue *queue);
// The process-wide wrapper of the main queue; never retained nor released.
cwu_dq_queue *cwu_dq_main(void);

void cwu_dq_async_f(cwu_dq_queue *queue, void *context, cwu_dq_fn function);
// Runs function(context) on the queue after everything queued before and
// returns when it has finished. From a task of the same queue, or to the main
// queue from the main thread, it could never return: the program stops.
void cwu_dq_sync_f(cwu_dq_queue *queue, void *context, cwu_dq_fn function);

// Typed posts: the arguments travel in a small record freed after the call.
void cwu_dispatch_async_b(pdispatch_queue *queue, void *context, uint8_t flag,
                          void (*function)(void *context, uint8_t flag));
void cwu_dispatch_async_i(pdispatch_queue *queue, void *context, int32_t value,
                          void (*function)(void *context, int32_t value));
void cwu_dispatch_async_ii(pdispatch_queue *queue, void *context, int32_t value1, int32_t value2,
                           void (*function)(void *context, int32_t value1, int32_t value2));
void cwu_dispatch_async_if(pdispatch_queue *queue, void *context, int32_t value, float number,
                           void (*function)(void *context, int32_t value, float number));

// Write watch on a file or folder (on a folder: entries created, removed or
// renamed). Each event calls handler(context) on the queue; events that come
// while a call is queued fold into it. Null when the path cannot be watched.
struct cwu_vnode_watch;
cwu_vnode_watch *cwu_vnode_watch_start(pdispatch_queue *queue, const char *path, void *context,
                                       void (*handler)(void *context));
// Stops the watch; once the last event call is over, done(context) runs on the
// queue (when given) and the watch is freed.
void cwu_vnode_watch_stop(cwu_vnode_watch *watch, void *context, void (*done)(void *context));
