// The container reader over a movie file or a recording directory.
#include "qtf_reader_file.h"

#include "qtf_source_file.h"
#include "qtf_source_seg.h"
#include "qtf_track.h"
#include "qtf_track_aac.h"
#include "qtf_track_avc.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_json.h"
#include "cwutil_obj_list.h"
#include "cwutil_str.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t FOURCC_MOOV = QTF_FOURCC('m', 'o', 'o', 'v');
constexpr int32_t FOURCC_MVHD = QTF_FOURCC('m', 'v', 'h', 'd');
constexpr int32_t FOURCC_MVEX = QTF_FOURCC('m', 'v', 'e', 'x');
constexpr int32_t FOURCC_META = QTF_FOURCC('m', 'e', 't', 'a');
constexpr int32_t FOURCC_UDTA = QTF_FOURCC('u', 'd', 't', 'a');
constexpr int32_t FOURCC_XMP_ = QTF_FOURCC('X', 'M', 'P', '_');
constexpr int32_t FOURCC_UUID = QTF_FOURCC('u', 'u', 'i', 'd');
constexpr int32_t FOURCC_TRAK = QTF_FOURCC('t', 'r', 'a', 'k');
constexpr int32_t FOURCC_MDIA = QTF_FOURCC('m', 'd', 'i', 'a');
constexpr int32_t FOURCC_HDLR = QTF_FOURCC('h', 'd', 'l', 'r');
constexpr int32_t FOURCC_SOUN = QTF_FOURCC('s', 'o', 'u', 'n');
constexpr int32_t FOURCC_VIDE = QTF_FOURCC('v', 'i', 'd', 'e');

// The identifier of an XMP packet in a top-level uuid atom.
constexpr unsigned char XMP_UUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                        0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

// Packets are kept as one text; like atom copies, 2 GiB or more is refused.
constexpr int64_t XMP_MAX = (int64_t(1) << 31) - 1;

} // namespace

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

static void _free_rec_tracks(qtf_reader_file *me) {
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
    free(me->path);
    me->path = nullptr;
    _free_rec_tracks(me);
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
}

bool qtf_reader_file_is_open(const qtf_reader_file *reader) {
    return reader->file != nullptr;
}

// ---------------------------------------------------------------------------
// Movie files.

// A new zero-terminated text of n bytes at pos.
static int _read_packet(FILE *f, int64_t pos, int64_t n, char **out) {
    *out = nullptr;
    if (n > XMP_MAX)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "xmp packet too big (%lld bytes)",
                       static_cast<long long>(n));
    int rc = cwu_fseek(f, pos, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to xmp body");
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!text) return CWU_ERR(cwu_err_from_errno(), "cannot alloc xmp packet");
    int64_t got = n > 0 ? cwu_fread_fully_64(f, text, n) : 0;
    if (got < 0 || got != n) {
        free(text);
        if (got < 0) return CWU_ERR_PASS(static_cast<int>(got), "cannot read xmp body");
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read xmp body");
    }
    text[n] = 0;
    *out = text;
    return 0;
}

static int _read_moov_meta(qtf_reader_file *me, const qtf_atom *meta) {
    int32_t count = qtf_get_meta_array(meta, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "error decoding meta atom");
    // A later meta replaces the items of an earlier one.
    _qtf_reader_reset_items(&me->z, count);
    int32_t rc = count > 0 ? qtf_get_meta_array(meta, me->z.items, count) : 0;
    // Whatever was decoded before a failure stays visible to the lookups.
    me->z.item_count = count;
    if (rc < 0) return CWU_ERR_PASS(rc, "error decoding meta atom");
    return 0;
}

static int _read_udta(qtf_reader_file *me, qtf_atom udta) {
    for (;;) {
        qtf_atom child;
        int rc = qtf_get_next_atom(&udta, &child);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get udta child atom");
        if (rc == 0) return 0;
        if (child.fourcc != FOURCC_XMP_) continue;
        char *packet;
        rc = _read_packet(child.file, child.offset, child.size, &packet);
        if (rc < 0) return rc;
        _qtf_reader_set_xmp(&me->z, packet);
    }
}

