// The movie file source.
#include "qtf_source_file.h"

#include "qtf_frag_index.h"
#include "qtf_frag_moof.h"
#include "qtf_frag_moov.h"

#include "cwutil_err.h"
#include "cwutil_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t FOURCC_TKHD = QTF_FOURCC('t', 'k', 'h', 'd');
constexpr int32_t FOURCC_MDIA = QTF_FOURCC('m', 'd', 'i', 'a');
constexpr int32_t FOURCC_MDHD = QTF_FOURCC('m', 'd', 'h', 'd');
constexpr int32_t FOURCC_MOOV = QTF_FOURCC('m', 'o', 'o', 'v');
constexpr int32_t FOURCC_MVEX = QTF_FOURCC('m', 'v', 'e', 'x');
constexpr int32_t FOURCC_TREX = QTF_FOURCC('t', 'r', 'e', 'x');
constexpr int32_t FOURCC_MINF = QTF_FOURCC('m', 'i', 'n', 'f');
constexpr int32_t FOURCC_STBL = QTF_FOURCC('s', 't', 'b', 'l');
constexpr int32_t FOURCC_CSLG = QTF_FOURCC('c', 's', 'l', 'g');
constexpr int32_t FOURCC_EDTS = QTF_FOURCC('e', 'd', 't', 's');
constexpr int32_t FOURCC_ELST = QTF_FOURCC('e', 'l', 's', 't');
constexpr int32_t FOURCC_STSD = QTF_FOURCC('s', 't', 's', 'd');
constexpr int32_t FOURCC_AVC1 = QTF_FOURCC('a', 'v', 'c', '1');
constexpr int32_t FOURCC_AVCC = QTF_FOURCC('a', 'v', 'c', 'C');
constexpr int32_t FOURCC_PASP = QTF_FOURCC('p', 'a', 's', 'p');
constexpr int32_t FOURCC_MP4A = QTF_FOURCC('m', 'p', '4', 'a');
constexpr int32_t FOURCC_WAVE = QTF_FOURCC('w', 'a', 'v', 'e');
constexpr int32_t FOURCC_ESDS = QTF_FOURCC('e', 's', 'd', 's');
constexpr int32_t FOURCC_MOOF = QTF_FOURCC('m', 'o', 'o', 'f');

constexpr int32_t RATE_ONE = 0x10000;

} // namespace

const cwu_class qtf_source_file_class = {"qtf_source_file", &qtf_source_class};

static int _open(qtf_source *source);
static int _create_first_frag(qtf_source *source, qtf_frag **out);
static int _create_next_frag(qtf_source *source, qtf_frag **out);
static int _refresh_frag(qtf_source *source, qtf_frag *frag);

// Gives back the one index reference, then chains to the base destructor, which frees the codec
// configuration.
static void _qtf_source_file_dealloc(void *obj) {
    qtf_source_file *me = static_cast<qtf_source_file *>(obj);
    if (me->index) cwu_obj_release(me->index);
    me->index = nullptr;
    me->super_dealloc(obj);
}

void qtf_source_file_init(qtf_source_file *source) {
    qtf_source_init(&source->z);
    source->z.z.clazz = &qtf_source_file_class;
    // This super_dealloc is a second field beside the one in qtf_source: here it holds the base
    // source's destructor, there the plain object's. Both are needed for the chain to run through.
    source->super_dealloc = source->z.z.dealloc;
    source->z.z.dealloc = _qtf_source_file_dealloc;
    source->index = nullptr;
    source->next_moof = 0;
    source->size_stale = false;
    memset(&source->root, 0, sizeof source->root);
    source->moof_start = 0;
    memset(&source->trak, 0, sizeof source->trak);
    memset(&source->mvhd, 0, sizeof source->mvhd);
    memset(&source->tkhd, 0, sizeof source->tkhd);
    memset(&source->mdhd, 0, sizeof source->mdhd);
    memset(&source->trex, 0, sizeof source->trex);
    memset(&source->cslg, 0, sizeof source->cslg);
    source->growing = false;
    source->was_growing = false;
    source->moov_given = false;
    source->mvex_given = false;
    memset(&source->moov, 0, sizeof source->moov);
    memset(&source->mvex, 0, sizeof source->mvex);
    // The slots are filled after qtf_source_init, which zeroes them.
    source->z.open = _open;
    source->z.create_first_frag = _create_first_frag;
    source->z.create_next_frag = _create_next_frag;
    source->z.purge_sample_data = nullptr;
    source->z.refresh_frag = _refresh_frag;
}

