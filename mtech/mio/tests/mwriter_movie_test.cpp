/*
 * Writes movies through the generic writer and reads them back with ffprobe, ffmpeg and the own
 * readers. Settings and metadata come first, then start, then pictures and audio go in through
 * separate pushables or are pulled from a mixer callback, and the file is probed after the close.
 * The tests cover encoder settings, fragmented movies, audio repair, picture durations, alignment
 * of sound and picture, buffer ownership and failing writers. Pictures are converted and encoded
 * behind the pushes, so a test that counts or compares them closes the writer first.
 */
#include <gtest/gtest.h>

#include "mio_mwriter.h"
#include "mio_mwriter_avf.h"
#include "mio_qtf_hold.h"
#include "mio_test_util.h"
#include "mwriter_test_util.h"

#include "mio_vreader_avf.h"
#include "pmedia_movie_writer.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>

namespace {

// Width and height are both multiples of 16, the macroblock size of H.264.
constexpr int W = 160, H = 96, FPS = 30, RATE = 48000;

// Holds one recording with its folder, writer and pushables. Declaration order matters, as the
// writer is created from path and path from dir.
struct MovieRun {
    MwTempDir dir;
    std::string path;
    MwWriter w;
    mflow_vpushable *video = nullptr;
    mflow_pcm_pushable *audio = nullptr;
    mflow_atime_ref ref;

    // Applies the settings common to the tests. Video and audio stay off until a test enables
    // them, and a test can still override a setting before start.
    explicit MovieRun(const char *name = "out.mov")
        : path(dir / name), w(mio_mwriter_create(path.c_str())) {
        w->set_frame_size(w.get(), W, H);
        w->set_audio_sample_rate(w.get(), RATE);
        w->set_video_frame_rate(w.get(), FPS, true);
        w->put_metadata_utf8_str(w.get(), "com.ambervox.media-id", "m42");
        w->put_metadata_utf8_str(w.get(), "com.ambervox.channel", "3");
        mflow_atime_ref_init(&ref, 0, RATE);
    }
    // Creates both pushables even when only one kind of input is enabled. When the writer fails to
    // start, both stay null and finish() must not be called.
    bool start() {
        if (!w->start(w.get())) return false;
        video = w->new_video_pushable(w.get());
        video->begin(video);
        audio = w->new_audio_pushable(w.get());
        mflow_pcm_def def = {true};
        audio->begin(audio, &def, &ref, 0);
        return true;
    }
    // Pushes count pictures beginning at number first. The number decides both pattern and time,
    // so successive calls can continue one sequence.
    void frames(int first, int count) {
        for (int i = first; i < first + count; i++) {
            pmedia_video_frame *f = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, W, H);
            // Rows are addressed by stride, which may be larger than the W * 4 bytes of a BGRA
            // row. The value wraps at 256 and shifts by 11 with each picture, so neighbours
            // differ.
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W * 4; x++)
                    f->planes[0][y * f->strides[0] + x] = uint8_t(x * 3 + y * 5 + i * 11);
            // Times are truncated to whole microseconds: picture 1 lies at 33333 and picture 3 at
            // 100000.
            video->push_cv_frame(video, int64_t(i) * 1000000 / FPS, f);
            // Gives up only the producer's reference; the writer keeps its own for as long as it
            // still has to read the picture.
            pmedia_video_frame_release(f);
        }
    }
    // Both pushables are ended and released before the close, which then completes the file.
    void finish() {
        video->end(video);
        audio->end(audio);
        cwu_obj_release(video);
        cwu_obj_release(audio);
        w->close_sync(w.get());
    }
};

// Returns a copy of the value, made before the reader goes away. A failed open and a missing key
// give different texts, so a failing comparison shows which of them happened.
std::string own_reader_metadata(const std::string &path, const char *key) {
    _mio_qtf_reader_ptr r(qtf_reader_file_create());
    if (qtf_reader_file_open(r.get(), path.c_str()) != 0) return "(no open)";
    const char *v = qtf_reader_get_metadata(&r->z, key);
    return v ? v : "(none)";
}

