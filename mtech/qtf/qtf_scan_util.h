// Helpers shared by the atom parsers of qtf_scan (not for other modules).
#pragma once

#include "qtf_scan.h"
#include "qtf_window.h"

#include <cstddef>
#include <type_traits>

// Reads n (1 to 8) big-endian bytes at the stream's position.
[[nodiscard]] int _qtf_read_be(FILE *f, int n, uint64_t *value);
// -1030 with message when the atom is not of the given kind.
[[nodiscard]] int _qtf_check_kind(const qtf_atom *atom, int32_t fourcc, const char *message);
// -1033 when the atom's data is shorter than needed bytes, so that a parser
// never reads its fixed fields out of the next atom.
[[nodiscard]] int _qtf_check_fits(const qtf_atom *atom, int64_t needed);
// Bytes of the atom's data from pos to its end.
static inline int64_t _qtf_bytes_left(const qtf_atom *atom, int64_t pos) {
    return atom->offset + atom->size - pos;
}

// A read position in an atom's file; each read advances it.
struct qtf_cur {
    FILE *file;
    qtf_window *window;
    int64_t pos;
    int64_t limit; // how far a window filled for a read may take in
};

static inline qtf_cur _qtf_cur_at(const qtf_atom *atom, int64_t pos) {
    return qtf_cur{atom->file, atom->window, pos, atom->offset + atom->size};
}
[[nodiscard]] int _qtf_cur_read(qtf_cur *c, void *buf, size_t n);
// The readers below through the window's buffer when it holds the bytes,
// else through _qtf_cur_read; a failed read sets the value to 0.
[[nodiscard]] int _qtf_cur_i8_read(qtf_cur *c, uint8_t *out);
[[nodiscard]] int _qtf_cur_i16_read(qtf_cur *c, int16_t *out);
[[nodiscard]] int _qtf_cur_i32_read(qtf_cur *c, int32_t *out);
[[nodiscard]] int _qtf_cur_i64_read(qtf_cur *c, int64_t *out);

static inline uint32_t _qtf_be32(const uint8_t *b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
static inline uint64_t _qtf_be64(const uint8_t *b) {
    return uint64_t(_qtf_be32(b)) << 32 | _qtf_be32(b + 4);
}

// One big-endian integer of T's width from the window's buffer when it holds
// it (the cursor then moves past it), else false.
template <typename T> static inline bool _qtf_cur_peek(qtf_cur *c, T *out) {
    const uint8_t *b = qtf_window_peek(c->window, c->pos, sizeof(T));
    if (!b) return false;
    std::make_unsigned_t<T> v = 0;
    for (size_t i = 0; i < sizeof(T); i++)
        v = std::make_unsigned_t<T>(v << 8 | b[i]);
    *out = T(v);
    c->pos += int64_t(sizeof(T));
    return true;
}

// Big-endian readers.
[[nodiscard]] static inline int _qtf_cur_i8(qtf_cur *c, uint8_t *out) {
    return _qtf_cur_peek(c, out) ? 0 : _qtf_cur_i8_read(c, out);
}
[[nodiscard]] static inline int _qtf_cur_i16(qtf_cur *c, int16_t *out) {
    return _qtf_cur_peek(c, out) ? 0 : _qtf_cur_i16_read(c, out);
}
[[nodiscard]] static inline int _qtf_cur_i32(qtf_cur *c, int32_t *out) {
    return _qtf_cur_peek(c, out) ? 0 : _qtf_cur_i32_read(c, out);
}
[[nodiscard]] static inline int _qtf_cur_i64(qtf_cur *c, int64_t *out) {
    return _qtf_cur_peek(c, out) ? 0 : _qtf_cur_i64_read(c, out);
}
// Reads count big-endian 32-bit words at the cursor in one read into words,
// in host order.
[[nodiscard]] int _qtf_cur_words(qtf_cur *c, int32_t *words, size_t count);
