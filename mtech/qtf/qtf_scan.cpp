// Big-endian readers and the atom walker.
#include "qtf_scan.h"
#include "qtf_scan_util.h"

#include "cwutil_err.h"
#include "cwutil_file.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

#include <sys/stat.h>

namespace {

constexpr int32_t FOURCC_ROOT = -1;
constexpr int32_t FOURCC_UDTA = QTF_FOURCC('u', 'd', 't', 'a');
constexpr int32_t FOURCC_AVC1 = QTF_FOURCC('a', 'v', 'c', '1');
constexpr int32_t FOURCC_MP4A = QTF_FOURCC('m', 'p', '4', 'a');
constexpr int32_t FOURCC_STSD = QTF_FOURCC('s', 't', 's', 'd');
constexpr int32_t FOURCC_KEYS = QTF_FOURCC('k', 'e', 'y', 's');

// Bytes a window takes in for a top-level header: a typical moof with the
// header of the mdat after it.
constexpr int64_t TOP_LEVEL_FILL = 1024;

// Visual sample entry fields before an avc1 entry's child atoms.
constexpr int64_t AVC1_FIELDS = 78;
// Version-1 sound sample entry fields before an mp4a entry's child atoms.
constexpr int64_t MP4A_V1_FIELDS = 44;

} // namespace

static uint64_t _be(const unsigned char *b, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = (v << 8) | b[i];
    return v;
}

int _qtf_read_be(FILE *f, int n, uint64_t *value) {
    unsigned char b[8];
    size_t got = fread(b, 1, static_cast<size_t>(n), f);
    if (got != static_cast<size_t>(n)) {
        *value = 0;
        if (feof(f)) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected end of qt file");
        return CWU_ERR(errno ? cwu_err_from_errno() : CWU_ERR_IO, "error on qt file read");
    }
    *value = _be(b, n);
    return 0;
}

int _qtf_cur_read(qtf_cur *c, void *buf, size_t n) {
    int rc = qtf_read_at(c->file, c->window, c->pos, buf, n, c->limit);
    if (rc < 0) return rc;
    c->pos += int64_t(n);
    return 0;
}

static int _read_be(FILE *f, int n, uint64_t *value) {
    return _qtf_read_be(f, n, value);
}

static int _read_be(qtf_cur *c, int n, uint64_t *value) {
    unsigned char b[8];
    int rc = _qtf_cur_read(c, b, size_t(n));
    *value = rc < 0 ? 0 : _be(b, n);
    return rc;
}

// One big-endian integer of T's width from a stream or a cursor.
template <typename T, typename Source> static int _read_int(Source *source, T *out) {
    uint64_t v;
    int rc = _read_be(source, int(sizeof(T)), &v);
    *out = static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
    return rc;
}

int qtf_read_i8(FILE *f, uint8_t *out) {
    return _read_int(f, out);
}
int qtf_read_i16(FILE *f, int16_t *out) {
    return _read_int(f, out);
}
int qtf_read_i32(FILE *f, int32_t *out) {
    return _read_int(f, out);
}
int qtf_read_i64(FILE *f, int64_t *out) {
    return _read_int(f, out);
}
int _qtf_cur_i8_read(qtf_cur *c, uint8_t *out) {
    return _read_int(c, out);
}
int _qtf_cur_i16_read(qtf_cur *c, int16_t *out) {
    return _read_int(c, out);
}
int _qtf_cur_i32_read(qtf_cur *c, int32_t *out) {
    return _read_int(c, out);
}
int _qtf_cur_i64_read(qtf_cur *c, int64_t *out) {
    return _read_int(c, out);
}

int _qtf_cur_words(qtf_cur *c, int32_t *words, size_t count) {
    int rc = _qtf_cur_read(c, words, count * sizeof(int32_t));
    if (rc < 0) return rc;
    for (size_t i = 0; i < count; i++)
        words[i] = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(words[i])));
    return 0;
}

int qtf_get_root_atom(FILE *f, qtf_atom *root) {
    memset(root, 0, sizeof *root);
    root->file = f;
    root->fourcc = FOURCC_ROOT;
    int rc = qtf_adjust_root_atom(root);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot get qt input file size");
    return 0;
}

void qtf_get_root_atom_in(FILE *f, qtf_window *window, int64_t size, qtf_atom *root) {
    memset(root, 0, sizeof *root);
    root->file = f;
    root->window = window;
    root->fourcc = FOURCC_ROOT;
    root->size = size;
}

