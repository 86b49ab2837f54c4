// The server: the listening socket, the pool of "http server" threads that
// accept for themselves while idle and serve complete requests, and the
// "http listener" thread that reads the slow heads, watches the waits and
// drains the answered connections in one poll loop (and accepts while every
// thread is busy).
#include "cwutil_http_server.h"

#include "cwutil_err.h"
#include "cwutil_http_internal.h"
#include "cwutil_net.h"
#include "cwutil_thread.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

const cwu_class cwu_http_server_class = {"cwu_http_server", &cwu_obj_class};

// A head refused by the listener is answered and its input drained for at
// most this long before the close.
static const int _REFUSED_LINGER_MS = 2000;
static const int64_t _REFUSED_LINGER_BYTES = 1024 * 1024;
// Descriptors kept free of connections for the rest of the process.
static const int _RESERVED_DESCRIPTORS = 64;
// Accepting pauses this long when the process has no descriptor left and
// no connection can be dropped for a new one.
static const int _ACCEPT_PAUSE_MS = 100;
// The longest single wait of the listener's poll.
static const int _POLL_MAX_MS = 1000;

// One connection known to the listener: its head being read, or its refusal
// being drained; then, once complete, waiting for and served by a thread.
struct _conn {
    int fd;
    bool draining;
    int64_t accepted_ms;
    int64_t active_ms; // last time bytes arrived
    int64_t drain_deadline_ms;
    int64_t drained;
    int64_t drain_limit;
    _cwu_http_head_reader reader;
    cwu_http_request request;
};

static _conn *_conn_create(int fd, const cwu_saddr *peer, const cwu_http_limits *limits) {
    _conn *c = static_cast<_conn *>(malloc(sizeof(_conn)));
    if (!c) return nullptr;
    c->fd = fd;
    c->draining = false;
    c->accepted_ms = c->active_ms = _cwu_http_now_ms();
    c->drain_deadline_ms = 0;
    c->drained = 0;
    c->drain_limit = 0;
    _cwu_http_head_reader_init(&c->reader, nullptr, 0);
    cwu_http_request_init(&c->request, fd, peer);
    c->request.io_timeout_ms = limits->io_timeout_ms;
    c->request.body_grace_ms = limits->body_grace_ms;
    c->request.body_min_rate = limits->body_min_rate;
    return c;
}

static void _conn_free(_conn *c) {
    _cwu_http_head_reader_free(&c->reader);
    free(c);
}

// Closes a connection the listener or a stop gives up on.
static void _conn_drop(_conn *c) {
    shutdown(c->fd, SHUT_RDWR);
    cwu_net_close(c->fd);
    _conn_free(c);
}

struct _cwu_http_state {
    std::mutex mu;
    std::condition_variable ended; // cwu_http_server_wait waits here
    std::deque<_conn *> ready;     // complete heads and ended waits, waiting for a thread
    std::set<int> serving;         // sockets of the requests being served, waits included
    std::deque<_conn *> parking;   // requests that began a wait, for the listener to watch
    std::deque<_conn *> answered;  // answered with input still coming, for the listener to drain
    int waiting = 0;               // requests in a wait (parking and watched)
    int idle = 0;                  // pool threads waiting for work or a connection
    int starting = 0;              // pool threads started, not yet waiting
    bool listener_running = false;
    bool listener_done = false;
    int wake_fd = -1; // wakes the listener's poll
    // Counts queued work for the idle pool threads (a semaphore eventfd):
    // each wakes for one unit, or for a connection to accept.
    int work_fd = -1;
    std::deque<_conn *> incoming;    // heads that a pool thread accepted and left to the listener
    std::atomic<bool> room_wanted{false}; // a pool thread found no descriptor left
    int stopped_listen_fd = -1;      // shut down at the stop, closed with the state
    // The listener's own: the heads being read, and the requests it watches
    // in their waits.
    std::vector<_conn *> conns;
    std::vector<_conn *> watched;
};

// Gives the idle pool threads n units of work to wake for. Called with the
// state's lock held: a thread counts itself idle under it before it sleeps,
// so none misses a unit.
static void _wake_idle(_cwu_http_state *st, int n) {
    if (n <= 0 || st->work_fd < 0) return;
    uint64_t count = static_cast<uint64_t>(n);
    if (write(st->work_fd, &count, sizeof count) < 0) {
        // The counter is at its maximum: every thread wakes anyway.
    }
}

