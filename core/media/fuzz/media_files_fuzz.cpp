// libFuzzer target of the readers of the library's own XML files, which any
// program may leave in the media folder: link files first of all, and the
// journal, art, source and effect files. The first input byte chooses the
// kind (by the file's extension), the rest is the file.
#include "cwutil_file.h"
#include "mlib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The folder of the scratch files: one a run, in the temporary folder,
// removed with its files when the run ends.
std::string g_dir;

void _remove_dir(void) {
    static_cast<void>(cwu_remove_dir(g_dir.c_str(), true));
}

const std::string &_dir() {
    if (g_dir.empty()) {
        char dir[1024];
        if (cwu_create_temp_dir(dir, sizeof dir, "kv-media-files-fuzz-", "") < 0) abort();
        g_dir = dir;
        atexit(_remove_dir);
    }
    return g_dir;
}

const char *const EXTENSIONS[] = {"qvlink", "qvjrnl", "qvart", "qvsrc", "qvfx"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const char *ext = EXTENSIONS[data[0] % (sizeof EXTENSIONS / sizeof EXTENSIONS[0])];
    std::string path = _dir() + "/#fuzz%2Fmid." + ext;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    std::string path_text = path;
    _mlib_media entry = {};
    entry.z.path = path_text.data();
    static_cast<void>(_mlib_read_media(&entry));
    free(entry.target_url);
    free(entry.mid);
    free(entry.gid);
    return 0;
}
