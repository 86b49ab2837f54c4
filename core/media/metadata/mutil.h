// Pixel size and rotation of an image file.
#pragma once

#include <cstdint>

struct mutil_image_properties {
    int32_t width;
    int32_t height;
    int32_t rotation; // degrees; left as the caller set it without a known orientation
};

// url: the "file:" URL of a JPEG or PNG image. 0; CWU_ERR_IO when
// it cannot be opened; CWU_ERR_BAD_FORMAT when its properties cannot be read. EXIF
// orientation 1, 3, 6 and 8 give rotation 0, 180, 90 and 270.
[[nodiscard]] int mutil_read_image_properties(const char *url, mutil_image_properties *out);
