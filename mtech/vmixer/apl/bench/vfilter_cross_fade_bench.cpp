// Frames per second of a cross-fade between two 1080p 4:2:0 inputs: through
// the renderer (both pictures provided to inputs 0 and 1 of the video
// context, faded into a 1080p BGRA memory frame and read back) side by side
// with FFmpeg's xfade filter fading the same frames (with its yuv420p
// output, and converted to BGRA like the renderer's frames). Prints the
// rates and the ratios.
//   vmixer_apl_cross_fade_bench [frames]
#include "pmedia.h"
#include "vcontext.h"
#include "vfilter.h"
#include "voutput.h"
#include "vrender_install.h"
#include "vsource.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

enum { W = 1920, H = 1080, PICTURES = 4, WARM_UP = 5 };

namespace {

double _seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A 4:2:0 picture: three planes, chroma of half size.
struct yuv_picture {
    std::vector<uint8_t> y, u, v;
};

yuv_picture _make_picture(int seed) {
    yuv_picture p;
    p.y.resize((size_t)W * H);
    p.u.resize((size_t)W * H / 4);
    p.v.resize((size_t)W * H / 4);
    for (int r = 0; r < H; r++)
        for (int c = 0; c < W; c++)
            p.y[(size_t)r * W + c] = (uint8_t)(16 + (c * 3 + r * 2 + seed * 37) % 219);
    for (size_t i = 0; i < p.u.size(); i++) {
        p.u[i] = (uint8_t)(64 + (i + seed * 11) % 128);
        p.v[i] = (uint8_t)(200 - (i + seed * 5) % 128);
    }
    return p;
}

double _renderer_fps(const std::vector<yuv_picture> &a, const std::vector<yuv_picture> &b,
                     int frames) {
    vcontext *ctx = vcontext_create();
    if (!ctx) {
        fprintf(stderr, "no GL context\n");
        exit(1);
    }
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
    if (!frame) {
        fprintf(stderr, "cannot make a frame\n");
        exit(1);
    }
    const vcontext_frame_desc desc = {VCONTEXT_BUFFER_YUV420, W, H, 0};
    const vcontext_frame_params params = {H, W, 1.0f};
    auto paint = [&](int i, int n) {
        const yuv_picture &pa = a[i % PICTURES], &pb = b[i % PICTURES];
        const void *planes_a[] = {pa.y.data(), pa.u.data(), pa.v.data()};
        const void *planes_b[] = {pb.y.data(), pb.u.data(), pb.v.data()};
        if (vcontext_provide_frame(ctx, 0, &desc, &params, planes_a) < 0 ||
            vcontext_provide_frame(ctx, 1, &desc, &params, planes_b) < 0) {
            fprintf(stderr, "cannot provide a frame\n");
            exit(1);
        }
        fade->set_progress(fade, (float)(i + 0.5) / (float)n);
        voutput_cv_paint(out, frame, i * 40);
    };
    for (int i = 0; i < WARM_UP; i++)
        paint(i, WARM_UP);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++)
        paint(i, frames);
    const double fps = frames / _seconds_since(start);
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

AVFrame *_av_frame_of(const yuv_picture &p) {
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = W;
    f->height = H;
    if (av_frame_get_buffer(f, 0) < 0) {
        fprintf(stderr, "cannot allocate an AVFrame\n");
        exit(1);
    }
    const std::vector<uint8_t> *planes[3] = {&p.y, &p.u, &p.v};
    for (int k = 0; k < 3; k++) {
        const int w = k ? W / 2 : W, h = k ? H / 2 : H;
        for (int r = 0; r < h; r++)
            memcpy(f->data[k] + (size_t)r * f->linesize[k], planes[k]->data() + (size_t)r * w,
                   (size_t)w);
    }
    return f;
}

void _check(int rv, const char *what) {
    if (rv < 0) {
        char text[128];
        av_strerror(rv, text, sizeof text);
        fprintf(stderr, "%s: %s\n", what, text);
        exit(1);
    }
}

// xfade on the frames; with to_bgra its output is converted to BGRA as the
// renderer's frames are (FFmpeg's format negotiation inserts the scaler).
double _xfade_fps(const std::vector<yuv_picture> &a, const std::vector<yuv_picture> &b, int frames,
                  bool to_bgra) {
    const int total = frames + WARM_UP;
    AVFilterGraph *graph = avfilter_graph_alloc();
    char args[256];
    snprintf(args, sizeof args,
             "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1:frame_rate=25/1", W, H,
             (int)AV_PIX_FMT_YUV420P);
    AVFilterContext *src[2], *fade = nullptr, *sink = nullptr;
    for (int k = 0; k < 2; k++)
        _check(avfilter_graph_create_filter(&src[k], avfilter_get_by_name("buffer"),
                                            k ? "in1" : "in0", args, nullptr, graph),
               "buffer source");
    // The fade spans every frame of the run.
    char fade_args[128];
    snprintf(fade_args, sizeof fade_args, "transition=fade:duration=%g:offset=0",
             (double)(total + 1) / 25.0);
    _check(avfilter_graph_create_filter(&fade, avfilter_get_by_name("xfade"), "fade", fade_args,
                                        nullptr, graph),
           "xfade");
    _check(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                        nullptr, graph),
           "buffer sink");
    _check(avfilter_link(src[0], 0, fade, 0), "link");
    _check(avfilter_link(src[1], 0, fade, 1), "link");
    if (to_bgra) {
        AVFilterContext *format = nullptr;
        _check(avfilter_graph_create_filter(&format, avfilter_get_by_name("format"), "bgra",
                                            "pix_fmts=bgra", nullptr, graph),
               "format");
        _check(avfilter_link(fade, 0, format, 0), "link");
        _check(avfilter_link(format, 0, sink, 0), "link");
    } else {
        _check(avfilter_link(fade, 0, sink, 0), "link");
    }
    _check(avfilter_graph_config(graph, nullptr), "graph");

    std::vector<AVFrame *> fa, fb;
    for (int i = 0; i < PICTURES; i++) {
        fa.push_back(_av_frame_of(a[i]));
        fb.push_back(_av_frame_of(b[i]));
    }
    AVFrame *result = av_frame_alloc();
    int got = 0;
    auto step = [&](int i) {
        AVFrame *x = fa[i % PICTURES], *y = fb[i % PICTURES];
        x->pts = y->pts = i;
        _check(av_buffersrc_add_frame_flags(src[0], x, AV_BUFFERSRC_FLAG_KEEP_REF), "push");
        _check(av_buffersrc_add_frame_flags(src[1], y, AV_BUFFERSRC_FLAG_KEEP_REF), "push");
        while (av_buffersink_get_frame(sink, result) >= 0) {
            got++;
            av_frame_unref(result);
        }
    };
    for (int i = 0; i < WARM_UP; i++)
        step(i);
    const int warm = got;
    auto start = std::chrono::steady_clock::now();
    for (int i = WARM_UP; i < total; i++)
        step(i);
    const double seconds = _seconds_since(start);
    const int produced = got - warm;
    fprintf(stderr, "xfade produced %d frames in the timed run\n", produced);
    av_frame_free(&result);
    for (AVFrame *f : fa)
        av_frame_free(&f);
    for (AVFrame *f : fb)
        av_frame_free(&f);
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
    std::vector<yuv_picture> a, b;
    for (int i = 0; i < PICTURES; i++) {
        a.push_back(_make_picture(i));
        b.push_back(_make_picture(i + 100));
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
