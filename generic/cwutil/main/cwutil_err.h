// Error codes and the process-wide error trace.
//
// An error is a negative 32-bit code ((domain - 32) << 16) | (value & 0xffff):
// bits 16-20 give the domain, the low 16 bits read as a signed number give the
// value. Functions return codes; each function that detects or passes on an
// error records it in a ring of the last 64 records, which the fatal report
// prints for the calling thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum {
    CWU_ERR_DOMAIN_ERRNO = 1,
    CWU_ERR_DOMAIN_HTTP_STATUS = 2,
    CWU_ERR_DOMAIN_MAIN = 31,
};

// Codes of the main domain, as the plain negative numbers the program uses.
enum {
    CWU_ERR_DOMAIN_SPECIFIC = -1025,
    CWU_ERR_SYSTEM = -1026,
    CWU_ERR_TIMEOUT = -1027,
    CWU_ERR_FILE_NOT_FOUND = -1028,
    CWU_ERR_IO = -1029,
    CWU_ERR_ILLEGAL_ARGUMENT = -1030,
    CWU_ERR_NO_ELEMENT = -1031,
    CWU_ERR_ILLEGAL_STATE = -1032,
    CWU_ERR_BAD_FORMAT = -1033,
    CWU_ERR_NOT_IMPLEMENTED = -1034,
    CWU_ERR_NOT_SUPPORTED = -1035,
    CWU_ERR_FILE_EXISTS = -1036,
    CWU_ERR_OVERFLOW = -1037,
    CWU_ERR_NO_SPACE = -1038,
    CWU_ERR_ASSERTION = -1039,
    CWU_ERR_BAD_URL_SCHEME = -1050,
    CWU_ERR_BAD_URL_FORMAT = -1051,
    CWU_ERR_NO_HOST = -1052,
    CWU_ERR_NO_SOCKET = -1053,
    CWU_ERR_NO_CONNECTION = -1054,
    CWU_ERR_BAD_RESPONSE = -1055,
    CWU_ERR_CLOSED_BY_PEER = -1056,
    CWU_ERR_ADDR_IN_USE = -1057,
};

// A domain: its name and a text function (code in, new heap text out, or null
// for no text).
struct cwu_err_domain {
    const char *name;
    char *(*text)(int code);
};

// Builds the code of a value in a domain.
int cwu_err_make(int domain, int value);
// The domain number of a code (bits 16-20).
int cwu_err_domain_of(int code);
// The value of a code (low 16 bits, signed).
int cwu_err_code(int code);
// New heap text of a code ("unknown" when there is none); the caller frees it.
char *cwu_err_text(int code);

int cwu_err_from_errno(void);
int cwu_err_from_errno_value(int error_number);

// Records an error and returns its code; code 0 records nothing. origin is 1
// where the error arose, 0 where a callee's error is passed on.
int cwu_err_report(int code, const char *function, const char *file, int line, int origin,
                   const char *format, ...) __attribute__((format(printf, 6, 7)));
int cwu_err_vreport(int code, const char *function, const char *file, int line, int origin,
                    const char *format, va_list args);

// Prints "FATAL ERROR: ..." and the calling thread's trace on stderr, then ends
// the process with status 1. Never returns.
[[noreturn]] void cwu_err_fatal(int code, const char *function, const char *file, int line,
                                const char *format, ...) __attribute__((format(printf, 5, 6)));

// Prints the calling thread's records, newest first, down to the first record
// where an error arose.
void cwu_err_print_trace(FILE *out);

// Registers a domain and returns its number (3 to 30).
int cwu_err_register_domain(const cwu_err_domain *domain);

// A fatal site: formats the message once, records it and ends the process.
[[noreturn]] void _cwu_err_fatal_site(int code, const char *function, const char *file, int line,
                                      int origin, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

#define CWU_ERR(code, ...) cwu_err_report((code), __func__, __FILE__, __LINE__, 1, __VA_ARGS__)
#define CWU_ERR_PASS(code, ...) cwu_err_report((code), __func__, __FILE__, __LINE__, 0, __VA_ARGS__)
#define CWU_FATAL(code, ...) _cwu_err_fatal_site((code), __func__, __FILE__, __LINE__, 1, __VA_ARGS__)
#define CWU_FATAL_PASS(code, ...)                                                                  \
    _cwu_err_fatal_site((code), __func__, __FILE__, __LINE__, 0, __VA_ARGS__)
