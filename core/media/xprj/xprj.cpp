/*
 * Creates and frees the reference-counted records of a project, fills its tracks and assets from a
 * journal, and trims or moves its timeline. Each create function clears a record, runs
 * cwu_obj_init and hooks its own destroy in front of the one before, so the last release works
 * from the most specific kind down to the header. Loading makes one track per journal track, then
 * lets tracks and images with the same mid share one asset. It adds no elements, logos or audio
 * pieces, so xprj_crop and xprj_shift, which edit in place, find those only once they have been
 * built.
 */
#include "xprj.h"
#include "xprj_time.h"

#include <cstdlib>
#include <cstring>

#include "cwutil_err.h"
#include "mlib_folder.h"

const cwu_class xprj_class = {"xprj", nullptr};
const cwu_class xprj_track_class = {"xprj_track", nullptr};
const cwu_class xprj_asset_class = {"xprj_asset", nullptr};
const cwu_class xprj_element_class = {"xprj_element", nullptr};
const cwu_class xprj_solid_class = {"xprj_solid", &xprj_element_class};
const cwu_class xprj_camera_class = {"xprj_camera", &xprj_element_class};
const cwu_class xprj_clip_class = {"xprj_clip", &xprj_element_class};
const cwu_class xprj_image_class = {"xprj_image", &xprj_element_class};
const cwu_class xprj_logo_class = {"xprj_logo", &xprj_element_class};
const cwu_class xprj_multiview_class = {"xprj_multiview", &xprj_element_class};

static void _release(void *obj) {
    if (obj) cwu_obj_release(obj);
}

// Allocates a zeroed record of type T, runs the object header's init and
// installs the class's destroy before the kept one.
template <class T>
static T *_alloc(const char *message) {
    // The memset clears the header too, so cwu_obj_init has to run after this function; the
    // callers do so before _hook.
    T *me = static_cast<T *>(cwu_obj_alloc(sizeof(T), message));
    memset(static_cast<void *>(me), 0, sizeof(T));
    return me;
}

// Needs the object header at the start of the record, and must run after its init, which supplies
// the first destroy to save. Each level saves into its own super_dealloc field: a camera ends up
// calling _asset_element_dealloc, then _element_dealloc, then the header's.
static void _hook(void *obj, const cwu_class *clazz, cwu_obj_dealloc_fn *saved, cwu_obj_dealloc_fn fn) {
    cwu_obj *o = static_cast<cwu_obj *>(obj);
    o->clazz = clazz;
    *saved = o->dealloc;
    o->dealloc = fn;
}

// --- project ---

static void _xprj_dealloc(void *obj) {
    xprj *me = static_cast<xprj *>(obj);
    _release(me->tracks);
    _release(me->assets);
    _release(me->elements);
    _release(me->logos);
    _release(me->media_project);
    me->super_dealloc(obj);
}

xprj *xprj_create(void) {
    xprj *me = _alloc<xprj>("cannot alloc xprj object");
    cwu_obj_init(me);
    _hook(me, &xprj_class, &me->super_dealloc, _xprj_dealloc);
    me->tracks = cwu_obj_list_create();
    me->assets = cwu_obj_list_create();
    me->elements = cwu_obj_list_create();
    me->logos = cwu_obj_list_create();
    me->media_project = mprj_create();
    me->_pending.store(0);
    return me;
}

static void _track_dealloc(void *obj) {
    xprj_track *me = static_cast<xprj_track *>(obj);
    _release(me->journal_track);
    _release(me->asset);
    _release(me->audio_pieces);
    me->super_dealloc(obj);
}

xprj_track *xprj_track_create(void) {
    xprj_track *me = _alloc<xprj_track>("cannot alloc xprj_track object");
    cwu_obj_init(me);
    _hook(me, &xprj_track_class, &me->super_dealloc, _track_dealloc);
    me->audio_pieces = cwu_obj_list_create();
    return me;
}

static void _asset_dealloc(void *obj) {
    xprj_asset *me = static_cast<xprj_asset *>(obj);
    _release(me->holder);
    free(me->mid);
    me->super_dealloc(obj);
}

xprj_asset *xprj_asset_create(void) {
    xprj_asset *me = _alloc<xprj_asset>("cannot alloc xprj_asset object");
    cwu_obj_init(me);
    _hook(me, &xprj_asset_class, &me->super_dealloc, _asset_dealloc);
    return me;
}

// --- elements ---

static void _element_dealloc(void *obj) {
    xprj_element *me = static_cast<xprj_element *>(obj);
    // Releasing the first overlay releases the next through this same function, so a whole chain
    // goes with its element unless something else still holds a link.
    _release(me->next_overlay);
    me->super_dealloc(obj);
}

static void _element_init(xprj_element *me) {
    cwu_obj_init(me);
    _hook(me, &xprj_element_class, &me->super_dealloc, _element_dealloc);
}

xprj_element *xprj_element_create(void) {
    xprj_element *me = _alloc<xprj_element>("cannot alloc xprj_element object");
    _element_init(me);
    return me;
}

