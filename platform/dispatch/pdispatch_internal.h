// Shared between the files of the dispatch layer.
#pragma once

#include "pbase_thread.h"

#include <cstdio>
#include <cstdlib>

extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file,
                                           unsigned int line, const char *function) noexcept;
// Always-on assertion: a broken rule of the layer is a programming error.
#define PD_ASSERT(expr)                                                                            \
    ((expr) ? (void)0 : __assert_fail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// A failure of the operating system that the layer cannot work around.
[[noreturn]] void _pdispatch_fatal(const char *what);
