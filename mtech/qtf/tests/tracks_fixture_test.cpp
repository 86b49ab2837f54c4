// Tracks over the media fixtures: kinds, timing, codec information and every
// sample as the tracks walk them, against ffprobe's streams and packets.
#include "kv_fixture.h"
#include "cwutil_err.h"
#include "qtf_frag.h"
#include "qtf_reader_file.h"
#include "qtf_test_util.h"
#include "qtf_track.h"
#include "qtf_track_aac.h"
#include "qtf_track_avc.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace qtf_test;

namespace {

using fields = std::map<std::string, std::string>;

// ffprobe's compact lines of one section kind ("stream" or "packet").
std::vector<fields> ffprobe_compact(const std::string &args, const std::string &path,
                                    const std::string &kind) {
    std::string out =
        kv_run_capture("ffprobe -v error " + args + " -of compact " + kv_shell_quote(path));
    std::vector<fields> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 is a prefix test, so lines of other section kinds are passed over.
        // For "packet", the line "packet|pts=0|dts=0" is kept and cut after its first bar.
        if (line.rfind(kind + "|", 0) != 0) continue;
        fields f;
        std::istringstream parts(line.substr(kind.size() + 1));
        std::string part;
        while (std::getline(parts, part, '|')) {
            // The split is at the first equals sign, so a value may itself contain one. A part
            // without an equals sign adds no field.
            size_t eq = part.find('=');
            if (eq != std::string::npos) f[part.substr(0, eq)] = part.substr(eq + 1);
        }
        rows.push_back(f);
    }
    return rows;
}

