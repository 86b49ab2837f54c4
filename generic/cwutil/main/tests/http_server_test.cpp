#include "http_client.h"

#include "cwutil_time.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace http_test;

namespace {

// A gate that handlers wait at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    void wait() {
        std::unique_lock<std::mutex> l(m);
        ++waiting;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
        --waiting;
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
    bool wait_for_waiting(int n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return waiting >= n; });
    }
};

using Handler = std::function<int(cwu_http_request *)>;

// Declared after a gate, its handler and its server: whatever fails, opens the
// gate before they go out of scope, so no handler stays blocked in it. Given
// a server of its own, also stops it, waits until no thread of it is left and
// releases it, before the handler and the gate go.
class OpenAtEnd {
  public:
    explicit OpenAtEnd(Gate *gate, cwu_http_server *server = nullptr)
        : gate_(gate), server_(server) {}
    OpenAtEnd(const OpenAtEnd &) = delete;
    OpenAtEnd &operator=(const OpenAtEnd &) = delete;
    ~OpenAtEnd();

  private:
    Gate *gate_;
    cwu_http_server *server_;
};

int call_handler(cwu_http_request *request, void *context) {
    return (*static_cast<Handler *>(context))(request);
}

template <typename Pred> bool eventually(Pred pred, int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

OpenAtEnd::~OpenAtEnd() {
    gate_->release();
    if (!server_) return;
    cwu_http_server_stop(server_);
    EXPECT_TRUE(cwu_http_server_wait(server_, 60000));
    EXPECT_TRUE(eventually([&] { return server_->nthreads.load() == 0; }));
    cwu_obj_release(server_);
}

// A pooled server on a free port; stopped (and its threads awaited) at the end.
class PoolServer {
  public:
    PoolServer(int max_threads, Handler handler, int head_ms = 0, int io_ms = 0,
               const cwu_http_limits *limits = nullptr)
        : handler_(std::move(handler)) {
        server_ = cwu_http_server_create();
        EXPECT_NE(server_, nullptr);
        cwu_http_server_set_timeouts(server_, head_ms, io_ms);
        if (limits) cwu_http_server_set_limits(server_, limits);
        EXPECT_EQ(cwu_http_server_bind(server_, 0), 0);
        port_ = cwu_http_server_port(server_);
        EXPECT_GT(port_, 0);
        EXPECT_EQ(cwu_http_server_start(server_, max_threads, call_handler, &handler_), 0);
    }
    ~PoolServer() {
        cwu_http_server_stop(server_);
        EXPECT_TRUE(cwu_http_server_wait(server_, 60000));
        EXPECT_TRUE(eventually([&] { return server_->nthreads.load() == 0; }));
        cwu_obj_release(server_);
    }
    cwu_http_server *server() { return server_; }
    int port() const { return port_; }

  private:
    Handler handler_;
    cwu_http_server *server_ = nullptr;
    int port_ = 0;
};

// A handler that reads the body until it ends or fails, keeps the last
// result and answers 408.
Handler read_body_into(std::atomic<int> *result) {
    return [result](cwu_http_request *r) {
        char buf[64];
        int n;
        while ((n = cwu_http_recv_body(r, buf, sizeof(buf))) > 0)
            ;
        *result = n;
        return cwu_http_respond_error(r, 408, "Request Timeout");
    };
}

int answer_ok(cwu_http_request *r) {
    return cwu_http_respond_text(r, "text/plain", "ok");
}
int answer_ok_plain(cwu_http_request *r, void *) {
    return answer_ok(r);
}

TEST(HttpServer, ServesRequestsOnTheBoundPort) {
    PoolServer ps(8, answer_ok);
    for (int i = 0; i < 20; ++i) {
        std::string answer = exchange(ps.port(), "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(body_of(answer), "ok");
    }
}

TEST(HttpServer, SecondBindAndTakenPortsAreRefused) {
    PoolServer ps(1, answer_ok);
    EXPECT_EQ(cwu_http_server_bind(ps.server(), 0), -1032);
    cwu_http_server *other = cwu_http_server_create();
    EXPECT_EQ(cwu_http_server_bind(other, ps.port()), -1057);
    EXPECT_EQ(cwu_http_server_port(other), -1);
    cwu_obj_release(other);
}

TEST(HttpServer, BlockingServerReturnsWhenItCannotListen) {
    PoolServer ps(1, answer_ok);
    cwu_http_server_run(ps.port(), answer_ok_plain);
    // Returning at all is the behaviour: the port is taken.
    EXPECT_EQ(status_line(exchange(ps.port(), "GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST(HttpServer, ListeningSocketIsNotInheritedByLaunchedPrograms) {
    PoolServer ps(1, answer_ok);
    int fd = ps.server()->listen_socket.load();
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST(HttpServer, PoolGrowsWhileAllThreadsAreBusyUpToItsMaximum) {
    Gate gate;
    PoolServer ps(8, [&](cwu_http_request *r) {
        gate.wait();
        return answer_ok(r);
    });
    OpenAtEnd open_at_end(&gate);
    cwu_http_server *s = ps.server();
    EXPECT_EQ(s->nthreads.load(), 1);
    std::vector<int> clients;
    auto open_busy = [&](int n) {
        for (int i = 0; i < n; ++i) {
            int fd = connect_to(ps.port());
            send_text(fd, "GET / HTTP/1.1\r\n\r\n");
            clients.push_back(fd);
        }
    };
    open_busy(2);
    ASSERT_TRUE(gate.wait_for_waiting(2));
    // Two busy threads: a third one now waits for the next connection.
    EXPECT_TRUE(eventually([&] { return s->nthreads.load() == 3; }));
    open_busy(10);
    ASSERT_TRUE(gate.wait_for_waiting(8));
    EXPECT_EQ(s->nthreads.load(), 8);
    EXPECT_EQ(s->nbusy.load(), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s->nthreads.load(), 8) << "the pool went past its maximum";
    gate.release();
    for (int fd : clients) {
        EXPECT_EQ(status_line(read_all(fd)), "HTTP/1.1 200 OK");
        close(fd);
    }
    EXPECT_TRUE(eventually([&] { return s->nbusy.load() == 0; }));
    EXPECT_EQ(s->nthreads.load(), 8);
}

TEST(HttpServer, ManySimultaneousConnectionsNeverOvershootTheMaximum) {
    std::atomic<int> max_seen{0};
    cwu_http_server *observed = nullptr;
    PoolServer ps(4, [&](cwu_http_request *r) {
        int n = observed ? observed->nthreads.load() : 0;
        int m = max_seen.load();
        while (n > m && !max_seen.compare_exchange_weak(m, n))
            ;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return answer_ok(r);
    });
    observed = ps.server();
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int t = 0; t < 12; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (status_line(exchange(ps.port(), "GET / HTTP/1.1\r\n\r\n")) == "HTTP/1.1 200 OK")
                    ++ok;
        });
    for (auto &c : clients)
        c.join();
    EXPECT_EQ(ok.load(), 120);
    EXPECT_LE(max_seen.load(), 4);
    EXPECT_LE(ps.server()->nthreads.load(), 4);
}

TEST(HttpServer, StopEndsIdleThreadsLetsBusyOnesFinishAndClosesTheSocket) {
    Gate gate;
    cwu_http_server *s = cwu_http_server_create();
    Handler h = [&](cwu_http_request *r) {
        gate.wait();
        return answer_ok(r);
    };
    OpenAtEnd open_at_end(&gate, s);
    ASSERT_EQ(cwu_http_server_bind(s, 0), 0);
    int port = cwu_http_server_port(s);
    ASSERT_EQ(cwu_http_server_start(s, 4, call_handler, &h), 0);
    int busy = connect_to(port);
    send_text(busy, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(gate.wait_for_waiting(1));
    ASSERT_TRUE(eventually([&] { return s->nthreads.load() == 2; }));

    cwu_http_server_stop(s);
    // The idle thread leaves; the busy one is still serving, and no new
    // connection is taken meanwhile.
    EXPECT_TRUE(eventually([&] { return s->nthreads.load() == 1; }));
    EXPECT_TRUE(eventually([&] { return s->listen_socket.load() == -1; }));
    EXPECT_EQ(connect_to(port), -1);
    EXPECT_FALSE(cwu_http_server_wait(s, 50));
    gate.release();
    EXPECT_EQ(status_line(read_all(busy)), "HTTP/1.1 200 OK");
    close(busy);
    EXPECT_TRUE(eventually([&] { return s->nthreads.load() == 0; }));
    EXPECT_TRUE(cwu_http_server_wait(s, 60000));
    EXPECT_EQ(s->listen_socket.load(), -1);
    EXPECT_EQ(connect_to(port), -1);
    cwu_http_server_stop(s); // a second stop does nothing
}

// Clients that connect and send nothing, or trickle their head, are cut off
// at the head deadline, so they cannot hold every thread.
TEST(HttpServer, IdleAndSlowClientsCannotHoldAllThreads) {
    PoolServer ps(2, answer_ok, 300, 300);
    int idle1 = connect_to(ps.port());
    int idle2 = connect_to(ps.port());
    int slow = connect_to(ps.port());
    send_text(slow, "GET / HT");
    std::thread trickle([&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!send_text(slow, "T")) break;
        }
    });
    std::string answer = exchange(ps.port(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    trickle.join();
    EXPECT_EQ(status_line(read_all(slow)), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(read_all(idle1), ""); // closed without an answer
    EXPECT_EQ(read_all(idle2), "");
    for (int fd : {idle1, idle2, slow})
        close(fd);
}

TEST(HttpServer, StalledUploadTimesOut) {
    std::atomic<int> result{1};
    PoolServer ps(2, read_body_into(&result), 1000, 300);
    int fd = connect_to(ps.port());
    send_text(fd, "PUT /u HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(status_line(read_all(fd)), "HTTP/1.1 408 Request Timeout");
    close(fd);
    EXPECT_EQ(result.load(), -1027);
}

// At the cap of open connections, a new one pushes out the head that has
// been idle longest; the others stay.
TEST(HttpServer, NewConnectionAtTheCapDropsTheIdlestHead) {
    cwu_http_limits limits = {};
    limits.max_connections = 3;
    PoolServer ps(2, answer_ok, 60000, 60000, &limits);
    // Accepted in this order; only the second sends anything, so the first
    // has been idle longest.
    int oldest = connect_to(ps.port());
    int newer = connect_to(ps.port());
    send_text(newer, "GET / HT");
    int third = connect_to(ps.port());
    std::string answer = exchange(ps.port(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(read_all(oldest), ""); // closed without an answer
    // The newer ones are still open: they finish and are served.
    send_text(newer, "TP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(read_all(newer)), "HTTP/1.1 200 OK");
    for (int fd : {oldest, newer, third})
        close(fd);
}

// After a grace period a body must keep a minimum average rate; a trickle
// below it ends the receive with a timeout.
TEST(HttpServer, BodyBelowTheMinimumRateTimesOutAfterTheGrace) {
    cwu_http_limits limits = {};
    limits.body_grace_ms = 300;
    limits.body_min_rate = 1000;
    std::atomic<int> result{1};
    PoolServer ps(2, read_body_into(&result), 0, 60000, &limits);
    int fd = connect_to(ps.port());
    send_text(fd, "PUT /u HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done && send_text(fd, "x"))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    EXPECT_EQ(status_line(read_all(fd, 60000)), "HTTP/1.1 408 Request Timeout");
    done = true;
    trickle.join();
    close(fd);
    EXPECT_EQ(result.load(), -1027);
}

// A stop ends the requests still served after its grace: their receives
// fail, and the wait returns once they have returned.
TEST(HttpServer, StopEndsRequestsStillServedAfterItsGrace) {
    cwu_http_limits limits = {};
    limits.stop_grace_ms = 200;
    limits.body_min_rate = 1;
    std::atomic<int> result{1};
    Handler h = read_body_into(&result);
    cwu_http_server *s = cwu_http_server_create();
    cwu_http_server_set_limits(s, &limits);
    ASSERT_EQ(cwu_http_server_bind(s, 0), 0);
    ASSERT_EQ(cwu_http_server_start(s, 2, call_handler, &h), 0);
    int fd = connect_to(cwu_http_server_port(s));
    send_text(fd, "PUT /u HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
    ASSERT_TRUE(eventually([&] { return s->nbusy.load() == 1; }));
    cwu_http_server_stop(s);
    EXPECT_TRUE(cwu_http_server_wait(s, 60000));
    EXPECT_LT(result.load(), 0);
    EXPECT_EQ(s->nbusy.load(), 0);
    close(fd);
    cwu_obj_release(s);
}

// A handler whose uploads wait for their body without a thread: each step
// takes what has arrived, then waits for more; the answer gives the count
// and the last result of the receive. Other methods answer "ok".
struct WaitingUploads {
    std::atomic<int> steps{0};
    std::atomic<int> ended{0};
    static int step(cwu_http_request *r, void *context) {
        WaitingUploads *me = static_cast<WaitingUploads *>(context);
        me->steps++;
        char buf[256];
        int n;
        while ((n = cwu_http_recv_body_now(r, buf, sizeof buf)) > 0) {
        }
        if (n == CWU_HTTP_BODY_NOT_YET) {
            cwu_http_wait(r, CWU_HTTP_WAIT_BODY, cwu_http_body_deadline(r), step, me);
            return 0;
        }
        me->ended++;
        std::string text = std::to_string(r->body_received) + " " + std::to_string(n);
        return cwu_http_respond_text(r, "text/plain", text.c_str());
    }
    Handler handler() {
        return [this](cwu_http_request *r) {
            if (strcmp(r->method, "PUT") == 0) return step(r, this);
            return answer_ok(r);
        };
    }
};

TEST(HttpServer, RequestsThatWaitHoldNoThread) {
    WaitingUploads uploads;
    PoolServer ps(1, uploads.handler());
    std::vector<int> fds;
    for (int i = 0; i < 5; ++i) {
        int fd = connect_to(ps.port());
        send_text(fd, "PUT /u HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
        fds.push_back(fd);
    }
    ASSERT_TRUE(eventually([&] { return ps.server()->nwaiting.load() == 5; }));
    // The one thread serves another device while five bodies wait.
    std::string answer = exchange(ps.port(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body_of(answer), "ok");
    EXPECT_EQ(ps.server()->nthreads.load(), 1);
    EXPECT_EQ(uploads.ended.load(), 0);
    for (int fd : fds) {
        send_text(fd, "defghij");
        EXPECT_EQ(body_of(read_all(fd)), "10 0");
        close(fd);
    }
    EXPECT_EQ(ps.server()->nwaiting.load(), 0);
    EXPECT_GE(uploads.steps.load(), 10); // each waited at least once
}

// Body limits hold while waiting: a stalled body ends at the per-operation
// timeout, a trickle below the minimum rate after the grace, a client that
// leaves at once; each in its step, with no thread held meanwhile.
TEST(HttpServer, WaitingBodiesEndAtTheirLimits) {
    cwu_http_limits limits = {};
    limits.io_timeout_ms = 300;
    limits.body_grace_ms = 300;
    limits.body_min_rate = 1000;
    WaitingUploads uploads;
    PoolServer ps(1, uploads.handler(), 0, 0, &limits);
    int stalled = connect_to(ps.port());
    send_text(stalled, "PUT /u HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    int slow = connect_to(ps.port());
    send_text(slow, "PUT /u HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
    int leaving = connect_to(ps.port());
    send_text(leaving, "PUT /u HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    shutdown(leaving, SHUT_WR);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done && send_text(slow, "x"))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    EXPECT_EQ(body_of(read_all(stalled)), "3 -1027");
    std::string trickled = body_of(read_all(slow));
    EXPECT_EQ(trickled.substr(trickled.find(' ')), " -1027") << trickled;
    EXPECT_EQ(body_of(read_all(leaving)), "2 -1056");
    done = true;
    trickle.join();
    for (int fd : {stalled, slow, leaving})
        close(fd);
}

// A stop ends the waits still open after its grace in their steps (their
// receives fail), and only then does the wait for the server return.
TEST(HttpServer, StopEndsWaitingRequestsInTheirSteps) {
    cwu_http_limits limits = {};
    limits.stop_grace_ms = 200;
    limits.body_min_rate = 1;
    WaitingUploads uploads;
    Handler h = uploads.handler();
    cwu_http_server *s = cwu_http_server_create();
    cwu_http_server_set_limits(s, &limits);
    ASSERT_EQ(cwu_http_server_bind(s, 0), 0);
    ASSERT_EQ(cwu_http_server_start(s, 2, call_handler, &h), 0);
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        int fd = connect_to(cwu_http_server_port(s));
        send_text(fd, "PUT /u HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
        fds.push_back(fd);
    }
    ASSERT_TRUE(eventually([&] { return s->nwaiting.load() == 3; }));
    cwu_http_server_stop(s);
    EXPECT_TRUE(cwu_http_server_wait(s, 60000));
    EXPECT_EQ(uploads.ended.load(), 3);
    EXPECT_EQ(s->nwaiting.load(), 0);
    EXPECT_TRUE(eventually([&] { return s->nthreads.load() == 0; }));
    for (int fd : fds)
        close(fd);
    cwu_obj_release(s);
}

// An upload refused without its body is drained by the listener so that
// the client reads the answer, and no thread is held while its client goes
// on sending: the one thread answers another device meanwhile.
TEST(HttpServer, RefusedUploadsDrainWithoutAThread) {
    PoolServer ps(1, [](cwu_http_request *r) {
        if (strcmp(r->method, "PUT") == 0)
            return cwu_http_respond_error(r, 413, "Request Entity Too Large");
        return answer_ok(r);
    });
    int fd = connect_to(ps.port());
    send_text(fd, "PUT /u HTTP/1.1\r\nContent-Length: 10000000\r\n\r\nabc");
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done && send_text(fd, "x"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // The answer comes while the client still sends.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1)
        head += c;
    EXPECT_EQ(status_line(head), "HTTP/1.1 413 Request Entity Too Large");
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(body_of(exchange(ps.port(), "GET / HTTP/1.1\r\n\r\n")), "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_TRUE(eventually([&] { return ps.server()->nbusy.load() == 0; }));
    done = true;
    trickle.join();
    close(fd);
}

// A wait for nothing but its deadline, and a request served on the calling
// thread (which waits in place).
TEST(HttpServer, WaitUntilADeadlineAlsoOnTheCallingThread) {
    auto later = [](cwu_http_request *r, void *) {
        return cwu_http_respond_text(r, "text/plain", "later");
    };
    Handler h = [&](cwu_http_request *r) {
        cwu_http_wait(r, 0, static_cast<int64_t>(cwu_mtime_ms()) + 300, later, nullptr);
        return 0;
    };
    {
        PoolServer ps(1, h);
        auto t0 = std::chrono::steady_clock::now();
        std::string answer = exchange(ps.port(), "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(body_of(answer), "later");
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
    }
    int listen_fd = -1;
    ASSERT_EQ(cwu_http_listen(0, &listen_fd), 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    int client = connect_to(ntohs(a.sin_port));
    send_text(client, "GET / HTTP/1.1\r\n\r\n");
    static Handler *in_place = nullptr;
    in_place = &h;
    EXPECT_EQ(cwu_http_accept(listen_fd, [](cwu_http_request *r, void *) {
                  return (*in_place)(r);
              }),
              0);
    EXPECT_EQ(body_of(read_all(client)), "later");
    close(client);
    close(listen_fd);
}

} // namespace
