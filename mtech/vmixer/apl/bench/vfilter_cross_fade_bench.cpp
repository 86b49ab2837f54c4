// Frames per second of a cross-fade between two 1080p 4:2:0 inputs: through
// the renderer (both pictures provided to inputs 0 and 1 of the video
// context, faded into a 1080p BGRA memory frame and read back) side by side
// with FFmpeg's xfade filter fading the same frames (with its yuv420p
// output, and converted to BGRA like the renderer's frames). Prints the
// rates and the ratios.
//   vmixer_apl_cross_fade_bench [frames]
#include "pmedia.h"
#include "vbench_util.h"
#include "vcontext.h"
#include "vfilter.h"
#include "voutput.h"
#include "vrender_install.h"
#include "vsource.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

enum { W = 1920, H = 1080, PICTURES = 4, WARM_UP = 5 };

namespace {

double _renderer_fps(const std::vector<vbench_yuv_picture> &a,
                     const std::vector<vbench_yuv_picture> &b, int frames) {
    vcontext *ctx = vcontext_create();
    if (!ctx) vbench_fail("no GL context");
    vrender_install();
    // Inputs 0 and 1 in a cross-fade painted into memory frames.
    voutput_cv *out = voutput_cv_create(ctx);
    vfilter *fade = vfilter_type_crossfade.create(&out->z);
    vinput *in0 = vinput_create(&out->z, 0), *in1 = vinput_create(&out->z, 1);
    fade->put_input(fade, 0, &in0->z.z);
    fade->put_input(fade, 1, &in1->z.z);
    cwu_obj_release(in0);
    cwu_obj_release(in1);
    out->z.set_source(&out->z, fade);
    pmedia_video_frame *frame = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, W, H);
    if (!frame) vbench_fail("cannot make a frame");
    auto paint = [&](int i, int n) {
        vbench_provide(ctx, 0, a[i % PICTURES]);
        vbench_provide(ctx, 1, b[i % PICTURES]);
        fade->set_progress(fade, (float)(i + 0.5) / (float)n);
        if (voutput_cv_paint(out, frame, i * 40) < 0) vbench_fail("frame refused");
    };
    for (int i = 0; i < WARM_UP; i++)
        paint(i, WARM_UP);
    const double fps = frames / vbench_time(0, frames, [&](int i) { paint(i, frames); });
    // The middle pixel of the last frame, so the work cannot be skipped.
    const uint8_t *centre = frame->planes[0] + (size_t)(H / 2) * frame->strides[0] + W * 2;
    fprintf(stderr, "renderer last frame centre BGRA %d %d %d\n", centre[0], centre[1], centre[2]);
    pmedia_video_frame_release(frame);
    out->z.clear_source(&out->z);
    cwu_obj_release(fade);
    cwu_obj_release(out);
    cwu_obj_release(ctx);
    return fps;
}

// xfade on the frames; with to_bgra its output is converted to BGRA as the
// renderer's frames are (FFmpeg's format negotiation inserts the scaler).
double _xfade_fps(const std::vector<vbench_yuv_picture> &a,
                  const std::vector<vbench_yuv_picture> &b, int frames, bool to_bgra) {
    const int total = frames + WARM_UP;
    AVFilterGraph *graph = avfilter_graph_alloc();
    AVFilterContext *src[2], *fade = nullptr, *sink = nullptr;
    for (int k = 0; k < 2; k++)
        src[k] = vbench_av_buffer_source(graph, k ? "in1" : "in0", W, H);
    // The fade spans every frame of the run.
    char fade_args[128];
    snprintf(fade_args, sizeof fade_args, "transition=fade:duration=%g:offset=0",
             (double)(total + 1) / 25.0);
    vbench_av_check(avfilter_graph_create_filter(&fade, avfilter_get_by_name("xfade"), "fade",
                                                 fade_args, nullptr, graph),
                    "xfade");
    vbench_av_check(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                                 nullptr, nullptr, graph),
                    "buffer sink");
    vbench_av_check(avfilter_link(src[0], 0, fade, 0), "link");
    vbench_av_check(avfilter_link(src[1], 0, fade, 1), "link");
    if (to_bgra) {
        AVFilterContext *format = nullptr;
        vbench_av_check(avfilter_graph_create_filter(&format, avfilter_get_by_name("format"),
                                                     "bgra", "pix_fmts=bgra", nullptr, graph),
                        "format");
        vbench_av_check(avfilter_link(fade, 0, format, 0), "link");
        vbench_av_check(avfilter_link(format, 0, sink, 0), "link");
    } else {
        vbench_av_check(avfilter_link(fade, 0, sink, 0), "link");
    }
    vbench_av_check(avfilter_graph_config(graph, nullptr), "graph");

    std::vector<AVFrame *> fa, fb;
    for (int i = 0; i < PICTURES; i++) {
        fa.push_back(vbench_av_frame_of(a[i]));
        fb.push_back(vbench_av_frame_of(b[i]));
    }
    AVFrame *result = av_frame_alloc();
    int got = 0;
    auto step = [&](int i) {
        AVFrame *x = fa[i % PICTURES], *y = fb[i % PICTURES];
        x->pts = y->pts = i;
        vbench_av_check(av_buffersrc_add_frame_flags(src[0], x, AV_BUFFERSRC_FLAG_KEEP_REF),
                        "push");
        vbench_av_check(av_buffersrc_add_frame_flags(src[1], y, AV_BUFFERSRC_FLAG_KEEP_REF),
                        "push");
        got += vbench_av_drain(sink, result);
    };
    for (int i = 0; i < WARM_UP; i++)
        step(i);
    const int warm = got;
    const double seconds = vbench_time(WARM_UP, frames, step);
    const int produced = got - warm;
    fprintf(stderr, "xfade produced %d frames in the timed run\n", produced);
    av_frame_free(&result);
    vbench_av_frames_free(fa);
    vbench_av_frames_free(fb);
    avfilter_graph_free(&graph);
    return produced / seconds;
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 120;
    if (frames <= 0) {
        fprintf(stderr, "usage: %s [frames]\n", argv[0]);
        return 2;
    }
    std::vector<vbench_yuv_picture> a, b;
    for (int i = 0; i < PICTURES; i++) {
        a.push_back(vbench_make_picture(W, H, i));
        b.push_back(vbench_make_picture(W, H, i + 100));
    }
    const double gl_fps = _renderer_fps(a, b, frames);
    const double av_fps = _xfade_fps(a, b, frames, false);
    const double av_bgra_fps = _xfade_fps(a, b, frames, true);
    printf("renderer cross-fade 1080p (upload, fade, BGRA read-back): %.1f fps\n"
           "FFmpeg xfade fade 1080p, yuv420p out: %.1f fps\n"
           "FFmpeg xfade fade 1080p, BGRA out: %.1f fps\n"
           "ratio: %.2f (against BGRA out: %.2f)\n",
           gl_fps, av_fps, av_bgra_fps, gl_fps / av_fps, gl_fps / av_bgra_fps);
    return 0;
}