qtf_source_file *qtf_source_file_create(void) {
    qtf_source_file *me = static_cast<qtf_source_file *>(
        cwu_obj_alloc(sizeof(qtf_source_file), "cannot alloc qtf_source_file object"));
    qtf_source_file_init(me);
    return me;
}

void qtf_source_file_set_growing(qtf_source_file *source, bool growing) {
    // Switching growth off also marks the size stale, so bytes written just before the stop are
    // still measured once. Setting false on a source that was not growing changes nothing.
    if (source->growing != growing || growing) source->size_stale = true;
    source->growing = growing;
    if (growing) source->was_growing = true;
}

void qtf_source_file_set_index(qtf_source_file *source, qtf_frag_index *index) {
    // Retained before the old one is released, so that setting the index already held cannot drop
    // its last reference.
    if (index) cwu_obj_retain(index);
    if (source->index) cwu_obj_release(source->index);
    source->index = index;
}

// Needed before open: trak is where the headers are searched, and its copy here also feeds the
// moov cursor in _create_first_frag.
void qtf_source_file_set_trak(qtf_source_file *source, const qtf_atom *root,
                              const qtf_mvhd_params *mvhd, const qtf_atom *trak) {
    source->root = *root;
    source->mvhd = *mvhd;
    source->trak = *trak;
}

// With this called, open takes moov and mvex from these copies instead of searching root. A null
// mvex is remembered as absent, not as unknown.
void qtf_source_file_set_moov(qtf_source_file *source, const qtf_atom *moov, const qtf_atom *mvex) {
    source->moov = *moov;
    source->moov_given = true;
    source->mvex_given = mvex != nullptr;
    if (mvex) source->mvex = *mvex;
}

// Euclid's algorithm on absolute values. The caller's den is a product of two positive 32-bit
// scales, so the result is at least 1 and fits 64 bits; for a num of 0 it equals den, which
// reduces the time to 0/1.
static int64_t _gcd(__int128 a, __int128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        __int128 t = a % b;
        a = b;
        b = t;
    }
    return static_cast<int64_t>(a);
}

