// A small HTTP/1.1 server: a listening IPv4 socket, a pool of detached "http
// server" threads, grown on demand up to a maximum, that serve complete
// requests, and one "http listener" thread that reads the request heads
// that do not arrive at once and watches the requests that wait. Each
// connection carries one request, which is read into a request record,
// handed to a handler, answered and closed ("Connection: close"). No
// keep-alive, no chunked encoding, no TLS.
//
// An idle pool thread accepts connections itself (one thread woken per
// connection) and serves a request whose head came with the connection on
// the spot, with no hand-over; while every thread is busy, the listener
// accepts and the threads take the complete heads it queues as they finish.
//
// The server faces every device of the local network without a login. A
// slow or silent client must not hold a serving thread, so a head that has
// not arrived within a moment is read by the listener with all others at
// once, each with its own deadline from the moment it was accepted; the
// open connections are capped (the idlest head is dropped for a new one); a
// body must keep a minimum average rate after a grace period, and a handler
// waits for it without a thread (cwu_http_wait); the input left after an
// answer is drained by the listener; and every serving socket carries
// receive and send timeouts.
//
// The files: cwutil_http_head.cpp parses heads (a pure function of the bytes
// received), cwutil_http_connection.cpp reads a head and a body on one socket
// and ends a connection, cwutil_http_response.cpp sends the answers,
// cwutil_http_date.cpp reads and writes dates, cwutil_http_server.cpp runs
// the listener and the pool.
#pragma once

#include "cwutil_obj.h"
#include "cwutil_saddr.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct cwu_http_request;

// Sends the whole response itself with the functions below; the server closes
// the connection after it returns, unless the handler called cwu_http_wait.
// The threads ignore the result.
typedef int (*cwu_http_handler)(cwu_http_request *request, void *context);
// The next step of a request that waited (cwu_http_wait): it answers, or
// waits again, as a handler does.
typedef cwu_http_handler cwu_http_step;

// Limits of a request head.
enum {
    CWU_HTTP_LINE_MAX = 1024,       // request line or header line, terminator included
    CWU_HTTP_HEAD_MAX = 16384,      // request line and headers together
    CWU_HTTP_HEADER_COUNT_MAX = 100 // header lines
};

// Default limits of a connection.
enum {
    // The whole request head must arrive within this time from the accept.
    CWU_HTTP_HEAD_TIMEOUT_MS = 30000,
    // Every later receive or send of a connection must progress within this.
    CWU_HTTP_IO_TIMEOUT_MS = 30000,
    // After this much time from its first byte asked for, a body must have
    // arrived at an average of at least CWU_HTTP_BODY_MIN_RATE bytes a second.
    CWU_HTTP_BODY_GRACE_MS = 20000,
    CWU_HTTP_BODY_MIN_RATE = 1024,
    // Open connections (heads being read and requests waiting for a thread);
    // the descriptor limit of the process may lower it.
    CWU_HTTP_CONNECTION_MAX = 4096,
    // A stop lets the requests being served end for this long, then ends
    // their connections.
    CWU_HTTP_STOP_GRACE_MS = 5000,
};

// The limits a server gives its connections (ms, bytes a second, a count);
// cwu_http_server_set_limits takes the fields above 0.
struct cwu_http_limits {
    int32_t head_timeout_ms;
    int32_t io_timeout_ms;
    int32_t body_grace_ms;
    int32_t body_min_rate;
    int32_t max_connections;
    int32_t stop_grace_ms;
};

struct _cwu_http_state;

struct cwu_http_server {
    cwu_obj z;
    std::atomic<int32_t> listen_socket; // -1 when none
    cwu_http_handler handler;
    void *handler_context;
    int32_t max_threads;
    std::atomic<int32_t> nthreads;
    std::atomic<int32_t> nbusy;
    std::atomic<int32_t> stop;
    cwu_obj_dealloc_fn super_dealloc;
    // Requests between two steps, watched by the listener without a thread.
    std::atomic<int32_t> nwaiting;
    cwu_http_limits limits;
    _cwu_http_state *state; // the listener's connections and the pool's queue
};

extern const cwu_class cwu_http_server_class;

