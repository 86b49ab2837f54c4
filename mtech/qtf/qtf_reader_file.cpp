// The container reader's record: its life cycle, shared by the movie file
// and recording directory variants, and the path helpers they both use.
#include "qtf_reader_file.h"

#include "qtf_frag_index.h"
#include "qtf_track.h"
#include "qtf_track_aac.h"
#include "qtf_track_avc.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_str.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const cwu_class qtf_reader_file_class = {"qtf_reader_file", &qtf_reader_class};

int _qtf_join_path(char *buf, const char *dir, const char *name) {
    const size_t dl = strlen(dir), sl = strlen(cwu_path_separator()), nl = strlen(name);
    if (dl + sl + nl + 1 > static_cast<size_t>(QTF_PATH_MAX)) {
        buf[0] = 0;
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "path too long (%zu bytes): %s%s%s", dl + sl + nl,
                       dir, cwu_path_separator(), name);
    }
    memcpy(buf, dir, dl);
    memcpy(buf + dl, cwu_path_separator(), sl);
    memcpy(buf + dl + sl, name, nl + 1);
    return 0;
}

bool _qtf_is_plain_name(const char *name) {
    return cwu_is_plain_file_name(name);
}

FILE *_qtf_open_regular(const char *path) {
    // Without blocking: a pipe or a device in a recording directory must not
    // stall the reader's queue in open. Reads of a regular file do not heed
    // the flag, so it stays set.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

void _qtf_reader_file_free_rec_tracks(qtf_reader_file *me) {
    for (int32_t i = 0; i < me->rec_track_count; i++)
        free(me->rec_tracks[i].name);
    free(me->rec_tracks);
    me->rec_tracks = nullptr;
    me->rec_track_count = 0;
    me->rec_track_max = 0;
    me->next_rec_track = 0;
}

static void _qtf_reader_file_dealloc(void *obj) {
    qtf_reader_file *me = static_cast<qtf_reader_file *>(obj);
    if (me->index) cwu_obj_release(me->index);
    me->index = nullptr;
    free(me->path);
    me->path = nullptr;
    _qtf_reader_file_free_rec_tracks(me);
    me->super_dealloc(obj);
}

void qtf_reader_file_init(qtf_reader_file *reader) {
    qtf_reader_init(&reader->z);
    reader->z.z.clazz = &qtf_reader_file_class;
    reader->super_dealloc = reader->z.z.dealloc;
    reader->z.z.dealloc = _qtf_reader_file_dealloc;
    reader->mode = 0;
    reader->path = nullptr;
    reader->file = nullptr;
    memset(&reader->root, 0, sizeof reader->root);
    memset(&reader->moov, 0, sizeof reader->moov);
    memset(&reader->mvhd, 0, sizeof reader->mvhd);
    reader->mvex_found = 0;
    memset(&reader->mvex, 0, sizeof reader->mvex);
    reader->growing = false;
    reader->index = nullptr;
    reader->rec_tracks = nullptr;
    reader->rec_track_count = 0;
    reader->rec_track_max = 0;
    reader->next_rec_track = 0;
}

qtf_reader_file *qtf_reader_file_create(void) {
    qtf_reader_file *me = static_cast<qtf_reader_file *>(
        cwu_obj_alloc(sizeof(qtf_reader_file), "cannot alloc qtf_reader_file object"));
    qtf_reader_file_init(me);
    return me;
}

bool qtf_reader_file_set_growing(qtf_reader_file *reader, bool growing) {
    const bool previous = reader->growing;
    if (growing != previous) CWU_ASSERT(!reader->file || !growing);
    reader->growing = growing;
    return previous;
}

void qtf_reader_file_close(qtf_reader_file *reader) {
    if (reader->file) fclose(reader->file);
    reader->file = nullptr;
    if (reader->index) cwu_obj_release(reader->index);
    reader->index = nullptr;
}

bool qtf_reader_file_is_open(const qtf_reader_file *reader) {
    return reader->file != nullptr;
}

void _qtf_reader_file_set_path(qtf_reader_file *reader, const char *path) {
    char *copy = cwu_str_dup(path);
    free(reader->path);
    reader->path = copy;
}

// A new track of the class for a handler subtype or recording codec kind.
qtf_track *_qtf_reader_new_track(bool avc, bool aac) {
    if (aac) return &qtf_track_aac_create()->z;
    if (avc) return &qtf_track_avc_create()->z;
    return qtf_track_create();
}

// Attaches the source and opens the track once; the open's result is not
// passed on: a track that cannot open yet is still handed out, and its first
// sample step repeats the open and reports.
qtf_track *_qtf_reader_attach(qtf_track *track, qtf_source *source) {
    _qtf_track_set_source(track, source);
    cwu_obj_release(source);
    track->open(track);
    return track;
}

