/*
 * Checks the audio reader against outside decoders: ffprobe supplies the expected rate, channels
 * and length, and ffmpeg the expected samples. Tests open a fixture through one helper, pull
 * segments until a code other than "segment" comes back, and release each segment so its buffers
 * return to the reader's pool. The later tests cover metadata, open and decode failures,
 * reopening, and the pullable, which places the file on an outside clock and answers silence
 * around it. A pullable works on a reader that the test still owns, so the reader outlives it.
 */
#include <gtest/gtest.h>

#include "mio_areader.h"
#include "mio_areader_meta.h"
#include "mio_test_util.h"

#include "cwutil_err.h"
#include "kv_err_trace.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// Lets unique_ptr drop the reader's reference through the object system instead of delete, so an
// early return from a failed ASSERT still releases it.
struct ReaderReleaser {
    void operator()(mio_areader *r) const { cwu_obj_release(r); }
};
using Reader = std::unique_ptr<mio_areader, ReaderReleaser>;

// Returns the reader even when open fails, so a test can inspect its state afterwards. The open
// result goes to rc when given; a rate of 0 leaves the reader at the file's own rate.
Reader open_reader(const std::string &path, uint32_t rate = 0, int *rc = nullptr) {
    Reader r(mio_areader_create());
    r->set_path(r.get(), path.c_str());
    if (rate) r->set_sample_rate(r.get(), rate);
    int result = r->open(r.get());
    if (rc) *rc = result;
    return r;
}

// Every sample of the first two channels, as read segment by segment.
struct Decoded {
    // Both vectors grow by the same amount per segment, so each ends up with total entries, also
    // for a mono file.
    std::vector<float> left, right;
    int64_t total = 0;
    int max_slen = 0;
    int rc = 0;
};

// Reads until the first code that is not a segment and keeps that code in rc, so the caller can
// tell the regular end from a decode error.
Decoded read_all(mio_areader *r) {
    Decoded d;
    for (;;) {
        mflow_pcm_seg seg;
        mflow_pcm_seg_clear(&seg);
        d.rc = r->read_segment(r, &seg);
        if (d.rc != MIO_AREADER_SEGMENT) break;
        d.total += seg.slen;
        d.max_slen = std::max<int>(d.max_slen, seg.slen);
        for (int c = 0; c < 2; c++) {
            // A segment without a buffer for a channel stands for silence, which is stored as
            // zeros to keep the positions aligned. With a buffer, the samples begin at seg.offset,
            // not at 0.
            std::vector<float> &out = c == 0 ? d.left : d.right;
            for (int i = 0; i < seg.slen; i++)
                out.push_back(seg.buf[c] ? seg.buf[c]->samples[seg.offset + i] : 0.0f);
        }
        // Without this release the reader's pool would run dry on a long file, and the remaining
        // segments would come back silent.
        mflow_pcm_seg_release(&seg);
    }
    return d;
}

// Compares the reader's samples with ffmpeg's interleaved decoding; samples
// past ffmpeg's end must be the reader's silence padding.
void expect_samples(const Decoded &d, const std::vector<float> &ff, int channels, float tol) {
    // ffmpeg's vector is interleaved, so its length is divided by the channel count: 96,000 floats
    // of a stereo file are 48,000 frames.
    const int64_t frames = int64_t(ff.size()) / channels;
    int bad = 0;
    // Stops after about five mismatches so that a shifted decoding does not flood the log. Both
    // channels may fail in the last round, which makes six reports at most.
    for (int64_t i = 0; i < d.total && bad < 5; i++) {
        const float l = i < frames ? ff[size_t(i * channels)] : 0.0f;
        // For mono the second index falls back to the first channel, which keeps the access inside
        // the vector; the value is then not compared.
        const float r = i < frames ? ff[size_t(i * channels + (channels > 1 ? 1 : 0))] : 0.0f;
        if (std::fabs(d.left[size_t(i)] - l) > tol) {
            ADD_FAILURE() << "left sample " << i << ": " << d.left[size_t(i)] << " != " << l;
            bad++;
        }
        if (channels > 1 && std::fabs(d.right[size_t(i)] - r) > tol) {
            ADD_FAILURE() << "right sample " << i << ": " << d.right[size_t(i)] << " != " << r;
            bad++;
        }
    }
}

