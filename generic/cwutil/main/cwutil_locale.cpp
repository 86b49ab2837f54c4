/*
 * Builds one C locale object on first use and makes it the calling thread's locale around a
 * vprintf, so the number format there ignores the process locale and other threads keep theirs.
 */
#include "cwutil_locale.h"
#include "cwutil_err.h"
#include "cwutil_obj.h"

#include <cerrno>
#include <cstdarg>

namespace {

locale_t g_c_locale = (locale_t)0;
cwu_once g_c_locale_once;

// Runs a formatter with the calling thread switched to the C locale.
struct _c_locale_scope {
    // uselocale returns the locale it replaces; the destructor restores it on leaving the scope.
    locale_t previous;
    _c_locale_scope() : previous(uselocale(cwu_c_locale())) {}
    ~_c_locale_scope() { uselocale(previous); }
};

} // namespace

locale_t cwu_c_locale(void) {
    if (cwu_once_enter(&g_c_locale_once)) {
        g_c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
        if (g_c_locale == (locale_t)0)
            CWU_FATAL(cwu_err_from_errno(), "cannot create the C locale");
        cwu_once_done(&g_c_locale_once);
    }
    return g_c_locale;
}

int cwu_printf_c(const char *format, ...) {
    _c_locale_scope scope;
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}
