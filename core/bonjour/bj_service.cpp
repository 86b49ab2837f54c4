/*
 * Registers a service with DNS-SD through two replaceable function pointers, and builds and reads
 * the TXT items that describe it. The setters only store values in the record; start reads them
 * and makes the registration, so a change made while the service runs shows only after a stop and
 * a new start. The camera-control set-up fills name, type and TXT record through the same setters
 * and leaves the port and the start to the caller.
 */
#include "bj_service.h"

#include "cwutil_str.h"
#include "cwutil_utf8.h"
#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_obj.h"
#include "pbase_log.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static cwu_once _bind_once;
static bj_dnssd_register_fn _dnssd_register;
static bj_dnssd_deallocate_fn _dnssd_deallocate;

static void _bind_dnssd(void) {
    if (cwu_once_enter(&_bind_once)) {
        _dnssd_register = pdnssd_register;
        _dnssd_deallocate = pdnssd_deallocate;
        cwu_once_done(&_bind_once);
    }
}

void _bj_service_set_dnssd(bj_dnssd_register_fn reg, bj_dnssd_deallocate_fn dealloc) {
    // Binding first uses up the once, so a later bj_service_create cannot put the platform's
    // functions back over the ones set here.
    _bind_dnssd();
    _dnssd_register = reg ? reg : pdnssd_register;
    _dnssd_deallocate = dealloc ? dealloc : pdnssd_deallocate;
}

static void _replace(char **field, const char *text) {
    // The copy is made before the old text is freed, so a caller may pass the field's own current
    // text.
    char *copy = cwu_str_dup(text);
    free(*field);
    *field = copy;
}

bj_service *bj_service_create(void) {
    _bind_dnssd();
    bj_service *service = static_cast<bj_service *>(calloc(1, sizeof(bj_service)));
    if (!service) CWU_FATAL(cwu_err_from_errno(), "cannot alloc bj_service");
    return service;
}

void bj_service_set_port(bj_service *service, int32_t port) {
    service->port = port;
}
void bj_service_set_name(bj_service *service, const char *name) {
    _replace(&service->name, name);
}
void bj_service_set_type(bj_service *service, const char *type) {
    _replace(&service->type, type);
}
void bj_service_set_txt_record(bj_service *service, const char *txt) {
    _replace(&service->txt_record, txt);
}

static std::atomic<const char *> _host_name_override{nullptr};

void _bj_service_set_host_name(const char *name) {
    _host_name_override = name;
}

// The host's localized name as an instance name: at most 63 bytes, cut at a
// character boundary.
static std::string _host_instance_name(void) {
    const char *host = _host_name_override.load();
    // Only null falls back to the platform's name; an empty override stays in force and gives an
    // empty instance name.
    if (!host) host = cwu_apl_get_host_name();
    return std::string(host, cwu_utf8_prefix_length(host, PDNSSD_NAME_MAX));
}

bool bj_service_start(bj_service *service) {
    if (service->started) return true;
    if (!service->type) CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "bj_service: type is undefined");
    std::string name =
        service->name
            ? std::string(service->name, cwu_utf8_prefix_length(service->name, PDNSSD_NAME_MAX))
            : _host_instance_name();
    // The record can be measured as a text because the length byte of an item is never zero: the
    // first zero byte is its end.
    const char *txt = service->txt_record ? service->txt_record : "";
    size_t txt_length = strlen(txt);
    int32_t err;
    // These values would wrap in the 16-bit casts below, a port of 65536 becoming 0. They skip the
    // registration and share its failure path.
    if (service->port < 0 || service->port > 65535 || txt_length > 65535) {
        err = -65540; // the DNS-SD code of a bad parameter
    } else {
        // An empty name lets DNS-SD use the computer's name.
        err = _dnssd_register(name.empty() ? nullptr : name.c_str(), service->type, "",
                              htons(static_cast<uint16_t>(service->port)), txt,
                              static_cast<uint16_t>(txt_length), nullptr, nullptr, &service->ref);
    }
    if (err != 0) {
        pbase_log(PBASE_LOG_ERROR, "bj_service", "DNSServiceRegister error %d", (int)err);
        // With started still false, stop does nothing after a failure and start may be tried
        // again.
        service->ref = nullptr;
        return false;
    }
    service->started = true;
    return true;
}

void bj_service_stop(bj_service *service) {
    if (!service->started) return;
    _dnssd_deallocate(service->ref);
    service->ref = nullptr;
    service->started = false;
}

void bj_service_destroy(bj_service *service) {
    if (!service) return;
    // Freeing a started record would lose ref, the only handle here with which the registration
    // can be withdrawn.
    CWU_ASSERT(!service->started);
    free(service->name);
    free(service->type);
    free(service->txt_record);
    free(service);
}

