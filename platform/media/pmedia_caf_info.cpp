// The CAF information chunk.
#include "pmedia_caf_info.h"

#include "pmedia.h"
#include "pmedia_bytes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Walks the chunks of a CAF file in order, checking each size against the file's length, until it
// meets the first info chunk. That payload is read whole and split into key and value texts, which
// go to the callback after the last one has been checked. The texts point into a local buffer that
// is freed on return, so a callback must copy what it keeps.
constexpr int64_t FILE_HEADER = 8;
// Four bytes of type and eight of size. The head buffer has this length and so holds the shorter
// file header as well.
constexpr int64_t CHUNK_HEADER = 12;

// Returns the error code so that callers can fail in one statement; a null or zero-sized message
// is skipped.
__attribute__((format(printf, 3, 4))) int _fail(char *message, size_t size, const char *format,
                                                ...) {
    if (message && size) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, size, format, args);
        va_end(args);
    }
    return PMEDIA_ERR_OPEN;
}

// Seeks from the start on each call, so no read depends on where the last one stopped. A short
// read counts as failure.
bool _read_at(FILE *f, int64_t pos, void *buf, size_t n) {
    return fseeko(f, pos, SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
}

} // namespace

int pmedia_caf_read_info(const char *path, pmedia_caf_info_fn entry, void *context, char *message,
                         size_t message_size) {
    // Without blocking: a FIFO in the file's place must not hold the caller.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return _fail(message, message_size, "cannot open %s", path);
    struct stat st;
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return _fail(message, message_size, "not a regular file: %s", path);
    }
    // On success the stream owns the descriptor and closes it; just a failed fdopen leaves it to
    // be closed by hand.
    pmedia_unique_file f(fdopen(fd, "rb"));
    if (!f) {
        close(fd);
        return _fail(message, message_size, "cannot open %s", path);
    }
    const int64_t file_size = st.st_size;
    unsigned char head[CHUNK_HEADER];
    if (!_read_at(f.get(), 0, head, FILE_HEADER) || memcmp(head, "caff", 4) != 0 ||
        pmedia_read_be(head + 4, 2) != 1)
        return _fail(message, message_size, "not a caf file: %s", path);
    // A sound file ends with pos exactly at file_size; 1 to 11 bytes left over are a truncated
    // header.
    for (int64_t pos = FILE_HEADER; pos < file_size;) {
        if (file_size - pos < CHUNK_HEADER || !_read_at(f.get(), pos, head, CHUNK_HEADER))
            return _fail(message, message_size, "truncated chunk header at %lld",
                         static_cast<long long>(pos));
        // A size with its top bit set turns negative here and is refused below, unless it is the
        // -1 of a data chunk.
        const int64_t size = static_cast<int64_t>(pmedia_read_be(head + 4, 8));
        const int64_t body = pos + CHUNK_HEADER;
        // Only the audio data may run to the end of the file with size -1.
        if (size == -1 && memcmp(head, "data", 4) == 0) return 0;
        // Compared with the bytes left, because body + size could overflow for a huge size.
        if (size < 0 || size > file_size - body)
            return _fail(message, message_size, "chunk size %lld out of the file",
                         static_cast<long long>(size));
        if (memcmp(head, "info", 4) == 0) {
            // The count alone takes 4 bytes, and the upper limit bounds the allocation.
            if (size < 4 || size > PMEDIA_CAF_INFO_MAX)
                return _fail(message, message_size, "info chunk of %lld bytes",
                             static_cast<long long>(size));
            // One zero byte more than the chunk. The searches below stop at end, so it cannot pass
            // for a missing terminator.
            std::vector<char> payload(static_cast<size_t>(size) + 1, 0);
            if (!_read_at(f.get(), body, payload.data(), static_cast<size_t>(size)))
                return _fail(message, message_size, "cannot read the info chunk");
            // Not trusted for an allocation: each pair uses at least two bytes, so a count too
            // large runs into end and fails.
            const uint64_t count =
                pmedia_read_be(reinterpret_cast<unsigned char *>(payload.data()), 4);
            // Every pair is checked before the first is handed out.
            std::vector<std::pair<const char *, const char *>> pairs;
            // Offset of the next text, first past the count. With the pair "a" and "bc" it goes
            // from 4 to 6 and then to 9.
            size_t at = 4;
            const size_t end = static_cast<size_t>(size);
            for (uint64_t i = 0; i < count; i++) {
                if (at >= end) return _fail(message, message_size, "malformed info chunk");
                const char *key = payload.data() + at;
                const void *key_end = memchr(key, 0, end - at);
                if (!key_end) return _fail(message, message_size, "malformed info chunk");
                at = static_cast<size_t>(static_cast<const char *>(key_end) - payload.data()) + 1;
                const char *value = payload.data() + at;
                // The key's terminator may be the last byte, which leaves nothing to search for a
                // value.
                const void *value_end = at < end ? memchr(value, 0, end - at) : nullptr;
                if (!value_end) return _fail(message, message_size, "malformed info chunk");
                at = static_cast<size_t>(static_cast<const char *>(value_end) - payload.data()) + 1;
                pairs.emplace_back(key, value);
            }
            // Repeated keys are passed on as they stand, and bytes after the last counted pair are
            // ignored.
            for (const auto &p : pairs)
                entry(context, p.first, p.second);
            return 1;
        }
        // Even an empty chunk moves pos on by its 12-byte header, so the walk ends.
        pos = body + size;
    }
    return 0;
}
