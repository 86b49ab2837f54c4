/*
 * Resolves, compares, prints, classifies and sorts IPv4 and IPv6 socket addresses held in one
 * storage type. The family field decides how the bytes are read; code that depends on the layout
 * stops fatally on other families, while the yes-or-no tests answer false. Init, resolving and
 * copying zero the bytes past the address's own length, which the sort relies on when it compares
 * whole structures. URI text and zone changes both build on the numeric host text.
 */
#include "cwutil_saddr.h"

#include "cwutil_err.h"
#include "cwutil_obj.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>

// Being noreturn, it can end the value-returning switches below without a return statement.
[[noreturn]] static void _unsupported(int family) {
    CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "address family %d not supported", family);
}

static int _family(const cwu_saddr *address) {
    return address->sa.sa_family;
}

// Copies text into buffer, cut to size; returns the stored length.
static int _store(char *buffer, int size, const char *text) {
    // size must be at least 1, which the callers check. Storing "abcdef" with size 4 gives "abc"
    // and returns 3, so the result does not tell that text was cut.
    size_t n = strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// The full numeric host text of an IPv6 address, zone included when it has one.
static int _ipv6_text(const cwu_saddr *address, char *text, size_t size) {
    // The fixed length means the caller must already know that the address is IPv6. NI_NUMERICHOST
    // keeps this from asking a name server.
    int rc = getnameinfo(&address->sa, sizeof(sockaddr_in6), text, static_cast<socklen_t>(size),
                         nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) return CWU_ERR(CWU_ERR_SYSTEM, "getnameinfo() error %d", rc);
    return 0;
}

// Rank among the loopback addresses, or among the others for the two orders.
static int _rank(const cwu_saddr *a, bool link_local_first) {
    // These numbers overlap with those below, which does no harm: _compare_ranked compares ranks
    // only when both addresses are loopback or neither is.
    if (cwu_saddr_is_loopback(a)) return cwu_saddr_is_ipv6(a) ? 1 : cwu_saddr_is_ipv4(a) ? 2 : 3;
    // By default the order is ordinary IPv4, other IPv6, link-local IPv6, link-local IPv4, then
    // other families. link_local_first swaps the two IPv6 groups.
    if (cwu_saddr_is_ipv4(a)) return cwu_saddr_is_ipv4_link_local(a) ? 4 : 1;
    if (cwu_saddr_is_ipv6(a)) {
        bool ll = cwu_saddr_is_ipv6_link_local(a);
        if (link_local_first) return ll ? 2 : 3;
        return ll ? 3 : 2;
    }
    return 5;
}

static int _compare_ranked(const void *pa, const void *pb, bool link_local_first) {
    const cwu_saddr *a = static_cast<const cwu_saddr *>(pa);
    const cwu_saddr *b = static_cast<const cwu_saddr *>(pb);
    int la = cwu_saddr_is_loopback(a) ? 1 : 0;
    int lb = cwu_saddr_is_loopback(b) ? 1 : 0;
    // Loopback addresses sort behind all others, whatever their rank.
    if (la != lb) return la - lb;
    int ra = _rank(a, link_local_first);
    int rb = _rank(b, link_local_first);
    if (ra != rb) return ra - rb;
    // Breaks ties by every byte, port included, so that only identical structures compare equal.
    // Leftover bytes behind an IPv4 address would disturb this, hence the zeroing elsewhere.
    return memcmp(a, b, sizeof(cwu_saddr));
}

void cwu_saddr_init(cwu_saddr *address, int family) {
    if (family != AF_INET && family != AF_INET6) _unsupported(family);
    // All zero bytes mean the wildcard address and port 0.
    memset(address, 0, sizeof(*address));
    address->sa.sa_family = static_cast<sa_family_t>(family);
}

int cwu_saddr_init_by_name(cwu_saddr *address, const char *host, int port, int flags) {
    // Explicit hints without flags: glibc's default hints (no hints) add
    // AI_ADDRCONFIG, which hides IPv6 answers on hosts with only loopback.
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0) return CWU_ERR(CWU_ERR_SYSTEM, "getaddrinfo returns %d", rc);

    // Bits 2 and 8 are looked at first and must not be set together. The PREFER flags count only
    // when neither is set, and IPv4 wins if both of them are given.
    int preferred_family = 0;
    if (flags & 2) preferred_family = AF_INET;
    if (flags & 8) {
        CWU_ASSERT(!preferred_family);
        preferred_family = AF_INET6;
    }
    if (!preferred_family) {
        if (flags & CWU_SADDR_PREFER_IPV4)
            preferred_family = AF_INET;
        else if (flags & CWU_SADDR_PREFER_IPV6)
            preferred_family = AF_INET6;
    }
    // The family is a preference, not a filter: without a match the resolver's first answer stays.
    // A caller that needs one family must test the result, as cwu_saddr_assign_to_zone does.
    const addrinfo *chosen = list;
    if (preferred_family) {
        for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
            if (ai->ai_family == preferred_family) {
                chosen = ai;
                break;
            }
        }
    }
    memset(address, 0, sizeof(*address));
    size_t len = chosen->ai_addrlen;
    if (len > sizeof(*address)) len = sizeof(*address);
    memcpy(address, chosen->ai_addr, len);
    // chosen points into this list, so it is freed only after the bytes are copied.
    freeaddrinfo(list);
    // The resolver was given no service, so the port is filled in here; this is fatal for a family
    // other than the two known ones.
    cwu_saddr_set_port(address, port);
    return 0;
}

