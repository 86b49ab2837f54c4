// Resolution of the assets' "mid:" URLs and probing of their files.
#include "xprj.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "cwutil_file.h"
#include "media_metadata.h"
#include "mio_areader.h"
#include "mio_vreader_avf.h"
#include "mlib_folder.h"
#include "mutil.h"

namespace {
struct _free_deleter {
    void operator()(void *p) const { free(p); }
};
using _text = std::unique_ptr<char, _free_deleter>;
struct _obj_deleter {
    void operator()(void *p) const {
        if (p) cwu_obj_release(p);
    }
};
struct _meta_deleter {
    void operator()(media_metadata *m) const { media_metadata_destroy(m); }
};
} // namespace

void xprj_resolve_asset_urls(xprj *me, url_resolver *resolver, pdispatch_queue *queue,
                             void *done_context, xprj_done_fn done) {
    CWU_ASSERT(me->_pending.load() == 0);
    if (!resolver) resolver = url_resolver_get_default();
    me->done_context = done_context;
    me->done_fn = done;
    me->_pending.store(1);
    for (int32_t i = 0; i < me->assets->count; i++) {
        xprj_asset *a = static_cast<xprj_asset *>(me->assets->items[i]);
        _text url(mlib_url_from_mid(a->mid));
        url_holder *holder = url ? resolver->prepare(resolver, url.get()) : nullptr;
        // A resolver that gives no holder leaves the asset unresolved.
        if (!holder) continue;
        if (a->holder) cwu_obj_release(a->holder);
        a->holder = holder;
        me->_pending.fetch_add(1);
        cwu_obj_retain(me);
        url_holder_invoke_when_resolved(holder, queue, me, xprj_asset_url_resolved);
    }
    cwu_obj_retain(me);
    pdispatch_async_f(queue, me, xprj_asset_url_resolved);
}

void xprj_asset_url_resolved(void *project) {
    xprj *me = static_cast<xprj *>(project);
    if (me->_pending.fetch_sub(1) == 1 && me->done_fn) me->done_fn(me->done_context);
    cwu_obj_release(me);
}

// Duration of sample frames at a rate, rounded to the nearest microsecond; a
// track without samples (rate 0) lasts 0.
static int64_t _audio_duration(int64_t frames, int32_t rate) {
    if (rate <= 0 || frames <= 0) return 0;
    return static_cast<int64_t>(llround(static_cast<double>(frames) / rate * 1000000.0));
}

static void _audio_probe(xprj_asset *a, const char *path) {
    std::unique_ptr<mio_areader, _obj_deleter> r(mio_areader_create());
    if (!r) return;
    r->set_path(r.get(), path);
    if (r->open(r.get()) != 0) return;
    a->has_audio = true;
    a->audio_sample_rate = r->get_sample_rate(r.get());
    a->audio_frames = r->get_sample_count(r.get());
    a->duration = _audio_duration(a->audio_frames, a->audio_sample_rate);
    r->close(r.get());
}

static void _set_display_size(xprj_asset *a) {
    bool swap = a->rotation == 90 || a->rotation == 270;
    a->display_width = swap ? a->natural_height : a->natural_width;
    a->display_height = swap ? a->natural_width : a->natural_height;
}

static void _video_probe(xprj_asset *a, const char *path) {
    mio_vreader_avf *avf = mio_vreader_avf_create();
    if (!avf) return;
    std::unique_ptr<mio_vreader, _obj_deleter> r(reinterpret_cast<mio_vreader *>(avf));
    r->set_path(r.get(), path);
    if (r->open(r.get()) != 0) return;
    a->has_video = true;
    r->get_pic_size(r.get(), &a->width, &a->height);
    r->get_isomorphic_size(r.get(), &a->natural_width, &a->natural_height);
    a->rotation = r->get_rotation(r.get());
    _set_display_size(a);
    a->duration = r->get_duration(r.get());
    r->close(r.get());
}

static void _image_probe(xprj_asset *a, const char *url) {
    mutil_image_properties p = {0, 0, 0};
    if (mutil_read_image_properties(url, &p) != 0) return;
    a->has_video = true;
    a->width = p.width;
    a->height = p.height;
    a->natural_width = static_cast<float>(p.width);
    a->natural_height = static_cast<float>(p.height);
    a->rotation = p.rotation;
    _set_display_size(a);
}

// Media types whose movies carry a picture.
static bool _type_has_video(int32_t type) {
    switch (type) {
    case MEDIA_TYPE_VIDEO:
    case MEDIA_TYPE_VIDEO_AUDIO:
    case MEDIA_TYPE_SOURCE_VIDEO:
    case MEDIA_TYPE_SOURCE_VIDEO_AUDIO:
    case MEDIA_TYPE_COMPOSITION:
    case MEDIA_TYPE_LIVE:
        return true;
    default:
        return false;
    }
}

static void _probe_movie(xprj_asset *a, const char *, const char *path) {
    a->kind = XPRJ_KIND_MOVIE;
    _audio_probe(a, path);
    std::unique_ptr<media_metadata, _meta_deleter> meta(_read_qtf_metadata(path));
    if (!meta || _type_has_video(meta->type)) _video_probe(a, path);
}

static void _probe_jpeg(xprj_asset *a, const char *url, const char *) {
    a->kind = XPRJ_KIND_JPEG;
    _image_probe(a, url);
}

static void _probe_png(xprj_asset *a, const char *url, const char *) {
    a->kind = XPRJ_KIND_PNG;
    _image_probe(a, url);
}

static void _probe_caf(xprj_asset *a, const char *, const char *path) {
    a->kind = XPRJ_KIND_CAF;
    _audio_probe(a, path);
}

struct _probe_entry {
    const char *extension;
    void (*probe)(xprj_asset *a, const char *url, const char *path);
};

static const _probe_entry _probes[] = {
    {"jpeg", _probe_jpeg}, {"jpg", _probe_jpeg}, {"png", _probe_png}, {"mov", _probe_movie},
    {"mp4", _probe_movie}, {"m4v", _probe_movie}, {"caf", _probe_caf},
};

void xprj_probe_assets(xprj *me) {
    for (int32_t i = 0; i < me->assets->count; i++) {
        xprj_asset *a = static_cast<xprj_asset *>(me->assets->items[i]);
        _text url(url_holder_resolved_url(a->holder));
        if (!url) continue;
        _text path(cwu_apl_url_to_path(url.get()));
        if (!path) continue;
        const char *ext = cwu_path_extension(path.get());
        if (!ext) continue;
        for (const _probe_entry &e : _probes) {
            if (cwu_strcasecmp(ext, e.extension) == 0) {
                e.probe(a, url.get(), path.get());
                break;
            }
        }
    }
}
