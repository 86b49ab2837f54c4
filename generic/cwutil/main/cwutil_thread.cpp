/*
 * Wraps POSIX threads, mutexes and semaphores in heap records, and adds sleeps, polls and a slot
 * block for passing objects between threads. A thread record is filled before the thread starts,
 * then either freed by the thread itself or kept until cwu_thread_destroy has joined it.
 * cwu_thread_interrupt works together with cwu_thread_poll: the signal makes the poll return 0
 * early. In the slot block, producers exchange objects into pending and the consumer moves them to
 * current, each stored object carrying one reference.
 */
#include "cwutil_thread.h"
#include "cwutil_err.h"
#include "cwutil_time.h"
#include "pbase_thread.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

static void *_thread_body(void *arg) {
    cwu_thread *me = static_cast<cwu_thread *>(arg);
    pbase_set_thread_name(me->name);
    bool auto_destroy = me->auto_destroy;
    // Nobody joins an auto-destroy thread, so it detaches itself to have its system resources
    // reclaimed at exit.
    if (auto_destroy) pthread_detach(pthread_self());
    int32_t result = me->function(me->argument);
    if (auto_destroy) {
        free(me);
        return nullptr;
    }
    me->result = result;
    // The result is stored before done, so a thread that reads done as 1 also sees the final
    // result.
    me->done.store(1);
    return nullptr;
}

int cwu_thread_create(cwu_thread **out, cwu_thread_fn function, void *argument, const char *name,
                      bool auto_destroy) {
    if (!out || !function) return CWU_ERR_ILLEGAL_ARGUMENT;
    // The zeroed record gives an empty name, a result of 0, and done and joined unset.
    cwu_thread *t = static_cast<cwu_thread *>(calloc(1, sizeof(cwu_thread)));
    if (!t) return CWU_ERR_SYSTEM;
    t->function = function;
    t->argument = argument;
    if (name) {
        // A longer name is cut to 255 bytes, which leaves room for the terminator.
        size_t n = strnlen(name, sizeof t->name - 1);
        memcpy(t->name, name, n);
        t->name[n] = 0;
    }
    t->auto_destroy = auto_destroy ? 1 : 0;
    *out = t;
    // An auto-destroy thread may free its record before pthread_create
    // returns: its handle goes to a local.
    pthread_t handle;
    int err = pthread_create(&handle, nullptr, _thread_body, t);
    if (err) {
        *out = nullptr;
        free(t);
        return CWU_ERR_SYSTEM;
    }
    // Only a joinable record is sure to exist still at this point, because nothing but
    // cwu_thread_destroy frees it.
    if (!auto_destroy) t->thread = handle;
    return 0;
}

int cwu_thread_wait(cwu_thread *thread) {
    CWU_ASSERT(!thread->auto_destroy);
    // A thread may be joined only once, so the flag answers later calls. Waits for the same thread
    // must not overlap, since the flag is set only after the join.
    if (thread->joined.load()) return 0;
    if (pthread_join(thread->thread, nullptr) != 0) return CWU_ERR_SYSTEM;
    thread->joined.store(1);
    return 0;
}

int cwu_thread_destroy(cwu_thread *thread) {
    CWU_ASSERT(!thread->auto_destroy);
    // The thread writes result and done into the record as its last step, so the record can be
    // freed only after the join.
    if (cwu_thread_wait(thread) != 0) return CWU_ERR_SYSTEM;
    free(thread);
    return 0;
}

int32_t cwu_thread_get_result(const cwu_thread *thread) {
    // Reads 0 until the function has returned; the value is final after a successful wait or once
    // cwu_thread_is_running gives false.
    return thread->result;
}
bool cwu_thread_is_running(const cwu_thread *thread) {
    return !thread->done.load();
}
const char *cwu_thread_get_name(const cwu_thread *thread) {
    return thread->name;
}
pthread_t cwu_thread_self(void) {
    return pthread_self();
}
pid_t cwu_getpid(void) {
    return getpid();
}

int cwu_thread_raise_priority(void) {
    int policy;
    struct sched_param param;
    // The policy is read first because pthread_setschedparam sets policy and priority together,
    // and only the priority is to change.
    int err = pthread_getschedparam(pthread_self(), &policy, &param);
    if (err) return err;
    param.sched_priority = 99;
    return pthread_setschedparam(pthread_self(), policy, &param);
}

