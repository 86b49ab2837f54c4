// The request head parser: a pure function of the bytes received so far. It
// never reads a socket; the server's loops call it as bytes arrive.
#include "cwutil_http_server.h"

#include "cwutil_err.h"

#include <charconv>
#include <cstring>
#include <strings.h>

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
        // A date that does not parse leaves the value as it was.
        int64_t ms = cwu_http_parse_date(date);
        if (ms >= 0) request->if_modified_since = ms;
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

void cwu_http_request_init(cwu_http_request *request, int socket, const cwu_saddr *peer) {
    memset(static_cast<void *>(request), 0, sizeof(*request));
    request->depth = -1;
    request->content_length = -1;
    request->response_content_length = -1;
    request->status = 200;
    request->reason = "OK";
    request->socket = socket;
    if (peer && cwu_saddr_is_ip(peer)) cwu_saddr_copy(&request->peer, peer);
    request->method = request->path = request->protocol = request->line_buffer;
    request->io_timeout_ms = CWU_HTTP_IO_TIMEOUT_MS;
    request->body_grace_ms = CWU_HTTP_BODY_GRACE_MS;
    request->body_min_rate = CWU_HTTP_BODY_MIN_RATE;
}

// Resets what a parse fills, so that a record parsed before (a head that was
// not complete then) starts afresh.
static void _reset_parsed(cwu_http_request *request) {
    request->line_buffer[0] = 0;
    request->method = request->path = request->protocol = request->line_buffer;
    request->host = request->content_type = nullptr;
    request->depth = -1;
    request->content_length = -1;
    request->if_modified_since = 0;
    request->expect_continue = 0;
    request->status = 200;
    request->reason = "OK";
}

static int _too_long(cwu_http_request *request, int lines) {
    if (lines == 0)
        return _fail(request, 414, "URI Too Long", CWU_ERR_OVERFLOW, "request line too long");
    return _fail(request, 431, "Request Header Fields Too Large", CWU_ERR_OVERFLOW,
                 "header line too long");
}

// The offset of the CR of the first CR LF whose LF lies in [from + 1, to), or
// -1. A bare LF is an ordinary byte of its line (and refused later as a
// control character).
static long _find_crlf(const char *buffer, size_t from, size_t to) {
    for (size_t i = from + 1; i < to; ++i) {
        const char *lf = static_cast<const char *>(memchr(buffer + i, '\n', to - i));
        if (!lf) return -1;
        i = static_cast<size_t>(lf - buffer);
        if (buffer[i - 1] == '\r') return static_cast<long>(i - 1);
    }
    return -1;
}

int cwu_http_parse_head(const char *buffer, size_t length, cwu_http_request *request) {
    _reset_parsed(request);
    // Only the first HEAD_MAX bytes can belong to a head.
    const size_t head_max = CWU_HTTP_HEAD_MAX;
    size_t avail = length < head_max ? length : head_max;
    // Find the end of the head, checking the limits of every line on the way:
    // a line holds at most LINE_MAX - 1 bytes and its CR, then its LF.
    size_t pos = 0, end = 0;
    int lines = 0; // complete lines before the empty one
    for (;;) {
        size_t to = pos + CWU_HTTP_LINE_MAX + 1;
        if (to > avail) to = avail;
        long cr = pos < avail ? _find_crlf(buffer, pos, to) : -1;
        if (cr < 0) {
            if (avail - pos > CWU_HTTP_LINE_MAX) return _too_long(request, lines);
            if (length >= CWU_HTTP_HEAD_MAX)
                return _fail(request, 431, "Request Header Fields Too Large", CWU_ERR_OVERFLOW,
                             "request head too large");
            return CWU_HTTP_HEAD_NEED_MORE;
        }
        size_t line_end = static_cast<size_t>(cr);
        if (line_end == pos && lines > 0) {
            end = line_end + 2;
            break;
        }
        if (++lines > CWU_HTTP_HEADER_COUNT_MAX + 1)
            return _fail(request, 431, "Request Header Fields Too Large", CWU_ERR_OVERFLOW,
                         "too many header lines");
        pos = line_end + 2;
    }

    // The request line, then one header a line.
    const char *eol = static_cast<const char *>(memmem(buffer, end, "\r\n", 2));
    size_t line_len = static_cast<size_t>(eol - buffer);
    if (memchr(buffer, 0, line_len)) return _bad(request, "zero byte in the request line");
    memcpy(request->line_buffer, buffer, line_len);
    request->line_buffer[line_len] = 0;
    int rc = _parse_request_line(request);
    if (rc < 0) return CWU_ERR_PASS(rc, "bad request line");
    char line[CWU_HTTP_LINE_MAX];
    for (const char *p = eol + 2; p < buffer + end - 2; p = eol + 2) {
        eol =
            static_cast<const char *>(memmem(p, static_cast<size_t>(buffer + end - p), "\r\n", 2));
        line_len = static_cast<size_t>(eol - p);
        memcpy(line, p, line_len);
        line[line_len] = 0;
        rc = _parse_header(request, line, line_len);
        if (rc < 0) return CWU_ERR_PASS(rc, "bad header line");
    }
    return static_cast<int>(end);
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
