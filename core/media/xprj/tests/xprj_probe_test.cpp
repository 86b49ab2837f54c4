// Resolution of the assets through the default resolver over a real media
// library in a temporary media folder, and the probe of their files,
// checked against ffprobe and exiftool on the same files.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "cwutil_file.h"
#include "media_folder.h"
#include "media_metadata.h"
#include "mio_areader.h"
#include "mio_vreader_avf.h"
#include "xprj_support.h"

using namespace xprj_test;

namespace {

// Runs ffprobe on one selection of streams and turns its "key=value" lines into a map. Stream and
// format entries share that map, so a name printed by both keeps the later value. A key that was
// not printed reads as an empty string through operator[], which atoi turns into 0 in the
// comparisons below.
std::map<std::string, std::string> ffprobe(const std::string &path, const char *stream, const char *entries) {
    std::string out = fixture::run("ffprobe -v error -select_streams " + std::string(stream) +
                                   " -show_entries " + entries + " -of default=noprint_wrappers=1 " +
                                   fixture::quote(path));
    std::map<std::string, std::string> m;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        // Only the first '=' splits the line, so a value may hold more of them: "TAG:title=a=b"
        // becomes title with "a=b".
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq);
            if (key.rfind("TAG:", 0) == 0) key = key.substr(4);
            m[key] = line.substr(eq + 1);
        }
        pos = end + 1;
    }
    return m;
}

// What the done callback reports back. The fields are atomic because the callback and the waiting
// test may run on different threads.
struct Resolved {
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> before_return{false};
};

void on_done(void *context) {
    auto *r = static_cast<Resolved *>(context);
    // The early-call flag is set before the count goes up: resolve() stops waiting as soon as
    // calls is above 0, and the test reads before_return after that.
    if (!r->returned.load()) r->before_return.store(true);
    r->calls.fetch_add(1);
}

// Resolves the project's assets on a serial queue, pumping the main queue.
bool resolve(xprj *p, url_resolver *resolver, Resolved *r) {
    pdispatch_queue *q = pdispatch_queue_create("xprj-test");
    struct Start {
        xprj *p;
        url_resolver *resolver;
        Resolved *r;
    } start{p, resolver, r};
    // Called on the queue, as the export does.
    pdispatch_sync_f(q, &start, [](void *c) {
        auto *s = static_cast<Start *>(c);
        xprj_resolve_asset_urls(s->p, s->resolver, pdispatch_get_current_queue(), s->r, on_done);
        // Set in the same block, right after the call. A done callback made from inside
        // xprj_resolve_asset_urls would still find it false and record itself in before_return.
        s->r->returned.store(true);
    });
    // The wait ends at the first done call, or gives false when the time limit passes. drain_main
    // then runs what is left on the main queue, so a repeated callback from there is counted
    // before the test expects exactly one.
    bool ok = pdispatch_main_run_until([&] { return r->calls.load() > 0; }, 60000);
    drain_main();
    pdispatch_release(q);
    return ok;
}

class Probe : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_dir();
        // The name between '#' and the extension is the mid a journal uses: #cam.mov answers mid
        // "cam". The rescan comes last so that the library finds the files already written.
        ASSERT_TRUE(make_medium("#cam.mov", "movie"));
        ASSERT_TRUE(make_medium("#voice.mov", "movie", {"video=0"}));
        ASSERT_TRUE(make_medium("#snd.caf", "caf"));
        ASSERT_TRUE(make_medium("#pic.JPG", "jpeg", {"orientation=6"}));
        ASSERT_TRUE(make_medium("#logo.png", "png"));
        ASSERT_TRUE(rescan_library());
    }
};

