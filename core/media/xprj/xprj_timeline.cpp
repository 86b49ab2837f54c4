// The timeline of an export: track times, elements from the composition
// trees, merged logos and the pieces of audio that were live.
#include "xprj.h"
#include "xprj_time.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mlib_folder.h"
#include "pbase_log.h"
#include "vmaker_def.h"
#include "vmaker_generic.h"
#include "vmaker_image.h"
#include "vmaker_input.h"
#include "vmaker_logo.h"
#include "vres_image_def.h"

static xprj_track *_track_at(xprj *me, int32_t i) {
    return static_cast<xprj_track *>(me->tracks->items[i]);
}

// The sum is held at the limit of the range, so a span placed near INT64_MAX still ends after it
// starts; a wrapped sum would turn negative and fail the overlap tests below.
static int64_t _end(int64_t start, int64_t duration) {
    return xprj_add(start, duration);
}

// The fallback stands in for a property the maker does not have. The value is read as an int32_t
// with no type check, so the name has to be that of a 32-bit integer property.
static int32_t _int_prop(const vmaker *m, const char *name, int32_t fallback) {
    int32_t i = vmaker_find_prop(m, name);
    return i < 0 ? fallback : *static_cast<const int32_t *>(vmaker_prop_value(m, i));
}

static float _float_prop(const vmaker *m, const char *name) {
    int32_t i = vmaker_find_prop(m, name);
    return i < 0 ? 0.0f : *static_cast<const float *>(vmaker_prop_value(m, i));
}

// The asset named by the "mid:" URL of an image property, when it is a
// project asset whose file was found and measured: an image of a medium that
// is not in the library would give a reference to nothing.
static xprj_asset *_image_asset(xprj *me, const vmaker *m) {
    int32_t i = vmaker_find_prop(m, "image");
    if (i < 0) return nullptr;
    vres_def *def = *static_cast<vres_def **>(vmaker_prop_value(m, i));
    // The class is checked before the cast below, since other resource definitions have no url
    // field to read.
    if (!def || def->z.clazz != &vres_image_def_class) return nullptr;
    cwu_string *url = reinterpret_cast<vres_image_def *>(def)->url;
    if (!url || !url->str) return nullptr;
    std::unique_ptr<char, decltype(&free)> mid(mlib_mid_from_url(url->str), free);
    if (!mid) return nullptr;
    for (int32_t k = 0; k < me->assets->count; k++) {
        xprj_asset *a = static_cast<xprj_asset *>(me->assets->items[k]);
        // Mids are distinct in the list, so the first match settles it, even when that asset was
        // not measured and the answer is null. The result is borrowed; callers that store it
        // retain it.
        if (strcmp(a->mid, mid.get()) == 0) return a->has_video ? a : nullptr;
    }
    return nullptr;
}

static xprj_element *_solid(int64_t s, int64_t d) {
    xprj_solid *e = xprj_solid_create();
    e->z.start = s;
    e->z.duration = d;
    return &e->z;
}

// Appends at the tail and takes over the caller's reference. The recursion chains an inner overlay
// before its parent's, so the list runs from the lowest overlay to the topmost.
static void _chain_overlay(xprj_element *e, xprj_element *overlay) {
    xprj_element **slot = &e->next_overlay;
    while (*slot)
        slot = &(*slot)->next_overlay;
    *slot = overlay;
}

// The track that shows an input over [s, s + d): the first one on the channel
// that has media in the span. A track that ends before s, starts after the
// span or was never measured shows nothing there.
static xprj_track *_input_track(xprj *me, int32_t channel, int64_t s, int64_t d) {
    // Spans are half open: a track over [0, 5 s) does not count for a span that starts at 5 s. The
    // first match is taken in list order, so this has to run while the tracks are still in journal
    // order.
    for (int32_t i = 0; i < me->tracks->count; i++) {
        xprj_track *t = _track_at(me, i);
        if (t->channel == channel && t->duration > 0 && _end(t->start, t->duration) > s &&
            t->start < xprj_add(s, d))
            return t;
    }
    return nullptr;
}

