// The HTTP client connection against a Python http.server peer (big, slow,
// redirected, missing and echoed answers) and against the project's own
// server.
#include "cwutil_apl_http_connection.h"
#include "cwutil_err.h"
#include "cwutil_http_file.h"
#include "http_client.h"
#include "kv_temp.h"
#include "pdispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The largest body the connection is expected to deliver as a success: exactly 1048576 bytes pass,
// and more than that fails.
const size_t MIB = 1u << 20;

// The bytes the peer sends for its big answers.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> out(n);
    // The i / 251 term keeps the sequence from repeating at every 256 bytes: index 0 gives 0,
    // while index 256 gives 1792 + 1 = 1793, whose low byte is 1. A lost or displaced block
    // therefore shows up in a comparison.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return out;
}

// The Python peer, started once for the whole suite.
class Peer {
  public:
    static Peer &shared() {
        static Peer peer;
        return peer;
    }
    int port() const { return port_; }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    ~Peer() {
        // A failed start leaves pid_ at -1, and kill(-1) would signal every process the user may
        // signal. The wait after the signal reaps the child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }

  private:
    // Starts the script with its standard output on a pipe and reads its port from there as the
    // first number. A failure on the way leaves port_ at 0, which SetUp rejects.
    Peer() {
        const char *src = getenv("KV_SOURCE_DIR");
#ifdef KV_SOURCE_DIR_DEFAULT
        if (!src) src = KV_SOURCE_DIR_DEFAULT;
#endif
        std::string script =
            std::string(src ? src : ".") + "/generic/cwutil/main/tests/peers/http_peer.py";
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char *argv[] = {const_cast<char *>("python3"), const_cast<char *>(script.c_str()), nullptr};
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end must go before the read below: while it is open, a
        // child that dies without printing would leave fscanf waiting for an end of file that
        // never comes.
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
        // Blocks until the peer has printed its port or closed the pipe. The stream stays open as
        // long as the peer lives, so later output does not hit a closed pipe.
        if (out_ && fscanf(out_, "%d", &port_) != 1) port_ = 0;
    }
    pid_t pid_ = -1;
    FILE *out_ = nullptr;
    int port_ = 0;
};

CWUHTTPRequest get(const std::string &url) {
    CWUHTTPRequest r;
    r.url = url;
    return r;
}

// What a connection reported at its completion.
struct Outcome {
    // Each block raises its count as its last step, after the plain fields are written, so a
    // reader that sees done() above 0 through these atomics also sees the finished fields.
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    int status = -1;
    int error = 0;
    std::vector<uint8_t> body;
    // Tells a null body from an empty one; the failure block leaves it untouched.
    bool has_body = false;
    std::string mime;
    int done() const { return successes + failures; }
};

// Starts the request and drives the main queue until one of the two blocks has run or the time
// limit passes, which counts as a test failure. The blocks write through o, so it must outlive
// them; the counts are kept apart so that a call of both blocks is noticed.
std::shared_ptr<CWUHTTPConnection> run(const CWUHTTPRequest &request, Outcome *o) {
    auto c = CWUHTTPConnection::connectionWithRequest(
        request,
        [o](CWUHTTPConnection *conn, int status, const std::vector<uint8_t> *body) {
            o->status = status;
            o->has_body = body != nullptr;
            if (body) o->body = *body;
            if (conn->responseMIMEType()) o->mime = *conn->responseMIMEType();
            ++o->successes;
        },
        [o](CWUHTTPConnection *conn, int error) {
            // The failure block is handed just the error; the status and the bytes received so far
            // are fetched from the connection, which is how the over-limit test gets its prefix.
            o->error = error;
            o->status = conn->statusCode();
            if (conn->responseBody()) o->body = *conn->responseBody();
            ++o->failures;
        });
    EXPECT_TRUE(pdispatch_main_run_until([o] { return o->done() > 0; }, 120000));
    return c;
}

std::string text(const std::vector<uint8_t> &b) {
    return std::string(b.begin(), b.end());
}

class HttpConnection : public testing::Test {
  protected:
    void SetUp() override { ASSERT_GT(Peer::shared().port(), 0); }
    std::string url(const std::string &path) { return Peer::shared().url(path); }
};

// A body over 1 MiB, with and without a length announced: the first 1 MiB of
// whole pieces is kept and the request fails; a piece after a dropped one is
// never appended.
TEST_F(HttpConnection, BodyOverTheLimitKeepsAPrefixAndFails) {
    std::vector<uint8_t> big = pattern(2 * MIB);
    for (const char *path : {"/big", "/big-unknown"}) {
        Outcome o;
        run(get(url(path)), &o);
        EXPECT_EQ(o.failures, 1) << path;
        EXPECT_EQ(o.successes, 0) << path;
        EXPECT_EQ(o.error, CWU_ERR_OVERFLOW) << path;
        // The exact size depends on how the data was split on arrival. In pieces of 300000 bytes,
        // three would be kept, 900000 in all, since a fourth would pass 1048576.
        EXPECT_LE(o.body.size(), MIB) << path;
        EXPECT_GT(o.body.size(), 0u) << path;
        EXPECT_TRUE(std::equal(o.body.begin(), o.body.end(), big.begin())) << path;
    }
    Outcome o;
    run(get(url("/one-mib")), &o);
    EXPECT_EQ(o.successes, 1);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body.size(), MIB);
    EXPECT_TRUE(std::equal(o.body.begin(), o.body.end(), big.begin()));
}

