// DNS Service Discovery registration over Avahi's compatibility library (the
// dns_sd.h API, talking to avahi-daemon over the system bus).
//
// The compatibility library hands a registration's results to the program
// only when the program processes them: the registration itself when the
// daemon is still starting, the renaming after a name conflict and every
// failure after the call. Each registration here therefore has its own serial
// dispatch queue whose task waits on the reference's descriptor and processes
// the results as they come.
#pragma once

#include <cstddef>
#include <cstdint>

struct pdnssd_registration;

// Result of a registration, on the registration's queue: error 0 once the
// service is established under `name`, else a DNS-SD error code.
typedef void (*pdnssd_register_reply)(pdnssd_registration *registration, int32_t error,
                                      const char *name, void *context);

// Longest service instance name in bytes.
enum { PDNSSD_NAME_MAX = 63 };

// Registers a service on every interface. name: the instance name, or null
// for the computer's name; type: "_service._proto."; domain: null or "" for
// the default domain; port in network byte order; the TXT record bytes
// (txt_length 0 for none); reply may be null. Returns 0 and the registration
// in *out, or the DNS-SD error code (negative; -65537 when no daemon runs,
// -65540 for a bad argument, -65548 when the name is taken locally).
[[nodiscard]] int32_t pdnssd_register(const char *name, const char *type, const char *domain,
                                      uint16_t port, const void *txt, uint16_t txt_length,
                                      pdnssd_register_reply reply, void *context,
                                      pdnssd_registration **out);

// Withdraws the service and frees the registration. No reply runs once it
// has returned; it must not be called from the reply.
void pdnssd_deallocate(pdnssd_registration *registration);

// The registration's last result: 1 established (the name is copied into
// name when given), 0 still pending, or the DNS-SD error code.
int32_t pdnssd_registration_state(pdnssd_registration *registration, char *name, size_t size);