// Fills what a camera and a clip share: the span, the track's asset and
// flags, and where the span begins in the track's media.
template <class T>
static T *_shown(T *e, const xprj_track *t, int64_t s, int64_t d, int32_t mode, int32_t fill) {
    e->z.start = s;
    e->z.duration = d;
    cwu_obj_retain(t->asset);
    e->asset = t->asset;
    // Distance from the track's start to the span's, added to the track's own in-point. With a
    // track that starts at 2 s with in-point 0.5 s, a span from 5 s begins at 3.5 s in the media.
    e->in_point = xprj_sub(xprj_add(s, t->in_point), t->start);
    e->audio = t->audio;
    e->video = t->video;
    e->reframing_mode = mode;
    e->outer_fill_color = fill;
    return e;
}

static xprj_element *_from_input(xprj *me, const vmaker *m, int64_t s, int64_t d) {
    int32_t mode = _int_prop(m, "reframing_mode", 0);
    int32_t fill = _int_prop(m, "outer_fill_color", 255);
    xprj_track *t = _input_track(me, vmaker_input_get_index(m), s, d);
    // A channel with nothing to show still yields an element, so the span is not left without one
    // in the timeline or in a multiview.
    if (!t) return _solid(s, d);
    if (t->live) {
        xprj_camera *c = _shown(xprj_camera_create(), t, s, d, mode, fill);
        c->channel = t->channel;
        return &c->z;
    }
    return &_shown(xprj_clip_create(), t, s, d, mode, fill)->z;
}

// Walks the tree recursively. Each path returns an element over the same [s, s + d), and whatever
// has no counterpart here becomes a solid, so callers need no null check.
xprj_element *xprj_element_from_composition(xprj *me, const vmaker_node_def *node, int64_t s,
                                            int64_t d) {
    if (!node || !node->vmaker) return _solid(s, d);
    const vmaker *m = node->vmaker;
    const cwu_class *c = m->z.clazz;
    // An overlay node makes no element of its own: the result is that of its first child, or a
    // solid without one. A logo is hung on that result; another kind of overlay, or a logo whose
    // image is no measured asset, leaves it unchanged.
    if (m->kind == VMAKER_KIND_OVERLAY) {
        xprj_element *e =
            xprj_element_from_composition(me, node->child_count > 0 ? node->children[0] : nullptr, s, d);
        if (c == &vmaker_logo_class) {
            if (xprj_asset *a = _image_asset(me, m)) {
                xprj_logo *l = xprj_logo_create();
                l->z.start = s;
                l->z.duration = d;
                cwu_obj_retain(a);
                l->asset = a;
                l->x = _float_prop(m, "x");
                l->y = _float_prop(m, "y");
                l->height = _float_prop(m, "height");
                _chain_overlay(e, &l->z);
            }
        }
        return e;
    }
    if (c == &vmaker_input_class) return _from_input(me, m, s, d);
    if (c == &vmaker_image_class) {
        xprj_asset *a = _image_asset(me, m);
        if (!a) return _solid(s, d);
        xprj_image *e = xprj_image_create();
        e->z.start = s;
        e->z.duration = d;
        cwu_obj_retain(a);
        e->asset = a;
        e->reframing_mode = _int_prop(m, "reframing_mode", 0);
        e->outer_fill_color = _int_prop(m, "outer_fill_color", 255);
        return &e->z;
    }
    if (c == &vmaker_generic_class) {
        const vfilter_type *type = reinterpret_cast<const vmaker_generic *>(m)->type;
        if (type && type->name && strcmp(type->name, "gen") == 0) return _solid(s, d);
        // The children share the parent's whole span, as a multiview shows them at the same time.
        // A generic maker with fewer than two children ends as the solid below.
        if (node->child_count > 1) {
            xprj_multiview *mv = xprj_multiview_create();
            mv->z.start = s;
            mv->z.duration = d;
            for (int32_t i = 0; i < node->child_count; i++) {
                xprj_element *child = xprj_element_from_composition(me, node->children[i], s, d);
                cwu_obj_list_add(mv->children, child);
                // The list keeps the child alive from here on, so the reference from its creation
                // is given up.
                cwu_obj_release(child);
            }
            return &mv->z;
        }
    }
    return _solid(s, d);
}

