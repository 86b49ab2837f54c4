/*
 * Turns POSIX and stdio calls into helpers that retry or loop where one call may do only part of
 * the work, and that report failure by their return value. Both temp creators get the folder from
 * one helper and try random names from another until one is free. Recursive removal alternates
 * between cwu_remove_dir and _remove_content, one pair of calls for each folder level. The untyped
 * listing runs on the typed one, and the 32-bit size and stream read run on their 64-bit forms.
 * Line reading keeps a table of buffers per thread between calls, so a returned line belongs to
 * the thread that read it.
 */
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "cwutil_err.h"
#include "cwutil_coding.h"
#include "cwutil_obj.h"
#include "cwutil_str.h"
#include "cwutil_time.h"
#include "cwutil_url.h"
#include "pbase_temp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// ---- names and texts -------------------------------------------------------

const char *cwu_path_separator(void) {
    return "/";
}

// A path that ends in "/" gives the empty text, not null: "/a/b/" gives "", while "/a/b" gives
// "b".
const char *cwu_path_basename(const char *path) {
    if (!path) return nullptr;
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Only the base name is searched: a dot in a folder name ("/home/first.last/x")
// is no extension of the file.
const char *cwu_path_extension(const char *path) {
    if (!path) return nullptr;
    // The last dot counts, so "a.tar.gz" gives "gz". A final dot gives an empty extension rather
    // than null, and ".profile" gives "profile".
    const char *dot = strrchr(cwu_path_basename(path), '.');
    return dot ? dot + 1 : nullptr;
}

bool cwu_is_plain_file_name(const char *name) {
    if (!name || !*name) return false;
    // These two name the folder itself and its parent, so joining them to a folder would not lead
    // to an entry inside it. Longer names that begin with dots, such as "...", are accepted.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    return strstr(name, cwu_path_separator()) == nullptr;
}

static int _fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Bytes are compared unsigned and without regard to the locale, so UTF-8 bytes sort after ASCII.
// Letters count as lower case: "_" (95) sorts before "A", which is folded to 97.
int cwu_strcasecmp(const char *a, const char *b) {
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; p++, q++) {
        int d = _fold(*p) - _fold(*q);
        // With no difference, a zero in one text means the other ended too, so neither is read
        // past its terminator.
        if (d != 0 || *p == 0) return d;
    }
}

char *cwu_str_tolower_dup(const char *text) {
    if (!text) return nullptr;
    char *copy = cwu_str_dup(text);
    for (char *p = copy; *p; p++)
        *p = char(_fold((unsigned char)*p));
    return copy;
}

// Bytes left as they are in the path of a file URL besides the unreserved
// characters: the sub-delimiters, ":", "@" and "/". Everything else, "#" and
// "%" included, is percent-encoded.
static const char FILE_URL_PATH_CHARS[] = "!$&'()*+,;=:@/";

char *cwu_apl_path_to_file_url(const char *path) {
    if (!path) return nullptr;
    std::string abs;
    if (path[0] != '/') {
        // With a null buffer and size 0, glibc allocates a text of the needed length, which must
        // be freed here.
        char *cwd = getcwd(nullptr, 0);
        if (cwd) {
            abs = cwd;
            free(cwd);
        }
        if (abs.empty() || abs.back() != '/') abs += '/';
    }
    abs += path;
    // The folder test needs the plain path, so it comes before the encoding. abs holds at least
    // "/" by now, so back() is valid.
    if (abs.back() != '/' && cwu_is_dir(abs.c_str())) abs += '/';
    char *encoded = cwu_url_encode(abs.c_str(), FILE_URL_PATH_CHARS);
    std::string url = std::string("file://") + encoded;
    free(encoded);
    return cwu_str_dup(url.c_str());
}

