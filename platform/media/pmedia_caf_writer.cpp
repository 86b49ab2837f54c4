// CAF writing: header, desc, chan, info and data chunks.
#include "pmedia_caf_writer.h"

#include "pmedia.h"
#include "pmedia_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// CAF's own linear PCM flags (not the stream description's).
constexpr uint32_t CAF_FLAG_FLOAT = 1;
// Set for both sample types, as the samples are written low byte first.
constexpr uint32_t CAF_FLAG_LITTLE_ENDIAN = 2;
constexpr uint16_t CAF_VERSION = 1;
// The 8-byte rate and six 4-byte fields: format code, flags, bytes per packet, frames per packet,
// channels and bits.
constexpr size_t DESC_SIZE = 32;
// Layout tag, bitmap and description count, 4 bytes each.
constexpr size_t CHAN_SIZE = 12;
// The edit count stands before the samples but belongs to the data chunk's size.
constexpr size_t EDIT_COUNT_SIZE = 4;
constexpr int32_t CONVERT_FRAMES = 1024; // frames converted per fwrite

void _put_be32(std::vector<uint8_t> *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(uint8_t(v >> shift));
}

void _put_be64(std::vector<uint8_t> *out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out->push_back(uint8_t(v >> shift));
}

// Copies exactly four characters, without the terminator.
void _put_fourcc(std::vector<uint8_t> *out, const char *code) {
    out->insert(out->end(), code, code + 4);
}

// size leaves out these 12 header bytes. A size of -1 becomes eight bytes of 0xFF.
void _put_chunk_header(std::vector<uint8_t> *out, const char *type, int64_t size) {
    _put_fourcc(out, type);
    _put_be64(out, uint64_t(size));
}

} // namespace

struct pmedia_caf_file {
    pmedia_unique_file file;
    pmedia_caf_file_format format;
    long data_size_offset; // where the data chunk's size field lies
    // Frames written in full so far; closing derives the data size from it.
    int64_t frames;
    // Stays set after a failed write, so that closing reports the failure and leaves the data size
    // at -1.
    bool failed;
};

void pmedia_caf_info_set(pmedia_caf_info_chunk *chunk, const char *key, const char *value) {
    for (auto &pair : chunk->pairs)
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    chunk->pairs.emplace_back(key, value);
}

std::vector<uint8_t> pmedia_caf_info_encode(const pmedia_caf_info_chunk *chunk) {
    // Measured first to reserve once and to check the result: the pair "a" and "bc" gives 4 + 2 +
    // 3 = 9 bytes.
    size_t size = 4;
    for (const auto &pair : chunk->pairs)
        size += pair.first.size() + 1 + pair.second.size() + 1;
    std::vector<uint8_t> out;
    out.reserve(size);
    _put_be32(&out, uint32_t(chunk->pairs.size()));
    for (const auto &pair : chunk->pairs) {
        out.insert(out.end(), pair.first.begin(), pair.first.end());
        out.push_back(0);
        out.insert(out.end(), pair.second.begin(), pair.second.end());
        out.push_back(0);
    }
    if (out.size() != size) abort(); // the size computed above is the format's
    return out;
}

// From 2 bytes for 16-bit mono to 8 for float stereo.
static int _bytes_per_frame(const pmedia_caf_file_format *format) {
    return format->channels * (format->is_float ? 4 : 2);
}

