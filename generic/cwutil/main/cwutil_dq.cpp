/*
 * Runs queued functions one at a time, either on a thread the queue owns or by handing them to a
 * platform dispatch queue. An own-thread queue is a linked list: producers append through tail,
 * and its single worker thread takes tasks from head. The producer that finds the list empty
 * writes the eventfd, and the worker reads it only after it has emptied the list. A synchronous
 * call is an ordinary task whose record sits on the waiting caller's stack. The typed posts and
 * the write watch bypass these queues and go straight to the platform layer.
 */
#include "cwutil_dq.h"
#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <tuple>

#include <sys/eventfd.h>
#include <unistd.h>

const cwu_class cwu_dq_queue_class = {"cwu_dq_queue", nullptr};

// The own-thread queue whose task runs on the calling thread.
static thread_local cwu_dq_queue *tls_queue = nullptr;

// Last step of both forms. A wrapper has wake_fd -1 and so no descriptor to close. Nothing may
// touch the queue after super_dealloc.
static void _queue_free(cwu_dq_queue *me) {
    if (me->wake_fd >= 0) close(me->wake_fd);
    int err = pthread_mutex_destroy(&me->lock);
    CWU_ASSERT(!err);
    me->super_dealloc(me);
}

static void _wake(cwu_dq_queue *me) {
    uint64_t one = 1;
    // A write interrupted by a signal is tried again: a lost wake-up would leave the worker asleep
    // with a task waiting.
    while (write(me->wake_fd, &one, sizeof one) < 0) {
        if (errno != EINTR)
            CWU_FATAL(cwu_err_from_errno(), "cannot add true event to the queue's eventfd");
    }
}

static void _queue_dealloc(void *obj) {
    cwu_dq_queue *me = static_cast<cwu_dq_queue *>(obj);
    if (me->dispatch_queue) {
        pdispatch_release(me->dispatch_queue);
        _queue_free(me);
        return;
    }
    // An idle own-thread queue: its thread is waiting (or about to) on the
    // descriptor. It alone closes the descriptor and frees the record.
    me->stop.store(true);
    _wake(me);
}

static int32_t _queue_thread(void *arg) {
    cwu_dq_queue *me = static_cast<cwu_dq_queue *>(arg);
    tls_queue = me;
    // True while the list is empty. Tasks that pile up behind a running one cost no further
    // eventfd read, as wait stays false until tail has been cleared.
    bool wait = true;
    for (;;) {
        if (wait) {
            uint64_t v;
            while (read(me->wake_fd, &v, sizeof v) < 0) {
                if (errno != EINTR) CWU_FATAL(cwu_err_from_errno(), "eventfd wait error");
            }
            if (me->stop.load()) {
                _queue_free(me);
                return 0;
            }
        }
        cwu_dq_task *entry = me->head.load();
        CWU_ASSERT(entry);
        entry->function(entry->context);

        // head is cleared before tail is given up below. Once tail is null a producer may store a
        // new head at once, and clearing it afterwards would lose that task.
        me->head.exchange(nullptr);
        cwu_dq_task *next = entry->next.load();
        if (next) {
            me->head.store(next);
            wait = false;
        } else {
            cwu_dq_task *expected = entry;
            // Succeeds only while entry is still the last task. From then on the next producer
            // gets a null tail and has to write the eventfd.
            if (me->tail.compare_exchange_strong(expected, nullptr)) {
                wait = true;
            } else {
                // A producer has taken the tail and is about to link behind us.
                while (!(next = entry->next.load()))
                    cwu_thread_yield();
                me->head.store(next);
                wait = false;
            }
        }
        // No producer can still need entry here: either tail no longer points to it, or the one
        // producer that got it as prev has written its next link.
        free(entry);
        // The decision comes from this decrement alone: a count read before it
        // could change under us.
        if (me->z.counter.fetch_sub(1) == 1) {
            CWU_ASSERT(wait);
            _queue_free(me);
            return 0;
        }
    }
}

static void _queue_init(cwu_dq_queue *me) {
    cwu_obj_init(me);
    me->head.store(nullptr);
    me->tail.store(nullptr);
    me->thread = nullptr;
    me->wake_fd = -1;
    me->stop.store(false);
    me->dispatch_queue = nullptr;
    me->z.clazz = &cwu_dq_queue_class;
    // Saved before it is replaced, so that _queue_free can finish with it.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _queue_dealloc;
    int err = pthread_mutex_init(&me->lock, nullptr);
    CWU_ASSERT(!err);
}

