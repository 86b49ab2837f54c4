// Numbers in text are always read and written in the C locale, whatever the
// process locale is: the application sets the user's locale at start, and
// under a comma locale "0.5" would otherwise read as 0 and print as "0,5" in
// journals, styles and XML documents.
#pragma once

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

// The process-wide C locale object (made once, never freed).
locale_t cwu_c_locale(void);

// snprintf, vsnprintf and printf with the C locale's number format.
int cwu_snprintf_c(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int cwu_vsnprintf_c(char *out, size_t size, const char *format, va_list args);
int cwu_printf_c(const char *format, ...) __attribute__((format(printf, 1, 2)));
