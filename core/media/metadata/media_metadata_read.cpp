// The metadata of a file of the media folder, by its extension: images, CAF
// files and movies each go to their own reader.
#include "media_metadata.h"

#include "cwutil_file.h"

#include <unistd.h>

static media_metadata *_read_image(const char *path, int (*read)(const char *, media_metadata *)) {
    _init_xmp_toolkit();
    media_metadata *record = media_metadata_create();
    if (read(path, record) != 0) {
        media_metadata_destroy(record);
        return nullptr;
    }
    record->type = MEDIA_TYPE_IMAGE;
    return record;
}

media_metadata *_read_qtf_metadata(const char *path) {
    return _read_qtf_metadata_fd(path, -1);
}

media_metadata *_read_qtf_metadata_fd(const char *path, int fd) {
    const char *ext = path ? cwu_path_extension(path) : nullptr;
    // m4a files are MP4 files too.
    const char *const movies[] = {"mov", "mp4", "m4v", "m4a", "qvvideo", "qvaudio"};
    if (ext) {
        for (const char *movie : movies)
            if (cwu_strcasecmp(ext, movie) == 0) return _read_movie_metadata_fd(path, fd);
    }
    if (fd >= 0) close(fd);
    if (!ext) return nullptr;
    if (cwu_strcasecmp(ext, "jpeg") == 0 || cwu_strcasecmp(ext, "jpg") == 0)
        return _read_image(path, xmp_read_media_id_jpeg);
    if (cwu_strcasecmp(ext, "png") == 0) return _read_image(path, xmp_read_media_id_png);
    if (cwu_strcasecmp(ext, "caf") == 0) return read_caf_metadata(path);
    return nullptr;
}
