// Positioned reads through a reader-owned buffer.
#include "qtf_window.h"

#include "cwutil_err.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

// Serves exact reads at absolute positions, small ones from one buffer that is refilled from the
// requested position on a miss. pos and len must describe what buf holds, so a refill sets both
// and a failed one empties the window. The descriptor is borrowed: nothing here closes it.
void qtf_window_init(qtf_window *window, int fd) {
    window->fd = fd;
    window->pos = 0;
    window->len = 0;
}

void qtf_window_drop(qtf_window *window) {
    window->pos = 0;
    window->len = 0;
}

// Up to n bytes at pos (fewer only at the end of the file), or an errno error.
static int64_t _pread_some(int fd, int64_t pos, void *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        // pread may return less than asked: 60 of 100 bytes makes the next call ask for 40 at pos
        // + 60.
        const ssize_t r = pread(fd, static_cast<char *>(buf) + got, n - got, off_t(pos + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return CWU_ERR(errno ? cwu_err_from_errno() : CWU_ERR_IO, "error on qt file read");
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return int64_t(got);
}

static int _short_read(void) {
    return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected end of qt file");
}

int qtf_read_at(FILE *file, qtf_window *window, int64_t pos, void *buf, size_t n, int64_t limit) {
    if (n == 0) return 0;
    if (pos < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative qt file position");
    if (window && pos >= window->pos && pos - window->pos <= window->len &&
        n <= size_t(window->len - (pos - window->pos))) {
        memcpy(buf, window->buf + (pos - window->pos), n);
        return 0;
    }
    const int fd = window ? window->fd : fileno(file);
    if (!window || n > size_t(QTF_WINDOW_SIZE / 2)) {
        const int64_t got = _pread_some(fd, pos, buf, n);
        if (got < 0) return int(got);
        return size_t(got) == n ? 0 : _short_read();
    }
    // With pos 1000 and limit 1200 an 8-byte read fetches 200 bytes; a limit below pos + n still
    // fetches n. n is at most half the buffer here, so fill fits in it.
    int64_t fill = limit - pos < QTF_WINDOW_SIZE ? limit - pos : QTF_WINDOW_SIZE;
    if (fill < int64_t(n)) fill = int64_t(n);
    const int64_t got = _pread_some(fd, pos, window->buf, size_t(fill));
    if (got < 0) {
        // The failed read may already have overwritten part of buf.
        qtf_window_drop(window);
        return int(got);
    }
    window->pos = pos;
    window->len = int32_t(got);
    if (size_t(got) < n) return _short_read();
    memcpy(buf, window->buf, n);
    return 0;
}

int64_t qtf_read_some_at(FILE *file, qtf_window *window, int64_t pos, void *buf, size_t n) {
    if (pos < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative qt file position");
    return _pread_some(window ? window->fd : fileno(file), pos, buf, n);
}
