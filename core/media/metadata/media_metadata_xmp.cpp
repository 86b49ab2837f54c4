// The XMP toolkit adapter over exempi. exempi detects a file's format itself;
// to keep the "this format, strictly" rule of each wrapper the detected format
// must equal the asked one (a .jpg that is really a PNG is refused). The
// toolkit keeps process-wide state; its calls are serialised.
#include <cstdlib>
#include <cstring>
#include <exempi/xmp.h>
#include <mutex>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj.h"
#include "media_metadata.h"

static cwu_once _toolkit_once;
static std::mutex _toolkit_lock;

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

int xmp_read_media_id(const char *path, uint32_t format, media_metadata *record) {
    _init_xmp_toolkit();
    std::lock_guard<std::mutex> hold(_toolkit_lock);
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

int xmp_update_media_id(const char *path, uint32_t format, const media_metadata *record) {
    _init_xmp_toolkit();
    std::lock_guard<std::mutex> hold(_toolkit_lock);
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
    if (!xmp_files_close(file, XMP_CLOSE_SAFEUPDATE) && rc == 0) rc = -2;
    xmp_files_free(file);
    return rc;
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
