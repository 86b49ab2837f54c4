// libFuzzer target: upload bodies sent over loopback to the library server's
// request handler, on an HTTP server of its own and a temporary media
// folder. The first byte picks how the client sends (bit 0: it asks for "100
// Continue" first; bit 1: it shuts its sending side after the body), the
// second how far Content-Length is from the body's length (-8 to +7); the
// rest is the body. Every upload is answered: one whose whole announced
// body arrived is stored byte for byte (201); one cut short is refused (400
// when the client closed, 408 when it stalled) and stores nothing; nothing
// is ever left in "In progress".
#include "mlib.h"
#include "mlib_folder.h"
#include "mlib_http_svr.h"
#include "pdispatch.h"

#include "cwutil_http_server.h"
#include "cwutil_obj.h"

#include "kv_fixture.h"
#include "kv_net.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct Target {
    std::string media;
    std::string in_progress;
    mlib_http_svr *library = nullptr;
    cwu_http_server *http = nullptr;
    int port = -1;
};

Target *_target() {
    static Target *t = [] {
        Target *t = new Target;
        char root[] = "/tmp/mlib_http_upload_fuzz_XXXXXX";
        if (!mkdtemp(root)) abort();
        t->media = std::string(root) + "/media";
        setenv("KELVORAN_MEDIA_DIR", t->media.c_str(), 1);
        char found[4096];
        if (mlib_get_media_dir(found, sizeof found) < 0) abort();
        t->media = found;
        if (mlib_in_progress_dir(found, sizeof found) < 0) abort();
        t->in_progress = found;
        // The library server's handler with its record as context; only the
        // HTTP server is of this target (port 0, short limits).
        t->library = mlib_http_svr_create();
        t->http = cwu_http_server_create();
        cwu_http_limits limits = {};
        limits.io_timeout_ms = 50;
        limits.body_grace_ms = 50;
        limits.body_min_rate = 1;
        cwu_http_server_set_limits(t->http, &limits);
        if (cwu_http_server_bind(t->http, 0) < 0) abort();
        t->port = cwu_http_server_port(t->http);
        if (cwu_http_server_start(t->http, 2, _mlib_http_svr_handle_request, t->library) < 0)
            abort();
        // The server's lines per request stay out of the fuzzer's output.
        if (!freopen("/dev/null", "w", stdout)) abort();
        return t;
    }();
    return t;
}

// Receives until the text holds a whole status line, or until the end when
// to_end; the text received.
std::string _receive(int fd, std::string got, bool to_end) {
    char buf[4096];
    while (to_end || got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

int _status_of(const std::string &answer) {
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return -1;
    return atoi(answer.substr(9, 3).c_str());
}

// One upload as a device sends it; the final status (-1 without one).
int _upload(int port, bool expect, bool close_after, int64_t length, const uint8_t *body,
            size_t size) {
    int fd = kv_connect_loopback(port);
    if (fd < 0) abort();
    std::string head = "PUT /.ambervox/incoming-medias/fuzz.bin HTTP/1.1\r\nHost: fuzz\r\n"
                       "Content-Length: " +
                       std::to_string(length) + "\r\n" +
                       (expect ? "Expect: 100-continue\r\n" : "") + "\r\n";
    kv_send_all(fd, head.data(), head.size());
    std::string answer;
    if (expect) {
        answer = _receive(fd, "", false);
        if (_status_of(answer) == 100)
            answer.erase(0, answer.find("\r\n\r\n") + 4);
        else
            size = 0; // answered already: nothing more is sent
    }
    kv_send_all(fd, body, size);
    if (close_after) shutdown(fd, SHUT_WR);
    answer = _receive(fd, answer, true);
    close(fd);
    return _status_of(answer);
}

size_t _entries(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    Target *t = _target();
    bool expect = data[0] & 1;
    bool close_after = data[0] & 2;
    int delta = static_cast<int>(data[1] % 16) - 8;
    const uint8_t *body = data + 2;
    size_t length = size - 2;
    int64_t announced = static_cast<int64_t>(length) + delta;
    if (announced < 0) announced = 0;

    // The client on a thread of its own; this (the main) thread runs the
    // main queue, where uploads are moved into the library.
    std::atomic<bool> done{false};
    int status = -1;
    std::thread client([&] {
        status = _upload(t->port, expect, close_after, announced, body, length);
        done = true;
    });
    if (!pdispatch_main_run_until([&] { return done.load(); }, 60000)) abort();
    client.join();

    std::string stored_path = t->media + "/fuzz.bin";
    struct stat st;
    bool stored = stat(stored_path.c_str(), &st) == 0;
    if (announced <= static_cast<int64_t>(length)) {
        // The whole announced body arrived: stored exactly, the rest dropped.
        if (status != 201 || !stored) abort();
        std::string got = kv_read_text(stored_path);
        if (got.size() != static_cast<size_t>(announced) ||
            memcmp(got.data(), body, got.size()) != 0)
            abort();
    } else {
        if (status != (close_after ? 400 : 408) || stored) abort();
    }
    if (_entries(t->in_progress) != 0) abort();
    if (stored) unlink(stored_path.c_str());
    return 0;
}
