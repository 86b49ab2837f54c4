/*
 * Tests a video reader by setting its geometry, frame times and BGRA pixels against what ffprobe
 * and ffmpeg report for the same movies, and checks its stepping, mixer output, error codes and
 * start timecodes. A test opens a fixture through open_video and then works on the embedded base
 * struct, whose function pointers take the reader as first argument. Frame times are integer
 * microseconds, so ticks from ffprobe and from decoded frames go through the same rounding before
 * they are compared. A malformed movie is built in memory from a good one by overwriting fields of
 * its atoms. The last test needs no movie: it puts a table of times behind the base struct to
 * exercise its search alone.
 */
#include <gtest/gtest.h>

#include "mio_test_util.h"
#include "mio_timecode.h"
#include "mwriter_test_util.h"
#include "mio_vreader_avf.h"

#include "kv_err_trace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Lets a unique_ptr give up the reader through the object system's release instead of delete, also
// when an ASSERT leaves a test early.
struct VReaderReleaser {
    void operator()(mio_vreader_avf *r) const { cwu_obj_release(r); }
};
using VReader = std::unique_ptr<mio_vreader_avf, VReaderReleaser>;

// Returns the reader even when the open fails, so that a test can still query it; the result code
// goes to rc if one is given. The path has to be set before open, which otherwise fails with
// CWU_ERR_ILLEGAL_STATE.
VReader open_video(const std::string &path, int *rc = nullptr) {
    VReader r(mio_vreader_avf_create());
    mio_vreader *v = &r->z.z;
    v->set_path(v, path.c_str());
    int result = v->open(v);
    if (rc) *rc = result;
    return r;
}

// Borrows the base struct embedded in the reader; the pointer is good only as long as the VReader
// holds the object.
mio_vreader *V(const VReader &r) {
    return &r->z.z;
}

// Rounds to the nearest microsecond, halves away from zero: integer division truncates towards
// zero, so half the scale is added with the sign of ticks. 17017 ticks at 30000 give (17017000000
// + 15000) / 30000 = 567233. The scale must be positive.
int64_t round_us(int64_t ticks, int64_t scale) {
    return (ticks * 1000000 + (ticks >= 0 ? scale / 2 : -scale / 2)) / scale;
}

// ffprobe's presentation times of the video packets, sorted, in µs.
std::vector<int64_t> probe_frame_times(const std::string &path, int64_t scale) {
    std::vector<int64_t> times;
    for (const std::string &line :
         mio_probe_lines("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of "
                         "csv=p=0 " +
                         kv_shell_quote(path)))
        times.push_back(round_us(atoll(line.c_str()), scale));
    // Packets are listed in decode order, which differs from presentation order when there are
    // B-frames; the reader's frame index follows presentation.
    std::sort(times.begin(), times.end());
    return times;
}

