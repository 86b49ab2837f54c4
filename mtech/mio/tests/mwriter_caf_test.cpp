/*
 * Writes CAF files through the generic writer interface and checks them from outside with ffprobe
 * and ffmpeg, from inside with the info chunk reader, and in places byte by byte. A run goes
 * through fixed stages: settings and metadata, start, a pushable that takes positioned segments,
 * end and release of that pushable, then close. The expected samples are built next to the pushes,
 * so each test spells out how gaps, overlaps and channel changes should come out. The data chunk
 * gets its size only at close, so files are probed after that.
 */
#include <gtest/gtest.h>

#include "mio_mwriter.h"
#include "mio_mwriter_eaf.h"
#include "mio_test_util.h"
#include "mwriter_test_util.h"

#include "pmedia_caf_info.h"
#include "pmedia_caf_writer.h"

#include "cwutil_time.h"

#include <atomic>
#include <map>

namespace {

constexpr int RATE = 48000;

// The members depend on their order: path is built from dir, and the writer from path. Destruction
// runs the other way, so the writer goes before its folder.
struct CafRun {
    MwTempDir dir;
    std::string path = dir / "out.caf";
    MwWriter w{mio_mwriter_create(path.c_str())};
    mflow_pcm_pushable *sink = nullptr;
    mflow_atime_ref ref;