// Two shapes are understood: one edit, which starts the media at media_time, and an empty edit
// followed by one, which delays it. Other lists leave {0, 0}, meaning not set, and still return 0,
// so an odd edit list does not keep the track from opening.
int _qtf_elst_start_pts(const qtf_elst_entry *e, int32_t count, int32_t sm, int32_t st,
                        qtf_pts *out) {
    out->num = 0;
    out->den = 0;
    if (count <= 0) return 0;
    if (sm <= 0 || st <= 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad time scale (movie %d, media %d)", sm, st);
    if (count == 1) {
        if (e[0].media_rate != RATE_ONE) {
            printf("qtf_source_file: WARNING: ignore unsupported media rate %d\n", e[0].media_rate);
            return 0;
        }
        if (e[0].media_time < 0) {
            printf("qtf_source_file: WARNING: ignore unsupported media time %lld\n",
                   static_cast<long long>(e[0].media_time));
            return 0;
        }
        // Media cut off at the front puts the first sample before zero: a media_time of 1001 at
        // scale 30000 gives -1001/30000. The negation cannot overflow, since negative values were
        // turned away above.
        out->num = -e[0].media_time;
        out->den = st;
        return 0;
    }
    if (count > 2) {
        printf("qtf_source_file: WARNING: ignore unsupported elst with %d items\n", count);
        return 0;
    }
    if (e[0].media_rate != RATE_ONE) {
        printf("qtf_source_file: WARNING: ignore unsupported media rate %d in elst item 0\n",
               e[0].media_rate);
        return 0;
    }
    if (e[1].media_rate != RATE_ONE) {
        printf("qtf_source_file: WARNING: ignore unsupported media rate %d in elst item 1\n",
               e[1].media_rate);
        return 0;
    }
    // A media_time of -1 marks an empty edit, whose duration is a wait in movie time units before
    // the media starts.
    if (e[0].media_time != -1) {
        printf("qtf_source_file: WARNING: ignore unsupported media time %lld in elst item 0\n",
               static_cast<long long>(e[0].media_time));
        return 0;
    }
    const int64_t d = e[0].segment_duration, t = e[1].media_time;
    // With nothing cut from the media the start is the delay itself, already in movie units, so no
    // common denominator is needed.
    if (t == 0) {
        out->num = d;
        out->den = sm;
        return 0;
    }
    // D/Sm - T/St over a common denominator; 64-bit factors, so in 128 bits.
    __int128 num = static_cast<__int128>(d) * st - static_cast<__int128>(t) * sm;
    // Example: d 600 at sm 600 and t 1024 at st 48000 give 28185600/28800000; the divisor 76800
    // reduces that to 367/375, one second less 1024/48000.
    __int128 den = static_cast<__int128>(st) * sm;
    const int64_t g = _gcd(num, den);
    if (g >= 2) {
        num /= g;
        den /= g;
    }
    // Tested after the reduction, because the product of two ordinary scales may exceed 32 bits
    // while the reduced fraction still fits.
    if (den > INT32_MAX || num > INT64_MAX || num < INT64_MIN)
        return CWU_ERR(CWU_ERR_OVERFLOW, "elst start time does not fit (%lld/%lld)",
                       static_cast<long long>(num), static_cast<long long>(den));
    out->num = static_cast<int64_t>(num);
    out->den = static_cast<int32_t>(den);
    return 0;
}

// Looks at the upper left 2x2 part of the row-ordered 3x3 matrix, with exact comparisons. Scaled,
// skewed and mirrored matrices therefore count as 0, like the identity.
int32_t _qtf_matrix_rotation(const float *m) {
    const float a = m[0], b = m[1], c = m[3], d = m[4];
    if (a == -1 && b == 0 && c == 0 && d == -1) return 180;
    if (a != 0) return 0;
    if (b == 1 && c == -1 && d == 0) return 90;
    if (b == -1 && c == 1 && d == 0) return 270;
    return 0;
}

// Finds a child; a missing required one is -1033 "<name> atom not found".
static int _find(qtf_atom *parent, int32_t fourcc, qtf_atom *out, const char *name, bool required) {
    // The search goes on from the parent's cursor and leaves it behind the child found. That lets
    // the trex loop call this repeatedly, and it is why callers rewind before looking for a child
    // that may stand earlier.
    int rc = qtf_find_atom_by_fourcc(parent, fourcc, out);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for %s atom", name);
    if (rc == 0 && required) return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s atom not found", name);
    return rc;
}

static int _rewind(qtf_atom *atom, const char *message) {
    int rc = qtf_rewind(atom);
    if (rc < 0) return CWU_ERR_PASS(rc, "%s", message);
    return 0;
}

// Copies an atom's whole body (or from skip bytes on) as the codec
// configuration.
static int _copy_config(qtf_source_file *me, const qtf_atom *atom, int64_t skip,
                        const char *alloc_message, const char *read_message) {
    // Keeps data + skip inside the buffer and the remaining size from going negative.
    if (atom->size < skip)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s (atom of %lld bytes)", read_message,
                       static_cast<long long>(atom->size));
    if (atom->size >= (int64_t(1) << 31))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "doesn't apply to atoms bigger than 2GB");
    const int32_t size = static_cast<int32_t>(atom->size);
    // malloc(0) may return null, which would be taken for a failed allocation; an empty atom asks
    // for one byte instead.
    uint8_t *data = static_cast<uint8_t *>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!data) return CWU_ERR(cwu_err_from_errno(), "%s", alloc_message);
    if (size > 0) {
        int32_t rc = qtf_get_atom_data(atom, data, size);
        if (rc < 0) {
            free(data);
            return CWU_ERR_PASS(rc, "%s", read_message);
        }
    }
    // The setter makes its own copy, so this buffer is freed either way. An esds of 40 bytes with
    // skip 4 leaves a configuration of 36.
    _qtf_source_set_codec_config(&me->z, data + skip, size - static_cast<int32_t>(skip));
    free(data);
    return 0;
}