// Needs me->start, and the tracks in journal order, because the trimming below compares each track
// with those before it.
static void _track_times(xprj *me) {
    mprj *p = me->media_project;
    for (int32_t i = 0; i < me->tracks->count; i++) {
        xprj_track *t = _track_at(me, i);
        int64_t mts = t->journal_track->mts;
        int64_t g0 = mprj_mts2gts(p, t->index, mts);
        // Both ends go through the journal's clock mapping instead of adding the asset's duration
        // to g0, so the length is right in global time also where media time runs at another rate.
        // An asset that was not measured has duration 0, which makes both ends equal and the track
        // empty.
        int64_t g1 = mprj_mts2gts(p, t->index, xprj_add(mts, t->asset->duration));
        t->start = xprj_sub(g0, me->start);
        t->duration = xprj_sub(g1, g0);
        // Maps the point its past mts and takes its distance from g0; where the mapping runs one
        // to one, this is simply its.
        t->in_point = xprj_sub(mprj_mts2gts(p, t->index, xprj_add(t->journal_track->its, mts)), g0);
        // An earlier track of the channel still running (or starting at the
        // same time) gives way to this one, so one channel never shows two.
        for (int32_t j = 0; j < i; j++) {
            // For example, a track over [0, 10 s) is cut to 4 s when a later one on its channel
            // starts at 4 s. With equal starts the earlier one drops to 0, and _input_track then
            // passes over it.
            xprj_track *o = _track_at(me, j);
            if (o->channel == t->channel && o->start <= t->start &&
                t->start < _end(o->start, o->duration))
                o->duration = xprj_sub(t->start, o->start);
        }
    }
}

static void _project_duration(xprj *me) {
    mprj *p = me->media_project;
    // INT64_MIN marks a journal without a reference stop. The project then lasts until its latest
    // track end, which is why the track times must be set first.
    if (p->refstop != INT64_MIN) {
        me->duration = xprj_sub(mprj_refts2gts(p, p->refstop), me->start);
        return;
    }
    int64_t d = 0;
    for (int32_t i = 0; i < me->tracks->count; i++) {
        xprj_track *t = _track_at(me, i);
        d = std::max(d, _end(t->start, t->duration));
    }
    me->duration = d;
}

static void _elements(xprj *me) {
    mprj *p = me->media_project;
    for (int32_t k = 0; k < p->video_count; k++) {
        // A switch holds until the next one, and the last until the end of the project, so
        // me->duration must be known by now.
        int64_t s = xprj_sub(mprj_refts2gts(p, p->video_switches[k].refts), me->start);
        int64_t e = k + 1 < p->video_count
                        ? xprj_sub(mprj_refts2gts(p, p->video_switches[k + 1].refts), me->start)
                        : me->duration;
        // Of two switches at the same time only the later gives an element, as the first one's
        // span is empty. A last switch at or after the project's end gives none.
        if (s >= e) continue;
        xprj_element *el =
            xprj_element_from_composition(me, p->video_switches[k].dest, s, xprj_sub(e, s));
        cwu_obj_list_add(me->elements, el);
        cwu_obj_release(el);
    }
}

