// H.264 NAL units as they are stored: avcC records, NAL unit readers for
// byte streams and length-prefixed files, and emulation-prevention bytes.
#include "avc.h"

#include "cwutil_err.h"
#include "cwutil_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Limits of the avcC record: 16-bit set lengths, 5-bit SPS count, 8-bit PPS
// count.
static const int32_t AVCC_MAX_SET_SIZE = 65535;
static const int32_t AVCC_MAX_SPS = 31;
static const int32_t AVCC_MAX_PPS = 255;

// Both parameter set lists pass through here before anything is allocated or copied. The create
// function later reads sps[0][1] to sps[0][3] without a test of its own, which is why it asks for
// a min_size of 4 for an SPS; for a PPS the header byte is enough.
static int _check_sets(const uint8_t *const *sets, const int32_t *sizes, int32_t count,
                       int32_t max_count, int32_t min_size, int nal_type, const char *kind) {
    if (count > max_count)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "too many %s for an avcC record (%d)", kind,
                       count);
    for (int32_t i = 0; i < count; i++) {
        // The size comes before the header test: with a min_size of at least 1, an empty set or a
        // negative size is refused before sets[i][0] is read.
        if (sizes[i] < min_size)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "%s size too small", kind);
        if (sizes[i] > AVCC_MAX_SET_SIZE)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "%s size too big for an avcC record (%d)",
                           kind, sizes[i]);
        // The low five bits of the header byte are the NAL unit type, so 0x67 gives 7 (SPS) and
        // 0x68 gives 8 (PPS); the nal_ref_idc bits above them don't matter here.
        if ((sets[i][0] & 0x1F) != nal_type)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad %s header", kind);
    }
    return 0;
}

// Writes each set as a 16-bit big-endian length followed by its bytes, and answers the position
// after the last one so that the caller can go on writing. There is no bounds check: the buffer
// must have been sized from the same arrays. A size of 300 is stored as 0x01 0x2C.
static uint8_t *_put_sets(uint8_t *p, const uint8_t *const *sets, const int32_t *sizes,
                          int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        *p++ = static_cast<uint8_t>(sizes[i] >> 8);
        *p++ = static_cast<uint8_t>(sizes[i]);
        memcpy(p, sets[i], static_cast<size_t>(sizes[i]));
        p += sizes[i];
    }
    return p;
}

// Works in three steps: check all arguments, add up the exact size, then fill the buffer. The out
// parameters are assigned at the very end, so on an error they keep their old values and there is
// nothing to free.
int avc_avcC_create(const uint8_t *const *sps, const int32_t *sps_sizes, int32_t sps_count,
                    const uint8_t *const *pps, const int32_t *pps_sizes, int32_t pps_count,
                    int32_t nal_length_size, uint8_t **out, int32_t *out_size) {
    if (sps_count < 1)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "you have to provide at least one sps");
    if (pps_count < 1)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "you have to provide at least one pps");
    if (nal_length_size < 1 || nal_length_size > 4)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad nal length size %d", nal_length_size);
    int rc = _check_sets(sps, sps_sizes, sps_count, AVCC_MAX_SPS, 4, 7, "sps");
    if (rc < 0) return rc;
    rc = _check_sets(pps, pps_sizes, pps_count, AVCC_MAX_PPS, 1, 8, "pps");
    if (rc < 0) return rc;

    // At most 7 + 286 * 65537 bytes: fits 32 bits.
    int64_t size = 7;
    // The 7 above covers the six bytes up to the SPS count plus the PPS count byte; each set adds
    // two length bytes. One SPS of 20 bytes and one PPS of 4 give 7 + 22 + 6 = 35.
    for (int32_t i = 0; i < sps_count; i++)
        size += 2 + sps_sizes[i];
    for (int32_t i = 0; i < pps_count; i++)
        size += 2 + pps_sizes[i];
    uint8_t *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (!buf) return CWU_ERR(CWU_ERR_SYSTEM, "cannot alloc avcC buffer");
    // Profile, compatibility and level are taken from the first SPS alone. The reserved bits next
    // to the two small fields are written as ones: a length size of 4 gives 0xFC | 3 = 0xFF, and
    // one SPS gives 0xE0 | 1 = 0xE1.
    uint8_t *p = buf;
    *p++ = 1;
    *p++ = sps[0][1];
    *p++ = sps[0][2];
    *p++ = sps[0][3];
    *p++ = static_cast<uint8_t>(0xFC | (nal_length_size - 1));
    *p++ = static_cast<uint8_t>(0xE0 | sps_count);
    p = _put_sets(p, sps, sps_sizes, sps_count);
    *p++ = static_cast<uint8_t>(pps_count);
    _put_sets(p, pps, pps_sizes, pps_count);
    *out = buf;
    *out_size = static_cast<int32_t>(size);
    return 0;
}

