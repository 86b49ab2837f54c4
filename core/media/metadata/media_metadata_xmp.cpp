// The XMP toolkit adapter over exempi, which keeps process-wide state: every
// call into it is made under one lock. exempi finds a file's format by
// itself, so each call first checks that the file is of the format its caller
// names: a .jpg that is really a PNG is refused rather than read or written
// as something it is not.
//
// An update never writes into the file itself: it writes a copy beside it,
// which replaces the file (one rename) only when it still reads as the same
// media and carries the new mid; otherwise the copy is removed and the file
// stays as it was. exempi (2.6.3) writes a PNG packet shorter than the old
// one over the old one's start and leaves the old one's tail behind it, and
// cannot parse that chunk afterwards. A PNG's packet is therefore serialized here with
// padding up to at least the old packet's length, as XMP padding is meant to
// be used, and its chunk is written by the file's own chunk writer; JPEG and
// movie files, which exempi rewrites whole, are updated by exempi in the copy.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exempi/xmp.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj.h"
#include "media_metadata.h"
#include "media_metadata_check.h"
#include "media_metadata_png.h"

// Padding of a packet that does not replace a longer one (the toolkit's own).
static const uint32_t XMP_PADDING = 2048;

static cwu_once _toolkit_once;
static std::mutex _toolkit_lock;
static void (*_update_hook)(const char *copy) = nullptr;

void _xmp_set_update_hook(void (*hook)(const char *copy)) {
    _update_hook = hook;
}

static bool xmp_toolkit_init() {
    return xmp_init();
}

void _init_xmp_toolkit(void) {
    if (!cwu_once_enter(&_toolkit_once)) return;
    if (!xmp_toolkit_init()) CWU_FATAL(CWU_ERR_SYSTEM, "xmp_toolkit_init()");
    cwu_once_done(&_toolkit_once);
}

static void _reset(media_metadata *record) {
    free(record->camera_name);
    free(record->mid);
    free(record->gid);
    record->camera_name = record->mid = record->gid = nullptr;
    record->type = MEDIA_TYPE_UNKNOWN;
    record->channel = -1;
}

static XmpFilePtr _open(const char *path, uint32_t format, XmpOpenFileOptions options) {
    if (xmp_files_check_file_format(path) != XmpFileType(format)) return nullptr;
    return xmp_files_open_new(path, options);
}

// xmp_read_media_id with the toolkit's lock held.
static int _read_media_id(const char *path, uint32_t format, media_metadata *record) {
    XmpFilePtr file = _open(path, format, XmpOpenFileOptions(XMP_OPEN_READ | XMP_OPEN_STRICTLY));
    if (!file) return -1;
    _reset(record);
    // A file without a packet has no mid, which is not a failure.
    XmpPtr xmp = xmp_files_get_new_xmp(file);
    if (xmp) {
        xmp_register_namespace(MEDIA_METADATA_XMP_NS, MEDIA_METADATA_XMP_PREFIX, nullptr);
        XmpStringPtr value = xmp_string_new();
        if (xmp_get_property(xmp, MEDIA_METADATA_XMP_NS, "MediaID", value, nullptr)) {
            const char *text = xmp_string_cstr(value);
            if (text && text[0]) record->mid = strdup(text);
        }
        xmp_string_free(value);
        xmp_free(xmp);
    }
    xmp_files_close(file, XMP_CLOSE_NOOPTION);
    xmp_files_free(file);
    return 0;
}

int xmp_read_media_id(const char *path, uint32_t format, media_metadata *record) {
    _init_xmp_toolkit();
    std::lock_guard<std::mutex> hold(_toolkit_lock);
    return _read_media_id(path, format, record);
}

// Writes the record's mid into the packet of the file at path, in place:
// 0, -1 (cannot open) or -2 (cannot write the packet).
static int _put_media_id(const char *path, uint32_t format, const media_metadata *record) {
    XmpFilePtr file =
        _open(path, format,
              XmpOpenFileOptions(XMP_OPEN_FORUPDATE | XMP_OPEN_ONLYXMP | XMP_OPEN_STRICTLY));
    if (!file) return -1;
    XmpPtr xmp = xmp_files_get_new_xmp(file);
    if (!xmp) xmp = xmp_new_empty();
    int rc = -2;
    if (xmp) {
        xmp_register_namespace(MEDIA_METADATA_XMP_NS, MEDIA_METADATA_XMP_PREFIX, nullptr);
        bool ok = true;
        if (record->mid)
            ok = xmp_set_property(xmp, MEDIA_METADATA_XMP_NS, "MediaID", record->mid, 0);
        if (ok && xmp_files_can_put_xmp(file, xmp) && xmp_files_put_xmp(file, xmp)) rc = 0;
        xmp_free(xmp);
    }
    if (!xmp_files_close(file, XMP_CLOSE_NOOPTION) && rc == 0) rc = -2;
    xmp_files_free(file);
    return rc;
}