TEST_F(HttpConnection, StatusesMimeTypesAndRedirects) {
    struct Case {
        const char *path;
        int status;
        const char *mime;
        const char *body; // null: no body started
    } cases[] = {
        {"/r1", 200, "text/plain", "h\xc3\xa9llo"}, // 302, 301 (absolute), 307
        {"/text", 200, "text/plain", "h\xc3\xa9llo"},
        {"/missing", 404, "text/html", "<html>nope</html>"},
        {"/error", 500, "text/plain", "broken"},
        {"/empty", 204, "text/plain", nullptr},
    };
    for (const Case &c : cases) {
        Outcome o;
        run(get(url(c.path)), &o);
        // An HTTP error status is still an answer, so 404 and 500 arrive in the success block; the
        // failure block is for requests without a complete, usable answer.
        EXPECT_EQ(o.successes, 1) << c.path;
        EXPECT_EQ(o.failures, 0) << c.path;
        EXPECT_EQ(o.status, c.status) << c.path;
        EXPECT_EQ(o.mime, c.mime) << c.path;
        EXPECT_EQ(o.has_body, c.body != nullptr) << c.path;
        if (c.body) {
            EXPECT_EQ(text(o.body), c.body) << c.path;
        }
    }
    // A HEAD carries no body (its announced length may start an empty one).
    CWUHTTPRequest head = get(url("/text"));
    head.method = "HEAD";
    Outcome h;
    run(head, &h);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.successes, 1);
    EXPECT_TRUE(h.body.empty());
}

TEST_F(HttpConnection, FailuresCallTheFailureBlockOnly) {
    // A port nobody listens on: bound, then closed.
    int fd = -1;
    ASSERT_EQ(cwu_http_listen(0, &fd), 0);
    sockaddr_in sin;
    socklen_t len = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
    close(fd);
    struct Case {
        std::string url;
        int error;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(ntohs(sin.sin_port)) + "/", CWU_ERR_NO_CONNECTION},
        {url("/loop"), CWU_ERR_BAD_RESPONSE},
        {"file:///etc/passwd", CWU_ERR_BAD_URL_SCHEME},
    };
    for (const Case &c : cases) {
        Outcome o;
        run(get(c.url), &o);
        EXPECT_EQ(o.failures, 1) << c.url;
        EXPECT_EQ(o.successes, 0) << c.url;
        EXPECT_EQ(o.error, c.error) << c.url;
    }
}

TEST_F(HttpConnection, PostSendsTheBodyAndHeaders) {
    CWUHTTPRequest r = get(url("/echo"));
    r.method = "POST";
    r.headers.push_back({"Content-Type", "text/plain"});
    std::string payload = "a=1&b=\xc3\xa9";
    r.body.assign(payload.begin(), payload.end());
    Outcome o;
    run(r, &o);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.mime, "application/json");
    // The echo repeats method, content type and body, so one comparison proves that all three were
    // sent.
    EXPECT_EQ(text(o.body), "POST text/plain " + payload);
}