int avc_avcC_create_single(const uint8_t *sps, int32_t sps_size, const uint8_t *pps,
                           int32_t pps_size, int32_t nal_length_size, uint8_t **out,
                           int32_t *out_size) {
    // The addresses of the parameters serve as one-element arrays. They need to live just for this
    // call, because the set bytes are copied into the new record.
    return avc_avcC_create(&sps, &sps_size, 1, &pps, &pps_size, 1, nal_length_size, out, out_size);
}

// Walks count sets of 16-bit length and bytes from *pos. index (or -1 for
// none) picks the set whose offset and size are handed back; the walk ends
// there. 0, or -1 when a set before it does not fit.
static int _walk_sets(const uint8_t *data, int32_t length, int32_t *pos, int32_t count,
                      int32_t index, int32_t *offset, int32_t *size, bool *found) {
    for (int32_t i = 0; i < count; i++) {
        // Comparing against the remaining length, rather than adding to *pos, can't overflow. It
        // relies on *pos never exceeding length, which holds at the start (callers check for 6
        // bytes) and after each step here.
        if (length - *pos < 2) return -1;
        int32_t n = (data[*pos] << 8) | data[*pos + 1];
        *pos += 2;
        if (n > length - *pos) return -1;
        if (i == index) {
            *offset = *pos;
            *size = n;
            *found = true;
            return 0;
        }
        *pos += n;
    }
    // An index at or beyond count also ends here with 0, so the result alone doesn't say that a
    // set was located; found does.
    return 0;
}

// The record is filled as the parse goes along. After a -1 it may hold the fields read before the
// cut, so the result must be checked before the record is used.
int avc_avcC_decode(const uint8_t *data, int32_t length, avc_avcC_info *info) {
    memset(info, 0, sizeof *info);
    if (length <= 5) return -1;
    info->configurationVersion = data[0];
    info->AVCProfileIndication = data[1];
    info->profile_compatibility = data[2];
    info->AVCLevelIndication = data[3];
    info->nal_length_size = (data[4] & 3) + 1;
    // A byte is at least 0xFC exactly when its top six bits are all ones; 0xE0 and 0xF8 below test
    // the top three and five bits the same way. A mismatch is noted in the flag and decoding goes
    // on.
    if (data[4] < 0xFC) info->reserved_bits_flag = 1;
    info->sps_count = data[5] & 0x1F;
    if (data[5] < 0xE0) info->reserved_bits_flag = 1;

    // An index of -1 matches no set, so these walks just validate the sets and move pos past them;
    // offset, size and found are placeholders.
    int32_t pos = 6, offset = 0, size = 0;
    bool found = false;
    if (_walk_sets(data, length, &pos, info->sps_count, -1, &offset, &size, &found) < 0) return -1;
    if (pos >= length) return -1;
    info->pps_count = data[pos++];
    if (_walk_sets(data, length, &pos, info->pps_count, -1, &offset, &size, &found) < 0) return -1;

    // The extension is recognised by the bytes left, not by the profile: its fixed part takes
    // four. With three or fewer left they are counted as trailing bytes and ext_flag stays 0.
    if (length - pos > 3) {
        uint8_t b = data[pos++];
        info->chroma_format = b & 3;
        if (b < 0xFC) info->reserved_bits_flag = 1;
        b = data[pos++];
        info->bit_depth_luma_minus8 = b & 7;
        if (b < 0xF8) info->reserved_bits_flag = 1;
        b = data[pos++];
        info->bit_depth_chroma_minus8 = b & 7;
        if (b < 0xF8) info->reserved_bits_flag = 1;
        info->sps_ext_count = data[pos++];
        // Once four bytes are there, the extension has to parse: a set that doesn't fit makes the
        // whole record fail. ext_flag is set after this walk for that reason.
        if (_walk_sets(data, length, &pos, info->sps_ext_count, -1, &offset, &size, &found) < 0)
            return -1;
        info->ext_flag = 1;
    }
    info->trailing_bytes = length - pos;
    return 0;
}