// The entry is passed by value, so the searches here move a private cursor and leave the caller's
// where it was.
static int _read_avc1(qtf_source_file *me, qtf_atom entry) {
    qtf_atom avcC, pasp;
    int rc = _find(&entry, FOURCC_AVCC, &avcC, "avcC", true);
    if (rc < 0) return rc;
    rc = _copy_config(me, &avcC, 0, "cannot alloc a memory block for avcC data",
                      "cannot read avcC atom");
    if (rc < 0) return rc;
    qtf_video_sample_description vsd;
    if ((rc = qtf_get_video_sample_description(&entry, &vsd)) < 0)
        return CWU_ERR_PASS(rc, "error decoding video sample description");
    me->z.pic_width = vsd.width;
    me->z.pic_height = vsd.height;
    // The avcC search has moved the cursor, and a pasp standing before avcC would be missed
    // without the rewind.
    if ((rc = _rewind(&entry, "cannot rewind avc1 atom")) < 0) return rc;
    rc = _find(&entry, FOURCC_PASP, &pasp, "pasp", false);
    if (rc < 0) return rc;
    // Square pixels are the default; pixel_aspect tells a ratio read from pasp from this assumed
    // 1:1.
    me->z.pixel_aspect = false;
    me->z.pixel_aspect_ratio_num = 1;
    me->z.pixel_aspect_ratio_den = 1;
    if (rc == 1) {
        int32_t h, v;
        if ((rc = qtf_get_pasp_pixel_aspect_ratio(&pasp, &h, &v)) < 0)
            return CWU_ERR_PASS(rc, "cannot get pixel aspect ratio from pasp atom");
        me->z.pixel_aspect_ratio_num = h;
        me->z.pixel_aspect_ratio_den = v;
        me->z.pixel_aspect = true;
    }
    return 0;
}

static int _read_mp4a(qtf_source_file *me, qtf_atom entry) {
    qtf_sound_sample_description ssd;
    int rc = qtf_get_sound_sample_description(&entry, &ssd);
    if (rc < 0) return CWU_ERR_PASS(rc, "error getting the sound sample description");
    // Version 1 entries with compression id -2 are the one layout accepted; the esds is then
    // looked for inside a wave atom, not directly under the entry.
    if (ssd.version != 1 || ssd.compression_id != -2)
        return CWU_ERR(CWU_ERR_NOT_SUPPORTED,
                       "unexpected compression scheme (ver=%d compression_id=%d)", ssd.version,
                       ssd.compression_id);
    // Adding a half rounds to the nearest integer, as the cast alone would cut 44099.9 down to
    // 44099.
    me->z.sample_rate = static_cast<int32_t>(ssd.sample_rate + 0.5f);
    me->z.nb_of_channels = ssd.channel_count;
    qtf_atom wave, esds;
    if ((rc = _find(&entry, FOURCC_WAVE, &wave, "wave", true)) < 0) return rc;
    if ((rc = _find(&wave, FOURCC_ESDS, &esds, "esds", true)) < 0) return rc;
    // The first 4 bytes are the version/flags word, which codec_config leaves out.
    return _copy_config(me, &esds, 4, "cannot alloc a memory block for esds data",
                        "cannot read esds atom");
}

