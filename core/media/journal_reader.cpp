#include "journal_reader.h"
#include "pbase_log.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "cwutil_misc.h"
#include "cwutil_str.h"

// ---------------------------------------------------------------------------
// Reading nodes and attributes

namespace {

struct _xml_free {
    void operator()(xmlChar *p) const { xmlFree(p); }
};
typedef std::unique_ptr<xmlChar, _xml_free> _attr_text;

_attr_text _attr(xmlTextReaderPtr reader, const char *name) {
    return _attr_text(xmlTextReaderGetAttribute(reader, BAD_CAST name));
}

// The current node, read once per step.
struct _node {
    int type;
    int depth;
    const xmlChar *name;

    explicit _node(xmlTextReaderPtr reader)
        : type(xmlTextReaderNodeType(reader)), depth(xmlTextReaderDepth(reader)),
          name(xmlTextReaderConstName(reader)) {}
    bool start(const char *n) const {
        return type == CWU_XML_NODE_ELEMENT && xmlStrEqual(name, BAD_CAST n);
    }
    bool end(const char *n) const {
        return type == CWU_XML_NODE_END_ELEMENT && xmlStrEqual(name, BAD_CAST n);
    }
    bool start(const char *n, int d) const { return depth == d && start(n); }
    bool end(const char *n, int d) const { return depth == d && end(n); }
};

bool _is_empty(xmlTextReaderPtr reader) { return xmlTextReaderIsEmptyElement(reader) == 1; }

bool _failed(xmlTextReaderPtr reader) {
    return xmlTextReaderReadState(reader) == XML_TEXTREADER_MODE_ERROR;
}

// Skips the element the reader stands on; false when the reader failed on
// the way.
bool _skip(xmlTextReaderPtr reader) {
    return cwu_libxml2_skip_element(reader) == 1 && !_failed(reader);
}

void _no_parser_messages(void *, xmlErrorPtr) {}

} // namespace

int jr_read(xmlTextReaderPtr reader) {
    int rc = cwu_libxml2_read(reader);
    if (rc == 1 && _failed(reader)) return -1;
    return rc;
}

static xmlTextReaderPtr _quiet(xmlTextReaderPtr reader) {
    if (reader) xmlTextReaderSetStructuredErrorHandler(reader, _no_parser_messages, nullptr);
    return reader;
}

// A journal may still be being written, or have been cut by a crash: it is
// read up to the end of its last complete top-level element.
xmlTextReaderPtr jr_open_file(const char *path) {
    return _quiet(cwu_libxml2_open_growing_file(path));
}

xmlTextReaderPtr jr_open_memory(const char *bytes, size_t size) {
    return _quiet(cwu_libxml2_open_growing_memory(bytes, size, nullptr));
}

// Reads a present attribute with a number reader of the utility library.
template <class Read> static bool _attr_number(xmlTextReaderPtr reader, const char *name, Read read) {
    _attr_text v = _attr(reader, name);
    if (!v) return false;
    cwu_sr sr;
    cwu_sr_init(&sr, reinterpret_cast<const char *>(v.get()));
    read(&sr);
    return true;
}

bool jr_attr_i64(xmlTextReaderPtr reader, const char *name, int64_t *out) {
    return _attr_number(reader, name, [out](cwu_sr *sr) { *out = cwu_sr_read_i64(sr, 10); });
}

bool jr_attr_i32(xmlTextReaderPtr reader, const char *name, int32_t *out) {
    return _attr_number(reader, name, [out](cwu_sr *sr) { *out = cwu_sr_read_i32(sr, 10); });
}

static bool _attr_f32(xmlTextReaderPtr reader, const char *name, float *out) {
    return _attr_number(reader, name, [out](cwu_sr *sr) { *out = cwu_sr_read_f32(sr); });
}

