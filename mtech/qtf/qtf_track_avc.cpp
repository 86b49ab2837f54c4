// The H.264 video track.
#include "qtf_track_avc.h"

#include "cwutil_err.h"
#include "cwutil_str.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Specialises the generic track for H.264 video. The generic open calls the collect step once the
// source is open; it copies the picture fields, takes the first SPS and PPS out of the avcC record
// into heap copies and decodes the record itself. The track owns those copies, so it puts its own
// dealloc in front of the generic one.
const cwu_class qtf_track_avc_class = {"qtf_track_avc", &qtf_track_class};

// Nulls the pointers and sizes too, so a second call, or a collect step that finds no set, leaves
// an empty state and not a stale pointer.
static void _free_sets(qtf_track_avc *me) {
    free(me->sps);
    free(me->pps);
    me->sps = nullptr;
    me->pps = nullptr;
    me->sps_size = 0;
    me->pps_size = 0;
}

// me->super_dealloc is this struct's own field and holds the generic track's dealloc, which
// releases the cursor and the source and then follows the separate field of the same name in z.
static void _qtf_track_avc_dealloc(void *obj) {
    qtf_track_avc *me = static_cast<qtf_track_avc *>(obj);
    _free_sets(me);
    me->super_dealloc(obj);
}

// A copy of size bytes at data + offset; allocation failure is fatal.
static uint8_t *_copy(const uint8_t *data, int32_t offset, int32_t size) {
    uint8_t *copy = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (!copy) CWU_FATAL(cwu_err_from_errno(), "cannot alloc parameter set copy");
    memcpy(copy, data + offset, static_cast<size_t>(size));
    return copy;
}

static int _collect_info(qtf_track *track) {
    qtf_track_avc *me = reinterpret_cast<qtf_track_avc *>(track);
    const qtf_source *src = track->source;
    me->pic_width = src->pic_width;
    me->pic_height = src->pic_height;
    me->pic_isomorphic_width = src->pic_isomorphic_width;
    me->pic_isomorphic_height = src->pic_isomorphic_height;
    me->pixel_aspect = src->pixel_aspect ? 1 : 0;
    // Without a pasp the ratio is 1:1, whatever the source's ratio fields hold.
    me->pixel_aspect_ratio_num = src->pixel_aspect ? src->pixel_aspect_ratio_num : 1;
    me->pixel_aspect_ratio_den = src->pixel_aspect ? src->pixel_aspect_ratio_den : 1;
    // An open that failed further down left opened false and may have left copies behind; the
    // retry comes through here and must free them before it stores new ones.
    _free_sets(me);
    const uint8_t *data = src->codec_config;
    const int32_t length = src->codec_config_size;
    int32_t offset, size;
    if (avc_avcC_get_sps(data, length, 0, &offset, &size) < 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad avcC format");
    // Size 0 is not an error: the set stays null with size 0.
    if (size > 0) {
        me->sps = _copy(data, offset, size);
        me->sps_size = size;
    }
    if (avc_avcC_get_pps(data, length, 0, &offset, &size) < 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad avcC format");
    if (size > 0) {
        me->pps = _copy(data, offset, size);
        me->pps_size = size;
    }
    if (avc_avcC_decode(data, length, &me->avcC) < 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad avcC format (2)");
    return 0;
}

// Declared apart to carry the attribute, which lets the compiler check the arguments from the
// second on against the format.
static void _printf_c(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void _printf_c(const char *format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    cwu_vsnprintf_c(line, sizeof line, format, ap);
    va_end(ap);
    fputs(line, stdout);
}

static void _print(qtf_track *track) {
    qtf_track_avc *me = reinterpret_cast<qtf_track_avc *>(track);
    _printf_c("AVC track:\n");
    _printf_c("  start_pts=%lld/%d\n", static_cast<long long>(track->start_pts.num),
              track->start_pts.den);
    _printf_c("  time_scale=%d\n", track->time_scale);
    _printf_c("  d2p_shift=%d\n", track->d2p_shift);
    _printf_c("  rotation=%d\n", track->rotation);
    _printf_c("  pic_width=%d\n", me->pic_width);
    _printf_c("  pic_height=%d\n", me->pic_height);
    _printf_c("  pic_isomorphic_width=%f\n", me->pic_isomorphic_width);
    _printf_c("  pic_isomorphic_height=%f\n", me->pic_isomorphic_height);
    _printf_c("  pixel_aspect_ratio_num=%d\n", me->pixel_aspect_ratio_num);
    _printf_c("  pixel_aspect_ratio_den=%d\n", me->pixel_aspect_ratio_den);
}

void qtf_track_avc_init(qtf_track_avc *track) {
    qtf_track_init(&track->z);
    track->z.z.clazz = &qtf_track_avc_class;
    // Saved after the generic init has installed its dealloc and before the next line replaces it;
    // in the other order the dealloc would call itself without end.
    track->super_dealloc = track->z.z.dealloc;
    track->z.z.dealloc = _qtf_track_avc_dealloc;
    track->z.type = QTF_TRACK_AVC;
    track->z.collect_info = _collect_info;
    track->z.print = _print;
    track->sps = nullptr;
    track->sps_size = 0;
    track->pps = nullptr;
    track->pps_size = 0;
    memset(&track->avcC, 0, sizeof track->avcC);
    track->pic_width = 0;
    track->pic_height = 0;
    track->pic_isomorphic_width = 0;
    track->pic_isomorphic_height = 0;
    track->pixel_aspect = 0;
    track->pixel_aspect_ratio_num = 1;
    track->pixel_aspect_ratio_den = 1;
}

qtf_track_avc *qtf_track_avc_create(void) {
    qtf_track_avc *me = static_cast<qtf_track_avc *>(
        cwu_obj_alloc(sizeof(qtf_track_avc), "cannot alloc qtf_track_avc object"));
    qtf_track_avc_init(me);
    return me;
}
