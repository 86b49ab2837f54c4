#include "cwutil_http_server.h"

#include "cwutil_err.h"
#include "cwutil_escape.h"
#include "cwutil_net.h"
#include "cwutil_thread.h"
#include "cwutil_time.h"
#include "cwutil_url.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

const cwu_class cwu_http_server_class = {"cwu_http_server", &cwu_obj_class};

// At most this much of a request body that the handler left unread is drained
// before closing, and for at most this long, so that a client still sending
// gets the answer instead of a connection reset.
static const int64_t _LINGER_BYTES = 4 * 1024 * 1024;
static const int _LINGER_MS = 2000;

// ---------------------------------------------------------------------------
// Server object and listening socket

static void _lock_socket(cwu_http_server *server) {
    int32_t expected = 0;
    while (!server->socket_lock.compare_exchange_weak(expected, 1)) {
        expected = 0;
        cwu_thread_yield();
    }
}

static void _unlock_socket(cwu_http_server *server) {
    server->socket_lock.store(0);
}

static void _cwu_http_server_dealloc(void *obj) {
    cwu_http_server *server = static_cast<cwu_http_server *>(obj);
    int fd = server->listen_socket.exchange(-1);
    if (fd >= 0) cwu_net_close(fd);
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
    server->head_timeout_ms = CWU_HTTP_HEAD_TIMEOUT_MS;
    server->io_timeout_ms = CWU_HTTP_IO_TIMEOUT_MS;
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
    if (listen(s, 128) != 0) {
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
    if (head_timeout_ms > 0) server->head_timeout_ms = head_timeout_ms;
    if (io_timeout_ms > 0) server->io_timeout_ms = io_timeout_ms;
}

void cwu_http_server_stop(cwu_http_server *server) {
    server->stop.store(1);
    _lock_socket(server);
    int fd = server->listen_socket.load();
    if (fd >= 0) cwu_net_revoke(fd);
    _unlock_socket(server);
}

// ---------------------------------------------------------------------------
// Request head

static bool _is_http_version(const char *protocol, bool *supported) {
    // "HTTP/" DIGIT "." DIGIT; only major version 1 is spoken.
    if (strncmp(protocol, "HTTP/", 5) != 0) return false;
    const char *v = protocol + 5;
    if (v[0] >= '0' && v[0] <= '9' && v[1] == '.' && v[2] >= '0' && v[2] <= '9' && v[3] == 0) {
        *supported = v[0] == '1';
        return true;
    }
    if (v[0] >= '0' && v[0] <= '9' && (v[1] == 0 || v[1] == '.')) {
        // "HTTP/2", "HTTP/3.0" and the like: a version, but not ours.
        *supported = false;
        return true;
    }
    return false;
}

static bool _is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return c && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

static int _fail(cwu_http_request *request, int status, const char *reason, int code,
                 const char *what) {
    request->status = status;
    request->reason = reason;
    return CWU_ERR(code, "%s", what);
}

static int _bad(cwu_http_request *request, const char *what) {
    return _fail(request, 400, "Bad Request", CWU_ERR_BAD_FORMAT, what);
}

// Copies a header value into a buffer, truncated to it.
static const char *_copy_value(char *buffer, size_t size, const char *value, size_t len) {
    if (len > size - 1) len = size - 1;
    memcpy(buffer, value, len);
    buffer[len] = 0;
    return buffer;
}

static bool _name_is(const char *name, size_t len, const char *wanted) {
    return strlen(wanted) == len && strncasecmp(name, wanted, len) == 0;
}

// Parses one header line (terminated, without its CR LF).
static int _parse_header(cwu_http_request *request, char *line, size_t line_len) {
    if (line[0] == ' ' || line[0] == '\t') return _bad(request, "folded header line");
    char *colon = static_cast<char *>(memchr(line, ':', line_len));
    if (!colon || colon == line) return _bad(request, "header line without a name");
    size_t name_len = static_cast<size_t>(colon - line);
    for (size_t i = 0; i < name_len; ++i)
        if (!_is_token_char(static_cast<unsigned char>(line[i])))
            return _bad(request, "invalid header name");
    const char *value = colon + 1;
    size_t value_len = line_len - name_len - 1;
    for (size_t i = 0; i < value_len; ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if ((c < 32 && c != '\t') || c == 127)
            return _bad(request, "control character in a header value");
    }
    // Optional white space around the value.
    while (value_len > 0 && (*value == ' ' || *value == '\t')) {
        ++value;
        --value_len;
    }
    while (value_len > 0 && (value[value_len - 1] == ' ' || value[value_len - 1] == '\t'))
        --value_len;
    const char *end = value + value_len;

    if (_name_is(line, name_len, "Depth")) {
        if (value_len == 8 && strncmp(value, "infinity", 8) == 0) {
            request->depth = -1;
        } else {
            int32_t depth = -1;
            auto r = std::from_chars(value, end, depth);
            request->depth = (r.ec == std::errc() && depth >= 0) ? depth : -1;
        }
    } else if (_name_is(line, name_len, "Content-Length")) {
        // Digits only, within range; a second, different length makes the
        // framing of the body unknowable.
        int64_t length = -1;
        bool digits = value_len > 0;
        for (const char *p = value; p < end; ++p)
            digits = digits && *p >= '0' && *p <= '9';
        auto r = std::from_chars(value, end, length);
        if (!digits || r.ec != std::errc() || r.ptr != end)
            return _bad(request, "invalid Content-Length");
        if (request->content_length >= 0 && request->content_length != length)
            return _bad(request, "conflicting Content-Length headers");
        request->content_length = length;
    } else if (_name_is(line, name_len, "Host")) {
        request->host =
            _copy_value(request->host_buffer, sizeof(request->host_buffer), value, value_len);
    } else if (_name_is(line, name_len, "Content-Type")) {
        request->content_type = _copy_value(request->content_type_buffer,
                                            sizeof(request->content_type_buffer), value, value_len);
    } else if (_name_is(line, name_len, "If-Modified-Since")) {
        char date[CWU_HTTP_LINE_MAX];
        memcpy(date, value, value_len);
        date[value_len] = 0;
        int64_t ms = cwu_http_parse_date(date);
        if (ms < 0)
            printf("WARNING (http): ignore If-Modified-Since property, bad date format\n");
        else
            request->if_modified_since = ms;
        printf("If-Modified-Since: %lld\n", static_cast<long long>(request->if_modified_since));
    } else if (_name_is(line, name_len, "Range")) {
        printf("http: range %s\n", line);
    } else if (_name_is(line, name_len, "Transfer-Encoding")) {
        // Bodies are framed by Content-Length only; reading a chunked body
        // as raw bytes would store its framing in the upload.
        return _fail(request, 501, "Not Implemented", CWU_ERR_NOT_IMPLEMENTED,
                     "transfer codings are not supported");
    } else if (_name_is(line, name_len, "Expect")) {
        // Only HTTP/1.1 clients wait for the interim answer.
        if (value_len == 12 && strncasecmp(value, "100-continue", 12) == 0 &&
            strcmp(request->protocol, "HTTP/1.1") == 0)
            request->expect_continue = 1;
    }
    return 0;
}

// The word at *p, terminated at the first space; *p moves past the spaces
// after it.
static char *_take_word(char **p) {
    char *word = *p;
    char *q = word;
    while (*q && *q != ' ')
        ++q;
    if (*q) *q++ = 0;
    while (*q == ' ')
        ++q;
    *p = q;
    return word;
}

// Splits the request line at spaces into method, target and protocol and
// checks them.
static int _parse_request_line(cwu_http_request *request) {
    char *p = request->line_buffer;
    request->method = _take_word(&p);
    request->path = _take_word(&p);
    request->protocol = _take_word(&p);

    if (!*request->method) return _bad(request, "empty method");
    for (const char *m = request->method; *m; ++m)
        if (!_is_token_char(static_cast<unsigned char>(*m))) return _bad(request, "invalid method");
    if (!*request->path) return _bad(request, "empty request target");
    // Control characters in the target would reach headers (Location) and
    // pages built from it.
    for (const char *t = request->path; *t; ++t) {
        unsigned char c = static_cast<unsigned char>(*t);
        if (c < 32 || c == 127) return _bad(request, "control character in the request target");
    }
    bool supported = false;
    if (!_is_http_version(request->protocol, &supported))
        return _bad(request, "missing or invalid protocol");
    if (!supported)
        return _fail(request, 505, "HTTP Version Not Supported", CWU_ERR_NOT_SUPPORTED,
                     "unsupported protocol version");
    return 0;
}

// Receives the request head (up to and including the empty line) into head,
// never past it, so the body stays in the socket for the handler. Checks the
// line and size limits as bytes arrive. The head's length, or a negative code
// with the answer in the record (status 0: nothing to answer).
static int _recv_head(cwu_http_request *request, char *head, int timeout_ms) {
    int fd = request->socket;
    int len = 0;
    int line_start = 0;
    int line_count = 0; // complete lines
    int64_t deadline = int64_t(cwu_mtime_ms()) + timeout_ms;
    for (;;) {
        int64_t remaining = deadline - int64_t(cwu_mtime_ms());
        if (remaining <= 0)
            return _fail(request, len ? 408 : 0, "Request Timeout", CWU_ERR_TIMEOUT,
                         "request head timeout");
        pollfd pfd = {fd, POLLIN, 0};
        int pr = poll(&pfd, 1, static_cast<int>(remaining));
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) return _fail(request, 0, nullptr, cwu_err_from_errno(), "poll error");
        if (pr == 0) continue; // the deadline check above answers
        ssize_t n = recv(fd, head + len, static_cast<size_t>(CWU_HTTP_HEAD_MAX - len), MSG_PEEK);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return _fail(request, 0, nullptr, cwu_err_from_errno(), "receive error");
        if (n == 0)
            return _fail(request, len ? 400 : 0, "Bad Request", CWU_ERR_CLOSED_BY_PEER,
                         "peer closed within the request head");
        // Scan the peeked bytes; take only those up to the end of the head.
        int end = len + static_cast<int>(n);
        int take_to = end;
        bool complete = false;
        for (int i = len; i < end; ++i) {
            if (head[i] == '\n' && i > line_start && head[i - 1] == '\r') {
                if (i == line_start + 1 && line_count > 0) {
                    complete = true;
                    take_to = i + 1;
                    break;
                }
                ++line_count;
                line_start = i + 1;
                if (line_count > CWU_HTTP_HEADER_COUNT_MAX + 1)
                    return _fail(request, 431, "Request Header Fields Too Large", CWU_ERR_OVERFLOW,
                                 "too many header lines");
                continue;
            }
            // A line holds at most LINE_MAX - 1 bytes; its carriage return may
            // stand in the last place.
            if (i - line_start >= CWU_HTTP_LINE_MAX && head[i] != '\n') {
                if (line_count == 0)
                    return _fail(request, 414, "URI Too Long", CWU_ERR_OVERFLOW,
                                 "request line too long");
                return _fail(request, 431, "Request Header Fields Too Large", CWU_ERR_OVERFLOW,
                             "header line too long");
            }
        }
        // Consume what was scanned; the data is already there.
        int want = take_to - len;
        while (want > 0) {
            ssize_t got = recv(fd, head + len, static_cast<size_t>(want), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return _fail(request, 0, nullptr, CWU_ERR_IO, "receive error");
            len += static_cast<int>(got);
            want -= static_cast<int>(got);
        }
        if (complete) return len;
        if (len >= CWU_HTTP_HEAD_MAX)
            return _fail(request, 431, "Request Header Fields Too Large", CWU_ERR_OVERFLOW,
                         "request head too large");
    }
}

static void _init_request(cwu_http_request *request, int socket, const cwu_saddr *peer) {
    memset(static_cast<void *>(request), 0, sizeof(*request));
    request->depth = -1;
    request->content_length = -1;
    request->response_content_length = -1;
    request->status = 200;
    request->reason = "OK";
    request->socket = socket;
    if (peer && cwu_saddr_is_ip(peer)) cwu_saddr_copy(&request->peer, peer);
    request->method = request->path = request->protocol = request->line_buffer;
}

static int _read_request(int socket, const cwu_saddr *peer, cwu_http_request *request,
                         int head_timeout_ms) {
    _init_request(request, socket, peer);
    char head[CWU_HTTP_HEAD_MAX];
    int len = _recv_head(request, head, head_timeout_ms);
    if (len < 0) return CWU_ERR_PASS(len, "cannot receive the request head");

    // The request line, then one header a line; the head ends with an empty
    // line. Every line ends with CR LF and fits the limits (checked above).
    const char *end = head + len;
    char *line = head;
    char *eol = static_cast<char *>(memmem(line, static_cast<size_t>(end - line), "\r\n", 2));
    size_t line_len = static_cast<size_t>(eol - line);
    memcpy(request->line_buffer, line, line_len);
    request->line_buffer[line_len] = 0;
    int rc = _parse_request_line(request);
    if (rc < 0) return CWU_ERR_PASS(rc, "bad request line");
    printf("http_req: %s %s %s\n", request->method, request->path, request->protocol);
    for (line = eol + 2; line < end; line = eol + 2) {
        eol = static_cast<char *>(memmem(line, static_cast<size_t>(end - line), "\r\n", 2));
        line_len = static_cast<size_t>(eol - line);
        if (line_len == 0) break;
        *eol = 0;
        rc = _parse_header(request, line, line_len);
        if (rc < 0) return CWU_ERR_PASS(rc, "bad header line");
    }
    return 0;
}

int cwu_http_read_request(int socket, const cwu_saddr *peer, cwu_http_request *request) {
    return _read_request(socket, peer, request, CWU_HTTP_HEAD_TIMEOUT_MS);
}

int cwu_http_recv_body(cwu_http_request *request, void *buffer, size_t size) {
    if (request->content_length < 0 || request->body_received >= request->content_length) return 0;
    if (request->expect_continue) {
        request->expect_continue = 0;
        static const char interim[] = "HTTP/1.1 100 Continue\r\n\r\n";
        int rc = cwu_net_send_all(request->socket, interim, sizeof(interim) - 1);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot send 100 Continue");
    }
    int64_t missing = request->content_length - request->body_received;
    size_t want = size;
    if (static_cast<int64_t>(want) > missing) want = static_cast<size_t>(missing);
    if (want > (1u << 30)) want = 1u << 30;
    if (want == 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "empty body buffer");
    for (;;) {
        ssize_t n = recv(request->socket, buffer, want, 0);
        if (n > 0) {
            request->body_received += n;
            return static_cast<int>(n);
        }
        if (n == 0)
            return CWU_ERR(CWU_ERR_CLOSED_BY_PEER, "peer closed after %lld of %lld body bytes",
                           static_cast<long long>(request->body_received),
                           static_cast<long long>(request->content_length));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return CWU_ERR(CWU_ERR_TIMEOUT, "body receive timeout");
        return CWU_ERR(cwu_err_from_errno(), "body receive error");
    }
}

const char *cwu_http_match_path(const char *path, const char *prefix) {
    size_t n = strlen(prefix);
    if (n == 0) return path;
    if (strncmp(path, prefix, n) != 0) return nullptr;
    if (prefix[n - 1] == '/' || prefix[n - 1] == '?') return path + n - 1;
    char next = path[n];
    if (next == 0 || next == '/' || next == '?') return path + n;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Responses

// A small output buffer over the connection: headers and short bodies leave
// in one send.
struct _http_out {
    int socket;
    int rc;
    size_t len;
    char buf[4096];
};

static void _out_flush(_http_out *out) {
    if (out->rc == 0 && out->len > 0) out->rc = cwu_net_send_all(out->socket, out->buf, out->len);
    out->len = 0;
}

static void _out_write(_http_out *out, const void *data, size_t len) {
    if (out->rc < 0) return;
    if (out->len + len > sizeof(out->buf)) {
        _out_flush(out);
        if (len > sizeof(out->buf)) {
            if (out->rc == 0) out->rc = cwu_net_send_all(out->socket, data, len);
            return;
        }
    }
    memcpy(out->buf + out->len, data, len);
    out->len += len;
}

static void _out_puts(_http_out *out, const char *text) {
    _out_write(out, text, strlen(text));
}

__attribute__((format(printf, 2, 3))) static void _out_printf(_http_out *out, const char *format,
                                                              ...) {
    char line[CWU_HTTP_LINE_MAX + 64];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof(line)) {
        _out_write(out, line, static_cast<size_t>(n));
        return;
    }
    char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!big) {
        out->rc = CWU_ERR(CWU_ERR_SYSTEM, "cannot alloc response line");
        return;
    }
    va_start(args, format);
    vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    _out_write(out, big, static_cast<size_t>(n));
    free(big);
}

