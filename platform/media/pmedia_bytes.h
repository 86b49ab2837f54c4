// Byte-level helpers shared by the file readers and writers of this layer:
// an owned stream and big-endian integers at a position.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct pmedia_fclose_deleter {
    void operator()(FILE *f) const { fclose(f); }
};
// A stream from fopen or fdopen, closed on every path out.
using pmedia_unique_file = std::unique_ptr<FILE, pmedia_fclose_deleter>;

// The big-endian unsigned integer in the n bytes (up to 8) at p.
inline uint64_t pmedia_read_be(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

// Writes the low n bytes (up to 8) of v at p, most significant first.
inline void pmedia_write_be(uint8_t *p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--, v >>= 8)
        p[i] = uint8_t(v);
}