void cwu_saddr_set_port(cwu_saddr *address, int port) {
    // The cast keeps the low 16 bits, so 65537 would be stored as 1.
    uint16_t p = htons(static_cast<uint16_t>(port));
    switch (_family(address)) {
    case AF_INET:
        address->sin.sin_port = p;
        break;
    case AF_INET6:
        address->sin6.sin6_port = p;
        break;
    default:
        _unsupported(_family(address));
    }
}

int cwu_saddr_port(const cwu_saddr *address) {
    switch (_family(address)) {
    case AF_INET:
        return ntohs(address->sin.sin_port);
    case AF_INET6:
        return ntohs(address->sin6.sin6_port);
    default:
        _unsupported(_family(address));
    }
}

int cwu_saddr_len(const cwu_saddr *address) {
    switch (_family(address)) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        _unsupported(_family(address));
    }
}

void cwu_saddr_copy(cwu_saddr *storage, const cwu_saddr *address) {
    int len = cwu_saddr_len(address);
    int zero_len = static_cast<int>(sizeof(cwu_saddr)) - len;
    CWU_ASSERT(zero_len >= 0);
    // memmove allows the two to overlap. When they are the same object, only the tail is cleared.
    if (storage != address) memmove(storage, address, static_cast<size_t>(len));
    memset(reinterpret_cast<char *>(storage) + len, 0, static_cast<size_t>(zero_len));
}

int cwu_saddr_comp(const cwu_saddr *a, const cwu_saddr *b) {
    if (_family(a) != _family(b)) return _family(a) - _family(b);
    // Covers the whole socket address, so the port, which lies before the address bytes, weighs
    // first. For IPv6 the scope id counts too.
    return memcmp(a, b, static_cast<size_t>(cwu_saddr_len(a)));
}

int cwu_saddr_comp_ex(const cwu_saddr *a, const cwu_saddr *b, int flags) {
    // Comparing addresses implies comparing families, because the code below reads both sides with
    // a's layout.
    if ((flags & (CWU_SADDR_COMP_FAMILY | CWU_SADDR_COMP_ADDR)) && _family(a) != _family(b))
        return _family(a) - _family(b);
    if (flags & CWU_SADDR_COMP_ADDR) {
        int d;
        switch (_family(a)) {
        case AF_INET:
            d = memcmp(&a->sin.sin_addr, &b->sin.sin_addr, 4);
            break;
        case AF_INET6:
            // The scope id is left out, so the same link-local address in two zones compares
            // equal.
            d = memcmp(&a->sin6.sin6_addr, &b->sin6.sin6_addr, 16);
            break;
        default:
            _unsupported(_family(a));
        }
        if (d != 0) return d;
    }
    if (flags & CWU_SADDR_COMP_PORT) {
        // Ports are compared as stored, in network byte order. Zero still means equal, but on a
        // little-endian host the sign does not follow the port numbers: 256 is read as 1 and 1 as
        // 256.
        auto raw_port = [](const cwu_saddr *s) -> int {
            switch (_family(s)) {
            case AF_INET:
                return s->sin.sin_port;
            case AF_INET6:
                return s->sin6.sin6_port;
            default:
                _unsupported(_family(s));
            }
        };
        int d = raw_port(a) - raw_port(b);
        if (d != 0) return d;
    }
    return 0;
}

