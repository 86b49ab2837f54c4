// Pieces of the HTTP server shared by its files: reading a head on a socket
// step by step, and serving and ending a connection.
#pragma once

#include "cwutil_http_server.h"
#include "cwutil_time.h"

#include <cstdint>
#include <cstring>

// A head being received: the bytes taken so far (never past the head, so the
// body stays in the socket), in a buffer that grows up to CWU_HTTP_HEAD_MAX.
struct _cwu_http_head_reader {
    char *buf;
    int cap;
    int len;
    int line_start; // where the last unfinished line starts
};

// The reader over buf of cap bytes (null: it allocates as it needs).
void _cwu_http_head_reader_init(_cwu_http_head_reader *reader, char *buf, int cap);
// Frees what the reader allocated.
void _cwu_http_head_reader_free(_cwu_http_head_reader *reader);
// One receive on a socket with bytes waiting (flags MSG_DONTWAIT on a
// socket that may have none): peeks what is there, parses the head when a
// line has ended or a limit is reached, and takes the bytes that belong to
// the head. The head's length when it is complete, CWU_HTTP_HEAD_NEED_MORE,
// or a negative code with the answer in the record (status 0: the peer sent
// nothing and left, or the socket failed).
[[nodiscard]] int _cwu_http_head_step(int socket, _cwu_http_head_reader *reader,
                                      cwu_http_request *request, int flags);
// Answers a head that cannot be served with its error page.
void _cwu_http_refuse(cwu_http_request *request);
// Calls the handler on a request whose head is complete; its result.
[[nodiscard]] int _cwu_http_handle(cwu_http_request *request, cwu_http_handler handler,
                                   void *context);
// Ends a connection up to its close (see the .cpp): the output is shut down
// and unread input drained for a bounded time and size.
void _cwu_http_finish(int socket, const cwu_http_request *request);
// The first part of the end, for a caller that drains elsewhere: the output
// is shut down; true when input may still come (it is left to drain, up to
// _CWU_HTTP_LINGER_BYTES and _CWU_HTTP_LINGER_MS), false when the
// connection is shut down in both directions already.
bool _cwu_http_finish_output(int socket, const cwu_http_request *request);
// At most this much of a request body that the handler left unread is drained
// before closing, and for at most this long, so that a client still sending
// gets the answer instead of a connection reset.
enum { _CWU_HTTP_LINGER_MS = 2000, _CWU_HTTP_LINGER_BYTES = 4 * 1024 * 1024 };
// The poll events of what a waiting request waits for (cwu_http_wait).
short _cwu_http_wait_poll_events(const cwu_http_request *request);
// Serves a request whose handler has returned, on the calling thread: while
// it waits, waits in place and runs its next step. The last step's result.
[[nodiscard]] int _cwu_http_run_waits(cwu_http_request *request, int rc);
// Takes the step of a request whose wait has ended and runs it; its result.
[[nodiscard]] int _cwu_http_resume(cwu_http_request *request);
// Sets the receive and send timeouts of a socket.
void _cwu_http_set_socket_timeouts(int socket, int io_timeout_ms);

// Whether the request is a HEAD: its answer carries the headers of a GET
// but no body.
inline bool _cwu_http_is_head(const cwu_http_request *request) {
    return request->method && strcmp(request->method, "HEAD") == 0;
}

// The monotonic clock in milliseconds, for the deadlines of connections.
inline int64_t _cwu_http_now_ms() {
    return static_cast<int64_t>(cwu_mtime_ms());
}
