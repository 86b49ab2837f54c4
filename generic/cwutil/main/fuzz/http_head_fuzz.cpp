// libFuzzer target: the HTTP request head parser over arbitrary bytes. A
// complete head's length lies within the input and within the head limit,
// and parsing just those bytes gives the same head; a refusal carries its
// status; the parsed texts are terminated within their buffers.
#include "cwutil_http_server.h"
#include "cwutil_obj.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<char> buf(data, data + size);
    cwu_http_request r;
    cwu_http_request_init(&r, -1, nullptr);
    int rc = cwu_http_parse_head(buf.data(), buf.size(), &r);
    if (rc < 0) {
        CWU_ASSERT(r.status >= 400 && r.status <= 505 && r.reason);
        return 0;
    }
    if (rc == CWU_HTTP_HEAD_NEED_MORE) {
        CWU_ASSERT(size < CWU_HTTP_HEAD_MAX);
        return 0;
    }
    CWU_ASSERT(static_cast<size_t>(rc) <= size && rc <= CWU_HTTP_HEAD_MAX);
    CWU_ASSERT(memcmp(buf.data() + rc - 4, "\r\n\r\n", 4) == 0);
    CWU_ASSERT(memchr(r.line_buffer, 0, sizeof r.line_buffer));
    CWU_ASSERT(r.method >= r.line_buffer && r.protocol < r.line_buffer + sizeof r.line_buffer);
    CWU_ASSERT(!r.host || memchr(r.host_buffer, 0, sizeof r.host_buffer));
    CWU_ASSERT(r.content_length >= -1);
    // The head alone parses to the same head.
    std::vector<char> head(buf.begin(), buf.begin() + rc);
    cwu_http_request again;
    cwu_http_request_init(&again, -1, nullptr);
    CWU_ASSERT(cwu_http_parse_head(head.data(), head.size(), &again) == rc);
    CWU_ASSERT(strcmp(again.path, r.path) == 0 && again.content_length == r.content_length);
    // Every shorter prefix needs more or is refused, never complete.
    size_t cut = size > 0 ? data[0] % static_cast<size_t>(rc) : 0;
    std::vector<char> prefix(buf.begin(), buf.begin() + cut);
    cwu_http_request part;
    cwu_http_request_init(&part, -1, nullptr);
    CWU_ASSERT(cwu_http_parse_head(prefix.data(), prefix.size(), &part) <= 0);
    return 0;
}
