#include "mlib_http_svr.h"

#include "bj_service.h"
#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_escape.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "cwutil_http_server.h"
#include "cwutil_time.h"
#include "cwutil_url.h"
#include "cwutil_utf8.h"
#include "mlib.h"
#include "pbase_log.h"
#include "pdispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const cwu_class mlib_http_svr_class = {"mlib_http_svr", &cwu_obj_class};
const cwu_class http_gate_class = {"http_gate", &cwu_obj_class};

static const char _cap_path[] = "/.ambervox/cap.plist";
static const char _media_list_path[] = "/.ambervox/media-list.plist";
static const char _put_path[] = "/.ambervox/incoming-medias/";
// Temporary uploads in the "In progress" folder: this prefix and six random
// characters. Exports write there too, under other names.
static const char _temp_prefix[] = ".upload-";
// Copies of uploads made in the media folder itself, when "In progress" is on
// another file system: this prefix and six random characters.
static const char _copy_prefix[] = ".upload-copy-";
// An upload across file systems is copied in pieces of this size.
static const size_t _COPY_PIECE = 1 << 20;

static const char _plist_head[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n";

static const char _cap_document[] = "<dict>\n"
                                    "<key>com.ambervox.server.name</key>\n"
                                    "<string>cwu-vidcrate</string>\n"
                                    "<key>com.ambervox.server.type</key>\n"
                                    "<string>hdav</string>\n"
                                    "<key>com.ambervox.server.version</key>\n"
                                    "<string>1.2</string>\n"
                                    "<key>com.ambervox.media-list-path</key>\n"
                                    "<string>/.ambervox/media-list.plist</string>\n"
                                    "<key>com.ambervox.media-put-path</key>\n"
                                    "<string>/.ambervox/incoming-medias/</string>\n"
                                    "</dict>\n"
                                    "</plist>\n";

// ---------------------------------------------------------------------------
// Object

static void _mlib_http_svr_dealloc(void *obj) {
    mlib_http_svr *me = static_cast<mlib_http_svr *>(obj);
    mlib_http_svr_stop(me);
    cwu_obj_release(me->_mlib);
    me->super_dealloc(obj);
}

mlib_http_svr *mlib_http_svr_create(void) {
    mlib_http_svr *me = static_cast<mlib_http_svr *>(
        cwu_obj_alloc(sizeof(mlib_http_svr), "cannot alloc mlib_http_svr object"));
    cwu_obj_init(me);
    me->z.clazz = &mlib_http_svr_class;
    me->_reserved = 0;
    me->_mlib = mlib_get_shared();
    cwu_obj_retain(me->_mlib);
    me->_http_svr = nullptr;
    me->_bj = nullptr;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _mlib_http_svr_dealloc;
    memset(&me->_limits, 0, sizeof me->_limits);
    return me;
}

void _mlib_http_svr_set_timeouts(mlib_http_svr *me, int head_timeout_ms, int io_timeout_ms) {
    CWU_ASSERT(!me->_http_svr);
    me->_limits.head_timeout_ms = head_timeout_ms;
    me->_limits.io_timeout_ms = io_timeout_ms;
}

void _mlib_http_svr_set_limits(mlib_http_svr *me, const cwu_http_limits *limits) {
    CWU_ASSERT(!me->_http_svr);
    me->_limits = *limits;
}

// Removes the files of the folder whose names start with the prefix and
// that no live upload holds; the count removed.
static int _remove_unheld(const char *dir, const char *prefix) {
    cwu_unique_dir d(opendir(dir));
    if (!d) return 0;
    int removed = 0;
    size_t prefix_length = strlen(prefix);
    while (dirent *e = readdir(d.get())) {
        if (strncmp(e->d_name, prefix, prefix_length) != 0) continue;
        // A live upload holds its file's lock for as long as it writes; the
        // lock of a process that ended went with it.
        cwu_unique_fd fd(
            openat(dirfd(d.get()), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (unlinkat(dirfd(d.get()), e->d_name, 0) == 0) removed++;
    }
    return removed;
}

int _mlib_http_svr_remove_leftovers(void) {
    char dir[4096];
    int removed = 0;
    if (mlib_in_progress_dir(dir, sizeof dir) >= 0) removed += _remove_unheld(dir, _temp_prefix);
    // Copies across file systems are made in the media folder itself.
    if (mlib_get_media_dir(dir, sizeof dir) >= 0) removed += _remove_unheld(dir, _copy_prefix);
    return removed;
}

void mlib_http_svr_start(mlib_http_svr *me) {
    CWU_ASSERT(!me->_http_svr);
    me->_http_svr = cwu_http_server_create();
    if (!me->_http_svr) CWU_FATAL(CWU_ERR_SYSTEM, "cannot alloc cwu_http_server object");
    int port = -1;
    for (int p = MLIB_HTTP_SVR_FIRST_PORT; p <= MLIB_HTTP_SVR_LAST_PORT; p++) {
        if (cwu_http_server_bind(me->_http_svr, p) >= 0) {
            port = p;
            break;
        }
    }
    if (port < 0) return;
    _mlib_http_svr_remove_leftovers();
    cwu_http_server_set_limits(me->_http_svr, &me->_limits);
    // A failure to start is fatal inside; the result only says "not bound".
    if (cwu_http_server_start(me->_http_svr, MLIB_HTTP_SVR_MAX_THREADS,
                              _mlib_http_svr_handle_request, me) < 0)
        return;
    CWU_ASSERT(!me->_bj);
    me->_bj = bj_service_create();
    bj_service_set_port(me->_bj, port);
    bj_service_set_type(me->_bj, "_webdav._tcp.");
    bj_service_set_name(me->_bj, cwu_apl_get_host_name());
    // A failed announcement is printed by the service; the server serves
    // anyway, and says so in words.
    if (!bj_service_start(me->_bj))
        pbase_log(PBASE_LOG_WARNING, "mlib_http_svr",
                  "the library is served on port %d but not announced on the network: "
                  "no DNS-SD daemon (avahi-daemon) took the announcement",
                  port);
}

void mlib_http_svr_stop(mlib_http_svr *me) {
    if (me->_bj) {
        bj_service_stop(me->_bj);
        bj_service_destroy(me->_bj);
        me->_bj = nullptr;
    }
    if (me->_http_svr) {
        cwu_http_server_stop(me->_http_svr);
        // The requests use this record and the library: both stay until the
        // last one has ended. Requests wait on the main queue, so a stop on
        // the main thread runs it meanwhile.
        bool main = pdispatch_is_main_thread();
        while (!cwu_http_server_wait(me->_http_svr, main ? 10 : 1000))
            if (main) pdispatch_main_drain();
        cwu_obj_release(me->_http_svr);
        me->_http_svr = nullptr;
    }
}

int mlib_http_svr_port(mlib_http_svr *me) {
    return me->_http_svr ? cwu_http_server_port(me->_http_svr) : -1;
}

http_gate *http_gate_create(void) {
    http_gate *me =
        static_cast<http_gate *>(cwu_obj_alloc(sizeof(http_gate), "cannot alloc http_gate object"));
    cwu_obj_init(me);
    me->z.clazz = &http_gate_class;
    return me;
}

// ---------------------------------------------------------------------------
// Text

bool _mlib_http_svr_is_acceptable_name(const char *name) {
    size_t len = strlen(name);
    if (!cwu_is_plain_file_name(name) || len > MLIB_NAME_MAX) return false;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(name);
    for (size_t i = 0; i < len;) {
        size_t n;
        int32_t cp = cwu_utf8_decode(s + i, len - i, &n);
        if (cp < 0x20 || cp == 0x7F || cp == '/') return false; // -1: invalid UTF-8
        if (cp >= 0x80 && cp < 0xA0) return false;              // C1 controls
        if (cp == 0xFFFE || cp == 0xFFFF) return false;         // not XML characters
        i += n;
    }
    return true;
}

void _mlib_http_svr_append_xml_text(std::string *out, const char *text) {
    if (!text) return;
    out->append(cwu_unique_text(cwu_xml_text_enc_a(text)).get());
}

// ---------------------------------------------------------------------------
// Capability document and media list

static int _respond_capabilities(cwu_http_request *request) {
    std::string doc = std::string(_plist_head) + _cap_document;
    return cwu_http_respond_text(request, "application/xml", doc.c_str());
}

struct _list_step {
    _mlib *lib;
    std::string *doc;
    bool force; // list even while the library is processing
    bool done;
};

static int _append_record(_flib_entry *entry, void *ctx) {
    std::string *doc = static_cast<std::string *>(ctx);
    const _mlib_media *media = reinterpret_cast<const _mlib_media *>(entry);
    doc->append("<dict>\n<key>name</key>\n<string>");
    _mlib_http_svr_append_xml_text(doc, cwu_path_basename(entry->path));
    doc->append("</string>\n<key>mid</key>\n<string>");
    _mlib_http_svr_append_xml_text(doc, media->mid);
    doc->append("</string>\n<key>gid</key>\n<string>");
    _mlib_http_svr_append_xml_text(doc, media->gid);
    doc->append("</string>\n</dict>\n");
    return 0;
}

// On the main queue: the records, once the library has nothing in processing.
static void _list_when_idle(void *ctx) {
    _list_step *step = static_cast<_list_step *>(ctx);
    if (!step->force && mlib_is_processing(step->lib)) return;
    mlib_list_media(step->lib, _append_record, step->doc);
    step->done = true;
}

// A media list waiting for the library to settle: it waits without a
// serving thread, so that devices polling the list while a recording grows
// never keep the others from being answered.
struct _list_wait {
    mlib_http_svr *me;
    int64_t started_ms;
};

static int _list_step_of(cwu_http_request *request, void *ctx) {
    _list_wait *wait = static_cast<_list_wait *>(ctx);
    int64_t now = static_cast<int64_t>(cwu_mtime_ms());
    int64_t waited = now - wait->started_ms;
    std::string doc = std::string(_plist_head) + "<array>\n";
    // A bounded wait for the library to settle, given up early when the
    // client has gone; then the entries as they stand.
    bool force = waited >= MLIB_HTTP_SVR_LIST_WAIT_MS || cwu_http_peer_closed(request, 0);
    _list_step step = {wait->me->_mlib, &doc, force, false};
    pdispatch_sync_f(pdispatch_get_main_queue(), &step, _list_when_idle);
    if (!step.done) {
        int64_t next = std::min<int64_t>(now + MLIB_HTTP_SVR_LIST_STEP_MS,
                                         wait->started_ms + MLIB_HTTP_SVR_LIST_WAIT_MS);
        cwu_http_wait(request, CWU_HTTP_WAIT_CLOSE, next, _list_step_of, wait);
        return 0;
    }
    free(wait);
    doc.append("</array>\n</plist>\n");
    return cwu_http_respond_text(request, "application/xml", doc.c_str());
}

static int _respond_media_list(mlib_http_svr *me, cwu_http_request *request) {
    _list_wait *wait = static_cast<_list_wait *>(malloc(sizeof(_list_wait)));
    if (!wait) return cwu_http_respond_error(request, 500, "Internal Server Error");
    wait->me = me;
    wait->started_ms = static_cast<int64_t>(cwu_mtime_ms());
    return _list_step_of(request, wait);
}

// ---------------------------------------------------------------------------
// Upload

struct _move_step {
    _mlib *lib;
    const char *name;
    const char *temp_path;
    bool temp_locked; // a copy in the media folder, locked in the library until moved
    int rc;
    std::string final_path;
};

// What _place answers when the temporary file is on another file system
// than the media folder ("In progress" is a mount point, or a link to
// another disk): it must be copied across first.
static const int _CROSS_DEVICE = 1;

// Whether a failed call means the file system cannot do it at all (as
// network shares answer), rather than that this one failed.
static bool _is_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EPERM;
}

// Moves the temporary file to the final path without ever replacing a file
// there. 0; CWU_ERR_FILE_EXISTS when the name is taken; or the error.
// Network shares (NFS, SMB) refuse the no-replace rename: a hard link never
// replaces either; where hard links are refused too, the name is claimed by
// an exclusive create and the file renamed over the claim, while the
// library's lock on the name keeps this process's other uploads off it.
static int _place(const char *temp_path, const char *final_path) {
    if (renameat2(AT_FDCWD, temp_path, AT_FDCWD, final_path, RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    if (error == EEXIST) return CWU_ERR_FILE_EXISTS;
    if (error == EXDEV) return _CROSS_DEVICE;
    if (error == EPERM || !_is_unsupported(error))
        return CWU_ERR(cwu_err_from_errno_value(error), "cannot move %s to %s", temp_path,
                       final_path);
    if (link(temp_path, final_path) == 0) {
        // The upload is in place; a temporary name left behind is removed at
        // the next start.
        if (unlink(temp_path) != 0)
            CWU_ERR(cwu_err_from_errno(), "cannot remove %s after linking it", temp_path);
        return 0;
    }
    error = errno;
    if (error == EEXIST) return CWU_ERR_FILE_EXISTS;
    if (error == EXDEV) return _CROSS_DEVICE;
    if (!_is_unsupported(error))
        return CWU_ERR(cwu_err_from_errno_value(error), "cannot link %s to %s", temp_path,
                       final_path);
    int claim = open(final_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) {
        if (errno == EEXIST) return CWU_ERR_FILE_EXISTS;
        return CWU_ERR(cwu_err_from_errno(), "cannot claim %s", final_path);
    }
    close(claim);
    if (rename(temp_path, final_path) != 0) {
        if (errno == EXDEV) {
            unlink(final_path);
            return _CROSS_DEVICE;
        }
        int rc = CWU_ERR(cwu_err_from_errno(), "cannot move %s over its claim %s", temp_path,
                         final_path);
        unlink(final_path);
        return rc;
    }
    return 0;
}

// On the main queue, in one step so that no other upload or library change
// comes between: a name that no entry of the media folder has, the lock of
// its path, the move without replacing anything, the unlock (the library
// reads the new file at its first check).
static void _move_step_in(_move_step *step);
static void _move_into_library(void *ctx) {
    _move_step *step = static_cast<_move_step *>(ctx);
    _move_step_in(step);
    if (step->temp_locked) {
        // The copy is in place under its final name, or removed: its own
        // path is no file of the library any more.
        if (step->rc != 0) unlink(step->temp_path);
        mlib_finish_removing_file(step->lib, step->temp_path);
    }
}

static void _move_step_in(_move_step *step) {
    for (int attempt = 0; attempt < 100; attempt++) {
        char unique[MLIB_NAME_MAX + 1];
        int rc = mlib_unique_media_name(unique, sizeof unique, step->name, " (%d)");
        if (rc < 0) {
            step->rc = CWU_ERR_PASS(rc, "unique media name for \"%s\"", step->name);
            return;
        }
        char final_path[4096];
        rc = mlib_media_path(final_path, sizeof final_path, unique);
        if (rc < 0) {
            step->rc = CWU_ERR_PASS(rc, "media path of \"%s\"", unique);
            return;
        }
        mlib_start_adding_file(step->lib, final_path);
        rc = _place(step->temp_path, final_path);
        mlib_finish_adding_file(step->lib, final_path);
        if (rc == 0) {
            step->rc = 0;
            step->final_path = final_path;
            return;
        }
        if (rc == _CROSS_DEVICE) {
            step->rc = _CROSS_DEVICE;
            return;
        }
        // Another program made that name meanwhile: take the next one.
        if (rc != CWU_ERR_FILE_EXISTS) {
            step->rc = rc;
            return;
        }
    }
    step->rc = CWU_ERR(CWU_ERR_FILE_EXISTS, "no free name for \"%s\"", step->name);
}

static int _write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            int rc = CWU_ERR(cwu_err_from_errno_value(error), "upload write failed");
            errno = error; // for the caller's status
            return rc;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// The status of a failure to put the bytes on disk.
static int _disk_status(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? 413 : 500;
}

// Flushes the folder's entries to disk; 0 or the status to answer.
static int _sync_folder(const char *path) {
    cwu_unique_fd fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || fsync(fd.get()) != 0) {
        CWU_ERR(cwu_err_from_errno(), "cannot flush the folder %s", path);
        return 500;
    }
    return 0;
}

// Creates the private temporary file of an upload, locked for as long as it
// is open (a later start removes only unlocked ones), and reserves the space
// of the body; 0 or the status to answer.
// Free space is checked and taken by one upload at a time: two uploads that
// do not both fit must not each take part of the space and both fail.
static std::mutex _space_mutex;

static int _create_temp(char *temp_path, size_t size, int64_t length, int *out_fd) {
    char dir[4096];
    if (mlib_in_progress_dir(dir, sizeof dir) < 0 ||
        snprintf(temp_path, size, "%s/%sXXXXXX", dir, _temp_prefix) >= static_cast<int>(size))
        return 403;
    std::lock_guard<std::mutex> space(_space_mutex);
    double free_space = cwu_get_free_space(dir);
    if (free_space >= 0 && static_cast<double>(length) > free_space)
        return 413; // refused before a byte fills the volume
    int fd = mkostemp(temp_path, O_CLOEXEC);
    if (fd < 0) return 403;
    int status = 0;
    if (flock(fd, LOCK_EX) != 0) {
        status = 500;
    } else if (length > 0) {
        // Reserved now, before "100 Continue": of two uploads that do not
        // both fit, the second is refused at once instead of both failing
        // after their bodies. The system call, not posix_fallocate: where the
        // file system cannot reserve (some network shares), glibc's stand-in
        // would write every block of a body that may be gigabytes long; the
        // free-space check above is all there is then.
        if (fallocate(fd, 0, 0, length) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
            status = 413;
    }
    if (status != 0) {
        close(fd);
        unlink(temp_path);
        return status;
    }
    *out_fd = fd;
    return 0;
}

// On the main queue: a private file of the media folder for the copy of an
// upload, made and locked in the library in one step, so that no rescan
// takes it for a new entry while it is written.
struct _copy_step {
    _mlib *lib;
    char *path; // in: the template; out: the file's path
    int fd;
};

static void _make_locked_copy(void *ctx) {
    _copy_step *step = static_cast<_copy_step *>(ctx);
    step->fd = mkostemp(step->path, O_CLOEXEC);
    if (step->fd >= 0) mlib_start_removing_file(step->lib, step->path);
}

// On the main queue: removes a copy that could not be made whole, and its lock.
static void _drop_locked_copy(void *ctx) {
    _copy_step *step = static_cast<_copy_step *>(ctx);
    unlink(step->path);
    mlib_finish_removing_file(step->lib, step->path);
}

// Copies an upload that sits on another file system into a private file of
// the media folder, its space reserved first and its data flushed; 0 or the
// status to answer. The copy is locked in the library until the move
// (_move_into_library with temp_locked) releases it; a copy that fails is
// removed and released here.
static int _copy_across(mlib_http_svr *me, const char *from, char *copy_path, size_t size) {
    char media[4096];
    if (mlib_get_media_dir(media, sizeof media) < 0 ||
        snprintf(copy_path, size, "%s/%sXXXXXX", media, _copy_prefix) >= static_cast<int>(size))
        return 500;
    cwu_unique_fd in(open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || fstat(in.get(), &st) != 0) return 500;
    _copy_step step = {me->_mlib, copy_path, -1};
    int status = 0;
    {
        std::lock_guard<std::mutex> space(_space_mutex);
        double free_space = cwu_get_free_space(media);
        if (free_space >= 0 && static_cast<double>(st.st_size) > free_space) return 413;
        pdispatch_sync_f(pdispatch_get_main_queue(), &step, _make_locked_copy);
        if (step.fd < 0) return 500;
        if (flock(step.fd, LOCK_EX) != 0) status = 500;
        if (status == 0 && st.st_size > 0 && fallocate(step.fd, 0, 0, st.st_size) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
            status = 413;
    }
    cwu_unique_fd out(step.fd);
    cwu_unique_text buffer(static_cast<char *>(malloc(_COPY_PIECE)));
    if (status == 0 && !buffer) status = 500;
    while (status == 0) {
        ssize_t n = read(in.get(), buffer.get(), _COPY_PIECE);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) status = 500;
        if (n <= 0) break;
        if (_write_all(out.get(), buffer.get(), static_cast<size_t>(n)) < 0)
            status = _disk_status(errno);
    }
    if (status == 0 && fsync(out.get()) != 0) status = _disk_status(errno);
    if (close(out.release()) != 0 && status == 0) status = _disk_status(errno);
    if (status != 0) pdispatch_sync_f(pdispatch_get_main_queue(), &step, _drop_locked_copy);
    return status;
}

// Flushes the upload's file and moves it into the library, on disk before
// the answer; 0 or the status to answer. The temporary file is gone either
// way (the descriptor is closed).
static int _store_upload(mlib_http_svr *me, const char *name, const char *temp_path, int fd) {
    int status = 0;
    if (fsync(fd) != 0) status = _disk_status(errno);
    if (close(fd) != 0 && status == 0) status = _disk_status(errno);
    if (status != 0) {
        unlink(temp_path);
        return status;
    }
    _move_step step = {me->_mlib, name, temp_path, false, 0, std::string()};
    pdispatch_sync_f(pdispatch_get_main_queue(), &step, _move_into_library);
    char copy_path[4096] = "";
    if (step.rc == _CROSS_DEVICE) {
        // Copied beside the media folder's files, then moved there.
        status = _copy_across(me, temp_path, copy_path, sizeof copy_path);
        unlink(temp_path);
        if (status != 0) return status;
        step = {me->_mlib, name, copy_path, true, 0, std::string()};
        pdispatch_sync_f(pdispatch_get_main_queue(), &step, _move_into_library);
    }
    if (step.rc != 0) {
        unlink(temp_path);
        return 500;
    }
    // In the library; a failed flush of its folder entry is still reported.
    char media[4096];
    if (mlib_get_media_dir(media, sizeof media) < 0) return 500;
    return _sync_folder(media);
}

int _mlib_http_svr_upload_name(const char *method, const char *encoded, char **name) {
    *name = nullptr;
    if (strcmp(method, "PUT") != 0) return 403;
    // "%00" would cut the decoded name short: refuse it before decoding.
    for (const char *p = encoded; (p = strchr(p, '%')) != nullptr; p++) {
        if (p[1] == '0' && p[2] == '0') return 403;
    }
    char *decoded = cwu_url_decode(encoded);
    if (!decoded) CWU_FATAL(CWU_ERR_SYSTEM, "cannot decode upload name");
    if (!_mlib_http_svr_is_acceptable_name(decoded)) {
        free(decoded);
        return 403;
    }
    *name = decoded;
    return 0;
}

static int _answer_upload(cwu_http_request *request, int status) {
    switch (status) {
    case 0:
        request->status = 201;
        request->reason = "Created";
        request->response_content_length = -1;
        return cwu_http_send_header(request);
    case 400:
        return cwu_http_respond_error(request, 400, "Bad Request");
    case 403:
        return cwu_http_respond_error(request, 403, "Forbidden");
    case 408:
        return cwu_http_respond_error(request, 408, "Request Timeout");
    case 411:
        return cwu_http_respond_error(request, 411, "Length Required");
    case 413:
        return cwu_http_respond_error(request, 413, "Request Entity Too Large");
    default:
        return cwu_http_respond_error(request, 500, "Internal Server Error");
    }
}

// An upload between the steps of its body: the body is written to the
// temporary file as it arrives, and the connection waits for more without a
// serving thread, so that any number of slow uploads leaves the threads to
// the other devices.
struct _upload {
    mlib_http_svr *me;
    char *name;
    int fd;
    char temp_path[4096];
    char piece[MLIB_HTTP_SVR_PIECE];
};

// Writes what has arrived of the body; -1 when it waits for more (the next
// step is set), 0 when the whole body is written, or the status to answer.
static int _receive_some(cwu_http_request *request, _upload *up);

static int _upload_step(cwu_http_request *request, void *ctx) {
    _upload *up = static_cast<_upload *>(ctx);
    int status = _receive_some(request, up);
    if (status < 0) return 0;
    if (status == 0) {
        status = _store_upload(up->me, up->name, up->temp_path, up->fd);
    } else {
        close(up->fd);
        unlink(up->temp_path);
    }
    free(up->name);
    free(up);
    return _answer_upload(request, status);
}

static int _receive_some(cwu_http_request *request, _upload *up) {
    for (int taken = 0; taken < MLIB_HTTP_SVR_STEP_BYTES;) {
        int n = cwu_http_recv_body_now(request, up->piece, sizeof up->piece);
        if (n == 0) return 0;
        if (n == CWU_HTTP_BODY_NOT_YET) break;
        // A client that stalls or falls below the minimum rate gets 408; one
        // that closed early or failed, 400.
        if (n == CWU_ERR_TIMEOUT) return 408;
        if (n < 0) return 400;
        if (_write_all(up->fd, up->piece, static_cast<size_t>(n)) < 0) return 413;
        taken += n;
    }
    // The last piece may have been taken at the end of this turn's share.
    if (request->body_received >= request->content_length) return 0;
    // Nothing more has arrived, or this upload has had its share of the
    // thread: the others' turn, then more.
    cwu_http_wait(request, CWU_HTTP_WAIT_BODY, cwu_http_body_deadline(request), _upload_step, up);
    return -1;
}

static int _respond_upload(mlib_http_svr *me, cwu_http_request *request, const char *encoded) {
    char *decoded = nullptr;
    int status = _mlib_http_svr_upload_name(request->method, encoded, &decoded);
    cwu_unique_text name(decoded);
    if (status == 0 && request->content_length < 0) status = 411;
    _upload *up = nullptr;
    if (status == 0) {
        up = static_cast<_upload *>(malloc(sizeof(_upload)));
        if (!up) status = 500;
    }
    if (status == 0) {
        up->temp_path[0] = 0;
        status = _create_temp(up->temp_path, sizeof up->temp_path, request->content_length,
                              &up->fd);
    }
    if (status != 0) {
        free(up);
        return _answer_upload(request, status);
    }
    up->me = me;
    up->name = name.release();
    return _upload_step(request, up);
}

// ---------------------------------------------------------------------------
// Requests

mlib_http_svr_route _mlib_http_svr_route(const char *path, const char **rest) {
    *rest = nullptr;
    if (cwu_http_match_path(path, _cap_path)) return MLIB_HTTP_SVR_CAPABILITIES;
    if (cwu_http_match_path(path, _media_list_path)) return MLIB_HTTP_SVR_MEDIA_LIST;
    if (const char *r = cwu_http_match_path(path, _put_path)) {
        *rest = r + 1; // the rest starts with the prefix's "/"
        return MLIB_HTTP_SVR_UPLOAD;
    }
    return MLIB_HTTP_SVR_NOT_FOUND;
}

int _mlib_http_svr_handle_request(cwu_http_request *request, void *server) {
    mlib_http_svr *me = static_cast<mlib_http_svr *>(server);
    const char *rest = nullptr;
    switch (_mlib_http_svr_route(request->path, &rest)) {
    case MLIB_HTTP_SVR_CAPABILITIES:
        return _respond_capabilities(request);
    case MLIB_HTTP_SVR_MEDIA_LIST:
        return _respond_media_list(me, request);
    case MLIB_HTTP_SVR_UPLOAD:
        return _respond_upload(me, request, rest);
    case MLIB_HTTP_SVR_NOT_FOUND:
        break;
    }
    return cwu_http_respond_error(request, 404, "Not Found");
}
