// Sample cursors over the media fixtures: the samples of every track (the
// moov tables, then every moof in file order) equal ffprobe's packets sample
// for sample, and a truncated copy yields a prefix of them, then "not yet".
#include "kv_fixture.h"
#include "cwutil_err.h"
#include "qtf_frag_moof.h"
#include "qtf_frag_moov.h"
#include "qtf_scan.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace qtf_test;

namespace {

struct sample {
    int64_t offset;
    int32_t size;
    int64_t dts;
    int32_t composition_offset;
    int32_t duration;
    bool sync;
    bool operator==(const sample &o) const {
        // Durations are compared through the decode times they add up to:
        // FFmpeg reports the codec's frame duration for a packet even where
        // the sample table says otherwise (a first AAC sample of 3200 ticks in
        // a fragment, say).
        return offset == o.offset && size == o.size && dts == o.dts &&
               composition_offset == o.composition_offset && sync == o.sync;
    }
};

std::ostream &operator<<(std::ostream &os, const sample &s) {
    return os << "{pos " << s.offset << " size " << s.size << " dts " << s.dts << " cto "
              << s.composition_offset << " dur " << s.duration << (s.sync ? " K" : "") << "}";
}

// ffprobe's packets per stream index, edit lists ignored (raw sample-table
// times).
std::map<int, std::vector<sample>> ffprobe_packets(const std::string &path) {
    std::string out =
        kv_run_capture("ffprobe -v error -ignore_editlist 1 -show_entries "
                       "packet=stream_index,pts,dts,duration,size,pos,flags -of csv=p=0 " +
                       kv_shell_quote(path));
    std::map<int, std::vector<sample>> streams;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // stream_index,pts,dts,duration,size,pos,flags
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string item;
        while (std::getline(fields, item, ','))
            f.push_back(item);
        if (f.size() < 7) continue;
        const int64_t pts = std::stoll(f[1]), dts = std::stoll(f[2]);
        streams[std::stoi(f[0])].push_back({std::stoll(f[5]), std::stoi(f[4]), dts,
                                            static_cast<int32_t>(pts - dts), std::stoi(f[3]),
                                            f[6].find('K') != std::string::npos});
    }
    return streams;
}

// Codec names by stream index.
std::vector<std::string> codec_names(const std::string &path) {
    std::istringstream in(
        kv_run_capture("ffprobe -v error -show_entries stream=index,codec_name -of csv=p=0 " +
                       kv_shell_quote(path)));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        // "index,name" lines; side data adds lines of its own.
        size_t comma = line.find(',');
        if (comma == std::string::npos || line.substr(0, comma) != std::to_string(names.size()))
            continue;
        std::string name = line.substr(comma + 1);
        names.push_back(name.substr(0, name.find(',')));
    }
    return names;
}

// What a track's reader sees: the samples, whether the moov was found, and
// the final answer (0 end, 2 not yet, or an error).
struct track_walk {
    std::vector<sample> samples;
    bool has_moov = false;
    int last = 0;
};

// Steps one cursor, accumulating decode times; answers the cursor's final
// result.
int drain(qtf_frag *frag, int64_t limit, int64_t *dts, std::vector<sample> *out) {
    qtf_frag_set_data_limit(frag, limit);
    int rc;
    while ((rc = qtf_frag_sample_next(frag)) == QTF_FRAG_SAMPLE) {
        out->push_back(
            {frag->offset, frag->size, *dts, frag->composition_offset, frag->duration, frag->sync});
        *dts += frag->duration;
    }
    return rc;
}