static bool _breaks_line(const char *value) {
    for (const char *p = value; p && *p; ++p)
        if (*p == '\r' || *p == '\n') return true;
    return false;
}

static bool _is_head(const cwu_http_request *request) {
    return request->method && strcmp(request->method, "HEAD") == 0;
}

// Writes the status line and the headers into the output buffer.
static int _put_header(cwu_http_request *request, _http_out *out) {
    if (request->header_sent) return 0;
    const char *values[] = {request->reason,
                            request->response_content_type,
                            request->response_content_location,
                            request->response_dav,
                            request->response_allow,
                            request->response_public,
                            request->response_location};
    for (const char *v : values)
        if (_breaks_line(v))
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "line break in a response header value");
    request->header_sent = 1;
    // Once the final answer goes out the client no longer waits for the
    // interim one.
    request->expect_continue = 0;
    const char *reason = request->reason ? request->reason : "";
    printf("  respond: HTTP/1.1 %d %s\n", request->status, reason);
    _out_printf(out, "HTTP/1.1 %d %s\r\n", request->status, reason);
    _out_puts(out, "Server: cwu-mini-server/1.0\r\nConnection: close\r\n");
    if (request->response_content_length >= 0)
        _out_printf(out, "Content-Length: %lld\r\n",
                    static_cast<long long>(request->response_content_length));
    struct {
        const char *name;
        const char *value;
    } fields[] = {{"Content-Type", request->response_content_type},
                  {"Content-Location", request->response_content_location},
                  {"DAV", request->response_dav},
                  {"Allow", request->response_allow},
                  {"Public", request->response_public},
                  {"Location", request->response_location}};
    for (const auto &f : fields)
        if (f.value) _out_printf(out, "%s: %s\r\n", f.name, f.value);
    if (request->response_last_modified != 0) {
        char date[64];
        cwu_http_format_date(request->response_last_modified, date, sizeof(date));
        _out_printf(out, "Last-Modified: %s\r\n", date);
    }
    _out_puts(out, "\r\n");
    return out->rc;
}