char *cwu_apl_url_to_path(const char *url) {
    if (!url) return nullptr;
    if (cwu_strcasecmp(std::string(url).substr(0, 5).c_str(), "file:") != 0) return nullptr;
    const char *p = url + 5;
    if (p[0] == '/' && p[1] == '/') {
        // An authority: only the local host is a file of this machine.
        p += 2;
        const char *slash = strchr(p, '/');
        if (!slash) return nullptr;
        std::string host(p, size_t(slash - p));
        if (!host.empty() && cwu_strcasecmp(host.c_str(), "localhost") != 0) return nullptr;
        p = slash;
    }
    // Without an authority the path must still be absolute: "file:x" is refused.
    if (*p != '/') return nullptr;
    std::string out;
    // A query or fragment ends the path. A "?" or "#" that belongs to a file name must arrive as
    // "%3F" or "%23", which is how cwu_apl_path_to_file_url writes them.
    for (; *p && *p != '?' && *p != '#'; p++) {
        if (*p == '%') {
            int hi = cwu_hex_digit_value(p[1]);
            // The second digit is read only after a valid first one, so a text that ends right
            // after "%" is not read beyond its terminator.
            int lo = hi < 0 ? -1 : cwu_hex_digit_value(p[2]);
            // A malformed escape makes no URL; an encoded zero byte makes no path.
            if (lo < 0 || (hi == 0 && lo == 0)) return nullptr;
            // "%2F" gives 2 * 16 + 15 = 47, the "/" character. Decoded bytes go straight to the
            // output and are not scanned again, so "%2541" gives "%41" and not "A".
            out += char(hi * 16 + lo);
            p += 2;
        } else {
            out += *p;
        }
    }
    // Takes off the "/" that cwu_apl_path_to_file_url adds to a folder, but leaves the root as
    // "/".
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return cwu_str_dup(out.c_str());
}

// ---- folders and files -----------------------------------------------------

int cwu_mkdir(const char *path) {
    // Only the owner gets access. The parent must exist, and a folder already there is an error,
    // which cwu_create_temp_dir relies on to notice a taken name.
    if (mkdir(path, 0700) != 0)
        return CWU_ERR(cwu_err_from_errno(), "cannot create dir '%s'", path);
    return 0;
}

// The returned length is that of the whole path even when the copy was cut, so a caller must treat
// a result of size or more as a cut path, as _temp_folder does.
int cwu_get_temp_dir(char *buf, size_t size) {
    std::string dir = pbase_temp_dir();
    if (dir.empty() || dir == "/")
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad TMPDIR environment variable");
    if (dir.back() == '/') dir.pop_back();
    if (dir.size() > 0x7fffffff)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad TMPDIR environment variable");
    cwu_strlcpy(buf, dir.c_str(), size);
    return int(dir.size());
}

// Size of the folder and candidate buffers, terminator included. _temp_folder and _temp_candidate
// assume it, so arrays passed to them must be at least this large.
static const int TEMP_PATH_SIZE = 1024;
static const int TEMP_ATTEMPTS = 100000;

// Finds the temporary folder for the temp file and folder creators.
static int _temp_folder(char *folder) {
    int rc = cwu_get_temp_dir(folder, TEMP_PATH_SIZE);
    if (rc < 0) return CWU_ERR_PASS(rc, "temp folder not available");
    if (rc >= TEMP_PATH_SIZE) return CWU_ERR(CWU_ERR_SYSTEM, "temp folder path too long");
    return 0;
}

// Folder "/tmp", prefix "a", suffix ".x" and the random number 42 give "/tmp/a42.x"; a null prefix
// or suffix counts as empty. The random sequence is seeded anew at attempts 15, 31 and so on,
// which leaves a run of names that are all taken.
static void _temp_candidate(char *candidate, const char *folder, const char *prefix,
                            const char *suffix, int attempt) {
    if (attempt % 16 == 15) srand(unsigned(cwu_mtime_ms()));
    snprintf(candidate, TEMP_PATH_SIZE, "%s%s%s%d%s", folder, "/", prefix ? prefix : "",
             rand() & 0x7fffffff, suffix ? suffix : "");
}

int cwu_create_temp_file(char *out, size_t size, const char *prefix, const char *suffix) {
    char folder[TEMP_PATH_SIZE];
    int rc = _temp_folder(folder);
    if (rc < 0) return rc;
    char candidate[TEMP_PATH_SIZE];
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; attempt++) {
        _temp_candidate(candidate, folder, prefix, suffix, attempt);
        // O_EXCL makes the test for a free name and the creation one step, so two processes cannot
        // both get the same file, and a symbolic link at that name is not followed.
        int fd = open(candidate, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            if (cwu_strlcpy(out, candidate, size) >= size)
                return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "temp file path too long");
            return 0;
        }
        // Only a taken name is worth another try; a missing folder or denied access would fail for
        // the next name as well.
        if (errno != EEXIST)
            return CWU_ERR(cwu_err_from_errno(), "cannot create temp file '%s'", candidate);
    }
    return CWU_ERR(CWU_ERR_IO, "cannot create a temp folder");
}