static void _merge_logos(xprj *me) {
    for (int32_t i = 0; i < me->elements->count; i++) {
        xprj_element *e = static_cast<xprj_element *>(me->elements->items[i]);
        // Where the search in the merged list begins for this element's next logo. It moves past
        // each match or addition, so logos stacked in one element keep their order in the list. If
        // one element has A then B and the next has B then A, B is extended at index 1 and A,
        // sought from index 2, is added anew.
        int32_t pos = 0;
        for (xprj_element *o = e->next_overlay; o; o = o->next_overlay) {
            if (o->z.clazz != &xprj_logo_class) continue;
            xprj_logo *ol = reinterpret_cast<xprj_logo *>(o);
            bool found = false;
            for (int32_t q = pos; q < me->logos->count; q++) {
                xprj_logo *L = static_cast<xprj_logo *>(me->logos->items[q]);
                // Only a logo that ends exactly where this one starts, with the same asset and
                // placement, is extended: spans [0, 4 s) and [4 s, 9 s) become [0, 9 s). After a
                // gap a new entry begins.
                if (_end(L->z.start, L->z.duration) == o->start && L->asset == ol->asset &&
                    L->x == ol->x && L->y == ol->y && L->height == ol->height) {
                    L->z.duration = xprj_add(L->z.duration, o->duration);
                    pos = q + 1;
                    found = true;
                    break;
                }
            }
            if (found) continue;
            xprj_logo *n = xprj_logo_create();
            n->z.start = o->start;
            n->z.duration = o->duration;
            cwu_obj_retain(ol->asset);
            n->asset = ol->asset;
            n->x = ol->x;
            n->y = ol->y;
            n->height = ol->height;
            cwu_obj_list_add(me->logos, n);
            cwu_obj_release(n);
            pos = me->logos->count;
        }
    }
}

// Adds the piece [from, to) of the track's audio; its in-point is where the
// piece begins in the track's media, so that programme audio stays in sync
// when the channel was audible before the track's media began.
static void _add_piece(xprj_track *t, int64_t from, int64_t to) {
    int64_t len = xprj_sub(to, from);
    // Callers clamp both ends to the track, which can leave an empty or reversed range; it adds
    // nothing.
    if (len <= 0) return;
    xprj_clip *c = xprj_clip_create();
    c->z.start = from;
    c->z.duration = len;
    cwu_obj_retain(t->asset);
    c->asset = t->asset;
    c->in_point = xprj_add(t->in_point, xprj_sub(from, t->start));
    c->audio = true;
    c->video = false;
    cwu_obj_list_add(t->audio_pieces, c);
    cwu_obj_release(c);
    pbase_log(PBASE_LOG_DEBUG, "xprj", "audio clip: channel=%d start=%lld len=%lld", t->channel,
              static_cast<long long>(from), static_cast<long long>(len));
}

// Replays the audio switches for the track's channel, opening a piece when it becomes audible and
// closing it when it falls silent. A reference track over [2 s, 10 s), muted at 5 s and unmuted at
// 7 s, gives [2 s, 5 s) and [7 s, 10 s).
static void _audio_pieces_of(xprj *me, xprj_track *t) {
    mprj *p = me->media_project;
    bool audible = t->audio_ref;
    // A track that is not the audio reference starts muted, so a gain alone does not open it; an
    // input has to clear the mute.
    bool muted = !audible;
    float gain = 1.0f;
    int64_t piece_start = 0;
    int64_t t_end = _end(t->start, t->duration);
    for (int32_t k = 0; k < p->audio_count; k++) {
        const mprj_audio_switch &sw = p->audio_switches[k];
        for (const jr_audio_input *in = sw.inputs; in; in = in->next) {
            if (in->channel != t->channel) continue;
            // A mute of -1 and a gain of NaN mean no change, so both values carry over from
            // earlier switches.
            if (in->mute != -1) muted = in->mute != 0;
            if (!std::isnan(in->gain)) gain = in->gain;
            int64_t h = xprj_sub(mprj_refts2gts(p, sw.refts), me->start);
            if (!audible) {
                if (gain == 0.0f || muted) continue;
                // The channel opens only after the track has ended, so with switches in time order
                // nothing further can be heard from it.
                if (h >= t_end) return;
                audible = true;
                piece_start = h;
            } else if (gain == 0.0f || muted) {
                if (h > t->start) _add_piece(t, std::max(piece_start, t->start), std::min(t_end, h));
                audible = false;
            }
        }
    }
    // Closes the piece still open after the last switch at the track's end. One audible from the
    // beginning has piece_start 0, which the clamp moves to the track's start.
    if (audible) _add_piece(t, std::max(piece_start, t->start), t_end);
}