int cwu_http_send_header(cwu_http_request *request) {
    _http_out out;
    out.socket = request->socket;
    out.rc = 0;
    out.len = 0;
    int rc = _put_header(request, &out);
    if (rc < 0) return rc;
    _out_flush(&out);
    return out.rc;
}

// Headers and body in as few sends as the body allows; no body for HEAD.
static int _respond(cwu_http_request *request, const void *body, size_t length) {
    _http_out out;
    out.socket = request->socket;
    out.rc = 0;
    out.len = 0;
    int rc = _put_header(request, &out);
    if (rc < 0) return rc;
    if (!_is_head(request)) _out_write(&out, body, length);
    _out_flush(&out);
    return out.rc;
}

int cwu_http_respond_error(cwu_http_request *request, int status, const char *reason) {
    request->status = status;
    request->reason = reason;
    request->response_content_type = "text/html";
    size_t rlen = strlen(reason);
    request->response_content_length = static_cast<int64_t>(rlen) + 40;
    static const char pre[] = "<html><body><h1>Error</h1>";
    static const char post[] = "</body></html>";
    _http_out out;
    out.socket = request->socket;
    out.rc = 0;
    out.len = 0;
    int rc = _put_header(request, &out);
    if (rc < 0) return rc;
    // The header's fate is the result; a failing body is not reported.
    _out_flush(&out);
    rc = out.rc;
    if (rc == 0 && !_is_head(request)) {
        _out_write(&out, pre, sizeof(pre) - 1);
        _out_write(&out, reason, rlen);
        _out_write(&out, post, sizeof(post) - 1);
        _out_flush(&out);
    }
    return rc;
}