// The bytes of ffprobe's extradata dump ("\n00000000: 0164 000d ...  text\n...").
std::string extradata_bytes(const std::string &dump) {
    std::string bytes;
    size_t pos = 0;
    while ((pos = dump.find(": ", pos)) != std::string::npos) {
        // A dump line shows up to 16 bytes as eight groups of four digits and a space, which is 40
        // characters. Taking just those keeps the text column out, whose letters a to f would pass
        // for digits.
        std::string hex = dump.substr(pos + 2, 40);
        // Stepping past the separator lets the next search find the following dump line; without
        // it the loop would find the same one for ever.
        pos += 2;
        std::string digits;
        for (char c : hex)
            if (isxdigit(static_cast<unsigned char>(c))) digits += c;
        // Digits are taken in pairs: "0164 000d" has become "0164000d" and gives the bytes 01, 64,
        // 00 and 0d. An odd last digit is dropped.
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Reads a field as a number. A missing key and ffprobe's "N/A" both give 0, so callers cannot tell
// them from a real zero; other text that is not a number makes stoll throw.
long long num(const fields &f, const char *key) {
    auto it = f.find(key);
    return it == f.end() || it->second == "N/A" ? 0 : std::stoll(it->second);
}

// A copy of what the track showed at one step, needed because the track's cursor moves on. The dts
// is not read from the track but summed up by walk.
struct walked_sample {
    long long pos, size, duration, dts, cts_offset;
    bool sync;
};

// Walks a track to its end; *last receives the final answer.
std::vector<walked_sample> walk(qtf_track *t, int *last) {
    std::vector<walked_sample> out;
    // Decode time counts from 0 at the first sample, so the test subtracts the first packet's dts
    // before it compares. Durations of 1024, 1024 and 512 give the times 0, 1024 and 2048.
    long long dts = 0;
    int rc;
    // Only 1 means a sample. The end (0), not yet (2) and failures (negative) all stop the walk
    // and are told apart through *last.
    while ((rc = t->sample_next(t)) == 1) {
        const qtf_frag *f = t->frag;
        out.push_back({f->offset, f->size, f->duration, dts, f->composition_offset, f->sync});
        dts += f->duration;
    }
    *last = rc;
    return out;
}

class TracksFixture : public ::testing::TestWithParam<const char *> {};

// Test names may hold only letters, digits and underscores, so dots are replaced. The extension
// stays in the name, which keeps plain_mov and plain_mp4 distinct.
std::string param_name(const ::testing::TestParamInfo<const char *> &info) {
    std::string n = info.param;
    for (char &c : n)
        if (c == '.') c = '_';
    return n;
}

// The test picks special cases by these names: the .mp4 ending, frag_default_base.mov and
// mdhd_v1.mov. Renaming a fixture would silently change what is expected of it.
const char *const MOVIES[] = {
    "plain.mov",     "plain.mp4", "video_only.mov", "audio_only.mov",    "video_nob.mov",
    "pcm.mov",       "frag.mov",  "frag.mp4",       "frag_separate.mov", "frag_default_base.mov",
    "meta_keys.mov", "xmp.mov",   "xmp.mp4",        "rotate90.mov",      "mdhd_v1.mov",
};

} // namespace

TEST_P(TracksFixture, TracksAndSamplesEqualWhatFfprobeReports) {
    const std::string name = GetParam();
    ASSERT_TRUE(kv_fixture_exists(name)) << name;
    const std::string path = kv_fixture_path(name);
    auto streams = ffprobe_compact(
        "-show_data -show_entries "
        "stream=index,codec_type,codec_name,codec_tag_string,time_base,width,height,"
        "sample_rate,channels,sample_aspect_ratio,extradata:stream_side_data=rotation",
        path, "stream");
    // With the edit list ignored, ffprobe gives the media's own timestamps, which is what summed
    // durations can be compared with.
    auto raw = ffprobe_compact("-ignore_editlist 1 -show_entries "
                               "packet=stream_index,pts,dts,duration,size,pos,flags",
                               path, "packet");
    // The second run applies the edit list. Just the first dts of each stream is used, to find how
    // far the edits move the start.
    auto edited = ffprobe_compact("-show_entries packet=stream_index,dts", path, "packet");
    ASSERT_FALSE(streams.empty());

    qtf_reader_file *r = qtf_reader_file_create();
    ASSERT_EQ(qtf_reader_file_open(r, path.c_str()), 0) << trace_text();
    // The rewind matters: after opening, the search for tracks stands behind the movie header and
    // would miss a track stored before it.
    ASSERT_EQ(r->z.track_rewind(&r->z), 0);
    // The loop has no condition of its own. It ends when the reader answers 0, and then as many
    // tracks must have come out as ffprobe has streams; a surplus track fails the bound check
    // below.
    for (size_t s = 0;; s++) {
        qtf_track *t = nullptr;
        int rc = r->z.track_get_next(&r->z, &t);
        ASSERT_GE(rc, 0) << trace_text();
        if (rc == 0) {
            EXPECT_EQ(s, streams.size());
            break;
        }
        ASSERT_LT(s, streams.size());
        const fields &st = streams[s];
        const std::string what = name + " stream " + std::to_string(s);
        const bool video = st.at("codec_type") == "video";
        // Whatever is not video is expected as the AAC class, PCM sound included.
        EXPECT_EQ(t->type, video ? QTF_TRACK_AVC : QTF_TRACK_AAC) << what;

        // The pointers refer into raw, which must not change while they are in use.
        std::vector<const fields *> packets;
        for (const auto &p : raw)
            if (num(p, "stream_index") == static_cast<long long>(s)) packets.push_back(&p);
        long long edited_first = 0;
        for (const auto &p : edited)
            if (num(p, "stream_index") == static_cast<long long>(s)) {
                edited_first = num(p, "dts");
                break;
            }

        int last;
        std::vector<walked_sample> samples = walk(t, &last);
        // The failure text is kept in a string because the branches below search or print it.
        // After a walk that ended well it stays empty.
        std::string trace = last < 0 ? trace_text() : "";
        // The length is tested first because size() - 4 is unsigned and would wrap for a shorter
        // name.
        const bool mp4 = name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0;
        if (mp4 && !video) {
            // An mp4a entry of sound description version 0 cannot be walked.
            EXPECT_EQ(last, CWU_ERR_NOT_SUPPORTED) << what;
            EXPECT_NE(trace.find("track open error"), std::string::npos) << trace;
            EXPECT_FALSE(t->opened);
            cwu_obj_release(t);
            continue;
        }
        ASSERT_TRUE(t->opened) << what << trace_text();
        EXPECT_EQ("1/" + std::to_string(t->time_scale), st.at("time_base")) << what;
        if (name == "frag_default_base.mov") {
            // tfhd without a base data offset: the first moof fails.
            EXPECT_EQ(last, CWU_ERR_NOT_IMPLEMENTED) << what;
            EXPECT_NE(trace.find("missing base_data_offset"), std::string::npos) << trace;
            // A failed step is latched: asking again repeats the code, now with the message that
            // the track is in error.
            EXPECT_EQ(t->sample_next(t), CWU_ERR_NOT_IMPLEMENTED);
            EXPECT_NE(trace_text().find("qtf track in error"), std::string::npos);
            cwu_obj_release(t);
            continue;
        }
        EXPECT_EQ(last, 0) << what << trace;
        if (st.at("codec_name") == "pcm_s16le") {
            // FFmpeg hands out each chunk of PCM samples as one packet: the
            // samples must tile the packets exactly.
            size_t j = 0;
            // j runs on across packets. A packet of 8 bytes at 100, for instance, is covered by
            // two 4-byte samples at 100 and 104, and the next packet must begin with the sample
            // after them.
            for (const fields *p : packets) {
                long long covered = 0;
                while (covered < num(*p, "size")) {
                    ASSERT_LT(j, samples.size()) << what;
                    ASSERT_EQ(samples[j].pos, num(*p, "pos") + covered) << what << " sample " << j;
                    covered += samples[j++].size;
                }
                // A sample reaching beyond the packet's end would leave covered larger than the
                // packet.
                ASSERT_EQ(covered, num(*p, "size")) << what;
            }
            EXPECT_EQ(j, samples.size()) << what;
            // Tiling alone would also hold for samples grouped into bigger units, so the count is
            // pinned as well.
            EXPECT_EQ(samples.size(), 96000u) << what;
            cwu_obj_release(t);
            continue;
        }
        // The sizes must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(samples.size(), packets.size()) << what;
        const long long first_dts = packets.empty() ? 0 : num(*packets[0], "dts");
        for (size_t i = 0; i < samples.size(); i++) {
            const fields &p = *packets[i];
            const walked_sample &w = samples[i];
            ASSERT_EQ(w.pos, num(p, "pos")) << what << " sample " << i;
            ASSERT_EQ(w.size, num(p, "size")) << what << " sample " << i;
            // A sample lasts until the next one's decode time; ffprobe's
            // duration field may say otherwise (FFmpeg's fragmented writer
            // gives the first AAC sample 3200 ticks and the last 768, its
            // reader shows 1024 for both), so the last one is not compared.
            if (i + 1 < samples.size())
                ASSERT_EQ(w.duration, num(*packets[i + 1], "dts") - num(p, "dts"))
                    << what << " sample " << i;
            ASSERT_EQ(w.dts, num(p, "dts") - first_dts) << what << " sample " << i;
            // FFmpeg drops composition offsets it finds implausibly large
            // ("CTTS invalid"), as those of the 10^9 time scale.
            if (name != "mdhd_v1.mov")
                ASSERT_EQ(w.cts_offset, num(p, "pts") - num(p, "dts")) << what << " sample " << i;
            ASSERT_EQ(w.sync, p.at("flags")[0] == 'K') << what << " sample " << i;
        }
        // The edit list moves the first decode time as FFmpeg applies it.
        const long long shift = edited_first - first_dts;
        // A zero denominator stands for no start time. Otherwise num/den seconds must equal
        // shift/time_scale seconds, compared by cross-multiplying so that nothing is rounded:
        // 600/600 at scale 90000 matches a shift of 90000. The 128-bit products cannot overflow.
        if (t->start_pts.den == 0)
            EXPECT_EQ(shift, 0) << what;
        else
            EXPECT_EQ(static_cast<__int128>(t->start_pts.num) * t->time_scale,
                      static_cast<__int128>(shift) * t->start_pts.den)
                << what << " start " << t->start_pts.num << "/" << t->start_pts.den;

        const std::string extradata =
            extradata_bytes(st.count("extradata") ? st.at("extradata") : "");
        if (video) {
            qtf_track_avc *v = reinterpret_cast<qtf_track_avc *>(t);
            EXPECT_EQ(v->pic_width, num(st, "width")) << what;
            EXPECT_EQ(v->pic_height, num(st, "height")) << what;
            EXPECT_EQ(std::string(reinterpret_cast<char *>(t->source->codec_config),
                                  t->source->codec_config_size),
                      extradata)
                << what;
            // An empty parameter set would be found in any string, so the search below proves
            // something only once the sizes are known to be positive.
            ASSERT_GT(v->sps_size, 0);
            ASSERT_GT(v->pps_size, 0);
            EXPECT_NE(extradata.find(std::string(reinterpret_cast<char *>(v->sps), v->sps_size)),
                      std::string::npos);
            EXPECT_EQ(v->avcC.sps_count, 1);
            // Byte 1 of an avcC record is the profile. The cast keeps values above 127 from
            // comparing as negative.
            EXPECT_EQ(v->avcC.AVCProfileIndication, static_cast<uint8_t>(extradata[1]));
            const long long ffrot = num(st, "rotation");
            // The two count rotation in opposite directions. ffprobe's -90 becomes 90 and its 90
            // becomes 270; adding 360 before the second remainder brings negative results into 0
            // to 359.
            EXPECT_EQ(t->rotation, ((-ffrot) % 360 + 360) % 360) << what;
        } else {
            qtf_track_aac *a = reinterpret_cast<qtf_track_aac *>(t);
            EXPECT_EQ(a->sample_rate, num(st, "sample_rate")) << what;
            EXPECT_EQ(a->nb_of_channels, num(st, "channels")) << what;
            if (st.at("codec_name") == "aac")
                EXPECT_EQ(std::string(reinterpret_cast<char *>(a->asc), a->asc_size), extradata)
                    << what;
            else
                EXPECT_EQ(a->asc_size, 0) << what;
        }
        // A closed track walks again from its first cursor.
        if (!samples.empty()) {
            EXPECT_EQ(t->close(t), 0);
            ASSERT_EQ(t->sample_next(t), 1);
            EXPECT_EQ(t->frag->offset, samples[0].pos);
        }
        cwu_obj_release(t);
    }
    qtf_reader_file_close(r);
    cwu_obj_release(r);
}

INSTANTIATE_TEST_SUITE_P(Movies, TracksFixture, ::testing::ValuesIn(MOVIES), param_name);