int avc_avcC_get_sps(const uint8_t *data, int32_t length, int32_t index, int32_t *offset,
                     int32_t *size) {
    // A negative index must be refused here, since -1 would mean "no set" to the walk. Six bytes
    // are needed to reach the SPS count in data[5].
    if (length < 6 || index < 0) return -1;
    int32_t pos = 6;
    bool found = false;
    if (_walk_sets(data, length, &pos, data[5] & 0x1F, index, offset, size, &found) < 0) return -1;
    return found ? 0 : -1;
}

int avc_avcC_get_pps(const uint8_t *data, int32_t length, int32_t index, int32_t *offset,
                     int32_t *size) {
    if (length < 6 || index < 0) return -1;
    int32_t pos = 6, unused_offset = 0, unused_size = 0;
    bool found = false;
    // The PPS list has no fixed place, so all SPSs are walked to reach its count byte. Separate
    // variables keep the caller's offset and size untouched by this first walk.
    if (_walk_sets(data, length, &pos, data[5] & 0x1F, -1, &unused_offset, &unused_size, &found) <
        0)
        return -1;
    if (pos >= length) return -1;
    int32_t count = data[pos++];
    if (_walk_sets(data, length, &pos, count, index, offset, size, &found) < 0) return -1;
    return found ? 0 : -1;
}

void avc_insert_emulation_prevention_three_byte(uint8_t *buf, int32_t *length,
                                                int32_t *zero_count) {
    int32_t n = *length;
    int32_t zeros = zero_count ? *zero_count : 0;
    // First pass: count the insertions, so that the bytes can be moved up
    // once and copied down with the insertions in one forward pass.
    int32_t inserts = 0;
    int32_t z = zeros;
    for (int32_t i = 0; i < n; i++) {
        uint8_t b = buf[i];
        // The value 3 is escaped as well as 0 to 2, because a payload's own 00 00 03 would lose
        // its last byte on removal. For example 00 00 01 becomes 00 00 03 01, and 00 00 00 00
        // becomes 00 00 03 00 00.
        if (z >= 2 && b <= 3) {
            inserts++;
            z = 0;
        }
        z = b == 0 ? z + 1 : 0;
    }
    if (inserts > 0) {
        memmove(buf + inserts, buf, static_cast<size_t>(n));
        int32_t w = 0;
        // The second pass has to start from the carried-in count again, so that it makes the same
        // decisions as the first and fills exactly n + inserts bytes.
        z = zeros;
        // The write index never passes the read index (w <= i + inserts).
        for (int32_t i = 0; i < n; i++) {
            uint8_t b = buf[i + inserts];
            if (z >= 2 && b <= 3) {
                buf[w++] = 0x03;
                z = 0;
            }
            buf[w++] = b;
            z = b == 0 ? z + 1 : 0;
        }
    }
    *length = n + inserts;
    // Both passes end with the same z, so it is right whether or not bytes were moved. If a piece
    // ends in 00 00 and the next one starts with 01, the carried count of 2 puts a 03 in front of
    // that 01.
    if (zero_count) *zero_count = z;
}