TEST(AudioReader, RateCountAndSamplesMatchFfprobeAndFfmpeg) {
    const char *files[] = {"aac44_mono.mov",   "aac48_stereo.mov", "aac22_6ch.mov",
                           "pcm48_stereo.caf", "f32_32k_mono.caf", "alac44_stereo.caf",
                           "big_frames.mka"};
    for (const char *name : files) {
        SCOPED_TRACE(name);
        const std::string path = mio_fixture(name);
        ASSERT_TRUE(kv_fixture_exists("mediaio/" + std::string(name)));
        // duration_ts counts samples only when the time base is one over the rate, such as
        // 1/48000. Otherwise the length is computed from the duration in seconds times the rate,
        // rounded to the nearest sample.
        auto probe = mio_probe(path, "a", "stream=sample_rate,channels,duration_ts,time_base");
        auto format = mio_probe(path, "a", "format=duration");
        const int rate = atoi(probe["sample_rate"].c_str());
        const int channels = atoi(probe["channels"].c_str());
        // ffprobe's stream duration in samples, or the file's when the
        // stream has none.
        int64_t count = probe["time_base"] == "1/" + probe["sample_rate"]
                            ? atoll(probe["duration_ts"].c_str())
                            : std::llround(strtod(format["duration"].c_str(), nullptr) * rate);
        int rc;
        Reader r = open_reader(path, 0, &rc);
        ASSERT_EQ(rc, 0) << kv_err_trace_text();
        EXPECT_EQ(r->get_sample_rate(r.get()), rate);
        EXPECT_EQ(r->get_sample_count(r.get()), count);
        // The six-channel file counts as stereo too, and only its first two channels are compared
        // further down.
        EXPECT_EQ(r->stereo, channels > 1);
        Decoded d = read_all(r.get());
        EXPECT_EQ(d.rc, MIO_AREADER_END);
        EXPECT_EQ(d.total, count);
        // The index moves by whole decoded runs, also past the last sample.
        EXPECT_GE(r->get_sample_index(r.get()), count);
        // No segment may exceed 65535 samples, however long the decoded run is.
        EXPECT_LE(d.max_slen, 65535);
        expect_samples(d, mio_ffmpeg_pcm(path), channels, 1e-6f);
    }
}

TEST(AudioReader, DecodedRunsLongerThanASegmentAreSplit) {
    // The file's packets hold 100,000 samples each.
    Reader r = open_reader(mio_fixture("big_frames.mka"));
    // Only the lengths matter here, so the samples are released unread.
    std::vector<int> lengths;
    for (;;) {
        mflow_pcm_seg seg;
        if (r->read_segment(r.get(), &seg) != MIO_AREADER_SEGMENT) break;
        lengths.push_back(seg.slen);
        mflow_pcm_seg_release(&seg);
    }
    // Fatal, because the two lines below index the vector.
    ASSERT_GE(lengths.size(), 2u);
    EXPECT_EQ(lengths[0], 65535);
    // The rest of the first packet, 34,465 samples, comes as a segment of its own and is not
    // topped up from the next packet.
    EXPECT_EQ(lengths[1], 100000 - 65535);
}

TEST(AudioReader, ResamplesToTheRequiredRate) {
    const std::string path = mio_fixture("aac44_mono.mov");
    Reader r = open_reader(path, 48000);
    EXPECT_EQ(r->get_sample_rate(r.get()), 48000);
    // 57,330 samples at 44.1 kHz last 1.3 s.
    EXPECT_EQ(r->get_sample_count(r.get()), 62400);
    Decoded d = read_all(r.get());
    EXPECT_EQ(d.total, 62400);
    // ffmpeg is asked for the same output rate so that sample i means the same moment on both
    // sides. Resampling computes new values, hence a tolerance a hundred times wider than for
    // plain decoding.
    expect_samples(d, mio_ffmpeg_pcm(path, "-ar 48000"), 1, 1e-4f);
}

