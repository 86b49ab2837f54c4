// The start timecode of a movie.
#include "mio_timecode.h"

#include "qtf_frag.h"
#include "mio_qtf_hold.h"
#include "qtf_reader_file.h"
#include "qtf_scan.h"
#include "qtf_source_file.h"
#include "qtf_track.h"

#include "cwutil_file.h"
#include "cwutil_math.h"

#include <cmath>
#include <memory>

namespace {

// Reads a movie's start timecode as a value over a timescale, and turns such a time into
// microseconds. The tracks are walked until one has a 'tmcd' handler and a usable sample entry,
// which gives the time scale and frame duration; the first sample gives the frame number. Their
// product less the track's start time is the result. Once that track is found no other is tried,
// and failing to open or read it yields {0, 1}.
constexpr int32_t FOURCC_MDIA = QTF_FOURCC('m', 'd', 'i', 'a');
constexpr int32_t FOURCC_HDLR = QTF_FOURCC('h', 'd', 'l', 'r');
constexpr int32_t FOURCC_MINF = QTF_FOURCC('m', 'i', 'n', 'f');
constexpr int32_t FOURCC_STBL = QTF_FOURCC('s', 't', 'b', 'l');
constexpr int32_t FOURCC_STSD = QTF_FOURCC('s', 't', 's', 'd');
constexpr int32_t FOURCC_TMCD = QTF_FOURCC('t', 'm', 'c', 'd');
constexpr int32_t FOURCC_TC64 = QTF_FOURCC('t', 'c', '6', '4');

// The fixed part of a timecode sample entry: 6 reserved bytes, the data
// reference index, 4 reserved bytes, flags, time scale, frame duration,
// frame count and a reserved byte.
constexpr int32_t TMCD_ENTRY_SIZE = 26;

// Joins n big-endian bytes, at most 8: 00 00 0E 10 gives 3600. Four bytes come back without sign
// extension, so callers cast such a value to int32_t.
int64_t _be(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return static_cast<int64_t>(v);
}

struct _tmcd_desc {
    int32_t subtype;
    int32_t time_scale;
    int32_t frame_duration;
};

// The timecode description of a trak, when its handler is 'tmcd'.
bool _tmcd_description(const qtf_atom *trak, _tmcd_desc *out) {
    qtf_atom t = *trak, mdia, hdlr, minf, stbl, stsd, entry;
    if (qtf_find_atom_by_fourcc(&t, FOURCC_MDIA, &mdia) != 1) return false;
    // The search takes a mutable atom, so 'hdlr' is looked up through a copy and mdia stays as
    // found for the 'minf' search below.
    qtf_atom m = mdia;
    qtf_hdlr_params h;
    if (qtf_find_atom_by_fourcc(&m, FOURCC_HDLR, &hdlr) != 1 ||
        qtf_get_hdlr_params(&hdlr, &h) < 0 || h.component_subtype != FOURCC_TMCD)
        return false;
    if (qtf_find_atom_by_fourcc(&mdia, FOURCC_MINF, &minf) != 1 ||
        qtf_find_atom_by_fourcc(&minf, FOURCC_STBL, &stbl) != 1 ||
        qtf_find_atom_by_fourcc(&stbl, FOURCC_STSD, &stsd) != 1 || qtf_rewind(&stsd) < 0 ||
        qtf_get_next_atom(&stsd, &entry) != 1)
        return false;
    unsigned char b[TMCD_ENTRY_SIZE];
    if (qtf_get_atom_data(&entry, b, sizeof b) < TMCD_ENTRY_SIZE) return false;
    *out = {entry.fourcc, static_cast<int32_t>(_be(b + 16, 4)),
            static_cast<int32_t>(_be(b + 20, 4))};
    // _subtract divides by this scale, so zero and negative ones are refused here.
    return out->time_scale > 0;
}

// The frame number in the first sample of the track.
bool _first_frame_number(qtf_track *track, int32_t subtype, int64_t *out) {
    if (track->sample_next(track) != 1) return false;
    const qtf_frag *f = track->frag;
    // The entry type fixes how many bytes the sample must hold; any other type gets 0 and is
    // refused.
    const int need = subtype == FOURCC_TC64 ? 8 : subtype == FOURCC_TMCD ? 4 : 0;
    if (!need || f->size < need) return false;
    unsigned char b[8];
    if (cwu_fseek(f->file, f->offset, SEEK_SET) < 0 ||
        fread(b, 1, size_t(need), f->file) != size_t(need))
        return false;
    *out = need == 8 ? _be(b, 8) : static_cast<int32_t>(_be(b, 4));
    return true;
}

pmedia_time _subtract(int64_t value, int32_t scale, const qtf_pts &pts) {
    if (pts.num == 0 || pts.den <= 0) return {value, scale};
    const int64_t g = cwu_gcd_i64(scale, pts.den);
    const int64_t lcm = int64_t(scale) / g * pts.den;
    __int128 v;
    int32_t s;
    // The common scale must fit the 32-bit timescale. For 3003/30000 less 512/44100 the lcm is
    // 4410000, so v = 3003 * 147 - 512 * 100 = 390241. Scales 30000 and 90001 would need
    // 2700030000, which is too large.
    if (lcm <= INT32_MAX) {
        s = static_cast<int32_t>(lcm);
        v = __int128(value) * (lcm / scale) - __int128(pts.num) * (lcm / pts.den);
    } else {
        // The presentation time rounded into the frame's scale.
        s = scale;
        v = __int128(value) - __int128(std::llround(double(pts.num) * scale / pts.den));
    }
    if (v > INT64_MAX || v < INT64_MIN) return {0, 1};
    return {static_cast<int64_t>(v), s};
}

} // namespace