static void _wake_listener(_cwu_http_state *st) {
    uint64_t one = 1;
    if (st->wake_fd >= 0 && write(st->wake_fd, &one, sizeof one) < 0) {
        // The counter is at its maximum: the listener is woken already.
    }
}

// ---------------------------------------------------------------------------
// Server object and listening socket

static void _cwu_http_server_dealloc(void *obj) {
    cwu_http_server *server = static_cast<cwu_http_server *>(obj);
    int fd = server->listen_socket.exchange(-1);
    if (fd >= 0) cwu_net_close(fd);
    if (_cwu_http_state *st = server->state) {
        for (_conn *c : st->conns)
            _conn_drop(c);
        for (_conn *c : st->ready)
            _conn_drop(c);
        // A stop ends every wait in its step before the wait returns: none
        // is left here unless the server was never waited for.
        for (_conn *c : st->parking)
            _conn_drop(c);
        for (_conn *c : st->answered)
            _conn_drop(c);
        for (_conn *c : st->watched)
            _conn_drop(c);
        for (_conn *c : st->incoming)
            _conn_drop(c);
        if (st->wake_fd >= 0) close(st->wake_fd);
        if (st->work_fd >= 0) close(st->work_fd);
        if (st->stopped_listen_fd >= 0) cwu_net_close(st->stopped_listen_fd);
        delete st;
    }
    server->super_dealloc(obj);
}

cwu_http_server *cwu_http_server_create(void) {
    cwu_http_server *server = static_cast<cwu_http_server *>(malloc(sizeof(cwu_http_server)));
    if (!server) return nullptr;
    memset(static_cast<void *>(server), 0, sizeof(*server));
    cwu_obj_init(server);
    server->z.clazz = &cwu_http_server_class;
    server->super_dealloc = server->z.dealloc;
    server->z.dealloc = _cwu_http_server_dealloc;
    server->listen_socket.store(-1);
    server->limits = {CWU_HTTP_HEAD_TIMEOUT_MS, CWU_HTTP_IO_TIMEOUT_MS,  CWU_HTTP_BODY_GRACE_MS,
                      CWU_HTTP_BODY_MIN_RATE,   CWU_HTTP_CONNECTION_MAX, CWU_HTTP_STOP_GRACE_MS};
    server->state = new (std::nothrow) _cwu_http_state;
    if (!server->state) {
        free(server);
        return nullptr;
    }
    return server;
}

int cwu_http_listen(int port, int *out_socket) {
    *out_socket = -1;
    if (cwu_net_init() != 0) {
        fprintf(stderr, "unavailable net library\n");
        exit(1);
    }
    signal(SIGPIPE, SIG_IGN);
    // Close-on-exec: a program launched later (the editor) must not inherit
    // the port.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return CWU_ERR(cwu_err_from_errno(), "Cannot create socket");
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        printf("warning: I cannot set the SO_REUSEADDR socket option\n");
    cwu_saddr address;
    cwu_saddr_init(&address, AF_INET);
    cwu_saddr_set_port(&address, port);
    int rc = cwu_net_bind(s, &address);
    if (rc < 0) {
        cwu_net_close(s);
        return CWU_ERR_PASS(rc, "Cannot bind socket");
    }
    // The longest queue the system allows (the kernel cuts SOMAXCONN to its
    // own limit): a studio's devices connecting at once must wait for the
    // listener, not be reset.
    if (listen(s, SOMAXCONN) != 0) {
        rc = CWU_ERR(cwu_err_from_errno(), "Cannot listen to socket");
        cwu_net_close(s);
        return rc;
    }
    *out_socket = s;
    return 0;
}

int cwu_http_server_bind(cwu_http_server *server, int port) {
    if (server->listen_socket.load() >= 0)
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "socket already bound");
    int fd = -1;
    int rc = cwu_http_listen(port, &fd);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot create listening socket");
    server->listen_socket.store(fd);
    return 0;
}

int cwu_http_server_port(cwu_http_server *server) {
    int fd = server->listen_socket.load();
    if (fd < 0) return -1;
    cwu_saddr address;
    socklen_t len = sizeof(address);
    if (getsockname(fd, &address.sa, &len) != 0 || !cwu_saddr_is_ip(&address)) return -1;
    return cwu_saddr_port(&address);
}

void cwu_http_server_set_timeouts(cwu_http_server *server, int head_timeout_ms, int io_timeout_ms) {
    if (head_timeout_ms > 0) server->limits.head_timeout_ms = head_timeout_ms;
    if (io_timeout_ms > 0) server->limits.io_timeout_ms = io_timeout_ms;
}

