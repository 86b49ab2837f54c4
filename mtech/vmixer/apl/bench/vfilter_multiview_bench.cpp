// Frames per second of a 2 x 2 multiview of four 720p 4:2:0 inputs: through
// the renderer (each frame provided to its mixer input, the four painted by
// the layout filter into a 1280 x 720 image output, read back as RGBA) side
// by side with FFmpeg (each input scaled to its 640 x 360 cell, the four
// stacked by xstack and converted to RGBA) on the same frames. Prints both
// rates and their ratio.
//   vmixer_apl_multiview_bench [frames [rounds]]
#include "vbench_util.h"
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
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

enum { IN_W = 1280, IN_H = 720, OUT_W = 1280, OUT_H = 720, INPUTS = 4, PICTURES = 3, WARM_UP = 5 };

namespace {

double _renderer_fps(const std::vector<vbench_yuv_picture> &pictures, int frames) {
    vcontext *ctx = vcontext_create();
    if (!ctx) vbench_fail("no GL context");
    vrender_install();
    voutput_image *out = voutput_image_create(ctx);
    if (voutput_image_set_dimension(out, OUT_W, OUT_H) < 0) vbench_fail("output size refused");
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
    auto step = [&](int i) {
        for (int k = 0; k < INPUTS; k++)
            vbench_provide(ctx, k, pictures[(i + k) % PICTURES]);
        voutput_image_paint(out, i * 40);
        voutput_image_read_pixels(out, rgba.data());
    };
    for (int i = 0; i < WARM_UP; i++)
        step(i);
    const double fps = frames / vbench_time(0, frames, step);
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

// The same multiview through libavfilter: scale each input to its cell,
// xstack the four, convert to RGBA.
double _xstack_fps(const std::vector<vbench_yuv_picture> &pictures, int frames) {
    AVFilterGraph *graph = avfilter_graph_alloc();
    AVFilterContext *src[INPUTS], *sink = nullptr;
    char args[256];
    for (int k = 0; k < INPUTS; k++)
        src[k] = vbench_av_buffer_source(graph, ("in" + std::to_string(k)).c_str(), IN_W, IN_H);
    vbench_av_check(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                                 nullptr, nullptr, graph),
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
    vbench_av_check(avfilter_graph_parse_ptr(graph, desc.c_str(), &inputs, &outputs, nullptr),
                    "parse");
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    vbench_av_check(avfilter_graph_config(graph, nullptr), "graph");

    std::vector<AVFrame *> av;
    for (const vbench_yuv_picture &p : pictures)
        av.push_back(vbench_av_frame_of(p));
    AVFrame *result = av_frame_alloc();
    int got = 0, width = 0, height = 0;
    auto step = [&](int i) {
        for (int k = 0; k < INPUTS; k++) {
            AVFrame *f = av[(i + k) % PICTURES];
            f->pts = i;
            vbench_av_check(av_buffersrc_add_frame_flags(src[k], f, AV_BUFFERSRC_FLAG_KEEP_REF),
                            "push");
        }
        got += vbench_av_drain(sink, result, &width, &height);
    };
    for (int i = 0; i < WARM_UP; i++)
        step(i);
    const int warm = got;
    const double seconds = vbench_time(WARM_UP, frames, step);
    const int produced = got - warm;
    fprintf(stderr, "xstack produced %d frames of %dx%d in the timed run\n", produced, width,
            height);
    av_frame_free(&result);
    vbench_av_frames_free(av);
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
    std::vector<vbench_yuv_picture> pictures;
    for (int i = 0; i < PICTURES; i++)
        pictures.push_back(vbench_make_picture(IN_W, IN_H, i));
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
