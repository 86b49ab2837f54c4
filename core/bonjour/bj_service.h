// One network service announced by DNS Service Discovery (Bonjour): a name, a
// service type, a port and an optional TXT record. The library HTTP server
// announces itself with it; the module also describes the production's
// camera-control service and builds and reads DNS-SD TXT records.
//
// A TXT record text here is a sequence of items, each a length byte (read as
// unsigned, 1 to 255) followed by "key=value" or by the key alone, kept as a
// zero-ended text in a caller-given buffer.
#pragma once

#include "pdnssd.h"

#include <cstddef>
#include <cstdint>

// A plain record, owned by its creator.
struct bj_service {
    bool started;
    pdnssd_registration *ref; // the DNS-SD registration, null when not started
    int32_t port;             // host byte order
    char *name;               // null: the host's localized name
    char *type;               // required before start
    char *txt_record;         // null: none
};

// A zeroed record. The first call in the process binds the platform's DNS-SD
// registration functions.
bj_service *bj_service_create(void);
// Each replaces the field with a copy (null clears name and TXT record).
void bj_service_set_port(bj_service *service, int32_t port);
void bj_service_set_name(bj_service *service, const char *name);
void bj_service_set_type(bj_service *service, const char *type);
void bj_service_set_txt_record(bj_service *service, const char *txt);

// Registers the service in the default domain on every interface; true when
// registered or already started. A missing type is fatal. A failed
// registration prints "bj_service: DNSServiceRegister error %d" and returns
// false (the library server serves anyway). The name, given or the host's,
// is cut to the 63 bytes DNS-SD allows, at a UTF-8 character boundary.
bool bj_service_start(bj_service *service);
// When started, withdraws the registration and clears the started flag.
void bj_service_stop(bj_service *service);
// Frees the strings and the record; destroying a started service is fatal.
void bj_service_destroy(bj_service *service);

// Sets name, type "_ambervox-cc._udp" and TXT record ("prd", "cid", "nbd",
// "cap") of a camera-control service. product, the three camera-id parts and
// source_name may be null. Neither audio nor video is fatal. 0, or an error
// when a TXT item would not fit (a product text or camera id too long).
[[nodiscard]] int bj_service_configure_for_qzcc(bj_service *service, const char *product,
                                                const char *cid1, const char *cid2,
                                                const char *cid3, const char *source_name,
                                                bool audio, bool video);

// Appends one item ("key=value", or "key" when value is null) after the
// record's current text, within size bytes in all. The item is written whole
// or not at all: CWU_ERR_ILLEGAL_ARGUMENT for an empty key or an item over 255 bytes,
// CWU_ERR_OVERFLOW when it does not fit the space left.
[[nodiscard]] int bj_txt_record_append(char *record, size_t size, const char *key,
                                       const char *value);
// Copies into out (bounded by out_size, always zero-ended when out_size > 0)
// the value of the first item of the record's first record_length bytes whose
// key equals key; an item without "=" has an empty value. False when no item
// has that key.
bool bj_txt_record_get(const char *record, size_t record_length, const char *key, char *out,
                       size_t out_size);

// Test hook: replaces the bound registration functions (null restores the
// platform's).
typedef int32_t (*bj_dnssd_register_fn)(const char *name, const char *type, const char *domain,
                                        uint16_t port, const void *txt, uint16_t txt_length,
                                        pdnssd_register_reply reply, void *context,
                                        pdnssd_registration **out);
typedef void (*bj_dnssd_deallocate_fn)(pdnssd_registration *registration);
void _bj_service_set_dnssd(bj_dnssd_register_fn reg, bj_dnssd_deallocate_fn dealloc);
// Test hook: the host name used in place of the host's localized name (null
// restores it); the text must outlive its use.
void _bj_service_set_host_name(const char *name);