void cwu_http_server_set_limits(cwu_http_server *server, const cwu_http_limits *limits) {
    cwu_http_limits *l = &server->limits;
    if (limits->head_timeout_ms > 0) l->head_timeout_ms = limits->head_timeout_ms;
    if (limits->io_timeout_ms > 0) l->io_timeout_ms = limits->io_timeout_ms;
    if (limits->body_grace_ms > 0) l->body_grace_ms = limits->body_grace_ms;
    if (limits->body_min_rate > 0) l->body_min_rate = limits->body_min_rate;
    if (limits->max_connections > 0) l->max_connections = limits->max_connections;
    if (limits->stop_grace_ms > 0) l->stop_grace_ms = limits->stop_grace_ms;
}

// ---------------------------------------------------------------------------
// Thread pool

static int32_t _serve_loop(void *argument);

// Starts one more "http server" thread holding a reference on the server;
// the thread count must already include it.
static int _start_thread(cwu_http_server *server) {
    cwu_obj_retain(server);
    cwu_thread *thread = nullptr;
    int rc = cwu_thread_create(&thread, _serve_loop, server, "http server", true);
    if (rc < 0) cwu_obj_release(server);
    return rc;
}

// When no thread waits for work and none is on its way to waiting, and the
// pool is below its maximum, adds a thread. A thread still starting counts as
// one that will wait: otherwise a request queued before it reaches its wait,
// or its own first request, would start one thread too many. Called with the
// state's lock held. The count is raised by compare-and-swap so that
// concurrent checks cannot overshoot the maximum, and lowered again when the
// start fails, so that the pool can still grow later.
static void _grow_if_busy(cwu_http_server *server) {
    _cwu_http_state *st = server->state;
    if (st->idle + st->starting > 0) return;
    int32_t n = server->nthreads.load();
    while (n < server->max_threads) {
        if (server->nthreads.compare_exchange_weak(n, n + 1)) {
            st->starting++;
            if (_start_thread(server) < 0) {
                st->starting--;
                server->nthreads.fetch_sub(1);
            }
            return;
        }
    }
}

// What a serving thread does with a connection after a step of its request.
enum _served { _SERVED_CLOSE, _SERVED_WAITING, _SERVED_DRAIN };

// Serves a complete request, or the next step of one whose wait has ended,
// on this thread: it has begun a wait; or it has been answered, and is shut
// down and ready to close, or its client may still be sending (a body the
// handler did not read), which the listener drains for a bounded time and
// size before the close, so that the client reads the answer instead of a
// reset, without a thread held for it.
static _served _serve(cwu_http_server *server, _conn *c) {
    // The threads ignore the handler's result.
    if (c->request.wait_step) {
        (void)_cwu_http_resume(&c->request);
    } else {
        // The listener reads without blocking; the handler's calls block,
        // each bounded by the socket's timeouts.
        int flags = fcntl(c->fd, F_GETFL);
        if (flags >= 0) (void)fcntl(c->fd, F_SETFL, flags & ~O_NONBLOCK);
        _cwu_http_set_socket_timeouts(c->fd, server->limits.io_timeout_ms);
        (void)_cwu_http_handle(&c->request, server->handler, server->handler_context);
    }
    if (c->request.wait_step) return _SERVED_WAITING;
    return _cwu_http_finish_output(c->fd, &c->request) ? _SERVED_DRAIN : _SERVED_CLOSE;
}

static void _refuse(_conn *c);

// A connection a pool thread accepted for itself: its head is read at once
// when it is there already (a client sends it with its first packet), and
// the request served on this thread, with no hand-over and no wake; a head
// that has not arrived within a moment is left to the listener, which reads
// it without a thread like every other. The connection to serve, or null.
static const int _OWN_HEAD_WAIT_MS = 2;

static _conn *_take_accepted(cwu_http_server *server, int s, const cwu_saddr *peer) {
    _cwu_http_state *st = server->state;
    _conn *c = _conn_create(s, peer, &server->limits);
    if (!c) {
        cwu_net_close(s);
        return nullptr;
    }
    for (int tries = 0; tries < 2; tries++) {
        int rc = _cwu_http_head_step(c->fd, &c->reader, &c->request, MSG_DONTWAIT);
        if (rc > 0) {
            _cwu_http_head_reader_free(&c->reader);
            return c;
        }
        if (rc < 0 && c->request.status == 0) {
            _conn_drop(c); // the peer left, or the socket failed
            return nullptr;
        }
        if (rc < 0) {
            _refuse(c); // answered; the listener drains it
            break;
        }
        if (tries == 0) {
            pollfd pfd = {c->fd, POLLIN, 0};
            if (poll(&pfd, 1, _OWN_HEAD_WAIT_MS) <= 0) break;
        }
    }
    if (c->reader.len > 0) c->active_ms = _cwu_http_now_ms();
    {
        std::lock_guard<std::mutex> lock(st->mu);
        st->incoming.push_back(c);
    }
    _wake_listener(st);
    return nullptr;
}