// Gives one line per video packet with its time and flags, where a K marks a key frame. Other
// tests use just the number of lines as the picture count.
std::vector<std::string> key_frames(const std::string &path) {
    return mio_probe_lines("ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags "
                           "-of csv=p=0 " +
                           kv_shell_quote(path));
}

// Counts atoms of one type at the top level only: it hops from header to header by the size field
// and never looks inside. An unreadable file gives -1.
int count_atoms(const std::string &path, const char *type) {
    std::vector<uint8_t> bytes;
    if (!kv_read_file(path, &bytes)) return -1;
    int n = 0;
    // Needs eight bytes left, four for the size and four for the type, so a cut-off header at the
    // end is not read.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint64_t size =
            uint64_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        // A size below 8 cannot cover its own header. Sizes 0 and 1 have special meanings in the
        // format and end the walk too, so the loop cannot stand still.
        if (size < 8) break;
        if (memcmp(&bytes[at + 4], type, 4) == 0) n++;
        at += size;
    }
    return n;
}

TEST(MovieWriter, H264SettingsMetadataAndAacReachTheFile) {
    MovieRun run;
    run.w->set_video_enabled(run.w.get(), true);
    run.w->set_audio_enabled(run.w.get(), true);
    run.w->set_audio_encoding(run.w.get(), MIO_MWRITER_AUDIO_AAC);
    // Profile 77 is H.264 Main, which ffprobe confirms below.
    run.w->set_video_profile(run.w.get(), 77);
    run.w->set_frame_reordering(run.w.get(), false);
    // With a key frame every 10 pictures, the 45 pictures have them at 0, 10, 20, 30 and 40. The
    // loop below also fails on a key frame anywhere else.
    run.w->set_video_gop_length(run.w.get(), 10);
    run.w->set_pixel_aspect_ratio(run.w.get(), 0.9f);
    ASSERT_TRUE(run.start());
    run.frames(0, 45);
    // 75 blocks of 960 samples make 72,000, the same 1.5 s as 45 pictures at 30 per second.
    for (int64_t p = 0; p < RATE * 3 / 2; p += 960)
        mw_push(run.audio, p, 960, true);
    run.finish();

    auto v = mio_probe(run.path, "v",
                       "stream=codec_name,profile,has_b_frames,sample_aspect_ratio,width,height");
    EXPECT_EQ("h264", v["codec_name"]);
    EXPECT_EQ("Main", v["profile"]);
    EXPECT_EQ("0", v["has_b_frames"]);
    int32_t h = 0, vs = 0;
    cwu_media_par_to_ratio(0.9f, &h, &vs);
    // ffprobe's ratio is compared as text, so the expected one is reduced to lowest terms first.
    const int32_t g = std::gcd(h, vs);
    EXPECT_EQ(std::to_string(h / g) + ":" + std::to_string(vs / g), v["sample_aspect_ratio"]);
    EXPECT_EQ("160", v["width"]);
    auto packets = key_frames(run.path);
    ASSERT_EQ(45u, packets.size());
    for (size_t i = 0; i < packets.size(); i++)
        EXPECT_EQ(i % 10 == 0, packets[i].find('K') != std::string::npos) << i << packets[i];
    auto a = mio_probe(run.path, "a", "stream=codec_name,profile,channels,sample_rate");
    EXPECT_EQ("aac", a["codec_name"]);
    EXPECT_EQ("LC", a["profile"]);
    EXPECT_EQ("2", a["channels"]);
    EXPECT_EQ("48000", a["sample_rate"]);
    auto tags = mio_probe(run.path, "v", "format_tags");
    EXPECT_EQ("m42", tags["TAG:com.ambervox.media-id"]);
    // The run never puts this key; the writer adds it by itself.
    EXPECT_EQ("AmberVox", tags["TAG:com.apple.quicktime.software"]);
    EXPECT_EQ("m42", own_reader_metadata(run.path, "com.ambervox.media-id"));
    EXPECT_EQ("3", own_reader_metadata(run.path, "com.ambervox.channel"));
    EXPECT_EQ("AmberVox", own_reader_metadata(run.path, "com.apple.quicktime.software"));
}

