// Fuzz target of the NAL unit file readers: the input is a file read as a
// byte stream with start codes, as 32-bit length-prefixed NAL units and as a
// whole file. Every answer must lie inside what was read.
#include "avc.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

static FILE *_file_of(const uint8_t *data, size_t size) {
    int fd = memfd_create("avc_nal_fuzz", 0);
    if (fd < 0) abort();
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    FILE *f = fdopen(fd, "rb");
    if (!f) abort();
    rewind(f);
    return f;
}

typedef int (*_reader)(FILE *, uint8_t **, int32_t *, uint8_t *);

static void _read_all(const uint8_t *data, size_t size, _reader read) {
    FILE *f = _file_of(data, size);
    uint8_t *buf = nullptr;
    int32_t capacity = 0;
    uint8_t end = 0;
    // Each call consumes at least one byte or ends, so size + 2 calls suffice.
    for (size_t calls = 0; calls < size + 2; calls++) {
        int n = read(f, &buf, &capacity, &end);
        if (n < 0 || end) break;
        if (n > capacity || static_cast<size_t>(n) > size) abort();
        if (calls == size + 1) abort(); // never at the end
    }
    free(buf);
    fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    _read_all(data, size, avc_nal_read);
    _read_all(data, size, avc_nal_read_avc1);
    _read_all(data, size, avc_nal_read_full_file);
    return 0;
}
