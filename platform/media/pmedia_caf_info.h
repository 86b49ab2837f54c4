// The information dictionary of a CAF audio file, read from its "info"
// chunk: the stand-in for the platform audio file's info dictionary
// property. The file header is "caff" with version 1; chunks follow, each a
// four-character type and a signed 64-bit big-endian size; the info payload
// is a big-endian 32-bit entry count and that many zero-terminated UTF-8
// key and value texts.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*pmedia_caf_info_fn)(void *context, const char *key, const char *value);

// Largest info chunk read: a dictionary of a few names fits many times over.
constexpr int64_t PMEDIA_CAF_INFO_MAX = 1 << 20;

// Calls entry for each pair of the first info chunk, in file order: 1 when
// the file has an info chunk, 0 when it has none, or PMEDIA_ERR_OPEN for a
// file that cannot be read, or is no CAF file, or whose chunks or info
// payload are malformed (then entry has not been called).
[[nodiscard]] int pmedia_caf_read_info(const char *path, pmedia_caf_info_fn entry, void *context,
                                       char *message, size_t message_size);
