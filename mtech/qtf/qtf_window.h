// A read window over one movie file: reads at absolute positions with pread,
// never through the stdio stream's position, so cursors over one file never
// disturb each other and a seek costs nothing. Small reads are served from
// one buffer that the owner (the reader of the file) keeps; a read larger
// than half the buffer goes straight to the destination.
//
// A window is used from one thread at a time, like the reader that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bytes fetched at once for small reads: a moof with its trafs, or a whole
// small movie, in one system call.
constexpr int32_t QTF_WINDOW_SIZE = 16384;

struct qtf_window {
    int fd;
    int64_t pos; // file position of buf[0]
    int32_t len; // bytes of buf that hold the file's bytes at pos
    uint8_t buf[QTF_WINDOW_SIZE];
};

void qtf_window_init(qtf_window *window, int fd);
// The n bytes at file position pos when the window holds all of them, else
// null: the header and field readers take them from there without a call.
static inline const uint8_t *qtf_window_peek(const qtf_window *window, int64_t pos, size_t n) {
    if (!window || pos < window->pos) return nullptr;
    const int64_t at = pos - window->pos;
    if (at > window->len || n > size_t(window->len - at)) return nullptr;
    return window->buf + at;
}
// Forgets what the buffer holds: bytes already read may have been rewritten
// by the writer of a growing file.
void qtf_window_drop(qtf_window *window);

// Reads exactly n bytes at pos of the file, through the window when one is
// given, else with one pread on the stream's descriptor: 0, -1033 "unexpected
// end of qt file" when the file ends first, or the errno error. A window
// filled for the read takes in no more than up to limit (the end of the atom
// being read), so that walking small atoms far apart copies little.
[[nodiscard]] int qtf_read_at(FILE *file, qtf_window *window, int64_t pos, void *buf, size_t n,
                              int64_t limit);
// Up to n bytes at pos (fewer only where the file ends), straight from the
// descriptor: the count read, or the errno error.
[[nodiscard]] int64_t qtf_read_some_at(FILE *file, qtf_window *window, int64_t pos, void *buf,
                                       size_t n);