bool jr_attr_bool(xmlTextReaderPtr reader, const char *name, bool *out) {
    _attr_text v = _attr(reader, name);
    if (!v) return false;
    *out = cwu_str_to_bool(reinterpret_cast<const char *>(v.get()), nullptr);
    return true;
}

char *jr_attr_dup(xmlTextReaderPtr reader, const char *name) {
    _attr_text v = _attr(reader, name);
    return v ? cwu_str_dup(reinterpret_cast<const char *>(v.get())) : nullptr;
}

bool jr_attr_is(xmlTextReaderPtr reader, const char *name, const char *value) {
    _attr_text v = _attr(reader, name);
    return v && xmlStrEqual(v.get(), BAD_CAST value);
}

// ---------------------------------------------------------------------------
// Maker operations

// The mixer's makers (journal_makers.cpp).
const jr_makers *_jr_mixer_makers(void);

static std::atomic<const jr_makers *> _makers_in_use{nullptr};

const jr_makers *jr_get_makers(void) {
    const jr_makers *m = _makers_in_use.load(std::memory_order_acquire);
    return m ? m : _jr_mixer_makers();
}

const jr_makers *jr_set_makers(const jr_makers *makers) {
    const jr_makers *old = jr_get_makers();
    _makers_in_use.store(makers, std::memory_order_release);
    return old;
}

void jr_tree_destroy(vmaker_node_def *tree) {
    if (tree) jr_get_makers()->node_destroy(tree);
}

void jr_audio_input_free(jr_audio_input *list) {
    while (list) {
        jr_audio_input *next = list->next;
        free(list);
        list = next;
    }
}