TEST(MovieWriter, FragmentedRotatedMovieWithReorderingKeepsItsMetadataReadable) {
    MovieRun run;
    run.w->set_video_enabled(run.w.get(), true);
    run.w->set_video_profile(run.w.get(), 100);
    run.w->set_video_orientation(run.w.get(), 180);
    // Half a second at 30 pictures per second is 15 pictures, so 90 pictures need at least 6 key
    // frames.
    run.w->set_video_gop_duration(run.w.get(), 0.5f);
    run.w->set_fragment_interval(run.w.get(), 1.0f);
    ASSERT_TRUE(run.start());
    // Readable with its metadata while it is being written.
    EXPECT_EQ("m42", own_reader_metadata(run.path, "com.ambervox.media-id"));
    run.frames(0, 3 * FPS);
    run.finish();

    auto v = mio_probe(run.path, "v", "stream=profile,has_b_frames");
    EXPECT_EQ("High", v["profile"]);
    // Reordering was not switched off here, unlike in the test above, so the High profile stream
    // uses B-frames.
    EXPECT_NE("0", v["has_b_frames"]);
    auto rot = mio_probe_lines("ffprobe -v error -select_streams v:0 -show_entries "
                               "stream_side_data=rotation -of csv=p=0 " +
                               kv_shell_quote(run.path));
    ASSERT_FALSE(rot.empty());
    // Half a turn is the same in either direction, so both signs are accepted.
    EXPECT_TRUE(rot[0] == "180" || rot[0] == "-180") << rot[0];
    auto packets = key_frames(run.path);
    int keys = 0;
    for (const std::string &p : packets)
        keys += p.find('K') != std::string::npos;
    EXPECT_GE(keys, 6); // every 15 frames at most
    // One fragment a second (the last one may be short).
    const int moofs = count_atoms(run.path, "moof");
    EXPECT_GE(moofs, 3);
    EXPECT_LE(moofs, 4);
    // Closing a fragmented movie must not lose the metadata that was readable while recording.
    EXPECT_EQ("m42", own_reader_metadata(run.path, "com.ambervox.media-id"));
    EXPECT_EQ("m42", mio_probe(run.path, "v", "format_tags")["TAG:com.ambervox.media-id"]);
}