// A slow body cancelled midway on a queue of its own: the cancel block runs
// once, the start's completion never, and the body stops growing.
TEST_F(HttpConnection, CancelOfASlowBodyCompletesOnce) {
    pdispatch_queue *queue = pdispatch_queue_create("http test");
    auto c = CWUHTTPConnection::initWithRequest(get(url("/slow")), queue);
    std::atomic<int> completed{0}, cancelled{0}, again{0};
    // Adapts a capturing lambda to the plain function and context pointer that the queue call
    // takes. The job lives on the stack, which works because the call returns after the job has
    // run.
    struct Job {
        std::function<void()> f;
        static void call(void *ctx) { static_cast<Job *>(ctx)->f(); }
    };
    auto on_queue = [&](std::function<void()> f) {
        Job j{std::move(f)};
        pdispatch_sync_f(queue, &j, Job::call);
    };
    on_queue([&] { c->startWithCompletion([&] { ++completed; }); });
    size_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (seen < 3 && std::chrono::steady_clock::now() < deadline) {
        // The connection's state is read from a job on its own queue, so that the look does not
        // overlap with the connection's work there.
        on_queue([&] { seen = c->responseBody() ? c->responseBody()->size() : 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // At least three bytes prove that the transfer is under way; with fewer the cancel would not
    // hit a running body.
    ASSERT_GE(seen, 3u);
    on_queue([&] {
        EXPECT_EQ(c->statusCode(), 200);
        c->cancelWithCompletion([&] { ++cancelled; });
        // A second cancel finds no transfer: its block runs, the first stays once.
        c->cancelWithCompletion([&] { ++again; });
    });
    while ((cancelled == 0 || again == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size_t at_cancel = 0;
    on_queue([&] { at_cancel = c->responseBody()->size(); });
    // Late pieces of the peer, if any were on their way, change nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    on_queue([&] {
        EXPECT_EQ(c->responseBody()->size(), at_cancel);
        EXPECT_EQ(c->result(), 0);
    });
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(completed, 0);
    c.reset();
    pdispatch_release(queue);
}

TEST_F(HttpConnection, CancelBeforeStartRunsNothingButItsOwnBlock) {
    // Two orders are covered: c is cancelled and then started, which must do nothing, and d is
    // cancelled without a start, which must still run the cancel block.
    auto c = CWUHTTPConnection::initWithRequest(get(url("/text")));
    c->cancel();
    std::atomic<int> completed{0};
    c->startWithCompletion([&] { ++completed; });
    auto d = CWUHTTPConnection::initWithRequest(get(url("/text")));
    std::atomic<int> cancelled{0};
    d->cancelWithCompletion([&] { ++cancelled; });
    EXPECT_TRUE(pdispatch_main_run_until([&] { return cancelled > 0; }, 60000));
    // A request that would finish at once, given time to do so.
    Outcome o;
    run(get(url("/text")), &o);
    pdispatch_main_run_once(100);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(c->statusCode(), 0);
}

TEST_F(HttpConnection, TextualMimeTypes) {
    for (const char *t :
         {"application/json", "application/x-www-form-urlencoded", "text/plain", "text/html"})
        EXPECT_TRUE(CWUHTTPConnection::isTextualMIMEType(t)) << t;
    for (const char *t : {"application/xml", "image/png", "", "tex/plain"})
        EXPECT_FALSE(CWUHTTPConnection::isTextualMIMEType(t)) << t;
}

TEST(HttpConnectionDeathTest, MainQueueGivenExplicitlyIsFatal) {
    // This style runs the death test in a freshly executed copy of the program, since a plain fork
    // of a process that already has threads is unreliable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        CWUHTTPConnection::initWithRequest(get("http://127.0.0.1/"), pdispatch_get_main_queue()),
        "queue != dispatch_get_main_queue");
}

// The client against the project's own server serving a folder.
TEST(HttpConnectionOwnServer, FetchesFilesListingsAndMissingPaths) {
    std::string tmpl = kv_temp_template("http_conn_");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::string root = tmpl;
    std::vector<uint8_t> content = pattern(700000);
    {
        std::ofstream f(root + "/f b.bin", std::ios::binary);
        f.write(reinterpret_cast<const char *>(content.data()),
                static_cast<std::streamsize>(content.size()));
    }
    // A lambda without captures is needed to convert to the plain function pointer the server
    // takes, so the folder reaches it through a static.
    static std::string served;
    served = root;
    cwu_http_server *server = cwu_http_server_create();
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(cwu_http_server_bind(server, 0), 0);
    ASSERT_EQ(
        cwu_http_server_start(
            server, 4,
            [](cwu_http_request *r, void *) { return cwu_http_respond_root(r, served.c_str()); },
            nullptr),
        0);
    std::string base = "http://127.0.0.1:" + std::to_string(cwu_http_server_port(server));
    Outcome file, dir, missing;
    run(get(base + "/f%20b.bin"), &file);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.mime, "application/binary");
    EXPECT_EQ(file.body, content);
    run(get(base + ""), &dir); // "/" itself
    EXPECT_EQ(dir.status, 200);
    EXPECT_NE(text(dir.body).find("href=\"f%20b.bin\""), std::string::npos) << text(dir.body);
    run(get(base + "/none"), &missing);
    EXPECT_EQ(missing.successes, 1);
    EXPECT_EQ(missing.status, 404);
    // Stop, wait, then release: the server object must not go while a request may still be
    // running, and the folder is removed after that.
    cwu_http_server_stop(server);
    EXPECT_TRUE(cwu_http_server_wait(server, 60000));
    cwu_obj_release(server);
    http_test::run("rm -rf '" + root + "'");
}

} // namespace
