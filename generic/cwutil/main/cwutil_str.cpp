/*
 * Measures, copies, joins, trims and tests zero-terminated byte texts, and formats them
 * independently of the process locale. The formatting functions all end in cwu_vsnprintf_c, which
 * swaps the calling thread's locale around a single vsnprintf call. cwu_strlcat finds the end of
 * the destination and leaves the bounded copy to cwu_strlcpy. Nothing is remembered between calls.
 */
#include "cwutil_str.h"
#include "cwutil_err.h"
#include "cwutil_locale.h"
#include "cwutil_obj.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int32_t cwu_str_len(const char *text) {
    size_t n = strlen(text);
    if (n > 0x7fffffffu) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "cwu_str_len overflow");
    return int32_t(n);
}

char *cwu_str_dup(const char *text) {
    if (!text) return nullptr;
    char *copy = strdup(text);
    if (!copy) CWU_FATAL(cwu_err_from_errno(), "cannot duplicate text");
    return copy;
}

size_t cwu_strlcpy(char *dst, const char *src, size_t size) {
    size_t n = strlen(src);
    if (size > 0) {
        size_t k = n < size - 1 ? n : size - 1;
        memcpy(dst, src, k);
        dst[k] = '\0';
    }
    return n;
}

size_t cwu_strlcat(char *dst, const char *src, size_t size) {
    size_t off = strnlen(dst, size);
    if (off == size) return size + strlen(src);
    // With dst "ab", src "cde" and size 4, off is 2, the copy has room for "c" and a terminator,
    // and the result is 2 + 3 = 5. A result of at least size tells the caller that the text was
    // cut.
    return off + cwu_strlcpy(dst + off, src, size - off);
}

int cwu_str_catf(char *buf, size_t max, const char *format, ...) {
    size_t off = 0;
    if (max > 0) {
        off = strnlen(buf, max);
        CWU_ASSERT(off < max);
    }
    va_list ap;
    va_start(ap, format);
    // With max 0 the buffer is null and the room is 0, so vsnprintf only counts.
    int ret = cwu_vsnprintf_c(max > 0 ? buf + off : nullptr, max - off, format, ap);
    va_end(ap);
    CWU_ASSERT(ret >= 0);
    return int(off) + ret;
}

void cwu_str_trim_range(const char **begin, const char **end) {
    const char *b = *begin;
    const char *e = *end;
    // Without the unsigned cast, bytes from 0x80 up, as in UTF-8 text, could be negative and be
    // trimmed as if they were blanks.
    while (b < e && (unsigned char)*b <= 32)
        b++;
    while (e > b && (unsigned char)e[-1] <= 32)
        e--;
    *begin = b;
    *end = e;
}

bool cwu_str_starts_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool cwu_str_ends_with(const char *text, const char *suffix) {
    size_t n = strlen(text);
    size_t m = strlen(suffix);
    return m <= n && memcmp(text + n - m, suffix, m) == 0;
}

static size_t _prefix_ci(const char *text, const char *word) {
    size_t i = 0;
    for (; word[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        // Only the text is folded, so word must be in lower case. A text that ends early differs
        // here by its zero byte, which stops the loop.
        if (c != (unsigned char)word[i]) return 0;
    }
    return i;
}

bool cwu_str_to_bool(const char *text, const char **end) {
    static const struct {
        const char *word;
        bool value;
    } words[] = {{"true", true},   {"1", true},  {"yes", true}, {"on", true},
                 {"false", false}, {"0", false}, {"no", false}, {"off", false}};
    if (!text) {
        if (end) *end = nullptr;
        return false;
    }
    for (const auto &w : words) {
        size_t n = _prefix_ci(text, w.word);
        // No word in the table is empty, so 0 can only mean a mismatch. What follows the word is
        // not checked: "once" gives true through "on", with *end at "ce".
        if (n > 0) {
            if (end) *end = text + n;
            return w.value;
        }
    }
    if (end) *end = text;
    return false;
}

int cwu_vsnprintf_c(char *buf, size_t size, const char *format, va_list ap) {
    // uselocale affects the calling thread alone, so other threads keep their locale meanwhile.
    locale_t old = uselocale(cwu_c_locale());
    int n = vsnprintf(buf, size, format, ap);
    uselocale(old);
    return n;
}

int cwu_snprintf_c(char *buf, size_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = cwu_vsnprintf_c(buf, size, format, ap);
    va_end(ap);
    return n;
}