int cwu_saddr_to_host_addr(const cwu_saddr *address, char *buffer, int size, int flags) {
    if (!buffer || size <= 0)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "invalid host text buffer size %d", size);
    // Leaves an empty string behind if the conversion fails.
    buffer[0] = '\0';
    switch (_family(address)) {
    case AF_INET: {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&address->sin.sin_addr);
        // Four numbers of three digits, three dots and the terminator make exactly 16.
        char text[16];
        snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        return _store(buffer, size, text);
    }
    case AF_INET6: {
        char text[NI_MAXHOST];
        int rc = _ipv6_text(address, text, sizeof(text));
        if (rc < 0) return rc;
        if (flags & CWU_SADDR_NO_ZONE) {
            // The zone is removed before the text is cut to size, so it does not use up room in
            // the caller's buffer.
            char *pct = strchr(text, '%');
            if (pct) *pct = '\0';
        }
        return _store(buffer, size, text);
    }
    default:
        _unsupported(_family(address));
    }
}

int cwu_saddr_to_uri_authority(const cwu_saddr *address, char *buffer, int size, int default_port,
                               int flags) {
    char host[NI_MAXHOST];
    int rc = cwu_saddr_to_host_addr(address, host, sizeof(host), flags);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot build the host text");
    if (!buffer || size <= 0)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "invalid authority buffer size %d", size);
    // "[" host "]" with "%" as "%25", then ":" port: at most twice the host.
    char text[2 * NI_MAXHOST + 16];
    size_t n = 0;
    if (cwu_saddr_is_ipv6(address)) {
        text[n++] = '[';
        for (const char *p = host; *p; ++p) {
            text[n++] = *p;
            // In a URI a bare percent sign would begin an escape, so the zone separator is escaped
            // itself: "%eth0" becomes "%25eth0".
            if (*p == '%') {
                text[n++] = '2';
                text[n++] = '5';
            }
        }
        text[n++] = ']';
    } else {
        size_t hl = strlen(host);
        memcpy(text + n, host, hl);
        n += hl;
    }
    text[n] = '\0';
    int port = cwu_saddr_port(address);
    // Port 80 with default_port 80 is left out. A default_port that no port can equal, such as -1,
    // makes the port appear every time.
    if (port != default_port) snprintf(text + n, sizeof(text) - n, ":%d", port);
    return _store(buffer, size, text);
}

// Returns 1 when the address has a zone and 0 when it has none, is not IPv6 or cannot be
// converted. A null buffer just asks the question; a zone cut to fit still gives 1.
int cwu_saddr_get_zone(const cwu_saddr *address, char *buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
    if (!cwu_saddr_is_ipv6(address)) return 0;
    char text[NI_MAXHOST];
    if (_ipv6_text(address, text, sizeof(text)) < 0) return 0;
    const char *pct = strchr(text, '%');
    if (!pct) return 0;
    if (buffer && size > 0) _store(buffer, size, pct + 1);
    return 1;
}