// An idle pool thread's wait: for queued work, or, while the server listens
// and is not stopped, for a connection to accept itself. Each of its waits
// wakes one thread (EPOLLEXCLUSIVE), so a connection costs no other thread
// a wake. The accepted connection whose request is ready, or null.
static _conn *_wait_idle(cwu_http_server *server, int ep, int *listening_fd) {
    _cwu_http_state *st = server->state;
    int listen_fd = server->listen_socket.load();
    if (*listening_fd >= 0 && (listen_fd < 0 || server->stop.load())) {
        // Stopped: only work from now on. The socket itself stays open (shut
        // down) until the server goes, so its number is never another's.
        epoll_ctl(ep, EPOLL_CTL_DEL, *listening_fd, nullptr);
        *listening_fd = -1;
    }
    epoll_event ev[2];
    int n = epoll_wait(ep, ev, 2, _POLL_MAX_MS);
    bool work = false, connection = false;
    for (int i = 0; i < n; i++) {
        if (ev[i].data.fd == st->work_fd)
            work = true;
        else
            connection = true;
    }
    if (work) {
        uint64_t unit;
        if (read(st->work_fd, &unit, sizeof unit) < 0) {
            // Another thread took the unit.
        }
    }
    if (!connection || *listening_fd < 0 || server->stop.load()) return nullptr;
    cwu_saddr peer;
    socklen_t len = sizeof(peer);
    int s = accept4(listen_fd, &peer.sa, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The listener drops the idlest head; this thread pauses.
            st->room_wanted = true;
            _wake_listener(st);
            cwu_sleep_ms(_ACCEPT_PAUSE_MS);
        }
        return nullptr; // EAGAIN: another took it
    }
    return _take_accepted(server, s, &peer);
}

static int32_t _serve_loop(void *argument) {
    cwu_http_server *server = static_cast<cwu_http_server *>(argument);
    _cwu_http_state *st = server->state;
    bool started = false;
    // This thread's wait: the queued work and the listening socket.
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) CWU_FATAL(cwu_err_from_errno(), "cannot create an http server thread's wait");
    epoll_event wev = {};
    wev.events = EPOLLIN | EPOLLEXCLUSIVE;
    wev.data.fd = st->work_fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, st->work_fd, &wev);
    int listening_fd = server->listen_socket.load();
    if (listening_fd >= 0 && !server->stop.load()) {
        epoll_event lev = {};
        lev.events = EPOLLIN | EPOLLEXCLUSIVE;
        lev.data.fd = listening_fd;
        if (epoll_ctl(ep, EPOLL_CTL_ADD, listening_fd, &lev) != 0) listening_fd = -1;
    } else {
        listening_fd = -1;
    }
    for (;;) {
        _conn *c = nullptr;
        {
            std::unique_lock<std::mutex> lock(st->mu);
            if (!started) {
                st->starting--;
                started = true;
            }
            if (!st->ready.empty()) {
                c = st->ready.front();
                st->ready.pop_front();
            } else if (server->stop.load() && st->waiting == 0) {
                // Stopped, a thread stays while any request waits: its wait
                // ends in a step that a thread must run. The next idle one
                // is woken to leave too.
                if (st->idle > 0) _wake_idle(st, 1);
                break;
            } else {
                st->idle++;
            }
        }
        if (!c) {
            c = _wait_idle(server, ep, &listening_fd);
            std::lock_guard<std::mutex> lock(st->mu);
            st->idle--;
            if (!c) continue;
        }
        {
            std::lock_guard<std::mutex> lock(st->mu);
            st->serving.insert(c->fd);
            server->nbusy.fetch_add(1);
            // Every thread busy: one more waits for the next request.
            _grow_if_busy(server);
        }
        _served served = _serve(server, c);
        if (served == _SERVED_WAITING) {
            // The listener watches it until its wait ends; it stays among
            // the requests served.
            {
                std::lock_guard<std::mutex> lock(st->mu);
                st->parking.push_back(c);
                st->waiting++;
                server->nwaiting.fetch_add(1);
                server->nbusy.fetch_sub(1);
            }
            _wake_listener(st);
            continue;
        }
        if (served == _SERVED_DRAIN) {
            {
                std::lock_guard<std::mutex> lock(st->mu);
                st->serving.erase(c->fd);
                st->answered.push_back(c);
                server->nbusy.fetch_sub(1);
                if (server->stop.load() && st->waiting == 0) _wake_idle(st, st->idle);
            }
            _wake_listener(st);
            continue;
        }
        {
            // Out of the set before the close, so that a stop never shuts
            // down a descriptor that has been reused.
            std::lock_guard<std::mutex> lock(st->mu);
            st->serving.erase(c->fd);
            server->nbusy.fetch_sub(1);
            if (server->stop.load() && st->waiting == 0) _wake_idle(st, st->idle);
        }
        cwu_net_close(c->fd);
        _conn_free(c);
        if (server->stop.load()) _wake_listener(st);
    }
    close(ep);
    server->nthreads.fetch_sub(1);
    cwu_obj_release(server);
    return 0;
}