int cwu_http_respond_data(cwu_http_request *request, const char *type, const void *data,
                          int64_t length) {
    if (length < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative response length");
    request->response_content_type = type;
    request->response_content_length = length;
    int rc = _respond(request, data, static_cast<size_t>(length));
    return rc < 0 ? CWU_ERR_PASS(CWU_ERR_IO, "cannot send the response") : 0;
}

int cwu_http_respond_text(cwu_http_request *request, const char *type, const char *text) {
    return cwu_http_respond_data(request, type, text, static_cast<int64_t>(strlen(text)));
}

// What stays as it is in a Location header besides the unreserved characters;
// controls, space, non-ASCII and the characters RFC 3986 excludes are
// percent-encoded. "%" is kept: the href is taken as already encoded.
static const char LOCATION_CHARS[] = "!#$%&'()*+,/:;=?@[]";

int cwu_http_respond_moved(cwu_http_request *request, const char *href) {
    static const char pre[] = "<html><head>\n<title>301 Moved Permanently</title>\n"
                              "</head><body>\n<h1>Moved Permanently</h1>\n"
                              "<p>The document has moved <a href=\"";
    static const char post[] = "\">here</a>.</p>\n</body></html>\n";
    char *location = cwu_url_encode(href, LOCATION_CHARS);
    char *escaped = cwu_html_enc_a(location);
    size_t len = sizeof(pre) - 1 + strlen(escaped) + sizeof(post) - 1;
    char *body = static_cast<char *>(malloc(len + 1));
    if (!body) {
        free(escaped);
        free(location);
        return CWU_ERR(CWU_ERR_SYSTEM, "cannot alloc redirect page");
    }
    snprintf(body, len + 1, "%s%s%s", pre, escaped, post);
    free(escaped);
    request->status = 301;
    request->reason = "Moved Permanently";
    request->response_content_type = "text/html";
    request->response_location = location;
    request->response_content_length = static_cast<int64_t>(len);
    int rc = _respond(request, body, len);
    request->response_location = nullptr;
    free(body);
    free(location);
    return rc;
}

int cwu_http_respond_multistatus(cwu_http_request *request, const char *xml) {
    request->status = 207;
    request->reason = "Multi-Status";
    return cwu_http_respond_text(request, "application/xml", xml);
}

// ---------------------------------------------------------------------------
// Dates

static const char *const _DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const _MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void cwu_http_format_date(int64_t ms, char *buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    int64_t seconds = ms / 1000;
    if (ms % 1000 < 0) --seconds;
    time_t t = static_cast<time_t>(seconds);
    tm parts;
    if (!gmtime_r(&t, &parts)) return;
    snprintf(buffer, static_cast<size_t>(size), "%s, %02d %s %04d %02d:%02d:%02d GMT",
             _DAYS[parts.tm_wday], parts.tm_mday, _MONTHS[parts.tm_mon], parts.tm_year + 1900,
             parts.tm_hour, parts.tm_min, parts.tm_sec);
}

static bool _is_blank(char c) {
    return c >= 1 && c <= 32;
}

static void _skip_blanks(const char *&p) {
    while (_is_blank(*p))
        ++p;
}

// A decimal number of 1 to max_digits digits starting at p.
static bool _read_number(const char *&p, int max_digits, int *value, int *digits = nullptr) {
    int n = 0, v = 0;
    while (*p >= '0' && *p <= '9') {
        if (++n > max_digits) return false;
        v = v * 10 + (*p++ - '0');
    }
    if (digits) *digits = n;
    *value = v;
    return n > 0;
}

static bool _read_month(const char *&p, int *month) {
    _skip_blanks(p);
    for (int i = 0; i < 12; ++i) {
        if (strncmp(p, _MONTHS[i], 3) == 0) {
            p += 3;
            *month = i;
            return true;
        }
    }
    return false;
}

static bool _read_time(const char *&p, int *h, int *m, int *s) {
    _skip_blanks(p);
    if (!_read_number(p, 2, h) || *p++ != ':' || !_read_number(p, 2, m) || *p++ != ':' ||
        !_read_number(p, 2, s))
        return false;
    return *h <= 23 && *m <= 59 && *s <= 59;
}

// The zone's offset east of UTC in seconds.
static bool _read_zone(const char *&p, int *offset) {
    _skip_blanks(p);
    if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        int digits = 0, hhmm = 0;
        if (!_read_number(p, 4, &hhmm, &digits) || digits != 4) return false;
        *offset = sign * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
        return true;
    }
    const char *start = p;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))
        ++p;
    size_t n = static_cast<size_t>(p - start);
    static const struct {
        const char *name;
        int hours;
    } names[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6},
                 {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto &z : names) {
        if (strlen(z.name) == n && strncmp(start, z.name, n) == 0) {
            *offset = z.hours * 3600;
            return true;
        }
    }
    if (n == 1 && (*p == 0 || _is_blank(*p))) {
        char c = *start;
        if (c == 'Z')
            *offset = 0;
        else if (c >= 'A' && c <= 'I')
            *offset = -(c - 'A' + 1) * 3600;
        else if (c >= 'K' && c <= 'M')
            *offset = -(c - 'K' + 10) * 3600;
        else if (c >= 'N' && c <= 'Y')
            *offset = (c - 'N' + 1) * 3600;
        else
            return false;
        return true;
    }
    return false;
}