pmedia_time _mio_read_start_timecode(const char *path) {
    const pmedia_time zero = {0, 1};
    _mio_qtf_reader_ptr r(qtf_reader_file_create());
    if (qtf_reader_file_open(r.get(), path) < 0 || r->mode != 0 || r->z.track_rewind(&r->z) < 0)
        return zero;
    for (;;) {
        qtf_track *raw = nullptr;
        if (r->z.track_get_next(&r->z, &raw) != 1) return zero;
        // The holder releases the track on every way out of this pass, before r closes the reader.
        _mio_qtf_track_ptr track(raw);
        if (track->type != QTF_TRACK_GENERIC || !track->source ||
            track->source->z.clazz != &qtf_source_file_class)
            continue;
        const qtf_source_file *src = reinterpret_cast<const qtf_source_file *>(track->source);
        _tmcd_desc desc;
        if (!_tmcd_description(&src->trak, &desc)) continue;
        // The first timecode track decides.
        int64_t frame;
        if (track->open(track.get()) != 1 ||
            !_first_frame_number(track.get(), desc.subtype, &frame))
            return zero;
        // The product is formed in 128 bits and then checked: frame 108000 at 1001/30000 gives
        // 108108000, or 3603.6 seconds.
        __int128 v = __int128(frame) * desc.frame_duration;
        if (v > INT64_MAX || v < INT64_MIN) return zero;
        return _subtract(static_cast<int64_t>(v), desc.time_scale, track->start_pts);
    }
}

int64_t _mio_timecode_to_us(pmedia_time t) {
    if (t.value == 0 || t.timescale <= 0) return 0;
    const __int128 v = t.value;
    __int128 q;
    // Plain division truncates toward zero, which would round negative times wrongly: -1/48000
    // gives -122 / 6, which must become -21, not -20.
    auto floor_div = [](__int128 n, __int128 d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
    // Each branch reduces 1000000 / timescale and adds half the divisor, rounded down, before
    // flooring. At 48000 a value of 1 gives 128 / 6 = 21; at 30000 a value of 1001 gives 100101 /
    // 3 = 33367.
    if (t.timescale == 48000)
        q = floor_div(v * 125 + 3, 6);
    else if (t.timescale == 44100)
        q = floor_div(v * 10000 + 220, 441);
    else if (3000000 % t.timescale == 0)
        q = floor_div(v * (3000000 / t.timescale) + 1, 3);
    else
        return static_cast<int64_t>(std::floor(double(t.value) * 1000000.0 / t.timescale + 0.5));
    if (q > INT64_MAX) return INT64_MAX;
    if (q < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(q);
}
