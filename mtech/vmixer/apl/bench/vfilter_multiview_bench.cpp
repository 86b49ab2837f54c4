// Frames per second of a 2 x 2 multiview of four 720p 4:2:0 inputs: through
// the renderer (each frame provided to its mixer input, the four painted by
// the layout filter into a 1280 x 720 image output, read back as RGBA) side
// by side with FFmpeg (each input scaled to its 640 x 360 cell, the four
// stacked by xstack and converted to RGBA) on the same frames. Prints both
// rates and their ratio.
//   vmixer_apl_multiview_bench [frames [rounds]]
#include "vcontext.h"
#include "vfilter.h"
#include "vfilter_compositions.h"
#include "vgl.h"
#include "voutput.h"
#include "vrender_install.h"
#include "vsource.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

enum { IN_W = 1280, IN_H = 720, OUT_W = 1280, OUT_H = 720, INPUTS = 4, PICTURES = 3, WARM_UP = 5 };

namespace {

double _seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct yuv_picture {
    std::vector<uint8_t> y, u, v;
};

yuv_picture _make_picture(int seed) {
    yuv_picture p;
    p.y.resize((size_t)IN_W * IN_H);
    p.u.resize((size_t)IN_W * IN_H / 4);
    p.v.resize((size_t)IN_W * IN_H / 4);
    for (int r = 0; r < IN_H; r++)
        for (int c = 0; c < IN_W; c++)
            p.y[(size_t)r * IN_W + c] = (uint8_t)(16 + (c * 5 + r * 3 + seed * 29) % 219);
    for (size_t i = 0; i < p.u.size(); i++) {
        p.u[i] = (uint8_t)(40 + (i * 3 + seed * 13) % 176);
        p.v[i] = (uint8_t)(216 - (i + seed * 7) % 176);
    }
    return p;
}

void _fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    exit(1);
}

double _renderer_fps(const std::vector<yuv_picture> &pictures, int frames) {
    vcontext *ctx = vcontext_create();
    if (!ctx) _fail("no GL context");
    vrender_install();
    voutput_image *out = voutput_image_create(ctx);
    voutput_image_set_dimension(out, OUT_W, OUT_H);
    vfilter *layout = vfilter_type_layout.create(&out->z);
    for (int k = 0; k < INPUTS; k++) {
        vinput *in = vinput_create(&out->z, k);
        layout->put_input(layout, k, &in->z.z);
        cwu_obj_release(in);
        // The output's scale is 1: points are pixels.
        const vcompo_rect cell = {(k % 2) * OUT_W / 2, k < 2 ? OUT_H / 2 : 0, OUT_W / 2, OUT_H / 2};
        vfilter_layout_set_rect(reinterpret_cast<vfilter_layout *>(layout), k, cell);
    }
    out->z.set_source(&out->z, layout);
    std::vector<uint8_t> rgba(voutput_image_buffer_size(out));
    const vcontext_frame_desc desc = {VCONTEXT_BUFFER_YUV420, IN_W, IN_H, 0};
    const vcontext_frame_params params = {IN_H, IN_W, 1.0f};
    auto step = [&](int i) {
        for (int k = 0; k < INPUTS; k++) {
            const yuv_picture &p = pictures[(i + k) % PICTURES];
            const void *planes[3] = {p.y.data(), p.u.data(), p.v.data()};
            if (vcontext_provide_frame(ctx, k, &desc, &params, planes) < 0)
                _fail("cannot provide a frame");
        }
        voutput_image_paint(out, i * 40);
        voutput_image_read_pixels(out, rgba.data());
    };
    for (int i = 0; i < WARM_UP; i++)
        step(i);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++)
        step(i);
    const double fps = frames / _seconds_since(start);
    // A pixel of each cell, so that the work cannot be skipped.
    const size_t row = (size_t)OUT_W * 4;
    fprintf(stderr, "renderer last frame: %d %d %d %d\n", rgba[row * (OUT_H / 4) + OUT_W],
            rgba[row * (OUT_H / 4) + OUT_W * 3], rgba[row * (3 * OUT_H / 4) + OUT_W],
            rgba[row * (3 * OUT_H / 4) + OUT_W * 3]);
    out->z.clear_source(&out->z);
    cwu_obj_release(layout);
    cwu_obj_release(out);
    cwu_obj_release(ctx);
    return fps;
}

void _check(int rv, const char *what) {
    if (rv < 0) {
        char text[128];
        av_strerror(rv, text, sizeof text);
        fprintf(stderr, "%s: %s\n", what, text);
        exit(1);
    }
}