// Real-time PCM: gap fill, overlap trimmed, mono into stereo, checked
// against ffmpeg's decoding.
TEST(MovieWriter, RealtimeAudioFillsGapsTrimsOverlapsAndDuplicatesMono) {
    MovieRun run;
    run.w->set_audio_enabled(run.w.get(), true);
    run.w->set_realtime(run.w.get(), true);
    ASSERT_TRUE(run.start());
    // The cast reaches the implementation's position counter, which shows after each push how far
    // the track has been written.
    auto *me = reinterpret_cast<mio_mwriter_avf *>(run.w.get());
    std::vector<float> left, right;
    auto expect_seg = [&](int64_t p, int n, bool stereo) {
        for (int i = 0; i < n; i++) {
            left.push_back(mw_sample(0, p + i));
            right.push_back(mw_sample(stereo ? 1 : 0, p + i));
        }
    };
    mw_push(run.audio, 0, 1024, true);
    expect_seg(0, 1024, true);
    mw_push(run.audio, 2048, 1024, false); // a gap of 1024: filled, then mono
    left.insert(left.end(), 1024, 0.0f);
    right.insert(right.end(), 1024, 0.0f);
    expect_seg(2048, 1024, false);
    // The mono segment begins at 2048 and adds 1024, with the gap before it already filled.
    EXPECT_EQ(3072, me->_audio_next_pos);
    mw_push(run.audio, 3000, 1024, true); // overlap of 72: the rest written
    // The push covers 3000 to 4023 and the track reached 3072, so 72 samples are cut and 952
    // written.
    expect_seg(3072, 952, true);
    mw_push(run.audio, 14024, 1024, true); // gap of 10000: 4096 filled, segment dropped
    left.insert(left.end(), 4096, 0.0f);
    right.insert(right.end(), 4096, 0.0f);
    // Filling stops at 4096 samples, so the track ends at 8120 and not at the segment's position
    // of 14024.
    EXPECT_EQ(4024 + 4096, me->_audio_next_pos);
    run.finish();

    EXPECT_EQ("pcm_s16le", mio_probe(run.path, "a", "stream=codec_name")["codec_name"]);
    std::vector<float> pcm = mio_ffmpeg_pcm(run.path);
    ASSERT_EQ(left.size() * 2, pcm.size());
    for (size_t i = 0; i < left.size(); i++) {
        // Exact equality through a 16-bit track works only while mw_sample gives values that 16
        // bits can hold exactly. Another generator would need a tolerance here.
        ASSERT_EQ(left[i], pcm[2 * i]) << i;
        ASSERT_EQ(right[i], pcm[2 * i + 1]) << i;
    }
}

TEST(MovieWriter, AudioAndVideoPushedFromTwoThreadsBothReachTheFile) {
    MovieRun run;
    run.w->set_video_enabled(run.w.get(), true);
    run.w->set_audio_enabled(run.w.get(), true);
    run.w->set_audio_encoding(run.w.get(), MIO_MWRITER_AUDIO_AAC);
    run.w->set_auto_start_time(run.w.get(), true, false);
    ASSERT_TRUE(run.start());
    // The thread uses run by reference, so it has to be joined before finish() releases the
    // pushables.
    std::thread audio([&] {
        for (int64_t p = 0; p < RATE; p += 1024)
            mw_push(run.audio, p, 1024, true);
    });
    run.frames(0, FPS);
    audio.join();
    run.finish();
    EXPECT_EQ(size_t(FPS), key_frames(run.path).size());
    auto a = mio_probe(run.path, "a", "stream=duration_ts");
    // 47 pushes of 1024 samples cover 48,128, a little over the second asked for. The encoder
    // works in whole frames, so only a lower bound is checked.
    EXPECT_GE(std::stoll(a["duration_ts"]), RATE);
}

// Stands in for the mixer and records how often it was asked to paint and with which number. The
// -1 means that it was never asked.
struct FakeMixer {
    int paints = 0;
    int last_ts = -1;
};

