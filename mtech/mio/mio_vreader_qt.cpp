// The video reader's frame table and geometry from the container reader.
#include "mio_vreader_qt.h"

#include "mflow_atime.h"
#include "pbase_log.h"

#include "qtf_frag.h"
#include "mio_qtf_hold.h"
#include "qtf_reader_file.h"
#include "qtf_track.h"
#include "qtf_track_avc.h"

#include "cwutil_err.h"
#include "cwutil_math.h"
#include "cwutil_obj_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

// Picks a movie's first H.264 track that opens and answers size, rotation, frame count and frame
// time queries from it. _mio_vreader_qt_read_metadata drives the work: _take_description sets the
// time scale and start time, then _walk, which needs both, fills and sorts one of two frame
// tables. ext_samples tells the getters which table counts. Times stay in track ticks until a
// query converts them to microseconds. mio_vreader_qt_init has to come first, because growing and
// freeing the tables rely on its null pointers and zero counts.
void _mio_vreader_qt_free_samples(mio_vreader_qt *me) {
    free(me->samples.items);
    me->samples.items = nullptr;
    me->samples.count = 0;
    me->samples.capacity = 0;
}

static void _free_ext_samples(mio_vreader_qt *me) {
    free(me->ext_sample_list.items);
    me->ext_sample_list.items = nullptr;
    me->ext_sample_list.count = 0;
    me->ext_sample_list.capacity = 0;
}

// The tables go first and the inherited dealloc last, since the object's memory may be gone once
// that returns.
static void _mio_vreader_qt_dealloc(void *obj) {
    mio_vreader_qt *me = static_cast<mio_vreader_qt *>(obj);
    _mio_vreader_qt_free_samples(me);
    _free_ext_samples(me);
    me->super_dealloc(obj);
}

int64_t _mio_vreader_qt_ticks_to_us(const mio_vreader_qt *me, int64_t ticks) {
    // The ratio is {0, 0} from init until a description is read, so a conversion before that
    // yields 0 instead of dividing by zero.
    if (me->us_ratio.denom <= 0) return 0;
    // The 128-bit product keeps large tick counts from overflowing. At a time scale of 600 the
    // ratio is 5000:3, so 1 tick gives 1666.67, rounded to 1667.
    return mflow_round_div(__int128(ticks) * me->us_ratio.numer, me->us_ratio.denom);
}

static void _get_pic_size(mio_vreader *r, int32_t *w, int32_t *h) {
    const mio_vreader_qt *me = reinterpret_cast<mio_vreader_qt *>(r);
    *w = me->pic_width;
    *h = me->pic_height;
}

static void _get_isomorphic_size(mio_vreader *r, float *w, float *h) {
    const mio_vreader_qt *me = reinterpret_cast<mio_vreader_qt *>(r);
    *w = me->isomorphic_width;
    *h = me->isomorphic_height;
}

static float _get_pixel_aspect_ratio(mio_vreader *r) {
    const mio_vreader_qt *me = reinterpret_cast<mio_vreader_qt *>(r);
    if (!std::isnan(me->pixel_aspect)) return me->pixel_aspect;
    // With no ratio stated by the track, it follows from how far each axis is stretched: 120 x 90
    // stored and 160 x 90 isomorphic gives (160/120) / (90/90), about 1.33.
    return (me->isomorphic_width / float(me->pic_width)) /
           (me->isomorphic_height / float(me->pic_height));
}

static int32_t _get_rotation(mio_vreader *r) {
    return reinterpret_cast<mio_vreader_qt *>(r)->rotation;
}

static int32_t _get_frame_count(mio_vreader *r) {
    const mio_vreader_qt *me = reinterpret_cast<mio_vreader_qt *>(r);
    return me->ext_samples ? me->ext_sample_list.count : me->samples.count;
}

static int64_t _get_frame_time(mio_vreader *r, int32_t i) {
    const mio_vreader_qt *me = reinterpret_cast<mio_vreader_qt *>(r);
    const int32_t n = _get_frame_count(r);
    // An index equal to the count passes this test on purpose: it stands for the position after
    // the last frame and gets the duration below. get_duration is not set by mio_vreader_qt_init,
    // hence the null check there.
    if (i < 0 || i > n) return MIO_NO_TIME;
    if (i == n) return r->get_duration ? r->get_duration(r) : MIO_NO_TIME;
    // The mask strips the sync flag in bit 31, which would otherwise add 2^31 ticks to the time of
    // a sync frame.
    const int64_t ticks = me->ext_samples ? me->ext_sample_list.items[i].pts
                                          : int64_t(me->samples.items[i] & MIO_VREADER_QT_PTS_MASK);
    return _mio_vreader_qt_ticks_to_us(me, ticks);
}

