// libFuzzer target: the HTTP client's handling of arbitrary responses. A
// loopback server answers every connection with the input's bytes (after the
// first byte, which can stretch the body past the 1 MiB cap) and closes; a
// connection fetches from it. The completion runs exactly once; the status,
// the MIME type and the body stay within their bounds; and a body taken as
// complete is a run of the bytes the server sent, never one with a piece
// missing.
//
// Redirects are followed, to any address a response names: the target runs
// in a network namespace of its own with only loopback (it makes one when
// the system lets it; otherwise it turns "Location" headers off).
#include "cwutil_apl_http_connection.h"
#include "cwutil_obj.h"
#include "pdispatch.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex g_mu;
std::string g_response; // what every connection gets now
int g_port = 0;
pdispatch_queue *g_queue = nullptr;
bool g_no_redirects = false;

// Loopback up in a network namespace of this process alone.
bool _isolate_network() {
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr = {};
    strcpy(ifr.ifr_name, "lo");
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
}

bool _wait_readable(int fd, int timeout_ms) {
    pollfd pfd = {fd, POLLIN, 0};
    return poll(&pfd, 1, timeout_ms) > 0;
}

// One connection: the request head (a GET has no body) is read, the answer
// sent, and the connection closed.
void _serve(int fd) {
    std::string response;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        response = g_response;
    }
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 &&
           _wait_readable(fd, 2000)) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    size_t off = 0;
    while (off < response.size()) {
        ssize_t n = send(fd, response.data() + off, response.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
}

void _accept_loop(int listener) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(_serve, fd).detach();
    }
}

std::string _lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// The response for an input: the bytes after the first. When the first is
// 0xf0 or more, the body (what follows the first empty line, or "x") is
// repeated to a length of (low four bits + 1) x 16 KiB, except that 0xfe
// makes it exactly the 1 MiB cap and 0xff one byte more. (Large bodies are
// slow to send, so few first bytes make them.)
std::string _response_of(const uint8_t *data, size_t size) {
    std::string r(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] >= 0xf0) {
        size_t end = r.find("\r\n\r\n");
        size_t body_at = end == std::string::npos ? r.size() : end + 4;
        std::string body = r.substr(body_at);
        if (body.empty()) body = "x";
        size_t want = (static_cast<size_t>(data[0] & 0x0f) + 1) * 16 * 1024;
        if (data[0] == 0xfe) want = CWUHTTPConnection::kMaxResponseBody;
        if (data[0] == 0xff) want = CWUHTTPConnection::kMaxResponseBody + 1;
        while (body.size() < want)
            body += body;
        body.resize(want);
        r.resize(body_at);
        r += body;
    }
    if (g_no_redirects) {
        std::string low = _lower(r);
        for (size_t p = low.find("location"); p != std::string::npos; p = low.find("location", p + 1))
            r[p] = 'X';
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!_isolate_network()) {
        fprintf(stderr, "http_client_response_fuzz: no network namespace of its own; "
                        "\"Location\" headers are turned off\n");
        g_no_redirects = true;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    CWU_ASSERT(listener >= 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CWU_ASSERT(bind(listener, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0);
    CWU_ASSERT(listen(listener, 128) == 0);
    socklen_t len = sizeof sin;
    CWU_ASSERT(getsockname(listener, reinterpret_cast<sockaddr *>(&sin), &len) == 0);
    g_port = ntohs(sin.sin_port);
    std::thread(_accept_loop, listener).detach();
    g_queue = pdispatch_queue_create("fuzz http client");
    return 0;
}

static void _nothing(void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    std::string response = _response_of(data, size);
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_response = response;
    }
    CWUHTTPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(g_port) + "/r";
    auto connection = CWUHTTPConnection::initWithRequest(request, g_queue);
    connection->setLogLevel(0);
    std::mutex mu;
    std::condition_variable cv;
    int completions = 0;
    connection->startWithCompletion([&] {
        std::lock_guard<std::mutex> lock(mu);
        completions++;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        // The client gives up on a silent server after 60 s; this server
        // never is one.
        CWU_ASSERT(cv.wait_for(lock, std::chrono::seconds(90), [&] { return completions > 0; }));
    }
    // Events still queued for the connection are handled before the checks.
    pdispatch_sync_f(g_queue, nullptr, _nothing);
    CWU_ASSERT(completions == 1);
    CWU_ASSERT(connection->statusCode() >= 0 && connection->statusCode() <= 999);
    const std::vector<uint8_t> *body = connection->responseBody();
    CWU_ASSERT(!body || body->size() <= CWUHTTPConnection::kMaxResponseBody);
    if (const std::string *type = connection->responseMIMEType())
        CWU_ASSERT(type->find_first_of("; \t") == std::string::npos);
    // A plain body (no transfer coding, no redirect) taken as complete is a
    // run of what the server sent after the status line (a head may end with
    // bare line feeds, so where the body begins is the client's reading).
    std::string low = _lower(response);
    size_t line_end = response.find('\n');
    if (connection->result() == 0 && body && !body->empty() && line_end != std::string::npos &&
        low.find("transfer-encoding") == std::string::npos &&
        low.find("location") == std::string::npos) {
        std::string got(body->begin(), body->end());
        CWU_ASSERT(response.find(got, line_end + 1) != std::string::npos);
    }
    return 0;
}
