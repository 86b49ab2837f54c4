// A mixer graph painted by the movie writer's pulls into a real movie: the
// movie is checked with ffprobe and decoded with ffmpeg, and every frame is
// compared with the picture the graph paints at the pull's mixer time.
#include "gl_test_util.h"
#include "kv_fixture.h"
#include "kv_temp.h"
#include "mio_mwriter.h"
#include "mio_mwriter_avf.h"
#include "vfilter_transitions.h"
#include "voutput_mwriter.h"
#include "vrender_test_util.h"
#include "vsource.h"

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace vrender_test;

namespace {

constexpr int W = 320, H = 180, FPS = 30, FRAMES = 36;
constexpr int INPUT = 3;
constexpr int32_t START_MS = 10000; // the mixer's clock is not the movie's
constexpr float FADE_S = 0.6f;
// Colour error a pixel of a flat area may have after the BGRA to 4:2:0
// conversion, H.264 at its default quality and the decoder's conversion
// back to RGB.
constexpr int CODEC_TOL = 10;
// Pixels this close to the quadrant edges are left out: the chroma of 4:2:0
// and the codec's blocks mix the colours of both sides there.
constexpr int EDGE = 8;

const rgba GEN = {40, 90, 200, 255};

int32_t mixer_ms(int i) {
    return START_MS + i * 1000 / FPS;
}
int64_t media_us(int i) {
    return int64_t(i) * 1000000 / FPS;
}

struct temp_dir {
    std::string path = gl_test_tmpdir("vmixer-movie");
    ~temp_dir() {
        if (!path.empty()) std::system(("rm -rf " + kv_shell_quote(path)).c_str());
    }
};

struct obj_releaser {
    void operator()(void *o) const { cwu_obj_release(o); }
};

// The memory output; the source is cleared before the last release.
struct cv_output {
    voutput_cv *me;
    explicit cv_output(vcontext *ctx) : me(voutput_cv_create(ctx)) {}
    ~cv_output() {
        me->z.clear_source(&me->z);
        cwu_obj_release(me);
    }
    cv_output(const cv_output &) = delete;
    cv_output &operator=(const cv_output &) = delete;
};

void set_int(vfilter *f, const vfilter_type &type, int32_t id, int32_t value) {
    for (int32_t k = 0; k < type.def_count; k++)
        if (type.defs[k]->prop_id == id) {
            vfilter_set_prop(f, type.defs[k], &value);
            return;
        }
    ADD_FAILURE() << "no property " << id << " in " << type.name;
}

std::map<std::string, std::string> probe_video(const std::string &path) {
    std::istringstream in(kv_run_capture(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 " +
        kv_shell_quote(path)));
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// ffmpeg's decoding of the video as RGB pictures, one per frame in the file.
std::vector<picture> decode_rgb(const std::string &path) {
    const std::string raw =
        kv_run_capture("ffmpeg -v error -nostdin -i " + kv_shell_quote(path) +
                       " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    const size_t frame = size_t(W) * H * 3;
    std::vector<picture> out;
    for (size_t at = 0; at + frame <= raw.size(); at += frame) {
        picture p;
        p.width = W;
        p.height = H;
        p.px.resize(size_t(W) * H * 4);
        for (size_t k = 0; k < size_t(W) * H; k++) {
            memcpy(&p.px[k * 4], &raw[at + k * 3], 3);
            p.px[k * 4 + 3] = 255;
        }
        out.push_back(std::move(p));
    }
    EXPECT_EQ(raw.size() % frame, 0u) << "a partial frame in ffmpeg's output";
    return out;
}

uint8_t mix(uint8_t a, uint8_t b, float p) {
    return (uint8_t)std::lround(a * (1 - p) + b * p);
}
rgba mix(const rgba &a, const rgba &b, float p) {
    return {mix(a.r, b.r, p), mix(a.g, b.g, p), mix(a.b, b.b, p), 255};
}

// The fade's progress at frame i: started by the first pull, over after 18
// of the 36 frames.
float progress(int i) {
    const float p = float(mixer_ms(i) - mixer_ms(0)) / (FADE_S * 1000.0f);
    return p < 1.0f ? p : 1.0f;
}

} // namespace

TEST(MixerPull, ACrossFadeFromAGeneratorToAnInputReachesTheMovieUpright) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.path + "/mix.mov";

    // The graph: a cross-fade from a generator's colour (tree 0) to an input
    // showing the four-quadrant picture (tree 1).
    cv_output out(ctx);
    voutput *o = &out.me->z;
    vgen *gen = vgen_create(o);
    set_int(&gen->z.z, vfilter_type_gen, VFILTER_P_BG_COLOR, color(GEN.r, GEN.g, GEN.b));
    vinput *input = vinput_create(o, INPUT);
    vfilter *fade = vfilter_cross_fade_create(o);
    fade->put_input(fade, 0, &gen->z.z);
    fade->put_input(fade, 1, &input->z.z);
    cwu_obj_release(gen);
    cwu_obj_release(input);
    fade->set_duration(fade, FADE_S);
    o->set_source(o, fade);
    cwu_obj_release(fade);
    const std::vector<uint8_t> quadrants = quadrant_rgb(W, H);
    const vcontext_frame_desc desc = {VCONTEXT_BUFFER_RGB, W, H, 0};
    const vcontext_frame_params params = {H, W, 1.0f};
    const void *planes[] = {quadrants.data()};
    ASSERT_EQ(vcontext_provide_frame(ctx, INPUT, &desc, &params, planes), 0);
    fade->start(fade);

    std::unique_ptr<mio_mwriter_avf, obj_releaser> writer(mio_mwriter_avf_create(path.c_str()));
    mio_mwriter *w = &writer->z;
    w->set_frame_size(w, W, H);
    w->set_video_frame_rate(w, FPS, true);
    w->set_video_enabled(w, true);
    w->set_audio_enabled(w, false);
    ASSERT_TRUE(w->start(w));
    // The writer pulls on a thread of its own, as a recording does.
    const mio_mwriter_mixer_output pull = voutput_cv_mixer_output(out.me);
    std::thread puller([&] {
        for (int i = 0; i < FRAMES; i++)
            mio_mwriter_avf_pull_frame_from_mixer(writer.get(), &pull, mixer_ms(i), media_us(i));
    });
    puller.join();
    EXPECT_EQ(w->get_readiness(w) & MIO_MWRITER_VIDEO_BUSY, 0);
    w->close_sync(w);

    std::map<std::string, std::string> probe = probe_video(path);
    EXPECT_EQ(probe["codec_name"], "h264");
    EXPECT_EQ(probe["width"], std::to_string(W));
    EXPECT_EQ(probe["height"], std::to_string(H));
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(FRAMES));

