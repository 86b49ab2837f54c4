// JPEG decoding for image records, with the EXIF orientation of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The orientation tag (1 to 8) of an APP1 "Exif" payload; 1 when it has
// none or is malformed.
int vcontext_exif_orientation(const uint8_t *data, size_t size);
// Decodes the file into RGBA rows; false for no readable JPEG or one that
// announces more than `max_pixels`.
bool vcontext_decode_jpeg(const char *path, uint64_t max_pixels, std::vector<uint8_t> *rgba,
                          int *width, int *height, int *orientation);
// The same for a JPEG held in memory.
bool vcontext_decode_jpeg_memory(const uint8_t *data, size_t size, uint64_t max_pixels,
                                 std::vector<uint8_t> *rgba, int *width, int *height,
                                 int *orientation);
