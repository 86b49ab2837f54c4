/*
 * Reduces a media file to a short text that can be compared with that of another file. Images are
 * decoded in full, so the text depends on their pixels and not on how the file stores them; a
 * movie is only opened and its tracks are listed. The format code picks the path, and the caller's
 * text is set only once that path has succeeded. Images over the pixel limit are refused before
 * their pixel buffer is allocated.
 */
#include "media_metadata_check.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "cwutil_err.h"
#include "cwutil_holders.h"
#include "cwutil_obj.h"
#include "media_metadata.h"
#include "media_metadata_png.h"
#include "qtf_reader_file.h"
#include "qtf_track.h"

namespace {

// The size is part of the text because the CRC sees only a run of bytes: a 2x1 and a 1x2 image
// with the same two pixels would otherwise be equal. An image without bytes keeps the start value,
// written 00000000.
std::string _image_text(const char *kind, uint32_t width, uint32_t height, const void *pixels,
                        size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef *p = static_cast<const Bytef *>(pixels);
    // zlib's crc32 takes at most 4 GiB - 1 at a time.
    for (size_t done = 0; done < size;) {
        uInt n = uInt(std::min<size_t>(size - done, 1u << 30));
        crc = crc32(crc, p + done, n);
        done += n;
    }
    char text[96];
    snprintf(text, sizeof text, "%s %ux%u %08lx", kind, width, height, (unsigned long)crc);
    return text;
}

int _png_signature(const char *path, std::string *out) {
    // libpng alone would pass over a damaged ancillary chunk, which is where
    // the XMP packet lives.
    int rc = media_png_check_chunks(path);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot check %s", path);
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read %s: %s", path, image.message);
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the
    // limit.
    if (uint64_t(image.width) * image.height > MEDIA_CHECK_MAX_PIXELS) {
        png_image_free(&image);
        return CWU_ERR(CWU_ERR_OVERFLOW, "%s is too large to check", path);
    }
    // The format must be set before PNG_IMAGE_SIZE, which works from it. With RGBA each pixel
    // takes 4 bytes whatever the file's own layout, so a 100x10 image needs 4000.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot decode %s: %s", path, image.message);
    }
    *out = _image_text("png", image.width, image.height, pixels.data(), pixels.size());
    png_image_free(&image);
    return 0;
}

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the decoder's caller. Warnings (corrupt data
// that the decoder fills in) count as failures too.
struct _jpeg_errors {
    // Must stay the first member: libjpeg holds only a pointer to mgr, and _jpeg_fail casts it
    // back to the whole struct to reach the jump buffer.
    jpeg_error_mgr mgr;
    jmp_buf back;
};

void _jpeg_fail(j_common_ptr info) {
    longjmp(reinterpret_cast<_jpeg_errors *>(info->err)->back, 1);
}

// The standard handler would print to stderr. Warnings are still counted in num_warnings, which
// _jpeg_decode looks at when it ends.
void _jpeg_quiet(j_common_ptr) {}

// Plain C types only between setjmp and longjmp: nothing with a destructor
// may be skipped by the jump.
int _jpeg_decode(FILE *f, jpeg_decompress_struct *info, _jpeg_errors *errors,
                 std::vector<unsigned char> *pixels, uint32_t *width, uint32_t *height) {
    info->err = jpeg_std_error(&errors->mgr);
    errors->mgr.error_exit = _jpeg_fail;
    errors->mgr.output_message = _jpeg_quiet;
    // A fatal error in a libjpeg call below comes back here with 1 and leaves as -1.
    if (setjmp(errors->back)) return -1;
    jpeg_create_decompress(info);
    jpeg_stdio_src(info, f);
    jpeg_read_header(info, TRUE);
    // Set between reading the header, which fills in defaults, and starting the decoder, which
    // fixes the output layout: one byte a pixel for grayscale, three for RGB.
    info->out_color_space = info->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    // A separate -2 lets _jpeg_signature report an image that is too large apart from one that
    // does not decode.
    if (uint64_t(info->image_width) * info->image_height > MEDIA_CHECK_MAX_PIXELS) return -2;
    jpeg_start_decompress(info);
    size_t row = size_t(info->output_width) * info->output_components;
    pixels->resize(row * info->output_height);
    while (info->output_scanline < info->output_height) {
        JSAMPROW line = pixels->data() + row * info->output_scanline;
        jpeg_read_scanlines(info, &line, 1);
    }
    jpeg_finish_decompress(info);
    *width = info->output_width;
    *height = info->output_height;
    return errors->mgr.num_warnings > 0 ? -1 : 0;
}

// The stream and the pixel buffer live here, outside the function that is jumped back into, so
// their destructors run on each path. The decoder is destroyed before the result is looked at.
int _jpeg_signature(const char *path, std::string *out) {
    cwu_unique_file f(fopen(path, "rb"));
    if (!f) return CWU_ERR(cwu_err_from_errno(), "cannot open %s", path);
    jpeg_decompress_struct info;
    _jpeg_errors errors;
    std::vector<unsigned char> pixels;
    uint32_t width = 0, height = 0;
    int r = _jpeg_decode(f.get(), &info, &errors, &pixels, &width, &height);
    jpeg_destroy_decompress(&info);
    if (r == -2) return CWU_ERR(CWU_ERR_OVERFLOW, "%s is too large to check", path);
    if (r < 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot decode %s", path);
    *out = _image_text("jpeg", width, height, pixels.data(), pixels.size());
    return 0;
}

int _movie_signature(const char *path, std::string *out) {
    qtf_reader_file *reader = qtf_reader_file_create();
    int rc = qtf_reader_file_open(reader, path);
    if (rc < 0) {
        cwu_obj_release(reader);
        return CWU_ERR_PASS(rc, "cannot open %s", path);
    }
    qtf_reader *r = &reader->z;
    std::string text = "movie";
    qtf_track *track = nullptr;
    // Each track is released before the next is asked for. Tracks of types 1 and 2 with time
    // scales 600 and 48000 give "movie 1/600 2/48000", so their order counts too.
    while (r->track_get_next(r, &track) == 1) {
        char item[48];
        snprintf(item, sizeof item, " %d/%d", (int)track->type, (int)track->time_scale);
        text += item;
        cwu_obj_release(track);
        track = nullptr;
    }
    qtf_reader_file_close(reader);
    cwu_obj_release(reader);
    *out = text;
    return 0;
}

} // namespace

int media_check_signature(const char *path, uint32_t format, std::string *out) {
    switch (format) {
    case MEDIA_XMP_FORMAT_PNG:
        return _png_signature(path, out);
    case MEDIA_XMP_FORMAT_JPEG:
        return _jpeg_signature(path, out);
    case MEDIA_XMP_FORMAT_MOV:
    case MEDIA_XMP_FORMAT_MP4:
        return _movie_signature(path, out);
    default:
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "no check for format %08x", format);
    }
}