int bj_txt_record_append(char *record, size_t size, const char *key, const char *value) {
    // A result equal to size means that no terminating zero lies within the buffer, so there is no
    // known place to append.
    size_t used = strnlen(record, size);
    if (used == size)
        return CWU_ERR(CWU_ERR_OVERFLOW, "TXT record is not terminated within %zu", size);
    size_t key_length = strlen(key);
    size_t item = key_length + (value ? 1 + strlen(value) : 0);
    // The length is stored in one byte, hence the limit of 255 for key, equals sign and value
    // together.
    if (key_length == 0 || item > 255)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "TXT item of %zu bytes (key \"%s\")", item, key);
    // Length byte, item and the terminating zero.
    if (used + 1 + item + 1 > size)
        return CWU_ERR(CWU_ERR_OVERFLOW, "TXT item \"%s\" does not fit", key);
    // Nothing is written before all checks have passed. The item starts on the old terminating
    // zero: "a" and "1" in an empty record give the bytes 3, 'a', '=', '1', 0, and the next item
    // would start at offset 4.
    char *p = record + used;
    *p++ = static_cast<char>(static_cast<unsigned char>(item));
    memcpy(p, key, key_length);
    p += key_length;
    if (value) {
        *p++ = '=';
        size_t value_length = strlen(value);
        memcpy(p, value, value_length);
        p += value_length;
    }
    *p = 0;
    return 0;
}

bool bj_txt_record_get(const char *record, size_t record_length, const char *key, char *out,
                       size_t out_size) {
    size_t key_length = strlen(key);
    size_t pos = 0;
    while (pos < record_length) {
        // Read as unsigned, since a length above 127 would be negative where char is signed and
        // then become a huge size_t.
        size_t item_length = static_cast<unsigned char>(record[pos]);
        // An item that claims more bytes than are left ends the search; pos is below
        // record_length, so the subtraction cannot wrap.
        if (item_length > record_length - pos - 1) break;
        const char *item = record + pos + 1;
        // The first equals sign divides the item, so a value may itself contain others.
        const char *eq = static_cast<const char *>(memchr(item, '=', item_length));
        size_t this_key_length = eq ? static_cast<size_t>(eq - item) : item_length;
        if (this_key_length == key_length && memcmp(item, key, key_length) == 0) {
            const char *value = eq ? eq + 1 : item + item_length;
            size_t value_length = static_cast<size_t>(item + item_length - value);
            if (out_size > 0) {
                // A value too long for out is cut to leave room for the zero, and the result is
                // still true.
                size_t n = value_length < out_size - 1 ? value_length : out_size - 1;
                memcpy(out, value, n);
                out[n] = 0;
            }
            return true;
        }
        pos += 1 + item_length;
    }
    return false;
}

int bj_service_configure_for_qzcc(bj_service *service, const char *product, const char *cid1,
                                  const char *cid2, const char *cid3, const char *source_name,
                                  bool audio, bool video) {
    if (!audio && !video)
        CWU_FATAL(CWU_ERR_ILLEGAL_STATE,
                  "bj_service: cannot publish a qzcc bonjour service without any capability");
    std::string cap;
    if (audio) cap = "audio";
    if (video) cap += cap.empty() ? "video" : ",video";
    // At least one capability is already in the list here, so the leading comma always has
    // something before it.
    if (source_name) cap += ",msrc";

    // Absent parts keep their commas, as in ",mid,"; only when all three are null is the item left
    // out.
    bool has_cid = cid1 || cid2 || cid3;
    std::string cid =
        std::string(cid1 ? cid1 : "") + "," + (cid2 ? cid2 : "") + "," + (cid3 ? cid3 : "");

    std::string host = _host_instance_name();
    std::string name;
    char nbd[64];
    if (source_name) {
        name = std::string(source_name) + " @ " + host;
        name.resize(cwu_utf8_prefix_length(name.c_str(), PDNSSD_NAME_MAX));
        // Boundaries of the host part, then of the source part, within what
        // was written.
        size_t written = name.size();
        size_t source_length = strlen(source_name);
        size_t host_start = source_length + 3, host_end = host_start + host.size();
        auto lim = [written](size_t v) { return v < written ? v : written; };
        // The host range comes first: "Cam" on "Studio" gives "Cam @ Studio" and "6,12,0,3". Ends
        // are exclusive, and the 3 added above is the length of " @ ".
        snprintf(nbd, sizeof nbd, "%zu,%zu,%zu,%zu", lim(host_start), lim(host_end), lim(0),
                 lim(source_length));
    } else {
        name = host;
        snprintf(nbd, sizeof nbd, "%d,%zu", 0, name.size());
    }

    // Zeroed because the first append looks for the terminating zero to find where to write.
    char txt[256] = {};
    int rc = 0;
    if (product) rc = bj_txt_record_append(txt, sizeof txt, "prd", product);
    if (rc >= 0 && has_cid) rc = bj_txt_record_append(txt, sizeof txt, "cid", cid.c_str());
    if (rc >= 0) rc = bj_txt_record_append(txt, sizeof txt, "nbd", nbd);
    if (rc >= 0) rc = bj_txt_record_append(txt, sizeof txt, "cap", cap.c_str());
    // The service is touched only after every item has fitted, so a failure leaves its earlier
    // name, type and TXT record in place.
    if (rc < 0) return CWU_ERR_PASS(rc, "camera-control TXT record");

    bj_service_set_name(service, name.c_str());
    bj_service_set_type(service, "_ambervox-cc._udp");
    bj_service_set_txt_record(service, txt);
    return 0;
}
