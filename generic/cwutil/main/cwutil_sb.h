// cwu_sb: a growable text buffer (HTTP responses, listings, paths, file
// contents). Either buff is null with len = max = 0, or len < max and
// buff[len] is the terminator.
#pragma once

#include <cstdint>

struct cwu_sb {
    char *buff;
    int32_t len;
    int32_t max;
};

cwu_sb *cwu_sb_create(void);
void cwu_sb_free(cwu_sb *sb);

// Sets the capacity for size bytes (rounded up: 128 below 128, multiples of
// 128 below 4096, multiples of 4096 above), moving the content into a new
// block and cutting it to capacity - 1 bytes. Size 0 frees the buffer.
void cwu_sb_resize(cwu_sb *sb, int32_t size);

void cwu_sb_append(cwu_sb *sb, const char *text);
// Appends at most n bytes of the text, stopping at its end.
void cwu_sb_append_n(cwu_sb *sb, const char *text, int32_t n);
void cwu_sb_append_f(cwu_sb *sb, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends the whole content of a file; 0 or an error code, the text unchanged
// on error.
[[nodiscard]] int cwu_sb_append_content_of_file(cwu_sb *sb, const char *path);

void cwu_sb_clear(cwu_sb *sb);
// Gives back the capacity beyond the content (frees it when empty).
void cwu_sb_compact(cwu_sb *sb);
// Removes the bytes [from, to); 0 or CWU_ERR_ILLEGAL_ARGUMENT for a bad range.
[[nodiscard]] int cwu_sb_remove(cwu_sb *sb, int32_t from, int32_t to);
// Inserts n bytes at pos; 0 or CWU_ERR_ILLEGAL_ARGUMENT for a bad position or arguments.
[[nodiscard]] int cwu_sb_insert_n(cwu_sb *sb, int32_t pos, const char *bytes, int32_t n);
// The first index >= from where the text occurs, -1 when it does not, CWU_ERR_ILLEGAL_ARGUMENT
// for a null text or a start outside the content.
int cwu_sb_find(const cwu_sb *sb, int32_t from, const char *text);

// The text, or an empty text when there is no buffer yet.
const char *cwu_sb_c_ptr(const cwu_sb *sb);
int32_t cwu_sb_len(const cwu_sb *sb);