void mio_vreader_qt_init(mio_vreader_qt *me) {
    mio_vreader_init(&me->z);
    me->ext_samples = false;
    me->rotation = 0;
    me->isomorphic_width = 0;
    me->isomorphic_height = 0;
    me->pic_width = 0;
    me->pic_height = 0;
    me->pixel_aspect = NAN;
    me->time_scale = 0;
    me->start_pts = {0, 0};
    me->track_end = 0;
    me->samples = {nullptr, 0, 0};
    me->ext_sample_list = {nullptr, 0, 0};
    me->us_ratio = {0, 0};
    me->tolerance = 0;
    me->movie_duration = 0;
    me->movie_time_scale = 0;
    // The inherited dealloc has to be saved after mio_vreader_init and before the next line
    // replaces it; otherwise _mio_vreader_qt_dealloc would end up calling itself.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _mio_vreader_qt_dealloc;
    me->z.get_pic_size = _get_pic_size;
    me->z.get_isomorphic_size = _get_isomorphic_size;
    me->z.get_pixel_aspect_ratio = _get_pixel_aspect_ratio;
    me->z.get_rotation = _get_rotation;
    me->z.get_frame_count = _get_frame_count;
    me->z.get_frame_time = _get_frame_time;
}

// Appends without keeping order; _walk sorts once at the end. Growing may move the items, so the
// returned pointer replaces the old one.
static void _add_sample(mio_vreader_qt *me, uint32_t entry) {
    if (me->samples.count >= me->samples.capacity)
        me->samples.items = static_cast<uint32_t *>(
            cwu_grow_items(me->samples.items, &me->samples.capacity, sizeof(uint32_t)));
    me->samples.items[me->samples.count++] = entry;
}

static void _add_ext_sample(mio_vreader_qt *me, const mio_vreader_qt_ext_sample &e) {
    auto *l = &me->ext_sample_list;
    if (l->count >= l->capacity)
        l->items = static_cast<mio_vreader_qt_ext_sample *>(
            cwu_grow_items(l->items, &l->capacity, sizeof(mio_vreader_qt_ext_sample)));
    l->items[l->count++] = e;
}

// The track's timing and geometry into the reader's fields.
static int _take_description(mio_vreader_qt *me, const qtf_track *track, const char *path) {
    // The cast holds because the caller passes on a track only after checking that its type is
    // QTF_TRACK_AVC.
    const qtf_track_avc *avc = reinterpret_cast<const qtf_track_avc *>(track);
    // A time scale of 0 would divide every conversion by zero.
    if (track->time_scale <= 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad video time scale %d in %s", track->time_scale,
                       path);
    // {0, 0} is accepted and means no start offset. A zero denominator under a nonzero numerator
    // is refused, as the modulo and divisions below would fail on it.
    if (track->start_pts.den < 0 || (track->start_pts.den == 0 && track->start_pts.num != 0))
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad video start time in %s", path);
    me->time_scale = track->time_scale;
    // Reducing by the common divisor keeps the factors small: 30000 shares 10000 with 1000000,
    // leaving 100:3.
    const int32_t g = cwu_gcd_i32(1000000, me->time_scale);
    me->us_ratio = g >= 2 ? cwu_ratio_i32{1000000 / g, me->time_scale / g}
                          : cwu_ratio_i32{1000000, me->time_scale};
    me->start_pts = {track->start_pts.num, track->start_pts.den};
    me->rotation = track->rotation;
    me->isomorphic_width = avc->pic_isomorphic_width;
    me->isomorphic_height = avc->pic_isomorphic_height;
    me->pic_width = avc->pic_width;
    me->pic_height = avc->pic_height;
    // NaN marks a missing ratio, also when the denominator is 0, and makes _get_pixel_aspect_ratio
    // derive one from the sizes.
    me->pixel_aspect = avc->pixel_aspect && avc->pixel_aspect_ratio_den
                           ? float(avc->pixel_aspect_ratio_num) / float(avc->pixel_aspect_ratio_den)
                           : NAN;
    // Reduced before the divisibility test below, so that a start time which falls on a whole tick
    // is recognised. At time scale 600, 300/1000 becomes 3/10, and 600 % 10 is 0, so no tolerance
    // is needed; 600 % 1000 would have said otherwise.
    const int64_t sg = cwu_gcd_i64(me->start_pts.numer, me->start_pts.denom);
    if (sg >= 2) me->start_pts = {me->start_pts.numer / sg, me->start_pts.denom / sg};
    me->tolerance = 0;
    if (me->start_pts.numer != 0 && me->time_scale % me->start_pts.denom != 0) {
        const int64_t m = std::min<int64_t>(me->time_scale, me->start_pts.denom);
        // Rounds time_scale / m up, so the result is at least 1 tick. Time scale 30000 with
        // denominator 1001 gives 30; a denominator above the time scale gives 1.
        me->tolerance = static_cast<int32_t>((me->time_scale + m - 1) / m);
        pbase_log(PBASE_LOG_INFO, "mio_vreader_qt", "timestamp tolerance: %d", me->tolerance);
    }
    return 0;
}

