// Numbers in text are always read and written in the C locale, whatever the
// process locale is: the application sets the user's locale at start, and
// under a comma locale "0.5" would otherwise read as 0 and print as "0,5" in
// journals, styles and XML documents.
#pragma once

#include <clocale>
#include <cstdio>
#include <locale.h>

// The process-wide C locale object (made once, never freed).
locale_t cwu_c_locale(void);

// printf on the standard output with the C locale's number format (for the
// modules' dump and self-test lines).
int cwu_printf_c(const char *format, ...) __attribute__((format(printf, 1, 2)));
