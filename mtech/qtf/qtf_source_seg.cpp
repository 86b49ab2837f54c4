// The segmented source of a recording directory's track.
#include "qtf_source_seg.h"

#include "qtf_frag.h"
#include "qtf_reader_file.h"
#include "qtf_track.h"

#include "cwutil_str.h"
#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_misc.h"
#include "cwutil_obj_list.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

const cwu_class qtf_source_seg_class = {"qtf_source_seg", &qtf_source_class};

static int _open(qtf_source *source);
static int _create_first_frag(qtf_source *source, qtf_frag **out);
static int _create_next_frag(qtf_source *source, qtf_frag **out);
static void _purge_sample_data(qtf_source *source, int64_t from_dts, int64_t to_dts);

// The track goes before the reader it came from. Resetting _seg_entry to -1 also lifts the purge's
// protection from that segment. Calling it with nothing open does no harm.
static void _close_segment(qtf_source_seg *me) {
    if (me->_seg_track) cwu_obj_release(me->_seg_track);
    me->_seg_track = nullptr;
    if (me->_seg) {
        qtf_reader_file_close(me->_seg);
        cwu_obj_release(me->_seg);
    }
    me->_seg = nullptr;
    me->_seg_entry = -1;
}

// The entries own their names, so these are freed one by one before the array.
static void _qtf_source_seg_dealloc(void *obj) {
    qtf_source_seg *me = static_cast<qtf_source_seg *>(obj);
    free(me->path);
    me->path = nullptr;
    if (me->index) fclose(me->index);
    me->index = nullptr;
    _close_segment(me);
    for (int32_t i = 0; i < me->seg_count; i++)
        free(me->segs[i].name);
    free(me->segs);
    me->segs = nullptr;
    me->seg_count = 0;
    me->super_dealloc(obj);
}

void qtf_source_seg_init(qtf_source_seg *source) {
    qtf_source_init(&source->z);
    source->z.z.clazz = &qtf_source_seg_class;
    source->super_dealloc = source->z.z.dealloc;
    source->z.z.dealloc = _qtf_source_seg_dealloc;
    source->z.open = _open;
    source->z.create_first_frag = _create_first_frag;
    source->z.create_next_frag = _create_next_frag;
    source->z.purge_sample_data = _purge_sample_data;
    source->path = nullptr;
    source->index = nullptr;
    source->segs = nullptr;
    source->seg_count = 0;
    source->seg_max = 0;
    // -1 matches no entry, so a purge with no segment open spares none.
    source->_seg_entry = -1;
    source->_seg = nullptr;
    source->_seg_track = nullptr;
}

qtf_source_seg *qtf_source_seg_create(void) {
    qtf_source_seg *me = static_cast<qtf_source_seg *>(
        cwu_obj_alloc(sizeof(qtf_source_seg), "cannot alloc qtf_source_seg object"));
    qtf_source_seg_init(me);
    return me;
}

void qtf_source_seg_set_path(qtf_source_seg *source, const char *path) {
    // Duplicated before the old text is freed, so the path may be the one already stored.
    char *copy = cwu_str_dup(path);
    free(source->path);
    source->path = copy;
}

// ---------------------------------------------------------------------------
// The index.

enum { LINE_NONE = 0, LINE_FULL = 1, LINE_PARTIAL = 2 };

// Reads one line into buf (QTF_SEG_LINE_MAX bytes) without its line feed:
// LINE_FULL, LINE_PARTIAL (no line feed before the end of the stream),
// LINE_NONE (nothing before the end), or -1033 for a line that is too long.
static int _read_line(FILE *f, char *buf, int32_t *len) {
    // buf gets no terminating zero; callers must go by len.
    int32_t n = 0;
    *len = 0;
    for (;;) {
        int c = getc(f);
        // getc returns EOF for a read error as well, so callers look at ferror to tell an error
        // from the real end.
        if (c == EOF) {
            *len = n;
            return n > 0 ? LINE_PARTIAL : LINE_NONE;
        }
        if (c == '\n') {
            *len = n;
            return LINE_FULL;
        }
        if (n >= QTF_SEG_LINE_MAX - 1)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "line too long in index file");
        buf[n++] = static_cast<char>(c);
    }
}

// The whole trimmed text must be a number: " 12 " gives 12, while "12x" and an empty value fail. A
// failure on "12x" has already stored 12 in *out, which is why callers reset or discard their
// variable.
template <typename T> static bool _number(const cwu_sr *value, T *out) {
    cwu_sr v = *value;
    cwu_sr_trim(&v);
    auto res = std::from_chars(v.begin, v.end, *out);
    return res.ec == std::errc() && res.ptr == v.end && v.begin != v.end;
}

