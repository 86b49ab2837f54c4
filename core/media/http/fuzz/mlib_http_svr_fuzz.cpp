// libFuzzer target: the library server's request routing and upload-name
// checks over arbitrary request targets, and the XML text of what a name
// that passes becomes in the media list. The first byte picks the method.
#include "mlib_http_svr.h"

#include "cwutil_obj.h"
#include "mlib_folder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const char *const methods[] = {"PUT", "GET", "put", "POST"};
    const char *method = methods[data[0] % 4];
    std::string path(reinterpret_cast<const char *>(data + 1), size - 1);
    path = path.c_str(); // a request target never holds a zero byte
    const char *rest = nullptr;
    mlib_http_svr_route route = _mlib_http_svr_route(path.c_str(), &rest);
    if (route != MLIB_HTTP_SVR_UPLOAD) {
        CWU_ASSERT(rest == nullptr);
        return 0;
    }
    CWU_ASSERT(rest >= path.c_str() && rest <= path.c_str() + path.size());
    char *name = nullptr;
    int status = _mlib_http_svr_upload_name(method, rest, &name);
    if (status != 0) {
        CWU_ASSERT(status == 403 && name == nullptr);
        return 0;
    }
    // What passes is a plain entry name of the media folder.
    CWU_ASSERT(strcmp(method, "PUT") == 0);
    size_t len = strlen(name);
    CWU_ASSERT(len > 0 && len <= MLIB_NAME_MAX && !strchr(name, '/'));
    CWU_ASSERT(strcmp(name, ".") != 0 && strcmp(name, "..") != 0);
    // Its list text holds no markup character unescaped and loses nothing.
    std::string xml;
    _mlib_http_svr_append_xml_text(&xml, name);
    CWU_ASSERT(xml.find_first_of("<>\"'") == std::string::npos);
    CWU_ASSERT(xml.size() >= len);
    free(name);
    return 0;
}
