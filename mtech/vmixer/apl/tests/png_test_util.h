// Writes test pictures as PNG files through libpng's simplified API.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A w x h picture of rows in the given simplified-API format (top row
// first) as an 8-bit PNG of that format; false when the file cannot be
// written.
inline bool png_test_write(const std::string &path, int w, int h, png_uint_32 format,
                           const std::vector<uint8_t> &px) {
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = format;
    return png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

// A w x h picture of RGBA rows as an RGBA PNG.
inline bool png_test_write_rgba(const std::string &path, int w, int h,
                                const std::vector<uint8_t> &px) {
    return png_test_write(path, w, h, PNG_FORMAT_RGBA, px);
}
