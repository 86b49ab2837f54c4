#include "media_project.h"
#include "pbase_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>

#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "cwutil_str.h"

const cwu_class mprj_class = {"mprj", nullptr};

// An m2ref whose correction exceeds this many microseconds (about 8 minutes)
// is reported; it is applied all the same.
static const int32_t _delta_warning_limit = 500000000;

static void _clear_images(mprj *me) {
    for (int32_t i = 0; i < me->image_count; i++)
        free(me->image_srcs[i]);
    me->image_count = 0;
}

static void _clear_audio_switches(mprj *me) {
    for (int32_t i = 0; i < me->audio_count; i++)
        jr_audio_input_free(me->audio_switches[i].inputs);
    me->audio_count = 0;
}

static void _clear_video_switches(mprj *me) {
    for (int32_t i = 0; i < me->video_count; i++) {
        jr_tree_destroy(me->video_switches[i].dest);
        jr_tree_destroy(me->video_switches[i].tran);
    }
    me->video_count = 0;
}

static void _mprj_dealloc(void *obj) {
    mprj *me = static_cast<mprj *>(obj);
    _clear_images(me);
    _clear_audio_switches(me);
    _clear_video_switches(me);
    free(me->image_srcs);
    free(me->audio_switches);
    free(me->video_switches);
    cwu_obj_release(me->tracks);
    me->super_dealloc(obj);
}

void mprj_init(mprj *me) {
    cwu_obj_init(me);
    me->z.clazz = &mprj_class;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _mprj_dealloc;
    me->refstart = 0;
    me->refstop = 0;
    me->last_switch = 0;
    me->tracks = cwu_obj_list_create();
    me->image_srcs = nullptr;
    me->image_count = me->image_max = 0;
    me->audio_switches = nullptr;
    me->audio_count = me->audio_max = 0;
    me->video_switches = nullptr;
    me->video_count = me->video_max = 0;
    me->audio_ref = -1;
}

mprj *mprj_create(void) {
    mprj *me = static_cast<mprj *>(cwu_obj_alloc(sizeof(mprj), "out of memory"));
    mprj_init(me);
    return me;
}

media_track *mprj_get_track(const mprj *me, int32_t index) {
    CWU_ASSERT(index >= 0 && index < me->tracks->count);
    return static_cast<media_track *>(me->tracks->items[index]);
}

static void _add_audio_switch(mprj *me, int64_t refts, jr_audio_input *inputs) {
    if (me->audio_count >= me->audio_max)
        me->audio_switches = static_cast<mprj_audio_switch *>(
            cwu_grow_items(me->audio_switches, &me->audio_max, sizeof(mprj_audio_switch)));
    me->audio_switches[me->audio_count++] = {refts, inputs};
}

static void _add_video_switch(mprj *me, int64_t refts, vmaker_node_def *dest,
                              vmaker_node_def *tran) {
    if (me->video_count >= me->video_max)
        me->video_switches = static_cast<mprj_video_switch *>(
            cwu_grow_items(me->video_switches, &me->video_max, sizeof(mprj_video_switch)));
    me->video_switches[me->video_count++] = {refts, dest, tran};
}

namespace {

bool _named(xmlTextReaderPtr reader, const char *name) {
    return xmlStrEqual(xmlTextReaderConstName(reader), BAD_CAST name);
}

// The first pass: tracks, reference start and stop, time references and
// image sources.
struct _first_pass {
    mprj *me;
    xmlTextReaderPtr reader;
    int32_t options;

    _first_pass(mprj *project, xmlTextReaderPtr r, int32_t load_options)
        : me(project), reader(r), options(load_options) {}

    // What a track index last started with: its track and its running media
    // time, which the time references correct. Indexes come from the
    // journal, so they are keys, never positions.
    struct entry {
        int32_t track;
        int64_t running;
    };
    std::map<int32_t, entry> by_index;
    std::unordered_set<std::string> images;

    // Scopes of the image sources: a top-level `first` or `switch`, its
    // outermost `flt`, and a `props` inside it.
    bool in_scope = false;
    int flt_depth = -1;
    int props_depth = -1;

    // The 0-based index of an mstart or m2ref: `angle` - 1, `channel` when
    // present; -1 when neither gives one.
    int32_t index_of() {
        int64_t index = -1;
        int32_t v;
        if (jr_attr_i32(reader, "angle", &v)) index = int64_t(v) - 1;
        if (jr_attr_i32(reader, "channel", &v)) index = v;
        return index < 0 ? -1 : int32_t(index);
    }