// The destroy of a kind that owns one asset.
template <class T>
static void _asset_element_dealloc(void *obj) {
    T *me = static_cast<T *>(obj);
    _release(me->asset);
    me->super_dealloc(obj);
}

template <class T>
static T *_kind_create(const cwu_class *clazz, const char *message, cwu_obj_dealloc_fn fn) {
    T *me = _alloc<T>(message);
    // The base is hooked first; the second _hook then replaces the class and puts fn in front. In
    // the opposite order the record would be tagged as a plain xprj_element, and the kind's own
    // destroy would run after the base's instead of before it.
    _element_init(&me->z);
    _hook(me, clazz, &me->super_dealloc, fn);
    return me;
}

static void _solid_dealloc(void *obj) { static_cast<xprj_solid *>(obj)->super_dealloc(obj); }

xprj_solid *xprj_solid_create(void) {
    return _kind_create<xprj_solid>(&xprj_solid_class, "cannot alloc xprj_solid object", _solid_dealloc);
}

xprj_camera *xprj_camera_create(void) {
    return _kind_create<xprj_camera>(&xprj_camera_class, "cannot alloc xprj_camera object",
                                     _asset_element_dealloc<xprj_camera>);
}

xprj_clip *xprj_clip_create(void) {
    return _kind_create<xprj_clip>(&xprj_clip_class, "cannot alloc xprj_clip object",
                                   _asset_element_dealloc<xprj_clip>);
}

xprj_image *xprj_image_create(void) {
    return _kind_create<xprj_image>(&xprj_image_class, "cannot alloc xprj_image object",
                                    _asset_element_dealloc<xprj_image>);
}

xprj_logo *xprj_logo_create(void) {
    return _kind_create<xprj_logo>(&xprj_logo_class, "cannot alloc xprj_logo object",
                                   _asset_element_dealloc<xprj_logo>);
}

static void _multiview_dealloc(void *obj) {
    xprj_multiview *me = static_cast<xprj_multiview *>(obj);
    _release(me->children);
    me->super_dealloc(obj);
}

xprj_multiview *xprj_multiview_create(void) {
    xprj_multiview *me = _kind_create<xprj_multiview>(
        &xprj_multiview_class, "cannot alloc xprj_multiview object", _multiview_dealloc);
    me->children = cwu_obj_list_create();
    return me;
}

// The result is borrowed. Solids, multiviews and plain elements give null; for a multiview the
// assets are those of its children.
xprj_asset *xprj_element_asset(const xprj_element *e) {
    const cwu_class *c = e->z.clazz;
    if (c == &xprj_camera_class) return reinterpret_cast<const xprj_camera *>(e)->asset;
    if (c == &xprj_clip_class) return reinterpret_cast<const xprj_clip *>(e)->asset;
    if (c == &xprj_image_class) return reinterpret_cast<const xprj_image *>(e)->asset;
    if (c == &xprj_logo_class) return reinterpret_cast<const xprj_logo *>(e)->asset;
    return nullptr;
}

// --- journal ---

static xprj_asset *_find_asset(xprj *me, const char *mid) {
    for (int32_t i = 0; i < me->assets->count; i++) {
        xprj_asset *a = static_cast<xprj_asset *>(me->assets->items[i]);
        if (strcmp(a->mid, mid) == 0) return a;
    }
    return nullptr;
}

static xprj_asset *_add_asset(xprj *me, const char *mid) {
    xprj_asset *a = xprj_asset_create();
    a->mid = strdup(mid);
    if (!a->mid) CWU_FATAL(CWU_ERR_NO_SPACE, "cannot alloc xprj_asset object");
    // The index is read before adding, so it equals the asset's place in the list: the third asset
    // gets 2. The list's reference keeps the asset alive after the release, and the returned
    // pointer is borrowed.
    a->index = me->assets->count;
    cwu_obj_list_add(me->assets, a);
    cwu_obj_release(a);
    return a;
}

int xprj_load_journal(xprj *me, const char *path) {
    int rc = mprj_load_journal(me->media_project, path);
    if (rc < 0) return CWU_ERR_PASS(rc, "xprj: cannot load journal");
    mprj *p = me->media_project;
    for (int32_t i = 0; i < p->tracks->count; i++) {
        media_track *jt = mprj_get_track(p, i);
        xprj_track *t = xprj_track_create();
        t->index = i;
        cwu_obj_retain(jt);
        t->journal_track = jt;
        t->channel = jt->channel;
        t->audio = jt->audio;
        t->video = jt->video;
        t->live = jt->live;
        t->audio_ref = jt->audio_ref;
        cwu_obj_list_add(me->tracks, t);
        cwu_obj_release(t);
    }
    for (int32_t i = 0; i < me->tracks->count; i++) {
        xprj_track *t = static_cast<xprj_track *>(me->tracks->items[i]);
        // Tracks without a mid share one asset whose mid is "", as _find_asset compares with
        // strcmp and cannot take null. Tracks with the same mid share an asset too, each holding
        // its own reference.
        const char *mid = t->journal_track->mid ? t->journal_track->mid : "";
        xprj_asset *a = _find_asset(me, mid);
        if (!a) a = _add_asset(me, mid);
        cwu_obj_retain(a);
        t->asset = a;
    }
    for (int32_t i = 0; i < p->image_count; i++) {
        char *mid = mlib_mid_from_url(p->image_srcs[i]);
        // An image source that yields no mid adds no asset. _add_asset copies the text, so mid is
        // freed here whether or not it was new.
        if (!mid) continue;
        if (!_find_asset(me, mid)) _add_asset(me, mid);
        free(mid);
    }
    return 0;
}