// Reads track `index` of a file the way a track of the reader does: the
// moov cursor, then a moof cursor for each moof after moov. With growing
// set the file counts as still being written: sample bytes past its current
// length are not handed out, and its end answers "not yet".
track_walk read_track(const std::string &path, int index, bool growing) {
    track_walk w;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        w.last = -1;
        return w;
    }
    qtf_atom root, moov, trak, tkhd;
    (void)qtf_get_root_atom(f, &root);
    const int64_t limit = growing ? root.size : 0;
    int rc = qtf_find_atom_by_fourcc(&root, QTF_FOURCC('m', 'o', 'o', 'v'), &moov);
    if (rc != 1) {
        w.last = rc < 0 ? rc : (growing ? QTF_FRAG_NOT_YET : 0);
        fclose(f);
        return w;
    }
    w.has_moov = true;
    qtf_tkhd_params tk{};
    qtf_trex_params trex{};
    bool has_trex = false;
    if (!find_path(moov, "trak", &trak, index) || !find_child(trak, "tkhd", &tkhd) ||
        qtf_get_tkhd_params(&tkhd, &tk) < 0) {
        w.last = -1;
        fclose(f);
        return w;
    }
    qtf_atom mvex, trex_atom;
    if (find_child(moov, "mvex", &mvex)) {
        while (qtf_find_atom_by_fourcc(&mvex, QTF_FOURCC('t', 'r', 'e', 'x'), &trex_atom) == 1) {
            qtf_trex_params p;
            if (qtf_get_trex_params(&trex_atom, &p) == 0 && p.track_id == tk.track_id) {
                trex = p;
                has_trex = true;
                break;
            }
        }
    }
    int64_t dts = 0;
    qtf_frag_moov *mf = qtf_frag_moov_create();
    rc = qtf_frag_moov_open(mf, &trak);
    if (rc == 0) rc = drain(&mf->z, limit, &dts, &w.samples);
    cwu_obj_release(mf);
    // The root cursor lies just after moov: every moof after it, in order.
    qtf_atom moof;
    while (rc == 0) {
        rc = qtf_find_atom_by_fourcc(&root, QTF_FOURCC('m', 'o', 'o', 'f'), &moof);
        if (rc != 1) break;
        qtf_frag_moof *ff = qtf_frag_moof_create();
        rc = qtf_frag_moof_open(ff, &moof, tk.track_id, has_trex ? &trex : nullptr);
        if (rc == 0) rc = drain(&ff->z, limit, &dts, &w.samples);
        cwu_obj_release(ff);
    }
    w.last = rc < 0 ? rc : (rc == QTF_FRAG_NOT_YET || growing ? QTF_FRAG_NOT_YET : 0);
    fclose(f);
    return w;
}

// Contiguous byte ranges covered by the samples, merged, and the total
// duration: how PCM tracks compare, since FFmpeg regroups PCM samples into
// packets of its own.
std::vector<std::pair<int64_t, int64_t>> byte_ranges(const std::vector<sample> &samples,
                                                     int64_t *duration) {
    std::vector<std::pair<int64_t, int64_t>> out;
    *duration = 0;
    for (const sample &s : samples) {
        *duration += s.duration;
        if (!out.empty() && out.back().second == s.offset)
            out.back().second += s.size;
        else
            out.push_back({s.offset, s.offset + s.size});
    }
    return out;
}

const char *const MOVIES[] = {
    "plain.mov",     "plain.mp4",     "video_only.mov", "audio_only.mov", "video_nob.mov",
    "pcm.mov",       "faststart.mov", "frag.mov",       "frag.mp4",       "frag_separate.mov",
    "meta_keys.mov", "xmp.mov",       "xmp.mp4",        "rotate90.mov",   "mdhd_v1.mov",
};

class FragFixture : public ::testing::TestWithParam<const char *> {};

