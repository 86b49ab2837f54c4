/*
 * Splits a JSON text in memory into elements, one per call, and turns the text of the current
 * element into a string or number on request. A step skips blanks, chooses a scanner by the first
 * byte, marks the element with e_beg and e_end, and moves the cursor past it. The comma or colon
 * after a value or key is consumed together with it, so the next step starts at an element. The
 * value readers use only those marks and leave the cursor alone, so they can be repeated until the
 * next step. Nesting is kept as a plain count, not as a stack of open brackets.
 */
#include "cwutil_json.h"
#include "cwutil_err.h"
#include "cwutil_locale.h"
#include "cwutil_coding.h"
#include "cwutil_obj.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *_elem_name(int elem) {
    static const char *const names[] = {"UNDEFINED", "END",   "KEY",   "STR",     "INT",
                                        "REAL",      "OBJ",   "ARRAY", "OBJ_END", "ARRAY_END",
                                        "TRUE",      "FALSE", "NULL"};
    if (elem < -1 || elem > 11) return "?";
    // Kinds start at -1, so the table is shifted by one: UNDEFINED (-1) is entry 0 and NULL (11)
    // is entry 12.
    return names[elem + 1];
}

inline bool _is_digit(char c) {
    return c >= '0' && c <= '9';
}

const char *_buffer_end(const cwu_json *json) {
    return json->buffer + json->size;
}

const char *_skip_spaces(const char *p, const char *end) {
    // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative there
    // and pass for a blank.
    while (p < end && static_cast<unsigned char>(*p) <= 32)
        p++;
    return p;
}

// After a value: bytes <= 32 and one "," are consumed.
void _after_value(cwu_json *json) {
    const char *end = _buffer_end(json);
    const char *p = _skip_spaces(json->cursor, end);
    // Only one comma is taken, so "1,,2" gives INT and then UNDEFINED at the second comma. A
    // missing comma goes unnoticed: "1 2" gives two INTs.
    if (p < end && *p == ',') p++;
    json->cursor = p;
}

// A string: e_beg after the opening quote, e_end on the closing quote or at
// the buffer end when the string is not closed; every step stays inside the
// buffer, also for an escape that the buffer end cuts short.
int _scan_string(cwu_json *json, const char *p) {
    const char *end = _buffer_end(json);
    json->e_beg = p;
    while (p < end && *p != '"') {
        if (*p != '\\') {
            p++;
            continue;
        }
        p++; // the backslash
        if (p >= end) break;
        if (*p == 'u') {
            p++;
            for (int i = 0; i < 4 && p < end && cwu_hex_digit_value(*p) >= 0; i++)
                p++;
        } else {
            p++;
        }
    }
    json->e_end = p;
    json->cursor = p < end ? p + 1 : end;
    p = _skip_spaces(json->cursor, end);
    // The colon alone makes a string a KEY; the enclosing bracket is not consulted.
    if (p < end && *p == ':') {
        json->cursor = p + 1;
        return CWU_JSON_ELEM_KEY;
    }
    if (p < end && *p == ',') p++;
    json->cursor = p;
    return CWU_JSON_ELEM_STR;
}

// Takes the longest run shaped like a number without insisting on digits: "-" alone is an INT. A
// point or an exponent makes a REAL, so 1e3 is REAL although its value is whole.
int _scan_number(cwu_json *json, const char *p) {
    const char *end = _buffer_end(json);
    bool real = false;
    json->e_beg = p;
    if (p < end && *p == '-') p++;
    while (p < end && _is_digit(*p))
        p++;
    if (p < end && *p == '.') {
        real = true;
        p++;
        while (p < end && _is_digit(*p))
            p++;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        real = true;
        p++;
        if (p < end && (*p == '+' || *p == '-')) p++;
        while (p < end && _is_digit(*p))
            p++;
    }
    json->e_end = p;
    json->cursor = p;
    _after_value(json);
    return real ? CWU_JSON_ELEM_REAL : CWU_JSON_ELEM_INT;
}

