// libFuzzer target: the JSON tokenizer over arbitrary bytes. Every step must
// stay inside the (unterminated) buffer and make progress until END or
// UNDEFINED.
#include "cwutil_json.h"
#include "cwutil_obj.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 0x7fffffff) return 0;
    // One byte is allocated for an empty input because malloc(0) may return null, and the cursor
    // checks need a real pointer.
    char *buf = static_cast<char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    cwu_json json;
    cwu_json_init_with_buf(&json, buf, size);
    const char *end = buf + size;
    for (size_t steps = 0;; steps++) {
        // Each step that does not end the loop moves the cursor at least one byte, so a tokenizer
        // that works cannot reach this bound.
        CWU_ASSERT(steps <= size + 1);
        const char *before = json.cursor;
        int e = cwu_json_next(&json);
        CWU_ASSERT(json.cursor >= buf && json.cursor <= end);
        if (e == CWU_JSON_ELEM_END || e == CWU_JSON_ELEM_UNDEFINED) break;
        CWU_ASSERT(json.cursor > before);
        if (e == CWU_JSON_ELEM_KEY || e == CWU_JSON_ELEM_STR) {
            // The element's range is checked before cwu_json_str reads it. The text returned is
            // the caller's to free.
            CWU_ASSERT(json.e_beg >= buf && json.e_end <= end && json.e_beg <= json.e_end);
            free(cwu_json_str(&json));
        } else if (e == CWU_JSON_ELEM_INT) {
            (void)cwu_json_i64(&json);
            (void)cwu_json_f64(&json);
        } else if (e == CWU_JSON_ELEM_REAL) {
            (void)cwu_json_f64(&json);
        }
    }
    free(buf);
    return 0;
}