// ---------------------------------------------------------------------------
// Listener

// The most connections the listener keeps open: the server's limit, lowered
// to what the descriptor limit of the process leaves.
static size_t _connection_cap(const cwu_http_server *server) {
    size_t cap = static_cast<size_t>(server->limits.max_connections);
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        size_t room = rl.rlim_cur > static_cast<rlim_t>(2 * _RESERVED_DESCRIPTORS)
                          ? static_cast<size_t>(rl.rlim_cur) - _RESERVED_DESCRIPTORS
                          : _RESERVED_DESCRIPTORS;
        cap = std::min(cap, room);
    }
    return cap;
}

// Turns an answered connection, its output shut down, over to draining its
// input: up to limit bytes, until timeout_ms from now.
static void _start_drain(_conn *c, int64_t limit, int timeout_ms) {
    c->draining = true;
    c->drained = 0;
    c->drain_limit = limit;
    c->drain_deadline_ms = _cwu_http_now_ms() + timeout_ms;
}

// Answers a refused head and keeps draining its input for a while, so that
// the client reads the answer instead of a reset.
static void _refuse(_conn *c) {
    _cwu_http_refuse(&c->request);
    shutdown(c->fd, SHUT_WR);
    _start_drain(c, _REFUSED_LINGER_BYTES, _REFUSED_LINGER_MS);
}

// Drops the open connection whose head has been idle longest; false when
// there is none.
static bool _drop_idlest(std::vector<_conn *> *conns) {
    auto idlest = conns->end();
    for (auto it = conns->begin(); it != conns->end(); ++it) {
        if (idlest == conns->end() || (*it)->active_ms < (*idlest)->active_ms) idlest = it;
    }
    if (idlest == conns->end()) return false;
    _conn_drop(*idlest);
    conns->erase(idlest);
    return true;
}

// Takes every waiting connection; false when accepting must pause (no
// descriptor left and nothing to drop).
static bool _accept_all(cwu_http_server *server, int listen_fd) {
    _cwu_http_state *st = server->state;
    size_t cap = _connection_cap(server);
    for (;;) {
        cwu_saddr peer;
        socklen_t len = sizeof(peer);
        int s = accept4(listen_fd, &peer.sa, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (_drop_idlest(&st->conns)) continue;
                return false;
            }
            // EAGAIN: none left; a connection that went away before it was
            // taken is no reason to stop either.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            return true;
        }
        size_t queued;
        {
            // Requests queued or in a wait hold their connections too.
            std::lock_guard<std::mutex> lock(st->mu);
            queued = st->ready.size() + static_cast<size_t>(st->waiting);
        }
        while (st->conns.size() + queued >= cap && _drop_idlest(&st->conns)) {
        }
        _conn *c =
            st->conns.size() + queued < cap ? _conn_create(s, &peer, &server->limits) : nullptr;
        if (!c) {
            cwu_net_close(s);
            continue;
        }
        st->conns.push_back(c);
    }
}

// Hands a complete request to the pool.
static void _queue_request(cwu_http_server *server, _conn *c) {
    _cwu_http_state *st = server->state;
    std::lock_guard<std::mutex> lock(st->mu);
    st->ready.push_back(c);
    _grow_if_busy(server);
    if (st->idle > 0) _wake_idle(st, 1);
}

// Hands a request whose wait has ended back to the pool for its next step.
static void _end_wait(cwu_http_server *server, _conn *c) {
    _cwu_http_state *st = server->state;
    std::lock_guard<std::mutex> lock(st->mu);
    st->ready.push_back(c);
    st->waiting--;
    server->nwaiting.fetch_sub(1);
    _grow_if_busy(server);
    if (st->idle > 0) _wake_idle(st, 1);
}

