/*
 * Decodes a PNG from a path or from memory into RGBA rows with libpng's simplified API. Each
 * public function reads the header into a _png_image_holder and passes it to _finish, which checks
 * the size and reads the pixels. The holder frees libpng's state on every way out.
 */
#include "vcontext_png.h"

#include <png.h>

#include <cstring>

namespace {

struct _png_image_holder {
    png_image image;
    _png_image_holder() {
        memset(&image, 0, sizeof(image));
        // libpng refuses an image whose version is not set.
        image.version = PNG_IMAGE_VERSION;
    }
    ~_png_image_holder() { png_image_free(&image); }
};

// Reads the picture of an image whose header was read; the header's size is
// checked against the budget before anything is allocated.
bool _finish(_png_image_holder *png, uint64_t max_pixels, std::vector<uint8_t> *rgba, int *width,
             int *height, bool *alpha) {
    const uint64_t pixels = (uint64_t)png->image.width * png->image.height;
    if (pixels == 0 || pixels > max_pixels)
        return false;
    *alpha = (png->image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // The alpha flag was read just before because this overwrites the file's format. It must also
    // precede PNG_IMAGE_SIZE, which depends on the format: 100 x 50 gives 20000 bytes.
    png->image.format = PNG_FORMAT_RGBA;
    rgba->assign((size_t)PNG_IMAGE_SIZE(png->image), 0);
    // A row stride of 0 means tightly packed rows, and no background is needed as alpha is kept.
    if (!png_image_finish_read(&png->image, nullptr, rgba->data(), 0, nullptr))
        return false;
    *width = (int)png->image.width;
    *height = (int)png->image.height;
    return true;
}

} // namespace

bool vcontext_decode_png(const char *path, uint64_t max_pixels, std::vector<uint8_t> *rgba,
                         int *width, int *height, bool *alpha) {
    _png_image_holder png;
    return png_image_begin_read_from_file(&png.image, path) &&
           _finish(&png, max_pixels, rgba, width, height, alpha);
}

bool vcontext_decode_png_memory(const uint8_t *data, size_t size, uint64_t max_pixels,
                                std::vector<uint8_t> *rgba, int *width, int *height, bool *alpha) {
    _png_image_holder png;
    return size > 0 && png_image_begin_read_from_memory(&png.image, data, size) &&
           _finish(&png, max_pixels, rgba, width, height, alpha);
}
