// The port range, and the announcement of the port the server got.
#include "http_fixture.h"

#include "bj_service.h"
#include "cwutil_apl.h"
#include "cwutil_utf8.h"
#include "kv_avahi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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

struct Ports : LibraryServer {
    std::vector<int> taken;
    void TearDown() override {
        LibraryServer::TearDown();
        for (int s : taken)
            close(s);
    }
    void take(int first, int last) {
        for (int p = first; p <= last; p++) {
            int s = take_port(p);
            if (s >= 0) taken.push_back(s);
        }
    }
};

TEST_F(Ports, TakenPortsGiveTheNextFreeOne) {
    take(8000, 8001);
    ASSERT_EQ(taken.size(), 2u) << "ports 8000 and 8001 are in use on this machine";
    start_server();
    EXPECT_EQ(port, 8002);
    EXPECT_EQ(curl_status(url("/.ambervox/cap.plist")), "200");
}

TEST_F(Ports, NoFreePortStartsNothingAndSaysNothing) {
    take(8000, 8099);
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
    take(8000, 8001);
    ASSERT_EQ(taken.size(), 2u) << "ports 8000 and 8001 are in use on this machine";
    start_server();
    ASSERT_EQ(port, 8002);
    KvBrowsed seen;
    ASSERT_TRUE(kv_avahi_wait_for("_webdav._tcp", name, &seen)) << name;
    EXPECT_EQ(seen.port, port);
    EXPECT_TRUE(seen.txt.empty());
    stop_server();
    EXPECT_TRUE(kv_avahi_wait_gone("_webdav._tcp", name)) << "still announced after the stop";
}

} // namespace