cwu_dq_queue *cwu_dq_create(const char *name) {
    cwu_dq_queue *me = static_cast<cwu_dq_queue *>(malloc(sizeof(cwu_dq_queue)));
    if (!me) return nullptr;
    _queue_init(me);
    // Must exist before the thread starts, because reading it is the first thing the thread does.
    me->wake_fd = eventfd(0, EFD_SEMAPHORE | EFD_CLOEXEC);
    if (me->wake_fd < 0) CWU_FATAL(cwu_err_from_errno(), "cannot create the queue's eventfd");
    int rc = cwu_thread_create(&me->thread, _queue_thread, me, name, true);
    if (rc) CWU_FATAL(rc, "cannot create cwu dispatch queue thread");
    return me;
}

cwu_dq_queue *cwu_dq_create_with_dispatch_queue(pdispatch_queue *queue) {
    cwu_dq_queue *me = static_cast<cwu_dq_queue *>(malloc(sizeof(cwu_dq_queue)));
    if (!me) return nullptr;
    _queue_init(me);
    // Paired with the release in _queue_dealloc.
    pdispatch_retain(queue);
    me->dispatch_queue = queue;
    return me;
}

static void _main_dealloc(void *) {}

cwu_dq_queue *cwu_dq_main(void) {
    static cwu_once once;
    static cwu_dq_queue main_queue;
    if (cwu_once_enter(&once)) {
        _queue_init(&main_queue);
        main_queue.dispatch_queue = pdispatch_get_main_queue();
        // The record is static and its platform queue was not retained here, so _queue_dealloc
        // must not run on it.
        main_queue.z.dealloc = _main_dealloc;
        cwu_once_done(&once);
    }
    return &main_queue;
}

void cwu_dq_async_f(cwu_dq_queue *queue, void *context, cwu_dq_fn function) {
    // Wrapper form: the platform queue gets the function directly, with no task record and no
    // reference taken on the wrapper.
    if (queue->dispatch_queue) {
        pdispatch_async_f(queue->dispatch_queue, context, function);
        return;
    }
    cwu_dq_task *task = static_cast<cwu_dq_task *>(malloc(sizeof(cwu_dq_task)));
    if (!task) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    task->next.store(nullptr);
    task->context = context;
    task->function = function;
    // Taken before the task can be seen in the list; otherwise the worker could finish it and drop
    // a reference not yet counted.
    cwu_obj_retain(queue);
    // The exchange settles the order among racing producers: the second one gets the first one's
    // task as prev and links behind it. Until that link is written the list has a gap, which the
    // worker bridges by yielding.
    cwu_dq_task *prev = queue->tail.exchange(task);
    if (prev) {
        prev->next.store(task); // the thread finds it behind the previous task
        return;
    }
    // A null prev means the worker is waiting or about to wait, so nobody else writes head now. It
    // must be set before the wake-up that makes the worker load it.
    queue->head.store(task);
    _wake(queue);
}

namespace {
struct sync_step {
    cwu_dq_queue *queue;
    void *context;
    cwu_dq_fn function;
    pthread_cond_t cond;
    bool done;
};
} // namespace

static void _sync_step(void *arg) {
    sync_step *s = static_cast<sync_step *>(arg);
    s->function(s->context);
    // Copied out of s, because the caller's stack record may be gone as soon as the lock is
    // released.
    pthread_mutex_t *lock = &s->queue->lock;
    int err = pthread_mutex_lock(lock);
    CWU_ASSERT(!err);
    s->done = true;
    // Signalled with the lock held, so the caller cannot return from its wait and destroy the
    // condition while it is still in use here.
    err = pthread_cond_signal(&s->cond);
    CWU_ASSERT(!err);
    err = pthread_mutex_unlock(lock);
    CWU_ASSERT(!err);
}

