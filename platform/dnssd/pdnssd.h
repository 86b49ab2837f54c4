// DNS Service Discovery registration over Avahi's client library (talking to
// avahi-daemon over the system bus).
//
// A registration follows the daemon for as long as it lives: when the daemon
// stops or restarts, the registration is reported as failed and is made
// again as soon as the daemon is back, under the same name (or the next free
// one after a name conflict). Each registration has its own serial dispatch
// queue whose task waits on the daemon's messages and handles them as they
// come; every reply runs there.
#pragma once

#include <cstddef>
#include <cstdint>

struct pdnssd_registration;

// DNS-SD error codes.
enum {
    PDNSSD_ERR_UNKNOWN = -65537, // also: no daemon runs
    PDNSSD_ERR_NO_MEMORY = -65539,
    PDNSSD_ERR_BAD_PARAM = -65540,
    PDNSSD_ERR_NAME_CONFLICT = -65548, // the name and every alternative tried are taken
};
// The code of a registration while no daemon runs.
enum { PDNSSD_ERR_NOT_RUNNING = PDNSSD_ERR_UNKNOWN };

// Result of a registration, on the registration's queue: error 0 each time
// the service is established under `name`, else a DNS-SD error code (name is
// then null). It runs again after the daemon went away (an error) and when
// the service is established again.
typedef void (*pdnssd_register_reply)(pdnssd_registration *registration, int32_t error,
                                      const char *name, void *context);

// Longest service instance name in bytes.
enum { PDNSSD_NAME_MAX = 63 };

// Registers a service on every interface. name: the instance name, or null
// for the computer's name; type: "_service._proto."; domain: null or "" for
// the default domain; port in network byte order; the TXT record bytes
// (length-prefixed items; txt_length 0 for none); reply may be null. Returns
// 0 and the registration in *out, or the DNS-SD error code
// (PDNSSD_ERR_NOT_RUNNING when no daemon runs, PDNSSD_ERR_BAD_PARAM for a bad
// argument). A name already taken, on this machine or on the network, is
// replaced by the daemon's alternative ("name #2"), logged; the reply and
// pdnssd_registration_state give the name taken. PDNSSD_ERR_NAME_CONFLICT
// when the alternatives tried are all taken.
[[nodiscard]] int32_t pdnssd_register(const char *name, const char *type, const char *domain,
                                      uint16_t port, const void *txt, uint16_t txt_length,
                                      pdnssd_register_reply reply, void *context,
                                      pdnssd_registration **out);

// Withdraws the service and frees the registration. No reply runs once it
// has returned; it must not be called from the reply.
void pdnssd_deallocate(pdnssd_registration *registration);

// The registration's state now: 1 established (the name is copied into name
// when given), 0 pending, or the DNS-SD error code of its last failure
// (PDNSSD_ERR_NOT_RUNNING while the daemon is away).
int32_t pdnssd_registration_state(pdnssd_registration *registration, char *name, size_t size);
