/*
 * Tests the service record both without and with a real daemon. The ServiceRegistration and
 * CameraControl tests swap in fake DNS-SD functions that note their arguments in g_reg and return
 * a chosen answer. The Announcement tests register through the platform's functions and look for
 * the result by browsing, and the last test expects the failure when no daemon runs. The hooks and
 * the host name are shared by the whole process, so whoever sets them has to restore them before
 * the next test.
 */
#include "bj_service.h"

#include "kv_avahi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the service handed to DNS-SD, recorded by a stand-in registration.
struct Registered {
    int calls = 0;
    int deallocations = 0;
    // Tells a null name from an empty one, since both leave the name text empty.
    bool name_null = false;
    std::string name, type, domain;
    // Kept as received, in network byte order, so tests compare it with htons of the port they
    // set.
    uint16_t port = 0;
    std::string txt;
    bool reply_null = false;
    // What the fake registration returns; a test sets it to nonzero before the start to make the
    // registration fail.
    int32_t answer = 0;
};
Registered g_reg;

// Copies the texts instead of keeping the pointers, because the name points into a string local to
// bj_service_start. On success it hands out the address of g_reg as a handle, which is only
// compared and never used as a registration.
int32_t _fake_register(const char *name, const char *type, const char *domain, uint16_t port,
                       const void *txt, uint16_t txt_length, pdnssd_register_reply reply, void *,
                       pdnssd_registration **out) {
    g_reg.calls++;
    g_reg.name_null = name == nullptr;
    g_reg.name = name ? name : "";
    g_reg.type = type;
    g_reg.domain = domain ? domain : "(null)";
    g_reg.port = port;
    // Taken by the length passed, not up to a zero byte, so a wrong length would show in the
    // comparison.
    g_reg.txt.assign(static_cast<const char *>(txt), txt_length);
    g_reg.reply_null = reply == nullptr;
    *out = g_reg.answer == 0 ? reinterpret_cast<pdnssd_registration *>(&g_reg) : nullptr;
    return g_reg.answer;
}

void _fake_deallocate(pdnssd_registration *reg) {
    // Stop has to give back the very handle that the registration handed out.
    EXPECT_EQ(reg, reinterpret_cast<pdnssd_registration *>(&g_reg));
    g_reg.deallocations++;
}

struct ServiceRegistration : testing::Test {
    bj_service *service = nullptr;
    void SetUp() override {
        // Clears the counts, the texts and the chosen answer of the test before.
        g_reg = Registered();
        _bj_service_set_dnssd(_fake_register, _fake_deallocate);
        _bj_service_set_host_name("Studio");
        service = bj_service_create();
    }
    void TearDown() override {
        if (service) {
            // Stop comes first because destroying a started service is fatal. It also comes before
            // the hooks are restored, so that the fake handle goes to the fake deallocation and
            // not to the platform's.
            bj_service_stop(service);
            bj_service_destroy(service);
        }
        _bj_service_set_dnssd(nullptr, nullptr);
        _bj_service_set_host_name(nullptr);
    }
};

TEST_F(ServiceRegistration, CreatedRecordIsZeroed) {
    EXPECT_FALSE(service->started);
    EXPECT_EQ(service->ref, nullptr);
    EXPECT_EQ(service->port, 0);
    EXPECT_EQ(service->name, nullptr);
    EXPECT_EQ(service->type, nullptr);
    EXPECT_EQ(service->txt_record, nullptr);
}

TEST_F(ServiceRegistration, StartWithoutNameUsesTheHostNameOnce) {
    bj_service_set_type(service, "_webdav._tcp.");
    bj_service_set_port(service, 8002);
    ASSERT_TRUE(bj_service_start(service));
    EXPECT_TRUE(service->started);
    EXPECT_EQ(g_reg.calls, 1);
    EXPECT_EQ(g_reg.name, "Studio");
    EXPECT_EQ(g_reg.type, "_webdav._tcp.");
    EXPECT_EQ(g_reg.domain, "");
    // The record holds the port in host byte order; the swap takes place in bj_service_start.
    EXPECT_EQ(g_reg.port, htons(8002));
    EXPECT_EQ(g_reg.txt, "");
    EXPECT_TRUE(g_reg.reply_null);
    // A second start answers true without registering again.
    EXPECT_TRUE(bj_service_start(service));
    // Still one call: the started flag answers the second start.
    EXPECT_EQ(g_reg.calls, 1);
    bj_service_stop(service);
    EXPECT_FALSE(service->started);
    EXPECT_EQ(service->ref, nullptr);
    EXPECT_EQ(g_reg.deallocations, 1);
}

