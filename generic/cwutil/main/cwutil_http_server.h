// A small HTTP/1.1 server: a listening IPv4 socket served by a pool of
// detached "http server" threads that grows on demand up to a maximum. Each
// connection carries one request, which is read into a request record, handed
// to a handler, answered and closed ("Connection: close"). No keep-alive, no
// chunked encoding, no TLS.
//
// The server faces every device of the local network without a login, so the
// request head is bounded (line length, header count and bytes, a deadline)
// and every accepted socket carries receive and send timeouts.
#pragma once

#include "cwutil_obj.h"
#include "cwutil_saddr.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct cwu_http_request;

// Sends the whole response itself with the functions below; the server closes
// the connection after it returns. The threads ignore the result.
typedef int (*cwu_http_handler)(cwu_http_request *request, void *context);

// Limits of a request head.
enum {
    CWU_HTTP_LINE_MAX = 1024,       // request line or header line, terminator included
    CWU_HTTP_HEAD_MAX = 16384,      // request line and headers together
    CWU_HTTP_HEADER_COUNT_MAX = 100 // header lines
};

// Default time limits: the whole request head must arrive within the first,
// and every later receive or send of a connection must progress within the
// second.
enum {
    CWU_HTTP_HEAD_TIMEOUT_MS = 30000,
    CWU_HTTP_IO_TIMEOUT_MS = 30000,
};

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
    int32_t head_timeout_ms;
    int32_t io_timeout_ms;
    std::atomic<int32_t> socket_lock; // guards revoking against closing the listening socket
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
    int64_t body_received; // body bytes taken by cwu_http_recv_body
};

// A server with no socket; null when it cannot be allocated.
cwu_http_server *cwu_http_server_create(void);
// Creates the listening socket on the port (0: any free port). -1032 when it
// already has one.
int cwu_http_server_bind(cwu_http_server *server, int port);
// The port the listening socket is bound to, or -1.
int cwu_http_server_port(cwu_http_server *server);
// Changes the head deadline and the per-operation timeout of later
// connections (ms, > 0).
void cwu_http_server_set_timeouts(cwu_http_server *server, int head_timeout_ms, int io_timeout_ms);
// Starts the first "http server" thread; failing to start it is fatal.
int cwu_http_server_start(cwu_http_server *server, int max_threads, cwu_http_handler handler,
                          void *context);
// Sets the stop flag and wakes every thread blocked in accept; threads serving
// a connection finish it first, and the last one closes the listening socket.
void cwu_http_server_stop(cwu_http_server *server);

// The listening socket on the port (any IPv4 address). The backlog of 128
// lets a studio's devices connect at once while all threads are busy; a
// smaller queue overflows and the kernel resets the connections it drops.
int cwu_http_listen(int port, int *out_socket);
// Accepts and serves one connection on the calling thread (context null).
int cwu_http_accept(int socket, cwu_http_handler handler);
// Blocking server on the calling thread: listens, then accepts and serves
// forever; returns only when listening fails. (Named with "_run" because in
// C++ a function cannot share the name of the cwu_http_server record.)
void cwu_http_server_run(int port, cwu_http_handler handler);

// Reads and parses one request head. 0, or a negative code when the request
// cannot be served; the record's status and reason then hold the answer the
// server sends (400, 408, 414, 431, 505), or status 0 when the peer sent
// nothing or left.
int cwu_http_read_request(int socket, const cwu_saddr *peer, cwu_http_request *request);
// Receives body bytes of the request (at most size, never past its
// Content-Length), sending "100 Continue" first when the client waits for it.
// The count received, 0 when the whole body has arrived, or a negative code
// (-1056 when the peer closed early, -1027 on a timeout).
int cwu_http_recv_body(cwu_http_request *request, void *buffer, size_t size);

// The rest of the path after the prefix, or null (see the .cpp).
const char *cwu_http_match_path(const char *path, const char *prefix);

// Sends the status line and the headers (once).
int cwu_http_send_header(cwu_http_request *request);
// An HTML error page.
int cwu_http_respond_error(cwu_http_request *request, int status, const char *reason);
int cwu_http_respond_data(cwu_http_request *request, const char *type, const void *data,
                          int64_t length);
int cwu_http_respond_text(cwu_http_request *request, const char *type, const char *text);
// 301 to href.
int cwu_http_respond_moved(cwu_http_request *request, const char *href);
// 207 with the XML text as body.
int cwu_http_respond_multistatus(cwu_http_request *request, const char *xml);

// HTTP date (RFC 1123, RFC 850 or asctime form) to ms since 1970 UTC; -1030
// for a bad date.
int64_t cwu_http_parse_date(const char *text);
// ms since 1970 UTC to "Sun, 06 Nov 1994 08:49:37 GMT" (cut to size).
void cwu_http_format_date(int64_t ms, char *buffer, int size);
