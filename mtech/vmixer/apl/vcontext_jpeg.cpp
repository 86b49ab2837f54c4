/*
 * Decodes a JPEG from a path or a memory buffer into tightly packed RGBA rows and reports the EXIF
 * orientation without turning the picture. Both public decoders wrap their source in a _jpeg_input
 * and hand it to _decode, which saves the APP1 markers, checks the announced size, parses the
 * orientation and then reads the rows. Library errors come back by longjmp into _decode and become
 * a false return. The EXIF parser reads through a bounds-checked cursor, so metadata it cannot
 * follow gives orientation 1 rather than a failed decode.
 */
#include "vcontext_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

struct _cursor {
    const uint8_t *data;
    size_t size;
    bool big_endian;

    bool u16(size_t at, uint32_t *out) const {
        // Testing at > size first keeps the subtraction from wrapping: with size 8, offset 6
        // passes and offset 7 fails.
        if (at > size || size - at < 2)
            return false;
        *out = big_endian ? (uint32_t)(data[at] << 8 | data[at + 1])
                          : (uint32_t)(data[at + 1] << 8 | data[at]);
        return true;
    }
    bool u32(size_t at, uint32_t *out) const {
        uint32_t a, b;
        if (!u16(at, &a) || !u16(at + 2, &b))
            return false;
        *out = big_endian ? (a << 16 | b) : (b << 16 | a);
        return true;
    }
};

enum {
    EXIF_HEADER = 6, // "Exif\0\0"
    TIFF_HEADER = 8,
    IFD_ENTRY = 12,
    TAG_ORIENTATION = 0x0112,
    TYPE_SHORT = 3,
};

struct _jpeg_error {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void _jpeg_fail(j_common_ptr cinfo) {
    // The cast holds only while mgr is the first member of _jpeg_error, since cinfo->err points at
    // mgr.
    longjmp(reinterpret_cast<_jpeg_error *>(cinfo->err)->jump, 1);
}

// Warnings end here too, so damage the decoder can recover from prints nothing and does not fail
// the decode.
void _jpeg_silent(j_common_ptr, int) {}

} // namespace

int vcontext_exif_orientation(const uint8_t *data, size_t size) {
    if (size < EXIF_HEADER + TIFF_HEADER || memcmp(data, "Exif\0\0", EXIF_HEADER) != 0)
        return 1;
    _cursor tiff = {data + EXIF_HEADER, size - EXIF_HEADER, false};
    if (memcmp(tiff.data, "MM", 2) == 0)
        tiff.big_endian = true;
    else if (memcmp(tiff.data, "II", 2) != 0)
        return 1;
    uint32_t ifd = 0, count = 0;
    if (!tiff.u32(4, &ifd) || !tiff.u16(ifd, &count))
        return 1;
    for (uint32_t i = 0; i < count; i++) {
        // Entries follow the two-byte count: with the directory at 8, entry 1 starts at 8 + 2 + 12
        // = 22. In an "MM" block the entry 01 12 00 03 00 00 00 01 00 06 00 00 gives tag 0x0112,
        // type 3 and value 6.
        const size_t entry = (size_t)ifd + 2 + (size_t)i * IFD_ENTRY;
        uint32_t tag, type, value;
        if (!tiff.u16(entry, &tag) || !tiff.u16(entry + 2, &type) || !tiff.u16(entry + 8, &value))
            return 1;
        if (tag == TAG_ORIENTATION)
            return type == TYPE_SHORT && value >= 1 && value <= 8 ? (int)value : 1;
    }
    return 1;
}

// Where the compressed bytes come from: a file, or bytes in memory.
struct _jpeg_input {
    FILE *file;
    const uint8_t *data;
    size_t size;
};

// No object with a destructor lives in this frame: the decoder's errors
// jump back to its start.
static bool _decode(const _jpeg_input *input, uint64_t max_pixels, std::vector<uint8_t> *rgba,
                    int *width, int *height, int *orientation) {
    jpeg_decompress_struct cinfo;
    _jpeg_error err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = _jpeg_fail;
    err.mgr.emit_message = _jpeg_silent;
    // An error can strike after rgba was sized, so the outputs count only when the result is true.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    if (input->file)
        jpeg_stdio_src(&cinfo, input->file);
    else
        jpeg_mem_src(&cinfo, input->data, (unsigned long)input->size);
    // Must come before the header is read, or the APP1 payloads are dropped.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    const uint64_t pixels = (uint64_t)cinfo.image_width * cinfo.image_height;
    if (pixels == 0 || pixels > max_pixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    *orientation = 1;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            *orientation = vcontext_exif_orientation(m->data, m->data_length);
    // Reading the header sets a default colour space, so this goes after it and before
    // decompression starts.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const size_t stride = (size_t)cinfo.output_width * 4;
    rgba->assign(stride * cinfo.output_height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgba->data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    *width = (int)cinfo.output_width;
    *height = (int)cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool vcontext_decode_jpeg(const char *path, uint64_t max_pixels, std::vector<uint8_t> *rgba,
                          int *width, int *height, int *orientation) {
    FILE *file = fopen(path, "rb");
    if (!file)
        return false;
    const _jpeg_input input = {file, nullptr, 0};
    bool ok = _decode(&input, max_pixels, rgba, width, height, orientation);
    fclose(file);
    return ok;
}

bool vcontext_decode_jpeg_memory(const uint8_t *data, size_t size, uint64_t max_pixels,
                                 std::vector<uint8_t> *rgba, int *width, int *height,
                                 int *orientation) {
    // The decoder refuses an empty buffer by its error exit.
    static const uint8_t none = 0;
    const _jpeg_input input = {nullptr, size ? data : &none, size};
    return _decode(&input, max_pixels, rgba, width, height, orientation);
}
