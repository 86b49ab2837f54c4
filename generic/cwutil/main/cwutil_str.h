// Helpers on plain zero-terminated byte texts. Lengths are byte counts that
// fit a signed 32-bit integer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The text's length; a text longer than 0x7fffffff bytes is fatal.
int32_t cwu_str_len(const char *text);

// A heap copy of the text (free it); null gives null. Running out of memory
// is fatal.
char *cwu_str_dup(const char *text);

// Bounded copy and concatenation with the BSD strlcpy/strlcat results: the
// length the full text would have. The destination is always terminated when
// size > 0; cwu_strlcat on a destination without a terminator within size
// writes nothing and returns size + the source's length.
size_t cwu_strlcpy(char *dst, const char *src, size_t size);
size_t cwu_strlcat(char *dst, const char *src, size_t size);

// Appends formatted text to the text already in buf (shorter than size), cut
// to fit; returns the length the whole text would have. With size 0 nothing
// is written and the result is the formatted length.
int cwu_str_catf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Moves *begin forward and *end backward over bytes <= 32, never past each
// other.
void cwu_str_trim_range(const char **begin, const char **end);

bool cwu_str_starts_with(const char *text, const char *prefix);
bool cwu_str_ends_with(const char *text, const char *suffix);

// Reads a boolean word as a case-insensitive prefix: "true", "1", "yes", "on"
// give true; "false", "0", "no", "off" give false. *end is set after the word,
// or to the text itself when no word matches (the result is then false), so
// callers can tell "no boolean" from "false". A null text gives false and a
// null *end.
bool cwu_str_to_bool(const char *text, const char **end);

// vsnprintf and snprintf in the C locale, whatever locale the process runs in:
// numbers in stored and exchanged texts always use "." as decimal point.
int cwu_vsnprintf_c(char *buf, size_t size, const char *format, va_list ap);
int cwu_snprintf_c(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