int64_t cwu_http_parse_date(const char *text) {
    const char *p = text;
    int day = 0, month = 0, year = 0, h = 0, m = 0, s = 0, offset = 0, digits = 0;
    _skip_blanks(p);
    while (*p && !_is_blank(*p))
        ++p; // the day name
    _skip_blanks(p);
    if (*p >= '0' && *p <= '9') {
        if (!_read_number(p, 2, &day) || day < 1 || day > 31) return CWU_ERR_ILLEGAL_ARGUMENT;
        if (*p == '-') {
            // RFC 850: 06-Nov-94
            ++p;
            if (!_read_month(p, &month) || *p++ != '-' || !_read_number(p, 4, &year, &digits) ||
                (digits != 2 && digits != 4))
                return CWU_ERR_ILLEGAL_ARGUMENT;
            if (year < 70)
                year += 2000;
            else if (year < 100)
                year += 1900;
        } else if (_is_blank(*p)) {
            // RFC 1123: 06 Nov 1994
            if (!_read_month(p, &month)) return CWU_ERR_ILLEGAL_ARGUMENT;
            _skip_blanks(p);
            if (!_read_number(p, 4, &year) || year < 1900) return CWU_ERR_ILLEGAL_ARGUMENT;
        } else {
            return CWU_ERR_ILLEGAL_ARGUMENT;
        }
        if (!_read_time(p, &h, &m, &s) || !_read_zone(p, &offset)) return CWU_ERR_ILLEGAL_ARGUMENT;
    } else {
        // asctime: Nov  6 08:49:37 1994, always UTC
        if (!_read_month(p, &month)) return CWU_ERR_ILLEGAL_ARGUMENT;
        _skip_blanks(p);
        if (!_read_number(p, 2, &day) || day < 1 || day > 31 || !_read_time(p, &h, &m, &s))
            return CWU_ERR_ILLEGAL_ARGUMENT;
        _skip_blanks(p);
        if (!_read_number(p, 4, &year) || year < 1900) return CWU_ERR_ILLEGAL_ARGUMENT;
    }
    tm parts;
    memset(&parts, 0, sizeof(parts));
    parts.tm_year = year - 1900;
    parts.tm_mon = month;
    parts.tm_mday = day;
    time_t t = timegm(&parts);
    int64_t seconds = static_cast<int64_t>(t) + h * 3600 + m * 60 + s - offset;
    return seconds * 1000;
}