static int _read_uuid(qtf_reader_file *me, const qtf_atom *uuid) {
    if (uuid->size <= 15) return 0;
    int rc = cwu_fseek(uuid->file, uuid->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to uuid atom body");
    unsigned char id[16];
    if (fread(id, 1, sizeof id, uuid->file) != sizeof id)
        return CWU_ERR(ferror(uuid->file) ? CWU_ERR_IO : CWU_ERR_BAD_FORMAT,
                       "cannot read uuid atom id");
    if (memcmp(id, XMP_UUID, sizeof id) != 0) return 0;
    char *packet;
    rc = _read_packet(uuid->file, uuid->offset + 16, uuid->size - 16, &packet);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot read uuid atom body");
    _qtf_reader_set_xmp(&me->z, packet);
    return 0;
}

static int _mode0_read_metadata(qtf_reader *reader) {
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    if (!me->file) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "qt file not open");
    // A copy of the root, so that the reader's own cursors stay where they are.
    qtf_atom root = me->root;
    int rc = qtf_rewind(&root);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot rewind root atom");
    for (;;) {
        qtf_atom top;
        rc = qtf_get_next_atom(&root, &top);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get root child atom");
        if (rc == 0) return 0;
        if (top.fourcc == FOURCC_UUID) {
            if ((rc = _read_uuid(me, &top)) < 0) return rc;
        } else if (top.fourcc == FOURCC_MOOV) {
            for (;;) {
                qtf_atom child;
                rc = qtf_get_next_atom(&top, &child);
                if (rc < 0) return CWU_ERR_PASS(rc, "cannot get moov child atom");
                if (rc == 0) break;
                if (child.fourcc == FOURCC_META)
                    rc = _read_moov_meta(me, &child);
                else if (child.fourcc == FOURCC_UDTA)
                    rc = _read_udta(me, child);
                if (rc < 0) return rc;
            }
        }
    }
}

// A new track of the class for a handler subtype or recording codec kind.
static qtf_track *_new_track(bool avc, bool aac) {
    if (aac) return &qtf_track_aac_create()->z;
    if (avc) return &qtf_track_avc_create()->z;
    return qtf_track_create();
}

// Attaches the source and opens the track once; the open's result is not
// passed on: a track that cannot open yet is still handed out, and its first
// sample step repeats the open and reports.
static qtf_track *_attach(qtf_track *track, qtf_source *source) {
    _qtf_track_set_source(track, source);
    cwu_obj_release(source);
    track->open(track);
    return track;
}

static int _mode0_track_rewind(qtf_reader *reader) {
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    int rc = qtf_rewind(&me->moov);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot rewind moov atom");
    return 0;
}

static int _mode0_track_get_next(qtf_reader *reader, qtf_track **out) {
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    *out = nullptr;
    if (!me->file) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "qt file not open");
    qtf_atom trak, mdia, hdlr;
    int rc = qtf_find_atom_by_fourcc(&me->moov, FOURCC_TRAK, &trak);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for trak atom");
    if (rc == 0) return 0;
    qtf_atom t = trak;
    rc = qtf_find_atom_by_fourcc(&t, FOURCC_MDIA, &mdia);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for mdia atom");
    if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "mdia atom not found");
    rc = qtf_find_atom_by_fourcc(&mdia, FOURCC_HDLR, &hdlr);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for hdlr atom");
    if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "hdlr atom not found");
    qtf_hdlr_params params;
    if ((rc = qtf_get_hdlr_params(&hdlr, &params)) < 0)
        return CWU_ERR_PASS(rc, "error getting hdlr params");

    qtf_source_file *source = qtf_source_file_create();
    qtf_source_file_set_growing(source, me->growing);
    qtf_source_file_set_trak(source, &me->root, &me->mvhd, &trak);
    if (me->mvex_found >= 0)
        qtf_source_file_set_moov(source, &me->moov, me->mvex_found == 1 ? &me->mvex : nullptr);
    qtf_track *track = _new_track(params.component_subtype == FOURCC_VIDE,
                                  params.component_subtype == FOURCC_SOUN);
    *out = _attach(track, &source->z);
    return 1;
}

FILE *_qtf_open_regular(const char *path) {
    // Without blocking: a pipe or a device in a recording directory must not
    // stall the reader's queue in open.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

static int _mode0_open(qtf_reader_file *me) {
    me->z.track_rewind = _mode0_track_rewind;
    me->z.track_get_next = _mode0_track_get_next;
    me->z.read_metadata = _mode0_read_metadata;
    me->mode = 0;
    me->file = _qtf_open_regular(me->path);
    if (!me->file) return CWU_ERR(cwu_err_from_errno(), "cannot open file %s", me->path);
    int rc = qtf_get_root_atom(me->file, &me->root);
    if (rc < 0) {
        rc = CWU_ERR_PASS(rc, "cannot get root atom of file %s", me->path);
    } else {
        qtf_atom root = me->root;
        rc = qtf_find_atom_by_fourcc(&root, FOURCC_MOOV, &me->moov);
        if (rc < 0)
            rc = CWU_ERR_PASS(rc, "error searching for moov atom");
        else if (rc == 0)
            rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "moov atom not found");
    }
    if (rc >= 0) {
        qtf_atom mvhd;
        rc = qtf_find_atom_by_fourcc(&me->moov, FOURCC_MVHD, &mvhd);
        if (rc < 0)
            rc = CWU_ERR_PASS(rc, "cannot get mvhd atom of file %s", me->path);
        else if (rc == 0)
            rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "mvhd atom not present in file %s", me->path);
        else if ((rc = qtf_get_mvhd_params(&mvhd, &me->mvhd)) < 0)
            rc = CWU_ERR_PASS(rc, "cannot get mvhd params of file %s", me->path);
    }
    if (rc < 0) {
        qtf_reader_file_close(me);
        return rc;
    }
    // Once for the movie rather than once per track.
    qtf_atom moov = me->moov;
    me->mvex_found = qtf_rewind(&moov);
    if (me->mvex_found >= 0)
        me->mvex_found = qtf_find_atom_by_fourcc(&moov, FOURCC_MVEX, &me->mvex);
    return 0;
}