int cwu_create_temp_dir(char *out, size_t size, const char *prefix, const char *suffix) {
    char folder[TEMP_PATH_SIZE];
    int rc = _temp_folder(folder);
    if (rc < 0) return rc;
    char candidate[TEMP_PATH_SIZE];
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; attempt++) {
        _temp_candidate(candidate, folder, prefix, suffix, attempt);
        // Skips a taken name without cwu_mkdir recording an error for it. The name can still be
        // taken between this test and the creation, so the result of cwu_mkdir decides.
        if (cwu_file_exists(candidate)) continue;
        rc = cwu_mkdir(candidate);
        if (rc == CWU_ERR_FILE_EXISTS) continue;
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot create temp folder '%s'", candidate);
        if (cwu_strlcpy(out, candidate, size) >= size)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "temp dir path too long");
        return 0;
    }
    return CWU_ERR(CWU_ERR_IO, "cannot create a temp folder");
}

// An existing target file is replaced in one step. rename works only within one file system; a
// move to another one fails and needs cwu_copy_file and cwu_remove_file instead.
int cwu_move_file(const char *from, const char *to) {
    if (rename(from, to) != 0)
        return CWU_ERR(cwu_err_from_errno(), "cannot rename '%s' to '%s'", from, to);
    return 0;
}

int cwu_copy_file(const char *from, const char *to) {
    cwu_unique_file in(fopen(from, "rb"));
    if (!in) return -1;
    // Opening for writing empties the target at once, so both paths must not name the same file.
    // After a failure the target stays behind with what was written so far.
    cwu_unique_file out(fopen(to, "wb"));
    if (!out) return -1;
    char block[4096];
    int rc = 0;
    for (;;) {
        size_t n = fread(block, 1, sizeof block, in.get());
        if (n > 0 && fwrite(block, 1, n, out.get()) != n) {
            rc = -1;
            break;
        }
        // A short block means the end of the file or a read error, and only ferror tells them
        // apart. A file of exactly 4096 bytes takes one more round, which reads 0 bytes.
        if (n < sizeof block) {
            if (ferror(in.get())) rc = -1;
            break;
        }
    }
    // The copy is only complete once its buffered end reached the file.
    if (fclose(out.release()) != 0) rc = -1;
    return rc;
}

int cwu_remove_file(const char *path) {
    if (unlink(path) != 0) return CWU_ERR(cwu_err_from_errno(), "cannot remove '%s'", path);
    return 0;
}

// Removes every entry of a folder, depth first. Entries are examined with
// lstat so that a symbolic link to a folder is removed as a link: following it
// would delete files outside the tree.
static int _remove_content(const char *path) {
    cwu_unique_dir dir(opendir(path));
    DIR *d = dir.get();
    if (!d) return CWU_ERR(cwu_err_from_errno(), "cannot open dir %s", path);
    std::string base = path;
    if (base.empty() || base.back() != '/') base += '/';
    int rc = 0;
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno differs, and it is left
        // unchanged at the end, so it must be cleared before each call.
        errno = 0;
        struct dirent *e = readdir(d);
        if (!e) {
            if (errno != 0) rc = CWU_ERR(cwu_err_from_errno(), "cannot read dir");
            break;
        }
        // Without this the recursion would enter the same folder again or climb to its parent.
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string entry = base + e->d_name;
        struct stat st;
        // When lstat itself fails, the entry goes to cwu_remove_file, whose unlink then reports
        // the error.
        if (lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            rc = cwu_remove_dir(entry.c_str(), true);
        else
            rc = cwu_remove_file(entry.c_str());
        // The first failure ends the removal; entries removed before it are gone.
        if (rc < 0) break;
    }
    return rc;
}

int cwu_remove_dir(const char *path, bool recursive) {
    // A symbolic link given as the folder itself is not entered either; rmdir
    // then refuses it.
    if (recursive && !cwu_is_symlink(path)) {
        int rc = _remove_content(path);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot remove content of dir '%s'", path);
    }
    if (rmdir(path) != 0) return CWU_ERR(cwu_err_from_errno(), "cannot remove dir '%s'", path);
    return 0;
}

static cwu_dir_entry_type _dir_entry_type(unsigned char d_type) {
    switch (d_type) {
    case DT_REG:
        return CWU_DIR_ENTRY_FILE;
    case DT_DIR:
        return CWU_DIR_ENTRY_DIR;
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
        return CWU_DIR_ENTRY_OTHER;
    default: // DT_LNK, DT_UNKNOWN: only examining the entry tells
        return CWU_DIR_ENTRY_UNKNOWN;
    }
}