    void mstart() {
        int32_t index = index_of();
        if (index < 0) return;
        char *mid = jr_attr_dup(reader, "mid");
        if (!mid) return;
        media_track *t = mtrack_create();
        t->mid = mid;
        t->hostname = jr_attr_dup(reader, "hostname");
        t->channel = index;
        jr_attr_i64(reader, "its", &t->its);
        jr_attr_i64(reader, "mts", &t->mts);
        jr_attr_bool(reader, "audio", &t->audio);
        jr_attr_bool(reader, "video", &t->video);
        jr_attr_bool(reader, "audioref", &t->audio_ref);
        jr_attr_bool(reader, "live", &t->live);
        int64_t refts;
        if (jr_attr_i64(reader, "refts", &refts)) {
            t->refts_given = true;
            mtt_add_point(t->time_table, refts, t->mts);
        }
        int32_t track_index = me->tracks->count;
        cwu_obj_list_add(me->tracks, t);
        cwu_obj_release(t);
        by_index[index] = {track_index, t->mts};
        if (t->audio_ref) {
            if (me->audio_ref < 0)
                me->audio_ref = track_index;
            else
                pbase_log(PBASE_LOG_WARNING, "mprj", "two audio refs?");
        }
    }

    // One m2ref of a tref at refts: false when the rest of the tref is to
    // be ignored.
    bool m2ref(int64_t refts) {
        auto it = by_index.find(index_of());
        if (it == by_index.end()) return true;
        int32_t value;
        if (!jr_attr_is(reader, "format", "i32") || !jr_attr_i32(reader, "value", &value))
            return false;
        entry &e = it->second;
        // The journal carries refts - mts as a 32-bit value: the correction
        // is taken modulo 2^32 against the running media time.
        uint32_t wrapped = uint32_t(uint64_t(refts)) - uint32_t(value) - uint32_t(uint64_t(e.running));
        int32_t delta = int32_t(wrapped);
        if (delta < -_delta_warning_limit || delta > _delta_warning_limit)
            pbase_log(PBASE_LOG_WARNING, "media_composer", "unexpected delta_mts=%d", delta);
        int64_t running;
        if (__builtin_add_overflow(e.running, int64_t(delta), &running))
            running = delta < 0 ? INT64_MIN : INT64_MAX;
        e.running = running;
        media_track *t = mprj_get_track(me, e.track);
        mtt_add_point(t->time_table, refts, running);
        return true;
    }

    // A top-level tref: reads its nodes up to the next one at depth 1 or
    // above, which is left for the caller (1); else the read result.
    int tref() {
        int64_t refts;
        if (!jr_attr_i64(reader, "refts", &refts)) {
            int rc = cwu_libxml2_skip_element(reader);
            return rc == 1 ? jr_read(reader) : rc;
        }
        bool ignore_rest = false;
        for (;;) {
            int rc = jr_read(reader);
            if (rc != 1) return rc;
            int depth = xmlTextReaderDepth(reader);
            if (depth <= 1) return 1;
            if (ignore_rest || depth != 2 || xmlTextReaderNodeType(reader) != CWU_XML_NODE_ELEMENT ||
                !_named(reader, "m2ref"))
                continue;
            ignore_rest = !m2ref(refts);
        }
    }

    void image() {
        char *src = jr_attr_dup(reader, "src");
        if (!src) return;
        if (!images.insert(src).second) {
            free(src);
            return;
        }
        if (me->image_count >= me->image_max)
            me->image_srcs = static_cast<char **>(
                cwu_grow_items(me->image_srcs, &me->image_max, sizeof(char *)));
        me->image_srcs[me->image_count++] = src;
    }

    void scoped(int type, int depth, bool empty) {
        bool start = type == CWU_XML_NODE_ELEMENT;
        bool end = type == CWU_XML_NODE_END_ELEMENT;
        if (start && flt_depth < 0 && _named(reader, "flt")) {
            if (!empty) flt_depth = depth;
        } else if (end && depth == flt_depth && _named(reader, "flt")) {
            flt_depth = props_depth = -1;
        } else if (start && flt_depth >= 0 && props_depth < 0 && _named(reader, "props")) {
            if (!empty) props_depth = depth;
        } else if (end && depth == props_depth && _named(reader, "props")) {
            props_depth = -1;
        } else if (start && props_depth >= 0 && _named(reader, "image")) {
            image();
        }
    }

