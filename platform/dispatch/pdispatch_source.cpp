// Write-event sources over inotify. One watcher thread waits on every
// source's inotify descriptor with epoll; a burst of records read at once
// becomes at most one queued handler call. The watcher thread alone adds,
// removes and closes the descriptors.
#include "pdispatch.h"
#include "pdispatch_internal.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// The flags below mu change only under it. queue, context, handler, fd and mask are filled in
// before the descriptor joins the epoll set and stay fixed after that. The struct holds one
// reference on queue, which _finish_step gives back just before it frees the struct.
struct pdispatch_source {
    pdispatch_queue *queue;
    void *context;
    pdispatch_function handler;
    void *cancel_context = nullptr;
    pdispatch_function cancel_handler = nullptr;
    int fd;
    uint32_t mask;
    std::mutex mu;
    bool pending = false;   // a handler call is queued
    // A count and not a flag: pending is cleared before the handler runs, so on a concurrent queue
    // a second call can start while the first is still busy.
    int running = 0;        // handler calls running
    bool cancelled = false; // no handler call starts any more
    bool closed = false;    // the watcher has dropped the descriptor
    bool finishing = false; // the cancel step is queued
};

namespace {

// IN_MODIFY is left out, so writing into a file inside the folder raises nothing. A rename within
// the folder yields both a moved-from and a moved-to record.
const uint32_t FOLDER_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
const uint32_t FILE_MASK = IN_MODIFY;

// mu guards removals alone. Both descriptors are set before the thread starts and are not changed
// later.
struct watcher {
    int epoll_fd;
    int control_fd;
    std::mutex mu;
    std::vector<pdispatch_source *> removals;
};

// Last step of a source, run on its own queue. The cancel handler goes first, while the queue
// reference is still held.
void _finish_step(void *context) {
    pdispatch_source *src = static_cast<pdispatch_source *>(context);
    if (src->cancel_handler) src->cancel_handler(src->cancel_context);
    pdispatch_release(src->queue);
    delete src;
}

// Queues the cancel step once the source is cancelled, closed and idle.
// Called with the source's lock held; returns whether to queue it.
bool _ready_to_finish(pdispatch_source *src) {
    if (!src->cancelled || !src->closed || src->pending || src->running || src->finishing)
        return false;
    src->finishing = true;
    return true;
}

void _event_step(void *context) {
    pdispatch_source *src = static_cast<pdispatch_source *>(context);
    bool run;
    {
        std::lock_guard<std::mutex> lock(src->mu);
        // Cleared before the handler runs, so an event that arrives during the call queues another
        // call instead of being folded into one that may have looked already.
        src->pending = false;
        run = !src->cancelled;
        // Adds 1 or 0. The count rises under the same lock that tested cancelled, so a cancel that
        // comes later finds the started call counted and its cancel step waits for the handler to
        // return.
        src->running += run;
    }
    if (run) src->handler(src->context);
    bool finish;
    {
        std::lock_guard<std::mutex> lock(src->mu);
        src->running -= run;
        finish = _ready_to_finish(src);
    }
    if (finish) pdispatch_async_f(src->queue, src, _finish_step);
}

// While a call is pending, further events add nothing: that call has not started, so it will see
// their effects too.
void _signal(pdispatch_source *src) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(src->mu);
        if (!src->cancelled && !src->pending) {
            src->pending = true;
            post = true;
        }
    }
    if (post) pdispatch_async_f(src->queue, src, _event_step);
}

