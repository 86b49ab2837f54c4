/*
 * Walks a cursor through caller-owned bytes and cuts them into words, tokens, items, keys and
 * values without copying them. The scanners share one pattern: stop if the source is exhausted,
 * find the separator, set the out ranges, then move the source cursor past it. Scans nest, because
 * an out range can be the source of the next one: the props from cwu_sr_next_item feed
 * cwu_sr_next_prop, whose values feed the number readers. Those readers do copy, briefly, since
 * the C library needs terminated text. The caller's bytes must outlive every range cut from them.
 */
#include "cwutil_sr.h"
#include "cwutil_locale.h"
#include "cwutil_obj.h"
#include "cwutil_str.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// A cursor exactly at end still counts as one more element. For "a," the first token is "a" and
// leaves the cursor at end, the second is empty and moves it one past end, and the third call
// returns false.
bool _exhausted(const cwu_sr *sr) {
    return sr->end < sr->cursor || sr->end == sr->begin;
}

void _set(cwu_sr *out, const char *begin, const char *end) {
    out->begin = begin;
    out->end = end;
    out->cursor = begin;
}

inline bool _space(char c) {
    // The unsigned cast matters: where char is signed, bytes from 0x80 up, as in UTF-8 text, would
    // be negative and pass as spaces.
    return static_cast<unsigned char>(c) <= 32;
}