TEST(MovieWriter, MixerPullPaintsAndWritesAndAFailedWriterNeverWaits) {
    MovieRun run;
    run.w->set_video_enabled(run.w.get(), true);
    // Starts the writer directly, without the helper's pushables, because the pictures come from
    // the mixer callback. The helper's finish() is therefore not used either.
    ASSERT_TRUE(run.w->start(run.w.get()));
    FakeMixer mixer;
    // The lambda captures nothing so that it fits a C function pointer; the mixer comes back
    // through ctx.
    mio_mwriter_mixer_output out = {&mixer, [](void *ctx, pmedia_video_frame *f, int ts) {
                                        auto *m = static_cast<FakeMixer *>(ctx);
                                        m->paints++;
                                        m->last_ts = ts;
                                        // Fills whole rows including their padding, with a grey
                                        // that depends on the number.
                                        memset(f->planes[0], ts * 20, size_t(f->strides[0]) * H);
                                    }};
    auto *me = reinterpret_cast<mio_mwriter_avf *>(run.w.get());
    // The first picture lies at 5 s, so the session need not begin at time 0.
    for (int i = 0; i < 10; i++)
        mio_mwriter_avf_pull_frame_from_mixer(me, &out, i, 5000000 + int64_t(i) * 1000000 / FPS);
    // Each pull paints exactly once and before it returns, so the counters can be read at once.
    EXPECT_EQ(10, mixer.paints);
    EXPECT_EQ(9, mixer.last_ts);
    // The pictures are encoded behind the pulls: the input is ready again
    // once the pipeline has room.
    EXPECT_EQ(0, run.w->wait_ready(run.w.get(), false, true, 10000) & MIO_MWRITER_VIDEO_BUSY);

    // A picture of the wrong size fails the writer: from then on it reports
    // busy at once, pulls return without waiting and close still finishes.
    mflow_vpushable *video = run.w->new_video_pushable(run.w.get());
    video->begin(video);
    // 32 x 32 instead of the configured 160 x 96 is what makes the writer fail.
    pmedia_video_frame *wrong = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, 32, 32);
    video->push_cv_frame(video, 6000000, wrong);
    pmedia_video_frame_release(wrong);
    // Both flags are set although audio was never enabled: after a failure neither input takes
    // anything.
    EXPECT_EQ(MIO_MWRITER_AUDIO_BUSY | MIO_MWRITER_VIDEO_BUSY, run.w->get_readiness(run.w.get()));
    EXPECT_EQ(MIO_MWRITER_AUDIO_BUSY | MIO_MWRITER_VIDEO_BUSY,
              run.w->wait_ready(run.w.get(), true, true, MIO_MWRITER_WAIT_FOREVER));
    // Neither the number 99 nor the paint arrives at the mixer, since the pull returns before
    // calling it.
    mio_mwriter_avf_pull_frame_from_mixer(me, &out, 99, 7000000);
    EXPECT_EQ(10, mixer.paints); // a failed writer takes no more pictures
    video->end(video);
    cwu_obj_release(video);
    run.w->close_sync(run.w.get());
    // The ten pictures taken before the failure are still in the finished file.
    EXPECT_EQ(10u, key_frames(run.path).size());
}

TEST(MovieWriter, StartFailureLeavesPullsAndPushesInert) {
    MwWriter w(mio_mwriter_create("/nonexistent-folder/x.mov"));
    w->set_frame_size(w.get(), W, H);
    w->set_video_enabled(w.get(), true);
    // The folder does not exist, so the file cannot be created.
    EXPECT_FALSE(w->start(w.get()));
    FakeMixer mixer;
    mio_mwriter_mixer_output out = {&mixer, [](void *ctx, pmedia_video_frame *, int) {
                                        static_cast<FakeMixer *>(ctx)->paints++;
                                    }};
    // Pulling from a writer that never started must return without a paint, and the close below
    // must cope with it as well.
    mio_mwriter_avf_pull_frame_from_mixer(reinterpret_cast<mio_mwriter_avf *>(w.get()), &out, 0, 0);
    EXPECT_EQ(0, mixer.paints);
    w->close_sync(w.get());
}

TEST(MovieWriter, WaitReadyAnswersAtOnceWhenOneAskedInputIsReady) {
    MovieRun run;
    run.w->set_video_enabled(run.w.get(), true);
    ASSERT_TRUE(run.w->start(run.w.get()));
    FakeMixer mixer;
    // Paints nothing, since only the readiness of the inputs matters here.
    mio_mwriter_mixer_output out = {&mixer, [](void *, pmedia_video_frame *, int) {}};
    for (int i = 0; i < 3; i++)
        mio_mwriter_avf_pull_frame_from_mixer(reinterpret_cast<mio_mwriter_avf *>(run.w.get()),
                                              &out, i, int64_t(i) * 40000);
    // No audio input: audio is busy, video ready.
    EXPECT_EQ(MIO_MWRITER_AUDIO_BUSY,
              run.w->wait_ready(run.w.get(), true, true, MIO_MWRITER_WAIT_FOREVER));
    // Only audio is asked for and it can never become ready, so a finite limit is needed for the
    // call to end with the busy flag.
    EXPECT_EQ(MIO_MWRITER_AUDIO_BUSY, run.w->wait_ready(run.w.get(), true, false, 20));
    std::atomic<bool> called{false};
    // Without a callback there is nothing to report through, so the flag passed as ctx stays
    // untouched and the file can be probed right away.
    run.w->close_async(run.w.get(), pdispatch_get_global_queue(), &called, nullptr);
    EXPECT_FALSE(called.load());
    EXPECT_EQ(3u, key_frames(run.path).size()); // finished before close_async returned
    EXPECT_EQ("h264", mio_probe(run.path, "v", "stream=codec_name")["codec_name"]);
}

