/*
 * Maps a frame rate to its row in a constant table, from which sequence format names are built,
 * and puts finished documents on disk. fcpx_write_document creates a uniquely named file in the
 * target's folder, lends a stream on it to the caller's writer, then closes and renames it. The
 * table is the only thing the calls share.
 */
#include "fcpx_format.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "pbase_log.h"

namespace {

const fcpx_rate kRates[] = {
    {CWU_MEDIA_FPS_NTSC24, {1001, 24000}, "2398"},
    {24.0f, {1, 24}, "24"},
    {25.0f, {1, 25}, "25"},
    {CWU_MEDIA_FPS_NTSC30, {1001, 30000}, "2997"},
    {30.0f, {1, 30}, "30"},
    {CWU_MEDIA_FPS_NTSC60, {0, 0}, "5994"},
    {60.0f, {0, 0}, "60"},
};

// A new file ".fcpxml-XXXXXX" in the folder, created with the mode that the
// process's file mode creation mask leaves of 0666 (as any document of the
// user's), unlike mkstemp's 0600. The descriptor, or -1.
int _create_temporary(const std::string &dir, std::string *path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = dir + "/.fcpxml-";
        for (int i = 0; i < 6; i++)
            name += kLetters[random() % (sizeof kLetters - 1)];
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; success and other errors, such as a
        // missing folder, leave at once. The path is set either way because the caller names it in
        // its messages.
        if (fd >= 0 || errno != EEXIST) {
            *path = name;
            return fd;
        }
    }
    *path = dir + "/.fcpxml-XXXXXX";
    return -1;
}

} // namespace

const fcpx_rate *fcpx_rate_of(float rate) {
    for (const fcpx_rate &e : kRates)
        if (e.rate == rate) return &e;
    return nullptr;
}

std::string fcpx_format_name(int32_t height, float rate) {
    const fcpx_rate *r = fcpx_rate_of(rate);
    if (!r || r->frame.denom == 0) return std::string();
    return "FFVideoFormat" + std::to_string(height) + "p" + r->suffix;
}

std::string fcpx_journal_base_name(const std::string &path) {
    std::string base = cwu_path_basename(path.c_str());
    size_t dot = base.rfind('.');
    // Only the last extension goes: "a.b.qvjrnl" gives "a.b". A name whose only dot comes first,
    // such as ".abc", stays whole instead of becoming empty.
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

int fcpx_write_document(const std::string &path, cwu_ratio_i64 frame,
                        const std::function<bool(xml_out *)> &write) {
    size_t slash = path.rfind('/');
    // The target's own folder keeps the rename inside one directory. For "/x" this is empty, and
    // the temporary name still starts at the root.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string tmp;
    int fd = _create_temporary(dir, &tmp);
    if (fd < 0) {
        pbase_log(PBASE_LOG_WARNING, "fcpx", "cannot create %s", tmp.c_str());
        return CWU_ERR(CWU_ERR_IO, "fcpx: cannot create %s", tmp.c_str());
    }
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(tmp.c_str());
        return CWU_ERR(CWU_ERR_IO, "fcpx: cannot open %s", tmp.c_str());
    }
    xml_out out{f, frame, false};
    bool ok = write(&out);
    ok = ok && !out.failed && fflush(f) == 0 && !ferror(f);
    // fclose stands before ok so that it runs even after a failed write; it also closes fd.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        pbase_log(PBASE_LOG_WARNING, "fcpx", "cannot write %s", path.c_str());
        return CWU_ERR(CWU_ERR_IO, "fcpx: cannot write %s", path.c_str());
    }
    return 0;
}