void avc_remove_emulation_prevention_three_byte(const uint8_t *src, int32_t src_length,
                                                int32_t *src_end, uint8_t *dst, int32_t dst_length,
                                                int32_t *dst_end, int32_t *zero_count) {
    int32_t zeros = zero_count ? *zero_count : 0;
    int32_t r = 0, w = 0;
    while (r < src_length) {
        uint8_t b = src[r];
        // This test comes before the check for room in dst, so a prevention byte is consumed even
        // when dst is full. The call can then be resumed at *src_end with the same zero_count. 00
        // 00 03 01 gives 00 00 01, with *src_end 4 and *dst_end 3.
        if (zeros == 2 && b == 0x03) {
            r++;
            zeros = 0;
            continue;
        }
        if (w >= dst_length) break;
        dst[w++] = b;
        r++;
        // The count stops at 2 because the test above is for equality; after a longer run of zeros
        // a 03 is still dropped. Since w never passes r, working in place is possible.
        zeros = b == 0 ? (zeros < 2 ? zeros + 1 : 2) : 0;
    }
    *src_end = r;
    *dst_end = w;
    if (zero_count) *zero_count = zeros;
}

// Byte-stream reads go in steps of 8 KiB; a NAL unit may not grow past about
// 1 MB.
static const int32_t NAL_STEP = 8192;
static const int32_t NAL_LIMIT = 1000001;
// Length-prefixed reads grow the buffer by at most this much ahead of the
// data actually read, so a length field cannot size an allocation alone.
static const int32_t AVC1_CHUNK = 1 << 20;

// If realloc fails, the old block stays valid and *buf still points to it, so the caller's later
// free works. A code of 0 means that the error is taken from errno.
static int _grow(uint8_t **buf, int32_t *capacity, int32_t new_capacity, int code) {
    void *p = realloc(*buf, static_cast<size_t>(new_capacity));
    if (!p) return CWU_ERR(code ? code : cwu_err_from_errno(), "cannot reallocate nal buffer");
    *buf = static_cast<uint8_t *>(p);
    *capacity = new_capacity;
    return 0;
}

// Reads whole blocks, scans them for 00 00 01 and then seeks back to just after the code, so the
// stream must be seekable. The buffer may hold bytes beyond the answered size; they belong to what
// follows and are read again by the next call.
int avc_nal_read(FILE *f, uint8_t **buf, int32_t *capacity, uint8_t *end) {
    int64_t start = cwu_ftell(f);
    if (start < 0) return CWU_ERR_PASS(static_cast<int>(start), "cannot read nal from file");
    int32_t filled = 0;
    int32_t zeros = 0;
    for (;;) {
        if (*capacity - filled < NAL_STEP) {
            // The limit is tested when the buffer has to grow. Starting from a null buffer, filled
            // moves in steps of 8192: at 991232 one more step is granted, at 999424 the NAL is
            // refused.
            if (filled >= NAL_LIMIT - NAL_STEP) return CWU_ERR(CWU_ERR_BAD_FORMAT, "nal too big");
            int rc = _grow(buf, capacity, *capacity + NAL_STEP, 0);
            if (rc < 0) return rc;
        }
        size_t n = fread(*buf + filled, 1, NAL_STEP, f);
        const uint8_t *p = *buf;
        // The count of zeros lives outside the read loop, so a start code split between two blocks
        // is still found.
        for (int32_t i = filled; i < filled + static_cast<int32_t>(n); i++) {
            if (p[i] == 0x01 && zeros >= 2) {
                if (end) *end = 0;
                int rc = cwu_fseek(f, start + i + 1, SEEK_SET);
                if (rc < 0) return CWU_ERR_PASS(rc, "cannot read nal from file");
                // All zeros in front of the 01 are left out, which covers three-byte and four-byte
                // start codes alike. For 65 AA 00 00 00 01, i is 5 and zeros is 3: the answer is 2
                // and the stream stands 6 bytes after start.
                return i - zeros;
            }
            zeros = p[i] == 0 ? zeros + 1 : 0;
        }
        filled += static_cast<int32_t>(n);
        if (n < static_cast<size_t>(NAL_STEP)) {
            if (ferror(f)) return CWU_ERR(cwu_err_from_errno(), "cannot read nal from file");
            if (feof(f)) {
                // The last NAL runs to the end of the file.
                if (end) *end = filled == 0;
                // While bytes are handed back, end is 0; the caller learns of the end from the
                // next call, which reads nothing.
                return filled;
            }
        }
    }
}