// Each expected size and pixel aspect ratio is checked twice, against ffprobe and against the
// constants of the table, so a fixture that changes is noticed as well. For the rotation, the
// outer modulo turns 360 - 0 back into 0, and an angle of -90 gives 450 % 360 = 90.
TEST(VideoReader, GeometryAndTimingMatchFfprobe) {
    struct {
        std::string path;
        int width, height;
        float iso_width, iso_height, par;
    } cases[] = {
        {mio_fixture("ntsc30.mov"), 160, 120, 160, 120, 1.0f},
        {mio_fixture("ntsc24_odd.mov"), 161, 121, 161, 121, 1.0f},
        {mio_fixture("par43.mov"), 120, 90, 120, 90, 4.0f / 3.0f},
        {mio_fixture("rotate270.mov"), 96, 64, 96, 64, 1.0f},
        {kv_fixture_path("plain.mov"), 320, 240, 320, 240, 1.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        auto s = mio_probe(c.path, "v",
                           "stream=width,height,sample_aspect_ratio,nb_frames,avg_frame_rate,"
                           "time_base:stream_side_data=rotation");
        auto f = mio_probe(c.path, "v", "format=duration");
        int rc;
        VReader r = open_video(c.path, &rc);
        ASSERT_EQ(rc, 0) << kv_err_trace_text();
        mio_vreader *v = V(r);
        int32_t w, h;
        v->get_pic_size(v, &w, &h);
        EXPECT_EQ(w, atoi(s["width"].c_str()));
        EXPECT_EQ(h, atoi(s["height"].c_str()));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        float iw, ih;
        v->get_isomorphic_size(v, &iw, &ih);
        EXPECT_FLOAT_EQ(iw, c.iso_width);
        EXPECT_FLOAT_EQ(ih, c.iso_height);
        // Square pixels are the default: if ffprobe prints no ratio, sscanf stores nothing and 1:1
        // stays.
        int sn = 1, sd = 1;
        sscanf(s["sample_aspect_ratio"].c_str(), "%d:%d", &sn, &sd);
        EXPECT_NEAR(v->get_pixel_aspect_ratio(v), double(sn) / sd, 1e-5);
        EXPECT_NEAR(v->get_pixel_aspect_ratio(v), c.par, 1e-5);
        // ffprobe's display matrix angle turns the other way.
        EXPECT_EQ(v->get_rotation(v), (360 - atoi(s["rotation"].c_str())) % 360);
        int fn = 0, fd = 1;
        sscanf(s["avg_frame_rate"].c_str(), "%d/%d", &fn, &fd);
        EXPECT_FLOAT_EQ(v->get_frame_rate(v), float(double(fn) / fd));
        const int32_t n = v->get_frame_count(v);
        EXPECT_EQ(n, atoi(s["nb_frames"].c_str()));
        int tb = 0, scale = 0;
        sscanf(s["time_base"].c_str(), "%d/%d", &tb, &scale);
        std::vector<int64_t> times = probe_frame_times(c.path, scale);
        // Has to be an ASSERT, because the loop below indexes times up to n - 1.
        ASSERT_EQ(int32_t(times.size()), n);
        for (int32_t i = 0; i < n; i++)
            ASSERT_EQ(v->get_frame_time(v, i), times[size_t(i)]) << "frame " << i;
        const int64_t duration = std::llround(strtod(f["duration"].c_str(), nullptr) * 1e6);
        // The reader's duration may be off by half a tick of the media time scale plus 1 µs for
        // rounding; at a scale of 30000 that is about 17.7 µs.
        EXPECT_NEAR(double(v->get_duration(v)), double(duration), 1e6 / scale / 2 + 1);
        // Index n is a valid position, the end of the last frame, and its time is the duration.
        // Only indices beyond it or below 0 have no time.
        EXPECT_EQ(v->get_frame_time(v, n), v->get_duration(v));
        EXPECT_EQ(v->get_frame_time(v, n + 1), MIO_NO_TIME);
        EXPECT_EQ(v->get_frame_time(v, -1), MIO_NO_TIME);
    }
    // The rotation the file was given.
    VReader r = open_video(mio_fixture("rotate270.mov"));
    EXPECT_EQ(V(r)->get_rotation(V(r)), 270);
}

// Compares the reader's BGRA frames with ffmpeg's, frame by frame.
void expect_frames_match(const std::string &path, mio_vreader *v, const std::vector<int> &order) {
    int32_t w, h;
    v->get_pic_size(v, &w, &h);
    const size_t frame_size = size_t(w) * size_t(h) * 4;
    std::string raw = kv_run_capture("ffmpeg -v error -nostdin -i " + kv_shell_quote(path) +
                                     " -map 0:v:0 -f rawvideo -pix_fmt bgra -");
    // Proves that ffmpeg gave exactly as many frames as the reader counts, which keeps the offsets
    // into raw below in range. A 160x120 frame takes 76800 bytes, so frame 2 starts at byte
    // 153600.
    ASSERT_EQ(raw.size(), frame_size * size_t(v->get_frame_count(v)));
    for (int i : order) {
        SCOPED_TRACE(i);
        v->set_current_frame_index(v, i);
        pmedia_video_frame *f = v->get_current_frame(v);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->width, w);
        ASSERT_EQ(f->height, h);
        // The frame carries its time as a fraction; rounded the same way, it must equal the entry
        // of the frame table exactly.
        EXPECT_EQ(round_us(f->pts.value, f->pts.timescale), v->get_frame_time(v, i));
        int worst = 0;
        for (int y = 0; y < h; y++) {
            // Rows of the reader's frame are strides[0] bytes apart, which may be more than w * 4;
            // ffmpeg's raw rows follow each other without padding.
            const uint8_t *mine = f->planes[0] + size_t(y) * size_t(f->strides[0]);
            const uint8_t *theirs = reinterpret_cast<const uint8_t *>(raw.data()) +
                                    size_t(i) * frame_size + size_t(y) * size_t(w) * 4;
            for (int x = 0; x < w * 4; x++)
                worst = std::max(worst, std::abs(int(mine[x]) - int(theirs[x])));
        }
        // One step per byte is allowed for the rounding of the colour conversion in two different
        // decoders.
        EXPECT_LE(worst, 1);
    }
}