// Takes the requests that began a wait since the last look, and those
// answered whose input is to be drained (dropped at once after a stop).
static bool _drop_idlest(std::vector<_conn *> *conns);
static size_t _connection_cap(const cwu_http_server *server);

static void _take_parked(cwu_http_server *server, bool stopping) {
    _cwu_http_state *st = server->state;
    std::deque<_conn *> answered, incoming;
    size_t queued;
    {
        std::lock_guard<std::mutex> lock(st->mu);
        for (_conn *c : st->parking)
            st->watched.push_back(c);
        st->parking.clear();
        answered.swap(st->answered);
        incoming.swap(st->incoming);
        queued = st->ready.size() + static_cast<size_t>(st->waiting);
    }
    // Heads that pool threads accepted: under the same cap as the
    // listener's own, the idlest dropped for them.
    if (st->room_wanted.exchange(false)) _drop_idlest(&st->conns);
    size_t cap = _connection_cap(server);
    for (_conn *c : incoming) {
        while (!stopping && st->conns.size() + queued >= cap && _drop_idlest(&st->conns)) {
        }
        if (stopping || st->conns.size() + queued >= cap)
            _conn_drop(c);
        else
            st->conns.push_back(c);
    }
    for (_conn *c : answered) {
        if (stopping) {
            _conn_drop(c);
            continue;
        }
        _start_drain(c, _CWU_HTTP_LINGER_BYTES, _CWU_HTTP_LINGER_MS);
        st->conns.push_back(c);
    }
}

// Hands back the watched requests whose deadline has passed; the nearest
// deadline left, or nearest as given.
static int64_t _expire_waits(cwu_http_server *server, int64_t now, int64_t nearest) {
    _cwu_http_state *st = server->state;
    for (size_t i = 0; i < st->watched.size();) {
        _conn *c = st->watched[i];
        int64_t deadline = c->request.wait_deadline_ms;
        if (deadline <= 0 || deadline > now) {
            if (deadline > 0) nearest = std::min(nearest, deadline);
            ++i;
            continue;
        }
        st->watched.erase(st->watched.begin() + static_cast<long>(i));
        _end_wait(server, c);
    }
    return nearest;
}

// What the listener does with a connection after reading from it.
enum _next { _KEEP, _DROP, _HANDED };

// Reads what a connection sent.
static _next _on_readable(cwu_http_server *server, _conn *c) {
    if (c->draining) {
        char scratch[4096];
        ssize_t n = recv(c->fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return _KEEP;
        if (n <= 0) return _DROP;
        c->drained += n;
        return c->drained < c->drain_limit ? _KEEP : _DROP;
    }
    int rc = _cwu_http_head_step(c->fd, &c->reader, &c->request, MSG_DONTWAIT);
    if (rc == CWU_HTTP_HEAD_NEED_MORE) {
        c->active_ms = _cwu_http_now_ms();
        return _KEEP;
    }
    if (rc > 0) {
        _cwu_http_head_reader_free(&c->reader);
        _queue_request(server, c);
        return _HANDED;
    }
    if (c->request.status == 0) return _DROP; // the peer left, or the socket failed
    _refuse(c);
    return _KEEP;
}

// Ends the connections whose deadline has passed; the nearest deadline left.
static int64_t _expire(cwu_http_server *server, int64_t now) {
    _cwu_http_state *st = server->state;
    int64_t nearest = now + _POLL_MAX_MS;
    for (size_t i = 0; i < st->conns.size();) {
        _conn *c = st->conns[i];
        int64_t deadline =
            c->draining ? c->drain_deadline_ms : c->accepted_ms + server->limits.head_timeout_ms;
        if (deadline > now) {
            nearest = std::min(nearest, deadline);
            ++i;
            continue;
        }
        if (!c->draining && c->reader.len > 0) {
            // A head begun and not finished in time gets its answer.
            c->request.status = 408;
            c->request.reason = "Request Timeout";
            _refuse(c);
            nearest = std::min(nearest, c->drain_deadline_ms);
            ++i;
            continue;
        }
        _conn_drop(c);
        st->conns.erase(st->conns.begin() + static_cast<long>(i));
    }
    return nearest;
}

// At a stop: no new connection, no head read any further, and the requests
// still waiting for a thread answered 503.
static void _shut_out(cwu_http_server *server) {
    _cwu_http_state *st = server->state;
    // Shut down, not closed: idle pool threads may still be about to accept
    // on it; closed with the server.
    int fd = server->listen_socket.exchange(-1);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        st->stopped_listen_fd = fd;
    }
    for (_conn *c : st->conns)
        _conn_drop(c);
    st->conns.clear();
    std::deque<_conn *> waiting;
    {
        // Requests whose wait has ended are being served: they stay for
        // their next step.
        std::lock_guard<std::mutex> lock(st->mu);
        std::deque<_conn *> resumed;
        for (_conn *c : st->ready)
            (c->request.wait_step ? resumed : waiting).push_back(c);
        st->ready.swap(resumed);
        _wake_idle(st, st->idle);
    }
    for (_conn *c : waiting) {
        c->request.status = 503;
        c->request.reason = "Service Unavailable";
        _cwu_http_refuse(&c->request);
        _conn_drop(c);
    }
}

