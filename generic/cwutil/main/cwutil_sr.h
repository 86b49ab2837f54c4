// cwu_sr, a range over caller-owned bytes that scanners advance without
// copying, and its scanners of the nested list syntax of named items with
// key=value props.
#pragma once

#include <cstddef>
#include <cstdint>

// A range [begin, end) over caller-owned bytes with a scan position. The
// cursor may stand one past end, which means the range is exhausted; an empty
// range is exhausted too. Scanners never copy: out ranges point into the same
// bytes, with their cursor at their begin.
struct cwu_sr {
    const char *begin;
    const char *end;
    const char *cursor;
};

// The whole terminated text / length bytes; cursor = begin.
void cwu_sr_init(cwu_sr *sr, const char *text);
void cwu_sr_init_n(cwu_sr *sr, const char *bytes, size_t length);
// Byte-wise comparison (signed bytes) of [begin, end) with a terminated text:
// -1, 0 or 1; whichever ends first is smaller.
int cwu_sr_cmp(const cwu_sr *sr, const char *text);
// True when text is a prefix of [begin, end) (an empty text always is).
bool cwu_sr_starts_with(const cwu_sr *sr, const char *text);
// Moves end back and begin forward over bytes <= 32; cursor = begin.
void cwu_sr_trim(cwu_sr *sr);
// New heap text of [begin, end), cut at a zero byte inside the range.
char *cwu_sr_dup(const cwu_sr *sr);
// Prints [cursor, end) on the standard output.
void cwu_sr_print(const cwu_sr *sr);

// Number readers at the cursor, in the C locale: the cursor advances by what
// the C library's reader consumed; an empty rest gives 0 and consumes nothing.
float cwu_sr_read_f32(cwu_sr *sr);
double cwu_sr_read_f64(cwu_sr *sr);
// strtol / strtoll in the given base; values beyond the type saturate.
int32_t cwu_sr_read_i32(cwu_sr *sr, int base);
int64_t cwu_sr_read_i64(cwu_sr *sr, int base);
// A boolean word (cwu_str_to_bool); false when nothing is recognised.
bool cwu_sr_read_bool(cwu_sr *sr);
// "a" or "a:b" as a / b. Nothing read, a ":" without a number after it, or a
// second number of 0 give 0 with the cursor where it was.
float cwu_sr_read_ratio(cwu_sr *sr);
// "WxH": true with both numbers, else false with the cursor where it was.
bool cwu_sr_read_size(cwu_sr *sr, int32_t *width, int32_t *height);
// Skip bytes <= 32 / one given byte / bytes of a set (a zero byte counts as in
// the set), at most `most` (0 = no limit, negative = nothing); the count skipped.
int cwu_sr_skip_spaces(cwu_sr *sr, int most);
int cwu_sr_skip_char(cwu_sr *sr, char c, int most);
int cwu_sr_skip_chars(cwu_sr *sr, const char *set, int most);

// Scanners: true while they produce an element; the source cursor is left
// after the separator consumed, or one past end at the end. A source that ends
// with a separator yields one more, empty, element. A backslash directly
// before "(", ")", "," or ";" makes it an ordinary byte (and stays in the out
// range).
//
// The word up to the first byte <= 32; the run of such bytes after it is skipped.
bool cwu_sr_next_word(cwu_sr *source, cwu_sr *word);
// The token up to the first separator byte.
bool cwu_sr_next_token(cwu_sr *source, char separator, cwu_sr *token);
// key=value pairs separated by ";"; a pair without "=" has an empty value.
bool cwu_sr_next_key_value(cwu_sr *source, cwu_sr *key, cwu_sr *value);
// Items "name" or "name(props)" separated by ","; props run to the matching
// ")" (nested parentheses counted), or to end when it is missing.
bool cwu_sr_next_item(cwu_sr *source, cwu_sr *name, cwu_sr *props);
// Inside props, key=value pairs separated by ";"; a value runs to the first
// ";" outside parentheses (after a stray ")" to end).
bool cwu_sr_next_prop(cwu_sr *source, cwu_sr *key, cwu_sr *value);

// Scans a fixed nested item list and prints what each scanner finds.
int cwu_misc_self_test(void);
