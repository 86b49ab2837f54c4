// libFuzzer target of the media metadata readers, which read files that come
// from outside: the first input byte chooses the reader, the rest is the
// file (CAF info chunk, JPEG or PNG image properties, the image checks of an
// XMP update) or the XMP packet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "cwutil_file.h"
#include "media_metadata.h"
#include "media_metadata_check.h"
#include "media_metadata_png.h"
#include "mutil.h"

// The folder of the scratch file: one a run, in the temporary folder, removed
// with its file when the run ends.
static std::string g_scratch_dir;

static void _remove_scratch(void) {
    static_cast<void>(cwu_remove_dir(g_scratch_dir.c_str(), true));
}

static std::string _scratch_path() {
    static std::string path = [] {
        char dir[1024];
        if (cwu_create_temp_dir(dir, sizeof dir, "kv-metadata-fuzz-", "") < 0) abort();
        g_scratch_dir = dir;
        atexit(_remove_scratch);
        return g_scratch_dir + "/input";
    }();
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0] % 5;
    const char *body = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    if (which == 2) {
        char *mid = nullptr;
        static_cast<void>(media_metadata_mid_from_xmp(body, n, &mid));
        free(mid);
        return 0;
    }
    std::string path = _scratch_path();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(body, 1, n, f);
    fclose(f);
    if (which == 0) {
        media_metadata_destroy(read_caf_metadata(path.c_str()));
    } else if (which >= 3) {
        // The checks an XMP update makes of an image before and after.
        std::string signature;
        size_t length = 0;
        uint32_t format = which == 3 ? MEDIA_XMP_FORMAT_PNG : MEDIA_XMP_FORMAT_JPEG;
        (void)media_check_signature(path.c_str(), format, &signature);
        if (which == 3) (void)media_png_xmp_length(path.c_str(), &length);
    } else {
        char *url = cwu_apl_path_to_file_url(path.c_str());
        mutil_image_properties p = {0, 0, 0};
        static_cast<void>(mutil_read_image_properties(url, &p));
        free(url);
    }
    return 0;
}