void _drain_source(pdispatch_source *src) {
    alignas(struct inotify_event) char buf[16384];
    bool hit = false;
    for (;;) {
        // The descriptor is non-blocking, so once the records are used up read fails with EAGAIN
        // and the loop ends. Reading goes on after a hit, or the leftover records would wake epoll
        // again for the same burst.
        ssize_t n = read(src->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (pdispatch_inotify_batch_has_event(buf, n, src->mask)) hit = true;
    }
    if (hit) _signal(src);
}

void _watch_loop(watcher *w) {
    pbase_set_thread_name("dispatch-watch");
    struct epoll_event events[32];
    for (;;) {
        int n = epoll_wait(w->epoll_fd, events, 32, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            _pdispatch_fatal("cannot wait for folder events");
        }
        // Sources removed below are still alive during this pass: they are
        // freed only after the watcher has marked them closed.
        for (int i = 0; i < n; i++) {
            // A null pointer marks the control eventfd; sources carry their own address.
            if (events[i].data.ptr == nullptr) {
                uint64_t v;
                // One read resets the eventfd counter, so several cancels may share a wake-up. It
                // must come before the swap below: a cancel pushes first and writes second, so a
                // push that misses this swap still leaves a wake-up for the next pass.
                while (read(w->control_fd, &v, sizeof v) < 0 && errno == EINTR) {
                }
                continue;
            }
            _drain_source(static_cast<pdispatch_source *>(events[i].data.ptr));
        }
        std::vector<pdispatch_source *> removals;
        {
            std::lock_guard<std::mutex> lock(w->mu);
            removals.swap(w->removals);
        }
        for (pdispatch_source *src : removals) {
            epoll_ctl(w->epoll_fd, EPOLL_CTL_DEL, src->fd, nullptr);
            close(src->fd);
            bool finish;
            {
                std::lock_guard<std::mutex> lock(src->mu);
                src->closed = true;
                finish = _ready_to_finish(src);
            }
            // With a handler call still queued or running, finish is false here and _event_step
            // queues the cancel step later.
            if (finish) pdispatch_async_f(src->queue, src, _finish_step);
        }
    }
}

// The static initializer runs once even if threads race to the first call. The watcher and its
// detached thread live until the process ends.
watcher *_watcher(void) {
    static watcher *w = [] {
        watcher *x = new watcher;
        x->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        x->control_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (x->epoll_fd < 0 || x->control_fd < 0)
            _pdispatch_fatal("cannot create the folder watcher");
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        if (epoll_ctl(x->epoll_fd, EPOLL_CTL_ADD, x->control_fd, &ev) < 0)
            _pdispatch_fatal("cannot create the folder watcher");
        std::thread(_watch_loop, x).detach();
        return x;
    }();
    return w;
}

} // namespace

bool pdispatch_inotify_batch_has_event(const void *buffer, long length, uint32_t mask) {
    const char *p = static_cast<const char *>(buffer);
    long off = 0;
    const long head = static_cast<long>(sizeof(struct inotify_event));
    while (length - off >= head) {
        struct inotify_event ev;
        // Copied out because the caller's buffer need not be aligned for the struct.
        memcpy(&ev, p + off, sizeof ev);
        // Compares with the bytes left rather than adding len to off, so a huge len cannot wrap.
        // With 16 bytes in all and len 0xffffffff, 0 bytes are left and the scan stops.
        if (ev.len > static_cast<uint32_t>(length - off - head)) break;
        // An overflow record means the kernel dropped events, and a wanted one may be among them,
        // so it counts as a hit.
        if (ev.mask & (mask | IN_Q_OVERFLOW)) return true;
        off += head + static_cast<long>(ev.len);
    }
    return false;
}

pdispatch_source *pdispatch_source_create_write(const char *path, pdispatch_queue *queue,
                                                void *context, pdispatch_function handler) {
    PD_ASSERT(path && queue && handler);
    struct stat st;
    if (stat(path, &st) < 0) return nullptr;
    uint32_t mask = S_ISDIR(st.st_mode) ? FOLDER_MASK : FILE_MASK;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    if (inotify_add_watch(fd, path, mask) < 0) {
        // close may change errno, and the caller reads it to learn why the watch failed.
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    pdispatch_source *src = new pdispatch_source;
    src->queue = queue;
    pdispatch_retain(queue);
    src->context = context;
    src->handler = handler;
    src->fd = fd;
    src->mask = mask;
    watcher *w = _watcher();
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.ptr = src;
    // The watcher may report on src as soon as this succeeds, even before the function returns, so
    // each field it uses is set above.
    if (epoll_ctl(w->epoll_fd, EPOLL_CTL_ADD, fd, &ev) < 0) {
        int e = errno;
        close(fd);
        pdispatch_release(queue);
        delete src;
        errno = e;
        return nullptr;
    }
    return src;
}

// May be called once per source. A handler call already running goes on; the cancel handler
// follows on the source's queue after it returns.
void pdispatch_source_cancel(pdispatch_source *source, void *cancel_context,
                             pdispatch_function cancel_handler) {
    {
        std::lock_guard<std::mutex> lock(source->mu);
        PD_ASSERT(!source->cancelled);
        source->cancel_context = cancel_context;
        source->cancel_handler = cancel_handler;
        source->cancelled = true;
    }
    watcher *w = _watcher();
    {
        std::lock_guard<std::mutex> lock(w->mu);
        // From here the watcher may close the source and have it freed, so source is not touched
        // again. cancelled is set before the push because the watcher tests it once it has closed
        // the descriptor.
        w->removals.push_back(source);
    }
    uint64_t one = 1;
    while (write(w->control_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
