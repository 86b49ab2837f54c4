// What the renderer's benchmarks share: the clock, the exit on failure,
// synthetic 4:2:0 pictures, providing them to a mixer input, and their
// FFmpeg side (error check, AVFrames of the same pictures, buffer sources).
// Each benchmark is one program of one file, so everything here is inline.
#pragma once

#include "vcontext.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

inline double vbench_seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs step(i) for i = first to first + count - 1; answers the seconds that
// took.
template <class Step> double vbench_time(int first, int count, Step &&step) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = first; i < first + count; i++)
        step(i);
    return vbench_seconds_since(start);
}

[[noreturn]] inline void vbench_fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    exit(1);
}

// A 4:2:0 picture: three tightly packed planes, chroma of half size.
struct vbench_yuv_picture {
    int width, height;
    std::vector<uint8_t> y, u, v;
};

// Ramps that differ with the seed, so that consecutive frames differ.
inline vbench_yuv_picture vbench_make_picture(int width, int height, int seed) {
    vbench_yuv_picture p;
    p.width = width;
    p.height = height;
    p.y.resize((size_t)width * height);
    p.u.resize((size_t)width * height / 4);
    p.v.resize((size_t)width * height / 4);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            p.y[(size_t)r * width + c] = (uint8_t)(16 + (c * 3 + r * 2 + seed * 37) % 219);
    for (size_t i = 0; i < p.u.size(); i++) {
        p.u[i] = (uint8_t)(64 + (i + seed * 11) % 128);
        p.v[i] = (uint8_t)(200 - (i + seed * 5) % 128);
    }
    return p;
}

// Provides the picture to mixer input `input` of the context.
inline void vbench_provide(vcontext *ctx, int input, const vbench_yuv_picture &p) {
    const vcontext_frame_desc desc = {VCONTEXT_BUFFER_YUV420, p.width, p.height, 0};
    const vcontext_frame_params params = {p.height, p.width, 1.0f};
    const void *planes[3] = {p.y.data(), p.u.data(), p.v.data()};
    if (vcontext_provide_frame(ctx, input, &desc, &params, planes) < 0)
        vbench_fail("cannot provide a frame");
}

// Exits with FFmpeg's text for a negative result.
inline void vbench_av_check(int rv, const char *what) {
    if (rv < 0) {
        char text[128];
        av_strerror(rv, text, sizeof text);
        fprintf(stderr, "%s: %s\n", what, text);
        exit(1);
    }
}

// A yuv420p AVFrame holding a copy of the picture.
inline AVFrame *vbench_av_frame_of(const vbench_yuv_picture &p) {
    AVFrame *f = av_frame_alloc();
    if (!f) vbench_fail("cannot allocate an AVFrame");
    f->format = AV_PIX_FMT_YUV420P;
    f->width = p.width;
    f->height = p.height;
    vbench_av_check(av_frame_get_buffer(f, 0), "frame buffer");
    const std::vector<uint8_t> *planes[3] = {&p.y, &p.u, &p.v};
    for (int k = 0; k < 3; k++) {
        const int w = k ? p.width / 2 : p.width, h = k ? p.height / 2 : p.height;
        for (int r = 0; r < h; r++)
            memcpy(f->data[k] + (size_t)r * f->linesize[k], planes[k]->data() + (size_t)r * w,
                   (size_t)w);
    }
    return f;
}

inline void vbench_av_frames_free(std::vector<AVFrame *> &frames) {
    for (AVFrame *f : frames)
        av_frame_free(&f);
    frames.clear();
}

// A buffer source of yuv420p frames of the size at 25 frames per second.
inline AVFilterContext *vbench_av_buffer_source(AVFilterGraph *graph, const char *name, int width,
                                                int height) {
    char args[256];
    snprintf(args, sizeof args,
             "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1:frame_rate=25/1", width,
             height, (int)AV_PIX_FMT_YUV420P);
    AVFilterContext *src = nullptr;
    vbench_av_check(avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), name, args,
                                                 nullptr, graph),
                    "buffer source");
    return src;
}

// Takes every frame the sink holds (through `scratch`); answers how many.
// The size of the last one goes to *width and *height when given.
inline int vbench_av_drain(AVFilterContext *sink, AVFrame *scratch, int *width = nullptr,
                           int *height = nullptr) {
    int n = 0;
    while (av_buffersink_get_frame(sink, scratch) >= 0) {
        n++;
        if (width) *width = scratch->width;
        if (height) *height = scratch->height;
        av_frame_unref(scratch);
    }
    return n;
}