    // One node; 1 to read on, 2 when the reader already stands on the next
    // node to look at, else the read result that ends the pass.
    int node() {
        int type = xmlTextReaderNodeType(reader);
        int depth = xmlTextReaderDepth(reader);
        bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
        if (depth == 1 && type == CWU_XML_NODE_ELEMENT) {
            if (_named(reader, "refstart")) {
                jr_attr_i64(reader, "refts", &me->refstart);
            } else if (_named(reader, "refstop")) {
                jr_attr_i64(reader, "refts", &me->refstop);
            } else if (_named(reader, "mstart")) {
                mstart();
            } else if (_named(reader, "first") || _named(reader, "switch")) {
                if (_named(reader, "switch")) jr_attr_i64(reader, "refts", &me->last_switch);
                in_scope = !empty;
                flt_depth = props_depth = -1;
            } else if (_named(reader, "tref") && (options & MPRJ_LOAD_TIME_REFERENCES)) {
                int rc = tref();
                return rc == 1 ? 2 : rc;
            }
            return 1;
        }
        if (depth == 1 && type == CWU_XML_NODE_END_ELEMENT &&
            (_named(reader, "first") || _named(reader, "switch"))) {
            in_scope = false;
            flt_depth = props_depth = -1;
            return 1;
        }
        if (in_scope && (options & MPRJ_LOAD_IMAGE_SOURCES)) scoped(type, depth, empty);
        return 1;
    }

    void run() {
        int rc = jr_read(reader);
        while (rc == 1) {
            int next = node();
            if (next == 2)
                rc = 1;
            else if (next == 1)
                rc = jr_read(reader);
            else
                rc = next;
        }
    }
};

// The audio and video switches in one pass: each array starts with the state
// of `first` at the reference start, then every switch that has an input
// list or a destination tree goes into the array it concerns.
void _switch_pass(mprj *me, xmlTextReaderPtr reader) {
    vmaker_node_def *dest;
    vmaker_node_def *tran;
    jr_audio_input *list;
    jr_read_first(reader, &dest, &list);
    _add_audio_switch(me, me->refstart, list);
    _add_video_switch(me, me->refstart, dest, nullptr);
    int64_t refts;
    while (jr_read_next_switch(reader, &dest, &tran, &list, &refts) == 1) {
        if (list) _add_audio_switch(me, refts, list);
        if (dest) _add_video_switch(me, refts, dest, tran);
    }
}

} // namespace

int mprj_load_journal_with_options(mprj *me, const char *path, int32_t options) {
    me->refstart = me->refstop = me->last_switch = INT64_MIN;
    cwu_obj_list_clear(me->tracks, true);
    me->audio_ref = -1;
    _clear_images(me);
    _clear_audio_switches(me);
    _clear_video_switches(me);

    jr_unique_reader reader(jr_open_file(path));
    // The opener recorded why: missing, not a regular file, or refused.
    if (!reader) return CWU_ERR_PASS(CWU_ERR_FILE_NOT_FOUND, "mprj: cannot open file '%s'", path);
    _first_pass(me, reader.get(), options).run();
    reader.reset();
    if (!(options & MPRJ_LOAD_SWITCHES)) return 0;

    // The audio and the video switches are read in one pass over a second
    // reader: the same arrays as a pass for each, in two thirds of the time.
    reader.reset(jr_open_file(path));
    if (!reader) {
        int rc = CWU_ERR_PASS(CWU_ERR_FILE_NOT_FOUND, "error reading audio switches");
        rc = CWU_ERR_PASS(rc, "cannot read audio journal");
        return CWU_ERR_PASS(rc, "cannot read video journal");
    }
    _switch_pass(me, reader.get());
    return 0;
}

int mprj_load_journal(mprj *me, const char *path) {
    return mprj_load_journal_with_options(me, path, MPRJ_LOAD_ALL);
}

int64_t mprj_refts2gts(mprj *me, int64_t refts) {
    if (me->audio_ref < 0) return refts;
    return mtt_map(mprj_get_track(me, me->audio_ref)->time_table, refts);
}

int64_t mprj_mts2gts(mprj *me, int32_t track_index, int64_t mts) {
    media_track *t = mprj_get_track(me, track_index);
    if (track_index == me->audio_ref) return mts;
    int64_t refts = mtt_unmap(t->time_table, mts);
    return mprj_refts2gts(me, refts);
}

int64_t mprj_gts2mts(mprj *me, int32_t track_index, int64_t gts) {
    media_track *t = mprj_get_track(me, track_index);
    if (track_index == me->audio_ref) return gts;
    int64_t refts =
        me->audio_ref < 0 ? gts : mtt_unmap(mprj_get_track(me, me->audio_ref)->time_table, gts);
    return mtt_map(t->time_table, refts);
}

double mprj_get_speed_ratio(mprj *me, int32_t track_index) {
    media_track *t = mprj_get_track(me, track_index);
    if (track_index == me->audio_ref) return 1;
    mtt_fit fit;
    mtt_get_linear_fit(t->time_table, &fit);
    if (me->audio_ref < 0) return fit.slope;
    mtt_fit ref;
    mtt_get_linear_fit(mprj_get_track(me, me->audio_ref)->time_table, &ref);
    // A reference track without a fit (fewer than two points) runs at its
    // nominal speed; dividing by its slope 0 would give no number.
    return ref.slope == 0 ? fit.slope : fit.slope / ref.slope;
}
