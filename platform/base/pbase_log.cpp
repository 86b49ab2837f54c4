#include "pbase_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

// A warning is marked as the program's warnings always were ("mlib: WARNING:
// not able to delete file ..."); other lines are the tag and the message.
static const char *_level_mark(pbase_log_level level) {
    return level == PBASE_LOG_WARNING ? "WARNING: " : "";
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
    std::string line = std::string(tag ? tag : "") + ": " + _level_mark(level) + message + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
}