static void _sigio_handler(int) {}

// SIGIO ends a Linux process by default: a handler that does nothing, without
// SA_RESTART, turns it into an interruption of the blocking call.
static void _install_sigio_handler(void) {
    static cwu_once once;
    if (!cwu_once_enter(&once)) return;
    struct sigaction sa;
    // The zeroed sa_flags is what leaves SA_RESTART off.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = _sigio_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, nullptr);
    cwu_once_done(&once);
}

void cwu_thread_interrupt(cwu_thread *thread) {
    // The handler must be in place before the signal is sent, or the SIGIO would end the process.
    _install_sigio_handler();
    // The thread must not have been joined yet, as its handle is invalid afterwards. A signal that
    // arrives before the thread blocks is consumed by the handler and does not cut short a later
    // call.
    pthread_kill(thread->thread, SIGIO);
}

int cwu_thread_poll(struct pollfd *fds, int count, int timeout_ms) {
    if (count == 0) {
        if (timeout_ms < 0)
            pause();
        else
            poll(nullptr, 0, timeout_ms);
        return 0;
    }
    for (;;) {
        int n = poll(fds, (nfds_t)count, timeout_ms);
        if (n >= 0) return n;
        // The retry starts again with the full timeout_ms, not with what is left of it.
        if (errno == EAGAIN) continue;
        // An interruption looks like a time-out to the caller, which has to check its own stop
        // condition after a 0.
        if (errno == EINTR) return 0;
        return CWU_ERR(cwu_err_from_errno(), "error returned by poll");
    }
}

static void _sleep_for_us(int64_t us) {
    struct timespec ts;
    ts.tv_sec = (time_t)(us / 1000000);
    // The remainder keeps tv_nsec below one second, as nanosleep requires: 2500000 us becomes 2 s
    // and 500000000 ns.
    ts.tv_nsec = (long)(us % 1000000) * 1000;
    nanosleep(&ts, nullptr);
}

void cwu_sleep_ms(int64_t ms) {
    if (ms < 0) return;
    // The deadline is fixed once, so wake-ups by signals neither shorten the sleep nor add up to a
    // longer one.
    uint64_t deadline = cwu_mtime_ms() + (uint64_t)ms;
    for (;;) {
        uint64_t now = cwu_mtime_ms();
        if (now >= deadline) return;
        _sleep_for_us((int64_t)(deadline - now) * 1000);
    }
}

void cwu_sleep_us(int64_t us) {
    if (us < 0) return;
    uint64_t deadline = cwu_mtime_us() + (uint64_t)us;
    for (;;) {
        uint64_t now = cwu_mtime_us();
        if (now >= deadline) return;
        uint64_t step = deadline - now;
        // One step is at most 268435456 us, about 268 seconds; the loop covers longer sleeps in
        // several steps.
        if (step > 0x10000000) step = 0x10000000;
        _sleep_for_us((int64_t)step);
    }
}

void cwu_usleep(int64_t us) {
    while (us > 0) {
        int64_t step = us > 0x10000000 ? 0x10000000 : us;
        struct timespec ts = {(time_t)(step / 1000000), (long)(step % 1000000) * 1000};
        // nanosleep writes the unslept time back to ts, so a retry continues with the rest of the
        // step.
        while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
        }
        us -= step;
    }
}

// ---- critical sections

static pthread_mutexattr_t g_cs_attr;

static pthread_mutexattr_t *_cs_attr(void) {
    static cwu_once once;
    if (cwu_once_enter(&once)) {
        int err = pthread_mutexattr_init(&g_cs_attr);
        // A recursive mutex lets its holder enter again, and each enter then needs its own leave.
        if (!err) err = pthread_mutexattr_settype(&g_cs_attr, PTHREAD_MUTEX_RECURSIVE);
        if (err) CWU_FATAL(cwu_err_from_errno_value(err), "cannot set mutex attributes");
        cwu_once_done(&once);
    }
    return &g_cs_attr;
}