void cwu_dq_sync_f(cwu_dq_queue *queue, void *context, cwu_dq_fn function) {
    // Waits that could never end: the queue is busy with this very caller.
    CWU_ASSERT(tls_queue != queue);
    if (queue->dispatch_queue) {
        CWU_ASSERT(
            !(queue->dispatch_queue == pdispatch_get_main_queue() && pdispatch_is_main_thread()));
        CWU_ASSERT(pdispatch_get_current_queue() != queue->dispatch_queue ||
                   queue->dispatch_queue == pdispatch_get_global_queue());
    }
    sync_step s;
    s.queue = queue;
    s.context = context;
    s.function = function;
    s.done = false;
    int err = pthread_cond_init(&s.cond, nullptr);
    CWU_ASSERT(!err);
    cwu_dq_async_f(queue, &s, _sync_step);
    err = pthread_mutex_lock(&queue->lock);
    CWU_ASSERT(!err);
    // done decides, not the wake-up: a step that finished before the lock was taken needs no wait,
    // and a spurious wake-up waits again.
    while (!s.done) {
        err = pthread_cond_wait(&s.cond, &queue->lock);
        CWU_ASSERT(!err);
    }
    err = pthread_mutex_unlock(&queue->lock);
    CWU_ASSERT(!err);
    err = pthread_cond_destroy(&s.cond);
    CWU_ASSERT(!err);
}

// ---- typed posts

namespace {
// The context, the values and the function of one typed post; plain scalars
// only, so that the record is freed without running a destructor.
template <class... A> struct post {
    void *context;
    std::tuple<A...> values;
    void (*function)(void *, A...);
};
} // namespace

// A is deduced from the function and from the values, so their types must match exactly. The
// lambda captures nothing and can therefore be passed as a plain function pointer; all it needs
// travels in the record, which is freed only after the call returns.
template <class... A>
static void _post(pdispatch_queue *queue, void *context, void (*function)(void *, A...),
                  A... values) {
    post<A...> *p = static_cast<post<A...> *>(malloc(sizeof(post<A...>)));
    if (!p) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    new (p) post<A...>{context, std::tuple<A...>(values...), function};
    pdispatch_async_f(queue, p, [](void *arg) {
        post<A...> *q = static_cast<post<A...> *>(arg);
        std::apply([q](A... v) { q->function(q->context, v...); }, q->values);
        free(q);
    });
}

void cwu_dispatch_async_b(pdispatch_queue *queue, void *context, uint8_t flag,
                          void (*function)(void *context, uint8_t flag)) {
    _post(queue, context, function, flag);
}

void cwu_dispatch_async_i(pdispatch_queue *queue, void *context, int32_t value,
                          void (*function)(void *context, int32_t value)) {
    _post(queue, context, function, value);
}

void cwu_dispatch_async_ii(pdispatch_queue *queue, void *context, int32_t value1, int32_t value2,
                           void (*function)(void *context, int32_t value1, int32_t value2)) {
    _post(queue, context, function, value1, value2);
}

void cwu_dispatch_async_if(pdispatch_queue *queue, void *context, int32_t value, float number,
                           void (*function)(void *context, int32_t value, float number)) {
    _post(queue, context, function, value, number);
}

// ---- write watch

struct cwu_vnode_watch {
    pdispatch_source *source;
    void *done_context;
    void (*done)(void *context);
};

cwu_vnode_watch *cwu_vnode_watch_start(pdispatch_queue *queue, const char *path, void *context,
                                       void (*handler)(void *context)) {
    pdispatch_source *source = pdispatch_source_create_write(path, queue, context, handler);
    if (!source) return nullptr;
    cwu_vnode_watch *w = static_cast<cwu_vnode_watch *>(malloc(sizeof(cwu_vnode_watch)));
    if (!w) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    w->source = source;
    w->done_context = nullptr;
    w->done = nullptr;
    return w;
}

// Runs once the source is cancelled and frees the watch after done, so a watch must not be used
// again once it was passed to cwu_vnode_watch_stop.
static void _watch_cancelled(void *arg) {
    cwu_vnode_watch *w = static_cast<cwu_vnode_watch *>(arg);
    if (w->done) w->done(w->done_context);
    free(w);
}

void cwu_vnode_watch_stop(cwu_vnode_watch *watch, void *context, void (*done)(void *context)) {
    // Both fields are set before the cancel, since _watch_cancelled may read them on the queue
    // right away.
    watch->done_context = context;
    watch->done = done;
    pdispatch_source_cancel(watch->source, watch, _watch_cancelled);
}