// One request, zeroed, on the serving thread's stack.
struct cwu_http_request {
    char line_buffer[CWU_HTTP_LINE_MAX]; // method, target and protocol, each ended by a zero byte
    char host_buffer[128];
    char content_type_buffer[128];
    const char *method;
    const char *path; // the request target as sent, query included
    const char *protocol;
    int socket;
    cwu_saddr peer;
    int32_t depth;          // "Depth:", -1 for infinity and when absent
    int64_t content_length; // "Content-Length:", -1 when absent
    const char *host;       // trimmed "Host:" or null
    const char *content_type;
    int64_t if_modified_since; // ms since 1970 UTC, 0 when absent
    int32_t status;            // preset 200
    const char *reason;        // preset "OK"
    const char *response_content_type;
    int64_t response_content_length; // -1: no header
    const char *response_content_location;
    const char *response_dav;
    const char *response_allow;
    const char *response_public;
    const char *response_location;
    int64_t response_last_modified; // ms, 0 for none
    // Connection state kept by the server.
    int32_t expect_continue; // "Expect: 100-continue" received, "100 Continue" not sent yet
    int32_t header_sent;
    int64_t body_received;   // body bytes taken by cwu_http_recv_body
    int64_t body_started_ms; // when the body was first asked for, 0 before
    int32_t io_timeout_ms;   // the limits of the connection (the defaults above
    int32_t body_grace_ms;   // when the record was not made by a server)
    int32_t body_min_rate;
    int64_t body_active_ms; // when body bytes last arrived (or were first asked for)
    // Set by cwu_http_wait: what the connection waits for, until when, and
    // the step that follows.
    int32_t wait_events;
    int64_t wait_deadline_ms;
    cwu_http_step wait_step;
    void *wait_context;
};

// A server with no socket; null when it cannot be allocated.
cwu_http_server *cwu_http_server_create(void);
// Creates the listening socket on the port (0: any free port). -1032 when it
// already has one.
[[nodiscard]] int cwu_http_server_bind(cwu_http_server *server, int port);
// The port the listening socket is bound to, or -1.
int cwu_http_server_port(cwu_http_server *server);
// Changes the head deadline and the per-operation timeout of later
// connections (ms, > 0).
void cwu_http_server_set_timeouts(cwu_http_server *server, int head_timeout_ms, int io_timeout_ms);
// Changes the limits given above 0, before the start.
void cwu_http_server_set_limits(cwu_http_server *server, const cwu_http_limits *limits);
// Starts the listener and the first "http server" thread; failing to start
// them is fatal.
[[nodiscard]] int cwu_http_server_start(cwu_http_server *server, int max_threads,
                                        cwu_http_handler handler, void *context);
// Stops accepting: the listening socket is shut down (and closed with the
// server), heads being read are dropped and requests still waiting for a
// thread are answered 503. Requests
// being served may end within the limits' stop grace; then their connections
// are ended, so that their receives and sends fail. Returns at once.
void cwu_http_server_stop(cwu_http_server *server);
// After a stop: waits up to timeout_ms for the listener and every request to
// end; true when they have, after which no thread touches the handler's
// context any more.
bool cwu_http_server_wait(cwu_http_server *server, int timeout_ms);

// The listening socket on the port (any IPv4 address), with a listen queue
// as long as the system allows: a queue that overflows makes the kernel
// reset the connections it drops.
[[nodiscard]] int cwu_http_listen(int port, int *out_socket);
// Accepts and serves one connection on the calling thread (context null).
[[nodiscard]] int cwu_http_accept(int socket, cwu_http_handler handler);
// Blocking server on the calling thread: listens, then accepts and serves
// forever; returns only when listening fails. (Named with "_run" because in
// C++ a function cannot share the name of the cwu_http_server record.)
void cwu_http_server_run(int port, cwu_http_handler handler);