namespace {

// Trees and lists under construction, destroyed unless handed out.
struct _tree_holder {
    vmaker_node_def *tree = nullptr;
    ~_tree_holder() { jr_tree_destroy(tree); }
    vmaker_node_def *take() {
        vmaker_node_def *t = tree;
        tree = nullptr;
        return t;
    }
};

struct _children {
    std::vector<vmaker_node_def *> nodes;
    ~_children() {
        for (vmaker_node_def *n : nodes)
            jr_tree_destroy(n);
    }
};

struct _list_holder {
    jr_audio_input *first = nullptr;
    jr_audio_input **tail = &first;
    ~_list_holder() { jr_audio_input_free(first); }
    void append(int32_t channel, float gain, int32_t mute) {
        jr_audio_input *in = static_cast<jr_audio_input *>(malloc(sizeof(jr_audio_input)));
        if (!in) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
        *in = {channel, gain, mute, nullptr};
        *tail = in;
        tail = &in->next;
    }
    jr_audio_input *take() {
        jr_audio_input *l = first;
        first = nullptr;
        tail = &first;
        return l;
    }
};

// A list read whole, freed unless handed out.
struct _list_ref {
    jr_audio_input *list = nullptr;
    ~_list_ref() { jr_audio_input_free(list); }
    jr_audio_input *take() {
        jr_audio_input *l = list;
        list = nullptr;
        return l;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Filter trees

static void _check_on(xmlTextReaderPtr reader, const char *element) {
    _node n(reader);
    if (!n.start(element))
        CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "xml reader does not point on the right element");
}

static vmaker_node_def *_parse_flt(xmlTextReaderPtr reader, const jr_makers *m);

// The content of a non-empty `inputs`: every filter element met there is a
// child, in order. False when the reader failed or the document ended; on
// true the reader stands on the node that ended the content.
static bool _parse_inputs(xmlTextReaderPtr reader, const jr_makers *m, _children *children) {
    int depth = xmlTextReaderDepth(reader);
    for (;;) {
        if (jr_read(reader) != 1) return false;
        _node n(reader);
        if (n.depth <= depth) {
            if (!n.end("inputs", depth)) pbase_log(PBASE_LOG_WARNING, "journal_reader", "missing </inputs>");
            return true;
        }
        if (n.start("flt")) {
            vmaker_node_def *child = _parse_flt(reader, m);
            if (child) children->nodes.push_back(child);
        }
    }
}

static vmaker *_maker_of(xmlTextReaderPtr reader, const jr_makers *m) {
    _attr_text name = _attr(reader, "name");
    if (!name) return nullptr;
    int32_t channel = -1;
    jr_attr_i32(reader, "channel", &channel);
    if (xmlStrEqual(name.get(), BAD_CAST "input"))
        return channel < 0 ? nullptr : m->input_create(channel);
    return m->create_by_type(reinterpret_cast<const char *>(name.get()));
}

// One `flt` element into a tree, or null. The whole element is consumed in
// every case, so that the child trees of an element that makes no maker are
// not taken for children of its parent.
static vmaker_node_def *_parse_flt(xmlTextReaderPtr reader, const jr_makers *m) {
    _check_on(reader, "flt");
    vmaker *maker = _maker_of(reader, m);
    if (!maker) {
        _skip(reader);
        return nullptr;
    }
    struct _maker_ref {
        const jr_makers *m;
        vmaker *maker;
        ~_maker_ref() {
            if (maker) m->release(maker);
        }
    } ref{m, maker};
    _children children;
    if (!_is_empty(reader)) {
        int depth = xmlTextReaderDepth(reader);
        bool have_node = false; // the node that ended an `inputs` is still to be looked at
        for (;;) {
            if (!have_node && jr_read(reader) != 1) return nullptr;
            have_node = false;
            _node n(reader);
            if (n.depth <= depth) {
                if (!n.end("flt", depth)) pbase_log(PBASE_LOG_WARNING, "journal_reader", "missing </flt>");
                break;
            }
            if (n.type != CWU_XML_NODE_ELEMENT) continue;
            if (n.start("inputs")) {
                if (_is_empty(reader)) continue;
                if (!_parse_inputs(reader, m, &children)) return nullptr;
                have_node = xmlTextReaderDepth(reader) <= depth;
            } else if (n.start("template")) {
                if (m->read_template(maker, reader) != 1 || _failed(reader)) return nullptr;
            } else if (n.start("props")) {
                if (m->read_props(maker, reader) != 1 || _failed(reader)) return nullptr;
            } else {
                pbase_log(PBASE_LOG_INFO, "journal_reader", "unexpected element <%s>",
                       reinterpret_cast<const char *>(n.name));
            }
        }
    }
    int32_t count = int32_t(children.nodes.size());
    vmaker_node_def *node = m->node_create(maker, children.nodes.data(), count);
    if (!node) return nullptr;
    ref.maker = nullptr;   // the node holds it now
    children.nodes.clear(); // and its children
    return node;
}

// ---------------------------------------------------------------------------
// Audio input lists

// One `audio` element: 1 with the list (possibly empty), else the reader's
// result (0 or negative) and no list.
static int _parse_audio(xmlTextReaderPtr reader, jr_audio_input **out_list) {
    *out_list = nullptr;
    _check_on(reader, "audio");
    if (_is_empty(reader)) return 1;
    int depth = xmlTextReaderDepth(reader);
    _list_holder list;
    for (;;) {
        int rc = jr_read(reader);
        if (rc != 1) return rc;
        _node n(reader);
        if (n.end("audio", depth)) break;
        if (n.depth <= depth) return -1; // not reached in a well-formed document
        if (!n.start("input", depth + 1)) continue;
        int32_t channel;
        if (!jr_attr_i32(reader, "channel", &channel)) continue;
        float gain = NAN;
        _attr_f32(reader, "gain", &gain);
        bool mute_value = false;
        int32_t mute = jr_attr_bool(reader, "mute", &mute_value) ? int32_t(mute_value) : -1;
        list.append(channel, gain, mute);
    }
    *out_list = list.take();
    return 1;
}

// ---------------------------------------------------------------------------
// The walks over `first` and the switches. Each reads the video part, the
// audio part or both: the media project reads both in one pass, and a walk
// that reads one of them gives the same results as if it were alone.

// Whether the node is the start of a top-level switch: the walks over
// `first` stop there, leaving it to the switch walks.
static bool _at_switch(const _node &n) { return n.start("switch", 1); }

// The audio part of a `first` or a switch (`where`): its first `audio`
// element read into the list, any later one passed over. False when the walk
// ends.
static bool _audio_node(xmlTextReaderPtr reader, const _node &n, bool *audio_read, _list_ref *list,
                        const char *where) {
    if (!n.start("audio", 2)) return true;
    if (*audio_read) {
        pbase_log(PBASE_LOG_WARNING, "journal_reader", "two <audio> in <%s>", where);
        return _skip(reader);
    }
    *audio_read = true;
    return _parse_audio(reader, &list->list) == 1;
}

namespace {

// The state at `first`: its tree (when `tree` is given) and its non-empty
// audio list (when `list` is given).
struct _first_walk {
    xmlTextReaderPtr reader;
    const jr_makers *m;
    _tree_holder *tree;
    _list_ref *list;
    bool in_first = false;
    bool in_video = false;
    bool audio_read = false;
    bool video_done;
    bool audio_done;