// The start time in track ticks, rounded.
static int64_t _start_offset(const mio_vreader_qt *me) {
    // Also covers {0, 0}, which keeps the zero denominator out of the division below.
    if (me->start_pts.numer == 0) return 0;
    if (me->start_pts.denom == me->time_scale) return me->start_pts.numer;
    const int64_t g = cwu_gcd_i64(me->start_pts.denom, me->time_scale);
    const int64_t d = me->start_pts.denom / g, ts = me->time_scale / g;
    // For 3/10 at time scale 600, g is 10, ts is 60 and d is 1, so the offset is 180 ticks.
    return mflow_round_div(__int128(me->start_pts.numer) * ts, d);
}

// Walks every sample: presentation time p = decode time + composition
// offset. Samples presented at or before 0 collapse into the latest of
// them, entered at 0 after the walk. The arithmetic is 64-bit; a simple
// table entry that does not fit its 31 bits is refused.
static int _walk(mio_vreader_qt *me, qtf_track *track, bool extended, const char *path) {
    // The decode clock begins at the start time, which may be negative, and advances by each
    // sample's duration.
    int64_t d = _start_offset(me);
    int64_t best = INT64_MIN;
    bool have_candidate = false;
    mio_vreader_qt_ext_sample candidate{};
    me->track_end = 0;
    for (;;) {
        int rc = track->sample_next(track);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot walk the video samples of %s", path);
        // The end, or a growing file's samples not written yet.
        if (rc != 1) break;
        const qtf_frag *f = track->frag;
        const int64_t p = d + f->composition_offset;
        const int64_t u = f->duration;
        if (p <= 0 && p > best) {
            best = p;
            have_candidate = true;
            candidate = {f->sync, f->size, d, p};
        } else if (p <= 0) {
            if (extended) _add_ext_sample(me, {f->sync, f->size, d, p});
        } else if (extended) {
            _add_ext_sample(me, {f->sync, f->size, d, p});
        } else {
            // A larger time would run into the sync bit. The extended table stores 64-bit times
            // and has no such limit.
            if (p >= MIO_VREADER_QT_PTS_LIMIT)
                return CWU_ERR(MIO_ERR_NO_TRACK, "too long video track in media %s", path);
            _add_sample(me, uint32_t(p) | (f->sync ? MIO_VREADER_QT_SYNC : 0));
        }
        // A sample of zero duration counts as one tick, so the end lies past its presentation
        // time. The maximum is needed because samples come in decode order, where the last one
        // need not be presented last.
        me->track_end = std::max(me->track_end, p + (u ? u : 1));
        d += u;
    }
    // Appended behind the later frames; the sort below moves it to its place.
    if (have_candidate) {
        if (extended)
            _add_ext_sample(me, {candidate.sync, candidate.size, candidate.dts, 0});
        else
            _add_sample(me, candidate.sync ? MIO_VREADER_QT_SYNC : 0);
    }
    if (extended) {
        if (me->ext_sample_list.count == 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported track with no sample");
        // Stable, so entries with equal times keep the order in which they were added.
        std::stable_sort(me->ext_sample_list.items,
                         me->ext_sample_list.items + me->ext_sample_list.count,
                         [](const auto &a, const auto &b) { return a.pts < b.pts; });
    } else {
        if (me->samples.count == 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported track with no sample");
        std::stable_sort(me->samples.items, me->samples.items + me->samples.count,
                         [](uint32_t a, uint32_t b) {
                             // Compares times without the sync bit; whole entries would put every
                             // sync frame behind all the others.
                             return (a & MIO_VREADER_QT_PTS_MASK) < (b & MIO_VREADER_QT_PTS_MASK);
                         });
    }
    return 0;
}

int _mio_vreader_qt_read_metadata(mio_vreader_qt *me, const char *path, bool extended) {
    if (!path) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "video path is null");
    _mio_qtf_reader_ptr r(qtf_reader_file_create());
    int rc = qtf_reader_file_open(r.get(), path);
    if (rc < 0) return rc;
    rc = r->z.track_rewind(&r->z);
    if (rc < 0) return rc;
    // Declared after the reader, so it is destroyed before it on every return path.
    _mio_qtf_track_ptr track;
    for (;;) {
        qtf_track *t = nullptr;
        rc = r->z.track_get_next(&r->z, &t);
        if (rc < 0) return rc;
        if (rc == 0) break;
        // A track that does not open is skipped rather than failing the read, so a later H.264
        // track can still be used. The chosen track passes to the smart pointer; the others are
        // released here.
        if (t->type == QTF_TRACK_AVC && t->open(t) == 1) {
            track.reset(t);
            break;
        }
        cwu_obj_release(t);
    }
    if (!track) return CWU_ERR(CWU_ERR_BAD_FORMAT, "no video track in %s", path);
    rc = _take_description(me, track.get(), path);
    if (rc < 0) return rc;
    me->movie_duration = r->mode == 0 ? r->mvhd.duration : 0;
    me->movie_time_scale = r->mode == 0 ? r->mvhd.time_scale : 0;
    // _walk appends, so the table it is about to fill must be empty, or a second read would mix
    // the frames of both.
    if (extended)
        _free_ext_samples(me);
    else
        _mio_vreader_qt_free_samples(me);
    me->ext_samples = extended;
    return _walk(me, track.get(), extended, path);
}
