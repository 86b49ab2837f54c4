// The info dictionary of a CAF file, read from its "info" chunk: the file
// header ("caff", version 1), then chunks of a four-character type and a
// signed 64-bit big-endian size; the "info" payload is a big-endian 32-bit
// entry count followed by zero-terminated UTF-8 key and value pairs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "media_metadata.h"

// An info chunk larger than this is not a dictionary of a few names.
static const int64_t MAX_INFO_CHUNK = 1 << 20;

static uint32_t _be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Parses an info payload into the dictionary; false when an entry runs past
// the payload. The count is only an upper bound: the payload's size decides.
static bool _parse_info(const std::vector<unsigned char> &payload,
                        std::map<std::string, std::string> *dict) {
    if (payload.size() < 4) return false;
    uint32_t count = _be32(payload.data());
    size_t pos = 4;
    for (uint32_t i = 0; i < count && pos < payload.size(); i++) {
        const char *base = reinterpret_cast<const char *>(payload.data());
        const void *key_end = memchr(base + pos, 0, payload.size() - pos);
        if (!key_end) return false;
        size_t value_pos = static_cast<const char *>(key_end) - base + 1;
        if (value_pos >= payload.size()) return false;
        const void *value_end = memchr(base + value_pos, 0, payload.size() - value_pos);
        if (!value_end) return false;
        (*dict)[std::string(base + pos)] = std::string(base + value_pos);
        pos = static_cast<const char *>(value_end) - base + 1;
    }
    return true;
}

// Reads the file's info dictionary: 0 (empty when the file has no info
// chunk), or an error for a file that is not a readable CAF file.
static int _read_info_dictionary(const char *path, std::map<std::string, std::string> *dict) {
    // Opened without blocking so that a FIFO put in the file's place cannot
    // hold the reading queue.
    cwu_unique_fd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return CWU_ERR(cwu_err_from_errno(), "cannot open %s", path);
    cwu_unique_file file(fdopen(fd.get(), "rb"));
    if (!file) return CWU_ERR(cwu_err_from_errno(), "cannot open %s", path);
    fd.release(); // the stream closes it now
    FILE *f = file.get();
    struct stat st;
    unsigned char head[12];
    int64_t pos = 8, file_size = 0;
    bool seen_desc = false;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        return CWU_ERR(CWU_ERR_IO, "not a regular file: %s", path);
    }
    file_size = st.st_size;
    if (cwu_fread_fully_32(f, head, 8) != 8 || memcmp(head, "caff", 4) != 0 || head[4] != 0 ||
        head[5] != 1) {
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "not a caf file: %s", path);
    }
    while (pos < file_size) {
        if (file_size - pos < 12 || cwu_fseek(f, pos, SEEK_SET) < 0 ||
            cwu_fread_fully_32(f, head, 12) != 12) {
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "truncated chunk header at %lld in %s", (long long)pos,
                         path);
        }
        int64_t size = int64_t(uint64_t(_be32(head + 4)) << 32 | _be32(head + 8));
        int64_t body = pos + 12;
        if (size == -1 && memcmp(head, "data", 4) == 0) break; // data to the end of the file
        if (size < 0 || size > file_size - body) {
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "chunk size %lld out of the file %s", (long long)size,
                         path);
        }
        if (memcmp(head, "desc", 4) == 0) seen_desc = true;
        if (memcmp(head, "info", 4) == 0) {
            if (size > MAX_INFO_CHUNK) {
                return CWU_ERR(CWU_ERR_BAD_FORMAT, "info chunk of %lld bytes in %s", (long long)size,
                             path);
            }
            std::vector<unsigned char> payload(static_cast<size_t>(size));
            if (cwu_fread_fully_32(f, payload.data(), int32_t(size)) != int32_t(size) ||
                !_parse_info(payload, dict)) {
                return CWU_ERR(CWU_ERR_BAD_FORMAT, "malformed info chunk in %s", path);
            }
        }
        pos = body + size;
    }
    if (!seen_desc) return CWU_ERR(CWU_ERR_BAD_FORMAT, "no audio description in %s", path);
    return 0;
}

media_metadata *read_caf_metadata(const char *path) {
    std::map<std::string, std::string> dict;
    if (_read_info_dictionary(path, &dict) < 0) return nullptr;
    media_metadata *record = media_metadata_create();
    auto get = [&](const char *name) -> const char * {
        auto it = dict.find(name);
        return it == dict.end() ? nullptr : it->second.c_str();
    };
    if (const char *channel = get("AmberVox Channel"))
        record->channel = media_metadata_parse_channel(channel, 0);
    if (const char *gid = get("AmberVox Group ID")) record->gid = strdup(gid);
    if (const char *mid = get("AmberVox Media ID")) record->mid = strdup(mid);
    const char *type = get("AmberVox Media Type");
    if (type && strcmp(type, "composition") == 0)
        record->type = MEDIA_TYPE_COMPOSITION;
    else if (type && strcmp(type, "source") == 0)
        record->type = MEDIA_TYPE_SOURCE_AUDIO;
    else if (type && strcmp(type, "live") == 0)
        record->type = MEDIA_TYPE_LIVE;
    else
        record->type = MEDIA_TYPE_AUDIO;
    return record;
}
