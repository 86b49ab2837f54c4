#include "pdnssd.h"

#include "pbase_log.h"
#include "pdispatch.h"

#include <dns_sd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

struct pdnssd_registration {
    DNSServiceRef ref = nullptr;
    pdispatch_queue *queue = nullptr;
    int wake_fd = -1;
    pdnssd_register_reply reply = nullptr;
    void *context = nullptr;
    std::mutex mu;
    int32_t state = 0;
    std::string name;
};

namespace {

std::once_flag g_quiet_once;

// The compatibility library prints a warning about itself on first use unless
// this is set; it is set once, before the first call into it.
void _quiet_compat_warning() {
    std::call_once(g_quiet_once, [] { setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
}

void _registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char *name,
                 const char *, const char *, void *context) {
    pdnssd_registration *reg = static_cast<pdnssd_registration *>(context);
    {
        std::lock_guard<std::mutex> lock(reg->mu);
        reg->state = error == kDNSServiceErr_NoError ? 1 : error;
        if (name) reg->name = name;
    }
    if (error != kDNSServiceErr_NoError)
        pbase_log(PBASE_LOG_WARNING, "dnssd", "registration of %s failed: %d",
                  name ? name : "(null)", (int)error);
    if (reg->reply) reg->reply(reg, error, name, reg->context);
}

// The pump: runs on the registration's queue until pdnssd_deallocate wakes it.
void _pump(void *context) {
    pdnssd_registration *reg = static_cast<pdnssd_registration *>(context);
    int fd = DNSServiceRefSockFD(reg->ref);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {reg->wake_fd, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            pbase_log(PBASE_LOG_ERROR, "dnssd", "poll failed: %s", strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if (fds[0].revents & POLLIN) {
            DNSServiceErrorType err = DNSServiceProcessResult(reg->ref);
            if (err != kDNSServiceErr_NoError) {
                pbase_log(PBASE_LOG_ERROR, "dnssd", "processing results failed: %d", (int)err);
                return;
            }
        }
    }
}

void _nothing(void *) {}

} // namespace

int32_t pdnssd_register(const char *name, const char *type, const char *domain, uint16_t port,
                        const void *txt, uint16_t txt_length, pdnssd_register_reply reply,
                        void *context, pdnssd_registration **out) {
    _quiet_compat_warning();
    *out = nullptr;
    if (!type || (name && strlen(name) > PDNSSD_NAME_MAX)) return kDNSServiceErr_BadParam;
    pdnssd_registration *reg = new pdnssd_registration;
    reg->reply = reply;
    reg->context = context;
    reg->wake_fd = eventfd(0, EFD_CLOEXEC);
    if (reg->wake_fd < 0) {
        delete reg;
        return kDNSServiceErr_Unknown;
    }
    // The compatibility layer documents null, not "", as the default domain.
    if (domain && !*domain) domain = nullptr;
    // A name is optional; "" would be refused as a bad name.
    if (name && !*name) name = nullptr;
    DNSServiceErrorType err =
        DNSServiceRegister(&reg->ref, 0, kDNSServiceInterfaceIndexAny, name, type, domain, nullptr,
                           port, txt_length, txt_length ? txt : nullptr, _registered, reg);
    if (err != kDNSServiceErr_NoError) {
        close(reg->wake_fd);
        delete reg;
        return err;
    }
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
    DNSServiceRefDeallocate(reg->ref);
    close(reg->wake_fd);
    delete reg;
}

int32_t pdnssd_registration_state(pdnssd_registration *reg, char *name, size_t size) {
    std::lock_guard<std::mutex> lock(reg->mu);
    if (reg->state == 1 && name && size) snprintf(name, size, "%s", reg->name.c_str());
    return reg->state;
}
