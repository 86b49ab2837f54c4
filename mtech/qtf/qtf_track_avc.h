// The H.264 video track: at open it keeps the picture information of its
// source and decodes the avcC record, with copies of SPS 0 and PPS 0.
#pragma once

#include "avc.h"
#include "qtf_track.h"

struct qtf_track_avc {
    qtf_track z;
    cwu_obj_dealloc_fn super_dealloc;
    uint8_t *sps;
    int32_t sps_size;
    uint8_t *pps;
    int32_t pps_size;
    avc_avcC_info avcC;
    int32_t pic_width; // coded size from the sample description
    int32_t pic_height;
    float pic_isomorphic_width; // display size from the track header
    float pic_isomorphic_height;
    int32_t pixel_aspect; // 1 when the sample entry has a pasp
    int32_t pixel_aspect_ratio_num;
    int32_t pixel_aspect_ratio_den;
};

extern const cwu_class qtf_track_avc_class;

void qtf_track_avc_init(qtf_track_avc *track);
qtf_track_avc *qtf_track_avc_create(void);