// ---------------------------------------------------------------------------
// Connections

static void _set_timeouts(int socket, int io_timeout_ms) {
    timeval tv;
    tv.tv_sec = io_timeout_ms / 1000;
    tv.tv_usec = (io_timeout_ms % 1000) * 1000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Ends a connection. When the client may still be sending (a body the
// handler did not read, or bytes after a rejected head), writing is shut
// down first and the input drained for a bounded time and size: closing with
// unread input would make the kernel reset the connection, and the client
// would lose the answer.
static void _finish_connection(int socket, const cwu_http_request *request) {
    shutdown(socket, SHUT_WR);
    bool pending = request->content_length > request->body_received;
    char scratch[16384];
    if (!pending) pending = recv(socket, scratch, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    if (pending) {
        int64_t deadline = int64_t(cwu_mtime_ms()) + _LINGER_MS;
        int64_t drained = 0;
        while (drained < _LINGER_BYTES) {
            int64_t remaining = deadline - int64_t(cwu_mtime_ms());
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
    cwu_net_close(socket);
}

// Reads, answers and closes one accepted connection. The handler's result,
// or the code of a request that could not be read (*handled false).
static int _serve(int socket, const cwu_saddr *peer, cwu_http_handler handler, void *context,
                  int head_timeout_ms, int io_timeout_ms, bool *handled) {
    _set_timeouts(socket, io_timeout_ms);
    cwu_http_request request;
    int rc = _read_request(socket, peer, &request, head_timeout_ms);
    *handled = rc == 0;
    if (rc == 0)
        rc = handler(&request, context);
    else if (request.status != 0)
        cwu_http_respond_error(&request, request.status, request.reason);
    _finish_connection(socket, &request);
    return rc;
}

int cwu_http_accept(int socket, cwu_http_handler handler) {
    cwu_saddr peer;
    socklen_t len = sizeof(peer);
    int s = accept4(socket, &peer.sa, &len, SOCK_CLOEXEC);
    if (s < 0) return CWU_ERR(cwu_err_from_errno(), "invalid accepted socket");
    bool handled = false;
    int rc = _serve(s, &peer, handler, nullptr, CWU_HTTP_HEAD_TIMEOUT_MS, CWU_HTTP_IO_TIMEOUT_MS,
                    &handled);
    if (rc != 0)
        rc = CWU_ERR_PASS(rc, handled ? "error in query handler" : "cannot read the request");
    return rc;
}

// ---------------------------------------------------------------------------
// Thread pool

static int32_t _accept_loop(void *argument);

// Starts one more "http server" thread holding a reference on the server;
// the thread count must already include it.
static int _start_thread(cwu_http_server *server) {
    cwu_obj_retain(server);
    cwu_thread *thread = nullptr;
    int rc = cwu_thread_create(&thread, _accept_loop, server, "http server", true);
    if (rc < 0) cwu_obj_release(server);
    return rc;
}

// When every thread is busy and the pool is below its maximum, adds a thread.
// The count is raised by compare-and-swap so that concurrent checks cannot
// overshoot the maximum, and lowered again when the start fails, so that the
// pool can still grow later.
static void _grow_if_busy(cwu_http_server *server) {
    int32_t n = server->nthreads.load();
    while (server->nbusy.load() >= n && n < server->max_threads) {
        if (server->nthreads.compare_exchange_weak(n, n + 1)) {
            if (_start_thread(server) < 0) server->nthreads.fetch_sub(1);
            return;
        }
    }
}

static void _leave_pool(cwu_http_server *server) {
    if (server->nthreads.fetch_sub(1) == 1) {
        _lock_socket(server);
        int fd = server->listen_socket.exchange(-1);
        if (fd >= 0) cwu_net_close(fd);
        _unlock_socket(server);
    }
    cwu_obj_release(server);
}

static int32_t _accept_loop(void *argument) {
    cwu_http_server *server = static_cast<cwu_http_server *>(argument);
    for (;;) {
        cwu_saddr peer;
        socklen_t len = sizeof(peer);
        int s = accept4(server->listen_socket.load(), &peer.sa, &len, SOCK_CLOEXEC);
        if (s < 0) {
            if (server->stop.load()) break;
            // A connection that went away before it was taken is no reason
            // to pause; anything else (no descriptors left) is.
            if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO) cwu_sleep_ms(1000);
            continue;
        }
        server->nbusy.fetch_add(1);
        _grow_if_busy(server);
        bool handled = false;
        _serve(s, &peer, server->handler, server->handler_context, server->head_timeout_ms,
               server->io_timeout_ms, &handled);
        server->nbusy.fetch_sub(1);
    }
    _leave_pool(server);
    return 0;
}

int cwu_http_server_start(cwu_http_server *server, int max_threads, cwu_http_handler handler,
                          void *context) {
    if (server->listen_socket.load() < 0)
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "http server not bound");
    server->max_threads = max_threads > 0 ? max_threads : 1;
    server->handler = handler;
    server->handler_context = context;
    server->nthreads.store(1);
    int rc = _start_thread(server);
    if (rc < 0) CWU_FATAL_PASS(rc, "cannot start http server thread");
    return 0;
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
        _serve(s, &peer, handler, nullptr, CWU_HTTP_HEAD_TIMEOUT_MS, CWU_HTTP_IO_TIMEOUT_MS,
               &handled);
    }
}