// A PNG file's packet with the record's mid, serialized to at least length
// bytes (the old packet's) so that it fills all of the old packet's room.
// 0, -1 (cannot open) or -2.
static int _png_packet(const char *path, const media_metadata *record, size_t length,
                       std::string *out) {
    XmpFilePtr file =
        _open(path, MEDIA_XMP_FORMAT_PNG, XmpOpenFileOptions(XMP_OPEN_READ | XMP_OPEN_STRICTLY));
    if (!file) return -1;
    XmpPtr xmp = xmp_files_get_new_xmp(file);
    xmp_files_close(file, XMP_CLOSE_NOOPTION);
    xmp_files_free(file);
    if (!xmp) xmp = xmp_new_empty();
    if (!xmp) return -2;
    xmp_register_namespace(MEDIA_METADATA_XMP_NS, MEDIA_METADATA_XMP_PREFIX, nullptr);
    bool ok =
        !record->mid || xmp_set_property(xmp, MEDIA_METADATA_XMP_NS, "MediaID", record->mid, 0);
    XmpStringPtr text = xmp_string_new();
    // Unpadded first: whether it fits in the old packet's room.
    if (ok) ok = xmp_serialize(xmp, text, 0, 0);
    bool fits = ok && strlen(xmp_string_cstr(text)) <= length && length <= UINT32_MAX &&
                xmp_serialize(xmp, text, XMP_SERIAL_EXACTPACKETLENGTH, uint32_t(length));
    // A longer packet than the old one: its room grows.
    if (ok && !fits) ok = xmp_serialize(xmp, text, 0, XMP_PADDING);
    if (ok) *out = xmp_string_cstr(text);
    xmp_string_free(text);
    xmp_free(xmp);
    return ok ? 0 : -2;
}

// A private copy of a file beside it, with the same extension (the toolkit
// looks at it) and mode, removed again unless kept.
struct _copy_beside {
    std::string path;
    int fd = -1;
    bool keep = false;
    _copy_beside() = default;
    _copy_beside(const _copy_beside &) = delete;
    _copy_beside &operator=(const _copy_beside &) = delete;
    ~_copy_beside() {
        if (fd >= 0) close(fd);
        if (!path.empty() && !keep) unlink(path.c_str());
    }

