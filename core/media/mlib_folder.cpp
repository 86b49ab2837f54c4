/*
 * Settles which folder holds the media, once per process, and builds the paths and names used
 * inside it. The first request picks a folder from the environment override, the movies folder or
 * a private temporary folder, and stores the path or the error in static variables that later
 * requests copy from. The in-progress folder is instead checked, and made if need be, on each
 * request. Further helpers turn a mid into a file name or URL and back, and find a name still free
 * in the folder. Functions that fill a caller's buffer return a negative code on failure.
 */
#include "mlib_folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj.h"
#include "cwutil_str.h"
#include "cwutil_url.h"
#include "cwutil_utf8.h"
#include "pbase_movies.h"

static const char *const MEDIA_DIR_NAME = "Kelvoran";
static const char *const IN_PROGRESS_NAME = "In progress";
static const char *const MEDIA_DIR_ENV = "KELVORAN_MEDIA_DIR";

static cwu_once _media_dir_once;
static char _media_dir[1024];
// Negative when the search failed. The failure is kept like a success, so the search is not tried
// again in this process.
static int _media_dir_rc;

// Bounded copy that refuses to truncate: the text's length, or CWU_ERR_OVERFLOW with an
// empty buffer.
static int _copy_out(char *buffer, size_t size, const std::string &text) {
    // An equal size is refused too, since the terminating null needs a byte: 10 characters need a
    // buffer of 11. The INT_MAX test keeps the returned length from overflowing int.
    if (text.size() >= size || text.size() > INT_MAX) {
        if (size > 0) buffer[0] = 0;
        return CWU_ERR(CWU_ERR_OVERFLOW, "path does not fit %zu bytes: %s", size, text.c_str());
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return int(text.size());
}

// Creates a folder and its missing parents; failures are left to the caller's
// check of the result.
static void _mkdirs(const std::string &path) {
    // Starts at 1 so that the leading slash of an absolute path gives no empty part. "/a/b" makes
    // "/a" at i = 2 and "/a/b" at i = 4.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            mkdir(part.c_str(), 0777);
        }
    }
}

// Uses stat, so a link to a folder is accepted here, unlike in _is_private_dir.
static bool _is_usable_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