// The name passed to the handler lies in the directory stream's own record and may be overwritten
// by the next step, so a handler must copy what it wants to keep.
int cwu_enum_files(const char *folder, cwu_enum_typed_files_handler handler, void *ctx) {
    cwu_unique_dir dir(opendir(folder));
    DIR *d = dir.get();
    if (!d) return CWU_ERR_PASS(cwu_err_from_errno(), "cannot open dir %s", folder);
    int rc = 0;
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (!e) {
            if (errno != 0) rc = CWU_ERR_PASS(cwu_err_from_errno(), "cannot read dir");
            break;
        }
        rc = handler(e->d_name, _dir_entry_type(e->d_type), ctx);
        if (rc < 0) rc = CWU_ERR_PASS(rc, "error in the dir enum handler");
        // Zero goes on to the next entry. A positive result is the handler's own way to stop early
        // and is returned without an error record.
        if (rc != 0) break;
    }
    return rc;
}

// Packs the handler and its context into one record and passes that as the context of the typed
// listing. The record may live on the stack because the listing has finished before this returns.
int cwu_enum_files(const char *folder, cwu_enum_files_handler handler, void *ctx) {
    struct untyped {
        cwu_enum_files_handler handler;
        void *ctx;
    } call{handler, ctx};
    return cwu_enum_files(
        folder,
        [](const char *name, cwu_dir_entry_type, void *c) {
            untyped *u = static_cast<untyped *>(c);
            return u->handler(name, u->ctx);
        },
        &call);
}

// ---- tests and sizes -------------------------------------------------------

bool cwu_file_exists(const char *path) {
    // stat follows symbolic links, so a link whose target is missing counts as not existing,
    // although its name is taken.
    struct stat st;
    return stat(path, &st) == 0;
}

bool cwu_is_regular_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool cwu_is_dir(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool cwu_is_symlink(const char *path) {
    struct stat st;
    // lstat looks at the link itself; stat would describe its target and never report a link.
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool cwu_is_special_file(const char *path) {
    // The path itself is examined, so a link to a device answers false. Block devices answer false
    // too, although _dir_entry_type counts them as CWU_DIR_ENTRY_OTHER.
    struct stat st;
    return lstat(path, &st) == 0 &&
           (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
}

int64_t cwu_get_file_size(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno == ENOENT) return CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "no file to stat");
        return CWU_ERR(cwu_err_from_errno(), "file stat error");
    }
    if (!S_ISREG(st.st_mode)) return CWU_ERR_ILLEGAL_STATE;
    return int64_t(st.st_size);
}

// A size that does not fit 32 bits is an error rather than a truncated (and
// possibly negative, error-looking) number.
int32_t cwu_get_file_size_32(const char *path) {
    int64_t size = cwu_get_file_size(path);
    // An error code is negative, so it passes this test and is returned unchanged. 2147483647 is
    // the largest size that still fits.
    if (size > INT32_MAX)
        return CWU_ERR(CWU_ERR_OVERFLOW, "file %s too big for a 32-bit size", path);
    return int32_t(size);
}

int64_t cwu_get_file_mtime_ms(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    // Whole seconds only, so the result is a multiple of 1000. Two changes within one second
    // cannot be told apart by it.
    return int64_t(st.st_mtime) * 1000;
}

double cwu_get_free_space(const char *path) {
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0) return -1;
    // f_bavail counts units of f_frsize: 1000 units of 4096 bytes give 4096000. Multiplying as
    // double keeps a huge volume from overflowing an integer.
    return double(vfs.f_bavail) * double(vfs.f_frsize);
}

// ---- reading and writing ---------------------------------------------------

int64_t cwu_fread_fully_64(FILE *f, void *buf, int64_t size) {
    if (size < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative size not allowed");
    char *p = static_cast<char *>(buf);
    int64_t done = 0;
    while (done < size) {
        int64_t step = size - done;
        // Splits large reads into steps of at most 268435456 bytes: 600 MiB takes two full steps
        // and one of 92274688.
        if (step > 0x10000000) step = 0x10000000;
        size_t n = fread(p + done, 1, size_t(step), f);
        done += int64_t(n);
        if (n < size_t(step)) {
            if (feof(f)) break;
            // An error that still delivered bytes is not reported yet; the loop asks again, and a
            // read that yields nothing reports it.
            if (n == 0 && ferror(f))
                return CWU_ERR(cwu_err_from_errno(), "failed to read data from file");
        }
    }
    return done;
}

int32_t cwu_fread_fully_32(FILE *f, void *buf, int32_t size) {
    if (size < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative size not allowed");
    int64_t n = cwu_fread_fully_64(f, buf, size);
    return int32_t(n);
}

int32_t cwu_read_fully_32(int fd, void *buf, int32_t size) {
    if (size < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative size not allowed");
    char *p = static_cast<char *>(buf);
    int32_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, p + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A non-blocking descriptor without data is polled in a loop that yields the processor
            // between tries, so this function waits however long the data takes.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                cwu_thread_yield();
                continue;
            }
            return CWU_ERR(cwu_err_from_errno(), "failed to read from file descriptor");
        }
        // End of the input: the count so far is returned and can be less than size.
        if (n == 0) break;
        done += int32_t(n);
    }
    return done;
}