// The order matters: the start is the origin of all timeline times, the duration may come from the
// track ends, the last element ends at the duration, and logos are merged from the elements.
// Elements, logos and pieces are appended to their lists, so a second run on the same project
// would add them again.
void xprj_process_asset_metadata(xprj *me) {
    mprj *p = me->media_project;
    me->start = mprj_refts2gts(p, p->refstart);
    _track_times(me);
    _project_duration(me);
    for (int32_t i = 0; i < me->tracks->count; i++)
        _track_at(me, i)->speed_ratio = mprj_get_speed_ratio(p, _track_at(me, i)->index);
    _elements(me);
    _merge_logos(me);
    for (int32_t i = 0; i < me->tracks->count; i++) {
        xprj_track *t = _track_at(me, i);
        // A track whose file has no sound gives no pieces: they would refer
        // to audio the document does not declare.
        if (!t->audio || !t->asset->has_audio) continue;
        _audio_pieces_of(me, t);
        cwu_obj_list *pieces = t->audio_pieces;
        // Runs backwards so that a removal does not shift the pieces still to be visited.
        for (int32_t k = pieces->count - 1; k >= 0; k--) {
            xprj_clip *c = static_cast<xprj_clip *>(pieces->items[k]);
            // The part before the media's beginning is cut off the front: a piece at 3 s lasting 5
            // s with in-point -1 s becomes one at 4 s lasting 4 s with in-point 0.
            if (c->in_point < 0) {
                c->z.start = xprj_sub(c->z.start, c->in_point);
                c->z.duration = xprj_add(c->z.duration, c->in_point);
                c->in_point = 0;
            }
            // Nothing of the programme's sound plays after the session.
            if (_end(c->z.start, c->z.duration) > me->duration)
                c->z.duration = xprj_sub(me->duration, c->z.start);
            // Drops what the two cuts left empty. With a 10 s project, a piece starting at 12 s
            // gets a length of -2 s above and goes here.
            if (c->z.duration <= 0) cwu_obj_list_remove(pieces, k);
        }
    }
}

static int _track_start_comparator(void *, const void *slot1, const void *slot2) {
    const xprj_track *t1 = *static_cast<xprj_track *const *>(slot1);
    const xprj_track *t2 = *static_cast<xprj_track *const *>(slot2);
    CWU_ASSERT(t1->z.clazz == &xprj_track_class);
    CWU_ASSERT(t2->z.clazz == &xprj_track_class);
    // Compared rather than subtracted, since the difference of two extreme starts could overflow.
    return t1->start < t2->start ? -1 : t1->start > t2->start ? 1 : 0;
}

// To be called after the timeline is processed, which relies on journal order. Each track's index
// field still names its journal track afterwards.
void xprj_sort_tracks(xprj *me) {
    // Equal starts keep their journal order, so that the document is the
    // same from one export to the next.
    std::vector<xprj_track *> v(me->tracks->count);
    for (int32_t i = 0; i < me->tracks->count; i++)
        v[i] = _track_at(me, i);
    std::stable_sort(v.begin(), v.end(), [](const xprj_track *a, const xprj_track *b) {
        return _track_start_comparator(nullptr, &a, &b) < 0;
    });
    // The same pointers go back in another order, so no reference counts change.
    for (int32_t i = 0; i < me->tracks->count; i++)
        me->tracks->items[i] = v[i];
}