    _first_walk(xmlTextReaderPtr r, _tree_holder *t, _list_ref *l)
        : reader(r), m(jr_get_makers()), tree(t), list(l), video_done(!t), audio_done(!l) {}

    // False when the reader failed.
    bool video_node(const _node &n) {
        if (n.start("video", 2)) {
            in_video = !_is_empty(reader);
        } else if (n.end("video", 2)) {
            in_video = false;
        } else if (n.start("flt") && (n.depth == 2 || (n.depth == 3 && in_video))) {
            if (!tree->tree) {
                tree->tree = _parse_flt(reader, m);
            } else {
                pbase_log(PBASE_LOG_WARNING, "journal_reader", "two <flt> in <first>");
                return _skip(reader);
            }
        }
        return true;
    }

    bool audio_node(const _node &n) { return _audio_node(reader, n, &audio_read, list, "first"); }

    void run() {
        while (jr_read(reader) == 1) {
            _node n(reader);
            if (_at_switch(n)) return;
            if (n.start("first", 1)) {
                in_first = !_is_empty(reader);
                continue;
            }
            if (n.end("first", 1)) {
                // Each part ends with the first `first` that has one.
                if (tree && tree->tree) video_done = true;
                if (list && list->list) audio_done = true;
                if (video_done && audio_done) return;
                in_first = false;
                continue;
            }
            if (!in_first) continue;
            if (!video_done && !video_node(n)) return;
            if (!audio_done && !audio_node(n)) return;
        }
    }
};

// The next switch that has a destination tree (when `dest` is given) or a
// non-empty audio list (when `list` is given).
struct _next_walk {
    xmlTextReaderPtr reader;
    const jr_makers *m;
    _tree_holder *dest;
    _tree_holder *tran;
    _list_ref *list;
    bool in_switch = false;
    int64_t refts = 0;
    bool in_video = false;
    int dest_depth = -1;
    int tran_depth = -1;
    bool audio_read = false;

    _next_walk(xmlTextReaderPtr r, _tree_holder *d, _tree_holder *t, _list_ref *l)
        : reader(r), m(jr_get_makers()), dest(d), tran(t), list(l) {}

    // The start tag of a top-level switch. One without `refts` cannot be
    // placed in time: it is passed over and the walk goes on with the
    // switches after it. False when the reader failed.
    bool enter() {
        if (_is_empty(reader)) return true;
        if (!jr_attr_i64(reader, "refts", &refts)) return _skip(reader);
        in_switch = true;
        in_video = false;
        dest_depth = tran_depth = -1;
        audio_read = false;
        return true;
    }