TEST(AudioReader, MetadataOfMoviesAndCafFiles) {
    Reader movie = open_reader(kv_fixture_path("meta_keys.mov"));
    // The returned string belongs to the caller and must be freed, as after each successful lookup
    // below.
    char *v = movie->get_metadata_value(movie.get(), "com.ambervox.media-id");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "m42");
    free(v);
    v = movie->get_metadata_value(movie.get(), "com.apple.quicktime.camera.identifier");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "cam-A");
    free(v);
    // An absent key and a null key both answer null, so there is nothing to free.
    EXPECT_EQ(movie->get_metadata_value(movie.get(), "com.ambervox.angle"), nullptr);
    EXPECT_EQ(movie->get_metadata_value(movie.get(), nullptr), nullptr);

    // FFmpeg's keys in moov/udta/meta are not QuickTime metadata items.
    Reader udta = open_reader(kv_fixture_path("udta_meta.mov"));
    EXPECT_EQ(udta->get_metadata_value(udta.get(), "com.ambervox.media-id"), nullptr);

    Reader caf = open_reader(mio_fixture("pcm48_stereo.caf"));
    v = caf->get_metadata_value(caf.get(), "AmberVox Media ID");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "caf-m1");
    free(v);
    // The metadata stays after close.
    caf->close(caf.get());
    v = caf->get_metadata_value(caf.get(), "AmberVox Channel");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "2");
    free(v);
}

TEST(AudioReader, NumberItemsAnswerTheirDecimalText) {
    Reader r = open_reader(mio_fixture("meta_number.mov"));
    // Guards the lookups below, since open_reader hands back a reader whether or not it opened.
    ASSERT_TRUE(r->opened);
    char *angle = r->get_metadata_value(r.get(), "com.ambervox.angle");
    ASSERT_NE(angle, nullptr);
    // ffprobe reads the same value.
    auto tags = mio_probe(mio_fixture("meta_number.mov"), "a", "format_tags=com.ambervox.angle");
    EXPECT_STREQ(angle, tags["TAG:com.ambervox.angle"].c_str());
    // The literal is checked besides ffprobe's answer, so the test does not rest on the probe
    // alone.
    EXPECT_STREQ(angle, "-7");
    free(angle);
    char *mid = r->get_metadata_value(r.get(), "com.ambervox.media-id");
    ASSERT_NE(mid, nullptr);
    EXPECT_STREQ(mid, "n-m1");
    free(mid);
}

