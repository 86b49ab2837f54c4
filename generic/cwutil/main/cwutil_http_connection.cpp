// One connection of the HTTP server: its head read step by step around the
// head parser, its body received at a bounded pace, and its end.
#include "cwutil_http_internal.h"

#include "cwutil_err.h"
#include "cwutil_net.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

// The first buffer of a head that the reader allocates; it doubles up to
// CWU_HTTP_HEAD_MAX.
static const int _HEAD_FIRST_CAP = 2048;

// ---------------------------------------------------------------------------
// Head

void _cwu_http_head_reader_init(_cwu_http_head_reader *reader, char *buf, int cap) {
    reader->buf = buf;
    reader->cap = buf ? cap : 0;
    reader->len = 0;
    reader->line_start = 0;
}

void _cwu_http_head_reader_free(_cwu_http_head_reader *reader) {
    // A reader over a caller's buffer was given a cap of CWU_HTTP_HEAD_MAX
    // and never grows; only the allocated one is freed.
    if (reader->buf && reader->cap < 0) free(reader->buf);
    reader->buf = nullptr;
    reader->cap = 0;
}

// Room for more bytes; false when none can be had (the head is at its limit
// or memory is short).
static bool _reserve(_cwu_http_head_reader *reader) {
    int cap = reader->cap < 0 ? -reader->cap : reader->cap;
    if (reader->len < cap) return true;
    if (reader->buf && reader->cap > 0) return false; // a caller's buffer, full
    if (cap >= CWU_HTTP_HEAD_MAX) return false;
    int grown = cap ? cap * 2 : _HEAD_FIRST_CAP;
    if (grown > CWU_HTTP_HEAD_MAX) grown = CWU_HTTP_HEAD_MAX;
    char *buf = static_cast<char *>(realloc(reader->buf, static_cast<size_t>(grown)));
    if (!buf) return false;
    reader->buf = buf;
    reader->cap = -grown; // negative: allocated here
    return true;
}

static int _fail(cwu_http_request *request, int status, const char *reason, int code,
                 const char *what) {
    request->status = status;
    request->reason = reason;
    return CWU_ERR(code, "%s", what);
}

