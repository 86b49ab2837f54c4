/*
 * Keeps a text in one heap block that grows as bytes are appended, inserted, formatted or loaded
 * from a file. Growth goes through _sb_resize, which moves the text into a new block and frees the
 * old one, so a pointer from cwu_sb_c_ptr holds only until the next call that changes the buffer.
 * Failed allocations and impossible sizes stop the program, while bad ranges and file errors come
 * back as codes with the text unchanged.
 */
#include "cwutil_sb.h"
#include "cwutil_err.h"
#include "cwutil_locale.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "cwutil_obj.h"
#include "cwutil_str.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A multiple of 4096, so rounding an allowed size up to a whole 4096-byte step still fits int32_t.
static const int64_t SB_MAX_SIZE = 0x7ffff000;

cwu_sb *cwu_sb_create(void) {
    cwu_sb *sb = static_cast<cwu_sb *>(calloc(1, sizeof(cwu_sb)));
    if (!sb) CWU_FATAL(CWU_ERR_SYSTEM, "calloc error");
    return sb;
}

void cwu_sb_free(cwu_sb *sb) {
    if (!sb) return;
    free(sb->buff);
    free(sb);
}

// 100 gives 128, 129 gives 256, 4097 gives 8192. The steps do not grow with the content, so
// building a long text from tiny appends copies it again for every 4096 bytes added; a resize up
// front avoids that.
static int32_t _round_capacity(int64_t size) {
    if (size < 128) return 128;
    if (size < 4096) return int32_t((size + 127) & ~int64_t(127));
    return int32_t((size + 4095) & ~int64_t(4095));
}

// Sizes are taken as 64-bit so that a sum that overflows 32 bits is caught by
// the same limit instead of wrapping.
static void _sb_resize(cwu_sb *sb, int64_t size) {
    if (size < 0 || size > SB_MAX_SIZE)
        CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "cwu_sb_resize: size %lld not allowed",
                  (long long)size);
    if (size == 0) {
        free(sb->buff);
        sb->buff = nullptr;
        sb->len = 0;
        sb->max = 0;
        return;
    }
    int32_t cap = _round_capacity(size);
    char *nb = static_cast<char *>(malloc(size_t(cap)));
    if (!nb) CWU_FATAL(CWU_ERR_SYSTEM, "malloc error");
    if (sb->buff) {
        // Shrinking below the content cuts it: len 300 with size 100 gives cap 128 and keeps 127
        // bytes.
        int32_t keep = sb->len < cap ? sb->len : cap - 1;
        memcpy(nb, sb->buff, size_t(keep));
        nb[keep] = '\0';
        free(sb->buff);
        sb->len = keep;
    } else {
        CWU_ASSERT(sb->max == 0);
        nb[0] = '\0';
        sb->len = 0;
    }
    sb->buff = nb;
    sb->max = cap;
}

void cwu_sb_resize(cwu_sb *sb, int32_t size) {
    _sb_resize(sb, size);
}

// Appends n bytes known to be there. The bytes may lie inside the buffer
// itself (appending a part of the text to itself): their offset is kept across
// the growth.
static void _append_bytes(cwu_sb *sb, const char *bytes, int32_t n) {
    if (n <= 0) return;
    // The >= reserves a byte for the terminator: with max 128 and len 100, 27 bytes fit and 28
    // force a growth. A null buffer has no room at all and so gets its first block here.
    if (n >= sb->max - sb->len) {
        bool inside = sb->buff && bytes >= sb->buff && bytes < sb->buff + sb->max;
        ptrdiff_t off = inside ? bytes - sb->buff : 0;
        _sb_resize(sb, int64_t(sb->len) + n + 1);
        if (inside) bytes = sb->buff + off;
    }
    memmove(sb->buff + sb->len, bytes, size_t(n));
    sb->len += n;
    sb->buff[sb->len] = '\0';
    CWU_ASSERT(sb->len < sb->max);
}

void cwu_sb_append(cwu_sb *sb, const char *text) {
    if (!text) return;
    _append_bytes(sb, text, cwu_str_len(text));
}

void cwu_sb_append_n(cwu_sb *sb, const char *text, int32_t n) {
    if (!text || n <= 0) return;
    _append_bytes(sb, text, int32_t(strnlen(text, size_t(n))));
}

void cwu_sb_append_f(cwu_sb *sb, const char *format, ...) {
    va_list ap, ap2;
    va_start(ap, format);
    // The first formatting uses up ap, so the second pass for long results needs its own copy.
    va_copy(ap2, ap);
    char small[4096];
    int n = cwu_vsnprintf_c(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "cwu_sb_append_f: cannot format");
    }
    if (size_t(n) < sizeof small) {
        va_end(ap2);
        _append_bytes(sb, small, n);
        return;
    }
    // Formatted into a block of its own first: an argument may point into the
    // buffer, which the growth would move.
    char *big = static_cast<char *>(malloc(size_t(n) + 1));
    if (!big) CWU_FATAL(CWU_ERR_SYSTEM, "malloc error");
    cwu_vsnprintf_c(big, size_t(n) + 1, format, ap2);
    va_end(ap2);
    _append_bytes(sb, big, n);
    free(big);
}