int qtf_adjust_root_atom(qtf_atom *root) {
    if (root->fourcc != FOURCC_ROOT)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on the root atom only");
    // Bytes a writer appended (or rewrote, like an mdat size put in at the
    // end) since the last read become visible.
    if (root->window) qtf_window_drop(root->window);
    struct stat st;
    const int fd = root->window ? root->window->fd : fileno(root->file);
    if (fd < 0 || fstat(fd, &st) != 0)
        return CWU_ERR(cwu_err_from_errno(), "cannot get qt input file size");
    root->size = st.st_size;
    return 0;
}

static void _set_null(qtf_atom *atom) {
    memset(atom, 0, sizeof *atom);
}

// The child cursor's walk position by the fixed fields of its kind; false
// for the kind whose rewind reads the file (an mp4a entry of stsd).
static inline bool _fixed_child_offset(qtf_atom *atom) {
    switch (atom->fourcc) {
    case FOURCC_AVC1:
        atom->child_offset = atom->offset + AVC1_FIELDS;
        return true;
    case FOURCC_MP4A:
        if (atom->parent_fourcc == FOURCC_STSD) return false;
        atom->child_offset = atom->offset + 8;
        return true;
    case FOURCC_KEYS:
    case FOURCC_STSD:
        atom->child_offset = atom->offset + 8;
        return true;
    default:
        atom->child_offset = atom->offset;
        return true;
    }
}

int qtf_get_next_atom(qtf_atom *parent, qtf_atom *child) {
    // The usual child: a plain 32-bit header that the window holds, of an
    // atom that fits its parent. Everything else takes the full path below.
    if (parent->window && parent->child_offset >= parent->offset) {
        const int64_t pos = parent->child_offset;
        const int64_t left = parent->offset + parent->size - pos;
        const uint8_t *h = left >= 8 ? qtf_window_peek(parent->window, pos, 8) : nullptr;
        if (h) {
            const uint32_t size = _qtf_be32(h);
            if (size >= 8 && int64_t(size) <= left) {
                child->file = parent->file;
                child->window = parent->window;
                child->fourcc = int32_t(_qtf_be32(h + 4));
                child->parent_fourcc = parent->fourcc;
                child->offset = pos + 8;
                child->size = int64_t(size) - 8;
                if (_fixed_child_offset(child)) {
                    parent->child_offset = pos + size;
                    return 1;
                }
            }
        }
    }
    const bool at_root = parent->fourcc == FOURCC_ROOT;
    const int64_t end = parent->offset + parent->size;
    const int64_t pos = parent->child_offset;
    if (pos > end || pos < parent->offset)
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE,
                       "unexpected child atom length (offset=%lld sub_offset=%lld)",
                       static_cast<long long>(parent->offset), static_cast<long long>(pos));
    if (pos == end) {
        _set_null(child);
        return 0;
    }
    const int64_t left = end - pos;
    // A top-level header cut short by the end of the file is the tail of a
    // file still being written, like an atom that runs past the end.
    if (at_root && left < 8) {
        _set_null(child);
        return 0;
    }
    qtf_cur cur = _qtf_cur_at(parent, pos);
    // At the top level a window takes in the header and a little more: a
    // moof's body and the next header with it, but not the bulk of an mdat;
    // a file that fits the window is taken in whole.
    if (at_root && end > QTF_WINDOW_SIZE) cur.limit = pos + TOP_LEVEL_FILL;
    int32_t size32;
    int rc = _qtf_cur_i32(&cur, &size32);
    if (rc < 0) return CWU_ERR_PASS(rc, "error while reading the atom size");
    const uint32_t size = static_cast<uint32_t>(size32);
    if (size == 0) {
        if (at_root) {
            // An atom whose size says that it extends to the end of the file
            // is taken as not complete yet.
            _set_null(child);
            return 0;
        }
        if ((parent->fourcc == FOURCC_UDTA || parent->fourcc == FOURCC_AVC1) && left == 4) {
            // The 32-bit zero terminator of udta and avc1.
            _set_null(child);
            return 0;
        }
    }
    if (size != 1 && size <= 7)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid child atom size %u", size);
    int32_t fourcc;
    rc = _qtf_cur_i32(&cur, &fourcc);
    if (rc < 0) return CWU_ERR_PASS(rc, "error while reading the atom four-cc");
    child->fourcc = fourcc;
    int64_t total = size;
    int64_t header = 8;
    if (size == 1) {
        if (at_root && left < 16) {
            _set_null(child);
            return 0;
        }
        rc = _qtf_cur_i64(&cur, &total);
        if (rc < 0) return CWU_ERR_PASS(rc, "error while reading the atom size");
        if (total <= 15)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid child atom extended size %lld",
                           static_cast<long long>(total));
        header = 16;
    }
    if (total > left) {
        if (at_root) {
            _set_null(child);
            return 0;
        }
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid child atom size %lld bigger than parent",
                       static_cast<long long>(total));
    }
    child->file = parent->file;
    child->window = parent->window;
    child->parent_fourcc = parent->fourcc;
    child->offset = pos + header;
    child->size = total - header;
    rc = qtf_rewind(child);
    if (rc < 0) return CWU_ERR_PASS(rc, "error while rewinding child atom");
    parent->child_offset = pos + total;
    return 1;
}

