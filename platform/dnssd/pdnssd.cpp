#include "pdnssd.h"

#include "pbase_log.h"
#include "pdispatch.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/eventfd.h>
#include <unistd.h>

// Everything but `mu`, `state` and `name` belongs to the registration's queue
// once pdnssd_register has returned.
struct pdnssd_registration {
    AvahiSimplePoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    AvahiWatch *wake_watch = nullptr;
    AvahiTimeout *retry = nullptr;
    pdispatch_queue *queue = nullptr;
    int wake_fd = -1;
    bool making_client = false; // client callbacks during avahi_client_new are not acted on
    bool lost = false;          // the daemon went away: a new client is made
    bool stopping = false;
    std::string wanted;     // the name asked for
    std::string current;    // the name registered, after conflicts
    std::string type, domain;
    uint16_t port = 0; // host byte order
    AvahiStringList *txt = nullptr;
    pdnssd_register_reply reply = nullptr;
    void *context = nullptr;
    std::mutex mu;
    int32_t state = 0;
    std::string name;
};

namespace {

// Attempts at a free name after conflicts, before the registration fails.
const int kNameAttempts = 16;
// Seconds before a client is made again when the system bus refused one.
const int kRetrySeconds = 1;

int32_t _dnssd_error(int avahi_error) {
    switch (avahi_error) {
    case AVAHI_OK:
        return 0;
    case AVAHI_ERR_COLLISION:
        return PDNSSD_ERR_NAME_CONFLICT;
    case AVAHI_ERR_NO_MEMORY:
        return PDNSSD_ERR_NO_MEMORY;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT:
    case AVAHI_ERR_INVALID_FLAGS:
    case AVAHI_ERR_INVALID_INTERFACE:
    case AVAHI_ERR_INVALID_PROTOCOL:
        return PDNSSD_ERR_BAD_PARAM;
    default:
        return PDNSSD_ERR_UNKNOWN;
    }
}

// Records the new state and tells the owner: established (error 0) or failed.
void _report(pdnssd_registration *reg, int32_t error) {
    {
        std::lock_guard<std::mutex> lock(reg->mu);
        reg->state = error == 0 ? 1 : error;
        reg->name = error == 0 ? reg->current : std::string();
    }
    if (error == PDNSSD_ERR_NOT_RUNNING)
        pbase_log(PBASE_LOG_WARNING, "dnssd", "the daemon went away; %s is announced again when it is back",
                reg->current.c_str());
    else if (error != 0)
        pbase_log(PBASE_LOG_ERROR, "dnssd", "%s is not announced: DNS-SD error %d", reg->current.c_str(),
                (int)error);
    if (reg->reply)
        reg->reply(reg, error, error == 0 ? reg->current.c_str() : nullptr, reg->context);
}

void _set_pending(pdnssd_registration *reg) {
    std::lock_guard<std::mutex> lock(reg->mu);
    reg->state = 0;
    reg->name.clear();
}

// The daemon's alternative to a name that is taken ("name #2", then
// "name #3"...), logged so that the name announced can be found.
void _next_name(pdnssd_registration *reg) {
    char *next = avahi_alternative_service_name(reg->current.c_str());
    if (next) {
        pbase_log(PBASE_LOG_WARNING, "dnssd", "the name \"%s\" is taken: registering as \"%s\"",
                  reg->current.c_str(), next);
        reg->current = next;
    }
    avahi_free(next);
}

} // namespace

// The group's callback and the announcement refer to each other.
static void _group_changed(AvahiEntryGroup *group, AvahiEntryGroupState state, void *context);

// Adds the service to the daemon and commits it; the group's callback tells
// when it is established. A name taken (by another service of this machine,
// with other data) is replaced by the daemon's alternative name, as DNS-SD
// does when a registration passes no flags. 0 or the DNS-SD code.
static int32_t _add_service(pdnssd_registration *reg) {
    if (!reg->group) {
        reg->group = avahi_entry_group_new(reg->client, _group_changed, reg);
        if (!reg->group) return _dnssd_error(avahi_client_errno(reg->client));
    }
    if (reg->current.empty()) {
        const char *host = avahi_client_get_host_name(reg->client);
        if (!host) return PDNSSD_ERR_UNKNOWN;
        // The daemon's host name is one DNS label already, so it fits a service name.
        reg->current = host;
    }
    int rc = AVAHI_ERR_COLLISION;
    for (int attempt = 0; attempt < kNameAttempts && rc == AVAHI_ERR_COLLISION; attempt++) {
        rc = avahi_entry_group_add_service_strlst(
            reg->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            reg->current.c_str(), reg->type.c_str(),
            reg->domain.empty() ? nullptr : reg->domain.c_str(), nullptr, reg->port, reg->txt);
        if (rc == AVAHI_ERR_COLLISION) _next_name(reg);
    }
    if (rc == AVAHI_OK) rc = avahi_entry_group_commit(reg->group);
    if (rc != AVAHI_OK) avahi_entry_group_reset(reg->group);
    return _dnssd_error(rc);
}

