// libFuzzer target of the media metadata readers, which read files that come
// from outside: the first input byte chooses the reader, the rest is the
// file (CAF info chunk, JPEG or PNG image properties) or the XMP packet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "cwutil_file.h"
#include "media_metadata.h"
#include "mutil.h"

static std::string _scratch_path() {
    static std::string path = [] {
        char tmpl[] = "/tmp/kv-metadata-fuzz-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        return dir + "/input";
    }();
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0] % 3;
    const char *body = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    if (which == 2) {
        char *mid = nullptr;
        media_metadata_mid_from_xmp(body, n, &mid);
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
    } else {
        char *url = cwu_apl_path_to_file_url(path.c_str());
        mutil_image_properties p = {0, 0, 0};
        mutil_read_image_properties(url, &p);
        free(url);
    }
    return 0;
}