int cwu_sb_append_content_of_file(cwu_sb *sb, const char *path) {
    int64_t size = cwu_get_file_size(path);
    if (size < 0) return CWU_ERR_PASS(int(size), "cannot load %s", path);
    // Checked here so that a huge file gives an error code; _sb_resize would stop the program for
    // the same size.
    if (int64_t(sb->len) + size >= SB_MAX_SIZE)
        return CWU_ERR(CWU_ERR_SYSTEM, "file %s too big", path);
    cwu_unique_file file(fopen(path, "rb"));
    if (!file) return CWU_ERR(cwu_err_from_errno(), "cannot open %s", path);
    // Tested only after the open, so an empty file that cannot be opened still reports an error.
    // Returning now also avoids writing a terminator through a null buffer.
    if (size == 0) return 0;
    if (size >= sb->max - sb->len) _sb_resize(sb, int64_t(sb->len) + size + 1);
    int64_t got = cwu_fread_fully_64(file.get(), sb->buff + sb->len, size);
    file.reset();
    if (got != size) {
        // Keep the text as it was; the read may have written past the end.
        sb->buff[sb->len] = '\0';
        if (got < 0) return CWU_ERR_PASS(int(got), "file %s read error", path);
        // The file shrank between the size query and the read.
        return CWU_ERR(CWU_ERR_IO, "file %s read error", path);
    }
    // len moves only after a complete read. If the file has grown since its size was taken, the
    // extra bytes are left out.
    sb->len += int32_t(size);
    sb->buff[sb->len] = '\0';
    return 0;
}

void cwu_sb_clear(cwu_sb *sb) {
    sb->len = 0;
    if (sb->buff) {
        CWU_ASSERT(sb->max > 0);
        sb->buff[0] = '\0';
    }
}

void cwu_sb_compact(cwu_sb *sb) {
    if (sb->len > 0)
        _sb_resize(sb, int64_t(sb->len) + 1);
    else
        _sb_resize(sb, 0);
}

int cwu_sb_remove(cwu_sb *sb, int32_t from, int32_t to) {
    if (from < 0 || to < from || to > sb->len)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad range %d..%d of %d bytes", from, to, sb->len);
    if (from == to) return 0;
    CWU_ASSERT(sb->buff != NULL);
    // The + 1 carries the terminator along: removing 1..3 from "abcdef" moves "def" and its zero,
    // giving "adef".
    memmove(sb->buff + from, sb->buff + to, size_t(sb->len - to) + 1);
    sb->len -= to - from;
    return 0;
}

int cwu_sb_insert_n(cwu_sb *sb, int32_t pos, const char *bytes, int32_t n) {
    if (pos < 0 || pos > sb->len || !bytes || n < 0)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "cannot insert %d bytes at %d of %d", n, pos,
                       sb->len);
    if (n == 0) return 0;
    // Bytes from the buffer itself are copied out first: the growth and the
    // move of the tail would change them.
    char *copy = nullptr;
    if (sb->buff && bytes < sb->buff + sb->max && bytes + n > sb->buff) {
        copy = static_cast<char *>(malloc(size_t(n)));
        if (!copy) CWU_FATAL(CWU_ERR_SYSTEM, "malloc error");
        memcpy(copy, bytes, size_t(n));
        bytes = copy;
    }
    if (n >= sb->max - sb->len) _sb_resize(sb, int64_t(sb->len) + n + 1);
    // Opens the gap, terminator included: inserting 2 bytes at 2 into "abef" first moves "ef" to
    // index 4.
    memmove(sb->buff + pos + n, sb->buff + pos, size_t(sb->len - pos) + 1);
    memcpy(sb->buff + pos, bytes, size_t(n));
    sb->len += n;
    free(copy);
    return 0;
}

int cwu_sb_find(const cwu_sb *sb, int32_t from, const char *text) {
    if (!text || from < 0 || from > sb->len)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "cannot search from %d of %d", from, sb->len);
    int32_t n = cwu_str_len(text);
    // Also covers the null buffer: with len 0 a non-empty text is always too long, so memmem is
    // not reached.
    if (n > sb->len) return -1;
    if (n == 0) return 0;
    const void *hit = memmem(sb->buff + from, size_t(sb->len - from), text, size_t(n));
    return hit ? int(static_cast<const char *>(hit) - sb->buff) : -1;
}

const char *cwu_sb_c_ptr(const cwu_sb *sb) {
    if (!sb->buff) {
        CWU_ASSERT(sb->len == 0);
        CWU_ASSERT(sb->max == 0);
        return "";
    }
    return sb->buff;
}

int32_t cwu_sb_len(const cwu_sb *sb) {
    CWU_ASSERT((sb->len < sb->max) || ((sb->len == 0) && (sb->max == 0)));
    return sb->len;
}