// --- timeline edits ---

static int64_t *_in_point_of(xprj_element *e) {
    if (e->z.clazz == &xprj_clip_class) return &reinterpret_cast<xprj_clip *>(e)->in_point;
    if (e->z.clazz == &xprj_camera_class) return &reinterpret_cast<xprj_camera *>(e)->in_point;
    return nullptr;
}

// Limits the element to the span of length from "from". A cut at the front moves the in-point by
// the same amount, so the same media shows at the same time: a clip 2+5 with in-point 1, cropped
// from 4, becomes 4+3 with in-point 3. An element wholly outside gets a negative duration, which
// is held at 0 for _crop_list to remove.
void xprj_element_crop(xprj_element *e, int64_t from, int64_t length) {
    int64_t end = xprj_add(from, length);
    if (e->start < from) {
        int64_t d = xprj_sub(from, e->start);
        e->duration = xprj_sub(e->duration, d);
        e->start = from;
        if (int64_t *in = _in_point_of(e)) *in = xprj_add(*in, d);
    }
    if (xprj_add(e->start, e->duration) > end) e->duration = xprj_sub(end, e->start);
    if (e->duration < 0) e->duration = 0;
}

// Crops every element of the list (with multiview children and overlays) and
// removes those left empty.
static void _crop_list(cwu_obj_list *list, int64_t from, int64_t length, bool deep) {
    // Goes backwards so that removing item i does not move an item still to be visited.
    for (int32_t i = list->count - 1; i >= 0; i--) {
        xprj_element *e = static_cast<xprj_element *>(list->items[i]);
        xprj_element_crop(e, from, length);
        if (deep) {
            if (e->z.clazz == &xprj_multiview_class)
                _crop_list(reinterpret_cast<xprj_multiview *>(e)->children, from, length, true);
            for (xprj_element *o = e->next_overlay; o; o = o->next_overlay)
                xprj_element_crop(o, from, length);
        }
        if (e->duration == 0) cwu_obj_list_remove(list, i);
    }
}

void xprj_crop(xprj *me, int64_t from, int64_t length) {
    for (int32_t i = me->tracks->count - 1; i >= 0; i--) {
        xprj_track *t = static_cast<xprj_track *>(me->tracks->items[i]);
        // Spans are half open: a track 0+4 is dropped by a crop from 4, since it ends where the
        // range begins. Tracks that stay keep their own start and duration; only their audio
        // pieces are trimmed.
        if (t->start >= xprj_add(from, length) || from >= xprj_add(t->start, t->duration)) {
            cwu_obj_list_remove(me->tracks, i);
            continue;
        }
        _crop_list(t->audio_pieces, from, length, false);
    }
    _crop_list(me->elements, from, length, true);
}

static void _shift_element(xprj_element *e, int64_t offset) {
    e->start = xprj_add(e->start, offset);
    // Children hold times on the project's scale, not relative to the multiview, so they have to
    // move with it.
    if (e->z.clazz == &xprj_multiview_class) {
        cwu_obj_list *c = reinterpret_cast<xprj_multiview *>(e)->children;
        for (int32_t i = 0; i < c->count; i++)
            _shift_element(static_cast<xprj_element *>(c->items[i]), offset);
    }
    for (xprj_element *o = e->next_overlay; o; o = o->next_overlay)
        o->start = xprj_add(o->start, offset);
}

void xprj_shift(xprj *me, int64_t offset) {
    // The start moves the other way so that start plus an element's time stays the same: start
    // 100, an element at 4 and offset -4 give 104 and 0. In-points stay, since the media moves
    // with its element.
    me->start = xprj_sub(me->start, offset);
    for (int32_t i = 0; i < me->tracks->count; i++) {
        xprj_track *t = static_cast<xprj_track *>(me->tracks->items[i]);
        t->start = xprj_add(t->start, offset);
        for (int32_t k = 0; k < t->audio_pieces->count; k++) {
            xprj_element *e = static_cast<xprj_element *>(t->audio_pieces->items[k]);
            e->start = xprj_add(e->start, offset);
        }
    }
    for (int32_t i = 0; i < me->elements->count; i++)
        _shift_element(static_cast<xprj_element *>(me->elements->items[i]), offset);
    // These must be separate records from the overlays shifted above, or they would move twice.
    for (int32_t i = 0; i < me->logos->count; i++) {
        xprj_element *e = static_cast<xprj_element *>(me->logos->items[i]);
        e->start = xprj_add(e->start, offset);
    }
}
