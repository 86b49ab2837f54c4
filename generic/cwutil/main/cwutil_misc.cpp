/*
 * Works on byte ranges that need no terminator: a range is a begin, an end and a cursor, and the
 * scanners cut pieces out of a source without copying, so a piece stays valid only as long as the
 * source's bytes. The cursor carries all scanning state, so pieces can themselves be scanned, as
 * the self test does with items and their properties. Property files reuse the same ranges to
 * split lines, and a change goes through a temporary copy that is then moved over the file. The
 * encoders and decoders at the end stand apart and report how far they got when the output fills
 * up.
 */
#include "cwutil_misc.h"
#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_locale.h"
#include "cwutil_obj.h"
#include "cwutil_str.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

// A cursor exactly at the end is not exhausted yet: a separator was the last byte, and one empty
// piece still follows. Only end + 1 marks a finished scan. An empty source yields no piece at all.
bool _exhausted(const cwu_sr *sr) {
    return sr->end < sr->cursor || sr->end == sr->begin;
}

void _set(cwu_sr *out, const char *begin, const char *end) {
    out->begin = begin;
    out->end = end;
    out->cursor = begin;
}

// The cast keeps bytes from 0x80 up out of the set where char is signed, so UTF-8 text is not
// taken for space. Control bytes, zero included, do count.
inline bool _space(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Whether the byte at p is escaped by a backslash right before it (only
// bytes from `from` on count, so that no scan looks before its own start).
inline bool _escaped(const char *from, const char *p) {
    return p > from && p[-1] == '\\';
}

// Ends a scan: the cursor goes after the separator at p, or one past end when
// the scan ran to the end.
void _advance(cwu_sr *source, const char *p) {
    source->cursor = p < source->end ? p + 1 : source->end + 1;
}

// A byte that a C-locale number or boolean reader may consume. Leading white
// space is handled apart; "(" and ")" belong to "nan(...)".
inline bool _number_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '_' || c == '(' || c == ')';
}

// Runs a reader of terminated texts on a copy of the rest [cursor, end) and
// advances the cursor by what it consumed. Only the leading white space and
// the bytes a number can hold are copied, so long ranges cost no more than
// short ones.
template <typename T, typename F> T _read_at_cursor(cwu_sr *sr, F read) {
    // The result is 0 both here and for a real zero. Callers tell them apart by whether the cursor
    // moved.
    if (sr->cursor >= sr->end) return T(0);
    const char *p = sr->cursor;
    while (p < sr->end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        p++;
    while (p < sr->end && _number_byte(*p))
        p++;
    // The strto functions need a terminator, which a range does not have; on the range itself they
    // could read past its end.
    size_t n = static_cast<size_t>(p - sr->cursor);
    char local[256];
    char *text = local;
    // Numbers of up to 255 bytes fit the local buffer with their terminator; a longer run goes to
    // the heap and is freed below.
    if (n >= sizeof local)
        text = static_cast<char *>(cwu_obj_alloc(n + 1, "cannot alloc number text"));
    memcpy(text, sr->cursor, n);
    text[n] = 0;
    const char *stop = text;
    T v = read(text, &stop);
    // When nothing converts, the strto functions set stop back to the start, so the cursor does
    // not move, not even over leading spaces. The offset must be taken before the copy is freed.
    sr->cursor += stop - text;
    if (text != local) free(text);
    return v;
}

// Clamps instead of cutting off high bits: for int32_t, 3000000000 gives 2147483647 rather than a
// negative number.
template <typename T> T _saturate(long long v) {
    if (v > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (v < static_cast<long long>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(v);
}

} // namespace

void cwu_sr_init(cwu_sr *sr, const char *text) {
    cwu_sr_init_n(sr, text, strlen(text));
}

void cwu_sr_init_n(cwu_sr *sr, const char *bytes, size_t length) {
    _set(sr, bytes, bytes + length);
}

// Bytes compare as signed, so those from 0x80 up sort before ASCII. A range that is a prefix of
// the text is smaller: "ab" against "abc" gives -1, and "abc" against "ab" gives 1.
int cwu_sr_cmp(const cwu_sr *sr, const char *text) {
    const char *p = sr->begin;
    for (;; p++, text++) {
        if (p >= sr->end) return *text ? -1 : 0;
        if (!*text) return 1;
        signed char a = static_cast<signed char>(*p);
        signed char b = static_cast<signed char>(*text);
        if (a != b) return a < b ? -1 : 1;
    }
}

bool cwu_sr_starts_with(const cwu_sr *sr, const char *text) {
    size_t n = strlen(text);
    return static_cast<size_t>(sr->end - sr->begin) >= n && memcmp(sr->begin, text, n) == 0;
}

// A range of nothing but spaces shrinks to an empty one at its old begin. The cursor restarts at
// the new begin, so trimming in the middle of a scan loses the position.
void cwu_sr_trim(cwu_sr *sr) {
    while (sr->end > sr->begin && _space(sr->end[-1]))
        sr->end--;
    while (sr->begin < sr->end && _space(*sr->begin))
        sr->begin++;
    sr->cursor = sr->begin;
}

// The copy stops at the first zero byte inside the range, so its strlen matches what was copied.
// The caller owns the result and releases it with free.
char *cwu_sr_dup(const cwu_sr *sr) {
    size_t n = sr->end > sr->begin ? static_cast<size_t>(sr->end - sr->begin) : 0;
    const char *zero = static_cast<const char *>(memchr(sr->begin, 0, n));
    if (zero) n = static_cast<size_t>(zero - sr->begin);
    char *s = static_cast<char *>(cwu_obj_alloc(n + 1, "cannot alloc range copy"));
    memcpy(s, sr->begin, n);
    s[n] = 0;
    return s;
}

// Prints from the cursor, not from begin, so bytes already read are left out. A finished source,
// with its cursor past the end, prints nothing.
void cwu_sr_print(const cwu_sr *sr) {
    if (sr->cursor < sr->end)
        fwrite(sr->cursor, 1, static_cast<size_t>(sr->end - sr->cursor), stdout);
}

float cwu_sr_read_f32(cwu_sr *sr) {
    return _read_at_cursor<float>(sr, [](const char *t, const char **stop) {
        // The C locale keeps "." as the decimal point whatever locale the process has set.
        return strtof_l(t, const_cast<char **>(stop), cwu_c_locale());
    });
}

double cwu_sr_read_f64(cwu_sr *sr) {
    return _read_at_cursor<double>(sr, [](const char *t, const char **stop) {
        return strtod_l(t, const_cast<char **>(stop), cwu_c_locale());
    });
}

int32_t cwu_sr_read_i32(cwu_sr *sr, int base) {
    return _read_at_cursor<int32_t>(sr, [base](const char *t, const char **stop) {
        // strtol_l limits the value to the range of long, and the clamp then brings it down to 32
        // bits.
        return _saturate<int32_t>(strtol_l(t, const_cast<char **>(stop), base, cwu_c_locale()));
    });
}

int64_t cwu_sr_read_i64(cwu_sr *sr, int base) {
    return _read_at_cursor<int64_t>(sr, [base](const char *t, const char **stop) {
        return static_cast<int64_t>(strtoll_l(t, const_cast<char **>(stop), base, cwu_c_locale()));
    });
}

bool cwu_sr_read_bool(cwu_sr *sr) {
    return _read_at_cursor<bool>(
        sr, [](const char *t, const char **stop) { return cwu_str_to_bool(t, stop); });
}

// Reads "16:9" as about 1.78 and a plain "2" as 2. Without a first number the result is 0 and the
// cursor stays. If a ":" follows but no usable second number, as in "16:", the cursor goes back to
// the start, so the first number is not consumed either.
float cwu_sr_read_ratio(cwu_sr *sr) {
    const char *start = sr->cursor;
    float first = cwu_sr_read_f32(sr);
    if (sr->cursor == start) return 0;
    if (sr->cursor >= sr->end || *sr->cursor != ':') return first;
    sr->cursor++;
    const char *second_start = sr->cursor;
    float second = cwu_sr_read_f32(sr);
    // A zero denominator reads as nothing: an infinite aspect helps no caller.
    if (sr->cursor == second_start || second == 0) {
        sr->cursor = start;
        return 0;
    }
    return first / second;
}

// Reads "1920x1080": base 10 makes the first read stop at the "x", although the copied text
// includes it. The outputs are written only on success; otherwise they keep their values and the
// cursor returns to where it was. Signs are accepted, so a caller that needs positive sizes must
// check.
bool cwu_sr_read_size(cwu_sr *sr, int32_t *width, int32_t *height) {
    const char *start = sr->cursor;
    int32_t w = cwu_sr_read_i32(sr, 10);
    if (sr->cursor != start && sr->cursor < sr->end && *sr->cursor == 'x') {
        sr->cursor++;
        const char *second_start = sr->cursor;
        int32_t h = cwu_sr_read_i32(sr, 10);
        if (sr->cursor != second_start) {
            *width = w;
            *height = h;
            return true;
        }
    }
    sr->cursor = start;
    return false;
}

namespace {

// A limit of 0 means no limit, and a negative one skips nothing. The cursor stops at end and never
// goes to end + 1, so skipping alone does not finish a source.
template <typename P> int _skip(cwu_sr *sr, int most, P in_set) {
    if (most < 0) return 0;
    int n = 0;
    while (sr->cursor < sr->end && (most == 0 || n < most) && in_set(*sr->cursor)) {
        sr->cursor++;
        n++;
    }
    return n;
}

} // namespace

int cwu_sr_skip_spaces(cwu_sr *sr, int most) {
    return _skip(sr, most, [](char c) { return _space(c); });
}

int cwu_sr_skip_char(cwu_sr *sr, char c, int most) {
    return _skip(sr, most, [c](char b) { return b == c; });
}

int cwu_sr_skip_chars(cwu_sr *sr, const char *set, int most) {
    return _skip(sr, most, [set](char b) { return strchr(set, b) != nullptr; });
}

// A run of spaces counts as one separator, but the ends are not trimmed: " a" gives an empty word
// first, and "a " gives an empty word last, because the cursor then rests at end. Trim the source
// beforehand to avoid both.
bool cwu_sr_next_word(cwu_sr *source, cwu_sr *word) {
    if (_exhausted(source)) return false;
    const char *p = source->cursor;
    while (p < source->end && !_space(*p))
        p++;
    _set(word, source->cursor, p);
    if (p >= source->end) {
        source->cursor = source->end + 1;
        return true;
    }
    while (p < source->end && _space(*p))
        p++;
    source->cursor = p;
    return true;
}

// Each separator counts, so "a,,b" gives "a", "" and "b", and "a," gives "a" and "". Backslashes
// have no meaning here, unlike in the scanners below.
bool cwu_sr_next_token(cwu_sr *source, char separator, cwu_sr *token) {
    if (_exhausted(source)) return false;
    const char *p = source->cursor;
    while (p < source->end && *p != separator)
        p++;
    _set(token, source->cursor, p);
    _advance(source, p);
    return true;
}

namespace {

// The key of a key=value pair: up to the first "=" or unescaped ";". Returns
// the position after "=", or null when the pair has no value (which is then
// empty at the key's end and the source has moved on).
const char *_scan_key(cwu_sr *source, cwu_sr *key, cwu_sr *value) {
    const char *from = source->cursor;
    const char *p = from;
    // A backslash protects only ";" here; an "=" ends the key even after one.
    while (p < source->end && *p != '=' && !(*p == ';' && !_escaped(from, p)))
        p++;
    _set(key, from, p);
    if (p < source->end && *p == '=') return p + 1;
    _set(value, p, p);
    _advance(source, p);
    return nullptr;
}

} // namespace

// "a=1;b;c=x=y" gives a with "1", b with an empty value, and c with "x=y", since only the first
// "=" splits a pair. Parentheses are plain bytes here.
bool cwu_sr_next_key_value(cwu_sr *source, cwu_sr *key, cwu_sr *value) {
    if (_exhausted(source)) return false;
    const char *from = source->cursor;
    const char *v = _scan_key(source, key, value);
    if (!v) return true;
    const char *p = v;
    while (p < source->end && !(*p == ';' && !_escaped(from, p)))
        p++;
    _set(value, v, p);
    _advance(source, p);
    return true;
}

// An item is a name with optional properties in parentheses, and a "," inside the parentheses does
// not end it. "tot(fru=23),x" gives the name "tot" with props "fru=23", then "x" with empty props.
bool cwu_sr_next_item(cwu_sr *source, cwu_sr *name, cwu_sr *props) {
    if (_exhausted(source)) return false;
    const char *from = source->cursor;
    const char *end = source->end;
    const char *p = from;
    while (p < end && !((*p == '(' || *p == ',') && !_escaped(from, p)))
        p++;
    _set(name, from, p);
    if (p >= end || *p == ',') {
        _set(props, p, p);
        _advance(source, p);
        return true;
    }
    const char *q = ++p; // after "("
    int depth = 1;
    for (; p < end; p++) {
        // An escaped parenthesis must not change the depth, or the matching ")" would be missed.
        if (_escaped(from, p)) continue;
        if (*p == '(')
            depth++;
        else if (*p == ')' && --depth == 0)
            break;
    }
    _set(props, q, p);
    // The "(" was never closed: the props hold the rest of the source, and the scan ends.
    if (p >= end) {
        source->cursor = end + 1;
        return true;
    }
    // Whatever stands between ")" and the next separator is skipped.
    p++;
    while (p < end && !(*p == ',' && !_escaped(from, p)))
        p++;
    _advance(source, p);
    return true;
}

// Differs from the key=value scanner in that a ";" inside parentheses belongs to the value:
// "a=f(x=1;y=2);b=3" gives a with "f(x=1;y=2)" and then b with "3".
bool cwu_sr_next_prop(cwu_sr *source, cwu_sr *key, cwu_sr *value) {
    if (_exhausted(source)) return false;
    const char *from = source->cursor;
    const char *end = source->end;
    const char *v = _scan_key(source, key, value);
    if (!v) return true;
    const char *p = v;
    int depth = 0;
    for (; p < end; p++) {
        if (_escaped(from, p)) continue;
        if (*p == '(') {
            depth++;
        } else if (*p == ')') {
            if (--depth < 0) {
                p = end; // a stray ")": the value runs to the end
                break;
            }
        } else if (*p == ';' && depth == 0) {
            break;
        }
    }
    _set(value, v, p);
    _advance(source, p);
    return true;
}

// Property files.

namespace {

constexpr size_t MAX_PROPERTY_PATH = 1020;

// The trimmed name (before the first "=") and value of one line.
void _split_line(const char *text, int32_t len, cwu_sr *name, cwu_sr *value) {
    // "a = b = c" gives the name "a" and the value "b = c". A line without "=" is all name, with
    // an empty value at its end.
    cwu_sr line;
    cwu_sr_init_n(&line, text, static_cast<size_t>(len));
    const char *eq = static_cast<const char *>(memchr(text, '=', static_cast<size_t>(len)));
    if (eq) {
        _set(name, text, eq);
        _set(value, eq + 1, line.end);
    } else {
        _set(name, text, line.end);
        _set(value, line.end, line.end);
    }
    cwu_sr_trim(name);
    cwu_sr_trim(value);
}

bool _has_line_break(const char *s) {
    return strpbrk(s, "\r\n") != nullptr;
}

// Copies every line of `in` whose name is neither empty nor `key` to `out`
// (null: only looks). 0 when some line had the key, -1031 when none had, or
// -1029 on a read or write error.
int _copy_lines(FILE *in, FILE *out, const char *path, const char *key, char *value, size_t size) {
    bool found = false;
    for (;;) {
        const char *text = nullptr;
        int32_t raw = 0;
        int32_t len = cwu_read_line(in, &text, &raw);
        // The reader gives -1 both at the end of the file and on a read error, and ferror
        // separates the two.
        if (len == -1) {
            if (ferror(in)) return CWU_ERR(CWU_ERR_IO, "cannot read property file '%s'", path);
            break;
        }
        if (len < 0) return CWU_ERR_PASS(len, "cannot read property file '%s'", path);
        cwu_sr name, val;
        _split_line(text, len, &name, &val);
        if (name.begin == name.end) continue;
        if (cwu_sr_cmp(&name, key) == 0) {
            // The first line with the key supplies the value, cut to size - 1 bytes and
            // terminated. A size of 0 stores nothing but still reports the key as found.
            if (!found && value) {
                size_t n = static_cast<size_t>(val.end - val.begin);
                if (size > 0) {
                    if (n > size - 1) n = size - 1;
                    memcpy(value, val.begin, n);
                    value[n] = 0;
                }
            }
            found = true;
            // A lookup can stop at the first hit. A copy must go on, both to keep the lines after
            // it and to drop further lines with the same key.
            if (!out) return 0;
            continue;
        }
        // The line goes out as it was read, not trimmed, and with a line feed added. This also
        // ends an old last line that had none, so a pair appended later starts on its own line.
        if (out && (fwrite(text, 1, static_cast<size_t>(len), out) != static_cast<size_t>(len) ||
                    fputc('\n', out) == EOF))
            return CWU_ERR(CWU_ERR_IO, "cannot write property file copy of '%s'", path);
    }
    if (found) return 0;
    return CWU_ERR(CWU_ERR_NO_ELEMENT, "no property '%s' in '%s'", key, path);
}

std::atomic<uint32_t> g_tmp_counter{0};

// Creates a new temporary file beside `path` under a name no other writer
// uses, with the mode an ordinary new file gets.
FILE *_create_temp_beside(const char *path, char *tmp_path, size_t size) {
    for (int i = 0; i < 100; i++) {
        // The process id keeps processes apart and the counter keeps threads apart: "conf" in
        // process 42 gives "conf.42.0.tmp" at first.
        snprintf(tmp_path, size, "%s.%d.%u.tmp", path, static_cast<int>(getpid()),
                 g_tmp_counter.fetch_add(1));
        // O_EXCL makes the open fail if the name exists, for example as a leftover of an earlier
        // process with the same id. Only that failure is worth another try with the next counter
        // value.
        int fd = open(tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FILE *f = fdopen(fd, "w");
            if (!f) {
                close(fd);
                unlink(tmp_path);
            }
            return f;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

} // namespace

int cwu_get_property(const char *path, const char *key, char *value, size_t size) {
    FILE *f = fopen(path, "r");
    if (!f) return CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "cannot open property file '%s'", path);
    int rc = _copy_lines(f, nullptr, path, key, value, size);
    fclose(f);
    return rc < 0 ? CWU_ERR_PASS(rc, "cannot get property '%s'", key) : 0;
}

// The pair ends up last in the file, wherever the key stood: setting a to 3 in "a=1", "b=2" leaves
// "b=2", "a=3". The original is not written to before the final move, so a failure up to then
// leaves it as it was.
int cwu_set_property(const char *path, const char *key, const char *value) {
    size_t path_len = strlen(path);
    if (path_len > MAX_PROPERTY_PATH) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "file path too long");
    // A pair that would not read back as written is refused: a line break
    // would start another line, an "=" in the key would split it elsewhere and
    // an empty name is ignored by readers.
    cwu_sr k;
    cwu_sr_init(&k, key);
    cwu_sr_trim(&k);
    if (k.begin == k.end || strchr(key, '=') || _has_line_break(key) || _has_line_break(value))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad property '%s' for '%s'", key, path);
    // The suffix takes at most 27 bytes with its terminator (two numbers of up to 10 digits, two
    // dots and ".tmp"), so the 64 extra bytes rule out a truncated name.
    char tmp_path[MAX_PROPERTY_PATH + 64];
    FILE *out = _create_temp_beside(path, tmp_path, sizeof tmp_path);
    if (!out) return CWU_ERR(cwu_err_from_errno(), "cannot create temporary file for '%s'", path);
    int rc;
    FILE *in = fopen(path, "r");
    if (in) {
        rc = _copy_lines(in, out, path, key, nullptr, 0);
        fclose(in);
    } else if (errno == ENOENT) {
        rc = CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "cannot open property file '%s'", path);
    } else {
        // A file that exists but cannot be read is not replaced by one line.
        rc = CWU_ERR(cwu_err_from_errno(), "cannot open property file '%s'", path);
    }
    // All three results lead to writing the pair: the key was dropped from the copy, it was not
    // there, or there is no file yet. Any other code leaves the original alone.
    if (rc == 0 || rc == CWU_ERR_NO_ELEMENT || rc == CWU_ERR_FILE_NOT_FOUND) {
        // The last line is written without a line end.
        bool ok = fprintf(out, "%s=%s", key, value) >= 0;
        // Buffered bytes may fail to reach the disk only at fclose, so its result counts too. It
        // stands first in the condition so that the file is closed even after a failed fprintf;
        // the null then prevents a second close.
        ok = fclose(out) == 0 && ok;
        out = nullptr;
        rc = ok ? cwu_move_file(tmp_path, path)
                : CWU_ERR(CWU_ERR_IO, "cannot write property file copy of '%s'", path);
    }
    if (out) fclose(out);
    if (rc < 0) {
        unlink(tmp_path);
        return CWU_ERR_PASS(rc, "cannot set property '%s' in '%s'", key, path);
    }
    return 0;
}

// Encodings.

namespace {

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char HEX[] = "0123456789abcdef";

int _base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

const char *_skip_leading_spaces(const char *text) {
    while (*text && _space(*text))
        text++;
    return text;
}

} // namespace

// Returns how many input bytes were encoded, so a caller with a small buffer can go on from there.
// Full groups of three are taken until the last one, so the pieces join without padding in
// between. With 5 bytes, a size of 9 encodes them all, while 8 stops after 3.
int cwu_base64_encode(const void *bytes, int count, char *text, int size) {
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    int done = 0;
    int written = 0;
    // A group needs four characters and one byte for the terminator.
    while (done < count && size - written >= 5) {
        int n = count - done < 3 ? count - done : 3;
        unsigned v = static_cast<unsigned>(in[done]) << 16;
        if (n > 1) v |= static_cast<unsigned>(in[done + 1]) << 8;
        if (n > 2) v |= in[done + 2];
        // A single byte 0x4D gives the indexes 19 and 16, hence "TQ==".
        text[written++] = BASE64[(v >> 18) & 63];
        text[written++] = BASE64[(v >> 12) & 63];
        text[written++] = n > 1 ? BASE64[(v >> 6) & 63] : '=';
        text[written++] = n > 2 ? BASE64[v & 63] : '=';
        done += n;
    }
    if (size > 0) text[written] = 0;
    return done;
}

// Decodes whole groups of four and stops at the first one that is incomplete, malformed or too big
// for the space left. end_pos then points at that group, so a caller can see whether everything
// was used. Spaces are skipped only before the first group.
int cwu_base64_decode(const char *text, const char **end_pos, void *bytes, int size) {
    unsigned char *out = static_cast<unsigned char *>(bytes);
    const char *p = _skip_leading_spaces(text);
    int written = 0;
    for (;;) {
        int v[4];
        int i = 0;
        // The group's characters; the terminator is no character of any group.
        for (; i < 4 && p[i]; i++) {
            v[i] = _base64_value(p[i]);
            if (v[i] < 0 && !(p[i] == '=' && i >= 2)) break;
        }
        if (i < 4) break;
        int n = 3;
        if (p[3] == '=')
            n = p[2] == '=' ? 1 : 2;
        else if (p[2] == '=')
            break; // "=" in the third place only before a fourth "="
        // Checked before any byte is stored, so a group is never half written.
        if (size - written < n) break;
        unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12);
        if (n > 1) bits |= static_cast<unsigned>(v[2]) << 6;
        if (n > 2) bits |= static_cast<unsigned>(v[3]);
        out[written++] = static_cast<unsigned char>(bits >> 16);
        if (n > 1) out[written++] = static_cast<unsigned char>(bits >> 8);
        if (n > 2) out[written++] = static_cast<unsigned char>(bits);
        p += 4;
    }
    if (end_pos) *end_pos = p;
    return written;
}

int cwu_hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int cwu_hex_encode(const void *bytes, int count, char *text, int size) {
    const unsigned char *in = static_cast<const unsigned char *>(bytes);
    int done = 0;
    // Two digits and the terminator must fit: a size of 5 takes two bytes, and a size of 4 only
    // one.
    while (done < count && size - 2 * done >= 3) {
        text[2 * done] = HEX[in[done] >> 4];
        text[2 * done + 1] = HEX[in[done] & 15];
        done++;
    }
    if (size > 0) text[2 * done] = 0;
    return done;
}

int cwu_hex_decode(const char *text, const char **end_pos, void *bytes, int size) {
    unsigned char *out = static_cast<unsigned char *>(bytes);
    const char *p = _skip_leading_spaces(text);
    int written = 0;
    while (written < size) {
        int hi = cwu_hex_digit_value(p[0]);
        if (hi < 0) break;
        // p[1] may be read because p[0] was a digit and so not the terminator. An odd last digit
        // is not consumed: "abc" gives one byte, and end_pos points at "c".
        int lo = cwu_hex_digit_value(p[1]);
        if (lo < 0) break;
        out[written++] = static_cast<unsigned char>(hi << 4 | lo);
        p += 2;
    }
    if (end_pos) *end_pos = p;
    return written;
}

const char *cwu_xml_entity_of(int c) {
    switch (c) {
    case '\n':
        // Line breaks become numeric references because an XML parser would otherwise normalise
        // them, for example to spaces in attribute values.
        return "&#10;";
    case '\r':
        return "&#13;";
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

namespace {

// The entity that replaces c, or null when c is copied as it is.
const char *_escape_of(char c, const char *escape) {
    // A null set escapes nothing, and a character in the set without an entity is copied
    // unchanged.
    if (!escape || !strchr(escape, c)) return nullptr;
    return cwu_xml_entity_of(static_cast<unsigned char>(c));
}

} // namespace

// Returns the number of input characters consumed. Output stops before an entity that would not
// fit whole with the terminator: "a<b" with "<" escaped and a size of 6 gives "a&lt;" and returns
// 2.
int cwu_xml_enc(const char *text, const char *escape, char *out, int size) {
    int in = 0;
    int written = 0;
    for (; text[in]; in++) {
        const char *entity = _escape_of(text[in], escape);
        int n = entity ? static_cast<int>(strlen(entity)) : 1;
        if (size - written < n + 1) break;
        if (entity)
            memcpy(out + written, entity, static_cast<size_t>(n));
        else
            out[written] = text[in];
        written += n;
    }
    if (size > 0) out[written] = 0;
    return in;
}

// Measures first, then encodes into a block of exactly that size, which the caller frees. Both
// passes must choose entities through the same function, or the second assertion stops the
// program.
char *cwu_xml_enc_a(const char *text, const char *escape) {
    size_t in_len = strlen(text);
    size_t out_len = 0;
    for (size_t i = 0; i < in_len; i++) {
        const char *entity = _escape_of(text[i], escape);
        out_len += entity ? strlen(entity) : 1;
    }
    // The encoder takes an int size, and out_len + 1 has to fit it.
    CWU_ASSERT(out_len < INT_MAX);
    char *out = static_cast<char *>(cwu_obj_alloc(out_len + 1, "cannot alloc escaped text"));
    size_t rv = static_cast<size_t>(cwu_xml_enc(text, escape, out, static_cast<int>(out_len + 1)));
    CWU_ASSERT(rv == in_len);
    return out;
}

// Prints what the scanners find and always returns 0, so the output has to be read to judge it.
// The "," at the end of the text produces a last, empty item.
int cwu_misc_self_test(void) {
    cwu_sr source, name, props, key, value;
    cwu_sr_init(&source, "ciao,tot(fru=23),bla(toto=23,ciao(far=2);far=13:2),");
    while (cwu_sr_next_item(&source, &name, &props)) {
        printf("eval=");
        cwu_sr_print(&name);
        printf("\n  eprops=");
        cwu_sr_print(&props);
        printf("\n");
        while (cwu_sr_next_prop(&props, &key, &value)) {
            printf("    key=");
            cwu_sr_print(&key);
            printf("\n    val=");
            cwu_sr_print(&value);
            printf("\n");
            if (cwu_sr_cmp(&key, "far") == 0) {
                float far = cwu_sr_read_ratio(&value);
                // The ratio is printed only if the whole value was consumed: "13:2" gives 6.5.
                if (value.cursor == value.end) cwu_printf_c("      far=%g\n", far);
            }
        }
    }
    return 0;
}