static void _group_changed(AvahiEntryGroup *group, AvahiEntryGroupState state, void *context) {
    pdnssd_registration *reg = static_cast<pdnssd_registration *>(context);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        _report(reg, 0);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host has the name: the next free one, as DNS-SD does.
        _next_name(reg);
        avahi_entry_group_reset(group);
        int32_t rc = _add_service(reg);
        if (rc != 0) _report(reg, rc);
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        _report(reg, _dnssd_error(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
    default:
        break;
    }
}

static void _client_changed(AvahiClient *, AvahiClientState state, void *context) {
    pdnssd_registration *reg = static_cast<pdnssd_registration *>(context);
    if (reg->making_client) return;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // The daemon is (back) up: announce what is not announced.
        if (!reg->group || avahi_entry_group_is_empty(reg->group)) {
            _set_pending(reg);
            int32_t rc = _add_service(reg);
            if (rc != 0) _report(reg, rc);
        }
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon renames the host: the service is added again once it runs.
        if (reg->group) avahi_entry_group_reset(reg->group);
        _set_pending(reg);
        break;
    case AVAHI_CLIENT_CONNECTING:
    case AVAHI_CLIENT_FAILURE:
        // The daemon went away (or the bus dropped the client): what was
        // announced is gone. A new client waits for the daemon to come back.
        reg->lost = true;
        _report(reg, PDNSSD_ERR_NOT_RUNNING);
        break;
    }
}

// Makes the client; with AVAHI_CLIENT_NO_FAIL it waits for a daemon that is
// not (yet) there. The avahi error code of a failure.
static int _make_client(pdnssd_registration *reg) {
    int error = AVAHI_OK;
    reg->making_client = true;
    reg->client = avahi_client_new(avahi_simple_poll_get(reg->poll), AVAHI_CLIENT_NO_FAIL,
                                   _client_changed, reg, &error);
    reg->making_client = false;
    return reg->client ? AVAHI_OK : error;
}

static void _retry_due(AvahiTimeout *, void *context);

// After the daemon went away: the old client and its group go, a new client
// announces the service when the daemon is back.
static void _reconnect(pdnssd_registration *reg) {
    reg->lost = false;
    // The name asked for again: a conflict may have gone with the daemon.
    reg->current = reg->wanted;
    if (reg->group) avahi_entry_group_free(reg->group);
    reg->group = nullptr;
    if (reg->client) avahi_client_free(reg->client);
    reg->client = nullptr;
    if (_make_client(reg) != AVAHI_OK) {
        timeval when;
        const AvahiPoll *api = avahi_simple_poll_get(reg->poll);
        avahi_elapse_time(&when, kRetrySeconds * 1000, 0);
        if (reg->retry)
            api->timeout_update(reg->retry, &when);
        else
            reg->retry = api->timeout_new(api, &when, _retry_due, reg);
        return;
    }
    if (avahi_client_get_state(reg->client) == AVAHI_CLIENT_S_RUNNING)
        _client_changed(reg->client, AVAHI_CLIENT_S_RUNNING, reg);
}

static void _retry_due(AvahiTimeout *timeout, void *context) {
    pdnssd_registration *reg = static_cast<pdnssd_registration *>(context);
    avahi_simple_poll_get(reg->poll)->timeout_update(timeout, nullptr);
    reg->lost = true;
}

static void _woken(AvahiWatch *, int fd, AvahiWatchEvent, void *context) {
    pdnssd_registration *reg = static_cast<pdnssd_registration *>(context);
    uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    reg->stopping = true;
    avahi_simple_poll_quit(reg->poll);
}

// The pump: runs on the registration's queue until pdnssd_deallocate wakes it.
static void _pump(void *context) {
    pdnssd_registration *reg = static_cast<pdnssd_registration *>(context);
    while (!reg->stopping) {
        int r = avahi_simple_poll_iterate(reg->poll, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) pbase_log(PBASE_LOG_ERROR, "dnssd", "waiting for the daemon failed: %s", strerror(errno));
        if (r != 0) return; // 1: woken to stop
        // Not inside the client's callback: the client is freed here.
        if (reg->lost && !reg->stopping) _reconnect(reg);
    }
}

