/*
 * Builds and splits error codes, turns them into text, and keeps a trace of recent errors in a
 * ring shared by all threads. A report takes the next number from g_seq and writes the slot that
 * number selects, overwriting the record from 64 reports earlier. The trace printer walks the
 * numbers backwards and picks the calling thread's records. Texts and names come from a table of
 * 32 domains, filled on first use and extended by registration. The fatal path records its error
 * first, then prints the trace and ends the process.
 */
#include "cwutil_err.h"
#include "cwutil_obj.h"
#include "pbase_log.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int RING_SIZE = 64;
constexpr int MESSAGE_SIZE = 256;
constexpr int FATAL_MESSAGE_SIZE = 1024;

struct err_record {
    // The writing thread: a process-unique number rather than pthread_t, whose
    // values are reused by later threads once a thread has been joined.
    std::atomic<uint64_t> thread;
    int32_t origin;
    // Sequence number of the record, -1 while the slot was never written.
    // 64 bits wide so that the sequence never wraps into "never written".
    std::atomic<int64_t> seq;
    int32_t code;
    // Only the pointers are kept, so both strings must outlive the ring; __func__ and __FILE__,
    // which the macros pass, last as long as the program.
    const char *function;
    const char *file;
    int32_t line;
    char message[MESSAGE_SIZE];
};

err_record *g_ring = nullptr;
cwu_once g_ring_once;
// Next sequence number. Unsigned and 64 bits: the slot is seq & 63 and the
// counter never goes negative, however long the process runs.
std::atomic<uint64_t> g_seq{0};

std::atomic<uint64_t> g_next_thread_id{1};
thread_local uint64_t t_thread_id = 0;

// Numbers start at 1 and are given out at a thread's first use, so 0 can mean "none yet" and the
// zeroed slots of a new ring match no thread.
uint64_t _thread_id() {
    if (t_thread_id == 0)
        t_thread_id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return t_thread_id;
}

// Indexed by distance from -1025, so the order must follow the enum in the header; the second
// table does the same from -1050.
const char *const MAIN_TEXTS_1025[] = {
    "domain specific", "system error",     "timeout error",   "file not found error",
    "i/o error",       "illegal argument", "no element",      "illegal state",
    "bad format",      "not implemented",  "operation not supported",
    "file exists",     "overflow",         "no space",        "assertion",
};
const char *const MAIN_TEXTS_1050[] = {
    "bad url scheme", "bad url format", "no host",        "no socket",
    "no connection",  "bad response",   "closed by peer", "addr in use",
};

char *_errno_text(int code) {
    char buf[256];
    int value = cwu_err_code(code);
    // GNU strerror_r: returns a pointer that may or may not be buf.
    const char *text = strerror_r(value, buf, sizeof buf);
    // Copied to the heap because the text may lie in buf, and because cwu_err_text hands the
    // result to a caller who frees it.
    return strdup(text ? text : "unknown");
}

char *_http_status_text(int) { return nullptr; }

char *_main_text(int code) {
    // -1028 gives index 3, "file not found error". Values in the gap from -1040 to -1049 give
    // null, which cwu_err_text turns into "unknown".
    int value = cwu_err_code(code);
    if (value <= -1025 && value >= -1039)
        return strdup(MAIN_TEXTS_1025[-1025 - value]);
    if (value <= -1050 && value >= -1057)
        return strdup(MAIN_TEXTS_1050[-1050 - value]);
    return nullptr;
}

const cwu_err_domain g_errno_domain = {"errno", _errno_text};
const cwu_err_domain g_http_status_domain = {"http-status", _http_status_text};
const cwu_err_domain g_main_domain = {"main", _main_text};

std::atomic<const cwu_err_domain *> g_domains[32] = {};
std::atomic<int> g_next_domain{3};
cwu_once g_domains_once;

void _init_domains() {
    if (cwu_once_enter(&g_domains_once)) {
        g_domains[CWU_ERR_DOMAIN_ERRNO].store(&g_errno_domain);
        g_domains[CWU_ERR_DOMAIN_HTTP_STATUS].store(&g_http_status_domain);
        g_domains[CWU_ERR_DOMAIN_MAIN].store(&g_main_domain);
        cwu_once_done(&g_domains_once);
    }
}

const cwu_err_domain *_domain_of(int code) {
    _init_domains();
    // The domain number is masked to 0..31 and so always fits the table. Slot 0 and numbers not
    // registered hold null, which callers must expect.
    return g_domains[cwu_err_domain_of(code)].load();
}

const char *_domain_name(int code) {
    const cwu_err_domain *d = _domain_of(code);
    return (d && d->name) ? d->name : "?";
}

void _alloc_ring() {
    if (cwu_once_enter(&g_ring_once)) {
        err_record *ring = static_cast<err_record *>(calloc(RING_SIZE, sizeof(err_record)));
        if (ring) {
            // The zeroes from calloc would pass for sequence number 0, so each slot is marked as
            // never written.
            for (int i = 0; i < RING_SIZE; i++)
                ring[i].seq.store(-1, std::memory_order_relaxed);
        }
        // Null after a failed allocation, and not tried again: reports then still return their
        // code but leave no record.
        g_ring = ring;
        cwu_once_done(&g_ring_once);
    }
}

void _print_record(FILE *out, const err_record *r) {
    char *text = cwu_err_text(r->code);
    fprintf(out, "    %s:%d %s() %s error %d: %s [%s]\n", r->file, r->line, r->function,
            _domain_name(r->code), cwu_err_code(r->code), text, r->message);
    free(text);
}

} // namespace

