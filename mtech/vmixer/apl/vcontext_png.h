// PNG decoding for image records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes the file into RGBA rows; `alpha` tells whether the file carries
// transparency. False for no readable PNG or one that announces more than
// `max_pixels`.
bool vcontext_decode_png(const char *path, uint64_t max_pixels, std::vector<uint8_t> *rgba,
                         int *width, int *height, bool *alpha);
// The same for a PNG held in memory.
bool vcontext_decode_png_memory(const uint8_t *data, size_t size, uint64_t max_pixels,
                                std::vector<uint8_t> *rgba, int *width, int *height, bool *alpha);