TEST_F(Probe, AssetsOfTheLibraryAreResolvedAndMeasuredAsFfprobeAndExiftoolSee) {
    TempDir dir;
    std::string path = dir.write(
        "j.qvjrnl",
        journal("<refstart refts=\"0\"/>\n<mstart angle=\"1\" mid=\"cam\"/>\n<mstart angle=\"2\" mid=\"voice\"/>\n"
                "<mstart angle=\"3\" mid=\"snd\"/>\n<mstart angle=\"4\" mid=\"unknown\"/>\n"
                "<first><video><flt name=\"image\"><props><key>image</key><image src=\"mid:pic\"/></props>"
                "</flt></video></first>\n"
                "<switch refts=\"5\"><video><dest><flt name=\"image\"><props><key>image</key>"
                "<image src=\"mid:logo\"/></props></flt></dest></video></switch>\n"));
    xprj *p = xprj_create();
    ASSERT_EQ(xprj_load_journal(p, path.c_str()), 0);
    ASSERT_EQ(p->assets->count, 6);
    Resolved r;
    ASSERT_TRUE(resolve(p, nullptr, &r));
    EXPECT_EQ(r.calls.load(), 1);
    EXPECT_FALSE(r.before_return.load());
    xprj_probe_assets(p);

    // The movie with both tracks.
    const std::string cam = media_dir() + "/#cam.mov";
    xprj_asset *a = find_asset(p, "cam");
    EXPECT_EQ(a->kind, XPRJ_KIND_MOVIE);
    EXPECT_TRUE(a->has_audio);
    EXPECT_TRUE(a->has_video);
    auto v = ffprobe(cam, "v:0", "stream=width,height:format=duration");
    auto au = ffprobe(cam, "a:0", "stream=sample_rate,duration_ts,time_base");
    EXPECT_EQ(a->width, atoi(v["width"].c_str()));
    EXPECT_EQ(a->height, atoi(v["height"].c_str()));
    EXPECT_EQ(a->natural_width, 64.0f);
    EXPECT_EQ(a->display_height, 48.0f);
    EXPECT_EQ(a->rotation, 0);
    EXPECT_EQ(a->audio_sample_rate, atoi(au["sample_rate"].c_str()));
    // With a time base of 1/rate, one tick of duration_ts is one sample frame, so it compares
    // directly with audio_frames. In another time base the next check would compare different
    // units, hence the ASSERT.
    ASSERT_EQ(au["time_base"], "1/" + au["sample_rate"]);
    EXPECT_EQ(a->audio_frames, atoll(au["duration_ts"].c_str()));
    // The video probe's duration replaces the audio's.
    EXPECT_NEAR(static_cast<double>(a->duration), strtod(v["duration"].c_str(), nullptr) * 1e6, 50000);

    // A movie without a picture is measured for its sound only.
    a = find_asset(p, "voice");
    const std::string voice = media_dir() + "/#voice.mov";
    au = ffprobe(voice, "a:0", "stream=sample_rate,duration_ts");
    EXPECT_EQ(a->kind, XPRJ_KIND_MOVIE);
    EXPECT_TRUE(a->has_audio);
    EXPECT_FALSE(a->has_video);
    EXPECT_EQ(a->audio_frames, atoll(au["duration_ts"].c_str()));
    // No picture means no video duration to replace this one, so it must be the frame count over
    // the rate, rounded to a microsecond.
    EXPECT_EQ(a->duration, std::llround(a->audio_frames * 1e6 / a->audio_sample_rate));

    // The CAF file: 0.2 s at 48 kHz, 9600 frames.
    a = find_asset(p, "snd");
    au = ffprobe(media_dir() + "/#snd.caf", "a:0", "stream=sample_rate,duration_ts");
    EXPECT_EQ(a->kind, XPRJ_KIND_CAF);
    EXPECT_TRUE(a->has_audio);
    EXPECT_FALSE(a->has_video);
    EXPECT_EQ(a->audio_sample_rate, 48000);
    EXPECT_EQ(a->audio_frames, atoll(au["duration_ts"].c_str()));
    EXPECT_EQ(a->duration, 200000);

    // The JPEG turned by its EXIF orientation 6 (90 degrees): 64 x 48 pixels
    // shown 48 x 64; the upper-case extension counts.
    a = find_asset(p, "pic");
    const std::string pic = media_dir() + "/#pic.JPG";
    // Confirms first that the file really carries orientation 6; -n prints the number and -s3 the
    // bare value. Otherwise a failed rotation check could be the fixture's doing.
    EXPECT_EQ(fixture::run("exiftool -s3 -n -Orientation " + fixture::quote(pic)), "6");
    EXPECT_EQ(a->kind, XPRJ_KIND_JPEG);
    EXPECT_TRUE(a->has_video);
    EXPECT_EQ(a->rotation, 90);
    EXPECT_EQ(a->width, atoi(fixture::run("exiftool -s3 -ImageWidth " + fixture::quote(pic)).c_str()));
    EXPECT_EQ(a->height, 48);
    EXPECT_EQ(a->display_width, 48.0f);
    EXPECT_EQ(a->display_height, 64.0f);

    a = find_asset(p, "logo");
    EXPECT_EQ(a->kind, XPRJ_KIND_PNG);
    EXPECT_EQ(a->width, 64);
    EXPECT_EQ(a->display_width, 64.0f);
    EXPECT_EQ(a->rotation, 0);

    // A mid the library does not know stays unprobed.
    a = find_asset(p, "unknown");
    EXPECT_EQ(a->kind, XPRJ_KIND_NONE);
    EXPECT_FALSE(a->has_audio || a->has_video);
    // resolve() succeeded above although this asset got no URL, so a mid that cannot be found must
    // still count as answered.
    EXPECT_EQ(url_holder_resolved_url(a->holder), nullptr);
    cwu_obj_release(p);
}