cwu_cs *cwu_cs_create(void) {
    pthread_mutexattr_t *attr = _cs_attr();
    cwu_cs *cs = static_cast<cwu_cs *>(malloc(sizeof(cwu_cs)));
    if (!cs) CWU_FATAL(cwu_err_from_errno(), "cannot allocate memory for a critical section");
    int err = pthread_mutex_init(cs, attr);
    // The pthread functions return their error number instead of setting errno, hence the
    // conversion from a value.
    if (err) CWU_FATAL(cwu_err_from_errno_value(err), "mutex init");
    return cs;
}

void cwu_cs_destroy(cwu_cs *cs) {
    int err = pthread_mutex_destroy(cs);
    if (err) CWU_FATAL(cwu_err_from_errno_value(err), "mutex destroy");
    free(cs);
}

void cwu_cs_enter(cwu_cs *cs) {
    int err = pthread_mutex_lock(cs);
    if (err) CWU_FATAL(cwu_err_from_errno_value(err), "mutex lock");
}

void cwu_cs_leave(cwu_cs *cs) {
    int err = pthread_mutex_unlock(cs);
    if (err) CWU_FATAL(cwu_err_from_errno_value(err), "mutex unlock");
}

// ---- semaphores

cwu_sem *cwu_sem_create(void) {
    cwu_sem *sem = static_cast<cwu_sem *>(malloc(sizeof(cwu_sem)));
    if (!sem) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    // The first 0 keeps the semaphore within this process; the second is the starting count.
    if (sem_init(sem, 0, 0) != 0) CWU_FATAL(cwu_err_from_errno(), "cannot create a semaphore");
    return sem;
}

void cwu_sem_destroy(cwu_sem *sem) {
    sem_destroy(sem);
    free(sem);
}

void cwu_sem_wait(cwu_sem *sem) {
    while (sem_wait(sem) != 0) {
        // A signal restarts the wait, so cwu_thread_interrupt does not end it.
        if (errno != EINTR) CWU_FATAL(cwu_err_from_errno(), "cannot wait on a semaphore");
    }
}

void cwu_sem_signal(cwu_sem *sem) {
    if (sem_post(sem) != 0) CWU_FATAL(cwu_err_from_errno(), "cannot signal a semaphore");
}

// ---- object slots

static char g_clear_marker;
// The address of a private byte cannot equal that of an object. A pending slot thus has three
// states: null for no change, the marker for clearing, or an object.
void *const obj_slots_clear_marker = &g_clear_marker;

static bool _is_object(void *p) {
    return p && p != obj_slots_clear_marker;
}

void obj_slots_init(obj_slots *block) {
    for (int i = 0; i < 3; i++) {
        block->current[i].store(nullptr);
        block->pending[i].store(nullptr);
    }
    block->attach_words[0] = nullptr;
    block->attach_words[1] = nullptr;
    block->spare = nullptr;
}

void obj_slots_set(obj_slots *block, int index, void *object) {
    if (index < 0 || index > 2) return;
    // The reference is taken before the object becomes visible, because the consumer may apply and
    // release it at once.
    if (object) cwu_obj_retain(object);
    // The exchange hands the old value to exactly one thread, so a replaced object is released
    // once.
    void *old = block->pending[index].exchange(object ? object : obj_slots_clear_marker);
    if (_is_object(old)) cwu_obj_release(old);
}

void obj_slots_apply(obj_slots *block, int index, bool notify, void *argument) {
    if (index < 0 || index > 2) return;
    void *next = block->pending[index].exchange(nullptr);
    if (!next) return;
    // The marker is moved into current like an object; _is_object keeps it from being called or
    // released there.
    void *cur = block->current[index].exchange(next);
    if (_is_object(cur)) {
        // The old object is detached before the new one is attached, so the two are never attached
        // at this index together.
        if (notify) static_cast<obj_slots_client *>(cur)->detach(cur, index, notify, argument);
        cwu_obj_release(cur);
    }
    if (notify && _is_object(next))
        static_cast<obj_slots_client *>(next)->attach(next, &block->attach_words[0],
                                                      &block->attach_words[1], argument);
}

void obj_slots_release(obj_slots *block) {
    // References are dropped without calling detach. Each slot is left null, so a second call
    // finds nothing to release.
    for (int i = 0; i < 3; i++) {
        void *p = block->pending[i].exchange(nullptr);
        if (_is_object(p)) cwu_obj_release(p);
        void *c = block->current[i].exchange(nullptr);
        if (_is_object(c)) cwu_obj_release(c);
    }
}
