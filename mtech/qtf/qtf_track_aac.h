// The AAC audio track: at open it keeps the sound information of its source
// and the AudioSpecificConfig found in the ES descriptor.
#pragma once

#include "qtf_track.h"

constexpr int32_t QTF_AAC_ASC_MAX = 32;

struct qtf_track_aac {
    qtf_track z;
    uint8_t asc[QTF_AAC_ASC_MAX];
    int32_t asc_size;
    int32_t sample_rate;
    int32_t nb_of_channels;
};

extern const cwu_class qtf_track_aac_class;

void qtf_track_aac_init(qtf_track_aac *track);
qtf_track_aac *qtf_track_aac_create(void);