static void _nothing(void *) {}

static void _free(pdnssd_registration *reg) {
    if (reg->group) avahi_entry_group_free(reg->group);
    if (reg->client) avahi_client_free(reg->client);
    if (reg->poll) {
        const AvahiPoll *api = avahi_simple_poll_get(reg->poll);
        if (reg->retry) api->timeout_free(reg->retry);
        if (reg->wake_watch) api->watch_free(reg->wake_watch);
        avahi_simple_poll_free(reg->poll);
    }
    if (reg->wake_fd >= 0) close(reg->wake_fd);
    avahi_string_list_free(reg->txt);
    delete reg;
}

// The TXT record's length-prefixed items as a string list; false when an
// item runs past the end.
static bool _txt_items(const void *txt, uint16_t length, AvahiStringList **out) {
    const uint8_t *p = static_cast<const uint8_t *>(txt);
    AvahiStringList *list = nullptr;
    size_t pos = 0;
    while (pos < length) {
        size_t n = p[pos];
        if (n > length - pos - 1) {
            avahi_string_list_free(list);
            return false;
        }
        list = avahi_string_list_add_arbitrary(list, p + pos + 1, n);
        pos += 1 + n;
    }
    *out = avahi_string_list_reverse(list);
    return true;
}

int32_t pdnssd_register(const char *name, const char *type, const char *domain, uint16_t port,
                        const void *txt, uint16_t txt_length, pdnssd_register_reply reply,
                        void *context, pdnssd_registration **out) {
    *out = nullptr;
    if (!type || (name && strlen(name) > PDNSSD_NAME_MAX)) return PDNSSD_ERR_BAD_PARAM;
    pdnssd_registration *reg = new pdnssd_registration;
    reg->reply = reply;
    reg->context = context;
    reg->type = type;
    // The trailing dot of "_service._proto." is not part of Avahi's type.
    if (!reg->type.empty() && reg->type.back() == '.') reg->type.pop_back();
    if (domain) reg->domain = domain;
    reg->port = ntohs(port);
    // A name is optional; "" means the computer's name too.
    if (name && *name) reg->wanted = reg->current = name;
    if (txt_length && (!txt || !_txt_items(txt, txt_length, &reg->txt))) {
        _free(reg);
        return PDNSSD_ERR_BAD_PARAM;
    }
    reg->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reg->poll = avahi_simple_poll_new();
    if (reg->wake_fd < 0 || !reg->poll) {
        _free(reg);
        return PDNSSD_ERR_UNKNOWN;
    }
    const AvahiPoll *api = avahi_simple_poll_get(reg->poll);
    reg->wake_watch = api->watch_new(api, reg->wake_fd, AVAHI_WATCH_IN, _woken, reg);
    int error = _make_client(reg);
    if (error != AVAHI_OK) {
        _free(reg);
        return _dnssd_error(error);
    }
    // A client that waits for its daemon: none runs now.
    AvahiClientState state = avahi_client_get_state(reg->client);
    if (state == AVAHI_CLIENT_CONNECTING || state == AVAHI_CLIENT_FAILURE) {
        _free(reg);
        return PDNSSD_ERR_NOT_RUNNING;
    }
    if (state == AVAHI_CLIENT_S_RUNNING) {
        int32_t rc = _add_service(reg);
        if (rc != 0) {
            _free(reg);
            return rc;
        }
    }
    // Otherwise the daemon is still starting: the service is added when it runs.
    reg->queue = pdispatch_queue_create("dnssd");
    pdispatch_async_f(reg->queue, reg, _pump);
    *out = reg;
    return 0;
}

void pdnssd_deallocate(pdnssd_registration *reg) {
    if (!reg) return;
    uint64_t one = 1;
    while (write(reg->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Waits for the pump to return: the queue runs one task at a time.
    pdispatch_sync_f(reg->queue, nullptr, _nothing);
    pdispatch_release(reg->queue);
    _free(reg);
}

int32_t pdnssd_registration_state(pdnssd_registration *reg, char *name, size_t size) {
    std::lock_guard<std::mutex> lock(reg->mu);
    if (reg->state == 1 && name && size) snprintf(name, size, "%s", reg->name.c_str());
    return reg->state;
}
