// A Core Audio Format file written directly: the stand-in for the platform's
// extended audio file layer when it writes CAF. The file is linear PCM
// (32-bit float or 16-bit signed integer, little-endian, interleaved) with a
// channel layout chunk, an optional information chunk and a data chunk whose
// size stays "unknown" (-1) while writing and is set when the file is closed.
// Callers hand 32-bit float non-interleaved samples; the conversion to the
// file's format is done here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Channel layout tags of the CAF channel layout chunk.
constexpr uint32_t PMEDIA_CAF_LAYOUT_MONO = (100u << 16) | 1;   // 6553601
constexpr uint32_t PMEDIA_CAF_LAYOUT_STEREO = (101u << 16) | 2; // 6619138

// The information chunk's pairs in insertion order: setting a key again
// replaces its value in place.
struct pmedia_caf_info_chunk {
    std::vector<std::pair<std::string, std::string>> pairs;
};

void pmedia_caf_info_set(pmedia_caf_info_chunk *chunk, const char *key, const char *value);
// The chunk's payload: the entry count (big-endian 32-bit), then each key and
// value as zero-terminated UTF-8.
std::vector<uint8_t> pmedia_caf_info_encode(const pmedia_caf_info_chunk *chunk);

struct pmedia_caf_file_format {
    int32_t sample_rate;
    int32_t channels; // 1 or 2
    bool is_float;    // 32-bit float, else 16-bit signed integer
};

struct pmedia_caf_file;

// Creates (or truncates) the file and writes everything before the samples;
// info may be null or empty (no information chunk then). 0, or
// PMEDIA_ERR_OPEN (message says why).
[[nodiscard]] int pmedia_caf_file_create(const char *path, const pmedia_caf_file_format *format,
                                         const std::vector<uint8_t> *info, pmedia_caf_file **out,
                                         char *message, size_t message_size);
// Appends frames of non-interleaved float samples, one plane per file
// channel; samples outside [-1, 1] are clamped for a 16-bit file. 0 or
// PMEDIA_ERR_READ (a write failed).
[[nodiscard]] int pmedia_caf_file_write(pmedia_caf_file *file, const float *const *planes,
                                        int32_t frames);
// Sets the data chunk's size and closes the file (the record is freed in any
// case): 0 or PMEDIA_ERR_READ.
[[nodiscard]] int pmedia_caf_file_close(pmedia_caf_file *file);