int cwu_err_make(int domain, int value) {
    // Computed unsigned: shifting a negative number left is not portable.
    uint32_t bits = (static_cast<uint32_t>(domain - 32) << 16) | (static_cast<uint32_t>(value) & 0xffffu);
    return static_cast<int>(bits);
}

// For a plain main code such as -1025 (0xFFFFFBFF) the upper half is 0xFFFF, which masks to 31,
// the main domain; these codes need no cwu_err_make.
int cwu_err_domain_of(int code) { return (static_cast<uint32_t>(code) >> 16) & 0x1f; }

int cwu_err_code(int code) { return static_cast<int16_t>(static_cast<uint32_t>(code) & 0xffffu); }

char *cwu_err_text(int code) {
    const cwu_err_domain *d = _domain_of(code);
    char *text = (d && d->text) ? d->text(code) : nullptr;
    return text ? text : strdup("unknown");
}

// A few errno values become main-domain codes, so callers can compare them with the CWU_ERR
// constants. The rest, ENOENT included, stay in the errno domain. Even errno 0 gives a non-zero
// code here, so a failure is not mistaken for success.
int cwu_err_from_errno_value(int error_number) {
    switch (error_number) {
    case EIO:
        return CWU_ERR_IO;
    case ENOMEM:
        return CWU_ERR_SYSTEM;
    case EEXIST:
        return CWU_ERR_FILE_EXISTS;
    case EADDRINUSE:
        return CWU_ERR_ADDR_IN_USE;
    default:
        return cwu_err_make(CWU_ERR_DOMAIN_ERRNO, error_number);
    }
}

int cwu_err_from_errno(void) { return cwu_err_from_errno_value(errno); }

int cwu_err_vreport(int code, const char *function, const char *file, int line, int origin,
                    const char *format, va_list args) {
    if (code == 0)
        return 0;
    _alloc_ring();
    if (!g_ring)
        return code;
    uint64_t s = g_seq.fetch_add(1, std::memory_order_seq_cst);
    // The mask works because RING_SIZE is a power of two: number 64 lands in slot 0 again.
    err_record *r = &g_ring[s & (RING_SIZE - 1)];
    r->thread.store(_thread_id(), std::memory_order_relaxed);
    r->seq.exchange(static_cast<int64_t>(s), std::memory_order_seq_cst);
    r->origin = origin & 0xff;
    r->code = code;
    r->function = function;
    r->file = file;
    r->line = line;
    // Longer messages are cut to 255 characters.
    vsnprintf(r->message, sizeof r->message, format, args);
    return code;
}

int cwu_err_report(int code, const char *function, const char *file, int line, int origin,
                   const char *format, ...) {
    if (code == 0)
        return 0;
    va_list args;
    va_start(args, format);
    cwu_err_vreport(code, function, file, line, origin, format, args);
    va_end(args);
    return code;
}

void cwu_err_print_trace(FILE *out) {
    if (!g_ring_once.ready.load(std::memory_order_acquire) || !g_ring)
        return;
    uint64_t n = g_seq.load(std::memory_order_seq_cst);
    uint64_t self = _thread_id();
    // Visit n-1 down to n-64, but never below 0: fewer than 64 records may exist.
    uint64_t visits = n < RING_SIZE ? n : RING_SIZE;
    for (uint64_t i = 1; i <= visits; i++) {
        uint64_t s = n - i;
        const err_record *r = &g_ring[s & (RING_SIZE - 1)];
        // Another number here means that the slot has been reused by a later report, or that the
        // record s is not written yet.
        if (r->seq.load(std::memory_order_seq_cst) != static_cast<int64_t>(s))
            continue;
        if (r->thread.load(std::memory_order_relaxed) != self)
            continue;
        _print_record(out, r);
        if (r->origin == 1)
            return;
    }
    // Reached when no originating record of this thread was found among those visited; the dots
    // mark the trace as incomplete.
    fputs("    ...\n", out);
}

void cwu_err_fatal(int code, const char *, const char *, int, const char *format, ...) {
    char message[FATAL_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char *text = cwu_err_text(code);
    fprintf(stderr, "FATAL ERROR: %s error %d: %s [", _domain_name(code), cwu_err_code(code), text);
    fprintf(stderr, "%s]\n", message);
    free(text);
    cwu_err_print_trace(stderr);
    // _exit does not flush stdio buffers, so pending output is written out here.
    fflush(stdout);
    fflush(stderr);
    // _exit, not exit: static destructors must not run under other live threads.
    _exit(1);
}

void _cwu_err_fatal_site(int code, const char *function, const char *file, int line, int origin,
                         const char *format, ...) {
    char message[FATAL_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Recorded before cwu_err_fatal, which only prints, so this site heads the trace. "%s" keeps
    // percent signs in the finished message from being read as formats.
    cwu_err_report(code, function, file, line, origin, "%s", message);
    cwu_err_fatal(code, function, file, line, "%s", message);
}

int cwu_err_register_domain(const cwu_err_domain *domain) {
    _init_domains();
    int number = g_next_domain.fetch_add(1, std::memory_order_seq_cst);
    // Numbers 3 to 30 allow 28 registrations; the next would take the slot of the main domain and
    // ends the process instead.
    if (number >= CWU_ERR_DOMAIN_MAIN)
        CWU_FATAL(CWU_ERR_SYSTEM, "too many error domains");
    // The pointer itself is stored, so the domain must stay valid for the rest of the process.
    g_domains[number].store(domain);
    pbase_log(PBASE_LOG_INFO, "cwu_err", "error domain \"%s\" assigned to domain number %d",
              domain->name, number);
    return number;
}