int avc_nal_read_full_file(FILE *f, uint8_t **buf, int32_t *capacity, uint8_t *end) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return CWU_ERR(cwu_err_from_errno(), "cannot stat file");
    int64_t pos = cwu_ftell(f);
    if (pos < 0) return CWU_ERR_PASS(static_cast<int>(pos), "read file error");
    // Being at or past the end is not an error, so a call made after the file has been read, or on
    // an empty file, answers 0 with end set.
    if (feof(f) || pos >= st.st_size) {
        if (end) *end = 1;
        return 0;
    }
    int64_t length = st.st_size;
    if (length > INT32_MAX)
        return CWU_ERR(CWU_ERR_SYSTEM, "unsupported buffer size %lld",
                       static_cast<long long>(length));
    int32_t n = static_cast<int32_t>(length);
    if (*capacity < n) {
        int rc = _grow(buf, capacity, n, CWU_ERR_SYSTEM);
        if (rc < 0) return rc;
    }
    int32_t got = cwu_fread_fully_32(f, *buf, n);
    if (got < 0) return CWU_ERR_PASS(got, "read file error");
    if (got == 0) {
        if (end) *end = 1;
        return 0;
    }
    if (got < n) return CWU_ERR(CWU_ERR_IO, "unexpected end of file");
    if (end) *end = 0;
    return n;
}

int avc_nal_read_avc1(FILE *f, uint8_t **buf, int32_t *capacity, uint8_t *end) {
    uint8_t prefix[4];
    int32_t got = cwu_fread_fully_32(f, prefix, 4);
    if (got < 0) return CWU_ERR_PASS(got, "cannot read data from avc1 file");
    // No byte at all at a NAL boundary is the regular end. A NAL of length 0 also answers 0, but
    // with end cleared, so callers have to look at end to tell the two apart.
    if (got == 0) {
        if (end) *end = 1;
        return 0;
    }
    // A cut length field is a truncated file, not its end.
    if (got < 4) return CWU_ERR(CWU_ERR_IO, "unexpected end of file");
    // The casts come before the shifts because a first byte of 0x80 or more, shifted by 24 as an
    // int, would not fit. 00 00 01 2C gives 300.
    uint32_t length = (static_cast<uint32_t>(prefix[0]) << 24) |
                      (static_cast<uint32_t>(prefix[1]) << 16) |
                      (static_cast<uint32_t>(prefix[2]) << 8) | prefix[3];
    if (length > static_cast<uint32_t>(INT32_MAX)) {
        int rc = CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "nal size %u not allowed", length);
        return CWU_ERR_PASS(rc, "read file error");
    }
    int32_t n = static_cast<int32_t>(length);
    // Read in chunks, growing the buffer only as far as data has arrived:
    // a file that claims more than it holds ends as a short file.
    int32_t done = 0;
    while (done < n) {
        int32_t want = n - done < AVC1_CHUNK ? n - done : AVC1_CHUNK;
        // A NAL of 2.5 MiB takes an empty buffer to 1, 2 and then 2.5 MiB. done + want never
        // exceeds n, so the sum stays within 32 bits.
        if (*capacity < done + want) {
            int rc = _grow(buf, capacity, done + want, CWU_ERR_SYSTEM);
            if (rc < 0) return rc;
        }
        int32_t r = cwu_fread_fully_32(f, *buf + done, want);
        if (r < 0) return CWU_ERR_PASS(r, "read file error");
        done += r;
        if (r < want) return CWU_ERR(CWU_ERR_IO, "unexpected end of file");
    }
    if (end) *end = 0;
    return n;
}