// Fills the source from the trak's headers. The opened flag is set at the very end, so an open
// that failed can be called again and reads the headers anew, while a call after success returns
// at once.
static int _open(qtf_source *source) {
    qtf_source_file *me = reinterpret_cast<qtf_source_file *>(source);
    if (source->opened) return 1;
    int rc;
    // A copy is searched, so that me->trak keeps its cursor for the moov samples.
    qtf_atom trak = me->trak, tkhd, mdia, mdhd;
    if ((rc = _rewind(&trak, "cannot rewind trak atom")) < 0) return rc;
    // tkhd has to be read before the trex loop, which compares against its track_id.
    if ((rc = _find(&trak, FOURCC_TKHD, &tkhd, "tkhd", true)) < 0) return rc;
    if ((rc = qtf_get_tkhd_params(&tkhd, &me->tkhd)) < 0)
        return CWU_ERR_PASS(rc, "cannot get tkhd params");
    if ((rc = _find(&trak, FOURCC_MDIA, &mdia, "mdia", true)) < 0) return rc;
    if ((rc = _find(&mdia, FOURCC_MDHD, &mdhd, "mdhd", true)) < 0) return rc;
    if ((rc = qtf_get_mdhd_params(&mdhd, &me->mdhd)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mdhd params");

    // The trex defaults of this track; the moof search starts after moov.
    qtf_atom moov, mvex, trex;
    memset(&me->trex, 0, sizeof me->trex);
    // Both branches leave rc at 1 when mvex holds an atom and at 0 when the movie has none; the
    // trex step below depends on it.
    if (me->moov_given) {
        moov = me->moov;
        me->moof_start = moov.offset + moov.size;
        // Puts the root cursor where the search in the other branch would have left it, just
        // behind moov.
        me->root.child_offset = me->moof_start;
        rc = me->mvex_given ? 1 : 0;
        if (rc == 1) {
            mvex = me->mvex;
            if ((rc = _rewind(&mvex, "cannot rewind mvex atom")) < 0) return rc;
            // The rewind has overwritten rc with 0, which would make the trex step skip the mvex.
            rc = 1;
        }
    } else {
        if ((rc = _rewind(&me->root, "cannot rewind root atom")) < 0) return rc;
        if ((rc = _find(&me->root, FOURCC_MOOV, &moov, "moov", true)) < 0) return rc;
        me->moof_start = me->root.child_offset;
        if ((rc = _find(&moov, FOURCC_MVEX, &mvex, "mvex", false)) < 0) return rc;
    }
    // Without a shared index the source makes one and owns its reference. It stays in place if a
    // later step fails, so a repeated open reuses it.
    if (!me->index) {
        me->index = qtf_frag_index_create(me->root.file, me->root.size);
        qtf_frag_index_set_scan_start(me->index, me->moof_start);
    }
    // Stops at the first trex of this track. When none matches, the zeros set above remain as the
    // defaults handed to the fragment cursors.
    if (rc == 1) {
        for (;;) {
            if ((rc = _find(&mvex, FOURCC_TREX, &trex, "trex", false)) < 0) return rc;
            if (rc == 0) break;
            qtf_trex_params p;
            if ((rc = qtf_get_trex_params(&trex, &p)) < 0)
                return CWU_ERR_PASS(rc, "trex read error");
            if (p.track_id == me->tkhd.track_id) {
                me->trex = p;
                break;
            }
        }
    }

    qtf_atom minf, stbl, cslg;
    // The mdhd search has moved the cursor past whatever stood before mdhd, and minf may be there.
    if ((rc = _rewind(&mdia, "cannot rewind mdia atom")) < 0) return rc;
    if ((rc = _find(&mdia, FOURCC_MINF, &minf, "minf", true)) < 0) return rc;
    if ((rc = _find(&minf, FOURCC_STBL, &stbl, "stbl", true)) < 0) return rc;
    // Zeros stand for a missing cslg, which makes d2p_shift 0 below.
    memset(&me->cslg, 0, sizeof me->cslg);
    if ((rc = _find(&stbl, FOURCC_CSLG, &cslg, "cslg", false)) < 0) return rc;
    if (rc == 1 && (rc = qtf_get_cslg_params(&cslg, &me->cslg)) < 0)
        return CWU_ERR_PASS(rc, "error reading cslg atom");

    qtf_atom edts, elst;
    source->start_pts = {0, 0};
    if ((rc = _rewind(&trak, "cannot rewind trak atom")) < 0) return rc;
    if ((rc = _find(&trak, FOURCC_EDTS, &edts, "edts", false)) < 0) return rc;
    if (rc == 1) {
        if ((rc = _find(&edts, FOURCC_ELST, &elst, "elst", false)) < 0) return rc;
        if (rc == 1) {
            // Two slots are enough whatever count comes back, because _qtf_elst_start_pts returns
            // before it looks at an entry when count is above 2.
            qtf_elst_entry entries[2];
            int32_t count = qtf_get_elst_array(&elst, entries, 2);
            if (count < 0) return CWU_ERR_PASS(count, "error reading elst atom");
            rc = _qtf_elst_start_pts(entries, count, me->mvhd.time_scale, me->mdhd.time_scale,
                                     &source->start_pts);
            if (rc < 0) return CWU_ERR_PASS(rc, "cannot get the track start from elst");
        }
    }

    // The media header parser refuses time scales of 0 or less; every time
    // conversion of the track divides by it.
    source->time_scale = me->mdhd.time_scale;
    if (source->time_scale <= 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad media time scale %d", source->time_scale);
    source->d2p_shift = me->cslg.composition_to_dts_shift;
    source->rotation = _qtf_matrix_rotation(me->tkhd.matrix);
    // This size comes from the track header, while pic_width and pic_height come from the avc1
    // entry; the two may differ.
    source->pic_isomorphic_width = me->tkhd.width;
    source->pic_isomorphic_height = me->tkhd.height;

    qtf_atom stsd, entry;
    if ((rc = _rewind(&stbl, "cannot rewind stbl atom")) < 0) return rc;
    if ((rc = _find(&stbl, FOURCC_STSD, &stsd, "stsd", true)) < 0) return rc;
    // Just the first sample description is read; it stands for the whole track.
    rc = qtf_get_next_atom(&stsd, &entry);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for stsd sub-atom");
    if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "stsd sub-atom not found");
    // Cleared first, because a description other than avc1 or mp4a still opens the track and must
    // not keep a configuration from an earlier attempt.
    _qtf_source_set_codec_config(source, nullptr, 0);
    if (entry.fourcc == FOURCC_AVC1) {
        if ((rc = _read_avc1(me, entry)) < 0) return rc;
    } else if (entry.fourcc == FOURCC_MP4A) {
        if ((rc = _read_mp4a(me, entry)) < 0) return rc;
    }
    source->opened = true;
    return 1;
}

// The file's size as the data limit of the cursors: measured again (one
// fstat) only while the file grows, and once more when it stops.
static int _file_size(qtf_source_file *me, int64_t *size) {
    // Needs the index, so it works only after open has made one or the reader has set one.
    if (me->size_stale) {
        int rc = qtf_frag_index_refresh(me->index);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get qt input file size");
        // While the file grows the flag stays on and each call measures. After growth stops, one
        // more measurement clears it, and later calls use the stored size.
        me->size_stale = me->growing;
    }
    *size = me->index->root.size;
    return 0;
}

// Hands out the cursor over the moov sample tables; the caller gets the single reference made
// here. It can be called again to restart the track.
static int _create_first_frag(qtf_source *source, qtf_frag **out) {
    qtf_source_file *me = reinterpret_cast<qtf_source_file *>(source);
    *out = nullptr;
    // The fragments that follow the moov samples are taken from the first
    // again, so that a track closed and walked again sees them all.
    me->next_moof = 0;
    qtf_frag_moov *frag = qtf_frag_moov_create();
    int rc = qtf_frag_moov_open(frag, &me->trak);
    if (rc < 0) {
        cwu_obj_release(frag);
        // In a growing file a failed open may just mean the tables are not fully written, so it is
        // reported as not yet and the caller tries again.
        if (me->growing) return 2;
        return CWU_ERR_PASS(rc, "cannot open moov frag");
    }
    // While the file grows, no sample is handed out before its bytes are
    // written (a movie copied into place has its moov first).
    if (me->growing) {
        // A file that does not grow gets no limit here, which _refresh_frag later recognises by a
        // data_limit of 0 or less.
        int64_t size;
        if ((rc = _file_size(me, &size)) < 0) {
            cwu_obj_release(frag);
            return rc;
        }
        qtf_frag_set_data_limit(&frag->z, size);
    }
    *out = &frag->z;
    return 1;
}

// Compares the size with the cursor's old limit. With a limit of 1000, a file now at 1500 gives 1;
// one still at 1000 gives 2 while it grows and 0 once it has stopped.
static int _refresh_frag(qtf_source *source, qtf_frag *frag) {
    qtf_source_file *me = reinterpret_cast<qtf_source_file *>(source);
    if (frag->data_limit <= 0) return me->growing ? 2 : 0;
    const int64_t before = frag->data_limit;
    // Forces a measurement even if an earlier call already made the last one after the stop.
    me->size_stale = true;
    int64_t size;
    int rc = _file_size(me, &size);
    if (rc < 0) return rc;
    qtf_frag_set_data_limit(frag, size);
    // Checked before growing, so that the final bytes of a file that has just stopped are still
    // handed out.
    if (size > before) return 1;
    return me->growing ? 2 : 0;
}

// Opens the track's part of an indexed moof.
static int _open_moof(qtf_source_file *me, const qtf_frag_index_moof *moof, qtf_frag_moof *frag) {
    if (!moof->trafs_known) {
        // The index could not read the trafs: the whole moof is read here,
        // which reports what is wrong with it.
        const qtf_atom atom = qtf_frag_index_moof_atom(me->index, moof);
        return qtf_frag_moof_open(frag, &atom, me->tkhd.track_id, &me->trex);
    }
    const qtf_frag_index_traf *traf =
        qtf_frag_index_find_traf(me->index, moof, me->tkhd.track_id);
    // A moof without this track still gets a cursor, opened on a null traf. When that succeeds,
    // _next_moof counts it and the track moves on to the following moof.
    if (!traf) return qtf_frag_moof_open_traf(frag, nullptr, &me->trex, me->root.file);
    const qtf_atom atom = qtf_frag_index_traf_atom(me->index, traf);
    return qtf_frag_moof_open_traf(frag, &atom, &me->trex, me->root.file);
}

static int _next_moof(qtf_source_file *me, qtf_frag **out) {
    int64_t size;
    // Comes before the index lookup: it refreshes the index while the file grows, and the same
    // size is the bound for the sample data below.
    int rc = _file_size(me, &size);
    if (rc < 0) return rc;
    const qtf_frag_index_moof *moof;
    rc = qtf_frag_index_get(me->index, me->next_moof, &moof);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for moof atom");
    if (rc == 0) return me->growing ? 2 : 0;
    qtf_frag_moof *frag = qtf_frag_moof_create();
    rc = _open_moof(me, moof, frag);
    if (rc < 0) {
        cwu_obj_release(frag);
        // next_moof has not moved, so the next call tries this same moof again, by then perhaps
        // completely written.
        if (me->growing) return 2;
        return CWU_ERR_PASS(rc, "cannot open moof frag");
    }
    // A writer puts the moof before its mdat: while the file grows, a
    // fragment whose samples are not all written yet is not complete.
    if (me->growing) {
        // Example: samples ending at 5000 in a file of 4200 bytes give 2, and the fragment is
        // handed out once the file has reached 5000.
        if (qtf_frag_moof_get_data_end(frag) > size) {
            cwu_obj_release(frag);
            return 2;
        }
        qtf_frag_set_data_limit(&frag->z, size);
    }
    // Advanced only when a cursor is really handed out, so no fragment is lost to a 2 or an error.
    me->next_moof++;
    *out = &frag->z;
    return 1;
}

static int _create_next_frag(qtf_source *source, qtf_frag **out) {
    qtf_source_file *me = reinterpret_cast<qtf_source_file *>(source);
    *out = nullptr;
    int rc = _next_moof(me, out);
    // An error counts as the end only for a file that once grew and has stopped. In a file that
    // was complete from the start the same error is reported, and while it grows it is passed on
    // too.
    if (rc < 0 && !me->growing && me->was_growing) {
        // The writer stopped in the middle of a fragment: the stream ends.
        return 0;
    }
    return rc;
}