TEST(AudioReader, ValuesThatAreNotTextGetAFixedText) {
    // The bytes are big-endian. The pair ff fe is 65534 when read unsigned (type 22) and 65534 -
    // 65536 = -2 when read signed (types 21 and 66).
    const unsigned char one[] = {0x01}, minus2[] = {0xff, 0xfe}, big[] = {0, 0, 1, 0, 0, 0, 0, 0};
    const unsigned char f15[] = {0x3f, 0xc0, 0, 0}, d025[] = {0x3f, 0xd0, 0, 0, 0, 0, 0, 0};
    // Five bytes fit no integer width, so even under type 21 they come out as hex, in groups of
    // four bytes: "<01020304 05>".
    const unsigned char blob[] = {1, 2, 3, 4, 5};
    struct {
        int32_t type;
        const unsigned char *bytes;
        size_t size;
        const char *text;
    } cases[] = {
        {21, one, 1, "1"},        {21, minus2, 2, "-2"},
        {22, minus2, 2, "65534"}, {21, big, 8, "1099511627776"},
        {23, f15, 4, "1.5"},      {24, d025, 8, "0.25"},
        {66, minus2, 2, "-2"},    {21, blob, 5, "<01020304 05>"},
        {0, blob, 3, "<010203>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_mio_metadata_value_text(c.type, c.bytes, c.size), c.text) << c.type;
}

TEST(AudioReader, OpenFailuresGiveTheirCodes) {
    struct {
        std::string path;
        int code;
        // Null where only the code is checked and not the text of the error trace.
        const char *message;
    } cases[] = {
        {kv_fixture_path("video_only.mov"), CWU_ERR_BAD_FORMAT, "audio track not found"},
        {mio_fixture("no-such-file.mov"), CWU_ERR_IO, nullptr},
        // A text file opens as media without streams.
        {kv_fixture_path("truncated.txt"), CWU_ERR_BAD_FORMAT, "audio track not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int rc;
        Reader r = open_reader(c.path, 0, &rc);
        EXPECT_EQ(rc, c.code);
        EXPECT_FALSE(r->opened);
        if (c.message) {
            EXPECT_TRUE(kv_err_trace_has({"open error", c.message}));
        }
        // A reader that failed to open reports a rate of 0, the same as a closed one.
        EXPECT_EQ(r->get_sample_rate(r.get()), 0);
    }
    // No path was set here, which is a wrong state of the caller and gets a code different from
    // that of an unreadable file.
    Reader none(mio_areader_create());
    EXPECT_EQ(none->open(none.get()), CWU_ERR_ILLEGAL_STATE);
    EXPECT_TRUE(kv_err_trace_has({"open error", "no path"}));
}

TEST(AudioReader, ADecodeFailureInTheMiddleIsAnError) {
    int rc;
    Reader r = open_reader(mio_fixture("aac_damaged.mov"), 0, &rc);
    ASSERT_EQ(rc, 0);
    int64_t before = 0;
    for (;;) {
        mflow_pcm_seg seg;
        mflow_pcm_seg_clear(&seg);
        // Taken before every read, so after the loop it holds the position at which the failing
        // read began.
        before = r->get_sample_index(r.get());
        rc = r->read_segment(r.get(), &seg);
        if (rc != MIO_AREADER_SEGMENT) {
            // Left untouched by the failure.
            EXPECT_EQ(seg.slen, 0);
            EXPECT_EQ(seg.buf[0], nullptr);
            break;
        }
        mflow_pcm_seg_release(&seg);
    }
    EXPECT_EQ(rc, CWU_ERR_BAD_FORMAT);
    // A failed read must not move the index, and the index must still be short of the count, which
    // shows that the error came before the end of the file.
    EXPECT_EQ(r->get_sample_index(r.get()), before);
    EXPECT_LT(before, r->get_sample_count(r.get()));
}

TEST(AudioReaderPullable, ASkipThatMeetsAnErrorAnswersAnEmptySegment) {
    Reader r = open_reader(mio_fixture("aac_damaged.mov"));
    ASSERT_TRUE(r->opened);
    mio_areader_pullable *p = mio_areader_pullable_create(r.get());
    mflow_atime_ref ref;
    mflow_atime_ref_init(&ref, 0, r->get_sample_rate(r.get()));
    p->z.begin(&p->z, &ref);
    // Left uninitialised on purpose of the check below: the pull has to fill in an empty segment
    // itself, even when skipping forward fails.
    mflow_pcm_seg seg;
    // The last samples lie behind the damaged part.
    p->z.pull(&p->z, r->get_sample_count(r.get()) - 10, 1024, &seg);
    EXPECT_EQ(seg.slen, 0);
    EXPECT_EQ(seg.buf[0], nullptr);
    p->z.end(&p->z);
    cwu_obj_release(p);
}

TEST(AudioReader, OpenTwiceKeepsTheStateAndCloseResetsIt) {
    const std::string path = mio_fixture("aac48_stereo.mov");
    Reader r = open_reader(path);
    mflow_pcm_seg seg;
    ASSERT_EQ(r->read_segment(r.get(), &seg), MIO_AREADER_SEGMENT);
    mflow_pcm_seg_release(&seg);
    // The index is past 0 after one segment, so a second open that rewound the reader would be
    // noticed.
    const int64_t index = r->get_sample_index(r.get());
    EXPECT_EQ(r->open(r.get()), 0);
    EXPECT_EQ(r->get_sample_index(r.get()), index);
    r->close(r.get());
    EXPECT_FALSE(r->opened);
    EXPECT_EQ(r->get_sample_rate(r.get()), 0);
    EXPECT_EQ(r->get_sample_count(r.get()), 0);
    EXPECT_EQ(r->get_sample_index(r.get()), 0);
    // Opened again, it reads from the start.
    ASSERT_EQ(r->open(r.get()), 0);
    EXPECT_EQ(r->get_sample_index(r.get()), 0);
    EXPECT_EQ(r->get_sample_rate(r.get()), 48000);
}

TEST(AudioReader, HeldSegmentsExhaustThePoolIntoSilence) {
    // 32 stereo segments hold the 64 buffers of the pool.
    Reader r = open_reader(mio_fixture("aac48_stereo.mov"));
    // Holding the segments keeps their buffers away from the pool: 32 segments times 2 channels
    // make 64.
    std::vector<mflow_pcm_seg> held(32);
    for (mflow_pcm_seg &s : held)
        ASSERT_EQ(r->read_segment(r.get(), &s), MIO_AREADER_SEGMENT);
    mflow_pcm_seg seg;
    // An empty pool is not an error. The read still succeeds with its usual length and stereo
    // flag, only without buffers, so the timeline keeps moving.
    ASSERT_EQ(r->read_segment(r.get(), &seg), MIO_AREADER_SEGMENT);
    EXPECT_EQ(seg.buf[0], nullptr);
    EXPECT_EQ(seg.buf[1], nullptr);
    EXPECT_TRUE(seg.flags & MFLOW_PCM_BUF_FLAG_STEREO);
    EXPECT_EQ(seg.slen, 1024);
    // Gives two buffers back, just enough for the next stereo segment to carry samples again.
    mflow_pcm_seg_release(&held[0]);
    ASSERT_EQ(r->read_segment(r.get(), &seg), MIO_AREADER_SEGMENT);
    EXPECT_NE(seg.buf[0], nullptr);
    mflow_pcm_seg_release(&seg);
    for (mflow_pcm_seg &s : held)
        mflow_pcm_seg_release(&s);
}

TEST(AudioReaderPullable, PullsSilenceBeforeTheStartThenTheFile) {
    const std::string path = mio_fixture("aac48_stereo.mov");
    // A second reader on the same file supplies the samples that the pullable should deliver
    // first.
    Reader first = open_reader(path);
    mflow_pcm_seg expected;
    ASSERT_EQ(first->read_segment(first.get(), &expected), MIO_AREADER_SEGMENT);

    Reader r = open_reader(path);
    mio_areader_pullable *p = mio_areader_pullable_create(r.get());
    mio_areader_pullable_start_time_us(p, 1000000); // the file plays from 1 s
    mflow_atime_ref ref;
    mflow_atime_ref_init(&ref, 0, 48000);
    p->z.begin(&p->z, &ref);
    mflow_pcm_seg seg;
    // The file begins at position 48000, so a pull at 47900 is cut to the 100 silent samples
    // before it, although 1024 were asked for.
    p->z.pull(&p->z, 48000 - 100, 1024, &seg);
    EXPECT_EQ(seg.slen, 100);
    EXPECT_EQ(seg.buf[0], nullptr);
    EXPECT_TRUE(seg.flags & MFLOW_PCM_BUF_FLAG_STEREO);
    p->z.pull(&p->z, 48000, 1024, &seg);
    ASSERT_NE(seg.buf[0], nullptr);
    EXPECT_EQ(seg.slen, expected.slen);
    for (int i = 0; i < seg.slen; i++)
        ASSERT_EQ(seg.buf[1]->samples[seg.offset + i], expected.buf[1]->samples[i]);
    mflow_pcm_seg_release(&seg);
    // Further on: the segment that holds the position, from it on.
    p->z.pull(&p->z, 48000 + 5000, 1024, &seg);
    ASSERT_NE(seg.buf[0], nullptr);
    // With decoded runs of 1024 samples, position 5000 lies in the fifth run, which covers 4096 to
    // 5119. The segment therefore starts at offset 904 and has 120 samples left.
    EXPECT_EQ(seg.offset + seg.slen, 1024);
    // The index stands at the end of that run: 5120 - 120 = 5000.
    EXPECT_EQ(r->get_sample_index(r.get()) - seg.slen, 5000);
    mflow_pcm_seg_release(&seg);
    // After the end: silence of the count asked.
    p->z.pull(&p->z, 48000 * 10, 700, &seg);
    EXPECT_EQ(seg.slen, 700);
    EXPECT_EQ(seg.buf[0], nullptr);
    p->z.end(&p->z);
    EXPECT_FALSE(p->_running);
    cwu_obj_release(p);
    mflow_pcm_seg_release(&expected);
}

} // namespace
