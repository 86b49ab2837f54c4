#include "pbase_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

// Upper case, as the program's messages have always named them ("mlib:
// WARNING: ...").
static const char *_level_name(pbase_log_level level) {
    switch (level) {
    case PBASE_LOG_ERROR:
        return "ERROR";
    case PBASE_LOG_WARNING:
        return "WARNING";
    case PBASE_LOG_INFO:
        return "INFO";
    case PBASE_LOG_DEBUG:
        return "DEBUG";
    }
    return "log";
}

void pbase_log(pbase_log_level level, const char *tag, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    std::string line =
        std::string(tag ? tag : "") + ": " + _level_name(level) + ": " + message + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
}