int cwu_saddr_assign_to_zone(cwu_saddr *address, const char *zone) {
    if (!cwu_saddr_is_ipv6(address))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT,
                       "cwu_saddr_attach_to_zone only appies to IPv6 address");
    char host[NI_MAXHOST + 64];
    // Passing NI_MAXHOST instead of the array's full size keeps 64 bytes free for the percent sign
    // and the new zone. A zone the address already had is dropped.
    int rc = cwu_saddr_to_host_addr(address, host, NI_MAXHOST, CWU_SADDR_NO_ZONE);
    if (rc < 0) return CWU_ERR_PASS(rc, "cwu_saddr_attach_to_zone: cannot get host addr");
    size_t hl = strlen(host);
    snprintf(host + hl, sizeof(host) - hl, "%%%s", zone);
    // Built in a local, so the caller's address is unchanged if any step fails.
    cwu_saddr rebuilt;
    // Resolving the text lets the system turn the zone name into a scope id, and the old port is
    // carried over.
    rc = cwu_saddr_init_by_name(&rebuilt, host, cwu_saddr_port(address), CWU_SADDR_PREFER_IPV6);
    if (rc < 0)
        return CWU_ERR_PASS(rc, "cwu_saddr_attach_to_zone: unable to build saddr out of host %s",
                            host);
    if (!cwu_saddr_is_ipv6(&rebuilt))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT,
                       "cwu_saddr_attach_to_zone: unable to build saddr out of host %s", host);
    cwu_saddr_copy(address, &rebuilt);
    return 0;
}

bool cwu_saddr_is_ip(const cwu_saddr *address) {
    return _family(address) == AF_INET || _family(address) == AF_INET6;
}

bool cwu_saddr_is_ipv4(const cwu_saddr *address) {
    return _family(address) == AF_INET;
}

bool cwu_saddr_is_ipv6(const cwu_saddr *address) {
    return _family(address) == AF_INET6;
}

// Any IPv4 address starting with 127 counts, but for IPv6 just the single loopback address does.
// An IPv4 loopback address mapped into IPv6 gives false.
bool cwu_saddr_is_loopback(const cwu_saddr *address) {
    if (cwu_saddr_is_ipv4(address))
        return reinterpret_cast<const unsigned char *>(&address->sin.sin_addr)[0] == 127;
    if (cwu_saddr_is_ipv6(address)) return IN6_IS_ADDR_LOOPBACK(&address->sin6.sin6_addr);
    return false;
}

bool cwu_saddr_is_ipv4_link_local(const cwu_saddr *address) {
    if (!cwu_saddr_is_ipv4(address)) return false;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&address->sin.sin_addr);
    return b[0] == 169 && b[1] == 254;
}

bool cwu_saddr_is_ipv6_link_local(const cwu_saddr *address) {
    if (!cwu_saddr_is_ipv6(address)) return false;
    const unsigned char *b = address->sin6.sin6_addr.s6_addr;
    return b[0] == 0xfe && b[1] == 0x80;
}

bool cwu_saddr_is_local_interface(const cwu_saddr *address) {
    if (!cwu_saddr_is_ip(address)) return false;
    ifaddrs *list = nullptr;
    // If the interfaces cannot be listed the answer is false, the same as for an address that is
    // not local.
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs *ifa = list; ifa && !found; ifa = ifa->ifa_next) {
        // An interface can be listed without an address.
        if (!ifa->ifa_addr) continue;
        int family = ifa->ifa_addr->sa_family;
        // Link-layer entries and the like are skipped, as the copy below knows only two sizes.
        if (family != AF_INET && family != AF_INET6) continue;
        cwu_saddr candidate;
        memset(&candidate, 0, sizeof(candidate));
        memcpy(&candidate, ifa->ifa_addr,
               family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        // Only family and address bytes must match; port and zone are ignored.
        found = cwu_saddr_comp_ex(address, &candidate, CWU_SADDR_COMP_ADDR) == 0;
    }
    freeifaddrs(list);
    return found;
}

// Fits qsort over an array of cwu_saddr structures. In a list of pointers the arguments would be
// slots, which this does not dereference.
int cwu_saddr_compare_routable_first(const void *a, const void *b) {
    return _compare_ranked(a, b, false);
}

int cwu_saddr_compare_link_local_first(const void *a, const void *b) {
    return _compare_ranked(a, b, true);
}
