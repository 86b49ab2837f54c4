/*
 * Reads a PNG file as a list of chunks, and writes a copy of it that carries a given XMP packet.
 * Each public call first loads the chunks into memory through one reader, which checks lengths and
 * CRCs and stops at IEND, so the code after it works on whole chunks. The copy passes the other
 * chunks on in their order with the same type and data, and computes their lengths and CRCs anew.
 * Image data is not decoded here.
 */
#include "media_metadata_png.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"

namespace {

const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Longest chunk data the format allows (2^31 - 1).
const uint32_t PNG_MAX_CHUNK = 0x7FFFFFFF;
// The keyword and the header fields of an uncompressed XMP iTXt chunk:
// keyword, its zero, compression flag 0, method 0, empty language tag and
// empty translated keyword, each ended by a zero.
const char XMP_KEYWORD[] = "XML:com.adobe.xmp";
// sizeof counts the keyword's closing zero: 17 characters and the zero make 18, and the four zero
// bytes after them put the text at offset 22.
const size_t XMP_HEAD = sizeof XMP_KEYWORD + 4;

struct _chunk {
    // The fifth byte stays zero, so the four characters copied from the file can be compared and
    // printed as a string.
    char type[5] = {};
    std::vector<unsigned char> data;
};

uint32_t _be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// CRC-32 of a chunk's type and data (zlib's crc32 answers its start value,
// not the CRC, for a null buffer: an empty chunk's data is skipped).
uint32_t _chunk_crc(const unsigned char *type, const unsigned char *data, size_t length) {
    uLong crc = crc32(0L, type, 4);
    if (length) crc = crc32(crc, data, uInt(length));
    return uint32_t(crc);
}

void _put_be32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The chunks from the signature to IEND; each length is checked against the
// file's size before its data is read.
int _read_chunks(const char *path, std::vector<_chunk> *chunks) {
    cwu_unique_file f(fopen(path, "rb"));
    if (!f) return CWU_ERR(cwu_err_from_errno(), "cannot open %s", path);
    int64_t size = cwu_get_file_size(path);
    unsigned char signature[8];
    if (fread(signature, 1, sizeof signature, f.get()) != sizeof signature ||
        memcmp(signature, PNG_SIGNATURE, sizeof signature) != 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s is not a PNG file", path);
    int64_t pos = sizeof signature;
    for (;;) {
        unsigned char head[8];
        if (fread(head, 1, sizeof head, f.get()) != sizeof head)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s ends before IEND", path);
        uint32_t length = _be32(head);
        // 12 is the chunk's length, type and CRC fields, 4 bytes each. Checking before the resize
        // keeps a false length in a small file from asking for up to 2 GiB.
        if (length > PNG_MAX_CHUNK || int64_t(length) + 12 > size - pos)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "chunk of %u bytes runs past the end of %s", length,
                           path);
        _chunk chunk;
        memcpy(chunk.type, head + 4, 4);
        chunk.data.resize(length);
        unsigned char crc[4];
        if (fread(chunk.data.data(), 1, length, f.get()) != length ||
            fread(crc, 1, sizeof crc, f.get()) != sizeof crc)
            return CWU_ERR(CWU_ERR_IO, "cannot read %s", path);
        // The CRC covers the type and the data but not the length field, hence the start at head +
        // 4.
        if (_be32(crc) != _chunk_crc(head + 4, chunk.data.data(), length))
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "chunk %s of %s has a wrong CRC", chunk.type, path);
        pos += 12 + int64_t(length);
        // Looked at before the push, which moves the chunk's contents away.
        bool end = strcmp(chunk.type, "IEND") == 0;
        chunks->push_back(std::move(chunk));
        if (end) return 0;
    }
}

// The comparison takes in the keyword's closing zero, so a longer keyword that merely begins the
// same does not match.
bool _is_xmp(const _chunk &chunk) {
    return strcmp(chunk.type, "iTXt") == 0 && chunk.data.size() >= sizeof XMP_KEYWORD &&
           memcmp(chunk.data.data(), XMP_KEYWORD, sizeof XMP_KEYWORD) == 0;
}

// The offset of the text in an XMP chunk: after the keyword, the two flags,
// the language tag and the translated keyword; 0 when it is compressed or
// malformed.
size_t _xmp_text_offset(const _chunk &chunk) {
    const std::vector<unsigned char> &d = chunk.data;
    size_t p = sizeof XMP_KEYWORD;
    // The byte after the keyword is the compression flag; a set flag means the text cannot be used
    // as it stands. Both flag bytes must be present before they are stepped over.
    if (p + 2 > d.size() || d[p] != 0) return 0;
    p += 2;
    // Each pass moves past one zero-terminated field. In a chunk built by media_png_write_with_xmp
    // both are empty, so p goes from 20 to 21 to 22, which equals XMP_HEAD.
    for (int field = 0; field < 2; field++) {
        const void *zero = memchr(d.data() + p, 0, d.size() - p);
        if (!zero) return 0;
        p = static_cast<const unsigned char *>(zero) - d.data() + 1;
    }
    return p;
}

