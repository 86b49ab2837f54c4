// Fuzz target of the image decoding of the renderer's image records: each
// input is decoded as a PNG and as a JPEG (with the EXIF orientation of its
// APP1 segment), as an image file named by a template or a journal is, and
// what comes out is checked against the size it announces.
#include "vcontext_glue.h"
#include "vcontext_jpeg.h"
#include "vcontext_png.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A smaller budget than the loader's keeps each run quick; the budget check
// itself is the same code.
constexpr uint64_t BUDGET = 1u << 22;

void _check(const std::vector<uint8_t> &rgba, int width, int height) {
    if (width <= 0 || height <= 0 || (uint64_t)width * (uint64_t)height > BUDGET ||
        rgba.size() != (size_t)width * (size_t)height * 4)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    bool alpha = false;
    if (vcontext_decode_png_memory(data, size, BUDGET, &rgba, &width, &height, &alpha))
        _check(rgba, width, height);
    int orientation = 0;
    if (vcontext_decode_jpeg_memory(data, size, BUDGET, &rgba, &width, &height, &orientation)) {
        _check(rgba, width, height);
        if (orientation < 1 || orientation > 8)
            abort();
        const int rotation = vcontext_rotation_of_orientation(orientation);
        float matrix[9];
        vcontext_image_matrix(rotation, matrix);
    }
    return 0;
}