// After a stop, once the grace is over: the connections still served are
// ended, so that the handlers' receives and sends fail and they return.
// True when no request is left.
static bool _end_served(cwu_http_server *server, bool force) {
    _cwu_http_state *st = server->state;
    std::lock_guard<std::mutex> lock(st->mu);
    if (force)
        for (int fd : st->serving)
            shutdown(fd, SHUT_RDWR);
    return st->serving.empty() && st->ready.empty();
}

static int32_t _listen_loop(void *argument) {
    cwu_http_server *server = static_cast<cwu_http_server *>(argument);
    _cwu_http_state *st = server->state;
    std::vector<pollfd> pfds;
    int64_t accept_paused_until = 0;
    int64_t stop_deadline = -1;
    for (;;) {
        int64_t now = _cwu_http_now_ms();
        if (server->stop.load()) {
            if (stop_deadline < 0) {
                _shut_out(server);
                stop_deadline = now + server->limits.stop_grace_ms;
            }
            if (_end_served(server, now >= stop_deadline)) break;
        }
        _take_parked(server, stop_deadline >= 0);
        int64_t nearest = _expire_waits(server, now, _expire(server, now));
        if (stop_deadline >= 0) nearest = std::min(nearest, std::max(stop_deadline, now + 50));
        int listen_fd = server->listen_socket.load();
        pfds.clear();
        pfds.push_back({st->wake_fd, POLLIN, 0});
        // While a pool thread is idle, it accepts for itself; the listener
        // takes the connections only while every thread is busy.
        int idle;
        {
            std::lock_guard<std::mutex> lock(st->mu);
            idle = st->idle;
        }
        bool listening =
            stop_deadline < 0 && listen_fd >= 0 && now >= accept_paused_until && idle == 0;
        if (listening) pfds.push_back({listen_fd, POLLIN, 0});
        size_t first = pfds.size();
        for (_conn *c : st->conns)
            pfds.push_back({c->fd, POLLIN, 0});
        size_t first_watched = pfds.size();
        for (_conn *c : st->watched)
            pfds.push_back({c->fd, _cwu_http_wait_poll_events(&c->request), 0});
        if (!listening && accept_paused_until > now)
            nearest = std::min(nearest, accept_paused_until);
        int wait = static_cast<int>(std::max<int64_t>(0, nearest - now));
        int pr = poll(pfds.data(), pfds.size(), wait);
        if (pr < 0 && errno != EINTR) {
            CWU_ERR(cwu_err_from_errno(), "http listener poll failed");
            cwu_sleep_ms(_ACCEPT_PAUSE_MS);
        }
        if (pr <= 0) continue;
        if (pfds[0].revents) {
            uint64_t count;
            if (read(st->wake_fd, &count, sizeof count) < 0) {
                // Nothing to read: another wake took it.
            }
        }
        // The connections first, by their slots of this poll, then the new ones.
        std::vector<_conn *> kept;
        kept.reserve(st->conns.size());
        for (size_t i = 0; i < st->conns.size(); ++i) {
            _conn *c = st->conns[i];
            short ev = pfds[first + i].revents;
            _next next = ev ? _on_readable(server, c) : _KEEP;
            if (next == _KEEP) kept.push_back(c);
            if (next == _DROP) _conn_drop(c);
        }
        st->conns.swap(kept);
        // Waits that ended: what they waited for came, the client hung up
        // or the connection failed.
        std::vector<_conn *> still;
        still.reserve(st->watched.size());
        for (size_t i = 0; i < st->watched.size(); ++i) {
            _conn *c = st->watched[i];
            if (pfds[first_watched + i].revents)
                _end_wait(server, c);
            else
                still.push_back(c);
        }
        st->watched.swap(still);
        if (listening && pfds[1].revents && !_accept_all(server, listen_fd))
            accept_paused_until = _cwu_http_now_ms() + _ACCEPT_PAUSE_MS;
    }
    {
        std::lock_guard<std::mutex> lock(st->mu);
        st->listener_done = true;
        st->ended.notify_all();
    }
    cwu_obj_release(server);
    return 0;
}