static bool _key_is(const cwu_sr *key, const char *name) {
    cwu_sr k = *key;
    cwu_sr_trim(&k);
    return cwu_sr_cmp(&k, name) == 0;
}

// Reads the values that hold for the whole track. Unknown keys are passed over, and a pts or d2p
// that does not parse leaves the field as it was.
static int _parse_first_line(qtf_source_seg *me, const char *line, int32_t len, const char *path) {
    cwu_sr source, key, value;
    cwu_sr_init_n(&source, line, static_cast<size_t>(len));
    int32_t time_scale = 0;
    while (cwu_sr_next_key_value(&source, &key, &value)) {
        if (_key_is(&key, "timescale")) {
            if (!_number(&value, &time_scale)) time_scale = 0;
        } else if (_key_is(&key, "pts")) {
            int64_t pts;
            if (_number(&value, &pts)) me->z.start_pts.num = pts;
        } else if (_key_is(&key, "d2p")) {
            int32_t d2p;
            if (_number(&value, &d2p)) me->z.start_d2p = d2p;
        }
    }
    // Every time of the track is divided by it.
    if (time_scale <= 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "undefined timescale in in %s", path);
    me->z.time_scale = time_scale;
    // The start time shares the track's scale: pts 3003 with timescale 30000 is stored as {3003,
    // 30000}, and without a pts the start is 0/30000, which counts as set.
    me->z.start_pts.den = time_scale;
    return 0;
}

// Takes over name, which the destructor frees later.
static void _add_seg(qtf_source_seg *me, char *name, int32_t duration, bool exists) {
    if (me->seg_count >= me->seg_max) {
        me->segs = static_cast<qtf_seg_entry *>(
            cwu_grow_items(me->segs, &me->seg_max, sizeof(qtf_seg_entry)));
    }
    me->segs[me->seg_count++] = {name, duration, exists};
}

// A segment line: its name (a new text) and duration.
static int _parse_seg_line(const char *line, int32_t len, char **name, int32_t *duration) {
    *name = nullptr;
    *duration = 0;
    cwu_sr source, key, value;
    cwu_sr_init_n(&source, line, static_cast<size_t>(len));
    bool pairs = false;
    char *seg = nullptr;
    int32_t d = 0;
    while (cwu_sr_next_key_value(&source, &key, &value)) {
        pairs = true;
        if (_key_is(&key, "seg")) {
            cwu_sr v = value;
            cwu_sr_trim(&v);
            // When seg is repeated the last one counts, and the earlier copy has to be freed.
            free(seg);
            seg = cwu_sr_dup(&v);
        } else if (_key_is(&key, "d")) {
            if (!_number(&value, &d)) d = 0;
        }
    }
    if (!pairs || !seg) {
        free(seg);
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad line format in index file (no seg)");
    }
    // Requiring a positive duration keeps the running sum in _purge_sample_data rising from
    // segment to segment.
    if (d <= 0) {
        free(seg);
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad line format in index file (no duration)");
    }
    // A segment is one file of the track folder: never a path that leads
    // out of it.
    if (!_qtf_is_plain_name(seg)) {
        free(seg);
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad line format in index file (bad seg name)");
    }
    *name = seg;
    *duration = d;
    return 0;
}

// Opens the listed segment at entry: 1 with _seg and _seg_track, 0 when the
// file holds no track, 2 when its track is not ready, or an error.
static int _open_segment(qtf_source_seg *me, int32_t entry, const char *path) {
    // Stored in the source before anything can fail, so after an error the next _close_segment or
    // the destructor still cleans it up.
    me->_seg = qtf_reader_file_create();
    // From here on the purge leaves this entry's file alone.
    me->_seg_entry = entry;
    int rc = qtf_reader_file_open_movie(me->_seg, path);
    if (rc < 0) return CWU_ERR_PASS(rc, "segment open error");
    rc = me->_seg->z.track_rewind(&me->_seg->z);
    if (rc < 0) return CWU_ERR_PASS(rc, "segment track rewind error");
    rc = me->_seg->z.track_get_next(&me->_seg->z, &me->_seg_track);
    if (rc < 0) return CWU_ERR_PASS(rc, "segment track creation error");
    if (rc == 0) return 0;
    rc = me->_seg_track->open(me->_seg_track);
    if (rc < 0) return CWU_ERR_PASS(rc, "segment track open error");
    // Passes on the track's own answer, so a 2 from a track that is not ready reaches the caller.
    return rc;
}

