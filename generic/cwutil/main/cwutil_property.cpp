#include "cwutil_property.h"
#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "cwutil_sr.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t MAX_PROPERTY_PATH = 1020;

// The trimmed name (before the first "=") and value of one line.
void _split_line(const char *text, int32_t len, cwu_sr *name, cwu_sr *value) {
    cwu_sr line;
    cwu_sr_init_n(&line, text, static_cast<size_t>(len));
    const char *eq = static_cast<const char *>(memchr(text, '=', static_cast<size_t>(len)));
    if (eq) {
        cwu_sr_init_n(name, text, static_cast<size_t>(eq - text));
        cwu_sr_init_n(value, eq + 1, static_cast<size_t>(line.end - (eq + 1)));
    } else {
        *name = line;
        cwu_sr_init_n(value, line.end, 0);
    }
    cwu_sr_trim(name);
    cwu_sr_trim(value);
}

bool _has_line_break(const char *s) {
    return strpbrk(s, "\r\n") != nullptr;
}

// Copies every line of `in` whose name is neither empty nor `key` to `out`
// (null: only looks). 0 when some line had the key, CWU_ERR_NO_ELEMENT when none had, or
// CWU_ERR_IO on a read or write error.
int _copy_lines(FILE *in, FILE *out, const char *path, const char *key, char *value, size_t size) {
    bool found = false;
    for (;;) {
        const char *text = nullptr;
        int32_t raw = 0;
        int32_t len = cwu_read_line(in, &text, &raw);
        if (len == -1) {
            if (ferror(in)) return CWU_ERR(CWU_ERR_IO, "cannot read property file '%s'", path);
            break;
        }
        if (len < 0) return CWU_ERR_PASS(len, "cannot read property file '%s'", path);
        cwu_sr name, val;
        _split_line(text, len, &name, &val);
        if (name.begin == name.end) continue;
        if (cwu_sr_cmp(&name, key) == 0) {
            if (!found && value) {
                size_t n = static_cast<size_t>(val.end - val.begin);
                if (size > 0) {
                    if (n > size - 1) n = size - 1;
                    memcpy(value, val.begin, n);
                    value[n] = 0;
                }
            }
            found = true;
            if (!out) return 0;
            continue;
        }
        if (out && (fwrite(text, 1, static_cast<size_t>(len), out) != static_cast<size_t>(len) ||
                    fputc('\n', out) == EOF))
            return CWU_ERR(CWU_ERR_IO, "cannot write property file copy of '%s'", path);
    }
    if (found) return 0;
    return CWU_ERR(CWU_ERR_NO_ELEMENT, "no property '%s' in '%s'", key, path);
}

std::atomic<uint32_t> g_tmp_counter{0};

// Creates a new temporary file beside `path` under a name no other writer
// uses, with the mode an ordinary new file gets.
FILE *_create_temp_beside(const char *path, char *tmp_path, size_t size) {
    for (int i = 0; i < 100; i++) {
        snprintf(tmp_path, size, "%s.%d.%u.tmp", path, static_cast<int>(getpid()),
                 g_tmp_counter.fetch_add(1));
        int fd = open(tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FILE *f = fdopen(fd, "w");
            if (!f) {
                close(fd);
                unlink(tmp_path);
            }
            return f;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

} // namespace

int cwu_get_property(const char *path, const char *key, char *value, size_t size) {
    cwu_unique_file f(fopen(path, "r"));
    if (!f) return CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "cannot open property file '%s'", path);
    int rc = _copy_lines(f.get(), nullptr, path, key, value, size);
    return rc < 0 ? CWU_ERR_PASS(rc, "cannot get property '%s'", key) : 0;
}

int cwu_set_property(const char *path, const char *key, const char *value) {
    size_t path_len = strlen(path);
    if (path_len > MAX_PROPERTY_PATH) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "file path too long");
    // A pair that would not read back as written is refused: a line break
    // would start another line, an "=" in the key would split it elsewhere and
    // an empty name is ignored by readers.
    cwu_sr k;
    cwu_sr_init(&k, key);
    cwu_sr_trim(&k);
    if (k.begin == k.end || strchr(key, '=') || _has_line_break(key) || _has_line_break(value))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad property '%s' for '%s'", key, path);
    char tmp_path[MAX_PROPERTY_PATH + 64];
    cwu_unique_file out(_create_temp_beside(path, tmp_path, sizeof tmp_path));
    if (!out) return CWU_ERR(cwu_err_from_errno(), "cannot create temporary file for '%s'", path);
    int rc;
    cwu_unique_file in(fopen(path, "r"));
    if (in) {
        rc = _copy_lines(in.get(), out.get(), path, key, nullptr, 0);
        in.reset();
    } else if (errno == ENOENT) {
        rc = CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "cannot open property file '%s'", path);
    } else {
        // A file that exists but cannot be read is not replaced by one line.
        rc = CWU_ERR(cwu_err_from_errno(), "cannot open property file '%s'", path);
    }
    if (rc == 0 || rc == CWU_ERR_NO_ELEMENT || rc == CWU_ERR_FILE_NOT_FOUND) {
        // The last line is written without a line end.
        bool ok = fprintf(out.get(), "%s=%s", key, value) >= 0;
        ok = fclose(out.release()) == 0 && ok;
        rc = ok ? cwu_move_file(tmp_path, path)
                : CWU_ERR(CWU_ERR_IO, "cannot write property file copy of '%s'", path);
    }
    out.reset();
    if (rc < 0) {
        unlink(tmp_path);
        return CWU_ERR_PASS(rc, "cannot set property '%s' in '%s'", key, path);
    }
    return 0;
}
