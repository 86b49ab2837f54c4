// The walk of the fuzz target, shared with the regression test: walks the
// whole atom tree of an input, as a growing file would be seen (first the
// first half, then the complete input after the root is refreshed), and runs
// every atom parser on the atoms it knows; every trak's sample tables and
// every moof's runs (for track ids 1 to 3) are stepped through with the
// sample cursors. Any crash, sanitizer report,
// endless loop or huge allocation is a fault.
#pragma once

#include "qtf_frag_moof.h"
#include "qtf_frag_moov.h"
#include "qtf_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qtf_fuzz {

inline bool is(int32_t fourcc, const char *t) {
    return fourcc == QTF_FOURCC(t[0], t[1], t[2], t[3]);
}

inline bool descend(const qtf_atom &a) {
    static const char *const containers[] = {"moov", "trak", "edts", "mdia", "minf", "dinf",
                                             "stbl", "mvex", "moof", "traf", "udta", "ilst",
                                             "wave", "stsd", "avc1", "mp4a", "keys", "meta"};
    for (const char *c : containers)
        if (is(a.fourcc, c)) return true;
    return false;
}

// Runs the parser that knows the atom; results are ignored, only safety
// matters. Table readers are called with a bounded capacity, the way a
// caller allocates from the count.
inline void parse(const qtf_atom &a) {
    static int32_t i32[256];
    static int64_t i64[256];
    static uint8_t u8[256];
    static char buf[256];
    static qtf_stsc_entry stsc[64];
    static qtf_stts_entry stts[64];
    static qtf_ctts_entry ctts[64];
    static qtf_elst_entry elst[16];
    int32_t common, h, v;
    if (is(a.fourcc, "stsz")) {
        (void)qtf_get_stsz_array(&a, &common, i32, 256);
        (void)qtf_get_stsz_array(&a, nullptr, i32, 256);
    } else if (is(a.fourcc, "stco") || is(a.fourcc, "co64")) {
        (void)qtf_get_stco_array(&a, i64, 256);
    } else if (is(a.fourcc, "stsc")) {
        (void)qtf_get_stsc_array(&a, stsc, 64);
    } else if (is(a.fourcc, "stts")) {
        (void)qtf_get_stts_array(&a, stts, 64);
    } else if (is(a.fourcc, "ctts")) {
        (void)qtf_get_ctts_array(&a, ctts, 64);
    } else if (is(a.fourcc, "stss")) {
        (void)qtf_get_stss_array(&a, i32, 256);
    } else if (is(a.fourcc, "sdtp")) {
        int32_t n = qtf_get_sdtp_array(&a, 0, nullptr);
        if (n > 0) (void)qtf_get_sdtp_array(&a, n < 256 ? n : 256, u8);
    } else if (is(a.fourcc, "trex")) {
        qtf_trex_params p;
        (void)qtf_get_trex_params(&a, &p);
    } else if (is(a.fourcc, "tfhd")) {
        qtf_tfhd_params p;
        (void)qtf_get_tfhd_params(&a, &p);
    } else if (is(a.fourcc, "trun")) {
        qtf_trun_params p;
        (void)qtf_get_trun_params(&a, &p);
    } else if (is(a.fourcc, "mvhd")) {
        qtf_mvhd_params p;
        (void)qtf_get_mvhd_params(&a, &p);
    } else if (is(a.fourcc, "tkhd")) {
        qtf_tkhd_params p;
        (void)qtf_get_tkhd_params(&a, &p);
    } else if (is(a.fourcc, "mdhd")) {
        qtf_mdhd_params p;
        (void)qtf_get_mdhd_params(&a, &p);
    } else if (is(a.fourcc, "hdlr")) {
        qtf_hdlr_params p;
        (void)qtf_get_hdlr_params(&a, &p);
    } else if (is(a.fourcc, "elst")) {
        (void)qtf_get_elst_array(&a, elst, 16);
    } else if (is(a.fourcc, "cslg")) {
        qtf_cslg_params p;
        (void)qtf_get_cslg_params(&a, &p);
    } else if (is(a.fourcc, "pasp")) {
        (void)qtf_get_pasp_pixel_aspect_ratio(&a, &h, &v);
    } else if (is(a.fourcc, "avc1")) {
        qtf_video_sample_description d;
        (void)qtf_get_video_sample_description(&a, &d);
    } else if (is(a.fourcc, "mp4a")) {
        qtf_sound_sample_description d;
        (void)qtf_get_sound_sample_description(&a, &d);
    } else if (is(a.fourcc, "avcC")) {
        qtf_avcC_params p;
        if (qtf_get_avcC_params(&a, &p) == 0) {
            for (int32_t i = 0; i < p.sps_count && i < 4; i++)
                (void)qtf_get_avcC_seq_par_set(&a, i, buf, sizeof buf);
            for (int32_t i = 0; i < p.pps_count && i < 4; i++)
                (void)qtf_get_avcC_pic_par_set(&a, i, buf, sizeof buf);
        }
    } else if (is(a.fourcc, "esds")) {
        (void)qtf_get_audio_specific_config(&a, buf, sizeof buf);
        qtf_mp4_descriptor root, d;
        if (qtf_get_esds_root_mp4_descriptor(&a, &root) == 0) {
            for (int i = 0; i < 64 && qtf_get_esds_next_mp4_descriptor(&root, &d) > 0; i++) {
            }
        }
    }
    (void)qtf_get_atom_data(&a, buf, sizeof buf);
}