static int _write_chunk(const char *path, const uint8_t *data, int32_t size) {
    FILE *out = fopen(path, "wb");
    if (!out) return CWU_ERR(cwu_err_from_errno(), "cannot create temp file '%s'", path);
    bool ok = fwrite(data, 1, static_cast<size_t>(size), out) == static_cast<size_t>(size);
    int saved = errno;
    // Buffered data may reach the disk only in fclose, so its failure counts as a write failure
    // too. errno is saved beforehand because fclose can change it, and the first failure is the
    // one reported.
    if (fclose(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok)
        return CWU_ERR(cwu_err_from_errno_value(saved), "cannot write to temp file '%s'", path);
    return 0;
}

// The first read serves to step over the leading start code; after that each pass handles one NAL.
// The buffer belongs to the caller, so the early returns here don't leak it.
static int _split(FILE *in, const char *output_prefix, uint8_t **buf, int32_t *capacity) {
    uint8_t end = 0;
    int rc = avc_nal_read(in, buf, capacity, &end);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot find the first start code");
    if (rc > 0) {
        fputs("WARNING: missing avc start code at the file begin\n", stderr);
        // Bytes ahead of the first start code are not dropped: rewinding makes the loop write them
        // as the first chunk. A file without any start code thus becomes a single chunk.
        rc = cwu_fseek(in, 0, SEEK_SET);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot find the first start code");
    }
    for (int chunk = 0;;) {
        int64_t pos = cwu_ftell(in);
        if (pos < 0) return CWU_ERR_PASS(static_cast<int>(pos), "cannot read nal");
        int32_t size = avc_nal_read(in, buf, capacity, &end);
        if (size < 0) return CWU_ERR_PASS(size, "cannot read nal");
        // At the end size is 0 as well, so end must be tested first or the loop would never
        // finish. An empty NAL between two start codes is skipped without using up a chunk number.
        if (end) return 0;
        if (size == 0) continue;
        int type = (*buf)[0] & 0x1F;
        int32_t mb_index = -1;
        if (type == 5) {
            // first_mb_in_slice: the first code of the slice header.
            int32_t v = 0;
            // Bit 8 is the first bit after the NAL header byte. If the code can't be read,
            // mb_index stays -1 and the chunk gets the plain name; a slice header starting with a
            // 1 bit gives 0.
            if (avc_bitbuf_ue_i32(*buf, static_cast<int64_t>(size) * 8, 8, &v) > 0) mb_index = v;
        }
        char path[4096];
        int len;
        if (mb_index >= 0) {
            printf("generating chunk %d (type=%d pos=%lld size=%d mb_index=%d)...\n", chunk, type,
                   static_cast<long long>(pos), size, mb_index);
            len = snprintf(path, sizeof path, "%s%08d-t%02d-mb%04d.nal", output_prefix, chunk, type,
                           mb_index);
        } else {
            printf("generating chunk %d (type=%d pos=%lld size=%d)...\n", chunk, type,
                   static_cast<long long>(pos), size);
            len = snprintf(path, sizeof path, "%s%08d-t%02d.nal", output_prefix, chunk, type);
        }
        // snprintf answers the length it would have needed, so this catches a cut path before a
        // file is created under a wrong name. With prefix "out-", chunk 3 of type 5 at macroblock
        // 0 is named out-00000003-t05-mb0000.nal.
        if (len < 0 || len >= static_cast<int>(sizeof path))
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "output path too long");
        rc = _write_chunk(path, *buf, size);
        if (rc < 0) return rc;
        chunk++;
    }
}

int avc_split(const char *input_path, const char *output_prefix) {
    FILE *in = fopen(input_path, "rb");
    if (!in) return CWU_ERR(cwu_err_from_errno(), "cannot open input file '%s'", input_path);
    uint8_t *buf = nullptr;
    int32_t capacity = 0;
    int rc = _split(in, output_prefix, &buf, &capacity);
    // One free covers every way out of the split, including a failed growth; it is harmless if the
    // buffer was never allocated.
    free(buf);
    fclose(in);
    return rc;
}
