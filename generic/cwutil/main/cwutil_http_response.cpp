// Answers of the HTTP server: the status line and headers, error pages,
// data, redirects and multistatus bodies, sent on the request's connection.
#include "cwutil_http_server.h"

#include "cwutil_err.h"
#include "cwutil_escape.h"
#include "cwutil_http_internal.h"
#include "cwutil_net.h"
#include "cwutil_url.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A small output buffer over the connection: headers and short bodies leave
// in one send.
struct _http_out {
    int socket;
    // Sticky: after the first failure the later writes and flushes send nothing, so callers may
    // queue a whole answer and check this once at the end.
    int rc;
    size_t len;
    char buf[4096];
};

static void _out_flush(_http_out *out) {
    if (out->rc == 0 && out->len > 0) out->rc = cwu_net_send_all(out->socket, out->buf, out->len);
    // Emptied even when the send failed, so that a later write finds room in the buffer; those
    // bytes are lost, and rc tells it.
    out->len = 0;
}

static void _out_write(_http_out *out, const void *data, size_t len) {
    if (out->rc < 0) return;
    // What is queued goes out first to keep the byte order. With 4000 bytes queued, a write of 200
    // flushes the 4000 and then starts the buffer afresh; a write of 5000 cannot fit even an empty
    // buffer and is sent straight from the caller's memory.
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
    // vsnprintf returns the length the whole text needs, without its final zero, so a result equal
    // to the buffer size already means a cut line. Such a line is formatted again into an exact
    // heap buffer rather than sent truncated.
    if (static_cast<size_t>(n) < sizeof(line)) {
        _out_write(out, line, static_cast<size_t>(n));
        return;
    }
    char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!big) {
        out->rc = CWU_ERR(CWU_ERR_SYSTEM, "cannot alloc response line");
        return;
    }
    // The first vsnprintf has used up the argument list, so it must be started again.
    va_start(args, format);
    vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    _out_write(out, big, static_cast<size_t>(n));
    free(big);
}

static bool _breaks_line(const char *value) {
    // A null value passes, since headers that are not set are null.
    for (const char *p = value; p && *p; ++p)
        if (*p == '\r' || *p == '\n') return true;
    return false;
}

// Writes the status line and the headers into the output buffer.
static int _put_header(cwu_http_request *request, _http_out *out) {
    // A second call adds nothing and succeeds, so a body written after cwu_http_send_header
    // follows the headers already out.
    if (request->header_sent) return 0;
    const char *values[] = {request->reason,
                            request->response_content_type,
                            request->response_content_location,
                            request->response_dav,
                            request->response_allow,
                            request->response_public,
                            request->response_location};
    // A CR or LF inside a value would end its line and let the rest be read as another header. The
    // check comes before header_sent is set and anything is queued, so after a refusal the request
    // can still get another answer. A field added to the table below belongs in this list too.
    for (const char *v : values)
        if (_breaks_line(v))
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "line break in a response header value");
    // Set before any byte leaves: if the send fails halfway, no second status line can follow on
    // the same connection.
    request->header_sent = 1;
    // Once the final answer goes out the client no longer waits for the
    // interim one.
    request->expect_continue = 0;
    const char *reason = request->reason ? request->reason : "";
    printf("  respond: HTTP/1.1 %d %s\n", request->status, reason);
    _out_printf(out, "HTTP/1.1 %d %s\r\n", request->status, reason);
    _out_puts(out, "Server: cwu-mini-server/1.0\r\nConnection: close\r\n");
    // Negative, the initial value, means the length is not known: the header is left out and the
    // body ends where the connection closes. Zero is a real length and is sent.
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

// An output buffer over the request's connection with the status line and
// the headers in it.
static int _begin(cwu_http_request *request, _http_out *out) {
    // buf needs no clearing, because only its first len bytes are ever read.
    out->socket = request->socket;
    out->rc = 0;
    out->len = 0;
    return _put_header(request, out);
}

int cwu_http_send_header(cwu_http_request *request) {
    _http_out out;
    int rc = _begin(request, &out);
    if (rc < 0) return rc;
    _out_flush(&out);
    return out.rc;
}

// Headers and body in as few sends as the body allows; no body for HEAD.
static int _respond(cwu_http_request *request, const void *body, size_t length) {
    _http_out out;
    int rc = _begin(request, &out);
    if (rc < 0) return rc;
    // For HEAD the Content-Length already queued still gives the size of the body left out here.
    if (!_cwu_http_is_head(request)) _out_write(&out, body, length);
    _out_flush(&out);
    return out.rc;
}

int cwu_http_respond_error(cwu_http_request *request, int status, const char *reason) {
    request->status = status;
    // The record keeps the pointer, not a copy, so the text must outlive the use of the request.
    request->reason = reason;
    request->response_content_type = "text/html";
    size_t rlen = strlen(reason);
    // 40 is the fixed markup around the reason, 26 bytes of pre and 14 of post, so "Not Found"
    // gives 49. Changing either text means changing this number.
    request->response_content_length = static_cast<int64_t>(rlen) + 40;
    static const char pre[] = "<html><body><h1>Error</h1>";
    static const char post[] = "</body></html>";
    _http_out out;
    int rc = _begin(request, &out);
    if (rc < 0) return rc;
    // The header's fate is the result; a failing body is not reported.
    _out_flush(&out);
    rc = out.rc;
    if (rc == 0 && !_cwu_http_is_head(request)) {
        _out_write(&out, pre, sizeof(pre) - 1);
        _out_write(&out, reason, rlen);
        _out_write(&out, post, sizeof(post) - 1);
        _out_flush(&out);
    }
    return rc;
}

int cwu_http_respond_data(cwu_http_request *request, const char *type, const void *data,
                          int64_t length) {
    // Refused before the cast to size_t below, which would turn a negative length into a huge one.
    if (length < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative response length");
    request->response_content_type = type;
    request->response_content_length = length;
    int rc = _respond(request, data, static_cast<size_t>(length));
    // The caller sees CWU_ERR_IO for every failure of the answer, a refused header value included.
    return rc < 0 ? CWU_ERR_PASS(CWU_ERR_IO, "cannot send the response") : 0;
}

// The status is left as the record has it, 200 unless set before; the multistatus answer relies on
// this.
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
    // "/a b" becomes "/a%20b", while "/a%20b" stays as it is. Line breaks are encoded too, so the
    // header check does not refuse the location.
    char *location = cwu_url_encode(href, LOCATION_CHARS);
    char *escaped = cwu_html_enc_a(location);
    // Each sizeof counts the final zero of its text, hence the two subtractions. len is exactly
    // the body sent and announced; the allocation adds one byte for snprintf's zero.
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
    // The record only borrows the location while the answer is sent; it is cleared so that no
    // pointer to freed memory stays behind.
    request->response_location = nullptr;
    free(body);
    free(location);
    return rc;
}

int cwu_http_respond_multistatus(cwu_http_request *request, const char *xml) {
    // Status and reason must be set before the text is sent, because the status line is built from
    // them in that call.
    request->status = 207;
    request->reason = "Multi-Status";
    return cwu_http_respond_text(request, "application/xml", xml);
}
