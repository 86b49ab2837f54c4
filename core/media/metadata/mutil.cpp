/*
 * Finds an image's pixel size and EXIF orientation from its headers, without decoding pixels.
 * mutil_read_image_properties opens the file, picks a parser by the first two bytes and rewinds,
 * since each parser checks the signature again from the start. read_png and read_jpeg walk the
 * chunks or segments until they have what they need and hand EXIF bytes to orientation_of_exif,
 * which asks libexif. The findings gather in an image_info and reach the caller's struct after the
 * walk has succeeded, so a failed read leaves that struct untouched.
 */
#include "mutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libexif/exif-data.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"

namespace {

struct image_info {
    int32_t width = 0, height = 0;
    int orientation = 0; // 0 when the image carries none
};

// Largest EXIF block read from a PNG eXIf chunk or a JPEG APP1 segment.
const uint32_t MAX_EXIF = 1 << 20;

// Reads four bytes as a big-endian number, as PNG stores them: 00 00 01 2C gives 300. The casts
// come before the shifts because a byte of 0x80 or more, shifted by 24 as an int, would not fit.
uint32_t be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int orientation_of_exif(const unsigned char *tiff, size_t size) {
    if (size == 0) return 0;
    // libexif wants the "Exif\0\0" header in front of the TIFF structure.
    std::vector<unsigned char> block(size + 6);
    memcpy(block.data(), "Exif\0\0", 6);
    memcpy(block.data() + 6, tiff, size);
    // Without libexif's follow-the-standard fix-ups, which would invent a default
    // orientation for an image that has none.
    ExifData *data = exif_data_new();
    if (!data) return 0;
    exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data, block.data(), unsigned(block.size()));
    int orientation = 0;
    ExifEntry *entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
    // exif_get_short reads two bytes in the block's own byte order, so the entry must be a SHORT
    // with data behind it; another format counts as no orientation. The entry belongs to data and
    // must be read before the unref.
    if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data)
        orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
    exif_data_unref(data);
    return orientation;
}

bool read_exact(FILE *f, void *buf, size_t n) {
    return fread(buf, 1, n, f) == n;
}

// PNG: IHDR gives the size; an eXIf chunk before the image data the orientation.
bool read_png(FILE *f, image_info *info) {
    unsigned char sig[8];
    if (!read_exact(f, sig, 8) || memcmp(sig, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
    bool have_size = false;
    for (;;) {
        unsigned char head[8];
        // A file that ends after IHDR still has a known size, so it succeeds without an
        // orientation.
        if (!read_exact(f, head, 8)) return have_size;
        uint32_t len = be32(head);
        if (len > 0x7fffffffu) return false;
        if (!have_size) {
            if (memcmp(head + 4, "IHDR", 4) != 0 || len < 8) return false;
            unsigned char ihdr[8];
            if (!read_exact(f, ihdr, 8)) return false;
            uint32_t w = be32(ihdr), h = be32(ihdr + 4);
            if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return false;
            info->width = int32_t(w);
            info->height = int32_t(h);
            have_size = true;
            // Eight bytes of IHDR are read already, so this skips its rest and the 4-byte CRC: for
            // a 13-byte IHDR, 13 - 8 + 4 = 9 bytes.
            if (fseek(f, long(len - 8) + 4, SEEK_CUR) != 0) return true;
            continue;
        }
        // A block over MAX_EXIF is not read but skipped below like other chunks. One cut short
        // keeps the size found before it.
        if (memcmp(head + 4, "eXIf", 4) == 0 && len <= MAX_EXIF) {
            std::vector<unsigned char> exif(len);
            if (!read_exact(f, exif.data(), len)) return true;
            info->orientation = orientation_of_exif(exif.data(), len);
            return true;
        }
        if (memcmp(head + 4, "IDAT", 4) == 0 || memcmp(head + 4, "IEND", 4) == 0) return true;
        if (fseek(f, long(len) + 4, SEEK_CUR) != 0) return true;
    }
}

// JPEG: walk the marker segments up to the frame header (SOFn); an APP1
// "Exif" segment on the way gives the orientation.
bool read_jpeg(FILE *f, image_info *info) {
    unsigned char soi[2];
    if (!read_exact(f, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
    for (;;) {
        int c = fgetc(f);
        if (c != 0xFF) return false;
        int marker;
        do
            marker = fgetc(f);
        while (marker == 0xFF);
        if (marker == EOF) return false;
        // These markers stand alone, with no length field after them.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return false; // no frame header before the scan
        unsigned char lenb[2];
        if (!read_exact(f, lenb, 2)) return false;
        uint32_t len = uint32_t(lenb[0]) << 8 | lenb[1];
        if (len < 2) return false;
        // The length counts its own two bytes, so 16 leaves 14 bytes of payload.
        len -= 2;
        // 0xC4, 0xC8 and 0xCC fall in the range of the frame markers but do not start a frame.
        bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // One byte of sample precision comes first, then height before width: 08 00 30 00 40
            // is 64 wide and 48 high.
            unsigned char frame[5];
            if (len < 5 || !read_exact(f, frame, 5)) return false;
            info->height = int32_t(uint32_t(frame[1]) << 8 | frame[2]);
            info->width = int32_t(uint32_t(frame[3]) << 8 | frame[4]);
            return true;
        }
        if (marker == 0xE1 && len > 6 && len <= MAX_EXIF) {
            std::vector<unsigned char> seg(len);
            if (!read_exact(f, seg.data(), len)) return false;
            if (memcmp(seg.data(), "Exif\0\0", 6) == 0)
                info->orientation = orientation_of_exif(seg.data() + 6, len - 6);
            continue;
        }
        if (fseek(f, long(len), SEEK_CUR) != 0) return false;
    }
}

} // namespace

int mutil_read_image_properties(const char *url, mutil_image_properties *out) {
    cwu_unique_text path(url ? cwu_apl_url_to_path(url) : nullptr);
    if (!path) return CWU_ERR(CWU_ERR_IO, "cannot open url %s", url ? url : "(null)");
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG test then turns away.
    cwu_unique_fd fd(open(path.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    cwu_unique_file file;
    if (fd.get() >= 0 && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        file.reset(fdopen(fd.get(), "rb"));
        if (file) fd.release(); // the stream closes it now
    }
    if (!file) return CWU_ERR(CWU_ERR_IO, "cannot open url %s", url);
    FILE *f = file.get();
    image_info info;
    unsigned char magic[2] = {0, 0};
    bool ok = read_exact(f, magic, 2) && fseek(f, 0, SEEK_SET) == 0;
    if (ok && magic[0] == 0xFF && magic[1] == 0xD8)
        ok = read_jpeg(f, &info);
    else if (ok && magic[0] == 0x89 && magic[1] == 'P')
        ok = read_png(f, &info);
    else
        ok = false;
    file.reset();
    if (!ok) return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read metadata for image at url %s", url);
    out->width = info.width;
    out->height = info.height;
    switch (info.orientation) {
    case 1:
        out->rotation = 0;
        break;
    case 3:
        out->rotation = 180;
        break;
    case 6:
        out->rotation = 90;
        break;
    case 8:
        out->rotation = 270;
        break;
    default:
        break;
    }
    return 0;
}
