// The program's log: one line a message on the standard error, "tag: message"
// ("tag: WARNING: message" for a warning), as the desktop platform's unified
// log would take it. Library code logs here, never on the standard output.
#pragma once

enum pbase_log_level {
    PBASE_LOG_ERROR,
    PBASE_LOG_WARNING,
    PBASE_LOG_INFO,
    PBASE_LOG_DEBUG,
};

// Writes one line: tag (the module, for example "mlib"), the warning mark and
// the formatted message; a line end is added. The line is written in one
// piece so that lines of several threads do not mix.
void pbase_log(pbase_log_level level, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