// A folder itself (not a link) that belongs to the user and that nobody else
// may enter.
static bool _is_private_dir(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// The user's own folder in the temporary folder: "Kelvoran-<uid>", or a new
// unique one when that name is taken by something that is not private.
static int _private_fallback(std::string *out) {
    char tmp[1024];
    int rc = cwu_get_temp_dir(tmp, sizeof tmp);
    if (rc < 0) return CWU_ERR_PASS(rc, "no temporary folder for the media folder");
    if (rc >= int(sizeof tmp)) return CWU_ERR(CWU_ERR_OVERFLOW, "temporary folder path too long");
    std::string base = std::string(tmp) + "/" + MEDIA_DIR_NAME + "-" + std::to_string(geteuid());
    // The result is ignored because the check below decides: a folder left by an earlier run is
    // taken again if it is still private.
    mkdir(base.c_str(), 0700);
    if (_is_private_dir(base)) {
        *out = base;
        return 0;
    }
    // mkdtemp replaces the six X in place, hence the writable string, and creates the folder with
    // mode 0700. Each process that gets this far has a folder of its own, so media saved by an
    // earlier one is not found there.
    std::string pattern = base + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return CWU_ERR(cwu_err_from_errno(), "cannot create a private media folder in %s", tmp);
    *out = pattern;
    return 0;
}

// A non-empty override wins over the movies folder, and is used as it is, while the movies folder
// gets a subfolder. If the chosen folder cannot be made or used, even an override gives way to the
// private fallback. Returns the length of the path.
int _mlib_find_media_dir(char *buffer, size_t size, const char *override_dir,
                         const char *movies_dir) {
    std::string dir;
    if (override_dir && override_dir[0])
        dir = override_dir;
    else if (movies_dir && movies_dir[0])
        dir = std::string(movies_dir) + "/" + MEDIA_DIR_NAME;
    if (!dir.empty()) {
        // Callers append "/" and a name, so "/x/y//" becomes "/x/y"; a lone "/" is kept.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        _mkdirs(dir);
    }
    if (dir.empty() || !_is_usable_dir(dir)) {
        int rc = _private_fallback(&dir);
        if (rc < 0) {
            if (size > 0) buffer[0] = 0;
            return CWU_ERR_PASS(rc, "no usable media folder");
        }
    }
    return _copy_out(buffer, size, dir);
}

// Whoever enters the once runs the search and must mark it done afterwards, on failure as well.
// Later changes to the environment variable have no effect.
static void _init_media_dir() {
    if (!cwu_once_enter(&_media_dir_once)) return;
    _media_dir_rc = _mlib_find_media_dir(_media_dir, sizeof _media_dir, getenv(MEDIA_DIR_ENV),
                                         pbase_movies_dir().c_str());
    cwu_once_done(&_media_dir_once);
}

int mlib_get_media_dir(char *buffer, size_t size) {
    _init_media_dir();
    if (_media_dir_rc < 0) {
        if (size > 0) buffer[0] = 0;
        return CWU_ERR_PASS(_media_dir_rc, "media folder not available");
    }
    return _copy_out(buffer, size, _media_dir);
}

static int _media_dir_string(std::string *out) {
    char dir[1024];
    int rc = mlib_get_media_dir(dir, sizeof dir);
    if (rc < 0) return rc;
    *out = dir;
    return 0;
}

// Returns 0 on success, not the length that mlib_get_media_dir gives.
int mlib_in_progress_dir(char *buffer, size_t size) {
    std::string dir;
    int rc = _media_dir_string(&dir);
    if (rc < 0) {
        if (size > 0) buffer[0] = 0;
        return rc;
    }
    // A media folder removed while the program runs is made again, as at
    // first use.
    _mkdirs(dir);
    dir += "/";
    dir += IN_PROGRESS_NAME;
    // Copied before the folder is made, so a buffer that is too small fails without creating it.
    // After this the buffer holds the path even if a later step fails, so callers must go by the
    // return code.
    rc = _copy_out(buffer, size, dir);
    if (rc < 0) return rc;
    // EEXIST says only that something has this name; the lstat below finds out what, and refuses a
    // link or another user's folder.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return CWU_ERR(cwu_err_from_errno(), "cannot create %s", dir.c_str());
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return CWU_ERR(cwu_err_from_errno(), "cannot examine %s", dir.c_str());
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "%s is not a folder of this user", dir.c_str());
    return 0;
}

// The result is allocated and the caller frees it. Mid "abc" with extension "mov" gives
// "#abc.mov"; a null extension adds no dot.
char *mlib_filename_from_mid(const char *mid, const char *extension) {
    if (!mid) return nullptr;
    char *encoded = cwu_url_encode(mid, nullptr);
    std::string name = std::string("#") + encoded;
    free(encoded);
    if (extension) {
        name += ".";
        name += extension;
    }
    return strdup(name.c_str());
}

// Reverses mlib_filename_from_mid: "#abc.mov" gives "abc". Everything from the last dot on is
// dropped as the extension, and a name without the leading "#" carries no mid and gives null.
char *mlib_mid_from_filename(const char *name) {
    if (!name || name[0] != '#') return nullptr;
    const char *begin = name + 1;
    const char *dot = strrchr(begin, '.');
    std::string encoded = dot ? std::string(begin, dot) : std::string(begin);
    return cwu_url_decode(encoded.c_str());
}

char *mlib_url_from_mid(const char *mid) {
    if (!mid) return nullptr;
    char *encoded = cwu_url_encode(mid, nullptr);
    std::string url = std::string("mid:") + encoded;
    free(encoded);
    return strdup(url.c_str());
}

char *mlib_mid_from_url(const char *url) {
    // URL schemes compare without regard to case ("MID:x" names the same media).
    if (!url || !cwu_url_has_scheme(url, "mid")) return nullptr;
    // Skips the four characters of "mid:".
    return cwu_url_decode(url + 4);
}

