// How fast the movie writer encodes, side by side with ffmpeg: SECONDS of
// 1080p30 BGRA pictures and 48 kHz stereo audio written by the writer
// (H.264 High, 8 Mb/s, a key frame every 30 pictures, no B-frames; AAC
// 128 kb/s), then the same pictures, made by the same generator and piped
// raw into ffmpeg, with the same audio and the same x264 settings.
//
//   mwriter_bench [SECONDS [RUNS]]      (defaults 60 and 5)
//
// The two sides run RUNS times each, alternating which goes first run by
// run, so that neither always meets the machine as the other left it.
// Prints each run's times, their medians and the ratio of the medians
// writer / ffmpeg; the goal is at most 1.0.
// The writer's pictures are painted into reused buffers, ffmpeg's into one.
#include "mio_mwriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int W = 1920, H = 1080, FPS = 30, RATE = 48000, SEG = 1024;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Picture i: moving bands, so that the encoder has motion to find.
void paint(uint8_t *bgra, int stride, int i) {
    for (int y = 0; y < H; y++) {
        uint8_t *row = bgra + size_t(y) * size_t(stride);
        const uint8_t v = uint8_t((y + i * 4) & 0xff);
        for (int x = 0; x < W; x++) {
            row[4 * x] = uint8_t(x + i);
            row[4 * x + 1] = v;
            row[4 * x + 2] = uint8_t((x ^ y) + i);
            row[4 * x + 3] = 255;
        }
    }
}

float sample(int c, int64_t p) {
    return 0.25f * float(((p * (c + 3)) % 400) - 200) / 200.0f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double run_writer(const std::string &path, int seconds) {
    const double t0 = now_s();
    mio_mwriter *w = mio_mwriter_create(path.c_str());
    w->set_frame_size(w, W, H);
    w->set_video_enabled(w, true);
    w->set_audio_enabled(w, true);
    w->set_audio_encoding(w, MIO_MWRITER_AUDIO_AAC);
    w->set_audio_sample_rate(w, RATE);
    w->set_video_profile(w, 100);
    w->set_video_bitrate(w, 8000000);
    w->set_video_gop_length(w, FPS);
    w->set_frame_reordering(w, false);
    w->set_video_frame_rate(w, FPS, true);
    if (!w->start(w)) exit(1);
    mflow_vpushable *video = w->new_video_pushable(w);
    mflow_pcm_pushable *audio = w->new_audio_pushable(w);
    mflow_atime_ref ref;
    mflow_atime_ref_init(&ref, 0, RATE);
    mflow_pcm_def def = {true};
    video->begin(video);
    audio->begin(audio, &def, &ref, 0);
    int64_t pos = 0;
    // Pictures are painted into buffers the writer has let go of (it keeps
    // a reference until it has converted one), as a pool of pixel buffers
    // is used: a new one only when every buffer is still in the writer.
    std::vector<pmedia_video_frame *> pool;
    for (int i = 0; i < seconds * FPS; i++) {
        pmedia_video_frame *f = nullptr;
        for (pmedia_video_frame *b : pool)
            if (b->refs.load() == 1) {
                f = b;
                break;
            }
        if (!f) {
            f = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, W, H);
            pool.push_back(f);
        }
        paint(f->planes[0], f->strides[0], i);
        video->push_cv_frame(video, int64_t(i) * 1000000 / FPS, f);
        for (; pos < int64_t(i + 1) * RATE / FPS; pos += SEG) {
            mflow_pcm_seg seg;
            mflow_pcm_seg_clear(&seg);
            seg.slen = SEG;
            seg.flags = MFLOW_PCM_BUF_FLAG_STEREO;
            for (int c = 0; c < 2; c++) {
                seg.buf[c] = mflow_pcm_buf_create(SEG);
                for (int k = 0; k < SEG; k++)
                    seg.buf[c]->samples[k] = sample(c, pos + k);
            }
            audio->push(audio, pos, &seg);
            mflow_pcm_seg_release(&seg);
        }
    }
    video->end(video);
    audio->end(audio);
    cwu_obj_release(video);
    cwu_obj_release(audio);
    w->close_sync(w);
    cwu_obj_release(w);
    for (pmedia_video_frame *b : pool)
        pmedia_video_frame_release(b);
    return now_s() - t0;
}

double run_ffmpeg(const std::string &dir, int seconds) {
    const std::string pcm = dir + "/audio.f32";
    FILE *a = fopen(pcm.c_str(), "wb");
    for (int64_t p = 0; p < int64_t(seconds) * RATE; p++)
        for (int c = 0; c < 2; c++) {
            float v = sample(c, p);
            fwrite(&v, sizeof v, 1, a);
        }
    fclose(a);
    const double t0 = now_s();
    const std::string cmd =
        "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i - -f f32le -ar 48000 "
        "-ac 2 -i '" +
        pcm +
        "' -c:v libx264 -pix_fmt yuv420p -profile:v high -b:v 8M -g 30 -bf 0 "
        "-c:a aac -b:a 128k -f mov '" +
        dir + "/ffmpeg.mov'";
    FILE *pipe = popen(cmd.c_str(), "w");
    std::vector<uint8_t> frame(size_t(W) * H * 4);
    for (int i = 0; i < seconds * FPS; i++) {
        paint(frame.data(), W * 4, i);
        fwrite(frame.data(), 1, frame.size(), pipe);
    }
    if (pclose(pipe) != 0) exit(1);
    return now_s() - t0;
}

} // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 60;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    if (seconds <= 0 || runs <= 0) return 2;
    const char *tmp = getenv("TMPDIR");
    std::string dir_tmpl = std::string(tmp ? tmp : "/tmp") + "/kv-mwriter-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_tmpl.data());
    std::vector<double> writer, ffmpeg;
    for (int r = 0; r < runs; r++) {
        for (int k = 0; k < 2; k++) {
            if ((k == 0) == (r % 2 == 0))
                writer.push_back(run_writer(dir + "/writer.mov", seconds));
            else
                ffmpeg.push_back(run_ffmpeg(dir, seconds));
        }
        printf("run %d: movie writer %.2f s, ffmpeg %.2f s (%s first)\n", r + 1, writer.back(),
               ffmpeg.back(), r % 2 == 0 ? "writer" : "ffmpeg");
        fflush(stdout);
    }
    const double w = median(writer), f = median(ffmpeg);
    printf("medians of %d runs: movie writer %.2f s, ffmpeg %.2f s, ratio writer / ffmpeg %.3f "
           "(goal <= 1.0)\n",
           runs, w, f, w / f);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
