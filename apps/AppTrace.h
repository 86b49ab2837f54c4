// Developer traces of the window's panes ("awakeFromNib done", the list's
// row changes): written to the log only when KELVORAN_TRACE is set in the
// environment, so that a user's terminal shows only what concerns the user.
#pragma once

#include "pbase_log.h"

#include <cstdlib>

inline bool app_trace_enabled() {
    static const bool enabled = [] {
        const char *value = std::getenv("KELVORAN_TRACE");
        return value != nullptr && *value != '\0' && *value != '0';
    }();
    return enabled;
}

#define APP_TRACE(tag, ...)                                                                        \
    do {                                                                                           \
        if (app_trace_enabled()) pbase_log(PBASE_LOG_DEBUG, tag, __VA_ARGS__);                     \
    } while (0)