int pmedia_caf_file_create(const char *path, const pmedia_caf_file_format *format,
                           const std::vector<uint8_t> *info, pmedia_caf_file **out, char *message,
                           size_t message_size) {
    *out = nullptr;
    // Tested before fopen, which would empty an existing file. The conversion buffer in
    // pmedia_caf_file_write also relies on the limit of two channels.
    if (format->channels < 1 || format->channels > 2 || format->sample_rate <= 0) {
        snprintf(message, message_size, "unsupported CAF format (%d Hz, %d channels)",
                 format->sample_rate, format->channels);
        return PMEDIA_ERR_OPEN;
    }
    pmedia_unique_file file(fopen(path, "wb"));
    if (!file) {
        snprintf(message, message_size, "cannot create %s: %s", path, strerror(errno));
        return PMEDIA_ERR_OPEN;
    }
    // Built whole in memory, so that its length gives the file offset of each field.
    std::vector<uint8_t> head;
    _put_fourcc(&head, "caff");
    head.push_back(uint8_t(CAF_VERSION >> 8));
    head.push_back(uint8_t(CAF_VERSION));
    // The header's 16-bit flags, zero.
    head.push_back(0);
    head.push_back(0);

    _put_chunk_header(&head, "desc", DESC_SIZE);
    uint64_t rate_bits;
    double rate = format->sample_rate;
    // The rate is stored as the bits of a double: 44100 becomes 0x40E5888000000000.
    memcpy(&rate_bits, &rate, sizeof rate_bits);
    _put_be64(&head, rate_bits);
    _put_fourcc(&head, "lpcm");
    // 3 for float, 2 for 16-bit integers.
    _put_be32(&head, CAF_FLAG_LITTLE_ENDIAN | (format->is_float ? CAF_FLAG_FLOAT : 0));
    _put_be32(&head, uint32_t(_bytes_per_frame(format))); // bytes per packet
    _put_be32(&head, 1);                                  // frames per packet
    _put_be32(&head, uint32_t(format->channels));
    _put_be32(&head, format->is_float ? 32 : 16);

    _put_chunk_header(&head, "chan", CHAN_SIZE);
    _put_be32(&head, format->channels == 2 ? PMEDIA_CAF_LAYOUT_STEREO : PMEDIA_CAF_LAYOUT_MONO);
    _put_be32(&head, 0); // channel bitmap
    _put_be32(&head, 0); // channel descriptions

    // A dictionary without pairs still encodes to 4 bytes, so it gets an info chunk with a count
    // of 0; an empty vector gets none.
    if (info && !info->empty()) {
        _put_chunk_header(&head, "info", int64_t(info->size()));
        head.insert(head.end(), info->begin(), info->end());
    }

    // Skips the type, which is not appended yet. Without an info chunk the head is 8 + 44 + 24 =
    // 76 bytes long here, so the size lies at 80.
    const long data_size_offset = long(head.size()) + 4;
    _put_chunk_header(&head, "data", -1);
    _put_be32(&head, 0); // edit count
    if (fwrite(head.data(), 1, head.size(), file.get()) != head.size()) {
        snprintf(message, message_size, "cannot write %s: %s", path, strerror(errno));
        return PMEDIA_ERR_OPEN;
    }
    // The record takes the stream over; until here, each failing return closes it.
    pmedia_caf_file *f = new pmedia_caf_file{std::move(file), *format, data_size_offset, 0, false};
    *out = f;
    return 0;
}

// Goes through uint16_t so that the shift works on plain bits: -2 is written as FE FF.
static void _put_le16(uint8_t *p, int16_t v) {
    p[0] = uint8_t(uint16_t(v));
    p[1] = uint8_t(uint16_t(v) >> 8);
}

// Takes the bits apart by shifting, so the host's byte order does not matter.
static void _put_le_float(uint8_t *p, float v) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(bits >> (8 * i));
}

static int16_t _to_s16(float v) {
    // Written as a negation because each comparison with NaN is false.
    if (!(v > -1.0f)) return -32768; // also NaN
    if (v >= 1.0f) return 32767;
    // Values just under 1 can round up past the range: 0.99999 scales to 32767.67, rounds to 32768
    // and is cut to 32767.
    float scaled = std::nearbyint(v * 32768.0f);
    return int16_t(scaled > 32767.0f ? 32767.0f : scaled);
}

// Interleaves and converts piece by piece: 2500 frames go out as 1024, 1024 and 452. A count of
// zero or less writes nothing and succeeds.
int pmedia_caf_file_write(pmedia_caf_file *f, const float *const *planes, int32_t frames) {
    const int32_t channels = f->format.channels;
    const int bpf = _bytes_per_frame(&f->format);
    // 8 bytes is the largest frame, two float channels.
    uint8_t chunk[CONVERT_FRAMES * 8];
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(CONVERT_FRAMES, frames - done);
        uint8_t *p = chunk;
        // Frames outside, channels inside: this order turns separate planes into left, right,
        // left, right.
        for (int32_t i = 0; i < n; i++)
            for (int32_t c = 0; c < channels; c++) {
                const float v = planes[c][done + i];
                if (f->format.is_float) {
                    _put_le_float(p, v);
                    p += 4;
                } else {
                    _put_le16(p, _to_s16(v));
                    p += 2;
                }
            }
        const size_t bytes = size_t(n) * size_t(bpf);
        if (fwrite(chunk, 1, bytes, f->file.get()) != bytes) {
            f->failed = true;
            return PMEDIA_ERR_READ;
        }
        // Counted after the whole piece was accepted, so a failed piece does not enter the data
        // size.
        f->frames += n;
        done += n;
    }
    return 0;
}

int pmedia_caf_file_close(pmedia_caf_file *f) {
    std::unique_ptr<pmedia_caf_file> owned(f);
    // Flushing first brings out errors of buffered samples before the size is set.
    bool ok = !f->failed && fflush(f->file.get()) == 0;
    if (ok) {
        std::vector<uint8_t> size;
        // 100 frames of float stereo give 4 + 100 * 8 = 804.
        _put_be64(&size,
                  uint64_t(EDIT_COUNT_SIZE + uint64_t(f->frames) * _bytes_per_frame(&f->format)));
        ok = fseek(f->file.get(), f->data_size_offset, SEEK_SET) == 0 &&
             fwrite(size.data(), 1, size.size(), f->file.get()) == size.size();
    }
    // Taken out of its owner so that the result of fclose can be checked, which may report the
    // last buffered bytes as unwritten, and so that the stream is not closed twice.
    FILE *raw = f->file.release();
    if (fclose(raw) != 0) ok = false;
    return ok ? 0 : PMEDIA_ERR_READ;
}