TEST(VideoReader, DecodedFramesMatchFfmpegInSequenceAndAfterJumps) {
    for (const char *name : {"ntsc30.mov", "ntsc24_odd.mov"}) {
        SCOPED_TRACE(name);
        const std::string path = mio_fixture(name);
        VReader r = open_video(path);
        mio_vreader *v = V(r);
        // First every frame in order, the path that continues decoding, then jumps with the same
        // reader.
        std::vector<int> order;
        for (int i = 0; i < v->get_frame_count(v); i++)
            order.push_back(i);
        expect_frames_match(path, v, order);
        // Jumps reopen the decoder at the frame, backwards too.
        expect_frames_match(path, v, {17, 5, 4, 22, 0, 1});
    }
    // B-frames and an edit list.
    const std::string plain = kv_fixture_path("plain.mov");
    VReader r = open_video(plain);
    expect_frames_match(plain, V(r), {0, 1, 2, 3, 13, 14, 30, 59});
}

TEST(VideoReader, SteppingFollowsTheFrameTable) {
    VReader r = open_video(mio_fixture("ntsc30.mov"));
    mio_vreader *v = V(r);
    const int32_t n = v->get_frame_count(v);
    // Opening alone decodes nothing: the reader counts as relaxed until a frame is first asked
    // for.
    EXPECT_TRUE(v->is_relaxed(v));
    ASSERT_NE(v->get_current_frame(v), nullptr);
    EXPECT_FALSE(v->is_relaxed(v));
    EXPECT_TRUE(v->move_to_next_frame(v));
    EXPECT_EQ(v->get_current_frame_index(v), 1);
    EXPECT_EQ(v->get_current_frame_time(v), v->get_frame_time(v, 1));
    EXPECT_EQ(v->get_next_frame_time(v), v->get_frame_time(v, 2));
    EXPECT_EQ(v->get_previous_frame_time(v), 0);
    v->set_current_frame_index(v, 0); // one back
    EXPECT_EQ(v->get_current_frame_index(v), 0);
    EXPECT_EQ(v->get_previous_frame_time(v), MIO_NO_TIME);
    EXPECT_FALSE(v->move_to_previous_frame(v));
    // Indices outside 0 to n are ignored and leave the position where it was, here at 0; n itself
    // is accepted further down.
    v->set_current_frame_index(v, -1);
    EXPECT_EQ(v->get_current_frame_index(v), 0);
    v->set_current_frame_index(v, n + 1);
    EXPECT_EQ(v->get_current_frame_index(v), 0);
    // The position after the last frame has no frame.
    v->set_current_frame_index(v, n);
    EXPECT_EQ(v->get_current_frame(v), nullptr);
    EXPECT_EQ(v->get_current_frame_time(v), v->get_duration(v));
    EXPECT_FALSE(v->move_to_next_frame(v));
    // Times: before 0, inside and past the end.
    EXPECT_FALSE(v->move_to_time(v, -5));
    EXPECT_EQ(v->get_current_frame_index(v), 0);
    // 1 µs into frame 10 still belongs to frame 10.
    EXPECT_TRUE(v->move_to_time(v, v->get_frame_time(v, 10) + 1));
    EXPECT_EQ(v->get_current_frame_index(v), 10);
    // A time at or past the end moves to the last frame, not to the empty position n, and reports
    // false, as a time before 0 does at the other end.
    EXPECT_FALSE(v->move_to_time(v, v->get_duration(v)));
    EXPECT_EQ(v->get_current_frame_index(v), n - 1);
    ASSERT_NE(v->get_current_frame(v), nullptr);
    // Relaxing gives up the decoding state but keeps the position, so the next request for a frame
    // has to succeed again.
    v->relax(v);
    EXPECT_TRUE(v->is_relaxed(v));
    EXPECT_NE(v->get_current_frame(v), nullptr);
}