// ---------------------------------------------------------------------------
// Recording directories.

// Reads a whole JSON file of at most QTF_REC_JSON_MAX bytes into a new buffer.
static int _read_json_file(const char *path, const char *size_message, char **out,
                           int32_t *out_size) {
    *out = nullptr;
    *out_size = 0;
    int64_t size = cwu_get_file_size(path);
    if (size == CWU_ERR_FILE_NOT_FOUND) return size;
    if (size < 0 || size > QTF_REC_JSON_MAX) return CWU_ERR(CWU_ERR_IO, "%s", size_message);
    FILE *f = _qtf_open_regular(path);
    if (!f) return CWU_ERR(cwu_err_from_errno(), "cannot open file %s", path);
    char *text = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (!text) {
        fclose(f);
        return CWU_ERR(cwu_err_from_errno(), "cannot read file %s", path);
    }
    size_t got = size > 0 ? fread(text, 1, static_cast<size_t>(size), f) : 0;
    const bool failed = size == 0 || got != static_cast<size_t>(size);
    const bool in_error = ferror(f) != 0;
    const int saved = errno;
    fclose(f);
    if (failed) {
        free(text);
        return CWU_ERR(in_error && saved ? cwu_err_from_errno_value(saved) : CWU_ERR_IO,
                       "cannot read file %s", path);
    }
    text[size] = 0;
    *out = text;
    *out_size = static_cast<int32_t>(size);
    return 0;
}

static void _add_rec_track(qtf_reader_file *me, int32_t codec, char *name) {
    if (me->rec_track_count >= me->rec_track_max) {
        me->rec_tracks = static_cast<qtf_rec_track *>(
            cwu_grow_items(me->rec_tracks, &me->rec_track_max, sizeof(qtf_rec_track)));
    }
    qtf_rec_track *t = &me->rec_tracks[me->rec_track_count++];
    t->codec = codec;
    t->reserved = 0;
    t->name = name;
}

// The "tracks" of info.json: members "codec" and "name" of each object of the
// array under the outermost object's "tracks".
static int _parse_tracks(qtf_reader_file *me, const char *path, const char *text, int32_t size) {
    enum { K_NONE, K_CODEC, K_NAME } key = K_NONE;
    cwu_json json;
    cwu_json_init_with_buf(&json, text, static_cast<size_t>(size));
    bool tracks_key = false, in_tracks = false, in_track = false;
    int32_t codec = 0;
    char *name = nullptr;
    // The folders listed so far: a folder listed again is the same track,
    // and every listing would open and walk it once more.
    std::unordered_set<std::string> listed;
    for (;;) {
        const int e = cwu_json_next(&json);
        if (e == CWU_JSON_ELEM_UNDEFINED) {
            free(name);
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad json format in %s", path);
        }
        if (e == CWU_JSON_ELEM_END) break;
        const int level = json.level;
        if (!in_tracks) {
            if (level != 1) continue;
            if (e == CWU_JSON_ELEM_KEY) {
                tracks_key = cwu_json_str_equals(&json, "tracks");
                continue;
            }
            if (e == CWU_JSON_ELEM_ARRAY && tracks_key) in_tracks = true;
            tracks_key = false;
            continue;
        }
        if (level == 1 && e == CWU_JSON_ELEM_ARRAY_END) {
            in_tracks = false;
        } else if (level == 2 && e == CWU_JSON_ELEM_OBJ) {
            in_track = true;
            codec = QTF_REC_CODEC_UNKNOWN;
            free(name);
            name = nullptr;
            key = K_NONE;
        } else if (level == 2 && e == CWU_JSON_ELEM_OBJ_END && in_track) {
            in_track = false;
            // A track folder is one name inside the recording directory: a
            // name that is missing or could lead out of it is not a track.
            if (!_qtf_is_plain_name(name)) {
                printf("qtf_reader_file: WARNING: ignore track with bad name in %s\n", path);
                free(name);
            } else if (!listed.insert(name).second) {
                printf("qtf_reader_file: WARNING: ignore track listed again in %s\n", path);
                free(name);
            } else {
                _add_rec_track(me, codec, name);
            }
            name = nullptr;
        } else if (level == 3 && in_track) {
            if (e == CWU_JSON_ELEM_KEY) {
                key = cwu_json_str_equals(&json, "codec")  ? K_CODEC
                      : cwu_json_str_equals(&json, "name") ? K_NAME
                                                           : K_NONE;
                continue;
            }
            if (e == CWU_JSON_ELEM_STR && key == K_CODEC) {
                codec = cwu_json_str_equals(&json, "avc")   ? QTF_REC_CODEC_AVC
                        : cwu_json_str_equals(&json, "aac") ? QTF_REC_CODEC_AAC
                                                            : QTF_REC_CODEC_UNKNOWN;
            } else if (e == CWU_JSON_ELEM_STR && key == K_NAME) {
                free(name);
                name = cwu_json_str(&json);
            }
            key = K_NONE;
        }
    }
    free(name);
    return 0;
}

