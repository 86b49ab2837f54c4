// libFuzzer target of the URL decoders that take texts from outside: "mid:"
// URLs and media file names to mids, "phid:" URLs to link mids, and "file:"
// URLs to paths. What a decoder accepts must come back unchanged through its
// encoder.
#include "cwutil_file.h"
#include "cwutil_obj.h"
#include "mlib_folder.h"
#include "mlib_link.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What the decoder accepts comes back unchanged through the encoder.
template <typename Decode, typename Encode>
void _round_trip(const char *text, Decode decode, Encode encode) {
    char *value = decode(text);
    if (!value) return;
    char *encoded = encode(value);
    char *again = decode(encoded);
    CWU_ASSERT(again && strcmp(again, value) == 0);
    free(again);
    free(encoded);
    free(value);
}

void _mid_url(const char *text) {
    _round_trip(text, mlib_mid_from_url, mlib_url_from_mid);
}

void _file_name(const char *text) {
    _round_trip(text, mlib_mid_from_filename,
                [](const char *mid) { return mlib_filename_from_mid(mid, "mov"); });
}

void _phid_url(const char *text) {
    std::string mid = _mlib_link_phid_mid(text);
    if (mid.empty()) return;
    CWU_ASSERT(mid.size() < 256 && mid.find('\0') == std::string::npos);
    char *name = mlib_filename_from_mid(mid.c_str(), "qvlink");
    CWU_ASSERT(name && strlen(name) <= MLIB_NAME_MAX);
    free(name);
}

void _file_url(const char *text) {
    char *path = cwu_apl_url_to_path(text);
    if (path) CWU_ASSERT(path[0] == '/');
    free(path);
    _round_trip(text, cwu_apl_url_to_path, cwu_apl_path_to_file_url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The decoders take terminated texts: the input up to its first zero byte.
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();
    _mid_url(t);
    _file_name(t);
    _phid_url(t);
    _file_url(t);
    // The same rest behind each scheme, so that every decoder sees every input.
    _mid_url(("mid:" + text).c_str());
    _phid_url(("phid:" + text).c_str());
    _file_url(("file://" + text).c_str());
    return 0;
}
