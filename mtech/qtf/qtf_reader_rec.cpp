// The container reader over a recording directory: "info.json" lists the
// tracks, each a folder of segment movies read by a segmented source, and
// "metadata.json" holds the text metadata.
#include "qtf_reader_file.h"

#include "qtf_source_seg.h"
#include "qtf_track.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_json.h"
#include "cwutil_obj_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

// Reads a whole JSON file of at most QTF_REC_JSON_MAX bytes into a new buffer.
static int _read_json_file(const char *path, const char *size_message, char **out,
                           int32_t *out_size) {
    *out = nullptr;
    *out_size = 0;
    // The size is checked before anything is allocated, so a file over the limit costs no memory.
    int64_t size = cwu_get_file_size(path);
    // A missing file goes back as a bare code, because the callers differ: for info.json it is an
    // error, for metadata.json it means no metadata.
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
    // An empty file counts as failed here, so a successful read returns at least one byte of text.
    const bool failed = size == 0 || got != static_cast<size_t>(size);
    const bool in_error = ferror(f) != 0;
    // fclose and free may change errno, so it is kept before both.
    const int saved = errno;
    fclose(f);
    if (failed) {
        free(text);
        // errno counts only when the stream itself reports an error. A file that shrank after it
        // was measured, say 60 bytes read of 100, sets no stream error and gives CWU_ERR_IO.
        return CWU_ERR(in_error && saved ? cwu_err_from_errno_value(saved) : CWU_ERR_IO,
                       "cannot read file %s", path);
    }
    text[size] = 0;
    *out = text;
    *out_size = static_cast<int32_t>(size);
    return 0;
}

// Takes over name, which the caller must not free afterwards. The array grows when full, so
// pointers to its entries do not outlive a call.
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
    // The member whose value is due next inside a track object; K_NONE makes the value be skipped.
    enum { K_NONE, K_CODEC, K_NAME } key = K_NONE;
    cwu_json json;
    cwu_json_init_with_buf(&json, text, static_cast<size_t>(size));
    bool tracks_key = false, in_tracks = false, in_track = false;
    int32_t codec = 0;
    char *name = nullptr;
    // The folders listed so far: a folder listed again is the same track,
    // and every listing would open and walk it once more.
    std::unordered_set<std::string> listed;
    // Levels drive the parse. In {"tracks":[{"codec":"avc","name":"v0"}]} the key "tracks" and its
    // array brackets come at level 1, the braces of the track at level 2, and "codec" and "name"
    // with their values at level 3.
    for (;;) {
        const int e = cwu_json_next(&json);
        if (e == CWU_JSON_ELEM_UNDEFINED) {
            // Only the pending name is freed; tracks added before the bad spot stay in the
            // reader's list.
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
            // The key holds for the one value after it, so a "tracks" that is not an array does
            // not make a later array count as the track list.
            tracks_key = false;
            continue;
        }
        if (level == 1 && e == CWU_JSON_ELEM_ARRAY_END) {
            in_tracks = false;
        } else if (level == 2 && e == CWU_JSON_ELEM_OBJ) {
            in_track = true;
            // Each object starts afresh, so a track without a codec does not inherit the one
            // before it.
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
                // The first listing wins: "v0" as avc and then again as aac stays avc.
                printf("qtf_reader_file: WARNING: ignore track listed again in %s\n", path);
                free(name);
            } else {
                _add_rec_track(me, codec, name);
            }
            // The name was freed or handed to the list by now; keeping the pointer would free it
            // twice.
            name = nullptr;
        } else if (level == 3 && in_track) {
            if (e == CWU_JSON_ELEM_KEY) {
                key = cwu_json_str_equals(&json, "codec")  ? K_CODEC
                      : cwu_json_str_equals(&json, "name") ? K_NAME
                                                           : K_NONE;
                continue;
            }
            if (e == CWU_JSON_ELEM_STR && key == K_CODEC) {
                // An unknown codec does not drop the track; it is listed and later created as
                // neither AVC nor AAC.
                codec = cwu_json_str_equals(&json, "avc")   ? QTF_REC_CODEC_AVC
                        : cwu_json_str_equals(&json, "aac") ? QTF_REC_CODEC_AAC
                                                            : QTF_REC_CODEC_UNKNOWN;
            } else if (e == CWU_JSON_ELEM_STR && key == K_NAME) {
                // A repeated "name" member replaces the earlier one.
                free(name);
                name = cwu_json_str(&json);
            }
            key = K_NONE;
        }
    }
    free(name);
    // A file without a "tracks" array succeeds with an empty list.
    return 0;
}

static int _mode1_read_metadata(qtf_reader *reader);

static int _mode1_track_rewind(qtf_reader *reader) {
    reinterpret_cast<qtf_reader_file *>(reader)->next_rec_track = 0;
    return 0;
}

// Returns 1 with a track, 0 after the last one, or a negative error. Sources are created here, one
// per call, not when the recording is opened.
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
    qtf_track *track = _qtf_reader_new_track(t->codec == QTF_REC_CODEC_AVC, t->codec == QTF_REC_CODEC_AAC);
    // The position moves only once the path was built, so after a failed join the next call meets
    // the same track.
    me->next_rec_track++;
    *out = _qtf_reader_attach(track, &source->z);
    return 1;
}

int _qtf_reader_rec_open(qtf_reader_file *me) {
    char path[QTF_PATH_MAX];
    int rc = _qtf_join_path(path, me->path, "info.json");
    if (rc < 0) return rc;
    // This check comes before the callbacks and mode are set, so a folder without info.json leaves
    // them unchanged.
    if (!cwu_file_exists(path)) return CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "missing media info file");
    me->z.track_rewind = _mode1_track_rewind;
    me->z.track_get_next = _mode1_track_get_next;
    me->z.read_metadata = _mode1_read_metadata;
    me->mode = 1;
    char *text;
    int32_t size;
    rc = _read_json_file(path, "bad media info file size", &text, &size);
    // The file can vanish between the check above and the read; the result is the same error.
    if (rc == CWU_ERR_FILE_NOT_FOUND)
        return CWU_ERR(CWU_ERR_FILE_NOT_FOUND, "missing media info file");
    if (rc < 0) return rc;
    // _parse_tracks appends, so the tracks of an earlier open must go first.
    _qtf_reader_file_free_rec_tracks(me);
    rc = _parse_tracks(me, path, text, size);
    free(text);
    return rc;
}

static int _mode1_read_metadata(qtf_reader *reader) {
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    char path[QTF_PATH_MAX];
    int rc = _qtf_join_path(path, me->path, "metadata.json");
    if (rc < 0) return rc;
    // Asked here first so that a failed size lookup keeps its own error code; _read_json_file
    // would turn it into CWU_ERR_IO.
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
    // Null while a key is expected, set while its value is due; both ordering checks below rest on
    // this.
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
            // The key goes to the item list along with the value, so it is not freed here.
            _qtf_reader_add_text_item(&me->z, key, cwu_json_str(&json));
        } else {
            // Values other than strings are dropped with their key: {"a":"x","b":5,"c":{"d":"y"}}
            // yields only a = x.
            free(key);
        }
        key = nullptr;
    }
    // Still set only when the loop stopped on an error with a key pending. Items added before the
    // error stay in the reader.
    free(key);
    free(text);
    return rc < 0 ? rc : 0;
}

