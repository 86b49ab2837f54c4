// The AAC audio track.
#include "qtf_track_aac.h"

#include "aac_util.h"

#include "cwutil_err.h"
#include "cwutil_str.h"

#include <cstdio>
#include <cstring>

// Specialises the generic track for AAC sound. Init lets the generic init run and then swaps in
// its own type, printer and collect step; the generic open calls that step once the source is
// open, and it copies the sound fields and the AudioSpecificConfig bytes from the source into the
// track.
const cwu_class qtf_track_aac_class = {"qtf_track_aac", &qtf_track_class};

// An error here makes the generic open fail with opened still false, so the next open runs this
// again and overwrites the same fields.
static int _collect_info(qtf_track *track) {
    qtf_track_aac *me = reinterpret_cast<qtf_track_aac *>(track);
    const qtf_source *src = track->source;
    me->sample_rate = src->sample_rate;
    me->nb_of_channels = src->nb_of_channels;
    // The walk's result does not decide: the DecoderSpecificInfo is kept as
    // the walk found it, also when the AudioSpecificConfig in it does not
    // decode.
    aac_es_descriptor esd;
    // The walk's result is ignored, so an asc field it never reaches has to read 0, which ends in
    // an empty config.
    memset(&esd, 0, sizeof esd);
    // Its error stays in the trace for whoever looks; the fields it set are used.
    (void)aac_decode_elementary_stream_descriptor(src->codec_config, src->codec_config_size,
                                                  &esd);
    if (esd.asc_length > QTF_AAC_ASC_MAX)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "Audio Specific Config too big");
    // The check above guards the destination, this one the source. The sum is taken in 64 bits
    // because two int32 values could overflow: offset 30 and length 10 give 40, refused when the
    // descriptor has 39 bytes.
    if (esd.asc_length < 0 || esd.asc_offset < 0 ||
        static_cast<int64_t>(esd.asc_offset) + esd.asc_length > src->codec_config_size)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "Audio Specific Config outside its descriptor");
    if (esd.asc_length > 0)
        memcpy(me->asc, src->codec_config + esd.asc_offset, static_cast<size_t>(esd.asc_length));
    me->asc_size = esd.asc_length;
    return 0;
}

static void _print(qtf_track *track) {
    qtf_track_aac *me = reinterpret_cast<qtf_track_aac *>(track);
    char line[128];
    printf("AAC track:\n");
    cwu_snprintf_c(line, sizeof line, "  start_pts=%lld/%d\n",
                   static_cast<long long>(track->start_pts.num), track->start_pts.den);
    fputs(line, stdout);
    printf("  time_scale=%d\n", track->time_scale);
    printf("  d2p_shift=%d\n", track->d2p_shift);
    printf("  rotation=%d\n", track->rotation);
    printf("  sample_rate=%d\n", me->sample_rate);
    printf("  nb_of_channels=%d\n", me->nb_of_channels);
}

void qtf_track_aac_init(qtf_track_aac *track) {
    // Has to come first: it sets the class, type, collect_info and print that the next lines
    // replace.
    qtf_track_init(&track->z);
    track->z.z.clazz = &qtf_track_aac_class;
    track->z.type = QTF_TRACK_AAC;
    track->z.collect_info = _collect_info;
    track->z.print = _print;
    memset(track->asc, 0, sizeof track->asc);
    track->asc_size = 0;
    track->sample_rate = 0;
    track->nb_of_channels = 0;
}

qtf_track_aac *qtf_track_aac_create(void) {
    qtf_track_aac *me = static_cast<qtf_track_aac *>(
        cwu_obj_alloc(sizeof(qtf_track_aac), "cannot alloc qtf_track_aac object"));
    qtf_track_aac_init(me);
    return me;
}
