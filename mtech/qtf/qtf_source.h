// A source tells a track where its samples are and what its stream is: the
// stream's timing, picture or sound information and codec configuration, and
// four operation slots that hand out sample cursors (qtf_frag). The movie
// file source (qtf_source_file) and the recording directory's segmented
// source (qtf_source_seg) derive from it.
#pragma once

#include "cwutil_obj.h"

#include <cstdint>

struct qtf_frag;
struct qtf_source;

// A presentation time of num/den seconds; {0, 0} while not set.
struct qtf_pts {
    int64_t num;
    int32_t den;
};

// 1 opened, 2 not yet (segmented sources only), or an error.
typedef int (*qtf_source_open_fn)(qtf_source *source);
// 1 with a cursor (the caller owns one reference), 0 no (more) samples,
// 2 not yet, or an error.
typedef int (*qtf_source_frag_fn)(qtf_source *source, qtf_frag **out);
typedef void (*qtf_source_purge_fn)(qtf_source *source, int64_t from_dts, int64_t to_dts);
// For a cursor whose next sample is not written yet: looks at the file again
// and moves the cursor's data limit. 1 when the file has grown (step again),
// 2 when it has not, 0 when it no longer grows (the stream ends there).
typedef int (*qtf_source_refresh_fn)(qtf_source *source, qtf_frag *frag);

struct qtf_source {
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    qtf_source_open_fn open;
    qtf_source_frag_fn create_first_frag;
    qtf_source_frag_fn create_next_frag;
    // Null for sources that keep their samples; callers check it.
    qtf_source_purge_fn purge_sample_data;
    // Null for sources whose cursors never wait for data.
    qtf_source_refresh_fn refresh_frag;
    bool opened;
    qtf_pts start_pts;
    int32_t start_d2p; // segmented sources: decode-to-presentation offset at the start
    int32_t time_scale;
    int32_t d2p_shift;
    int32_t rotation; // 0, 90, 180, 270
    int32_t pic_width;
    int32_t pic_height;
    float pic_isomorphic_width;
    float pic_isomorphic_height;
    bool pixel_aspect;
    int32_t pixel_aspect_ratio_num;
    int32_t pixel_aspect_ratio_den;
    int32_t sample_rate;
    int32_t nb_of_channels;
    // The avcC body, or the esds body without its version/flags word.
    uint8_t *codec_config;
    int32_t codec_config_size;
};

extern const cwu_class qtf_source_class;

void qtf_source_init(qtf_source *source);
qtf_source *qtf_source_create(void);
// Replaces the codec configuration with a copy of size bytes.
void _qtf_source_set_codec_config(qtf_source *source, const uint8_t *data, int32_t size);
