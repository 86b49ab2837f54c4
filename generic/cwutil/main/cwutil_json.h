// A pull tokenizer over a JSON text held in memory. Each call returns the next
// element kind and marks where its text lies; the caller keeps its own state
// (which key it is under, how deep it is). It builds no tree and checks the
// grammar only as far as each step needs; a byte that starts no element gives
// CWU_JSON_ELEM_UNDEFINED, which callers turn into their own error.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    CWU_JSON_ELEM_UNDEFINED = -1,
    CWU_JSON_ELEM_END = 0,
    CWU_JSON_ELEM_KEY = 1,
    CWU_JSON_ELEM_STR = 2,
    CWU_JSON_ELEM_INT = 3,
    CWU_JSON_ELEM_REAL = 4,
    CWU_JSON_ELEM_OBJ = 5,
    CWU_JSON_ELEM_ARRAY = 6,
    CWU_JSON_ELEM_OBJ_END = 7,
    CWU_JSON_ELEM_ARRAY_END = 8,
    CWU_JSON_ELEM_TRUE = 9,
    CWU_JSON_ELEM_FALSE = 10,
    CWU_JSON_ELEM_NULL = 11,
};

// Caller-owned tokenizer state. The text is neither copied nor terminated.
struct cwu_json {
    int32_t elem;       // kind of the last element returned
    int32_t level;      // nesting depth of the last element
    const char *buffer; // the JSON text
    int32_t size;       // its length in bytes
    const char *cursor; // where the next call starts
    const char *e_beg;  // start of the element's text (strings: after the quote)
    const char *e_end;  // end of the element's text (strings: the closing quote)
};

// Clears the record and sets buffer, size and cursor (size < 0x7fffffff).
void cwu_json_init_with_buf(cwu_json *json, const char *text, size_t size);
// Moves the cursor back to the buffer start; kind and level stay.
void cwu_json_rewind(cwu_json *json);
// Reads the next element; its kind is also stored in json->elem.
int cwu_json_next(cwu_json *json);
// The current KEY or STR with its escapes resolved, as a new heap text.
char *cwu_json_str(cwu_json *json);
// The current INT (strtoll in base 0: "0x" reads hexadecimal, a leading 0 octal).
int64_t cwu_json_i64(cwu_json *json);
// The current INT or REAL as a double.
double cwu_json_f64(cwu_json *json);
// True when the current KEY or STR resolves to the text.
bool cwu_json_str_equals(cwu_json *json, const char *text);
// Reads to the end, printing one line per element on the standard output.
void cwu_json_dump(cwu_json *json);