TEST_F(ServiceRegistration, NameAndTxtRecordAreHandedOverAsSet) {
    char txt[32] = {};
    ASSERT_EQ(bj_txt_record_append(txt, sizeof txt, "a", "1"), 0);
    bj_service_set_name(service, "Desk");
    bj_service_set_type(service, "_x._tcp.");
    bj_service_set_txt_record(service, txt);
    bj_service_set_port(service, 1);
    ASSERT_TRUE(bj_service_start(service));
    EXPECT_EQ(g_reg.name, "Desk");
    // The literal is in two pieces because 'a' is a hexadecimal digit and would otherwise be read
    // as part of the \x03 escape.
    EXPECT_EQ(g_reg.txt, std::string("\x03"
                                     "a=1"));
    EXPECT_EQ(g_reg.port, htons(1));
}

TEST_F(ServiceRegistration, LongNamesAreCutToSixtyThreeBytesOnACharacter) {
    // 31 two-byte characters and one more: the cut would fall inside the 32nd.
    std::string name;
    for (int i = 0; i < 32; i++)
        name += "\xc3\xa9";
    bj_service_set_name(service, name.c_str());
    bj_service_set_type(service, "_x._tcp.");
    ASSERT_TRUE(bj_service_start(service));
    // The name has 64 bytes; a cut at 63 would split the last character, so 31 whole ones, 62
    // bytes, are left.
    EXPECT_EQ(g_reg.name, name.substr(0, 62));
}

TEST_F(ServiceRegistration, EmptyHostNameLetsDnssdChoose) {
    // An empty override is not null, so it replaces the host's name, and the start then passes
    // null as the name.
    _bj_service_set_host_name("");
    bj_service_set_type(service, "_x._tcp.");
    ASSERT_TRUE(bj_service_start(service));
    EXPECT_TRUE(g_reg.name_null);
}

TEST_F(ServiceRegistration, FailedRegistrationIsPrintedAndLeavesItStopped) {
    g_reg.answer = -65537;
    bj_service_set_type(service, "_webdav._tcp.");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bj_service_start(service));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("bj_service: DNSServiceRegister error -65537\n"), std::string::npos)
        << out;
    EXPECT_FALSE(service->started);
    EXPECT_EQ(service->ref, nullptr);
    // Stop on a service that was never started changes nothing.
    bj_service_stop(service);
    // Without a successful start there is no handle, so the fake deallocation must not have been
    // called.
    EXPECT_EQ(g_reg.deallocations, 0);
}

TEST_F(ServiceRegistration, PortOutsideTheTcpRangeIsNotRegistered) {
    bj_service_set_type(service, "_x._tcp.");
    // The nearest values outside 0 to 65535, one at each end.
    for (int32_t port : {-1, 65536}) {
        bj_service_set_port(service, port);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(bj_service_start(service)) << port;
        testing::internal::GetCapturedStdout();
    }
    // The port is checked before the registration function is called, so the fake saw nothing.
    EXPECT_EQ(g_reg.calls, 0);
}

TEST_F(ServiceRegistration, SettersReplaceAndClear) {
    bj_service_set_name(service, "a");
    bj_service_set_name(service, "b");
    EXPECT_STREQ(service->name, "b");
    bj_service_set_name(service, nullptr);
    EXPECT_EQ(service->name, nullptr);
    bj_service_set_txt_record(service, "\x02xy");
    bj_service_set_txt_record(service, nullptr);
    EXPECT_EQ(service->txt_record, nullptr);
}

using ServiceRegistrationDeathTest = ServiceRegistration;

TEST_F(ServiceRegistrationDeathTest, StartWithoutTypeIsFatal) {
    // In this style the child process runs the test program afresh up to the death statement,
    // SetUp included, instead of going on from a fork in the middle of the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(bj_service_start(service), "bj_service: type is undefined");
}

TEST_F(ServiceRegistrationDeathTest, DestroyingAStartedServiceIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bj_service_set_type(service, "_x._tcp.");
    ASSERT_TRUE(bj_service_start(service));
    // Only the child process dies; in the parent the service is still started, and TearDown stops
    // and destroys it.
    EXPECT_DEATH(bj_service_destroy(service), "!service->started");
}

// The camera-control description.
struct CameraControl : ServiceRegistration {
    std::string item(const char *key) {
        // Large enough for any value: a whole item has at most 255 bytes, which leaves room for
        // the zero.
        char out[256];
        const char *txt = service->txt_record;
        // The marker keeps a missing item apart from one with an empty value.
        if (!bj_txt_record_get(txt, strlen(txt), key, out, sizeof out)) return "(absent)";
        return out;
    }
    // Lists the keys in record order by stepping from length byte to length byte, which item()
    // cannot show.
    std::vector<std::string> keys() {
        std::vector<std::string> k;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(service->txt_record);
        // The terminating zero stands where the next length byte would be, and ends the walk.
        while (*p) {
            std::string item(reinterpret_cast<const char *>(p + 1), *p);
            // Without an equals sign find gives npos, and the whole item is the key.
            k.push_back(item.substr(0, item.find('=')));
            p += 1 + *p;
        }
        return k;
    }
};

