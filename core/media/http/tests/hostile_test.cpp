// The library server under slow, silent and numerous clients, and while a
// recording grows in the media folder: a device is still served.
#include "http_fixture.h"

#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>

namespace {

// The descriptors a thousand connections need.
void raise_descriptor_limit() {
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// Appends to a file of the media folder, as a recording does, until told to
// stop or for at most the given time.
struct GrowingFile {
    std::atomic<bool> stop{false};
    std::atomic<bool> growing{true};
    std::thread writer;
    GrowingFile(const std::string &path, int seconds) {
        writer = std::thread([this, path, seconds] {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            std::string piece(64 * 1024, 'r');
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (fd >= 0 && !stop && std::chrono::steady_clock::now() < until) {
                if (write(fd, piece.data(), piece.size()) < 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            growing = false;
            if (fd >= 0) close(fd);
        });
    }
    ~GrowingFile() {
        stop = true;
        writer.join();
    }
};

TEST_F(LibraryServer, SlowHeadsAndSlowBodiesLeaveADeviceServed) {
    // Heads may take two minutes, so the slow ones stay for the whole test;
    // a body must average 1000 bytes a second after 3 s.
    cwu_http_limits limits = {};
    limits.head_timeout_ms = 120000;
    limits.body_grace_ms = 3000;
    limits.body_min_rate = 1000;
    start_server_with(limits);
    ASSERT_GE(port, 8000);
    int rc;
    std::string json = device("siege 200 8 " + kv_shell_quote("normal clip.bin"), &rc);
    ASSERT_EQ(rc, 0) << json;
    std::string summary = json_summary(
        json, "print(r.get(\"list\"), r.get(\"upload\"), r[\"heads_closed\"], "
              "sorted(set(r[\"bodies\"])), r.get(\"error\"))\nprint(r.get(\"digest\"))");
    std::istringstream lines(summary);
    std::string verdict, digest;
    std::getline(lines, verdict);
    std::getline(lines, digest);
    // Listed and stored while 200 heads trickle in; the 8 slow bodies are
    // refused for their rate, and none of the heads was cut off.
    EXPECT_EQ(verdict, "200 201 0 [408] None") << json;
    std::string stored = run_beside_main("sha256sum " + kv_shell_quote(media + "/normal clip.bin") +
                                         " | cut -d' ' -f1");
    EXPECT_EQ(stored, digest + "\n");
    for (const std::string &name : folder_names(in_progress))
        ADD_FAILURE() << "left in progress: " << name;
}

TEST_F(LibraryServer, MediaListAnswersWhileARecordingGrows) {
    start_server();
    ASSERT_GE(port, 8000);
    GrowingFile recording(media + "/growing.mov", 30);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return mlib_is_processing(lib); }, 20000))
        << "the library never noticed the growing file";
    int rc;
    std::string json = device("list", &rc);
    bool answered_while_growing = recording.growing.load();
    EXPECT_EQ(rc, 0) << json;
    EXPECT_EQ(json.rfind("[", 0), 0u) << json;
    EXPECT_TRUE(answered_while_growing) << "the list waited for the recording to end";
}

TEST_F(LibraryServer, ThousandDevicesUploadingAtOnceAreAllStoredIntact) {
    raise_descriptor_limit();
    const char *env = getenv("KV_HTTP_BURST");
    int n = env ? atoi(env) : 1000;
    if (n <= 0 || n > 20000) n = 1000;
    start_server();
    ASSERT_GE(port, 8000);
    int rc;
    std::string json = device("burst " + std::to_string(n) + " " + kv_shell_quote(media), &rc);
    ASSERT_EQ(rc, 0) << json.substr(0, 2000);
    std::string summary =
        json_summary(json, "print(r[\"created\"], len(r[\"failures\"]), len(r[\"differ\"]))\n"
                           "print(r[\"failures\"][:5], r[\"differ\"][:5])");
    std::istringstream lines(summary);
    std::string verdict, detail;
    std::getline(lines, verdict);
    std::getline(lines, detail);
    EXPECT_EQ(verdict, std::to_string(n) + " 0 0") << detail;
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

} // namespace
