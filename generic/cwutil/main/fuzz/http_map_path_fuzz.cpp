// libFuzzer target: the mapping of request paths into a served folder over
// arbitrary targets. A mapped path lies below the folder, holds no control
// character and no ".." segment; a refusal leaves no path.
#include "cwutil_http_file.h"
#include "cwutil_obj.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string target(reinterpret_cast<const char *>(data), size);
    static const char root[] = "/tmp";
    char *out = nullptr;
    int rc = cwu_http_map_path(root, target.c_str(), &out);
    if (rc < 0) {
        CWU_ASSERT(out == nullptr);
        return 0;
    }
    CWU_ASSERT(out && strncmp(out, root, strlen(root)) == 0);
    CWU_ASSERT(out[strlen(root)] == '/');
    for (const char *p = out; *p; ++p)
        CWU_ASSERT(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f);
    std::string path = std::string(out) + "/";
    CWU_ASSERT(path.find("/../") == std::string::npos);
    free(out);
    return 0;
}