int _cwu_http_head_step(int socket, _cwu_http_head_reader *reader, cwu_http_request *request,
                        int flags) {
    if (!_reserve(reader))
        return _fail(request, 431, "Request Header Fields Too Large", CWU_ERR_OVERFLOW,
                     "no room for the request head");
    int cap = reader->cap < 0 ? -reader->cap : reader->cap;
    char *at = reader->buf + reader->len;
    ssize_t n;
    do {
        n = recv(socket, at, static_cast<size_t>(cap - reader->len), MSG_PEEK | flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return CWU_HTTP_HEAD_NEED_MORE;
    if (n < 0) return _fail(request, 0, nullptr, cwu_err_from_errno(), "receive error");
    if (n == 0) {
        if (reader->len == 0)
            return _fail(request, 0, nullptr, CWU_ERR_CLOSED_BY_PEER, "peer sent nothing");
        return _fail(request, 400, "Bad Request", CWU_ERR_CLOSED_BY_PEER,
                     "peer closed within the request head");
    }
    int end = reader->len + static_cast<int>(n);
    // The head can only have ended, or a limit been passed, when a line ended
    // or grew past its limit, or the buffer is full: parse only then, so that
    // a head sent a byte at a time is not parsed again for every byte.
    const char *lf = static_cast<const char *>(memrchr(at, '\n', static_cast<size_t>(n)));
    if (lf) reader->line_start = static_cast<int>(lf - reader->buf) + 1;
    int rc = CWU_HTTP_HEAD_NEED_MORE;
    if (lf || end - reader->line_start > CWU_HTTP_LINE_MAX || end >= CWU_HTTP_HEAD_MAX ||
        end >= cap)
        rc = cwu_http_parse_head(reader->buf, static_cast<size_t>(end), request);
    if (rc < 0) return rc;
    // Take the peeked bytes that belong to the head; they are already there.
    int take_to = rc > 0 ? rc : end;
    while (reader->len < take_to) {
        ssize_t got = recv(socket, reader->buf + reader->len,
                           static_cast<size_t>(take_to - reader->len), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return _fail(request, 0, nullptr, CWU_ERR_IO, "receive error");
        reader->len += static_cast<int>(got);
    }
    if (rc == CWU_HTTP_HEAD_NEED_MORE && end >= CWU_HTTP_HEAD_MAX)
        return _fail(request, 431, "Request Header Fields Too Large", CWU_ERR_OVERFLOW,
                     "request head too large");
    return rc;
}

// Reads a head on a blocking socket within the deadline.
static int _read_head(int socket, cwu_http_request *request, int head_timeout_ms) {
    char head[CWU_HTTP_HEAD_MAX];
    _cwu_http_head_reader reader;
    _cwu_http_head_reader_init(&reader, head, sizeof head);
    int64_t deadline = _cwu_http_now_ms() + head_timeout_ms;
    for (;;) {
        int64_t remaining = deadline - _cwu_http_now_ms();
        if (remaining <= 0)
            return _fail(request, reader.len ? 408 : 0, "Request Timeout", CWU_ERR_TIMEOUT,
                         "request head timeout");
        pollfd pfd = {socket, POLLIN, 0};
        int pr = poll(&pfd, 1, static_cast<int>(remaining));
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) return _fail(request, 0, nullptr, cwu_err_from_errno(), "poll error");
        if (pr == 0) continue; // the deadline check above answers
        int rc = _cwu_http_head_step(socket, &reader, request, MSG_DONTWAIT);
        if (rc != CWU_HTTP_HEAD_NEED_MORE) return rc < 0 ? rc : 0;
    }
}

int cwu_http_read_request(int socket, const cwu_saddr *peer, cwu_http_request *request) {
    cwu_http_request_init(request, socket, peer);
    int rc = _read_head(socket, request, CWU_HTTP_HEAD_TIMEOUT_MS);
    return rc < 0 ? CWU_ERR_PASS(rc, "cannot receive the request head") : 0;
}

void _cwu_http_refuse(cwu_http_request *request) {
    if (request->status == 0) return;
    // The connection ends after it either way.
    (void)cwu_http_respond_error(request, request->status, request->reason);
}

int _cwu_http_handle(cwu_http_request *request, cwu_http_handler handler, void *context) {
    printf("http_req: %s %s %s\n", request->method, request->path, request->protocol);
    return handler(request, context);
}

// ---------------------------------------------------------------------------
// Body

int64_t cwu_http_body_deadline(const cwu_http_request *request) {
    int64_t active = request->body_active_ms ? request->body_active_ms : _cwu_http_now_ms();
    int64_t deadline = active + request->io_timeout_ms;
    if (request->body_min_rate > 0 && request->body_started_ms > 0) {
        // The average stays at the minimum until received * 1000 / rate ms.
        int64_t allowed = request->body_received * 1000 / request->body_min_rate;
        if (allowed < request->body_grace_ms) allowed = request->body_grace_ms;
        deadline = std::min(deadline, request->body_started_ms + allowed);
    }
    return deadline;
}

// Whether the deadline that passed was the rate's rather than the stall's.
static int _body_timeout(const cwu_http_request *request) {
    int64_t active = request->body_active_ms ? request->body_active_ms : _cwu_http_now_ms();
    if (cwu_http_body_deadline(request) < active + request->io_timeout_ms)
        return CWU_ERR(CWU_ERR_TIMEOUT, "body slower than %d bytes a second (%lld of %lld)",
                       request->body_min_rate, static_cast<long long>(request->body_received),
                       static_cast<long long>(request->content_length));
    return CWU_ERR(CWU_ERR_TIMEOUT, "body receive timeout");
}

// What a receive asks for; 0 when the whole body has arrived. Sends "100
// Continue" first when the client waits for it, and starts the body's clock.
static int _body_want(cwu_http_request *request, size_t size, size_t *want) {
    if (request->content_length < 0 || request->body_received >= request->content_length) return 0;
    if (request->expect_continue) {
        request->expect_continue = 0;
        static const char interim[] = "HTTP/1.1 100 Continue\r\n\r\n";
        int rc = cwu_net_send_all(request->socket, interim, sizeof(interim) - 1);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot send 100 Continue");
    }
    if (request->body_started_ms == 0)
        request->body_started_ms = request->body_active_ms = _cwu_http_now_ms();
    int64_t missing = request->content_length - request->body_received;
    *want = size;
    if (static_cast<int64_t>(*want) > missing) *want = static_cast<size_t>(missing);
    if (*want > (1u << 30)) *want = 1u << 30;
    if (*want == 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "empty body buffer");
    return 1;
}

// One receive without waiting: the count, CWU_HTTP_BODY_NOT_YET, or an error.
static int _body_take(cwu_http_request *request, void *buffer, size_t want) {
    for (;;) {
        ssize_t n = recv(request->socket, buffer, want, MSG_DONTWAIT);
        if (n > 0) {
            request->body_received += n;
            request->body_active_ms = _cwu_http_now_ms();
            return static_cast<int>(n);
        }
        if (n == 0)
            return CWU_ERR(CWU_ERR_CLOSED_BY_PEER, "peer closed after %lld of %lld body bytes",
                           static_cast<long long>(request->body_received),
                           static_cast<long long>(request->content_length));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return CWU_HTTP_BODY_NOT_YET;
        return CWU_ERR(cwu_err_from_errno(), "body receive error");
    }
}

int cwu_http_recv_body(cwu_http_request *request, void *buffer, size_t size) {
    size_t want = 0;
    int rc = _body_want(request, size, &want);
    if (rc <= 0) return rc;
    for (;;) {
        int64_t wait = cwu_http_body_deadline(request) - _cwu_http_now_ms();
        pollfd pfd = {request->socket, POLLIN, 0};
        int pr = poll(&pfd, 1, wait > 0 ? static_cast<int>(std::min<int64_t>(wait, INT32_MAX)) : 0);
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) return CWU_ERR(cwu_err_from_errno(), "body poll error");
        if (pr == 0) return _body_timeout(request);
        int n = _body_take(request, buffer, want);
        if (n != CWU_HTTP_BODY_NOT_YET) return n;
    }
}

int cwu_http_recv_body_now(cwu_http_request *request, void *buffer, size_t size) {
    size_t want = 0;
    int rc = _body_want(request, size, &want);
    if (rc <= 0) return rc;
    int n = _body_take(request, buffer, want);
    if (n == CWU_HTTP_BODY_NOT_YET && _cwu_http_now_ms() >= cwu_http_body_deadline(request))
        return _body_timeout(request);
    return n;
}

short _cwu_http_wait_poll_events(const cwu_http_request *request) {
    short events = 0;
    if (request->wait_events & CWU_HTTP_WAIT_BODY) events |= POLLIN;
    if (request->wait_events & CWU_HTTP_WAIT_CLOSE) events |= POLLRDHUP;
    return events;
}

int _cwu_http_resume(cwu_http_request *request) {
    cwu_http_step step = request->wait_step;
    void *context = request->wait_context;
    request->wait_step = nullptr;
    request->wait_context = nullptr;
    request->wait_events = 0;
    request->wait_deadline_ms = 0;
    return step(request, context);
}

int _cwu_http_run_waits(cwu_http_request *request, int rc) {
    while (request->wait_step) {
        for (;;) {
            int64_t wait = -1;
            if (request->wait_deadline_ms > 0) {
                wait = request->wait_deadline_ms - _cwu_http_now_ms();
                if (wait <= 0) break;
            }
            pollfd pfd = {request->socket, _cwu_http_wait_poll_events(request), 0};
            int pr = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
            if (pr < 0 && errno == EINTR) continue;
            break; // ready, timed out or failed: the step finds out which
        }
        rc = _cwu_http_resume(request);
    }
    return rc;
}

void cwu_http_wait(cwu_http_request *request, int events, int64_t deadline_ms, cwu_http_step step,
                   void *context) {
    request->wait_events = events;
    request->wait_deadline_ms = deadline_ms;
    request->wait_step = step;
    request->wait_context = context;
}

bool cwu_http_peer_closed(cwu_http_request *request, int timeout_ms) {
    // POLLRDHUP: the client shut its sending side; POLLHUP and POLLERR come
    // with a connection that is gone or was ended by the server.
    pollfd pfd = {request->socket, POLLRDHUP, 0};
    int pr;
    do {
        pr = poll(&pfd, 1, timeout_ms);
    } while (pr < 0 && errno == EINTR);
    return pr != 0;
}

// ---------------------------------------------------------------------------
// End

void _cwu_http_set_socket_timeouts(int socket, int io_timeout_ms) {
    timeval tv;
    tv.tv_sec = io_timeout_ms / 1000;
    tv.tv_usec = (io_timeout_ms % 1000) * 1000;
    // Without them a stalled peer holds the thread until the system gives up;
    // nothing else can be done when they cannot be set.
    (void)setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    (void)setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// When the client may still be sending (a body the handler did not read, or
// bytes after a rejected head), writing is shut down first and the input
// drained for a bounded time and size: closing with unread input would make
// the kernel reset the connection, and the client would lose the answer.
bool _cwu_http_finish_output(int socket, const cwu_http_request *request) {
    shutdown(socket, SHUT_WR);
    bool pending = request->content_length > request->body_received;
    char scratch[1];
    if (!pending) pending = recv(socket, scratch, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    if (!pending) shutdown(socket, SHUT_RDWR);
    return pending;
}

void _cwu_http_finish(int socket, const cwu_http_request *request) {
    if (_cwu_http_finish_output(socket, request)) {
        char scratch[16384];
        int64_t deadline = _cwu_http_now_ms() + _CWU_HTTP_LINGER_MS;
        int64_t drained = 0;
        while (drained < _CWU_HTTP_LINGER_BYTES) {
            int64_t remaining = deadline - _cwu_http_now_ms();
            if (remaining <= 0) break;
            pollfd pfd = {socket, POLLIN, 0};
            int pr = poll(&pfd, 1, static_cast<int>(remaining));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) break;
            ssize_t n = recv(socket, scratch, sizeof(scratch), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) break;
            drained += n;
        }
    }
    shutdown(socket, SHUT_RDWR);
}
