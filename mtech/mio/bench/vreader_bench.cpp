// How fast the video reader decodes, side by side with ffmpeg: a 1080p30
// H.264 movie (made by ffmpeg at the start, SECONDS long) read frame after
// frame by the video reader as 32-bit BGRA, and decoded by
// `ffmpeg -threads 1 -f null` (one decoding thread, as the reader's). The
// two sides alternate run by run; the medians count.
//
//   vreader_bench [SECONDS [RUNS]]      (defaults 20 and 5)
//
// Prints frames per second of both and the ratio reader / ffmpeg, beside
// ffmpeg converting every frame to BGRA as the reader does; the goal is at
// least 1.2.
#include "mio_vreader_avf.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds to read every frame; the frame count into *frames.
double run_reader(const std::string &path, int *frames) {
    const double t0 = now_s();
    mio_vreader_avf *r = mio_vreader_avf_create();
    mio_vreader *v = &r->z.z;
    v->set_path(v, path.c_str());
    if (v->open(v) != 0) exit(1);
    unsigned sum = 0;
    int n = 0;
    do {
        pmedia_video_frame *f = v->get_current_frame(v);
        if (!f) break;
        sum += f->planes[0][size_t(f->height / 2) * f->strides[0]];
        n++;
    } while (v->move_to_next_frame(v));
    v->close(v);
    cwu_obj_release(r);
    *frames = n + int(sum & 0); // the pixels are read
    return now_s() - t0;
}

double run_ffmpeg(const std::string &path, bool bgra) {
    const double t0 = now_s();
    const std::string cmd = "ffmpeg -v error -nostdin -threads 1 -i '" + path + "'" +
                            (bgra ? " -pix_fmt bgra" : "") + " -f null -";
    if (std::system(cmd.c_str()) != 0) exit(1);
    return now_s() - t0;
}

} // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const char *tmp = getenv("TMPDIR");
    std::string dir_tmpl = std::string(tmp ? tmp : "/tmp") + "/kv-vreader-bench-XXXXXX";
    if (!mkdtemp(dir_tmpl.data())) return 1;
    const std::string dir = dir_tmpl, path = dir + "/movie.mov";
    const std::string make =
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
        "-t " +
        std::to_string(seconds) +
        " -c:v libx264 -preset veryfast -profile:v high -b:v 8M -g 30 "
        "-pix_fmt yuv420p '" +
        path + "'";
    if (std::system(make.c_str()) != 0) return 1;
    std::vector<double> reader, ffmpeg, ffmpeg_bgra;
    int frames = 0;
    for (int i = 0; i < runs; i++) {
        // Alternating, so that neither side has the quieter half of the run.
        if (i % 2 == 0) {
            reader.push_back(run_reader(path, &frames));
            ffmpeg.push_back(run_ffmpeg(path, false));
        } else {
            ffmpeg.push_back(run_ffmpeg(path, false));
            reader.push_back(run_reader(path, &frames));
        }
        ffmpeg_bgra.push_back(run_ffmpeg(path, true));
    }
    const double r = frames / median(reader), f = frames / median(ffmpeg),
                 fb = frames / median(ffmpeg_bgra);
    printf("video reader %.1f fps, ffmpeg -threads 1 %.1f fps (with BGRA %.1f fps), %d frames\n", r,
           f, fb, frames);
    printf("ratio reader / ffmpeg %.3f (goal >= 1.2), reader / ffmpeg with BGRA %.3f\n", r / f,
           r / fb);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