TEST_F(CameraControl, SourceNameGoesBeforeTheHost) {
    ASSERT_EQ(bj_service_configure_for_qzcc(service, "QZ1", "a", "b", "c", "Cam", true, true), 0);
    EXPECT_STREQ(service->name, "Cam @ Studio");
    EXPECT_STREQ(service->type, "_ambervox-cc._udp");
    EXPECT_EQ(item("nbd"), "6,12,0,3");
    EXPECT_EQ(item("cap"), "audio,video,msrc");
    EXPECT_EQ(item("prd"), "QZ1");
    EXPECT_EQ(item("cid"), "a,b,c");
    EXPECT_EQ(keys(), (std::vector<std::string>{"prd", "cid", "nbd", "cap"}));
}

TEST_F(CameraControl, WithoutSourceNameTheHostIsTheName) {
    ASSERT_EQ(bj_service_configure_for_qzcc(service, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            false, true),
              0);
    EXPECT_STREQ(service->name, "Studio");
    // Without a source there is a single range, the six bytes of "Studio".
    EXPECT_EQ(item("nbd"), "0,6");
    EXPECT_EQ(item("cap"), "video");
    // Null product and camera id leave their items out altogether instead of writing empty ones.
    EXPECT_EQ(keys(), (std::vector<std::string>{"nbd", "cap"}));
}

TEST_F(CameraControl, AbsentCameraIdPartsStayEmpty) {
    ASSERT_EQ(bj_service_configure_for_qzcc(service, nullptr, nullptr, "mid", nullptr, nullptr,
                                            true, false),
              0);
    EXPECT_EQ(item("cid"), ",mid,");
    EXPECT_EQ(item("cap"), "audio");
}

TEST_F(CameraControl, LongSourceNameIsCutOnACharacterAndBoundariesFollow) {
    // 30 three-byte characters: 90 bytes, far over the 63 of an instance name.
    std::string source;
    for (int i = 0; i < 30; i++)
        source += "\xe2\x82\xac";
    ASSERT_EQ(bj_service_configure_for_qzcc(service, nullptr, nullptr, nullptr, nullptr,
                                            source.c_str(), true, true),
              0);
    // 63 bytes are exactly 21 characters of three bytes, so this cut loses no extra byte.
    EXPECT_EQ(std::string(service->name), source.substr(0, 63));
    // The host part would run from 93 to 99, past the cut, so both its ends are limited to 63 and
    // its range is empty; the source fills 0 to 63.
    EXPECT_EQ(item("nbd"), "63,63,0,63");
}

TEST_F(CameraControl, ProductTooLongForATxtItemIsRefused) {
    std::string product(300, 'p');
    // "prd=" and 300 letters make an item of 304 bytes, over the limit of 255.
    EXPECT_LT(bj_service_configure_for_qzcc(service, product.c_str(), nullptr, nullptr, nullptr,
                                            "Cam", true, true),
              0);
    // The fields are set only once the whole TXT record is built, so they are still null after the
    // refusal.
    EXPECT_EQ(service->name, nullptr);
    EXPECT_EQ(service->type, nullptr);
    EXPECT_EQ(service->txt_record, nullptr);
}

using CameraControlDeathTest = CameraControl;

TEST_F(CameraControlDeathTest, NoCapabilityIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cast drops the result on purpose, as the function is declared nodiscard.
    EXPECT_DEATH(static_cast<void>(bj_service_configure_for_qzcc(service, nullptr, nullptr, nullptr,
                                                                 nullptr, "Cam", false, false)),
                 "without any capability");
}

// Against a real avahi-daemon, browsed with avahi-browse.
struct Announcement : testing::Test {
    // A member, so that a test can stop and start the daemon while its service is registered.
    KvAvahi avahi;
    void SetUp() override { KV_AVAHI_START(avahi); }
};

TEST_F(Announcement, ServiceAppearsUnderTheHostNameAndGoesAwayOnStop) {
    // The space and the ampersand have to come back unchanged from browsing.
    _bj_service_set_host_name("kv Studio & Co");
    bj_service *service = bj_service_create();
    bj_service_set_type(service, "_webdav._tcp.");
    bj_service_set_port(service, 8002);
    ASSERT_TRUE(bj_service_start(service));
    KvBrowsed seen;
    // The type is registered with a trailing dot but browsed without it.
    EXPECT_TRUE(kv_avahi_wait_for("_webdav._tcp", "kv Studio & Co", &seen));
    EXPECT_EQ(seen.port, 8002);
    EXPECT_TRUE(seen.txt.empty());
    bj_service_stop(service);
    bj_service_destroy(service);
    _bj_service_set_host_name(nullptr);
    EXPECT_TRUE(kv_avahi_wait_gone("_webdav._tcp", "kv Studio & Co"));
}

