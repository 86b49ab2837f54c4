// Resolution of the assets' "mid:" URLs and probing of their files.
#include "xprj.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "aac_util.h"
#include "cwutil_file.h"
#include "cwutil_math.h"
#include "cwutil_str.h"
#include "mflow_atime.h"
#include "mio_qtf_hold.h"
#include "qtf_source_file.h"
#include "qtf_track_aac.h"
#include "qtf_track_avc.h"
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

// The movie's media type as the library reads it (_read_qtf_metadata), from
// the tracks and the metadata keys of a movie already open.
static int32_t _movie_type(qtf_reader *r, bool any_video, bool any_audio) {
    bool has_video = any_video, has_audio = any_video ? any_audio : true;
    const char *fake = qtf_reader_get_metadata(r, "com.ambervox.fake-video");
    if (fake && cwu_str_to_bool(fake, nullptr)) has_video = false;
    if (const char *text = qtf_reader_get_metadata(r, "com.ambervox.media-type")) {
        int32_t t = media_metadata_type_from_string(text, has_video, has_audio);
        if (t >= 0) return t;
    }
    if (has_video) return has_audio ? MEDIA_TYPE_VIDEO_AUDIO : MEDIA_TYPE_VIDEO;
    return has_audio ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_UNKNOWN;
}

// The sample frames of an AAC track as the audio reader counts them: the
// track's one edit (which leaves out the encoder's priming) or, without an
// edit list, the whole media. False for anything else.
static bool _aac_frames(const qtf_source_file *src, int32_t rate, int64_t *frames) {
    const qtf_mdhd_params &mdhd = src->mdhd;
    if (mdhd.time_scale != rate || mdhd.duration <= 0 || src->mvhd.time_scale <= 0) return false;
    qtf_atom trak = src->trak, edts, elst;
    if (qtf_rewind(&trak) < 0) return false;
    int rc = qtf_find_atom_by_fourcc(&trak, QTF_FOURCC('e', 'd', 't', 's'), &edts);
    if (rc < 0) return false;
    if (rc == 1) rc = qtf_find_atom_by_fourcc(&edts, QTF_FOURCC('e', 'l', 's', 't'), &elst);
    if (rc < 0) return false;
    if (rc == 0) {
        *frames = mdhd.duration;
        return true;
    }
    qtf_elst_entry e[2];
    if (qtf_get_elst_array(&elst, e, 2) != 1) return false;
    if (e[0].media_time < 0 || e[0].media_rate != 0x10000 || e[0].segment_duration <= 0)
        return false;
    // The edit's length counts, also where it runs a little past the media
    // (edits are in the movie's coarser time scale).
    if (e[0].media_time > mdhd.duration) return false;
    *frames = mflow_round_div(__int128(e[0].segment_duration) * rate, src->mvhd.time_scale);
    return true;
}

// Measures a movie in one open of the container reader, from its headers
// alone: what the audio probe, the metadata and the video probe would find
// for the usual movie of a recorder (plain, H.264 and AAC-LC at 32 kHz or
// more, the picture's edit starting at 0). False, with nothing set, for any
// other movie, which the readers then measure.
static bool _probe_movie_headers(xprj_asset *a, const char *path) {
    _mio_qtf_reader_ptr reader(qtf_reader_file_create());
    if (qtf_reader_file_open(reader.get(), path) < 0 || reader->mode != 0) return false;
    const qtf_mvhd_params &mvhd = reader->mvhd;
    if (mvhd.time_scale <= 0 || mvhd.duration <= 0) return false;
    qtf_reader *r = &reader->z;
    _mio_qtf_track_ptr video, audio;
    bool any_video = false, any_audio = false;
    for (;;) {
        qtf_track *t = nullptr;
        int rc = r->track_get_next(r, &t);
        if (rc < 0) return false;
        if (rc == 0) break;
        _mio_qtf_track_ptr held(t);
        any_video = any_video || (t->type & 1);
        any_audio = any_audio || (t->type & 2);
        bool first_video = t->type == QTF_TRACK_AVC && !video,
             first_audio = t->type == QTF_TRACK_AAC && !audio;
        if (!first_video && !first_audio) continue;
        if (t->open(t) != 1) return false;
        (first_video ? video : audio) = std::move(held);
    }
    int32_t rate = 0;
    int64_t frames = 0;
    if (audio) {
        const qtf_track_aac *aac = reinterpret_cast<const qtf_track_aac *>(audio.get());
        aac_audio_specific_config asc;
        // Other object types, and sampling rates where the decoder may find
        // spectral band replication and double the rate, are left to the
        // reader; so is anything after the configuration but the extension
        // that says there is no band replication (sync extension 0x2b7,
        // object type 5, present flag 0), which encoders append.
        const bool plain = aac->asc_size == 2 || (aac->asc_size == 5 && aac->asc[2] == 0x56 &&
                                                  aac->asc[3] == 0xe5 && !(aac->asc[4] & 0x80));
        if (!plain || aac_decode_audio_specific_config(aac->asc, 2, &asc) < 0 ||
            asc.audioObjectType != 2)
            return false;
        rate = aac_get_sample_rate(&asc);
        if (rate < 32000 || aac->sample_rate != rate) return false;
        if (!_aac_frames(reinterpret_cast<const qtf_source_file *>(audio->source), rate, &frames))
            return false;
    }
    bool picture = _type_has_video(_movie_type(r, any_video, any_audio)) && video;
    int64_t duration = 0;
    if (picture) {
        const qtf_track *t = video.get();
        const int32_t ts = t->time_scale;
        if (ts <= 0 || t->start_pts.num != 0) return false;
        // The movie header's length in the picture's ticks, as the video
        // reader ends its frame table, then in microseconds.
        const int64_t g = cwu_gcd_i64(ts, mvhd.time_scale);
        const int64_t end =
            mflow_round_div(__int128(mvhd.duration) * (ts / g), mvhd.time_scale / g);
        if (end >= (int64_t(1) << 31)) return false;
        duration = mflow_round_div(__int128(end) * 1000000, ts);
    }
    if (audio) {
        a->has_audio = true;
        a->audio_sample_rate = rate;
        a->audio_frames = frames;
        a->duration = _audio_duration(frames, rate);
    }
    if (picture) {
        const qtf_track_avc *avc = reinterpret_cast<const qtf_track_avc *>(video.get());
        a->has_video = true;
        a->width = avc->pic_width;
        a->height = avc->pic_height;
        a->natural_width = avc->pic_isomorphic_width;
        a->natural_height = avc->pic_isomorphic_height;
        a->rotation = video->rotation;
        _set_display_size(a);
        a->duration = duration;
    }
    return true;
}

static void _probe_movie(xprj_asset *a, const char *, const char *path) {
    a->kind = XPRJ_KIND_MOVIE;
    // One open of the file for the usual movie; the readers for the others.
    if (_probe_movie_headers(a, path)) return;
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
