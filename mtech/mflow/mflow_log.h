// The media flow's diagnostic lines: one line a call on the standard error,
// as "module: text".
#pragma once

#include <cstdarg>
#include <cstdio>

__attribute__((format(printf, 1, 2))) static inline void mflow_log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}