// length must not exceed PNG_MAX_CHUNK, or the cast to int32_t would not hold it. Empty chunks
// such as IEND skip the data write and consist of 12 bytes.
int _write_chunk(int fd, const char *type, const unsigned char *data, size_t length) {
    unsigned char head[8], crc[4];
    _put_be32(head, uint32_t(length));
    memcpy(head + 4, type, 4);
    _put_be32(crc, _chunk_crc(head + 4, data, length));
    if (cwu_write_fully_32(fd, head, 8) != 8 ||
        (length && cwu_write_fully_32(fd, data, int32_t(length)) != int32_t(length)) ||
        cwu_write_fully_32(fd, crc, 4) != 4)
        return CWU_ERR(cwu_err_from_errno(), "cannot write a %s chunk", type);
    return 0;
}

} // namespace

int media_png_check_chunks(const char *path) {
    std::vector<_chunk> chunks;
    int rc = _read_chunks(path, &chunks);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot read the chunks of %s", path);
    // _read_chunks does not look past IEND, so the end is added up from the chunks. A 13-byte IHDR
    // and an IEND alone give 8 + 25 + 12 = 45.
    int64_t end = sizeof PNG_SIGNATURE;
    for (const _chunk &chunk : chunks)
        end += 12 + int64_t(chunk.data.size());
    if (end != cwu_get_file_size(path))
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bytes after IEND in %s", path);
    return 0;
}

int media_png_xmp_length(const char *path, size_t *length) {
    std::vector<_chunk> chunks;
    int rc = _read_chunks(path, &chunks);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot read the chunks of %s", path);
    *length = 0;
    for (const _chunk &chunk : chunks) {
        if (!_is_xmp(chunk)) continue;
        // Offset 0 marks a text that cannot be read, so the length stays 0, as for a file without
        // a packet. Only the first XMP chunk counts.
        size_t offset = _xmp_text_offset(chunk);
        if (offset) *length = chunk.data.size() - offset;
        break;
    }
    return 0;
}

// The source is read and checked in full before the first byte goes to the descriptor, so an
// unreadable source leaves the target untouched. A write error can leave part of a copy behind.
int media_png_write_with_xmp(const char *from, int to, const std::string &packet) {
    std::vector<_chunk> chunks;
    int rc = _read_chunks(from, &chunks);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot read the chunks of %s", from);
    if (chunks.empty() || strcmp(chunks[0].type, "IHDR") != 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s does not start with IHDR", from);
    // The limit leaves room for the 22 header bytes, so a packet may have at most 2147483625
    // bytes.
    if (packet.size() > PNG_MAX_CHUNK - XMP_HEAD)
        return CWU_ERR(CWU_ERR_OVERFLOW, "XMP packet of %zu bytes", packet.size());
    // The zero fill supplies the flags and the two empty fields between keyword and packet.
    std::vector<unsigned char> xmp(XMP_HEAD + packet.size(), 0);
    memcpy(xmp.data(), XMP_KEYWORD, sizeof XMP_KEYWORD);
    memcpy(xmp.data() + XMP_HEAD, packet.data(), packet.size());
    // This has to be known before writing starts: an existing packet is replaced in its place, and
    // only a file without one gets the new chunk after IHDR.
    bool has_xmp = false;
    for (const _chunk &chunk : chunks)
        has_xmp = has_xmp || _is_xmp(chunk);
    if (cwu_write_fully_32(to, PNG_SIGNATURE, 8) != 8)
        return CWU_ERR(cwu_err_from_errno(), "cannot write a PNG file");
    bool written = false;
    for (const _chunk &chunk : chunks) {
        if (_is_xmp(chunk)) {
            // One packet: a second XMP chunk of a damaged file goes.
            if (!written) rc = _write_chunk(to, "iTXt", xmp.data(), xmp.size());
            written = true;
        } else {
            rc = _write_chunk(to, chunk.type, chunk.data.data(), chunk.data.size());
        }
        // IHDR has just been written at this point, so it remains the first chunk, as PNG
        // requires. Setting written keeps a repeated IHDR from adding a second packet.
        if (rc == 0 && !has_xmp && !written && strcmp(chunk.type, "IHDR") == 0) {
            rc = _write_chunk(to, "iTXt", xmp.data(), xmp.size());
            written = true;
        }
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot write the copy of %s", from);
    }
    return 0;
}