AVFrame *_av_frame_of(const yuv_picture &p) {
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = IN_W;
    f->height = IN_H;
    _check(av_frame_get_buffer(f, 0), "frame buffer");
    const std::vector<uint8_t> *planes[3] = {&p.y, &p.u, &p.v};
    for (int k = 0; k < 3; k++) {
        const int w = k ? IN_W / 2 : IN_W, h = k ? IN_H / 2 : IN_H;
        for (int r = 0; r < h; r++)
            memcpy(f->data[k] + (size_t)r * f->linesize[k], planes[k]->data() + (size_t)r * w,
                   (size_t)w);
    }
    return f;
}

// The same multiview through libavfilter: scale each input to its cell,
// xstack the four, convert to RGBA.
double _xstack_fps(const std::vector<yuv_picture> &pictures, int frames) {
    AVFilterGraph *graph = avfilter_graph_alloc();
    AVFilterContext *src[INPUTS], *sink = nullptr;
    char args[256];
    for (int k = 0; k < INPUTS; k++) {
        snprintf(args, sizeof args,
                 "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1:frame_rate=25/1",
                 IN_W, IN_H, (int)AV_PIX_FMT_YUV420P);
        const std::string name = "in" + std::to_string(k);
        _check(avfilter_graph_create_filter(&src[k], avfilter_get_by_name("buffer"), name.c_str(),
                                            args, nullptr, graph),
               "buffer source");
    }
    _check(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                        nullptr, graph),
           "buffer sink");
    std::string desc;
    for (int k = 0; k < INPUTS; k++) {
        snprintf(args, sizeof args, "[in%d]scale=%d:%d:flags=bilinear[c%d];", k, OUT_W / 2,
                 OUT_H / 2, k);
        desc += args;
    }
    desc += "[c0][c1][c2][c3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0,format=rgba[out]";
    AVFilterInOut *outputs = nullptr;
    for (int k = INPUTS - 1; k >= 0; k--) {
        AVFilterInOut *o = avfilter_inout_alloc();
        o->name = av_strdup(("in" + std::to_string(k)).c_str());
        o->filter_ctx = src[k];
        o->pad_idx = 0;
        o->next = outputs;
        outputs = o;
    }
    AVFilterInOut *inputs = avfilter_inout_alloc();
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    _check(avfilter_graph_parse_ptr(graph, desc.c_str(), &inputs, &outputs, nullptr), "parse");
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    _check(avfilter_graph_config(graph, nullptr), "graph");

    std::vector<AVFrame *> av;
    for (const yuv_picture &p : pictures)
        av.push_back(_av_frame_of(p));
    AVFrame *result = av_frame_alloc();
    int got = 0, width = 0, height = 0;
    auto step = [&](int i) {
        for (int k = 0; k < INPUTS; k++) {
            AVFrame *f = av[(i + k) % PICTURES];
            f->pts = i;
            _check(av_buffersrc_add_frame_flags(src[k], f, AV_BUFFERSRC_FLAG_KEEP_REF), "push");
        }
        while (av_buffersink_get_frame(sink, result) >= 0) {
            got++;
            width = result->width;
            height = result->height;
            av_frame_unref(result);
        }
    };
    for (int i = 0; i < WARM_UP; i++)
        step(i);
    const int warm = got;
    auto start = std::chrono::steady_clock::now();
    for (int i = WARM_UP; i < WARM_UP + frames; i++)
        step(i);
    const double seconds = _seconds_since(start);
    const int produced = got - warm;
    fprintf(stderr, "xstack produced %d frames of %dx%d in the timed run\n", produced, width,
            height);
    av_frame_free(&result);
    for (AVFrame *f : av)
        av_frame_free(&f);
    avfilter_graph_free(&graph);
    return produced / seconds;
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 120;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (frames <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: %s [frames [rounds]]\n", argv[0]);
        return 2;
    }
    std::vector<yuv_picture> pictures;
    for (int i = 0; i < PICTURES; i++)
        pictures.push_back(_make_picture(i));
    // The two alternate, so that a change in the machine's load falls on
    // both; the medians are compared.
    std::vector<double> gl, av;
    for (int r = 0; r < rounds; r++) {
        gl.push_back(_renderer_fps(pictures, frames));
        av.push_back(_xstack_fps(pictures, frames));
        fprintf(stderr, "round %d: renderer %.1f fps, FFmpeg %.1f fps\n", r + 1, gl.back(),
                av.back());
    }
    std::sort(gl.begin(), gl.end());
    std::sort(av.begin(), av.end());
    const double gl_fps = gl[gl.size() / 2], av_fps = av[av.size() / 2];
    printf("renderer multiview 4 x 720p -> 1280x720 (upload, layout, RGBA read-back): %.1f fps\n"
           "FFmpeg scale + xstack 4 x 720p -> 1280x720 RGBA: %.1f fps\n"
           "ratio: %.2f (medians of %d rounds)\n",
           gl_fps, av_fps, gl_fps / av_fps, rounds);
    return 0;
}
