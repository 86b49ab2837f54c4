// Client side of the HTTP server tests: raw loopback connections and a
// one-connection-at-a-time server on a free port.
#pragma once

#include "cwutil_http_server.h"
#include "kv_fixture.h"
#include "kv_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace http_test {

// Connects to 127.0.0.1:port; -1 on failure.
inline int connect_to(int port) {
    return kv_connect_loopback(port);
}

inline bool send_text(int fd, const std::string &s) {
    return kv_send_all(fd, s.data(), s.size());
}

// Reads until the peer closes or timeout_ms pass without data; *error gets
// the errno of a failed read (ECONNRESET), 0 otherwise.
inline std::string read_all(int fd, int timeout_ms = 10000, int *error = nullptr) {
    std::string out;
    if (error) *error = 0;
    char buf[4096];
    for (;;) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && error) *error = errno;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Sends the bytes, then reads the whole answer.
inline std::string exchange(int port, const std::string &request) {
    int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    send_text(fd, request);
    std::string answer = read_all(fd);
    close(fd);
    return answer;
}

inline std::string status_line(const std::string &answer) {
    return answer.substr(0, answer.find("\r\n"));
}

inline std::string body_of(const std::string &answer) {
    size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? "" : answer.substr(p + 4);
}

inline std::string head_of(const std::string &answer) {
    size_t p = answer.find("\r\n\r\n");
    return p == std::string::npos ? answer : answer.substr(0, p + 4);
}

// The value of a header of the answer, or "(none)".
inline std::string header_of(const std::string &answer, const std::string &name) {
    std::string head = head_of(answer);
    std::string key = "\r\n" + name + ": ";
    size_t p = head.find(key);
    if (p == std::string::npos) return "(none)";
    p += key.size();
    return head.substr(p, head.find("\r\n", p) - p);
}

// Runs a shell command and returns its standard output.
inline std::string run(const std::string &command) {
    return kv_run_capture(command);
}

// A listening socket on a free port whose connections are served one after
// another by cwu_http_accept on a background thread, with the handler given.
class AcceptServer {
  public:
    using Handler = std::function<int(cwu_http_request *)>;

    explicit AcceptServer(Handler handler) {
        current() = std::move(handler);
        EXPECT_EQ(cwu_http_listen(0, &fd_), 0);
        sockaddr_in sin;
        socklen_t len = sizeof(sin);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sin), &len);
        port_ = ntohs(sin.sin_port);
        thread_ = std::thread([this] {
            while (!stopping_)
                // A refused head or a failed accept at the end is not a test failure.
                (void)cwu_http_accept(fd_, &AcceptServer::trampoline);
        });
    }
    ~AcceptServer() {
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

  private:
    static Handler &current() {
        static Handler h;
        return h;
    }
    static int trampoline(cwu_http_request *request, void *) { return current()(request); }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace http_test