// Steps a cursor to its end (bounded: a common sample size lets a tiny
// table describe two billion samples), with the data limit of a growing file.
inline void step(qtf_frag *frag, int64_t limit) {
    qtf_frag_set_data_limit(frag, limit);
    for (int i = 0; i < (1 << 16); i++) {
        if (qtf_frag_sample_next(frag) != QTF_FRAG_SAMPLE) break;
    }
}

inline void cursors(const qtf_atom &a, int64_t limit) {
    if (is(a.fourcc, "trak")) {
        qtf_frag_moov *f = qtf_frag_moov_create();
        if (qtf_frag_moov_open(f, &a) == 0) step(&f->z, limit);
        cwu_obj_release(f);
    } else if (is(a.fourcc, "moof")) {
        qtf_trex_params trex = {0, 1, 1, 1024, 100, 0x00010000};
        for (int32_t track = 1; track <= 3; track++) {
            qtf_frag_moof *f = qtf_frag_moof_create();
            if (qtf_frag_moof_open(f, &a, track, track == 2 ? &trex : nullptr) == 0) {
                qtf_frag_moof_get_data_end(f);
                step(&f->z, limit);
            }
            cwu_obj_release(f);
        }
    }
}

// limit: the data limit given to the sample cursors (0 for none).
inline void walk(qtf_atom parent, int depth, int64_t limit) {
    qtf_atom child;
    while (qtf_get_next_atom(&parent, &child) == 1) {
        parse(child);
        cursors(child, limit);
        if (depth < 16 && descend(child)) walk(child, depth + 1, limit);
    }
}

// Walks and parses one input.
inline void run_one(const uint8_t *data, size_t size) {
    FILE *f = tmpfile();
    if (!f) return;
    // The first half stands for the file while it is being written.
    const size_t cut = size / 2;
    fwrite(data, 1, cut, f);
    fflush(f);
    qtf_atom root;
    if (qtf_get_root_atom(f, &root) == 0) {
        walk(root, 0, root.size);
        qtf_atom child;
        while (qtf_get_next_atom(&root, &child) == 1) {
        }
        fwrite(data + cut, 1, size - cut, f);
        fflush(f);
        if (qtf_adjust_root_atom(&root) == 0) {
            while (qtf_get_next_atom(&root, &child) == 1) {
            }
            (void)qtf_rewind(&root);
            walk(root, 0, 0);
        }
    }
    fclose(f);
}

} // namespace qtf_fuzz