// ffprobe's reading of the video track's time-to-sample table:
// "count x duration" entries.
std::vector<std::string> probe_stts(const std::string &path) {
    std::vector<std::string> out;
    // The table appears in ffprobe's trace log on stderr. The redirections work from left to
    // right: stderr goes to the pipe first, then stdout is discarded.
    for (const std::string &line :
         mio_probe_lines("ffprobe -v trace " + kv_shell_quote(path) + " 2>&1 >/dev/null")) {
        // Lines without both numbers are skipped, so a fragmented movie with an empty table gives
        // an empty list.
        const size_t at = line.find("sample_count=");
        long long count, duration;
        if (at != std::string::npos &&
            sscanf(line.c_str() + at, "sample_count=%lld, sample_duration=%lld", &count,
                   &duration) == 2)
            out.push_back(std::to_string(count) + "x" + std::to_string(duration));
    }
    return out;
}

// Every picture lasts until the next one; the last one until the session's
// end, else a frame period at a constant rate, else as long as the one
// before it: the track, its rate and the sample table by ffprobe.
TEST(MovieWriter, EveryPictureLastsUntilTheNextAndTheLastUntilTheEnd) {
    // In the case that ends at 3.5 s, 89 pictures of 3000 ticks take 267,000 of 315,000 ticks and
    // leave 48,000 for the last one. Its average rate is 90 / 3.5 = 180/7.
    const struct {
        const char *name;
        bool constant;
        int64_t end_us; // 0: no end_session
        float fragment_interval;
        std::vector<std::string> stts; // of the 90 kHz time scale; none when fragmented
        const char *duration, *avg_frame_rate;
    } cases[] = {
        {"constant rate", true, 0, 0, {"90x3000"}, "3.000000", "30/1"},
        {"constant rate, end at the last frame's end",
         true,
         3000000,
         0,
         {"90x3000"},
         "3.000000",
         "30/1"},
        {"variable rate, end later",
         false,
         3500000,
         0,
         {"89x3000", "1x48000"},
         "3.500000",
         "180/7"},
        {"variable rate, no end", false, 0, 0, {"90x3000"}, "3.000000", "30/1"},
        {"constant rate, fragmented", true, 0, 1.0f, {}, "3.000000", "30/1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MovieRun run;
        run.w->set_video_enabled(run.w.get(), true);
        // Replaces the constant rate that the helper's constructor has set.
        run.w->set_video_frame_rate(run.w.get(), FPS, c.constant);
        run.w->set_fragment_interval(run.w.get(), c.fragment_interval);
        ASSERT_TRUE(run.start());
        run.frames(0, 3 * FPS);
        // Comes after the last picture and before the close, because it decides how long that
        // picture lasts.
        if (c.end_us) run.w->end_session(run.w.get(), c.end_us);
        run.finish();

        auto v = mio_probe(run.path, "v", "stream=duration,r_frame_rate,avg_frame_rate");
        EXPECT_EQ(c.duration, v["duration"]);
        EXPECT_EQ("30/1", v["r_frame_rate"]);
        EXPECT_EQ(c.avg_frame_rate, v["avg_frame_rate"]);
        // Also checks the order of the entries, so the long duration has to belong to the last
        // picture.
        EXPECT_EQ(c.stts, probe_stts(run.path));
        EXPECT_EQ(size_t(3 * FPS), key_frames(run.path).size());

        // The own reader finds the same rate and length.
        std::unique_ptr<mio_vreader_avf, MwObjReleaser> r(mio_vreader_avf_create());
        mio_vreader *vr = &r->z.z;
        vr->set_path(vr, run.path.c_str());
        ASSERT_EQ(0, vr->open(vr));
        // The own reader reports the average rate: 30 when the 90 pictures fill 3 s, about 25.71
        // when the last one is stretched to 3.5 s.
        EXPECT_FLOAT_EQ(c.constant || !c.end_us ? 30.0f : 90.0f / 3.5f, vr->get_frame_rate(vr));
        EXPECT_EQ(std::llround(std::stod(c.duration) * 1e6), vr->get_duration(vr));
        EXPECT_EQ(3 * FPS, vr->get_frame_count(vr));
    }
}

// ffprobe's start time of a stream ("v" or "a") and the time of its first
// packet, in seconds.
std::pair<double, double> probe_start(const std::string &path, const char *kind) {
    // The stream's start time takes edit lists into account while the packet time shows where the
    // data begins, so both are needed to see skipped priming.
    const auto s = mio_probe(path, kind, "stream=start_time");
    const auto p = mio_probe_lines("ffprobe -v error -select_streams " + std::string(kind) +
                                   ":0 -show_entries packet=pts_time -read_intervals %+#1 -of "
                                   "csv=p=0 " +
                                   kv_shell_quote(path));
    // A missing value becomes NAN, which fails every EXPECT_NEAR it enters instead of passing for
    // 0.
    return {s.count("start_time") ? std::stod(s.at("start_time")) : NAN,
            p.empty() ? NAN : std::stod(p[0])};
}

// The first picture and the first audio sample pushed at the session's
// start are presented together, in a plain movie (by its edit lists) and in
// a fragmented one (by their times alone). The AAC encoder's priming samples
// come first: the plain movie skips them (ffprobe starts its audio after
// them), the fragmented one presents them and the picture waits for them.
// Audio that begins after the session start keeps its place in a fragmented
// movie too: the audio track still begins at the session's start.
TEST(MovieWriter, PlainAndFragmentedMoviesPresentTheFirstPictureWithTheFirstSample) {
    // The tolerances are one unit of each track's time scale: about 11 microseconds for video and
    // 21 for audio.
    const double tick = 1.0 / 90000, sample = 1.0 / RATE;
    const struct {
        const char *name;
        float interval;
        int64_t audio_begin; // samples after the session start
    } cases[] = {
        {"plain", 0.0f, 0},
        {"fragmented", 1.0f, 0},
        {"fragmented, audio 0.1 s later", 1.0f, RATE / 10},
    };
    // Filled in by the first case and used by the later ones, so the plain movie has to stay at
    // the head of the table.
    double priming = NAN; // of the plain movie, which skips it
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MovieRun run;
        run.w->set_video_enabled(run.w.get(), true);
        run.w->set_audio_enabled(run.w.get(), true);
        run.w->set_audio_encoding(run.w.get(), MIO_MWRITER_AUDIO_AAC);
        run.w->set_fragment_interval(run.w.get(), c.interval);
        ASSERT_TRUE(run.start());
        run.frames(0, 2 * FPS);
        // In the last case the first push lies at sample 4800, which leaves 0.1 s without audio at
        // the start.
        for (int64_t p = c.audio_begin; p < 2 * RATE; p += 1024)
            mw_push(run.audio, p, 1024, true);
        run.finish();

        const auto [v_start, v_first] = probe_start(run.path, "v");
        const auto [a_start, a_first] = probe_start(run.path, "a");
        if (c.interval == 0) {
            EXPECT_NEAR(0.0, v_start, tick);
            EXPECT_NEAR(v_start, a_start, sample);
            // The first packet lies before the presented start by exactly the samples that are
            // skipped. The next line expects 1024 of them, about 21.3 ms.
            priming = a_start - a_first;
            EXPECT_NEAR(1024.0 / RATE, priming, sample);
        } else {
            ASSERT_FALSE(std::isnan(priming)) << "the plain movie comes first";
            EXPECT_NEAR(0.0, a_first, sample);
            // In a fragmented movie the priming is played, so the first picture is moved back by
            // the same time to stay with the first real sample.
            EXPECT_NEAR(a_first + priming, v_start, tick);
        }
    }
}

