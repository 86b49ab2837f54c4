/*
 * Creates string objects in two layouts that readers use alike through str. Copied and formatted
 * texts get a block with inline room from _cwu_string_create and are then written into that room.
 * A text used in place gets a bare record whose str is redirected to it, and a different dealloc
 * function when the object is to own the text.
 */
#include "cwutil_string.h"
#include "cwutil_err.h"
#include "cwutil_locale.h"
#include "cwutil_str.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const cwu_class cwu_string_class = {"cwu_string", &cwu_obj_class};

static char *_inline_storage(cwu_string *s) {
    return reinterpret_cast<char *>(s + 1);
}

cwu_string *_cwu_string_create(size_t n) {
    if (n > 0x7fffffffu) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "cannot alloc cwu_string object");
    cwu_string *s = static_cast<cwu_string *>(
        cwu_obj_alloc(sizeof(cwu_string) + n, "cannot alloc cwu_string object"));
    cwu_obj_init(&s->z);
    s->z.clazz = &cwu_string_class;
    if (n > 0) {
        char *storage = _inline_storage(s);
        storage[0] = '\0';
        s->str = storage;
    } else {
        s->str = nullptr;
    }
    return s;
}

cwu_string *cwu_string_create(const char *text) {
    if (!text) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "cannot create cwu_string with NULL content");
    // The terminator is counted, so even an empty text asks for one byte and gets a non-null str.
    size_t n = size_t(cwu_str_len(text)) + 1;
    cwu_string *s = _cwu_string_create(n);
    memcpy(_inline_storage(s), text, n);
    return s;
}

cwu_string *cwu_string_create_f(const char *format, ...) {
    va_list ap, ap2;
    va_start(ap, format);
    // The measuring pass uses up ap, so the writing pass needs its own copy of the arguments.
    va_copy(ap2, ap);
    int n = cwu_vsnprintf_c(nullptr, 0, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "cannot create cwu_string with given format");
    }
    cwu_string *s = _cwu_string_create(size_t(n) + 1);
    int m = cwu_vsnprintf_c(_inline_storage(s), size_t(n) + 1, format, ap2);
    va_end(ap2);
    // The lengths can differ if an argument's text changes between the passes. The write itself is
    // bounded by n + 1.
    if (m != n) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "cannot create cwu_string with given format");
    return s;
}

static void _cwu_string_dealloc_text(void *obj) {
    cwu_string *s = static_cast<cwu_string *>(obj);
    // The text goes first because its pointer is stored in the record that cwu_obj_free gives
    // back. It must come from malloc or a relative, as free is used on it.
    free(const_cast<char *>(s->str));
    s->str = nullptr;
    cwu_obj_free(s);
}

cwu_string *cwu_string_create_no_copy(char *text, bool free_text) {
    if (!text) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "cannot create cwu_string with NULL content");
    cwu_string *s = _cwu_string_create(0);
    s->str = text;
    // Without free_text the dealloc set up by cwu_obj_init stays, and the text is left to the
    // caller.
    if (free_text) s->z.dealloc = _cwu_string_dealloc_text;
    return s;
}