int32_t cwu_write_fully_32(int fd, const void *data, int32_t size) {
    if (size < 0) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "negative size not allowed");
    const char *p = static_cast<const char *>(data);
    int32_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                cwu_thread_yield();
                continue;
            }
            return CWU_ERR(cwu_err_from_errno(), "failed to write to file descriptor");
        }
        // A write that takes nothing would otherwise repeat forever. The short count tells the
        // caller that data is left over.
        if (n == 0) break;
        done += int32_t(n);
    }
    return done;
}

int64_t cwu_ftell(FILE *f) {
    off_t pos = ftello(f);
    if (pos < 0) return CWU_ERR(cwu_err_from_errno(), "ftello()");
    return int64_t(pos);
}

int cwu_fseek(FILE *f, int64_t offset, int origin) {
    // glibc pays an lseek for every fseeko, even to where the stream already
    // is, and the container readers seek before nearly every read. On a
    // read-only stream a seek to the current position changes nothing, except
    // at the end of the file, where the seek is what clears the end mark so
    // that a growing file can be read further.
    if (origin == SEEK_SET && !__fwritable(f) && !feof(f) && ftello(f) == off_t(offset)) return 0;
    if (fseeko(f, off_t(offset), origin) != 0) return CWU_ERR(cwu_err_from_errno(), "fseeko()");
    return 0;
}

// A length beyond the current size extends the file, and the added part reads as zero bytes.
int cwu_truncate_file(const char *path, int64_t length) {
    if (truncate(path, off_t(length)) != 0) {
        if (errno == ENOSPC)
            return CWU_ERR(CWU_ERR_NO_SPACE, "cannot resize file %s: device out of space", path);
        return CWU_ERR(cwu_err_from_errno(), "cannot truncate file %s", path);
    }
    return 0;
}

namespace {

// Line buffers of the streams this thread reads lines from. A stream's buffer
// is dropped when its end is reached; a handful of slots covers streams read
// side by side, the oldest slot being reused beyond that.
struct line_slot {
    // Only compared with the caller's stream, never read through. A slot holds no unread input, so
    // a new stream at the address of a closed one can take over its slot.
    FILE *stream = nullptr;
    // Allocated and enlarged by getline, with cap as its size; the two must stay together. Owned
    // by the slot.
    char *buf = nullptr;
    size_t cap = 0;
    // The clock value of the last use; 0 marks a slot never used or reset, which is therefore
    // taken before one in use.
    uint64_t used = 0;
};

struct line_slots {
    line_slot slots[16];
    uint64_t clock = 0;
    ~line_slots() {
        for (auto &s : slots)
            free(s.buf);
    }
    line_slot *get(FILE *f) {
        line_slot *oldest = &slots[0];
        for (auto &s : slots) {
            if (s.stream == f) {
                s.used = ++clock;
                return &s;
            }
            if (s.used < oldest->used) oldest = &s;
        }
        // The buffer stays with the slot and serves the new stream. With 16 streams in use, a 17th
        // takes the slot read longest ago, and the last line returned for that stream is then no
        // longer valid.
        oldest->stream = f;
        oldest->used = ++clock;
        return oldest;
    }
};

thread_local line_slots t_lines;

} // namespace

int32_t cwu_read_line(FILE *f, const char **text, int32_t *raw_len) {
    line_slot *slot = t_lines.get(f);
    // Cleared so that a value found in errno after a result of -1 comes from this call and not
    // from an earlier one.
    errno = 0;
    ssize_t n = getline(&slot->buf, &slot->cap, f);
    if (n < 0 || n > INT32_MAX) {
        // Releases the buffer and empties the slot, so a stream read to its end holds no memory,
        // even if the thread lives on.
        free(slot->buf);
        *slot = line_slot();
        *text = nullptr;
        if (raw_len) *raw_len = 0;
        if (n > INT32_MAX) return CWU_ERR(CWU_ERR_OVERFLOW, "line too long");
        return -1;
    }
    // "ab\r\n" gives length 2 and raw length 4. An empty line gives 0, so only a negative result
    // ends the reading. Raw lengths add up to the distance read in the file.
    ssize_t len = n;
    while (len > 0 && (slot->buf[len - 1] == '\n' || slot->buf[len - 1] == '\r'))
        len--;
    *text = slot->buf;
    if (raw_len) *raw_len = int32_t(n);
    return int32_t(len);
}