    const std::vector<picture> frames = decode_rgb(path);
    ASSERT_EQ(frames.size(), size_t(FRAMES));
    // Each quadrant's inside, top left first: red, green, then blue and white
    // below them. A picture upside down or mirrored puts another colour into
    // every quadrant, one with red and blue exchanged into two of them.
    const int mx = W / 2, my = H / 2;
    const struct {
        int x0, y0, x1, y1;
        rgba c;
    } quads[] = {{EDGE, EDGE, mx - EDGE, my - EDGE, {255, 0, 0, 255}},
                 {mx + EDGE, EDGE, W - EDGE, my - EDGE, {0, 255, 0, 255}},
                 {EDGE, my + EDGE, mx - EDGE, H - EDGE, {0, 0, 255, 255}},
                 {mx + EDGE, my + EDGE, W - EDGE, H - EDGE, {255, 255, 255, 255}}};
    for (int i = 0; i < FRAMES; i++) {
        const float p = progress(i);
        for (const auto &q : quads) {
            const rgba want = mix(GEN, q.c, p);
            EXPECT_EQ(frames[i].count_off(q.x0, q.y0, q.x1, q.y1, want, CODEC_TOL), 0)
                << "frame " << i << " at progress " << p << ": " << frames[i].at(q.x0, q.y0)
                << " want " << want;
        }
    }
    // At the fade's start the generator's colour fills the whole frame.
    EXPECT_EQ(frames[0].count_off(0, 0, W, H, GEN, CODEC_TOL), 0) << frames[0].at(0, 0);
}