// Whether the byte at p is escaped by a backslash right before it (only
// bytes from `from` on count, so that no scan looks before its own start).
inline bool _escaped(const char *from, const char *p) {
    // Looks back one byte only, so a backslash does not cancel another one: in "a\\;" the ";" is
    // still escaped.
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
    if (sr->cursor >= sr->end) return T(0);
    const char *p = sr->cursor;
    // The white space that strtol and its relatives skip by themselves, a narrower set than
    // _space. It has to be copied too, or the consumed length would not match the source.
    while (p < sr->end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        p++;
    while (p < sr->end && _number_byte(*p))
        p++;
    size_t n = static_cast<size_t>(p - sr->cursor);
    char local[256];
    char *text = local;
    if (n >= sizeof local)
        text = static_cast<char *>(cwu_obj_alloc(n + 1, "cannot alloc number text"));
    memcpy(text, sr->cursor, n);
    // The range itself may have no terminator, and without this one the reader could run on past
    // end.
    text[n] = 0;
    const char *stop = text;
    T v = read(text, &stop);
    // The copy starts at the cursor, so offsets in it are offsets in the source: for "  12:5" the
    // reader gets "  12", consumes 4 and leaves the cursor on ":". When nothing is recognised stop
    // stays at text and the cursor does not move, which is how callers detect failure.
    sr->cursor += stop - text;
    if (text != local) free(text);
    return v;
}

// Clamps instead of wrapping: 3000000000 read as int32_t becomes 2147483647.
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

// Compares from begin, wherever the cursor stands. As bytes are signed, those from 0x80 up sort
// before ASCII.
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

// Trimming the end first makes a range of nothing but spaces collapse to empty at its begin.
void cwu_sr_trim(cwu_sr *sr) {
    while (sr->end > sr->begin && _space(sr->end[-1]))
        sr->end--;
    while (sr->begin < sr->end && _space(*sr->begin))
        sr->begin++;
    sr->cursor = sr->begin;
}

char *cwu_sr_dup(const cwu_sr *sr) {
    size_t n = sr->end > sr->begin ? static_cast<size_t>(sr->end - sr->begin) : 0;
    // n is still the full range length here, so the search cannot leave the range. The result
    // belongs to the caller.
    const char *zero = static_cast<const char *>(memchr(sr->begin, 0, n));
    if (zero) n = static_cast<size_t>(zero - sr->begin);
    char *s = static_cast<char *>(cwu_obj_alloc(n + 1, "cannot alloc range copy"));
    memcpy(s, sr->begin, n);
    s[n] = 0;
    return s;
}

// Starts at the cursor, not at begin, so a range that has been scanned prints only what is left of
// it.
void cwu_sr_print(const cwu_sr *sr) {
    if (sr->cursor < sr->end)
        fwrite(sr->cursor, 1, static_cast<size_t>(sr->end - sr->cursor), stdout);
}

float cwu_sr_read_f32(cwu_sr *sr) {
    return _read_at_cursor<float>(sr, [](const char *t, const char **stop) {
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

float cwu_sr_read_ratio(cwu_sr *sr) {
    const char *start = sr->cursor;
    float first = cwu_sr_read_f32(sr);
    // The unmoved cursor, not the value, tells that nothing was read; a real "0" goes on.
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

bool cwu_sr_read_size(cwu_sr *sr, int32_t *width, int32_t *height) {
    const char *start = sr->cursor;
    // Base 10 makes the reader stop at the "x": "1920x1080" gives 1920, then 1080. With base 0 or
    // 16, a text such as "0x10" would be taken as one hexadecimal number.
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

// A source that starts with a space yields an empty first word, and one that ends with spaces
// yields an empty last word. Call cwu_sr_trim first when those are unwanted.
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

// Backslashes have no meaning here: each separator byte ends a token.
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
    // Only ";" can be escaped in a key; the first "=" ends it even after a backslash.
    while (p < source->end && *p != '=' && !(*p == ';' && !_escaped(from, p)))
        p++;
    _set(key, from, p);
    if (p < source->end && *p == '=') return p + 1;
    _set(value, p, p);
    _advance(source, p);
    return nullptr;
}

} // namespace

bool cwu_sr_next_key_value(cwu_sr *source, cwu_sr *key, cwu_sr *value) {
    if (_exhausted(source)) return false;
    const char *from = source->cursor;
    const char *v = _scan_key(source, key, value);
    if (!v) return true;
    const char *p = v;
    // A further "=" belongs to the value, so "a=b=c" gives "b=c". Parentheses are not counted: in
    // "a=(b;c)" the value is "(b".
    while (p < source->end && !(*p == ';' && !_escaped(from, p)))
        p++;
    _set(value, v, p);
    _advance(source, p);
    return true;
}

bool cwu_sr_next_item(cwu_sr *source, cwu_sr *name, cwu_sr *props) {
    if (_exhausted(source)) return false;
    const char *from = source->cursor;
    const char *end = source->end;
    const char *p = from;
    while (p < end && !((*p == '(' || *p == ',') && !_escaped(from, p)))
        p++;
    _set(name, from, p);
    // The empty props make a following cwu_sr_next_prop return false at once, so callers need no
    // special case for a bare name.
    if (p >= end || *p == ',') {
        _set(props, p, p);
        _advance(source, p);
        return true;
    }
    const char *q = ++p; // after "("
    // The "(" already passed counts as the first level. In "bla(x(y)z),c" depth goes 1, 2, 1, 0
    // and props become "x(y)z", without the outer pair.
    int depth = 1;
    for (; p < end; p++) {
        if (_escaped(from, p)) continue;
        if (*p == '(')
            depth++;
        else if (*p == ')' && --depth == 0)
            break;
    }
    _set(props, q, p);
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

bool cwu_sr_next_prop(cwu_sr *source, cwu_sr *key, cwu_sr *value) {
    if (_exhausted(source)) return false;
    const char *from = source->cursor;
    const char *end = source->end;
    const char *v = _scan_key(source, key, value);
    if (!v) return true;
    const char *p = v;
    // Lets a value hold a nested list: "toto=23,ciao(far=2);far=13:2" gives toto the value
    // "23,ciao(far=2)", since depth is back at 0 only after its ")". The next call then finds far
    // with "13:2".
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

int cwu_misc_self_test(void) {
    cwu_sr source, name, props, key, value;
    // The trailing "," makes the loop run a fourth time, with an empty name and empty props.
    cwu_sr_init(&source, "ciao,tot(fru=23),bla(toto=23,ciao(far=2);far=13:2),");
    while (cwu_sr_next_item(&source, &name, &props)) {
        printf("eval=");
        cwu_sr_print(&name);
        printf("\n  eprops=");
        // Printed before the inner loop, which moves the cursor of props past its end and would
        // leave nothing to print.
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
                // True only when the ratio took up the whole value, as "13:2" does, giving 6.5.
                if (value.cursor == value.end) cwu_printf_c("      far=%g\n", far);
            }
        }
    }
    return 0;
}