// A zeroed record with the presets (depth, content length and response
// length -1, status 200 "OK"), the socket and a copy of the peer (may be
// null), and the default limits.
void cwu_http_request_init(cwu_http_request *request, int socket, const cwu_saddr *peer);
// The result of cwu_http_parse_head for a head that is not complete yet.
enum { CWU_HTTP_HEAD_NEED_MORE = 0 };
// Parses a request head from the first length bytes received on a
// connection into the record (made by cwu_http_request_init; the parsed
// fields are reset first). The head's length in bytes (its empty line
// included; the body follows it) when it is complete; CWU_HTTP_HEAD_NEED_MORE
// when nothing is wrong so far; or a negative code, the record's status and
// reason then holding the answer (400, 414, 431, 501, 505). Reads nothing
// but the buffer.
[[nodiscard]] int cwu_http_parse_head(const char *buffer, size_t length, cwu_http_request *request);
// Reads and parses one request head from a blocking socket, never past the
// head. 0, or a negative code when the request cannot be served; the
// record's status and reason then hold the answer the server sends (400,
// 408, 414, 431, 501, 505), or status 0 when the peer sent nothing or left.
[[nodiscard]] int cwu_http_read_request(int socket, const cwu_saddr *peer,
                                        cwu_http_request *request);
// Receives body bytes of the request (at most size, never past its
// Content-Length), sending "100 Continue" first when the client waits for it.
// The count received, 0 when the whole body has arrived, or a negative code:
// -1056 when the peer closed early, -1027 when it stalled past the timeout
// or fell below the minimum rate.
[[nodiscard]] int cwu_http_recv_body(cwu_http_request *request, void *buffer, size_t size);
// Waits up to timeout_ms for the client to close its side (or for the
// server to end the connection); true when it has.
bool cwu_http_peer_closed(cwu_http_request *request, int timeout_ms);

// Waiting without a thread. A request that waits for a slow client (an
// upload's next bytes) or for something else (a library that settles) would
// hold a serving thread from every other device; instead its handler calls
// cwu_http_wait and returns without answering. The listener then watches the
// connection, with no thread, until what it waits for arrives, the client
// hangs up or the connection fails, or the deadline passes (the clock of
// cwu_mtime_ms; 0 for none), and a serving thread calls step(request,
// context), which answers or waits again. Served outside a pool
// (cwu_http_accept), the calling thread waits in place. The context is the
// step's to free: every wait ends in its step, a stop included (the stop
// ends the connection after its grace, and the step sees that).
enum {
    CWU_HTTP_WAIT_BODY = 1,  // body bytes, or the end of the client's input
    CWU_HTTP_WAIT_CLOSE = 2, // the client shutting its sending side
};
void cwu_http_wait(cwu_http_request *request, int events, int64_t deadline_ms, cwu_http_step step,
                   void *context);
// The result of cwu_http_recv_body_now when no byte waits and the body is
// still within its limits (not an error code: nothing is recorded).
enum { CWU_HTTP_BODY_NOT_YET = -2 };
// As cwu_http_recv_body, without waiting: the count received, 0 when the
// whole body has arrived, CWU_HTTP_BODY_NOT_YET when no byte waits, or a
// negative code: -1056 when the peer closed early, -1027 when nothing waits
// and the body has stalled past the timeout or fallen below the minimum
// rate.
[[nodiscard]] int cwu_http_recv_body_now(cwu_http_request *request, void *buffer, size_t size);
// When the next body bytes must have arrived (cwu_mtime_ms clock): the
// sooner of the per-operation timeout after the last bytes and the moment
// the average rate falls below the minimum after the grace.
int64_t cwu_http_body_deadline(const cwu_http_request *request);

// The rest of the path after the prefix, or null (see the .cpp).
const char *cwu_http_match_path(const char *path, const char *prefix);

// Sends the status line and the headers (once).
[[nodiscard]] int cwu_http_send_header(cwu_http_request *request);
// An HTML error page.
[[nodiscard]] int cwu_http_respond_error(cwu_http_request *request, int status, const char *reason);
[[nodiscard]] int cwu_http_respond_data(cwu_http_request *request, const char *type,
                                        const void *data, int64_t length);
[[nodiscard]] int cwu_http_respond_text(cwu_http_request *request, const char *type,
                                        const char *text);
// 301 to href.
[[nodiscard]] int cwu_http_respond_moved(cwu_http_request *request, const char *href);
// 207 with the XML text as body.
[[nodiscard]] int cwu_http_respond_multistatus(cwu_http_request *request, const char *xml);

// HTTP date (RFC 1123, RFC 850 or asctime form) to ms since 1970 UTC; -1030
// for a bad date.
int64_t cwu_http_parse_date(const char *text);
// ms since 1970 UTC to "Sun, 06 Nov 1994 08:49:37 GMT" (cut to size).
void cwu_http_format_date(int64_t ms, char *buffer, int size);
