// The library server under slow, silent and numerous clients, and while a
// recording grows in the media folder: a device is still served.
#include "http_fixture.h"

#include <chrono>
#include <fcntl.h>
#include <locale>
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

// How long a crowd run lasts: KV_HTTP_CROWD_SECONDS, 5 s by default.
double crowd_seconds() {
    const char *env = getenv("KV_HTTP_CROWD_SECONDS");
    double seconds = env ? atof(env) : 5;
    return seconds > 0 && seconds <= 3600 ? seconds : 5;
}

// Runs the device's crowd (slow uploaders, one-byte trickles, media-list
// loopers) while it probes the capability document and the media list;
// the first line of the summary says what the probes got:
//   failed capability probes, slowest (s), failed list probes, slowest (s)
// and the second what the crowd got:
//   slow upload statuses, trickle statuses, lists' statuses, stored uploads that differ
std::vector<std::string> crowd(LibraryServer *t, int slow, int trickle, int listers) {
    char args[128];
    snprintf(args, sizeof args, "crowd %d %d %d %.1f ", slow, trickle, listers, crowd_seconds());
    int rc;
    std::string json = t->device(args + kv_shell_quote(t->media), &rc);
    EXPECT_EQ(rc, 0) << json.substr(0, 2000);
    std::string summary = LibraryServer::json_summary(
        json,
        "cap=[p for p in r[\"probes\"] if p[0].endswith(\"cap.plist\")]\n"
        "lst=[p for p in r[\"probes\"] if p[0].endswith(\"media-list.plist\")]\n"
        "print(len([p for p in cap if p[1] != 200]), max([p[2] for p in cap] or [99]), "
        "len([p for p in lst if p[1] != 200]), max([p[2] for p in lst] or [99]), "
        "len(cap) > 3)\n"
        "print(sorted(set(map(str, r[\"slow\"]))), sorted(set(map(str, r[\"trickle\"]))), "
        "sorted(set(map(str, r[\"lists\"]))), len(r[\"slow_differ\"]))\n"
        "print(r[\"probes\"], r[\"slow_differ\"][:5])");
    std::vector<std::string> lines;
    std::istringstream in(summary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    lines.resize(3);
    return lines;
}

// The four probe figures of a crowd summary's first line.
struct Probes {
    int cap_failed = -1, list_failed = -1;
    double cap_slowest = 99, list_slowest = 99;
    bool enough = false;
};
Probes probes_of(const std::string &line) {
    Probes p;
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::string enough;
    in >> p.cap_failed >> p.cap_slowest >> p.list_failed >> p.list_slowest >> enough;
    p.enough = enough == "True";
    return p;
}

TEST_F(LibraryServer, SlowUploadsThatReconnectNeverKeepADeviceWaiting) {
    // A body must average 1,000 bytes a second after 1 s; the slow uploads
    // keep 1,200 for 2.5 s and come back, the trickles send one byte, are
    // refused at the end of the grace and come back. Eight of each would
    // hold every serving thread if a body held one while it arrived.
    cwu_http_limits limits = {};
    limits.body_grace_ms = 1000;
    limits.body_min_rate = 1000;
    start_server_with(limits);
    ASSERT_GE(port, 8000);
    std::vector<std::string> got = crowd(this, 8, 8, 0);
    Probes p = probes_of(got[0]);
    EXPECT_TRUE(p.enough) << got[2];
    EXPECT_EQ(p.cap_failed, 0) << got[2];
    EXPECT_EQ(p.list_failed, 0) << got[2];
    EXPECT_LE(p.cap_slowest, 2.0) << got[2];
    EXPECT_LE(p.list_slowest, 2.0) << got[2];
    // Every slow upload is stored intact; every trickle is refused for its rate.
    EXPECT_EQ(got[1], "['201'] ['408'] [] 0") << got[2];
    for (const std::string &name : folder_names(in_progress))
        ADD_FAILURE() << "left in progress: " << name;
}

TEST_F(LibraryServer, DevicesPollingTheMediaListWhileARecordingGrowsLeaveTheOthersServed) {
    start_server();
    ASSERT_GE(port, 8000);
    GrowingFile recording(media + "/growing.mov", 30);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return mlib_is_processing(lib); }, 20000))
        << "the library never noticed the growing file";
    // Each list waits up to 5 s for the recording; eight of them at a time.
    std::vector<std::string> got = crowd(this, 0, 0, 8);
    EXPECT_TRUE(recording.growing.load()) << "the recording ended during the run";
    Probes p = probes_of(got[0]);
    EXPECT_TRUE(p.enough) << got[2];
    EXPECT_EQ(p.cap_failed, 0) << got[2];
    EXPECT_LE(p.cap_slowest, 2.0) << got[2];
    EXPECT_EQ(p.list_failed, 0) << got[2];
    EXPECT_EQ(got[1], "[] [] ['200'] 0") << got[2];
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
