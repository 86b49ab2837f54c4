/*
 * Expands a small printf-like language into the document's stream. printx copies the text between
 * conversions and sends each converted piece through _put, numbers by way of _putf's fixed buffer.
 * A failed write or number does not interrupt the output but sets failed, which is not cleared
 * here, so a caller can print a whole document and check once at the end.
 */
#include "fcpx_xml_out.h"

#include <cstdarg>
#include <cstring>

#include "cwutil_err.h"
#include "cwutil_str.h"

static void _put(xml_out *out, const char *text, size_t n) {
    if (n && fwrite(text, 1, n, out->file) != n) out->failed = true;
}

static void _putf(xml_out *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void _putf(xml_out *out, const char *format, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, format);
    int n = cwu_vsnprintf_c(buf, sizeof buf, format, ap);
    va_end(ap);
    // A number too long for the buffer is dropped whole and marks the document failed, so no
    // truncated value is written.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        out->failed = true;
        return;
    }
    _put(out, buf, static_cast<size_t>(n));
}

void printx(xml_out *out, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *p = format;
    while (*p) {
        const char *q = strchr(p, '%');
        if (!q) {
            _put(out, p, strlen(p));
            break;
        }
        _put(out, p, static_cast<size_t>(q - p));
        p = q + 1;
        int longs = 0;
        while (*p == 'l') {
            longs++;
            p++;
        }
        // A format ending in a lone % gives the terminator here and stops in the default case,
        // before p could step past the end.
        char c = *p;
        if (longs > 0 && c != 'd') CWU_FATAL(CWU_ERR_NOT_SUPPORTED, "printx() bad format %%%c in '%s'", c, format);
        switch (c) {
        case '@':
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (s) _put(out, s, strlen(s));
            break;
        }
        case 'd':
            if (longs > 0)
                _putf(out, "%lld", static_cast<long long>(va_arg(ap, int64_t)));
            else
                _putf(out, "%d", va_arg(ap, int32_t));
            break;
        case 'g':
            _putf(out, "%g", va_arg(ap, double));
            break;
        case 'i': {
            int32_t n = va_arg(ap, int32_t);
            for (int32_t k = 0; k < n; k++)
                _put(out, "  ", 2);
            break;
        }
        case 'v': {
            // The fraction is not reduced: 50 frames of {1001, 30000} give "50050/30000s".
            int64_t f = va_arg(ap, int64_t);
            _putf(out, "%lld/%llds", static_cast<long long>(f * out->frame_duration.numer),
                  static_cast<long long>(out->frame_duration.denom));
            break;
        }
        case '%':
            _put(out, "%", 1);
            break;
        default:
            CWU_FATAL(CWU_ERR_NOT_SUPPORTED, "printx() bad format %%%c in '%s'", c, format);
        }
        p++;
    }
    va_end(ap);
}
