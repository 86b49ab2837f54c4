// Fuzz target of the media readers: the input is written to a file (a CAF
// file when the first byte is odd, else a movie) and opened with the audio
// reader, which reads its segments and metadata, and with the video reader,
// which reads its geometry, timecode and first frames.
#include "mio_areader.h"
#include "mio_vreader_avf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Bounds per input: a file that claims a long duration pads silence.
constexpr int MAX_SEGMENTS = 512;
constexpr int MAX_FRAMES = 8;

void read_audio(const char *path) {
    mio_areader *r = mio_areader_create();
    r->set_path(r, path);
    if (r->open(r) == 0) {
        for (int i = 0; i < MAX_SEGMENTS; i++) {
            mflow_pcm_seg seg;
            mflow_pcm_seg_clear(&seg);
            if (r->read_segment(r, &seg) != MIO_AREADER_SEGMENT) break;
            for (mflow_pcm_buf *b : seg.buf)
                if (b && seg.slen) (void)*(volatile float *)&b->samples[seg.offset + seg.slen - 1];
            mflow_pcm_seg_release(&seg);
        }
        for (const char *key : {"com.ambervox.media-id", "AmberVox Media ID", "com.ambervox.angle"})
            free(r->get_metadata_value(r, key));
        r->close(r);
    }
    cwu_obj_release(r);
}

void read_video(const char *path) {
    mio_vreader_avf *avf = mio_vreader_avf_create();
    if (!avf) return;
    mio_vreader *v = &avf->z.z;
    v->set_path(v, path);
    if (v->open(v) == 0) {
        int32_t w, h;
        float iw, ih;
        v->get_pic_size(v, &w, &h);
        v->get_isomorphic_size(v, &iw, &ih);
        (void)v->get_pixel_aspect_ratio(v);
        (void)v->get_duration(v);
        (void)v->get_start_timecode(v);
        for (int i = 0; i < MAX_FRAMES; i++) {
            pmedia_video_frame *f = v->get_current_frame(v);
            if (f) (void)*(volatile uint8_t *)&f->planes[0][f->height * f->strides[0] - 1];
            if (!v->move_to_next_frame(v)) break;
        }
        v->move_to_time(v, v->get_duration(v) / 2);
        (void)v->get_current_frame(v);
        v->close(v);
    }
    cwu_obj_release(avf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *tmp = getenv("TMPDIR");
    const bool caf = size > 0 && (data[0] & 1);
    std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/mio-fuzz-XXXXXX" + (caf ? ".caf" : ".mov");
    int fd = mkstemps(path.data(), 4);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    if (written) {
        read_audio(path.c_str());
        read_video(path.c_str());
    }
    unlink(path.c_str());
    return 0;
}
