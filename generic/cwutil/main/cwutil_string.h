// cwu_string: an immutable, reference-counted text object for keeping texts in
// lists and objects. The text either lives in the object's own heap block,
// right behind the record, or is a caller's text used in place.
#pragma once

#include "cwutil_obj.h"

struct cwu_string {
    cwu_obj z;
    const char *str;
    // Inline storage follows the record in the same heap block.
};

extern const cwu_class cwu_string_class;

// A string with room for n inline bytes (starting as an empty text); with
// n = 0, str is null.
cwu_string *_cwu_string_create(size_t n);
// A string holding a copy of the text (a null text is fatal).
cwu_string *cwu_string_create(const char *text);
// A string holding the formatted text, allocated to its exact length.
cwu_string *cwu_string_create_f(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A string that uses the caller's text in place. With free_text set, the
// text is freed with the object; otherwise the caller keeps it alive as long
// as the object.
cwu_string *cwu_string_create_no_copy(char *text, bool free_text);
