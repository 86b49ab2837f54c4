/*
 * Turns host texts into socket addresses and checks what the library reads back from them: port,
 * text, URI authority, class, zone and sort order. The addresses mostly come from by_name, so a
 * fault in cwu_saddr_init_by_name shows up across the tests, while host_text and authority lead
 * back to text. Apart from localhost and two names that must fail, the hosts are numeric. The zone
 * cases need an interface called lo. The tests share no state and can run in any order.
 */
#include "cwutil_saddr.h"
#include "cwutil_err.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <string>
#include <vector>

namespace {

// Uses EXPECT_EQ because gtest's ASSERT_EQ returns without a value and does not compile in a
// function that returns one. After a failed lookup the test therefore goes on with whatever the
// call left in a.
cwu_saddr by_name(const char *host, int port = 0, int flags = 0) {
    cwu_saddr a;
    EXPECT_EQ(cwu_saddr_init_by_name(&a, host, port, flags), 0) << host;
    return a;
}

// Keeps a temporary address addressable for the length of one call.
const cwu_saddr *ptr(const cwu_saddr &a) {
    // The temporary dies at the end of the full expression, so the result must go straight into a
    // call and not into a variable.
    return &a;
}

std::string host_text(const cwu_saddr &a, int flags = 0) {
    char buf[128];
    int n = cwu_saddr_to_host_addr(&a, buf, sizeof(buf), flags);
    EXPECT_GE(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
    return buf;
}

std::string authority(const cwu_saddr &a, int default_port, int flags = 0) {
    char buf[128];
    int n = cwu_saddr_to_uri_authority(&a, buf, sizeof(buf), default_port, flags);
    EXPECT_GE(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
    return buf;
}

TEST(SocketAddress, InitGivesAnyAddressWithPortZeroAndZeroedStorage) {
    for (int family : {AF_INET, AF_INET6}) {
        cwu_saddr a;
        // Garbage first, so that a byte which init leaves untouched shows up in the memcmp below.
        memset(&a, 0xab, sizeof(a));
        cwu_saddr_init(&a, family);
        EXPECT_EQ(a.sa.sa_family, family);
        EXPECT_EQ(cwu_saddr_port(&a), 0);
        cwu_saddr zero;
        memset(&zero, 0, sizeof(zero));
        zero.sa.sa_family = static_cast<sa_family_t>(family);
        // The whole union is compared, not only the part the family uses. The any address and port
        // 0 are all zero bits, so the family is the one nonzero field.
        EXPECT_EQ(memcmp(&a, &zero, sizeof(a)), 0);
    }
    EXPECT_EQ(cwu_saddr_len(ptr(by_name("127.0.0.1"))), (int)sizeof(sockaddr_in));
    EXPECT_EQ(cwu_saddr_len(ptr(by_name("::1"))), (int)sizeof(sockaddr_in6));
}

TEST(SocketAddressDeathTest, OtherFamiliesAreFatal) {
    cwu_saddr a;
    // EXPECT_EXIT runs the call in a child process, so a is unchanged here afterwards. AF_UNIX is
    // 1 on Linux, hence the number in the message.
    EXPECT_EXIT(cwu_saddr_init(&a, AF_UNIX), testing::ExitedWithCode(1),
                "address family 1 not supported");
    memset(&a, 0, sizeof(a));
    a.sa.sa_family = AF_UNIX;
    EXPECT_EXIT(cwu_saddr_set_port(&a, 1), testing::ExitedWithCode(1), "not supported");
    EXPECT_EXIT(cwu_saddr_len(&a), testing::ExitedWithCode(1), "not supported");
}

TEST(SocketAddress, NumericHostsAndPortsRoundTrip) {
    struct Case {
        const char *host;
        int port;
        const char *text;
        const char *text_no_zone;
    } cases[] = {
        {"192.168.1.5", 80, "192.168.1.5", "192.168.1.5"},
        {"127.0.0.1", 65535, "127.0.0.1", "127.0.0.1"},
        {"::1", 8080, "::1", "::1"},
        {"2001:db8:0:0:0:0:0:1", 1, "2001:db8::1", "2001:db8::1"},
        {"fe80::1%lo", 8080, "fe80::1%lo", "fe80::1"},
        {"::ffff:192.0.2.1", 5, "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
    };
    for (const Case &c : cases) {
        // The text that comes back is the canonical one and not the input: "2001:db8:0:0:0:0:0:1"
        // returns as "2001:db8::1".
        cwu_saddr a = by_name(c.host, c.port);
        EXPECT_EQ(cwu_saddr_port(&a), c.port) << c.host;
        EXPECT_EQ(host_text(a), c.text);
        EXPECT_EQ(host_text(a, CWU_SADDR_NO_ZONE), c.text_no_zone);
        cwu_saddr_set_port(&a, 4242);
        EXPECT_EQ(cwu_saddr_port(&a), 4242);
        // Reads the raw field to prove network byte order. 4242 is 0x1092, so a port stored
        // unswapped on a little-endian machine would read as 0x9210, or 37392.
        EXPECT_EQ(a.sa.sa_family == AF_INET ? ntohs(a.sin.sin_port) : ntohs(a.sin6.sin6_port),
                  4242);
    }
}

TEST(SocketAddress, HostTextIsCutToTheBuffer) {
    cwu_saddr a = by_name("192.168.100.200");
    char buf[8];
    // Eight bytes hold seven characters and the terminator. The result counts what was written, 7,
    // and not the 15 characters of the full text as snprintf would.
    EXPECT_EQ(cwu_saddr_to_host_addr(&a, buf, sizeof(buf), 0), 7);
    EXPECT_STREQ(buf, "192.168");
    EXPECT_LT(cwu_saddr_to_host_addr(&a, buf, 0, 0), 0);
}

TEST(SocketAddress, UriAuthorityBracketsIpv6AndEncodesTheZone) {
    cwu_saddr v4 = by_name("192.168.1.5", 80);
    EXPECT_EQ(authority(v4, 80), "192.168.1.5");
    EXPECT_EQ(authority(v4, 0), "192.168.1.5:80");
    cwu_saddr v6 = by_name("fe80::1%lo", 8080);
    // The zone's percent sign is itself encoded as %25, and the brackets keep the colons of the
    // address apart from the one before the port.
    EXPECT_EQ(authority(v6, 80), "[fe80::1%25lo]:8080");
    EXPECT_EQ(authority(v6, 80, CWU_SADDR_NO_ZONE), "[fe80::1]:8080");
    EXPECT_EQ(authority(v6, 8080, CWU_SADDR_NO_ZONE), "[fe80::1]");
    EXPECT_EQ(authority(by_name("::1", 443), 443), "[::1]");
}

TEST(SocketAddress, UnresolvableHostGivesSystemError) {
    cwu_saddr a;
    EXPECT_EQ(cwu_saddr_init_by_name(&a, "no-such-host.invalid", 80, 0), CWU_ERR_SYSTEM);
    EXPECT_EQ(cwu_saddr_init_by_name(&a, "", 80, 0), CWU_ERR_SYSTEM);
}

TEST(SocketAddress, FlagsChooseTheFamilyWhenTheNameHasBoth) {
    // "ip6-localhost"-style names differ between hosts; a numeric text of one
    // family falls back to that family whatever the preference.
    EXPECT_EQ(by_name("::1", 0, CWU_SADDR_PREFER_IPV4).sa.sa_family, AF_INET6);
    EXPECT_EQ(by_name("127.0.0.1", 0, CWU_SADDR_PREFER_IPV6).sa.sa_family, AF_INET);
    // Holds only where localhost has an IPv4 address.
    EXPECT_EQ(by_name("localhost", 0, CWU_SADDR_PREFER_IPV4).sa.sa_family, AF_INET);
    EXPECT_EQ(by_name("127.0.0.1", 0, 8).sa.sa_family, AF_INET);
}

TEST(SocketAddressDeathTest, StrictIpv6TogetherWithStrictIpv4StopsTheProgram) {
    cwu_saddr a;
    EXPECT_DEATH(static_cast<void>(cwu_saddr_init_by_name(&a, "127.0.0.1", 0, 8 | 2)),
                 "!preferred_family");
}

TEST(SocketAddress, CopyZeroFillsTheStorageSoStoragesCompareBytewise) {
    cwu_saddr src = by_name("10.1.2.3", 99);
    cwu_saddr a, b;
    // The two fills differ because an IPv4 address uses 16 bytes of the larger union: a copy of
    // just those would leave 0x11 against 0x22 in the rest.
    memset(&a, 0x11, sizeof(a));
    memset(&b, 0x22, sizeof(b));
    cwu_saddr_copy(&a, &src);
    cwu_saddr_copy(&b, &src);
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
}

TEST(SocketAddress, ComparisonsByFamilyAddressAndPort) {
    cwu_saddr a = by_name("10.0.0.1", 80);
    cwu_saddr a_port = by_name("10.0.0.1", 81);
    cwu_saddr b = by_name("10.0.0.2", 80);
    cwu_saddr v6 = by_name("::1", 80);
    EXPECT_EQ(cwu_saddr_comp(&a, &a), 0);
    EXPECT_LT(cwu_saddr_comp(&a, &b), 0);
    EXPECT_NE(cwu_saddr_comp(&a, &a_port), 0);
    // With different families, their difference is the result: 2 - 10 = -8 on Linux.
    EXPECT_EQ(cwu_saddr_comp(&a, &v6), AF_INET - AF_INET6);

    EXPECT_EQ(cwu_saddr_comp_ex(&a, &a_port, CWU_SADDR_COMP_ADDR), 0);
    EXPECT_NE(cwu_saddr_comp_ex(&a, &a_port, CWU_SADDR_COMP_PORT), 0);
    EXPECT_EQ(cwu_saddr_comp_ex(&a, &b, CWU_SADDR_COMP_FAMILY | CWU_SADDR_COMP_PORT), 0);
    EXPECT_LT(cwu_saddr_comp_ex(&a, &b, CWU_SADDR_COMP_ADDR), 0);
    EXPECT_EQ(cwu_saddr_comp_ex(&a, &v6, CWU_SADDR_COMP_FAMILY), AF_INET - AF_INET6);
    EXPECT_EQ(cwu_saddr_comp_ex(&v6, &v6, CWU_SADDR_COMP_ADDR | CWU_SADDR_COMP_PORT), 0);
}

TEST(SocketAddress, ClassificationTests) {
    struct Case {
        const char *host;
        bool v4, loopback, ll4, ll6;
    } cases[] = {
        {"127.0.0.1", true, true, false, false},   {"127.200.1.1", true, true, false, false},
        {"169.254.3.4", true, false, true, false}, {"192.0.2.1", true, false, false, false},
        {"::1", false, true, false, false},        {"fe80::1%lo", false, false, false, true},
        {"fe81::1", false, false, false, false},   {"2001:db8::5", false, false, false, false},
    };
    for (const Case &c : cases) {
        cwu_saddr a = by_name(c.host);
        EXPECT_TRUE(cwu_saddr_is_ip(&a)) << c.host;
        EXPECT_EQ(cwu_saddr_is_ipv4(&a), c.v4) << c.host;
        EXPECT_EQ(cwu_saddr_is_ipv6(&a), !c.v4) << c.host;
        EXPECT_EQ(cwu_saddr_is_loopback(&a), c.loopback) << c.host;
        EXPECT_EQ(cwu_saddr_is_ipv4_link_local(&a), c.ll4) << c.host;
        EXPECT_EQ(cwu_saddr_is_ipv6_link_local(&a), c.ll6) << c.host;
    }
    cwu_saddr unix_addr;
    memset(&unix_addr, 0, sizeof(unix_addr));
    unix_addr.sa.sa_family = AF_UNIX;
    EXPECT_FALSE(cwu_saddr_is_ip(&unix_addr));
    EXPECT_FALSE(cwu_saddr_is_loopback(&unix_addr));
}

TEST(SocketAddress, LocalInterfacesAreRecognisedByAddress) {
    EXPECT_TRUE(cwu_saddr_is_local_interface(ptr(by_name("127.0.0.1", 1234))));
    EXPECT_FALSE(cwu_saddr_is_local_interface(ptr(by_name("127.0.0.2"))));
    EXPECT_FALSE(cwu_saddr_is_local_interface(ptr(by_name("198.51.100.77"))));
}

TEST(SocketAddress, ZonesAreReadAndAssigned) {
    char zone[32];
    EXPECT_EQ(cwu_saddr_get_zone(ptr(by_name("fe80::1%lo")), zone, sizeof(zone)), 1);
    EXPECT_STREQ(zone, "lo");
    EXPECT_EQ(cwu_saddr_get_zone(ptr(by_name("fe80::1")), zone, sizeof(zone)), 0);
    EXPECT_EQ(cwu_saddr_get_zone(ptr(by_name("127.0.0.1")), zone, sizeof(zone)), 0);

    cwu_saddr a = by_name("fe80::2", 8080);
    // Sets the scope id to the interface index and leaves address and port alone. ASSERT stops the
    // test here because the next checks depend on it.
    ASSERT_EQ(cwu_saddr_assign_to_zone(&a, "lo"), 0);
    EXPECT_EQ(a.sin6.sin6_scope_id, if_nametoindex("lo"));
    EXPECT_EQ(cwu_saddr_port(&a), 8080);
    EXPECT_EQ(authority(a, 80), "[fe80::2%25lo]:8080");

    cwu_saddr v4 = by_name("10.0.0.1");
    EXPECT_EQ(cwu_saddr_assign_to_zone(&v4, "lo"), CWU_ERR_ILLEGAL_ARGUMENT);
    cwu_saddr b = by_name("fe80::3");
    EXPECT_LT(cwu_saddr_assign_to_zone(&b, "no-such-interface0"), 0);
}

TEST(SocketAddress, ComparatorsRankCandidatesOfAPeer) {
    const char *hosts[] = {"127.0.0.1",   "::1",       "169.254.1.1", "fe80::1%lo",
                           "2001:db8::1", "192.0.2.9", "192.0.2.1"};
    std::vector<cwu_saddr> list;
    for (const char *h : hosts) {
        cwu_saddr s;
        cwu_saddr_copy(&s, ptr(by_name(h)));
        list.push_back(s);
    }
    auto order = [&](int (*cmp)(const void *, const void *)) {
        std::vector<cwu_saddr> v = list;
        // Sorts a copy, so both comparators start from the same list. qsort is not stable, so the
        // order is fixed only if the comparator calls no two of these addresses equal.
        qsort(v.data(), v.size(), sizeof(cwu_saddr), cmp);
        std::vector<std::string> out;
        for (const cwu_saddr &s : v)
            out.push_back(host_text(s));
        return out;
    };
    EXPECT_EQ(order(cwu_saddr_compare_routable_first),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.9", "2001:db8::1", "fe80::1%lo",
                                        "169.254.1.1", "::1", "127.0.0.1"}));
    // Compared with the order above, only fe80::1%lo moves ahead of the routable IPv6 address;
    // routable IPv4 and the 169.254 address keep their places.
    EXPECT_EQ(order(cwu_saddr_compare_link_local_first),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.9", "fe80::1%lo", "2001:db8::1",
                                        "169.254.1.1", "::1", "127.0.0.1"}));
}

} // namespace
