// Moving FFmpeg's metadata items to where QuickTime keeps them.
//
// FFmpeg writes the QuickTime metadata keys as moov/udta/meta, an ISO full
// box (version and flags before its hdlr). QuickTime readers look for
// moov/meta without them. Both forms hold the same hdlr/keys/ilst atoms, so
// udta{meta{vf, C}} (8 + 12 + |C| bytes) becomes meta{C} followed by a free
// atom of 12 bytes: the same size, and no chunk or fragment offset moves.
#include "pmedia_movie_writer.h"

#include "pmedia_bytes.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int64_t HEADER = 8; // size and type
constexpr int64_t LARGE_HEADER = 16;
constexpr int64_t FULL_BOX = 4;   // version and flags
constexpr int64_t FREE_SIZE = 12; // the free atom that takes up the difference
constexpr int64_t MAX_MOOV = 64 << 20;

bool _type_is(const uint8_t *p, const char *type) {
    return memcmp(p + 4, type, 4) == 0;
}

// Rewrites the body of a moov held in memory; true when it changed.
bool _rewrite_moov(std::vector<uint8_t> *moov) {
    uint8_t *body = moov->data();
    const int64_t size = int64_t(moov->size());
    for (int64_t at = HEADER; at + HEADER <= size;) {
        const int64_t child = int64_t(pmedia_read_be(body + at, 4));
        if (child < HEADER || at + child > size) return false;
        if (_type_is(body + at, "udta")) {
            const int64_t meta = at + HEADER;
            if (meta + HEADER + FULL_BOX + HEADER > at + child) return false;
            const int64_t meta_size = int64_t(pmedia_read_be(body + meta, 4));
            // Only a udta that holds nothing but the metadata box is moved.
            if (!_type_is(body + meta, "meta") || meta_size != child - HEADER) return false;
            const uint8_t *hdlr = body + meta + HEADER + FULL_BOX;
            if (!_type_is(hdlr, "hdlr")) return false;
            const int64_t content = meta_size - HEADER - FULL_BOX;
            std::vector<uint8_t> rewritten(static_cast<size_t>(child));
            pmedia_write_be(rewritten.data(), uint64_t(HEADER + content), 4);
            memcpy(rewritten.data() + 4, "meta", 4);
            memcpy(rewritten.data() + HEADER, hdlr, size_t(content));
            uint8_t *free_atom = rewritten.data() + HEADER + content;
            pmedia_write_be(free_atom, uint64_t(FREE_SIZE), 4);
            memcpy(free_atom + 4, "free", 4);
            memset(free_atom + HEADER, 0, FREE_SIZE - HEADER);
            memcpy(body + at, rewritten.data(), rewritten.size());
            return true;
        }
        at += child;
    }
    return false;
}

} // namespace

int pmedia_movie_relocate_metadata(const char *path) {
    pmedia_unique_file f(fopen(path, "r+b"));
    if (!f) return PMEDIA_ERR_READ;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return PMEDIA_ERR_READ;
    const int64_t file_size = ftello(f.get());
    int changed = 0;
    for (int64_t at = 0; at + HEADER <= file_size;) {
        uint8_t head[LARGE_HEADER];
        if (fseeko(f.get(), at, SEEK_SET) != 0 || fread(head, 1, HEADER, f.get()) != HEADER)
            return PMEDIA_ERR_READ;
        int64_t size = int64_t(pmedia_read_be(head, 4));
        if (size == 1) {
            if (fread(head + HEADER, 1, HEADER, f.get()) != HEADER) return PMEDIA_ERR_READ;
            size = int64_t(pmedia_read_be(head + 8, 8));
            if (size < LARGE_HEADER) return 0;
        } else if (size == 0) {
            size = file_size - at;
        }
        if (size < HEADER || size > file_size - at) return changed; // a part still being written
        if (_type_is(head, "moov") && pmedia_read_be(head, 4) != 1 && size <= MAX_MOOV) {
            std::vector<uint8_t> moov(static_cast<size_t>(size));
            if (fseeko(f.get(), at, SEEK_SET) != 0 ||
                fread(moov.data(), 1, moov.size(), f.get()) != moov.size())
                return PMEDIA_ERR_READ;
            if (_rewrite_moov(&moov)) {
                if (fseeko(f.get(), at, SEEK_SET) != 0 ||
                    fwrite(moov.data(), 1, moov.size(), f.get()) != moov.size())
                    return PMEDIA_ERR_READ;
                changed = 1;
            }
        }
        at += size;
    }
    if (fflush(f.get()) != 0) return PMEDIA_ERR_READ;
    return changed;
}