TEST(VideoReader, FramesAfterTheMovieDurationAreDropped) {
    // 36 frames of 1001/30000 s in a movie of 0.6 s: 18 frames start before.
    int rc;
    VReader r = open_video(mio_fixture("short_movie.mov"), &rc);
    ASSERT_EQ(rc, 0);
    mio_vreader *v = V(r);
    EXPECT_EQ(v->get_frame_count(v), 18);
    EXPECT_EQ(v->get_duration(v), 600000);
    // Frame 17 starts at 567233 µs, inside the movie; frame 18 would start at 600600 µs and is
    // dropped. The time at index 18 is therefore the movie's end, 600000, not the end of the last
    // frame's own duration.
    EXPECT_EQ(v->get_frame_time(v, 17), round_us(17 * 1001, 30000));
    EXPECT_EQ(v->get_frame_time(v, 18), 600000);
}

TEST(VideoReader, FramesGoToTheMixerChannel) {
    VReader r = open_video(mio_fixture("rotate270.mov"));
    mio_vreader *v = V(r);
    mio_vframe_sink_memory *sink = mio_vframe_sink_memory_create();
    v->set_current_frame_index(v, 3);
    v->push_current_frame(v, &sink->z, 2);
    ASSERT_NE(sink->channels[2].frame, nullptr);
    EXPECT_EQ(sink->channels[2].rotation, 270);
    // The sink gets the very frame object the reader holds, not a copy.
    EXPECT_EQ(sink->channels[2].frame, v->get_current_frame(v));
    v->clear_mixer_channel(v, &sink->z, 2);
    EXPECT_EQ(sink->channels[2].frame, nullptr);
    // Pushing from the position after the last frame must empty the channel, which the sink counts
    // in empties, and not be skipped silently.
    v->set_current_frame_index(v, v->get_frame_count(v));
    v->push_current_frame(v, &sink->z, 1);
    EXPECT_EQ(sink->channels[1].frame, nullptr);
    EXPECT_EQ(sink->channels[1].empties, 1);
    cwu_obj_release(sink);
}