TEST_P(FragFixture, SamplesEqualFfprobePackets) {
    const std::string name = GetParam();
    const std::string path = kv_fixture_path(name);
    ASSERT_TRUE(kv_fixture_exists(name)) << path;
    std::map<int, std::vector<sample>> packets = ffprobe_packets(path);
    std::vector<std::string> codecs = codec_names(path);
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(packets.size(), codecs.size());
    for (auto &[stream, want] : packets) {
        SCOPED_TRACE("stream " + std::to_string(stream) + " " + codecs[stream]);
        track_walk w = read_track(path, stream, false);
        ASSERT_EQ(w.last, 0) << trace_text();
        if (codecs[stream].rfind("pcm_", 0) == 0) {
            int64_t got_duration, want_duration;
            auto got_ranges = byte_ranges(w.samples, &got_duration);
            auto want_ranges = byte_ranges(want, &want_duration);
            EXPECT_EQ(got_ranges, want_ranges);
            EXPECT_EQ(got_duration, want_duration);
            continue;
        }
        ASSERT_EQ(w.samples.size(), want.size());
        for (size_t i = 0; i < want.size(); i++)
            ASSERT_EQ(w.samples[i], want[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, FragFixture, ::testing::ValuesIn(MOVIES), file_param_name());

TEST(FragFixture, FragmentsWithoutBaseDataOffsetAreRefused) {
    track_walk w = read_track(kv_fixture_path("frag_default_base.mov"), 0, false);
    EXPECT_TRUE(w.samples.empty());
    EXPECT_EQ(w.last, CWU_ERR_NOT_IMPLEMENTED);
    EXPECT_NE(trace_text().find("missing base_data_offset"), std::string::npos);
}

// Every truncated copy: each track yields a prefix of the full file's
// samples whose bytes all lie in the copy, then answers "not yet"; once the
// moov is there, the prefix stops only at a sample whose bytes are not.
TEST(FragFixture, TruncatedCopiesYieldAPrefixThenNotYet) {
    std::vector<kv_truncated_copy> copies = kv_truncated_copies();
    ASSERT_GT(copies.size(), 20u);
    std::map<std::string, std::vector<std::vector<sample>>> full;
    size_t partial = 0;
    for (const kv_truncated_copy &copy : copies) {
        SCOPED_TRACE(copy.name);
        std::vector<std::vector<sample>> &tracks = full[copy.source];
        if (tracks.empty()) {
            for (int i = 0; i < 2; i++) {
                track_walk w = read_track(kv_fixture_path(copy.source), i, false);
                ASSERT_EQ(w.last, 0) << trace_text();
                tracks.push_back(w.samples);
            }
        }
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE("track " + std::to_string(i));
            track_walk w = read_track(kv_fixture_path(copy.name), i, true);
            EXPECT_EQ(w.last, QTF_FRAG_NOT_YET) << trace_text();
            const std::vector<sample> &all = tracks[i];
            ASSERT_LE(w.samples.size(), all.size());
            for (size_t k = 0; k < w.samples.size(); k++) {
                ASSERT_EQ(w.samples[k], all[k]) << "sample " << k;
                ASSERT_LE(w.samples[k].offset + w.samples[k].size, copy.length);
            }
            if (w.has_moov && w.samples.size() < all.size()) {
                const sample &next = all[w.samples.size()];
                EXPECT_GT(next.offset + next.size, copy.length)
                    << "stopped before a sample that is in the file";
            }
            if (!w.samples.empty() && w.samples.size() < all.size()) partial++;
        }
    }
    EXPECT_GT(partial, 10u) << "the cuts must fall inside the sample data";
}

TEST(FragFixture, MoofDataEndIsTheEndOfItsSamples) {
    const std::string path = kv_fixture_path("frag.mov");
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    qtf_atom root, moof, mdat;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    int moofs = 0;
    while (qtf_find_atom_by_fourcc(&root, QTF_FOURCC('m', 'o', 'o', 'f'), &moof) == 1) {
        // FFmpeg writes the mdat of a fragment right after its moof; the
        // second track's run ends the mdat.
        qtf_atom after = root;
        ASSERT_EQ(qtf_get_next_atom(&after, &mdat), 1);
        ASSERT_EQ(fourcc_text(mdat.fourcc), "mdat");
        int64_t end = 0;
        for (int32_t track = 1; track <= 2; track++) {
            qtf_frag_moof *ff = qtf_frag_moof_create();
            ASSERT_EQ(qtf_frag_moof_open(ff, &moof, track, nullptr), 0);
            EXPECT_GT(qtf_frag_moof_get_data_end(ff), mdat.offset);
            EXPECT_LE(qtf_frag_moof_get_data_end(ff), mdat.offset + mdat.size);
            if (qtf_frag_moof_get_data_end(ff) > end) end = qtf_frag_moof_get_data_end(ff);
            cwu_obj_release(ff);
        }
        EXPECT_EQ(end, mdat.offset + mdat.size);
        moofs++;
    }
    EXPECT_GE(moofs, 3);
    fclose(f);
}

} // namespace
