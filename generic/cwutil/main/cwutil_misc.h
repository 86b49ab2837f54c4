// Small text tools: cwu_sr, a range over caller-owned bytes that scanners
// advance without copying; the nested list syntax of named items with
// key=value props; key=value property files; base64 and hexadecimal coding;
// XML escaping for the program's XML writers.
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

// Property files: lines key=value, keys and values trimmed of bytes <= 32.
// 0 with the value copied (cut to size), -1031 when no line has the key, -1028
// when the file cannot be opened, -1029 on a read error.
int cwu_get_property(const char *path, const char *key, char *value, size_t size);
// Sets key=value: the other lines are copied to a new temporary file beside
// the path, the pair is appended and the file is moved over the path. A key
// that is empty or holds "=", or a key or value holding a line break, gives
// -1030 (it would not read back as written).
int cwu_set_property(const char *path, const char *key, const char *value);

// Standard base64 with "=" padding. Writes whole groups of 4 characters while
// at least 5 bytes of room remain, terminates the text (size > 0) and returns
// the number of input bytes encoded.
int cwu_base64_encode(const void *bytes, int count, char *text, int size);
// Skips leading bytes <= 32 and decodes groups of 4 characters ("=" only in a
// padded group's last one or two places; decoding goes on after such a group)
// until any other character or a group that does not fit. *end_pos (when
// given) is where decoding stopped; returns the bytes written.
int cwu_base64_decode(const char *text, const char **end_pos, void *bytes, int size);
// Two lowercase digits per byte while at least 3 bytes of room remain; the
// text is terminated; returns the bytes encoded.
int cwu_hex_encode(const void *bytes, int count, char *text, int size);
// The value of a hexadecimal digit of either case, or -1.
int cwu_hex_digit_value(int c);
// Skips leading bytes <= 32 and reads pairs of hexadecimal digits (either
// case) up to a non-digit or size bytes; *end_pos is after the last pair.
int cwu_hex_decode(const char *text, const char **end_pos, void *bytes, int size);

// Copies text to out, replacing each character of `escape` that has an entity
// by it; stops before what would not fit with the terminator. Returns the
// number of input characters processed.
int cwu_xml_enc(const char *text, const char *escape, char *out, int size);
// The escaped text as a new heap text of exactly its size.
char *cwu_xml_enc_a(const char *text, const char *escape);
// "&#10;", "&#13;", "&quot;", "&amp;", "&apos;", "&lt;", "&gt;", or null.
const char *cwu_xml_entity_of(int c);

// Scans a fixed nested item list and prints what each scanner finds.
int cwu_misc_self_test(void);
