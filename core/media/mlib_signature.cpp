// The light file signature: CRC-32 over a file's size, head and tail.
#include "mlib.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cwutil_err.h"
#include "cwutil_holders.h"
#include "cwutil_math.h"

namespace {

// The head and tail sizes decide which bytes are covered, so changing them changes the signatures
// of larger files. BLOCK only sets how much is read at a time.
constexpr int64_t HEAD_MAX = 1048576;
constexpr int64_t TAIL_MAX = 126976;
constexpr size_t BLOCK = 65536;

} // namespace

// Returns the bytes read, 0 at the end of the file or a negative error; a read interrupted by a
// signal is repeated.
static int64_t _pread_at(void *ctx, int64_t pos, void *buf, size_t n) {
    const int fd = *static_cast<int *>(ctx);
    for (;;) {
        const ssize_t got = pread(fd, buf, n, off_t(pos));
        if (got >= 0) return got;
        if (errno != EINTR) return CWU_ERR(cwu_err_from_errno(), "pread()");
    }
}

int _mlib_file_signature_read(int64_t size, mlib_read_at_fn read_at, void *ctx, const char *path,
                              uint32_t *out) {
    if (size < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad size of file %s", path);
    uint32_t crc = 0xFFFFFFFF;
    unsigned char size_bytes[8];
    // Lowest byte first on any machine, so the signature does not depend on the byte order.
    for (int i = 0; i < 8; i++)
        size_bytes[i] = (unsigned char)(uint64_t(size) >> (8 * i));
    crc = cwu_crc32_update(crc, size_bytes, 8);
    const int64_t head = size < HEAD_MAX ? size : HEAD_MAX;
    // The tail never overlaps the head. With 1100000 bytes it starts at 1048576, so the whole file
    // is read once; with 2000000 it starts at 1873024 and the middle is skipped. Up to HEAD_MAX it
    // is empty.
    const int64_t tail_start = size - TAIL_MAX > head ? size - TAIL_MAX : head;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[BLOCK]);
    // Each part is read at its own position: a failed read is the file's
    // error, and the tail can never be taken from where the head ended.
    auto read_range = [&](int64_t from, int64_t to) -> int {
        for (int64_t pos = from; pos < to;) {
            const size_t n = size_t(to - pos < int64_t(BLOCK) ? to - pos : int64_t(BLOCK));
            const int64_t got = read_at(ctx, pos, buf.get(), n);
            if (got < 0)
                return CWU_ERR_PASS(int(got), "cannot read file %s at %lld", path, (long long)pos);
            // The file ended before the given size, as when it shrinks meanwhile; without this
            // check the loop would never end.
            if (got == 0) return CWU_ERR(CWU_ERR_IO, "inconsistent size in file %s", path);
            crc = cwu_crc32_update(crc, buf.get(), size_t(got));
            // A short read is fine: the next one goes on where it stopped.
            pos += got;
        }
        return 0;
    };
    int rc = read_range(0, head);
    if (rc == 0) rc = read_range(tail_start, size);
    if (rc < 0) return rc;
    *out = ~crc;
    return 0;
}

int mlib_file_signature_lite(const char *path, uint32_t *out) {
    cwu_unique_fd f(open(path, O_RDONLY | O_CLOEXEC));
    // A plain copy whose address serves as the read context; f keeps ownership and closes the file
    // on every return.
    int fd = f.get();
    if (fd < 0) return CWU_ERR(cwu_err_from_errno(), "cannot open file %s", path);
    struct stat st;
    if (fstat(fd, &st) != 0) return CWU_ERR(cwu_err_from_errno(), "cannot get size of file %s", path);
    return _mlib_file_signature_read(int64_t(st.st_size), _pread_at, &fd, path, out);
}