// Whether the recorder still holds the write lock of "rec-lock".
static bool _recording(const qtf_source_seg *me) {
    char path[QTF_PATH_MAX];
    if (_qtf_join_path(path, me->path, "rec-lock") < 0) return false;
    // O_NONBLOCK keeps the open from hanging should the name belong to a FIFO.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    // F_GETLK takes no lock; it tells whether a write lock over the whole file would meet one, and
    // sets l_type to F_UNLCK if not. It does not report locks of the calling process, and closing
    // the descriptor would drop those, so the recorder has to be another process.
    const int rc = fcntl(fd, F_GETLK, &fl);
    close(fd);
    return rc == 0 && fl.l_type != F_UNLCK;
}

// Leaves _seg and _seg_track on the next listed segment that exists: 1, 0 at
// the end of what is listed, 2 when more is to come (the recording runs), or
// an error.
static int _get_next_segment(qtf_source_seg *me) {
    _close_segment(me);
    char path[QTF_PATH_MAX];
    char line[QTF_SEG_LINE_MAX];
    int32_t len = 0;
    int result;
    if (!me->index) {
        if ((result = _qtf_join_path(path, me->path, "seg-index")) < 0) return result;
        me->index = _qtf_open_regular(path);
        if (!me->index) {
            result = CWU_ERR(cwu_err_from_errno(), "cannot open %s", path);
            // A recording that has just begun may have no index yet; the lock check then turns
            // this error into 2.
            goto lock_check;
        }
        int kind = _read_line(me->index, line, &len);
        // A first line that is not complete closes the index again, so that the next call starts
        // over from the top of the file.
        if (kind != LINE_FULL) {
            const bool in_error = ferror(me->index) != 0;
            fclose(me->index);
            me->index = nullptr;
            result = kind < 0 ? kind
                              : CWU_ERR(in_error ? cwu_err_from_errno() : CWU_ERR_BAD_FORMAT,
                                        "missing first line in %s", path);
            goto lock_check;
        }
        result = _parse_first_line(me, line, len, path);
        if (result < 0) {
            fclose(me->index);
            me->index = nullptr;
            // Returned without the lock check: the line is complete, so waiting for the recorder
            // would not change it.
            return result;
        }
    }
    for (;;) {
        // The start of the line is noted before reading. If a line starting at offset 200 has no
        // line feed yet, the stream goes back to 200 and the next call reads it whole.
        const int64_t mark = cwu_ftell(me->index);
        if (mark < 0) return CWU_ERR_PASS(static_cast<int>(mark), "index file read error");
        int kind = _read_line(me->index, line, &len);
        // Reached at the end of the index, for a line without its line feed, for one that is too
        // long and for an empty one. An empty line has been consumed and is not read again.
        if (kind != LINE_FULL || len == 0) {
            if (kind < 0)
                result = kind;
            else if (ferror(me->index))
                result =
                    CWU_ERR(errno ? cwu_err_from_errno() : CWU_ERR_IO, "index file read error");
            else if (feof(me->index))
                result = 0;
            else
                result = CWU_ERR(CWU_ERR_BAD_FORMAT, "bad line format in index file");
            // A line still being written is read again next time; the seek
            // also clears the end-of-file state.
            if (kind != LINE_FULL || len > 0) {
                const int back = cwu_fseek(me->index, mark, SEEK_SET);
                if (back < 0) result = CWU_ERR_PASS(back, "index file read error");
            }
            goto lock_check;
        }
        char *name;
        int32_t duration;
        int rc = _parse_seg_line(line, len, &name, &duration);
        if (rc < 0) return rc;
        rc = _qtf_join_path(path, me->path, name);
        if (rc < 0) {
            // The name still belongs to this function here; _add_seg takes it over below.
            free(name);
            return rc;
        }
        // Only a regular file is a segment; anything else is skipped like a
        // missing one.
        const bool exists = cwu_is_regular_file(path);
        // Missing segments are listed too, because their durations count when the purge works out
        // the decode times of later ones.
        _add_seg(me, name, duration, exists);
        // A missing segment is skipped.
        if (!exists) continue;
        // The entry just added is the last one, so the open segment is the newest listed.
        return _open_segment(me, me->seg_count - 1, path);
    }
lock_check:
    // While the recorder holds its lock, the end of the list and the errors that jump here become
    // 2, and the caller asks again later. Without the lock the stored result stands.
    if (_recording(me)) return 2;
    return result;
}

// ---------------------------------------------------------------------------
// Source operations.

