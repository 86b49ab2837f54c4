// Helpers of the media writer tests: a temporary folder, segments of known
// samples and the expected stream they make.
#pragma once

#include "mio_mwriter.h"

#include "kv_fixture.h"
#include "kv_temp.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

struct MwTempDir {
    std::string path;
    MwTempDir() {
        std::string tmpl = kv_temp_template("kv-mwriter-");
        path = mkdtemp(tmpl.data());
    }
    ~MwTempDir() { std::system(("rm -rf " + kv_shell_quote(path)).c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

struct MwWriterReleaser {
    void operator()(mio_mwriter *w) const { cwu_obj_release(w); }
};
using MwWriter = std::unique_ptr<mio_mwriter, MwWriterReleaser>;

struct MwObjReleaser {
    void operator()(void *o) const { cwu_obj_release(o); }
};

// Sample i of a channel at stream position p: a value no two positions of a
// short test share, exact in 16 bits too.
inline float mw_sample(int channel, int64_t p) {
    return float((p * 7 + channel * 3) % 200 - 100) / 128.0f;
}

// A segment of slen samples for positions [p, p + slen), the caller owns
// it (mflow_pcm_seg_release).
inline mflow_pcm_seg mw_segment(int64_t p, int slen, bool stereo, int offset = 0) {
    mflow_pcm_seg seg;
    mflow_pcm_seg_clear(&seg);
    seg.slen = uint16_t(slen);
    seg.offset = uint16_t(offset);
    seg.flags = stereo ? MFLOW_PCM_BUF_FLAG_STEREO : 0;
    for (int c = 0; c < (stereo ? 2 : 1); c++) {
        seg.buf[c] = mflow_pcm_buf_create(slen + offset);
        for (int i = 0; i < slen; i++)
            seg.buf[c]->samples[offset + i] = mw_sample(c, p + i);
    }
    return seg;
}

inline void mw_push(mflow_pcm_pushable *sink, int64_t p, int slen, bool stereo) {
    mflow_pcm_seg seg = mw_segment(p, slen, stereo);
    sink->push(sink, p, &seg);
    mflow_pcm_seg_release(&seg);
}
