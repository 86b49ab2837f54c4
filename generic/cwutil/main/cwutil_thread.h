// Named threads, recursive critical sections, polls and sleeps against the
// monotonic clock, counting semaphores, and the object slot block through
// which one thread hands objects to another.
#pragma once

#include "cwutil_obj.h"

#include <atomic>
#include <cstdint>

#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

typedef int32_t (*cwu_thread_fn)(void *argument);

struct cwu_thread {
    pthread_t thread;
    cwu_thread_fn function;
    void *argument;
    char name[256]; // the full name; the kernel keeps its first 15 bytes
    int32_t result;
    std::atomic<uint8_t> done;
    std::atomic<uint8_t> joined;
    uint8_t auto_destroy; // detached; frees its own record when the function returns
};

// Starts function(argument) on a new thread; the record goes to *out.
// 0, CWU_ERR_ILLEGAL_ARGUMENT (null out or function) or CWU_ERR_SYSTEM (no memory, or no thread).
// An auto-destroy thread's record must not be used once the function may have returned.
[[nodiscard]] int cwu_thread_create(cwu_thread **out, cwu_thread_fn function, void *argument,
                                    const char *name, bool auto_destroy);
// Joins the thread once (later calls return 0 at once); CWU_ERR_SYSTEM when the join fails.
[[nodiscard]] int cwu_thread_wait(cwu_thread *thread);
// Waits for the thread, then frees the record (kept when the wait fails: CWU_ERR_SYSTEM).
[[nodiscard]] int cwu_thread_destroy(cwu_thread *thread);
int32_t cwu_thread_get_result(const cwu_thread *thread);
bool cwu_thread_is_running(const cwu_thread *thread);
const char *cwu_thread_get_name(const cwu_thread *thread);
pthread_t cwu_thread_self(void);
pid_t cwu_getpid(void);
// Sets the calling thread's priority to 99 under its own policy; returns the
// platform's error number (0 on success; under SCHED_OTHER it fails, harmlessly).
[[nodiscard]] int cwu_thread_raise_priority(void);
// Breaks the thread out of a blocking call with SIGIO (whose handler does
// nothing, so the call fails with EINTR).
void cwu_thread_interrupt(cwu_thread *thread);

// Number of ready descriptors, 0 on time-out or interruption, or an error
// code. With count 0 it only sleeps for timeout_ms (-1: until a signal).
[[nodiscard]] int cwu_thread_poll(struct pollfd *fds, int count, int timeout_ms);

// Sleeps until a deadline taken on the monotonic clock at the call, however
// often a signal interrupts the sleep. Negative values do nothing.
void cwu_sleep_ms(int64_t ms);
void cwu_sleep_us(int64_t us);
// Sleeps about us microseconds without reading a clock; values <= 0 do nothing.
void cwu_usleep(int64_t us);

// Recursive critical section; every failure is fatal.
typedef pthread_mutex_t cwu_cs;
cwu_cs *cwu_cs_create(void);
void cwu_cs_destroy(cwu_cs *cs);
void cwu_cs_enter(cwu_cs *cs);
void cwu_cs_leave(cwu_cs *cs);

// Counting semaphore starting at 0.
typedef sem_t cwu_sem;
cwu_sem *cwu_sem_create(void);
void cwu_sem_destroy(cwu_sem *sem);
void cwu_sem_wait(cwu_sem *sem);
void cwu_sem_signal(cwu_sem *sem);

// Object slot block: three current and three pending slots. Any thread sets
// pending objects; one consumer applies them. The objects are of a class
// whose first operation slot is attach and whose third is detach.
typedef void (*obj_slots_attach_fn)(void *object, void **word1, void **word2, void *argument);
typedef void (*obj_slots_detach_fn)(void *object, int index, bool notify, void *argument);

struct obj_slots_client {
    cwu_obj z;
    obj_slots_attach_fn attach;
    void (*op2)(void *object);
    obj_slots_detach_fn detach;
};

struct obj_slots {
    std::atomic<void *> current[3];
    std::atomic<void *> pending[3];
    void *attach_words[2];
    void *spare;
};

// The pending value that asks for the current slot to be emptied.
extern void *const obj_slots_clear_marker;

void obj_slots_init(obj_slots *block);
// Makes the object (retained) or, for null, the clear marker pending at index;
// a pending object that was never applied is released.
void obj_slots_set(obj_slots *block, int index, void *object);
// Moves the pending value at index into the current slot: the current object
// gets detach (with notify) and is released; the new one gets attach (with notify).
void obj_slots_apply(obj_slots *block, int index, bool notify, void *argument);
// Releases every pending and current object and empties the slots.
void obj_slots_release(obj_slots *block);
