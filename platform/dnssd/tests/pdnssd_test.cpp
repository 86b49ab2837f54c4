/*
 * Checks registration from both ends: what the library reports about itself, and what a separate
 * browse of the network shows. The argument and no-daemon cases stop inside pdnssd_register, so
 * they do without the fixture; the others use the Dnssd fixture, which starts a daemon first.
 * Replies arrive on the registration's queue and fill a log, while the test thread polls
 * pdnssd_registration_state and then reads that log. A log lives on the test's stack, so
 * pdnssd_deallocate has to come before the test ends.
 */
#include "pdnssd.h"

#include "pdispatch.h"
#include "kv_avahi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <functional>
#include <map>
#include <mutex>
#include <vector>
#include <thread>

namespace {

TEST(DnssdWithoutDaemon, RegistrationFailsAtOnce) {
    KvMachineLock no_daemon_meanwhile("avahi"); // no test of another run starts one
    if (kv_avahi_running()) GTEST_SKIP() << "an avahi-daemon is running on this machine";
    // A non-null start value shows that the call itself clears the out pointer when it fails.
    pdnssd_registration *reg = reinterpret_cast<pdnssd_registration *>(1);
    int32_t err = pdnssd_register("kv test", "_kvtest._tcp.", "", htons(4321), nullptr, 0, nullptr,
                                  nullptr, &reg);
    EXPECT_EQ(err, -65537);
    EXPECT_EQ(reg, nullptr);
}

TEST(DnssdArguments, OverlongNameIsRefused) {
    // 64 bytes, one over the limit of 63. The length is checked before a client is made, so the
    // result is the same with or without a daemon.
    std::string name(PDNSSD_NAME_MAX + 1, 'n');
    pdnssd_registration *reg = nullptr;
    EXPECT_EQ(pdnssd_register(name.c_str(), "_kvtest._tcp.", nullptr, htons(1), nullptr, 0, nullptr,
                              nullptr, &reg),
              -65540);
    EXPECT_EQ(reg, nullptr);
}

struct Dnssd : testing::Test {
    KvAvahi avahi;
    void SetUp() override { KV_AVAHI_START(avahi); }
};

// Written on the registration's queue and read by the test thread, hence the atomics. last_error
// starts at 1, which is neither success nor a DNS-SD code, so a reply that never ran cannot pass
// for either.
struct ReplyLog {
    std::atomic<int> calls{0};
    std::atomic<int> last_error{1};
    std::atomic<bool> on_dnssd_queue{false};
};

void _reply(pdnssd_registration *, int32_t error, const char *, void *context) {
    ReplyLog *log = static_cast<ReplyLog *>(context);
    pdispatch_queue *q = pdispatch_get_current_queue();
    log->on_dnssd_queue = q && strcmp(pdispatch_queue_get_label(q), "dnssd") == 0;
    log->last_error = error;
    // Counted last: a reader that sees the new count also sees the error and the queue flag stored
    // before it.
    log->calls++;
}

// Polls every 20 ms. The condition is tested before the clock, so it is tried at least once, and
// once more after the last sleep.
bool _wait(const std::function<bool()> &done, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(Dnssd, RegistrationIsEstablishedOnItsQueueAndSeenByBrowsers) {
    ReplyLog log;
    // Two length-prefixed items, 1 + 3 and 1 + 4 bytes, 9 in total; sizeof counts the terminating
    // null as a tenth, which the call below leaves out.
    const char txt[] = "\x03k=v\x04solo";
    pdnssd_registration *reg = nullptr;
    ASSERT_EQ(pdnssd_register("kv pdnssd test", "_kvtest._tcp.", "", htons(4321), txt,
                              sizeof txt - 1, _reply, &log, &reg),
              0);
    ASSERT_NE(reg, nullptr);
    // Waits for any state but pending, so a failure code ends the wait at once and shows up in the
    // next check.
    ASSERT_TRUE(_wait([&] { return pdnssd_registration_state(reg, nullptr, 0) != 0; }, 10000));
    char name[64] = "";
    EXPECT_EQ(pdnssd_registration_state(reg, name, sizeof name), 1);
    EXPECT_STREQ(name, "kv pdnssd test");
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.last_error, 0);
    EXPECT_TRUE(log.on_dnssd_queue);

    KvBrowsed seen;
    // The type has no trailing dot here, because pdnssd_register strips it before handing the type
    // to Avahi.
    ASSERT_TRUE(kv_avahi_wait_for("_kvtest._tcp", "kv pdnssd test", &seen));
    EXPECT_EQ(seen.port, 4321);
    std::vector<std::string> items = seen.txt;
    // Sorted so that the check does not depend on the order in which the items are browsed.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"k=v", "solo"}));

    pdnssd_deallocate(reg);
    EXPECT_TRUE(kv_avahi_wait_gone("_kvtest._tcp", "kv pdnssd test"))
        << "the service is still announced after its registration was freed";
}

// The daemon stops and starts again while the service is announced: the
// registration says it is gone, then announces the service again.
TEST_F(Dnssd, RegistrationFollowsTheDaemonThroughARestart) {
    ReplyLog log;
    const char txt[] = "\x03k=v";
    pdnssd_registration *reg = nullptr;
    ASSERT_EQ(pdnssd_register("kv restart test", "_kvtest._tcp.", nullptr, htons(4322), txt,
                              sizeof txt - 1, _reply, &log, &reg),
              0);
    auto state = [&] { return pdnssd_registration_state(reg, nullptr, 0); };
    ASSERT_TRUE(_wait([&] { return state() == 1; }, 10000));
    ASSERT_TRUE(kv_avahi_wait_for("_kvtest._tcp", "kv restart test", nullptr));

    KV_AVAHI_DAEMON(avahi, stop_daemon);
    // This state cannot slip by between two polls: the new client leaves it in place until a
    // daemon runs again, and that happens only below.
    EXPECT_TRUE(_wait([&] { return state() == PDNSSD_ERR_NOT_RUNNING; }, 10000))
        << "the registration still reports " << state() << " without a daemon";
    EXPECT_EQ(log.last_error, PDNSSD_ERR_NOT_RUNNING);
    EXPECT_EQ(log.calls, 2);

    KV_AVAHI_DAEMON(avahi, start_daemon);
    EXPECT_TRUE(_wait([&] { return state() == 1; }, 20000)) << state();
    char name[64] = "";
    EXPECT_EQ(pdnssd_registration_state(reg, name, sizeof name), 1);
    // _reconnect goes back to the name first asked for, so no "#2" is expected after the restart.
    EXPECT_STREQ(name, "kv restart test");
    EXPECT_EQ(log.last_error, 0);
    // Established, lost, established again. Going to pending in between changes the state without
    // a reply.
    EXPECT_EQ(log.calls, 3);
    EXPECT_TRUE(log.on_dnssd_queue);
    KvBrowsed seen;
    ASSERT_TRUE(kv_avahi_wait_for("_kvtest._tcp", "kv restart test", &seen))
        << "the service is not announced again after the daemon restarted";
    EXPECT_EQ(seen.port, 4322);
    EXPECT_EQ(seen.txt, (std::vector<std::string>{"k=v"}));
    pdnssd_deallocate(reg);
    EXPECT_TRUE(kv_avahi_wait_gone("_kvtest._tcp", "kv restart test"));
}

TEST(DnssdArguments, TxtItemRunningPastTheEndIsRefused) {
    // The prefix promises 5 bytes but only 3 follow, so _txt_items refuses the record before a
    // client is made.
    const char txt[] = "\x05k=v";
    pdnssd_registration *reg = nullptr;
    EXPECT_EQ(pdnssd_register("kv txt", "_kvtest._tcp.", nullptr, htons(1), txt, sizeof txt - 1,
                              nullptr, nullptr, &reg),
              PDNSSD_ERR_BAD_PARAM);
    EXPECT_EQ(reg, nullptr);
}

// One log per registration; the mutex is needed because names grows on that registration's queue
// while the test thread may read it.
struct NameLog {
    std::mutex mu;
    std::vector<std::string> names; // the names of the replies, "" for an error
};

void _name_reply(pdnssd_registration *, int32_t, const char *name, void *context) {
    NameLog *log = static_cast<NameLog *>(context);
    std::lock_guard<std::mutex> lock(log->mu);
    log->names.push_back(name ? name : "");
}

// Two more servers of this machine ask for a name already announced with
// other data: each is announced under the daemon's next alternative name,
// and says so in the log; none is refused.
TEST_F(Dnssd, NameTakenOnThisMachineIsRegisteredUnderTheAlternativeName) {
    struct Case {
        uint16_t port;
        const char *announced;
    } cases[] = {{1000, "kv twin"}, {1001, "kv twin #2"}, {1002, "kv twin #3"}};
    pdnssd_registration *regs[3] = {};
    NameLog logs[3];
    // A name taken on this machine is known to the daemon at once: each
    // registration takes its name before the next one asks.
    std::string err[3];
    for (int i = 0; i < 3; i++) {
        // With the daemon running, pdnssd_register adds the service on the calling thread, so
        // warnings about a taken name are written before it returns and fall inside the capture.
        testing::internal::CaptureStderr();
        int32_t rc = pdnssd_register("kv twin", "_kvtest._tcp.", nullptr, htons(cases[i].port),
                                     nullptr, 0, _name_reply, &logs[i], &regs[i]);
        err[i] = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 0) << cases[i].announced;
    }
    for (int i = 0; i < 3; i++) {
        const Case &c = cases[i];
        ASSERT_TRUE(_wait([&] { return pdnssd_registration_state(regs[i], nullptr, 0) != 0; },
                          10000))
            << c.announced;
        char name[64] = "";
        EXPECT_EQ(pdnssd_registration_state(regs[i], name, sizeof name), 1) << c.announced;
        EXPECT_STREQ(name, c.announced);
        {
            std::lock_guard<std::mutex> lock(logs[i].mu);
            // Just one reply, with the final name: names taken on this machine are replaced inside
            // _add_service before the commit, without a reply for each attempt.
            EXPECT_EQ(logs[i].names, (std::vector<std::string>{c.announced}));
        }
        if (i > 0) {
            // The third registration steps through two warnings, first to "#2" and then to "#3";
            // the search is for the one with the final name.
            std::string line = std::string("registering as \"") + c.announced + "\"";
            EXPECT_NE(err[i].find(line), std::string::npos) << err[i];
        } else {
            EXPECT_EQ(err[i].find("is taken"), std::string::npos) << err[i];
        }
    }
    // avahi-browse sees the three, each with its own port.
    std::map<std::string, int> ports, expected;
    for (const Case &c : cases)
        expected[c.announced] = c.port;
    // The result is not needed: after a timeout the comparison below fails and prints both maps.
    _wait(
        [&] {
            // Each attempt starts from an empty map, so the match has to come from a single
            // browse.
            ports.clear();
            for (const KvBrowsed &b : kv_avahi_browse("_kvtest._tcp"))
                if (b.name.rfind("kv twin", 0) == 0) ports[b.name] = b.port;
            return ports == expected;
        },
        10000);
    EXPECT_EQ(ports, expected);
    // The first one's name stays its own when a later one goes.
    pdnssd_deallocate(regs[1]);
    EXPECT_TRUE(kv_avahi_wait_gone("_kvtest._tcp", "kv twin #2"));
    EXPECT_TRUE(kv_avahi_wait_for("_kvtest._tcp", "kv twin", nullptr));
    pdnssd_deallocate(regs[2]);
    pdnssd_deallocate(regs[0]);
}

} // namespace