int cwu_http_server_start(cwu_http_server *server, int max_threads, cwu_http_handler handler,
                          void *context) {
    if (server->listen_socket.load() < 0)
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "http server not bound");
    _cwu_http_state *st = server->state;
    st->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (st->wake_fd < 0) CWU_FATAL(cwu_err_from_errno(), "cannot create the http listener's event");
    st->work_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (st->work_fd < 0) CWU_FATAL(cwu_err_from_errno(), "cannot create the http pool's event");
    int fd = server->listen_socket.load();
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        CWU_FATAL(cwu_err_from_errno(), "cannot make the listening socket non-blocking");
    server->max_threads = max_threads > 0 ? max_threads : 1;
    server->handler = handler;
    server->handler_context = context;
    server->nthreads.store(1);
    {
        std::lock_guard<std::mutex> lock(st->mu);
        st->starting = 1;
    }
    int rc = _start_thread(server);
    if (rc < 0) CWU_FATAL_PASS(rc, "cannot start http server thread");
    st->listener_running = true;
    cwu_obj_retain(server);
    cwu_thread *thread = nullptr;
    rc = cwu_thread_create(&thread, _listen_loop, server, "http listener", true);
    if (rc < 0) CWU_FATAL_PASS(rc, "cannot start http listener thread");
    return 0;
}

void cwu_http_server_stop(cwu_http_server *server) {
    server->stop.store(1);
    _cwu_http_state *st = server->state;
    if (!st->listener_running) {
        int fd = server->listen_socket.exchange(-1);
        if (fd >= 0) cwu_net_close(fd);
        return;
    }
    _wake_listener(st);
    std::lock_guard<std::mutex> lock(st->mu);
    _wake_idle(st, st->idle);
}

bool cwu_http_server_wait(cwu_http_server *server, int timeout_ms) {
    _cwu_http_state *st = server->state;
    if (!st->listener_running) return true;
    std::unique_lock<std::mutex> lock(st->mu);
    return st->ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return st->listener_done && st->serving.empty(); });
}

// ---------------------------------------------------------------------------
// Serving on the calling thread

// Reads, answers and closes one accepted connection. The handler's result,
// or the code of a request that could not be read (*handled false).
static int _serve_here(int socket, const cwu_saddr *peer, cwu_http_handler handler, bool *handled) {
    _cwu_http_set_socket_timeouts(socket, CWU_HTTP_IO_TIMEOUT_MS);
    cwu_http_request request;
    int rc = cwu_http_read_request(socket, peer, &request);
    *handled = rc == 0;
    if (rc == 0)
        rc = _cwu_http_run_waits(&request, _cwu_http_handle(&request, handler, nullptr));
    else
        _cwu_http_refuse(&request);
    _cwu_http_finish(socket, &request);
    cwu_net_close(socket);
    return rc;
}

int cwu_http_accept(int socket, cwu_http_handler handler) {
    cwu_saddr peer;
    socklen_t len = sizeof(peer);
    int s = accept4(socket, &peer.sa, &len, SOCK_CLOEXEC);
    if (s < 0) return CWU_ERR(cwu_err_from_errno(), "invalid accepted socket");
    bool handled = false;
    int rc = _serve_here(s, &peer, handler, &handled);
    if (rc != 0)
        rc = CWU_ERR_PASS(rc, handled ? "error in query handler" : "cannot read the request");
    return rc;
}

void cwu_http_server_run(int port, cwu_http_handler handler) {
    int fd = -1;
    int rc = cwu_http_listen(port, &fd);
    if (rc < 0) {
        CWU_ERR_PASS(rc, "cannot create listening socket");
        return;
    }
    for (;;) {
        cwu_saddr peer;
        socklen_t len = sizeof(peer);
        int s = accept4(fd, &peer.sa, &len, SOCK_CLOEXEC);
        if (s < 0) {
            CWU_ERR(cwu_err_from_errno(), "invalid accepted socket");
            cwu_sleep_ms(1000);
            continue;
        }
        bool handled = false;
        (void)_serve_here(s, &peer, handler, &handled);
    }
}