// Pictures are converted behind the pushes, in order, and the writer keeps
// its reference on a picture until it has read it: a producer that repaints
// one buffer whenever it holds the sole reference again gets every picture
// into the movie as it was pushed.
TEST(MovieWriter, APictureIsReadInOrderBeforeTheWriterLetsItGo) {
    MovieRun run;
    run.w->set_video_enabled(run.w.get(), true);
    ASSERT_TRUE(run.start());
    constexpr int N = 24;
    pmedia_video_frame *f = pmedia_video_frame_create(PMEDIA_PIXEL_BGRA, W, H);
    for (int i = 0; i < N; i++) {
        // Waits until the writer has dropped its reference. Painting earlier could change a
        // picture that is still waiting to be converted.
        while (f->refs.load() != 1)
            std::this_thread::yield();
        // The levels run from 16 to 16 + 23 * 9 = 223, so they fit a byte without wrapping and
        // each picture has its own.
        memset(f->planes[0], 16 + i * 9, size_t(f->strides[0]) * H);
        run.video->push_cv_frame(run.video, int64_t(i) * 1000000 / FPS, f);
    }
    // The loop reuses one buffer and never releases it, so this is the producer's single
    // reference.
    pmedia_video_frame_release(f);
    run.finish();
    const std::string gray =
        kv_run_capture("ffmpeg -v error -nostdin -i " + kv_shell_quote(run.path) +
                       " -map 0:v:0 -f rawvideo -pix_fmt gray -");
    // One byte per pixel and picture; a lost or doubled picture would already show in the size.
    ASSERT_EQ(gray.size(), size_t(N) * W * H);
    for (int i = 0; i < N; i++) {
        // Averaging over the whole picture evens out coding noise. The tolerance of 2 is well
        // below the 9 levels between neighbours, so a swapped or repainted picture is caught.
        long sum = 0;
        for (size_t k = 0; k < size_t(W) * H; k++)
            sum += uint8_t(gray[size_t(i) * W * H + k]);
        // ffmpeg's full-range grey gives the pushed level back (pictures
        // 9 levels apart).
        EXPECT_NEAR(16 + i * 9, double(sum) / (W * H), 2.0) << "picture " << i;
    }
}

TEST(MovieWriter, RelocatingMetadataLeavesAFileWithoutItAlone) {
    MwTempDir dir;
    const std::string path = dir / "plain.mov";
    // The movie comes from ffmpeg and not from the own writer, so it has none of the writer's
    // metadata.
    kv_run_capture("ffmpeg -v error -nostdin -f lavfi -i color=c=red:s=64x64:d=0.2 -c:v libx264 "
                   "-y " +
                   kv_shell_quote(path));
    std::vector<uint8_t> before, after;
    ASSERT_TRUE(kv_read_file(path, &before));
    // Having nothing to move counts as success, and the comparison below shows that not one byte
    // was changed.
    EXPECT_EQ(0, pmedia_movie_relocate_metadata(path.c_str()));
    ASSERT_TRUE(kv_read_file(path, &after));
    EXPECT_EQ(before, after);
    // A file that cannot be read is reported as an error, unlike a file without metadata.
    EXPECT_EQ(PMEDIA_ERR_READ, pmedia_movie_relocate_metadata((dir / "missing.mov").c_str()));
}

} // namespace
