// Requests per second of the library server's capability document, measured
// with wrk on loopback, side by side in one run: first with nothing else
// connected, then with 64 slow uploads connected the whole time (each
// announces 100,000,000 bytes and sends 120 bytes every 100 ms, just above
// the minimum average rate of a body). The uploads must not take the
// devices' answers away: the ratio of the second figure to the first is the
// goal, near 1.
//
//   mlib_http_bench [seconds] [connections] [slow uploads]
//
// Needs wrk on the PATH (Debian package wrk). The media folder is a
// temporary one.
#include "mlib.h"
#include "mlib_folder.h"
#include "mlib_http_svr.h"
#include "pdispatch.h"

#include "kv_net.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Slow uploads, each sending 120 bytes every 100 ms; one that the server
// ends is connected again. Runs on a thread of its own until stopped.
class SlowUploads {
  public:
    SlowUploads(int port, int count) : port_(port), fds_(static_cast<size_t>(count), -1) {
        for (size_t i = 0; i < fds_.size(); i++)
            fds_[i] = open_upload(i);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowUploads() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    int connected() const { return connected_.load(); }
    int reconnects() const { return reconnects_.load(); }

  private:
    int open_upload(size_t i) {
        int fd = kv_connect_loopback(port_);
        if (fd < 0) return -1;
        char head[256];
        int n = snprintf(head, sizeof head,
                         "PUT /.ambervox/incoming-medias/slow-%zu.bin HTTP/1.1\r\nHost: bench\r\n"
                         "Content-Length: 100000000\r\n\r\n",
                         i);
        if (!kv_send_all(fd, head, static_cast<size_t>(n))) {
            close(fd);
            return -1;
        }
        return fd;
    }
    void run() {
        char piece[120];
        memset(piece, 's', sizeof piece);
        while (!stop_) {
            int up = 0;
            for (size_t i = 0; i < fds_.size(); i++) {
                if (fds_[i] < 0 || !kv_send_all(fds_[i], piece, sizeof piece)) {
                    if (fds_[i] >= 0) close(fds_[i]);
                    fds_[i] = open_upload(i);
                    reconnects_++;
                }
                up += fds_[i] >= 0;
            }
            connected_ = up;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connected_{0};
    std::atomic<int> reconnects_{0};
    std::thread thread_;
};

// Runs wrk against the URL on another thread while this one (the main
// thread) runs the main queue; its requests per second, -1 on failure.
// wrk's summary goes to standard error.
double wrk(const std::string &url, int seconds, int connections) {
    std::atomic<bool> done{false};
    double rps = -1;
    std::thread t([&] {
        rps = kv_wrk_requests_per_second(url, seconds, connections);
        done = true;
    });
    pdispatch_main_run_until([&] { return done.load(); }, (seconds + 60) * 1000);
    t.join();
    return rps;
}

} // namespace

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    int connections = argc > 2 ? atoi(argv[2]) : 16;
    int slow = argc > 3 ? atoi(argv[3]) : 64;
    if (seconds <= 0 || connections <= 0 || slow < 0) {
        fprintf(stderr, "usage: %s [seconds] [connections] [slow uploads]\n", argv[0]);
        return 2;
    }
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    // The server prints a line per request and response; keep them out of
    // the report.
    int report = dup(STDOUT_FILENO);
    if (!freopen("/dev/null", "w", stdout)) return 1;
    FILE *out = fdopen(report, "w");

    char root[] = "/tmp/mlib_http_bench_XXXXXX";
    if (!mkdtemp(root)) {
        perror("mkdtemp");
        return 1;
    }
    std::string media = std::string(root) + "/media";
    setenv("KELVORAN_MEDIA_DIR", media.c_str(), 1);
    char found[4096];
    if (mlib_get_media_dir(found, sizeof found) < 0) return 1;
    _mlib *lib = mlib_get_shared();
    mlib_set_auto_detection_enabled(lib, true);
    mlib_rescan(lib);

    mlib_http_svr *server = mlib_http_svr_create();
    mlib_http_svr_start(server);
    int port = mlib_http_svr_port(server);
    if (port < 0) {
        fprintf(stderr, "no port of the range is free\n");
        return 1;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/.ambervox/cap.plist";

    fprintf(stderr, "== capability document, nothing else connected ==\n");
    double alone = wrk(url, seconds, connections);
    double crowded = -1;
    int connected = 0, reconnects = 0;
    {
        SlowUploads uploads(port, slow);
        // Every upload connected and past its head before the run.
        pdispatch_main_run_until([&] { return uploads.connected() == slow; }, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fprintf(stderr, "== capability document, %d slow uploads connected ==\n", slow);
        crowded = wrk(url, seconds, connections);
        connected = uploads.connected();
        reconnects = uploads.reconnects();
    }
    mlib_http_svr_stop(server);
    cwu_obj_release(server);
    std::string rm = std::string("rm -rf '") + root + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", root);

    if (alone <= 0 || crowded <= 0) {
        fprintf(out, "benchmark failed (alone %.0f, with slow uploads %.0f req/s)\n", alone,
                crowded);
        return 1;
    }
    fprintf(out, "capability document alone:                 %.0f req/s\n", alone);
    fprintf(out, "with %d slow uploads connected (%d at the end, %d reconnects): %.0f req/s\n",
            slow, connected, reconnects, crowded);
    fprintf(out, "ratio (with slow uploads / alone): %.2f\n", crowded / alone);
    fclose(out);
    return 0;
}