bool _literal(cwu_json *json, const char *p, const char *word) {
    size_t n = strlen(word);
    // The length test comes first so that memcmp stays inside the buffer when the text ends in the
    // middle of a word.
    if (static_cast<size_t>(_buffer_end(json) - p) < n || memcmp(p, word, n) != 0) return false;
    json->e_beg = p;
    json->e_end = p + n;
    json->cursor = p + n;
    _after_value(json);
    return true;
}

int _next(cwu_json *json) {
    const char *end = _buffer_end(json);
    // The level rises one call after the opening bracket but falls with the closing one, so both
    // report the outer level. {"a":1} gives OBJ 0, KEY 1, INT 1, OBJ_END 0.
    if (json->elem == CWU_JSON_ELEM_OBJ || json->elem == CWU_JSON_ELEM_ARRAY) json->level++;
    const char *p = _skip_spaces(json->cursor, end);
    json->cursor = p;
    if (p >= end) return CWU_JSON_ELEM_END;
    switch (*p) {
    case '"':
        return _scan_string(json, p + 1);
    case '{':
    case '[':
        json->e_beg = p;
        json->e_end = p + 1;
        json->cursor = p + 1;
        return *p == '{' ? CWU_JSON_ELEM_OBJ : CWU_JSON_ELEM_ARRAY;
    case '}':
    case ']':
        json->e_beg = p;
        json->e_end = p + 1;
        json->cursor = p + 1;
        _after_value(json);
        json->level--;
        return *p == '}' ? CWU_JSON_ELEM_OBJ_END : CWU_JSON_ELEM_ARRAY_END;
    case 't':
        if (_literal(json, p, "true")) return CWU_JSON_ELEM_TRUE;
        break;
    case 'f':
        if (_literal(json, p, "false")) return CWU_JSON_ELEM_FALSE;
        break;
    case 'n':
        if (_literal(json, p, "null")) return CWU_JSON_ELEM_NULL;
        break;
    default:
        if (*p == '-' || _is_digit(*p)) return _scan_number(json, p);
        break;
    }
    // The cursor stays on the byte that starts no element, so further calls return UNDEFINED
    // again.
    return CWU_JSON_ELEM_UNDEFINED;
}

// Hands the current number text, terminated, to a C-locale reader. Short texts
// use a stack copy; longer ones a heap copy, so that any length reads right.
template <typename T, typename F> T _with_number_text(cwu_json *json, F read) {
    CWU_ASSERT(json->e_beg);
    size_t n = static_cast<size_t>(json->e_end - json->e_beg);
    char local[1024];
    char *text = local;
    // Up to 1023 bytes fit the local array with their terminator. The copy is needed because the
    // readers stop at a zero byte, which the JSON text need not have.
    if (n >= sizeof local)
        text = static_cast<char *>(cwu_obj_alloc(n + 1, "cannot alloc json number text"));
    memcpy(text, json->e_beg, n);
    text[n] = 0;
    T v = read(text);
    if (text != local) free(text);
    return v;
}

} // namespace

void cwu_json_init_with_buf(cwu_json *json, const char *text, size_t size) {
    CWU_ASSERT(size < 0x7fffffff);
    memset(json, 0, sizeof *json);
    // END is not an opening kind, so the first step leaves the level at 0.
    json->elem = CWU_JSON_ELEM_END;
    json->level = 0;
    json->buffer = text;
    json->size = static_cast<int32_t>(size);
    json->cursor = text;
}

void cwu_json_rewind(cwu_json *json) {
    // After a balanced text was read to END the level is 0 again, and a second pass reports the
    // same levels as the first.
    json->cursor = json->buffer;
}

int cwu_json_next(cwu_json *json) {
    // _next reads json->elem as the previous kind to adjust the level, so the new kind is stored
    // only after it returns.
    json->elem = _next(json);
    return json->elem;
}