TEST(VideoReader, OpenFailuresGiveTheirCodes) {
    struct {
        std::string path;
        int code;
        const char *message;
    } cases[] = {
        {kv_fixture_path("audio_only.mov"), CWU_ERR_BAD_FORMAT, nullptr},
        // Presentation times past 2^31 ticks do not fit the frame table.
        {kv_fixture_path("mdhd_v1.mov"), MIO_ERR_NO_TRACK, nullptr},
        // A media time scale of 0 leaves no usable video track.
        {mio_fixture("zero_time_scale.mov"), CWU_ERR_BAD_FORMAT, nullptr},
        {mio_fixture("missing.mov"), cwu_err_from_errno_value(ENOENT), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int rc;
        VReader r = open_video(c.path, &rc);
        EXPECT_EQ(rc, c.code) << kv_err_trace_text();
        // A failed open leaves a reader that can still be asked and has no frames.
        EXPECT_EQ(V(r)->get_frame_count(V(r)), 0);
    }
    VReader none(mio_vreader_avf_create());
    // The states follow each other one way: path, open, close. An open without a path, a second
    // open and an open after close are all illegal states, told apart by their trace text.
    EXPECT_EQ(V(none)->open(V(none)), CWU_ERR_ILLEGAL_STATE);
    EXPECT_TRUE(kv_err_trace_has({"asset path is missing"}));

    int rc;
    VReader r = open_video(mio_fixture("ntsc30.mov"), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(V(r)->open(V(r)), CWU_ERR_ILLEGAL_STATE);
    EXPECT_TRUE(kv_err_trace_has({"asset opened twice"}));
    // The refused second open must not disturb the asset that is already open.
    EXPECT_NE(V(r)->get_current_frame(V(r)), nullptr);
    V(r)->close(V(r));
    EXPECT_EQ(V(r)->get_current_frame(V(r)), nullptr);
    EXPECT_EQ(V(r)->open(V(r)), CWU_ERR_ILLEGAL_STATE);
    EXPECT_TRUE(kv_err_trace_has({"cannot reuse a closed asset"}));
}

// Reads a big-endian number; the caller ensures that four bytes exist at the offset. The casts to
// uint8_t matter where char is signed: a byte of 0x80 would otherwise widen to 0xFFFFFF80 and
// spoil the higher bytes.
uint32_t be32_at(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}
// Overwrites four bytes in place, highest first, so the string keeps its length: 168000000 is
// stored as 0A 03 7A 00.
void put_be32(std::string *b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++)
        (*b)[at + k] = char(v >> (24 - 8 * k));
}

// The children of the atom whose body is [begin, end) of b: {offset of the
// header, size, type}.
struct atom_at {
    size_t at, size;
    std::string type;
};
// Offsets are counted from the start of b, not from begin, and sizes include the 8-byte header, so
// a child's own children lie in [at + 8, at + size). The walk stops at the first atom that is too
// small or overruns end; the special sizes 0 (to the end) and 1 (64-bit size) stop it too.
std::vector<atom_at> children(const std::string &b, size_t begin, size_t end) {
    std::vector<atom_at> out;
    while (begin + 8 <= end) {
        const size_t size = be32_at(b, begin);
        if (size < 8 || begin + size > end) break;
        out.push_back({begin, size, b.substr(begin + 4, 4)});
        begin += size;
    }
    return out;
}

// A fragmented movie of about 5 KB: the fixture's header and movie atom, its
// first fragment with the video run claiming 168 million samples without a
// per-sample table (the fragment's default size and duration for each), and
// the first 3,000 bytes of the fragment's media data.
std::string huge_run_movie(const std::string &fragmented) {
    std::ifstream in(fragmented, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    bool patched = false;
    for (const atom_at &top : children(b, 0, b.size())) {
        if (top.type == "ftyp" || top.type == "moov") {
            out += b.substr(top.at, top.size);
        } else if (top.type == "moof" && !patched) {
            std::string moof = b.substr(top.at, top.size);
            for (const atom_at &traf : children(moof, 8, moof.size())) {
                if (traf.type != "traf") continue;
                const auto kids = children(moof, traf.at + 8, traf.at + traf.size);
                // The track ID of a tfhd follows its 8-byte header and 4 bytes of version and
                // flags, hence offset 12. The video track is expected to have ID 1.
                if (kids.empty() || kids[0].type != "tfhd" || be32_at(moof, kids[0].at + 12) != 1)
                    continue; // not the video track's
                for (const atom_at &a : kids)
                    if (a.type == "trun") {
                        // In a trun the flags are at offset 8 and the sample count at 12. The
                        // flags no longer announce per-sample fields, yet the atom keeps its size,
                        // so the sizes of traf and moof around it still add up.
                        put_be32(&moof, a.at + 8, 0x000001); // a data offset, nothing else
                        put_be32(&moof, a.at + 12, 168000000);
                        patched = true;
                    }
            }
            out += moof;
        } else if (top.type == "mdat" && patched) {
            // The header is copied along with the data, so its size field has to be rewritten to
            // the shortened length, 3008 when the source has enough data. Whatever follows in the
            // file is left out.
            std::string mdat = b.substr(top.at, 8 + 3000);
            put_be32(&mdat, 0, uint32_t(mdat.size()));
            out += mdat;
            break;
        }
    }
    return patched ? out : std::string();
}

TEST(VideoReader, ARunClaimingMoreSamplesThanItsFileHoldsIsAMalformedFile) {
    const std::string movie = huge_run_movie(kv_fixture_path("frag.mov"));
    ASSERT_FALSE(movie.empty()) << "no video run in the first fragment of frag.mov";
    ASSERT_LT(movie.size(), 6000u);
    // Declared before the readers, so it is destroyed after them and the folder goes away only
    // once they are released.
    MwTempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir / "huge_run.mov";
    {
        // The inner block closes the stream, which flushes the movie to disk before the reader
        // opens it.
        std::ofstream f(path, std::ios::binary);
        f << movie;
    }
    // Refused at the open, before a frame table is built for the run.
    int rc;
    VReader r = open_video(path, &rc);
    EXPECT_EQ(rc, CWU_ERR_BAD_FORMAT) << kv_err_trace_text();
    EXPECT_TRUE(kv_err_trace_has({"trun of 168000000 samples without a sample table exceeds the " +
                                  std::to_string(movie.size()) + " bytes of its file"}))
        << kv_err_trace_text();
    EXPECT_EQ(V(r)->get_frame_count(V(r)), 0);
    // The same fragment with its own run opens.
    VReader whole = open_video(kv_fixture_path("frag.mov"), &rc);
    // Shows that the refusal above comes from the patched run and not from fragmented movies as
    // such.
    EXPECT_EQ(rc, 0) << kv_err_trace_text();
}

TEST(VideoReader, StartTimecodeOfTheTimecodeTrack) {
    VReader tc25 = open_video(mio_fixture("timecode25.mov"));
    EXPECT_EQ(V(tc25)->get_start_timecode(V(tc25)), 3600000000LL);
    // 00:59:59;28 drop-frame at 29.97: 107,890 frames of 1001/30000 s.
    VReader df = open_video(mio_fixture("timecode2997df.mov"));
    // 59 minutes, 59 seconds and 28 frames at 30 per second are 107998 numbers; drop-frame skips 2
    // in each minute not divisible by ten, 54 * 2 = 108, which leaves 107890. Times 1001 / 30000
    // that is 3599.929667 s.
    EXPECT_EQ(V(df)->get_start_timecode(V(df)), 3599929667LL);
    VReader none = open_video(mio_fixture("ntsc30.mov"));
    EXPECT_EQ(V(none)->get_start_timecode(V(none)), 0);
}

TEST(VideoReader, TimecodeMicrosecondsRoundHalvesUpward) {
    // Results go to the nearest microsecond on both sides of zero: 1/48000 s is 20.83 µs and gives
    // 21, its negative gives -21, and 1/30000 s is 33.33 µs and gives 33. A time scale of 0 must
    // yield 0 rather than a division by zero.
    struct {
        pmedia_time t;
        int64_t us;
    } cases[] = {
        {{90000, 25}, 3600000000LL},
        {{1, 48000}, 21},
        {{-1, 48000}, -21},
        {{1, 44100}, 23},
        {{1, 30000}, 33},
        {{3, 2}, 1500000},
        {{1, 7}, 142857},
        {{0, 0}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_mio_timecode_to_us(c.t), c.us) << c.t.value << "/" << c.t.timescale;
}

// A reader whose frames are presented at fixed times, for the base's search.
struct TableReader {
    // Must stay the first member: the callbacks get a mio_vreader pointer and cast it back to
    // TableReader.
    mio_vreader z;
    std::vector<int64_t> times;
};

TEST(VideoReaderBase, FrameForATimeIsTheNearestTiesToTheEarlier) {
    // The base is a C struct that expects zeroed memory from its allocator here, so the vector
    // inside is constructed by hand after init. The two callbacks are set after init too, on top
    // of the functions it installs.
    auto *r = static_cast<TableReader *>(calloc(1, sizeof(TableReader)));
    mio_vreader_init(&r->z);
    new (&r->times) std::vector<int64_t>{0, 40000, 80000};
    r->z.get_frame_count = [](mio_vreader *v) {
        return int32_t(reinterpret_cast<TableReader *>(v)->times.size());
    };
    r->z.get_frame_time = [](mio_vreader *v, int32_t i) {
        return reinterpret_cast<TableReader *>(v)->times[size_t(i)];
    };
    EXPECT_EQ(r->z.get_pixel_aspect_ratio(&r->z), 1.0f);
    EXPECT_EQ(r->z.get_start_timecode(&r->z), 0);
    EXPECT_EQ(r->z.reserved_query(&r->z), 0);
    struct {
        // With frames at 0, 40000 and 80000 the midpoints are 20000 and 60000: a time exactly on
        // one takes the earlier frame, 1 µs more takes the later. Times outside the table go to
        // the first or last frame.
        int64_t t;
        int32_t index;
    } cases[] = {{19999, 0}, {20000, 0}, {20001, 1}, {1000000, 2}, {-5, 0}, {60001, 2}};
    for (const auto &c : cases)
        EXPECT_EQ(r->z.get_frame_index_for_time(&r->z, c.t), c.index) << c.t;
    r->times = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
    // Adding 499 before the division is rounding with ties downward: 1500 gives 1999 / 1000 = 1,
    // while 1750 gives 2249 / 1000 = 2. The clamp covers times before the first and after the last
    // of the nine frames.
    for (int64_t t = -100; t <= 9000; t += 250)
        EXPECT_EQ(r->z.get_frame_index_for_time(&r->z, t),
                  int32_t(std::clamp<int64_t>((t + 499) / 1000, 0, 8)))
            << t;
    // Memory from calloc goes back with free, which runs no destructors, so the vector must be
    // destroyed first or its storage leaks.
    r->times.~vector();
    free(r);
}

} // namespace