// Two library servers on one machine: both announce under the host's name,
// the second under the daemon's alternative to it.
TEST_F(Announcement, SecondServerOfTheMachineIsAnnouncedUnderTheAlternativeName) {
    _bj_service_set_host_name("kv Twin Studio");
    bj_service *services[2];
    for (int i = 0; i < 2; i++) {
        services[i] = bj_service_create();
        bj_service_set_type(services[i], "_webdav._tcp.");
        bj_service_set_port(services[i], 8000 + i);
        // An expectation, not an assertion, so the loop goes on and both services are cleaned up
        // below even when one start fails; stop does nothing for that one.
        EXPECT_TRUE(bj_service_start(services[i])) << i;
    }
    KvBrowsed first, second;
    EXPECT_TRUE(kv_avahi_wait_for("_webdav._tcp", "kv Twin Studio", &first));
    // The ports tell the two apart: the service started first keeps the plain name.
    EXPECT_EQ(first.port, 8000);
    EXPECT_TRUE(kv_avahi_wait_for("_webdav._tcp", "kv Twin Studio #2", &second));
    EXPECT_EQ(second.port, 8001);
    for (bj_service *service : services) {
        bj_service_stop(service);
        bj_service_destroy(service);
    }
    _bj_service_set_host_name(nullptr);
}

TEST_F(Announcement, CameraControlServiceCarriesItsTxtItems) {
    _bj_service_set_host_name("Studio");
    bj_service *service = bj_service_create();
    ASSERT_EQ(bj_service_configure_for_qzcc(service, "QZ1", "a", "b", "c", "Cam", true, true), 0);
    // The camera-control set-up leaves the port alone, so it is set separately before the start.
    bj_service_set_port(service, 4000);
    ASSERT_TRUE(bj_service_start(service));
    KvBrowsed seen;
    EXPECT_TRUE(kv_avahi_wait_for("_ambervox-cc._udp", "Cam @ Studio", &seen));
    EXPECT_EQ(seen.port, 4000);
    std::vector<std::string> txt = seen.txt;
    // Sorted so that the comparison does not depend on the order in which browsing returns the
    // items.
    std::sort(txt.begin(), txt.end());
    EXPECT_EQ(txt, (std::vector<std::string>{"cap=audio,video,msrc", "cid=a,b,c", "nbd=6,12,0,3",
                                             "prd=QZ1"}));
    bj_service_stop(service);
    bj_service_destroy(service);
    _bj_service_set_host_name(nullptr);
}

TEST_F(Announcement, ServiceIsAnnouncedAgainAfterTheDaemonRestarts) {
    _bj_service_set_host_name("kv Restart");
    bj_service *service = bj_service_create();
    bj_service_set_type(service, "_webdav._tcp.");
    bj_service_set_port(service, 8003);
    ASSERT_TRUE(bj_service_start(service));
    // Makes sure that the service was visible before the restart, or finding it afterwards would
    // prove less.
    EXPECT_TRUE(kv_avahi_wait_for("_webdav._tcp", "kv Restart", nullptr));
    std::string why;
    int rc = avahi.stop_daemon(&why);
    // The daemon is started again only if it could be stopped; rc keeps the first failure for the
    // end of the test.
    if (rc == 0) rc = avahi.start_daemon(&why);
    if (rc == 0) {
        KvBrowsed seen;
        // There is no second bj_service_start here: the registration already held has to come back
        // by itself.
        EXPECT_TRUE(kv_avahi_wait_for("_webdav._tcp", "kv Restart", &seen, 20000))
            << "the service is not announced again after the daemon restarted";
        EXPECT_EQ(seen.port, 8003);
    }
    bj_service_stop(service);
    bj_service_destroy(service);
    _bj_service_set_host_name(nullptr);
    // Skipping and a failed assertion both leave the test at once, so they wait until the service
    // and the host name are cleaned up. A code of 77 skips; any other nonzero code fails.
    if (rc == 77) GTEST_SKIP() << "cannot restart the avahi-daemon: " << why;
    ASSERT_EQ(rc, 0) << why;
}

TEST(AnnouncementWithoutDaemon, StartFailsAndSaysSo) {
    KvMachineLock no_daemon_meanwhile("avahi"); // no test of another run starts one
    // The failure expected below can only be seen while no daemon runs.
    if (kv_avahi_running()) GTEST_SKIP() << "an avahi-daemon is running on this machine";
    bj_service *service = bj_service_create();
    bj_service_set_type(service, "_webdav._tcp.");
    bj_service_set_port(service, 8000);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bj_service_start(service));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("bj_service: DNSServiceRegister error -65537"), std::string::npos)
        << out;
    // No stop is needed, as a failed start leaves the service not started.
    bj_service_destroy(service);
}

} // namespace
