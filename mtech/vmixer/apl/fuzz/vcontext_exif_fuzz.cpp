// Fuzz target of the readers of outside input in the renderer: the EXIF
// orientation of image files and the text styles of templates.
#include "vcontext_jpeg.h"
#include "vmixer_text_style.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)vcontext_exif_orientation(data, size);
    const std::string style(reinterpret_cast<const char *>(data), size);
    vtext_style s = vtext_style_parse(style.c_str(), 1920, 1080);
    vtext_normalize_radii(s.radius, 100, 50);
    return 0;
}