int qtf_rewind(qtf_atom *atom) {
    if (_fixed_child_offset(atom)) return 0;
    // An mp4a entry of stsd: its fields end where its version says.
    qtf_cur cur = _qtf_cur_at(atom, atom->offset + 8);
    int16_t version;
    int rc = _qtf_cur_i16(&cur, &version);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot get mp4a version");
    if (version != 1)
        return CWU_ERR(CWU_ERR_NOT_SUPPORTED, "mp4a version %d not supported", version);
    atom->child_offset = atom->offset + MP4A_V1_FIELDS;
    return 0;
}

// Steps the parent's cursor over the children whose headers the window holds
// and that the search passes by: plain 32-bit headers of atoms that fit the
// parent, of another kind than the one searched, neither the null atom nor
// an mp4a entry of stsd (whose rewind checks a version). Everything else is
// left to qtf_get_next_atom, which gives it the same treatment as before.
static void _skip_buffered(qtf_atom *parent, int32_t fourcc) {
    const qtf_window *window = parent->window;
    if (!window) return;
    const int64_t end = parent->offset + parent->size;
    int64_t pos = parent->child_offset;
    if (pos < parent->offset) return;
    while (end - pos >= 8) {
        const uint8_t *h = qtf_window_peek(window, pos, 8);
        if (!h) break;
        const uint32_t size = _qtf_be32(h);
        const int32_t kind = int32_t(_qtf_be32(h + 4));
        if (size < 8 || int64_t(size) > end - pos || kind == fourcc || kind == 0 ||
            (kind == FOURCC_MP4A && parent->fourcc == FOURCC_STSD))
            break;
        pos += size;
    }
    parent->child_offset = pos;
}

int qtf_find_atom_by_fourcc(qtf_atom *parent, int32_t fourcc, qtf_atom *out) {
    for (;;) {
        _skip_buffered(parent, fourcc);
        int rc = qtf_get_next_atom(parent, out);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get child atom");
        if (rc == 0 || out->fourcc == 0) {
            _set_null(out);
            return 0;
        }
        if (out->fourcc == fourcc) return 1;
    }
}

bool qtf_atom_is_null(const qtf_atom *atom) {
    return atom->fourcc == 0;
}

bool qtf_atom_is_root(const qtf_atom *atom) {
    return atom->fourcc == FOURCC_ROOT;
}

int64_t qtf_get_atom_size(const qtf_atom *atom) {
    return atom->size;
}

int32_t qtf_get_atom_data(const qtf_atom *atom, void *buf, int32_t capacity) {
    if (atom->size >= (int64_t(1) << 31))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "doesn't apply to atoms bigger than 2GB");
    size_t want = capacity > 0 && atom->size > 0
                      ? static_cast<size_t>(atom->size < capacity ? atom->size : capacity)
                      : 0;
    if (want == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read atom data");
    int rc =
        qtf_read_at(atom->file, atom->window, atom->offset, buf, want, atom->offset + atom->size);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot read atom data");
    return static_cast<int32_t>(atom->size);
}

char *qtf_fourcc_to_str(int32_t fourcc, char *buf, bool terminate) {
    // One buffer per thread: the reader runs on several queues at once.
    static thread_local char own[5];
    char *out = buf ? buf : own;
    const uint32_t v = static_cast<uint32_t>(fourcc);
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
    if (terminate) out[4] = 0;
    return out;
}

int _qtf_check_kind(const qtf_atom *atom, int32_t fourcc, const char *message) {
    if (atom->fourcc != fourcc) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "%s", message);
    return 0;
}

int _qtf_check_fits(const qtf_atom *atom, int64_t needed) {
    if (atom->size < needed) {
        char name[5];
        qtf_fourcc_to_str(atom->fourcc, name, true);
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s atom too short (size=%lld, needs %lld)", name,
                       static_cast<long long>(atom->size), static_cast<long long>(needed));
    }
    return 0;
}