static int _mode1_read_metadata(qtf_reader *reader);

static int _mode1_track_rewind(qtf_reader *reader) {
    reinterpret_cast<qtf_reader_file *>(reader)->next_rec_track = 0;
    return 0;
}

static int _mode1_track_get_next(qtf_reader *reader, qtf_track **out) {
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    *out = nullptr;
    if (me->next_rec_track >= me->rec_track_count) return 0;
    const qtf_rec_track *t = &me->rec_tracks[me->next_rec_track];
    char dir[QTF_PATH_MAX];
    int rc = _qtf_join_path(dir, me->path, t->name);
    if (rc < 0) return rc;
    qtf_source_seg *source = qtf_source_seg_create();
    qtf_source_seg_set_path(source, dir);
    qtf_track *track = _new_track(t->codec == QTF_REC_CODEC_AVC, t->codec == QTF_REC_CODEC_AAC);
    me->next_rec_track++;
    *out = _attach(track, &source->z);
    return 1;
}

static int _parse_info_file(qtf_reader_file *me) {
    char path[QTF_PATH_MAX];
    int rc = _qtf_join_path(path, me->path, "info.json");
    if (rc < 0) return rc;
    if (!cwu_file_exists(path)) return CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "missing media info file");
    me->z.track_rewind = _mode1_track_rewind;
    me->z.track_get_next = _mode1_track_get_next;
    me->z.read_metadata = _mode1_read_metadata;
    me->mode = 1;
    char *text;
    int32_t size;
    rc = _read_json_file(path, "bad media info file size", &text, &size);
    if (rc == CWU_ERR_FILE_NOT_FOUND)
        return CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "missing media info file");
    if (rc < 0) return rc;
    _free_rec_tracks(me);
    rc = _parse_tracks(me, path, text, size);
    free(text);
    return rc;
}

static int _mode1_read_metadata(qtf_reader *reader) {
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    char path[QTF_PATH_MAX];
    int rc = _qtf_join_path(path, me->path, "metadata.json");
    if (rc < 0) return rc;
    int64_t size = cwu_get_file_size(path);
    if (size == CWU_ERR_FILE_NOT_FOUND) return 0;
    if (size < 0) return CWU_ERR_PASS(static_cast<int>(size), "cannot get size of %s", path);
    char *text;
    int32_t length;
    rc = _read_json_file(path, "bad metadata file size", &text, &length);
    if (rc == CWU_ERR_FILE_NOT_FOUND) return 0;
    if (rc < 0) return rc;

    cwu_json json;
    cwu_json_init_with_buf(&json, text, static_cast<size_t>(length));
    char *key = nullptr;
    for (;;) {
        const int e = cwu_json_next(&json);
        if (e == CWU_JSON_ELEM_UNDEFINED) {
            rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "bad json format in %s", path);
            break;
        }
        if (e == CWU_JSON_ELEM_END) {
            if (key) rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected key");
            break;
        }
        // Only the members of the outermost object count; the closing
        // bracket of a nested value comes back at their level too.
        if (json.level != 1 || e == CWU_JSON_ELEM_OBJ_END || e == CWU_JSON_ELEM_ARRAY_END) continue;
        if (e == CWU_JSON_ELEM_KEY) {
            if (key) {
                rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "two consecutive keys");
                break;
            }
            key = cwu_json_str(&json);
            continue;
        }
        if (!key) {
            rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "missing key");
            break;
        }
        if (e == CWU_JSON_ELEM_STR) {
            _qtf_reader_add_text_item(&me->z, key, cwu_json_str(&json));
        } else {
            free(key);
        }
        key = nullptr;
    }
    free(key);
    free(text);
    return rc < 0 ? rc : 0;
}

int qtf_reader_file_open(qtf_reader_file *reader, const char *path) {
    char *copy = cwu_str_dup(path);
    free(reader->path);
    reader->path = copy;
    if (cwu_is_dir(path)) return _parse_info_file(reader);
    return _mode0_open(reader);
}