char *cwu_json_str(cwu_json *json) {
    CWU_ASSERT(json->elem == CWU_JSON_ELEM_KEY || json->elem == CWU_JSON_ELEM_STR);
    const char *p = json->e_beg;
    const char *end = json->e_end;
    // Resolving never lengthens the text, so its raw length bounds the result.
    char *out = static_cast<char *>(
        cwu_obj_alloc(static_cast<size_t>(end - p) + 1, "cannot alloc json string"));
    char *q = out;
    while (p < end) {
        if (*p != '\\') {
            *q++ = *p++;
            continue;
        }
        p++;
        if (p >= end) break; // a backslash at the very end ends the text
        char c = *p++;
        switch (c) {
        case 'b':
            *q++ = '\b';
            break;
        case 'f':
            *q++ = '\f';
            break;
        case 'n':
            *q++ = '\n';
            break;
        case 'r':
            *q++ = '\r';
            break;
        case 't':
            *q++ = '\t';
            break;
        case 'u': {
            // No Unicode decoding: a code point other than 0 becomes "?".
            int value = 0;
            int digit;
            for (int i = 0; i < 4 && p < end && (digit = cwu_hex_digit_value(*p)) >= 0; i++, p++)
                value = value * 16 + digit;
            if (value != 0) *q++ = '?';
            break;
        }
        // Covers the escaped quote, backslash and slash; an unknown escape keeps its letter
        // without the backslash.
        default:
            *q++ = c;
            break;
        }
    }
    *q = 0;
    return out;
}

int64_t cwu_json_i64(cwu_json *json) {
    CWU_ASSERT(json->elem == CWU_JSON_ELEM_INT);
    return _with_number_text<int64_t>(json, [](const char *text) -> int64_t {
        // A value out of range is clamped by strtoll to the nearest int64_t limit.
        return strtoll_l(text, nullptr, 0, cwu_c_locale());
    });
}

// Reads decimal even where cwu_json_i64 reads octal: the INT 010 is 10.0 here and 8 there.
double cwu_json_f64(cwu_json *json) {
    CWU_ASSERT(json->elem == CWU_JSON_ELEM_INT || json->elem == CWU_JSON_ELEM_REAL);
    return _with_number_text<double>(
        json, [](const char *text) { return strtod_l(text, nullptr, cwu_c_locale()); });
}

bool cwu_json_str_equals(cwu_json *json, const char *text) {
    // Other kinds give false instead of reaching the assertion in cwu_json_str, so callers may
    // test whatever element is current.
    if (json->elem != CWU_JSON_ELEM_KEY && json->elem != CWU_JSON_ELEM_STR) return false;
    char *s = cwu_json_str(json);
    bool equal = strcmp(s, text) == 0;
    free(s);
    return equal;
}

void cwu_json_dump(cwu_json *json) {
    for (;;) {
        int e = cwu_json_next(json);
        const char *name = _elem_name(e);
        if (e == CWU_JSON_ELEM_KEY || e == CWU_JSON_ELEM_STR) {
            char *s = cwu_json_str(json);
            printf("level=%d e=%s val=%s\n", json->level, name, s);
            free(s);
        } else if (e == CWU_JSON_ELEM_INT) {
            printf("level=%d e=%s val=%lld\n", json->level, name,
                   static_cast<long long>(cwu_json_i64(json)));
        } else if (e == CWU_JSON_ELEM_REAL) {
            cwu_printf_c("level=%d e=%s val=%g\n", json->level, name, cwu_json_f64(json));
        } else {
            printf("level=%d e=%s\n", json->level, name);
        }
        // UNDEFINED must end the loop too, since the cursor no longer advances.
        if (e == CWU_JSON_ELEM_END || e == CWU_JSON_ELEM_UNDEFINED) break;
    }
    // At END the cursor is at the buffer end, so bytes are left only after UNDEFINED.
    long rest = static_cast<long>(_buffer_end(json) - json->cursor);
    if (rest > 0) printf("%d bytes unread\n", static_cast<int>(rest));
}
