// Opening a path with the container reader: a folder is a recording
// directory, anything else a movie file.
#include "qtf_reader_file.h"

#include "cwutil_err.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int _open_fd(qtf_reader_file *reader, int fd);

int qtf_reader_file_open(qtf_reader_file *reader, const char *path) {
    _qtf_reader_file_set_path(reader, path);
    // One open and one status tell a folder from a movie, and the movie is
    // read through the same descriptor. Without blocking: a pipe or a device
    // must not stall the reader's queue in open.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int saved = errno;
        // A folder that cannot be opened for reading is still tried as a
        // recording directory, whose files may be readable.
        struct stat st;
        if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return _qtf_reader_rec_open(reader);
        return CWU_ERR(cwu_err_from_errno_value(saved), "cannot open file %s", path);
    }
    return _open_fd(reader, fd);
}

int qtf_reader_file_open_fd(qtf_reader_file *reader, const char *path, int fd) {
    _qtf_reader_file_set_path(reader, path);
    return _open_fd(reader, fd);
}

// A movie or recording directory through the path's open descriptor, which
// the reader takes over.
static int _open_fd(qtf_reader_file *reader, int fd) {
    const char *path = reader->path;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        return CWU_ERR(cwu_err_from_errno_value(saved), "cannot open file %s", path);
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return _qtf_reader_rec_open(reader);
    }
    return _qtf_reader_movie_open_fd(reader, fd, &st);
}
