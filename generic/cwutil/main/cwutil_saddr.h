// IPv4 and IPv6 socket addresses.
//
// A cwu_saddr is the platform's 128-byte socket-address storage holding either
// a sockaddr_in or a sockaddr_in6 (with its scope for link-local zones); the
// port is kept in network byte order. Any other address family is fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

union cwu_saddr {
    struct sockaddr sa;
    struct sockaddr_in sin;
    struct sockaddr_in6 sin6;
    struct sockaddr_storage storage;
};
static_assert(sizeof(cwu_saddr) == 128, "socket address storage is 128 bytes");

// Flags of cwu_saddr_init_by_name: take the first IPv4 (1 or 2) or the first
// IPv6 (4 or 8) result; 8 together with 2 is a broken call and stops the
// program.
enum {
    CWU_SADDR_PREFER_IPV4 = 1,
    CWU_SADDR_PREFER_IPV6 = 4,
};

// Flag of the text conversions: leave the zone ("%lo") out of IPv6 texts.
enum { CWU_SADDR_NO_ZONE = 1 };

// Flags of cwu_saddr_comp_ex.
enum {
    CWU_SADDR_COMP_FAMILY = 1,
    CWU_SADDR_COMP_ADDR = 2,
    CWU_SADDR_COMP_PORT = 4,
};

// Clears the address to the any-address of the family, port 0.
void cwu_saddr_init(cwu_saddr *address, int family);
// Resolves a host name or numeric text (an IPv6 text may carry "%zone") and
// sets the port. 0, or CWU_ERR_SYSTEM when the resolver fails.
[[nodiscard]] int cwu_saddr_init_by_name(cwu_saddr *address, const char *host, int port, int flags);
void cwu_saddr_set_port(cwu_saddr *address, int port);
// The port in host byte order.
int cwu_saddr_port(const cwu_saddr *address);
// The length of the address form (sockaddr_in or sockaddr_in6).
int cwu_saddr_len(const cwu_saddr *address);
// Copies the address form into a 128-byte storage and zero-fills the rest, so
// that whole storages compare byte-wise.
void cwu_saddr_copy(cwu_saddr *storage, const cwu_saddr *address);
// The family difference when the families differ, else the byte-wise
// comparison of the address forms.
int cwu_saddr_comp(const cwu_saddr *a, const cwu_saddr *b);
// 0 or the first difference of what the flags select (CWU_SADDR_COMP_*).
int cwu_saddr_comp_ex(const cwu_saddr *a, const cwu_saddr *b, int flags);

// The numeric host text ("192.168.1.5", "fe80::1%lo"), cut to size; returns
// its length or an error code.
[[nodiscard]] int cwu_saddr_to_host_addr(const cwu_saddr *address, char *buffer, int size,
                                         int flags);
// The authority of a URI: host (IPv6 in brackets, zone as "%25zone") and
// ":port" unless the port is the default one; returns its length or an error.
[[nodiscard]] int cwu_saddr_to_uri_authority(const cwu_saddr *address, char *buffer, int size,
                                             int default_port, int flags);
// 1 and the zone name when the address is IPv6 with a zone, else 0.
int cwu_saddr_get_zone(const cwu_saddr *address, char *buffer, int size);
// Rebuilds an IPv6 address with the zone, keeping the port. 0 or an error.
[[nodiscard]] int cwu_saddr_assign_to_zone(cwu_saddr *address, const char *zone);

bool cwu_saddr_is_ip(const cwu_saddr *address);
bool cwu_saddr_is_ipv4(const cwu_saddr *address);
bool cwu_saddr_is_ipv6(const cwu_saddr *address);
// 127.x.x.x or ::1.
bool cwu_saddr_is_loopback(const cwu_saddr *address);
// 169.254.x.x.
bool cwu_saddr_is_ipv4_link_local(const cwu_saddr *address);
// fe80::/16 (the first two bytes fe 80).
bool cwu_saddr_is_ipv6_link_local(const cwu_saddr *address);
// An address of one of the host's interfaces (same family and address).
bool cwu_saddr_is_local_interface(const cwu_saddr *address);

// Sorting comparators over 128-byte storages (qsort form) for the candidate
// addresses of a peer: non-loopback before loopback, then by rank.
int cwu_saddr_compare_routable_first(const void *a, const void *b);
int cwu_saddr_compare_link_local_first(const void *a, const void *b);