// A resolver whose holders answer at once with a file URL of the mid.
url_holder *_prepare_at_once(url_resolver *, const char *url) {
    // Skips the four characters of "mid:", so "mid:m1" names m1.mov in a folder that does not
    // exist. The URL has to be at least that long.
    std::string u = "file:///nonexistent/kv/" + std::string(url + 4) + ".mov";
    return _url_holder_create(u.c_str());
}

TEST_F(Probe, DoneRunsOnceAfterTheCallEvenWhenHoldersAnswerAtOnce) {
    // Zero assets leave no holder to answer, so done must come from the call itself. With three, a
    // holder can answer before the next one is started, and a count of pending holders that
    // reached zero in between would report done early or more than once.
    for (int assets : {0, 3}) {
        SCOPED_TRACE(assets);
        url_resolver *fake = static_cast<url_resolver *>(cwu_obj_alloc(sizeof(url_resolver), "fake"));
        url_resolver_init(fake);
        fake->prepare = _prepare_at_once;
        xprj *p = xprj_create();
        for (int i = 0; i < assets; i++) {
            xprj_asset *a = xprj_asset_create();
            a->mid = strdup(("m" + std::to_string(i)).c_str());
            a->index = i;
            cwu_obj_list_add(p->assets, a);
            cwu_obj_release(a);
        }
        Resolved r;
        ASSERT_TRUE(resolve(p, fake, &r));
        EXPECT_EQ(r.calls.load(), 1);
        EXPECT_FALSE(r.before_return.load());
        // Files that do not exist leave the assets unprobed.
        xprj_probe_assets(p);
        for (int i = 0; i < assets; i++) {
            auto *a = static_cast<xprj_asset *>(p->assets->items[i]);
            // Nothing can be opened here, so the kind must come from the name's .mov ending alone.
            EXPECT_EQ(a->kind, XPRJ_KIND_MOVIE);
            EXPECT_FALSE(a->has_audio || a->has_video);
            EXPECT_EQ(a->duration, 0);
        }
        // One reference for the test: the resolutions gave theirs back.
        EXPECT_EQ(p->z.counter.load(), 1);
        cwu_obj_release(p);
        cwu_obj_release(fake);
    }
}