static int _open(qtf_source *source) {
    qtf_source_seg *me = reinterpret_cast<qtf_source_seg *>(source);
    if (source->opened) return 1;
    // This also parses the index's first line, which sets the time_scale compared below.
    int rc = _get_next_segment(me);
    if (rc < 0) return CWU_ERR_PASS(rc, "segment track creation error");
    if (rc == 2) return 2;
    // At the first open, running out of segments means there is nothing to describe the stream, so
    // the end is an error here.
    if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected segment eof");
    const qtf_track *t = me->_seg_track;
    if (t->d2p_shift != 0)
        return CWU_ERR(CWU_ERR_NOT_SUPPORTED, "segment with a composition shift (%d)",
                       t->d2p_shift);
    // Index durations and segment sample times are counted in the same units, so the scales have
    // to agree.
    if (t->time_scale != source->time_scale)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "segment time scale %d is not the index's %d",
                       t->time_scale, source->time_scale);
    const qtf_source *s = t->source;
    source->rotation = s->rotation;
    source->pic_width = s->pic_width;
    source->pic_height = s->pic_height;
    source->pic_isomorphic_width = s->pic_isomorphic_width;
    source->pic_isomorphic_height = s->pic_isomorphic_height;
    source->pixel_aspect = s->pixel_aspect;
    source->pixel_aspect_ratio_num = s->pixel_aspect_ratio_num;
    source->pixel_aspect_ratio_den = s->pixel_aspect_ratio_den;
    source->sample_rate = s->sample_rate;
    source->nb_of_channels = s->nb_of_channels;
    // Copied, not shared, because the segment and its source are released when the track moves on
    // to the next one.
    _qtf_source_set_codec_config(source, s->codec_config, s->codec_config_size);
    source->d2p_shift = 0;
    source->opened = true;
    return 1;
}

static int _first_of_segment(qtf_source_seg *me, qtf_frag **out) {
    qtf_source *s = me->_seg_track->source;
    int rc = s->create_first_frag(s, out);
    if (rc < 0) return CWU_ERR_PASS(rc, "segment frag creation error");
    if (rc == 0) return 0;
    return 1;
}

// Starts in the segment that is open now, not at the first one listed. With none open there are no
// samples to give.
static int _create_first_frag(qtf_source *source, qtf_frag **out) {
    qtf_source_seg *me = reinterpret_cast<qtf_source_seg *>(source);
    *out = nullptr;
    if (!me->_seg_track) return 0;
    return _first_of_segment(me, out);
}

// Uses up the fragments of the open segment first, then moves to the next existing one and hands
// out its first cursor.
static int _create_next_frag(qtf_source *source, qtf_frag **out) {
    qtf_source_seg *me = reinterpret_cast<qtf_source_seg *>(source);
    *out = nullptr;
    if (me->_seg_track) {
        qtf_source *s = me->_seg_track->source;
        int rc = s->create_next_frag(s, out);
        if (rc < 0) return CWU_ERR_PASS(rc, "segment frag creation error");
        if (rc == 1) return 1;
        // Anything but a cursor or an error ends this segment. Closing it makes its file open to
        // the next purge.
        _close_segment(me);
    }
    int rc = _get_next_segment(me);
    if (rc < 0) return CWU_ERR_PASS(rc, "segment track creation error");
    // 0 and 2 go to the caller unchanged. After a 2 no segment is open, so the next call goes
    // directly to the index.
    if (rc != 1) return rc;
    return _first_of_segment(me, out);
}

// Removes the files of segments that end at or before to_dts, walking the list from the start and
// summing durations. Entries stay in the list, since later sums need their durations.
static void _purge_sample_data(qtf_source *source, int64_t from_dts, int64_t to_dts) {
    qtf_source_seg *me = reinterpret_cast<qtf_source_seg *>(source);
    // Only purging from the start is supported.
    if (from_dts != INT64_MIN) return;
    // The index's start and durations are outside input: summed in 128 bits
    // they cannot wrap around to a time that looks consumed.
    __int128 t = static_cast<__int128>(source->start_pts.num) - source->start_d2p;
    for (int32_t i = 0; i < me->seg_count; i++) {
        // The open segment is the last one listed, so leaving its duration out of t affects no
        // other entry.
        if (i == me->_seg_entry) continue;
        qtf_seg_entry *seg = &me->segs[i];
        // t becomes the decode time at which this segment ends. With pts 3000, d2p 1000, two
        // durations of 5000 and to_dts 8000, the first ends at 7000 and is removed; the second
        // ends at 12000 and stops the loop.
        t += seg->duration;
        if (t > to_dts) break;
        // Tested after the addition, so that a missing segment still moves the time forward.
        if (!seg->exists) continue;
        char path[QTF_PATH_MAX];
        if (_qtf_join_path(path, me->path, seg->name) < 0) continue;
        // A segment that cannot be removed stays listed and is tried again
        // at the next purge.
        if (cwu_file_exists(path) && cwu_remove_file(path) < 0) continue;
        // Also set when the file was already gone, so later purges pass over the entry without
        // looking at the disk.
        seg->exists = false;
    }
}