    // A failed ASSERT in here leaves only this method, not the test, and sink then stays null. The
    // settings come before the writer's start, the pushable after it.
    void start(bool stereo, int sample_format, int64_t begin_pos = 0) {
        w->set_audio_enabled(w.get(), true);
        w->set_audio_sample_rate(w.get(), RATE);
        w->set_audio_stereo(w.get(), stereo);
        w->set_audio_sample_format(w.get(), sample_format);
        ASSERT_TRUE(w->start(w.get()));
        sink = w->new_audio_pushable(w.get());
        mflow_atime_ref_init(&ref, 0, RATE);
        mflow_pcm_def def = {true};
        sink->begin(sink, &def, &ref, begin_pos);
    }
    // The pushable is ended and released before the writer closes, so no segment can arrive while
    // the file is being completed.
    void finish() {
        sink->end(sink);
        cwu_obj_release(sink);
        w->close_sync(w.get());
    }
};

std::map<std::string, std::string> caf_tags(const std::string &path) {
    std::map<std::string, std::string> tags;
    char message[256];
    // The lambda captures nothing so that it converts to a plain function pointer; the map travels
    // through ctx instead.
    auto add = [](void *ctx, const char *k, const char *v) {
        (*static_cast<std::map<std::string, std::string> *>(ctx))[k] = v;
    };
    // The result is 1 when an info chunk was found; the mono test below gets 0 for a file without
    // one.
    EXPECT_EQ(1, pmedia_caf_read_info(path.c_str(), add, &tags, message, sizeof message));
    return tags;
}

TEST(CafWriter, FactoryPicksTheCafWriterByExtensionInAnyCase) {
    MwWriter a(mio_mwriter_create("/x/a.CaF"));
    MwWriter b(mio_mwriter_create("/x/a.mov"));
    // The class pointer tells which implementation was made. Nothing is started, so the folder /x
    // need not exist.
    EXPECT_EQ(&mio_mwriter_eaf_class, a->z.clazz);
    EXPECT_NE(&mio_mwriter_eaf_class, b->z.clazz);
}

TEST(CafWriter, InfoChunkHoldsCountAndZeroTerminatedPairs) {
    pmedia_caf_info_chunk chunk;
    pmedia_caf_info_set(&chunk, "AmberVox Media ID", "m1");
    const std::vector<uint8_t> bytes = pmedia_caf_info_encode(&chunk);
    // The length is given because the text contains zero bytes: 4 for the count, 17 + 1 for the
    // key and 2 + 1 for the value make 25.
    std::string expected("\0\0\0\1AmberVox Media ID\0m1\0", 25);
    EXPECT_EQ(expected, std::string(bytes.begin(), bytes.end()));
    const pmedia_caf_info_chunk empty;
    // Without entries only the four count bytes remain.
    EXPECT_EQ(4u, pmedia_caf_info_encode(&empty).size());
}

TEST(CafWriter, MetadataPutTwiceKeepsOneEntryAtItsFirstPlace) {
    MwWriter w(mio_mwriter_create("/x/a.caf"));
    w->put_metadata_utf8_str(w.get(), "a", "1");
    w->put_metadata_utf8_str(w.get(), "b", "2");
    w->put_metadata_utf8_str(w.get(), "a", "3");
    // Fatal, since the entries are indexed next. The second put of "a" replaces the value in place
    // and does not move the key behind "b".
    ASSERT_EQ(2, w->metadata.count);
    EXPECT_STREQ("a", w->metadata.entries[0].key);
    EXPECT_STREQ("3", w->metadata.entries[0].value);
    EXPECT_STREQ("b", w->metadata.entries[1].key);
}

// Gap fill, trimmed overlap and mono into stereo, checked against ffmpeg's
// decoding; the info chunk against ffprobe, the own reader and its bytes.
TEST(CafWriter, StereoFloatFileHoldsWhatWasPushedWithGapsAndOverlapsMended) {
    CafRun run;
    run.w->put_metadata_utf8_str(run.w.get(), "AmberVox Media ID", "m1");
    run.w->put_metadata_utf8_str(run.w.get(), "AmberVox Media Type", "source");
    run.start(true, MIO_MWRITER_SAMPLE_FLOAT);
    std::vector<float> left, right;
    // Builds the expected channels from the same generator as the pushes; a mono segment puts
    // channel 0 on both sides.
    auto expect_seg = [&](int64_t p, int n, bool stereo) {
        for (int i = 0; i < n; i++) {
            left.push_back(mw_sample(0, p + i));
            right.push_back(mw_sample(stereo ? 1 : 0, p + i));
        }
    };
    mw_push(run.sink, 0, 1024, true);
    expect_seg(0, 1024, true);
    mw_push(run.sink, 1124, 500, false); // a gap of 100, then mono
    left.insert(left.end(), 100, 0.0f);
    right.insert(right.end(), 100, 0.0f);
    expect_seg(1124, 500, false);
    // This covers 100 to 1123 while the file already reaches 1624, so nothing is added to the
    // expectation.
    mw_push(run.sink, 100, 1024, true);  // wholly before: dropped
    mw_push(run.sink, 1500, 1024, true); // overlap of 124: the rest written
    // The push ends at 2524 and the file at 1624, which leaves 900 samples to write.
    expect_seg(1624, 900, true);
    run.finish();

    auto probe = mio_probe(run.path, "a", "stream=codec_name,channels,sample_rate,duration_ts");
    EXPECT_EQ("pcm_f32le", probe["codec_name"]);
    EXPECT_EQ("2", probe["channels"]);
    EXPECT_EQ("48000", probe["sample_rate"]);
    EXPECT_EQ(std::to_string(left.size()), probe["duration_ts"]);
    std::vector<float> pcm = mio_ffmpeg_pcm(run.path);
    ASSERT_EQ(left.size() * 2, pcm.size());
    for (size_t i = 0; i < left.size(); i++) {
        // Compared exactly, since floats are stored as they were pushed.
        ASSERT_EQ(left[i], pcm[2 * i]) << i;
        ASSERT_EQ(right[i], pcm[2 * i + 1]) << i;
    }
    auto tags = caf_tags(run.path);
    EXPECT_EQ("m1", tags["AmberVox Media ID"]);
    EXPECT_EQ("source", tags["AmberVox Media Type"]);
    auto ff = mio_probe(run.path, "a", "format_tags");
    EXPECT_EQ("m1", ff["TAG:AmberVox Media ID"]);

    std::vector<uint8_t> file;
    ASSERT_TRUE(kv_read_file(run.path, &file));
    std::string bytes(file.begin(), file.end());
    const size_t info = bytes.find("info");
    ASSERT_NE(std::string::npos, info);
    // The payload is 4 count bytes, then 18 + 3 for the first pair and 20 + 7 for the second, 52
    // in all, which is the 0x34 in the size field.
    const std::string payload("\0\0\0\2AmberVox Media ID\0m1\0AmberVox Media Type\0source\0", 52);
    EXPECT_EQ(std::string("\0\0\0\0\0\0\0\x34", 8), bytes.substr(info + 4, 8));
    // A chunk header takes 12 bytes: four for the type and eight for the big-endian size.
    EXPECT_EQ(payload, bytes.substr(info + 12, payload.size()));
    // The data chunk's size is set at close: edit count plus the samples.
    const size_t data = bytes.find("data", info);
    ASSERT_NE(std::string::npos, data);
    uint64_t size = 0;
    for (int i = 0; i < 8; i++)
        size = size << 8 | uint8_t(bytes[data + 4 + i]);
    // Each frame holds two 4-byte floats, so 2,524 frames give 4 + 20,192 = 20,196 bytes.
    EXPECT_EQ(4 + left.size() * 8, size);
    // The data chunk reaches exactly to the end of the file, with nothing behind it.
    EXPECT_EQ(file.size(), data + 12 + size);
}

TEST(CafWriter, MonoIntegerFileMixesStereoDownAndHasNoInfoChunkWithoutMetadata) {
    CafRun run;
    // Sample format 0 gives 16-bit integers, as the codec name below confirms.
    run.start(false, 0);
    mw_push(run.sink, 0, 1000, true);
    mw_push(run.sink, 1000, 1000, false);
    run.finish();
    auto probe = mio_probe(run.path, "a", "stream=codec_name,channels,duration_ts");
    EXPECT_EQ("pcm_s16le", probe["codec_name"]);
    EXPECT_EQ("1", probe["channels"]);
    EXPECT_EQ("2000", probe["duration_ts"]);
    std::vector<float> pcm = mio_ffmpeg_pcm(run.path);
    ASSERT_EQ(2000u, pcm.size());
    for (int i = 0; i < 2000; i++) {
        // Stereo is mixed down with half of each channel, so the sum of two full-scale channels
        // still fits; mono passes unchanged.
        const float want =
            i < 1000 ? 0.5f * mw_sample(0, i) + 0.5f * mw_sample(1, i) : mw_sample(0, i);
        // Allows one step of the 16-bit scale for rounding.
        ASSERT_NEAR(want, pcm[size_t(i)], 1.0f / 32768) << i;
    }
    char message[256];
    EXPECT_EQ(0, pmedia_caf_read_info(
                     run.path.c_str(), [](void *, const char *, const char *) {}, nullptr, message,
                     sizeof message));
}

TEST(CafWriter, GapAboveTenSecondsIsLeftUnfilledAndTenSecondsAreFilled) {
    // The limit itself is still filled: 480,000 samples of gap give a file of 480,512 samples. One
    // more sample of gap and the two segments are joined directly, giving 512.
    for (int64_t gap : {int64_t(10) * RATE, int64_t(10) * RATE + 1}) {
        CafRun run;
        run.start(true, MIO_MWRITER_SAMPLE_FLOAT);
        mw_push(run.sink, 0, 256, true);
        mw_push(run.sink, 256 + gap, 256, true);
        run.finish();
        auto probe = mio_probe(run.path, "a", "stream=duration_ts");
        const int64_t want = gap > 10 * RATE ? 512 : 512 + gap;
        EXPECT_EQ(std::to_string(want), probe["duration_ts"]) << gap;
    }
}

TEST(CafWriter, StartTimeSetsTheFirstPositionAndAutoStartCallsTheListener) {
    CafRun run;
    // Starts at -1 so that a call with time 0 would differ from no call.
    std::atomic<int64_t> heard{-1};
    run.w->set_start_listener(run.w.get(), &heard, [](void *ctx, int64_t us) {
        static_cast<std::atomic<int64_t> *>(ctx)->store(us);
    });
    run.start(true, MIO_MWRITER_SAMPLE_FLOAT, 4800);
    EXPECT_EQ(100000, heard.load()); // 4800 samples at 48 kHz
    mw_push(run.sink, 4800, 480, true);
    run.finish();
    // The first position is 4800, so the file holds only the 480 pushed samples and no silence in
    // front.
    EXPECT_EQ("480", mio_probe(run.path, "a", "stream=duration_ts")["duration_ts"]);

    CafRun later;
    later.w->set_audio_enabled(later.w.get(), true);
    later.w->set_audio_sample_rate(later.w.get(), RATE);
    later.w->set_start_time(later.w.get(), 10000); // position 480
    later.start(true, MIO_MWRITER_SAMPLE_FLOAT, 0);
    mw_push(later.sink, 0, 1024, true); // the part before 480 is dropped
    later.finish();
    // Of the 1024 samples pushed at 0, those before position 480 are cut: 1024 - 480 = 544.
    EXPECT_EQ("544", mio_probe(later.path, "a", "stream=duration_ts")["duration_ts"]);
}

TEST(CafWriter, CloseAsyncFinishesTheFileAndCallsBackOnTheQueue) {
    CafRun run;
    run.start(true, MIO_MWRITER_SAMPLE_FLOAT);
    mw_push(run.sink, 0, 2048, true);
    // Done by hand because finish() would also close the writer synchronously.
    run.sink->end(run.sink);
    cwu_obj_release(run.sink);
    pdispatch_queue *queue = pdispatch_queue_create("caf-test");
    std::atomic<bool> done{false};
    run.w->close_async(run.w.get(), queue, &done,
                       [](void *ctx) { static_cast<std::atomic<bool> *>(ctx)->store(true); });
    // Bounds the wait to a minute, so a callback that never comes fails the test instead of
    // hanging it.
    const uint64_t deadline = cwu_mtime_ms() + 60000;
    while (!done.load() && cwu_mtime_ms() < deadline)
        cwu_sleep_ms(5);
    ASSERT_TRUE(done.load());
    // Released only after the callback has run on it.
    pdispatch_release(queue);
    EXPECT_EQ("2048", mio_probe(run.path, "a", "stream=duration_ts")["duration_ts"]);
}

TEST(CafWriter, StartFailsForAFolderThatDoesNotExist) {
    MwWriter w(mio_mwriter_create("/nonexistent-folder/x.caf"));
    w->set_audio_enabled(w.get(), true);
    EXPECT_FALSE(w->start(w.get()));
    // The cast reaches the implementation's own error field behind the generic interface.
    EXPECT_EQ(-1, reinterpret_cast<mio_mwriter_eaf *>(w.get())->_error);
    w->close_sync(w.get()); // nothing to close
}

} // namespace