// The asset of a movie as the audio reader, the library's metadata and the
// video reader measure it, each opening the file on its own.
xprj_asset *measured_by_readers(const std::string &path) {
    // The caller owns the returned asset. The audio reader goes first and the video reader last
    // because both write duration and the picture's value must win; a file that a reader cannot
    // open leaves that reader's fields at zero.
    xprj_asset *a = xprj_asset_create();
    mio_areader *ar = mio_areader_create();
    ar->set_path(ar, path.c_str());
    if (ar->open(ar) == 0) {
        a->has_audio = true;
        a->audio_sample_rate = ar->get_sample_rate(ar);
        a->audio_frames = ar->get_sample_count(ar);
        a->duration =
            a->audio_sample_rate > 0
                ? std::llround(static_cast<double>(a->audio_frames) / a->audio_sample_rate * 1e6)
                : 0;
        ar->close(ar);
    }
    cwu_obj_release(ar);
    media_metadata *meta = _read_qtf_metadata(path.c_str());
    // Missing metadata counts as having a picture, so the video reader still tries the file. With
    // a type outside this list it is not opened, even if the file holds a video track.
    bool picture = !meta || meta->type == MEDIA_TYPE_VIDEO ||
                   meta->type == MEDIA_TYPE_VIDEO_AUDIO || meta->type == MEDIA_TYPE_SOURCE_VIDEO ||
                   meta->type == MEDIA_TYPE_SOURCE_VIDEO_AUDIO ||
                   meta->type == MEDIA_TYPE_COMPOSITION || meta->type == MEDIA_TYPE_LIVE;
    media_metadata_destroy(meta);
    if (picture) {
        mio_vreader *vr = reinterpret_cast<mio_vreader *>(mio_vreader_avf_create());
        vr->set_path(vr, path.c_str());
        if (vr->open(vr) == 0) {
            a->has_video = true;
            vr->get_pic_size(vr, &a->width, &a->height);
            vr->get_isomorphic_size(vr, &a->natural_width, &a->natural_height);
            a->rotation = vr->get_rotation(vr);
            a->duration = vr->get_duration(vr);
            vr->close(vr);
        }
        cwu_obj_release(vr);
    }
    return a;
}

// One line of text for the fields that both ways of measuring fill in. The display size and the
// kind are left out, since measured_by_readers does not set them.
std::string describe_probe(const xprj_asset *a) {
    char line[256];
    snprintf(line, sizeof line,
             "audio=%d rate=%d frames=%lld video=%d %dx%d natural=%gx%g rotation=%d duration=%lld",
             a->has_audio, a->audio_sample_rate, static_cast<long long>(a->audio_frames),
             a->has_video, a->width, a->height, a->natural_width, a->natural_height, a->rotation,
             static_cast<long long>(a->duration));
    return line;
}

// The export opens each movie once: what it reads from the headers is what
// the readers, each opening the file again, measure.
TEST_F(Probe, MoviesAreMeasuredInOneOpenAsTheReadersMeasureThem) {
    struct Movie {
        const char *name;
        std::initializer_list<std::string> opts;
    } movies[] = {
        {"#hp-av.mov", {}},
        {"#hp-long.mov", {"seconds=3.3"}},
        // Joined by stream copy: the sound's edit ends past its samples.
        {"#hp-joined.mov", {"seconds=2", "repeat=9"}},
        {"#hp-v.mov", {"audio=0"}},
        {"#hp-a.mov", {"video=0"}},
        {"#hp-live.mov", {"key.com.ambervox.media-type=live"}},
        {"#hp-fake.mov", {"key.com.ambervox.fake-video=1"}},
        {"#hp-snd.mp4", {"video=0", "key.com.ambervox.media-type=source"}},
    };
    for (const Movie &m : movies) {
        SCOPED_TRACE(m.name);
        std::string path = media_dir() + "/" + m.name;
        ASSERT_TRUE(fixture::make(path, "movie", m.opts));
        xprj *p = xprj_create();
        xprj_asset *a = xprj_asset_create();
        a->mid = strdup("m");
        char *url = cwu_apl_path_to_file_url(path.c_str());
        // The holder is made by hand with its URL already known, so this test needs neither a
        // library rescan nor a resolve step before probing.
        a->holder = _url_holder_create(url);
        free(url);
        cwu_obj_list_add(p->assets, a);
        xprj_probe_assets(p);
        xprj_asset *readers = measured_by_readers(path);
        EXPECT_EQ(a->kind, XPRJ_KIND_MOVIE);
        EXPECT_EQ(describe_probe(a), describe_probe(readers));
        cwu_obj_release(readers);
        // Unlike in the test above, a was not released right after it was added, as it is still
        // read here; its own reference and the list's are given back separately.
        cwu_obj_release(a);
        cwu_obj_release(p);
    }
}

} // namespace