// A null name gives the folder path with a trailing slash.
int mlib_media_path(char *buffer, size_t size, const char *name) {
    std::string dir;
    int rc = _media_dir_string(&dir);
    if (rc < 0) {
        if (size > 0) buffer[0] = 0;
        return rc;
    }
    return _copy_out(buffer, size, dir + "/" + (name ? name : ""));
}

int mlib_in_progress_path(char *buffer, size_t size, const char *name) {
    char dir[1024];
    int rc = mlib_in_progress_dir(dir, sizeof dir);
    if (rc < 0) {
        if (size > 0) buffer[0] = 0;
        return CWU_ERR_PASS(rc, "no in-progress folder");
    }
    return _copy_out(buffer, size, std::string(dir) + "/" + (name ? name : ""));
}

// 1 when the name is taken in the folder, 0 when free, or an error.
static int _is_taken(const std::string &dir, const std::string &name) {
    struct stat st;
    std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) == 0) return 1;
    if (errno == ENOENT) return 0;
    return CWU_ERR(cwu_err_from_errno(), "cannot examine %s", path.c_str());
}

// An error counts as not existing, so false does not prove that the name is free.
bool mlib_media_exists(const char *name) {
    std::string dir;
    if (!name || _media_dir_string(&dir) < 0) return false;
    return _is_taken(dir, name) == 1;
}

// Tries the name unchanged, then with index 1, 2 and so on before the extension, and returns the
// first free one. With the format " %d" and "take.mov" taken, the next candidate is "take 1.mov".
// Nothing is created, so the name is known to be free only at the time of the check.
int mlib_unique_media_name(char *out, size_t size, const char *name, const char *index_format) {
    if (size > 0) out[0] = 0;
    if (!name || !index_format)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "missing name or index format");
    std::string given = name;
    if (!cwu_is_plain_file_name(name) || given.size() > MLIB_NAME_MAX)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "not a media name: %.300s", name);
    std::string dir;
    int rc = _media_dir_string(&dir);
    if (rc < 0) return rc;
    rc = _is_taken(dir, given);
    if (rc < 0) return rc;
    if (rc == 0) return _copy_out(out, size, given);

    size_t dot = given.rfind('.');
    // Without a dot the whole name is the head and the index goes at the end.
    if (dot == std::string::npos) dot = given.size();
    std::string head = given.substr(0, dot), tail = given.substr(dot);
    for (int n = 1; n < INT_MAX; n++) {
        char index[64];
        cwu_snprintf_c(index, sizeof index, index_format, n);
        size_t fixed = strlen(index) + tail.size();
        // The index and extension are kept whole and the head gives way. Index " 2" and tail
        // ".mov" take 6 bytes, leaving the head at most MLIB_NAME_MAX - 6, cut by the UTF-8
        // helper. At least one byte must remain for it.
        if (fixed >= MLIB_NAME_MAX)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "no room for an index in %s", name);
        std::string candidate =
            head.substr(0, cwu_utf8_prefix_length(head.c_str(), MLIB_NAME_MAX - fixed)) + index +
            tail;
        rc = _is_taken(dir, candidate);
        if (rc < 0) return rc;
        if (rc == 0) return _copy_out(out, size, candidate);
    }
    return CWU_ERR(CWU_ERR_FILE_EXISTS, "no free name for %s", name);
}

// Local time, with the fields from largest to smallest and padded with zeros, so that names sort
// by time. A four-digit year gives 19 characters, which need a buffer of 20.
int mlib_timestamp_text(char *buffer, size_t size) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return cwu_snprintf_c(buffer, size, "%04d-%02d-%02d %02d-%02d-%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int mlib_new_uuid_text(char *buffer, size_t size) {
    char *uuid = cwu_apl_create_uuid();
    // Copied before the free, as the error message reads the text too.
    int rc = _copy_out(buffer, size, uuid);
    free(uuid);
    return rc;
}