    void video_node(const _node &n) {
        bool place = n.depth == 2 || (n.depth == 3 && in_video);
        if (n.start("video", 2)) {
            in_video = !_is_empty(reader);
        } else if (n.end("video", 2)) {
            in_video = false;
        } else if (n.start("dest") && place) {
            if (!_is_empty(reader)) dest_depth = n.depth;
        } else if (n.end("dest", dest_depth)) {
            dest_depth = -1;
        } else if (n.start("tran") && place) {
            if (!_is_empty(reader)) tran_depth = n.depth;
        } else if (n.end("tran", tran_depth)) {
            tran_depth = -1;
        } else if (n.start("flt") && ((dest_depth >= 0 && n.depth == dest_depth + 1) ||
                                      (tran_depth >= 0 && n.depth == tran_depth + 1))) {
            vmaker_node_def *t = _parse_flt(reader, m);
            if (dest_depth >= 0 && !dest->tree)
                dest->tree = t;
            else if (tran_depth >= 0 && !tran->tree)
                tran->tree = t;
            else
                jr_tree_destroy(t);
        }
    }

    bool audio_node(const _node &n) { return _audio_node(reader, n, &audio_read, list, "switch"); }

    // 1 at the end of a switch with something to give, else 0.
    int run() {
        // A walk over `first` may have left the reader on a switch's start
        // tag: that node is looked at before reading on.
        bool pending = _at_switch(_node(reader));
        while (pending || jr_read(reader) == 1) {
            pending = false;
            _node n(reader);
            if (_at_switch(n)) {
                if (!enter()) return 0;
                continue;
            }
            if (n.end("switch", 1)) {
                if (!in_switch) continue;
                in_switch = false;
                if ((dest && dest->tree) || (list && list->list)) return 1;
                if (tran) jr_tree_destroy(tran->take());
                continue;
            }
            if (!in_switch) continue;
            if (dest) video_node(n);
            if (list && !audio_node(n)) return 0;
        }
        return 0;
    }
};

} // namespace

int jr_read_first(xmlTextReaderPtr reader, vmaker_node_def **out_tree, jr_audio_input **out_list) {
    _tree_holder tree;
    _list_ref list;
    _first_walk walk(reader, out_tree ? &tree : nullptr, out_list ? &list : nullptr);
    walk.run();
    if (out_tree) *out_tree = tree.take();
    if (out_list) *out_list = list.take();
    return (out_tree && *out_tree) || (out_list && *out_list) ? 1 : 0;
}

int jr_read_next_switch(xmlTextReaderPtr reader, vmaker_node_def **out_dest,
                        vmaker_node_def **out_tran, jr_audio_input **out_list, int64_t *out_refts) {
    _tree_holder dest, tran;
    _list_ref list;
    _next_walk walk(reader, out_dest ? &dest : nullptr, out_dest ? &tran : nullptr,
                    out_list ? &list : nullptr);
    int rc = walk.run();
    if (out_dest) {
        // A transition counts only beside a destination.
        *out_dest = rc == 1 ? dest.take() : nullptr;
        *out_tran = *out_dest ? tran.take() : nullptr;
    }
    if (out_list) *out_list = rc == 1 ? list.take() : nullptr;
    if (rc == 1) *out_refts = walk.refts;
    return rc;
}

int jr_read_first_video(xmlTextReaderPtr reader, vmaker_node_def **out_tree) {
    return jr_read_first(reader, out_tree, nullptr);
}

int jr_read_first_audio(xmlTextReaderPtr reader, jr_audio_input **out_list) {
    return jr_read_first(reader, nullptr, out_list);
}

int jr_read_next_video_switch(xmlTextReaderPtr reader, vmaker_node_def **out_dest,
                              vmaker_node_def **out_tran, int64_t *out_refts) {
    return jr_read_next_switch(reader, out_dest, out_tran, nullptr, out_refts);
}

int jr_read_next_audio_switch(xmlTextReaderPtr reader, jr_audio_input **out_list,
                              int64_t *out_refts) {
    return jr_read_next_switch(reader, nullptr, nullptr, out_list, out_refts);
}