    // The bytes are copied when with_content; otherwise the file stays empty.
    [[nodiscard]] int make(const std::string &original, bool with_content) {
        size_t slash = original.rfind('/');
        std::string dir = slash == std::string::npos ? "." : original.substr(0, slash);
        std::string base = original.substr(slash == std::string::npos ? 0 : slash + 1);
        const char *ext = cwu_path_extension(original.c_str());
        std::string suffix = ext ? std::string(".") + ext : std::string();
        std::string name = dir + "/." + base + "-XXXXXX" + suffix;
        fd = mkstemps(name.data(), int(suffix.size()));
        if (fd < 0)
            return CWU_ERR(cwu_err_from_errno(), "cannot make a copy of %s", original.c_str());
        path = name;
        int in = open(original.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return CWU_ERR(cwu_err_from_errno(), "cannot open %s", original.c_str());
        struct stat st;
        int rc =
            fstat(in, &st) == 0 && fchmod(fd, st.st_mode & 07777) == 0
                ? 0
                : CWU_ERR(cwu_err_from_errno(), "cannot copy the mode of %s", original.c_str());
        char block[1 << 16];
        while (rc == 0 && with_content) {
            ssize_t n = read(in, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) rc = CWU_ERR(cwu_err_from_errno(), "cannot read %s", original.c_str());
            if (n <= 0) break;
            if (cwu_write_fully_32(fd, block, int32_t(n)) != int32_t(n))
                rc = CWU_ERR(cwu_err_from_errno(), "cannot write %s", path.c_str());
        }
        close(in);
        return rc;
    }
};

int xmp_update_media_id(const char *path, uint32_t format, const media_metadata *record) {
    _init_xmp_toolkit();
    std::lock_guard<std::mutex> hold(_toolkit_lock);
    if (xmp_files_check_file_format(path) != XmpFileType(format)) return -1;
    // A link is followed: the file it names is updated where it lies.
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return -1;
    std::string before, after;
    if (media_check_signature(resolved, format, &before) < 0) {
        CWU_ERR_PASS(CWU_ERR_BAD_FORMAT, "%s does not read whole: its XMP is not updated", path);
        return -2;
    }
    _copy_beside copy;
    bool png = format == MEDIA_XMP_FORMAT_PNG;
    if (copy.make(resolved, !png) < 0) return -2;
    if (png) {
        size_t old_length = 0;
        std::string packet;
        if (media_png_xmp_length(resolved, &old_length) < 0) return -2;
        int rc = _png_packet(resolved, record, old_length, &packet);
        if (rc != 0) return rc;
        if (media_png_write_with_xmp(resolved, copy.fd, packet) < 0) return -2;
    } else {
        int rc = _put_media_id(copy.path.c_str(), format, record);
        if (rc != 0) return rc;
    }
    if (_update_hook) _update_hook(copy.path.c_str());
    if (media_check_signature(copy.path.c_str(), format, &after) < 0 || after != before) {
        CWU_ERR(CWU_ERR_BAD_FORMAT, "writing the XMP of %s damaged it: the file is left as it was",
                path);
        return -2;
    }
    media_metadata *back = media_metadata_create();
    bool same_mid = _read_media_id(copy.path.c_str(), format, back) == 0 &&
                    (!record->mid || (back->mid && strcmp(back->mid, record->mid) == 0));
    media_metadata_destroy(back);
    if (!same_mid) {
        CWU_ERR(CWU_ERR_BAD_FORMAT, "the XMP written to %s does not read back", path);
        return -2;
    }
    // On disk before it takes the file's place, and the folder's entry too.
    if (fsync(copy.fd) != 0 || rename(copy.path.c_str(), resolved) != 0) {
        CWU_ERR(cwu_err_from_errno(), "cannot put the updated %s in place", path);
        return -2;
    }
    copy.keep = true;
    std::string dir(resolved, strrchr(resolved, '/') - resolved);
    int dir_fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return 0;
}

int xmp_read_media_id_jpeg(const char *path, media_metadata *record) {
    return xmp_read_media_id(path, MEDIA_XMP_FORMAT_JPEG, record);
}
int xmp_read_media_id_png(const char *path, media_metadata *record) {
    return xmp_read_media_id(path, MEDIA_XMP_FORMAT_PNG, record);
}
int xmp_read_media_id_mov(const char *path, media_metadata *record) {
    return xmp_read_media_id(path, MEDIA_XMP_FORMAT_MOV, record);
}
int xmp_read_media_id_mp4(const char *path, media_metadata *record) {
    return xmp_read_media_id(path, MEDIA_XMP_FORMAT_MP4, record);
}
int xmp_update_media_id_jpeg(const char *path, const media_metadata *record) {
    return xmp_update_media_id(path, MEDIA_XMP_FORMAT_JPEG, record);
}
int xmp_update_media_id_png(const char *path, const media_metadata *record) {
    return xmp_update_media_id(path, MEDIA_XMP_FORMAT_PNG, record);
}
int xmp_update_media_id_mov(const char *path, const media_metadata *record) {
    return xmp_update_media_id(path, MEDIA_XMP_FORMAT_MOV, record);
}
int xmp_update_media_id_mp4(const char *path, const media_metadata *record) {
    return xmp_update_media_id(path, MEDIA_XMP_FORMAT_MP4, record);
}

int media_metadata_update_f(const media_metadata *record, const char *path) {
    _init_xmp_toolkit();
    const char *ext = cwu_path_extension(path);
    int rc;
    if (ext && (cwu_strcasecmp(ext, "jpeg") == 0 || cwu_strcasecmp(ext, "jpg") == 0)) {
        rc = xmp_update_media_id_jpeg(path, record);
    } else if (ext && cwu_strcasecmp(ext, "png") == 0) {
        rc = xmp_update_media_id_png(path, record);
    } else if (ext && (cwu_strcasecmp(ext, "mov") == 0 || cwu_strcasecmp(ext, "mp4") == 0 ||
                       cwu_strcasecmp(ext, "m4v") == 0)) {
        rc = xmp_update_media_id_mov(path, record);
        if (rc != 0) {
            int rc4 = xmp_update_media_id_mp4(path, record);
            if (rc4 != -1) rc = rc4;
        }
    } else {
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "unrecognized %s extension", path);
    }
    switch (rc) {
    case 0:
        return 0;
    case -1:
        return CWU_ERR(CWU_ERR_IO, "cannot open %s", path);
    case -2:
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "cannot update %s", path);
    default:
        return CWU_ERR(CWU_ERR_NOT_IMPLEMENTED, "unrecognized xmp tooklit result %d", rc);
    }
}
