// The port range, and the announcement of the port the server got.
#include "http_fixture.h"

#include "bj_service.h"
#include "cwutil_apl.h"
#include "cwutil_utf8.h"
#include "kv_avahi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

namespace {

// Listens on the port on every IPv4 address, as the server does; -1 when
// the port is taken already.
int take_port(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connections of earlier tests may linger on the port in TIME_WAIT; the
    // server reuses such ports too.
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The network of this thread, and of the threads and programs it starts, for
// the life of the record: a namespace of its own with only loopback, up,
// where no other program holds a port; where one cannot be made (no right
// to), the machine's, and *own false.
class OwnNetwork {
  public:
    OwnNetwork() {
        saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (saved_ < 0 || unshare(CLONE_NEWNET) != 0) return;
        own_ = true;
        // Loopback starts down in a new namespace.
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        up_ = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
              (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
        if (s >= 0) close(s);
    }
    ~OwnNetwork() {
        if (own_) setns(saved_, CLONE_NEWNET);
        if (saved_ >= 0) close(saved_);
    }
    OwnNetwork(const OwnNetwork &) = delete;
    OwnNetwork &operator=(const OwnNetwork &) = delete;
    bool own() const { return own_; }
    bool loopback_up() const { return up_; }

  private:
    int saved_ = -1;
    bool own_ = false;
    bool up_ = false;
};

struct Ports : LibraryServer {
    std::vector<int> taken;
    void TearDown() override {
        LibraryServer::TearDown();
        for (int s : taken)
            close(s);
        taken.clear();
    }
    void take(int first, int last) {
        for (int p = first; p <= last; p++) {
            int s = take_port(p);
            if (s >= 0) taken.push_back(s);
        }
    }
    // The port the server must take: the first of the range that this test
    // and every other program leave free; -1 when none is.
    static int first_free() {
        for (int p = MLIB_HTTP_SVR_FIRST_PORT; p <= MLIB_HTTP_SVR_LAST_PORT; p++) {
            int s = take_port(p);
            if (s >= 0) {
                close(s);
                return p;
            }
        }
        return -1;
    }
};

TEST_F(Ports, TakenPortsGiveTheNextFreeOne) {
    // In a network of its own, nothing else holds a port: 8000 and 8001
    // taken give 8002 exactly. On the machine's, the first port that other
    // programs leave free after those.
    OwnNetwork net;
    if (net.own()) {
        ASSERT_TRUE(net.loopback_up());
    }
    take(8000, 8001);
    if (net.own()) {
        ASSERT_EQ(taken.size(), 2u);
    }
    int expected = first_free();
    ASSERT_GT(expected, 8001) << "no port of the range is free";
    if (net.own()) {
        EXPECT_EQ(expected, 8002);
    }
    start_server();
    EXPECT_EQ(port, expected);
    EXPECT_EQ(curl_status(url("/.ambervox/cap.plist")), "200");
    stop_server();
    // Freed, the first port is taken again.
    for (int s : taken)
        close(s);
    taken.clear();
    expected = first_free();
    start_server();
    EXPECT_EQ(port, expected);
    if (net.own()) {
        EXPECT_EQ(port, 8000);
    }
    EXPECT_EQ(curl_status(url("/.ambervox/cap.plist")), "200");
    stop_server();
}

TEST_F(Ports, NoFreePortStartsNothingAndSaysNothing) {
    OwnNetwork net;
    take(8000, 8099);
    if (net.own()) {
        ASSERT_EQ(taken.size(), 100u);
    }
    testing::internal::CaptureStdout();
    start_server();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(port, -1);
    EXPECT_EQ(server->_bj, nullptr);
    EXPECT_EQ(out, "");
}

TEST_F(Ports, ServesWhenNoDnssdDaemonRuns) {
    KvMachineLock no_daemon_meanwhile("avahi"); // no test of another run starts one
    if (kv_avahi_running()) GTEST_SKIP() << "an avahi-daemon is running on this machine";
    testing::internal::CaptureStderr();
    start_server();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("bj_service: DNSServiceRegister error -65537"), std::string::npos)
        << out;
    EXPECT_EQ(curl_status(url("/.ambervox/cap.plist")), "200");
}

// Tests of this suite hold the avahi-daemon's lock as well.
struct AnnouncedServer : Ports {
    KvAvahi avahi;
    void SetUp() override {
        Ports::SetUp();
        KV_AVAHI_START(avahi);
    }
};

TEST_F(AnnouncedServer, AnnouncesTheBoundPortUnderTheHostName) {
    const char *host = cwu_apl_get_host_name();
    if (!*host) GTEST_SKIP() << "this machine has no host name";
    std::string name(host, cwu_utf8_prefix_length(host, PDNSSD_NAME_MAX));
    // The announcement of a server that an earlier test stopped may still be
    // on its way out.
    ASSERT_TRUE(kv_avahi_wait_gone("_webdav._tcp", name));
    // The daemon (started above, outside) announces whatever port the
    // server says; the server itself binds in a network of its own.
    OwnNetwork net;
    take(8000, 8001);
    int expected = first_free();
    ASSERT_GT(expected, 8001) << "no port of the range is free";
    if (net.own()) {
        EXPECT_EQ(expected, 8002);
    }
    start_server();
    ASSERT_EQ(port, expected);
    KvBrowsed seen;
    ASSERT_TRUE(kv_avahi_wait_for("_webdav._tcp", name, &seen)) << name;
    EXPECT_EQ(seen.port, port);
    EXPECT_TRUE(seen.txt.empty());
    stop_server();
    EXPECT_TRUE(kv_avahi_wait_gone("_webdav._tcp", name)) << "still announced after the stop";
}

} // namespace
