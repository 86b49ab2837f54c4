// Header and sample-description parsers over the media fixtures, checked
// against ffprobe -show_streams and exiftool.
#include "kv_fixture.h"
#include "cwutil_err.h"
#include "qtf_scan.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace qtf_test;

namespace {

// Parses the headers of real movie files and compares the fields, as text, with the output of two
// independent tools. MOVIES gives one test run per file: ffprobe_streams turns one tool's output
// into a map per stream, exiftool_tags turns the other's into a single flat map, and the test then
// walks moov and its trak atoms beside them. This depends on stream i of ffprobe, the i-th trak
// and exiftool's group Track(i+1) being the same track. Lookups use operator[], so a key the tool
// did not print compares as an empty string. The closing test needs neither tool and checks fixed
// numbers for one file.
const char *const MOVIES[] = {
    "plain.mov",     "plain.mp4", "video_only.mov", "audio_only.mov",    "video_nob.mov",
    "pcm.mov",       "frag.mov",  "frag.mp4",       "frag_separate.mov", "frag_default_base.mov",
    "meta_keys.mov", "xmp.mov",   "xmp.mp4",        "rotate90.mov",      "mdhd_v1.mov",
};

using fields = std::map<std::string, std::string>;

// The streams of ffprobe -show_streams (with the extradata bytes as a hex
// text under "extradata"), edit lists ignored so that durations are the
// media header's.
std::vector<fields> ffprobe_streams(const std::string &path) {
    std::string out = kv_run_capture(
        "ffprobe -v error -ignore_editlist 1 -show_data -show_entries "
        "stream=index,codec_type,codec_tag_string,time_base,duration_ts,width,height,"
        "sample_rate,channels,sample_aspect_ratio,extradata:stream_side_data=rotation "
        "-of default=nw=1 " +
        kv_shell_quote(path));
    // One map per stream, in ffprobe's printing order, which the caller uses as the trak index.
    std::vector<fields> streams;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // The index line opens a new stream, so it has to come before the stream's other keys;
        // anything printed ahead of the first index is dropped by the next check.
        if (key == "index") streams.emplace_back();
        if (streams.empty()) continue;
        if (key == "extradata") {
            // Hex dump lines "00000000: 0164 000d ...  text" up to a blank line.
            while (std::getline(in, line) && !line.empty()) {
                // Skips the 10 characters of "00000000: " and takes the 40 that hold 16 bytes as
                // eight groups of four digits and a space. The text column lies beyond them; its
                // letters a to f would otherwise pass isxdigit and corrupt the value.
                std::string hex = line.substr(10, 40);
                for (char c : hex)
                    if (isxdigit(static_cast<unsigned char>(c))) value += c;
            }
        }
        streams.back()[key] = value;
    }
    return streams;
}

// exiftool's "[Group] Tag : value" lines as "Group:Tag" -> first value.
fields exiftool_tags(const std::string &path) {
    std::string out = kv_run_capture("exiftool -a -G1 -s -QuickTime:all -Track1:all -Track2:all " +
                                     kv_shell_quote(path));
    fields tags;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // For "[Track1] BitDepth : 24" the bracket ends the group, the first " : " ends the tag,
        // and the entry becomes "Track1:BitDepth" -> "24". A value that itself contains " : "
        // stays whole, because find stops at the first one.
        size_t close = line.find(']'), colon = line.find(" : ");
        if (line.empty() || line[0] != '[' || close == std::string::npos ||
            colon == std::string::npos)
            continue;
        std::string group = line.substr(1, close - 1);
        std::string tag = line.substr(close + 1, colon - close - 1);
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        // emplace leaves an existing key alone, which is what keeps the first value when -a makes
        // exiftool print duplicates.
        tags.emplace(group + ":" + tag, line.substr(colon + 3));
    }
    return tags;
}

// Lower case matches the digits of ffprobe's dump, since the results are compared as plain text.
std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: a negative char shifted right by 4 would index outside digits.
    // 0x1f gives "1f".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string atom_body(const qtf_atom &a) {
    std::string body(static_cast<size_t>(a.size), '\0');
    // An empty atom skips the read and yields an empty string; a read that does not return the
    // full size yields an empty string too, so the caller's comparison fails instead of running on
    // partly filled data.
    if (a.size > 0 && qtf_get_atom_data(&a, &body[0], static_cast<int32_t>(a.size)) != a.size)
        return "";
    return body;
}

class HeaderAtomsFixture : public ::testing::TestWithParam<const char *> {};

TEST_P(HeaderAtomsFixture, HeadersEqualWhatFfprobeAndExiftoolReport) {
    const std::string name = GetParam();
    const std::string path = kv_fixture_path(name);
    ASSERT_TRUE(kv_fixture_exists(name)) << path;
    std::vector<fields> streams = ffprobe_streams(path);
    fields tags = exiftool_tags(path);
    ASSERT_FALSE(streams.empty());
    // The size check keeps the subtraction from wrapping on names shorter than the suffix. The
    // flag matters later, where MP4 audio entries are expected to be refused.
    const bool mp4 = name.size() > 4 && name.substr(name.size() - 4) == ".mp4";

    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    qtf_atom root, moov, mvhd, mvex;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_TRUE(find_path(root, "moov", &moov));
    ASSERT_TRUE(find_child(moov, "mvhd", &mvhd));
    qtf_mvhd_params mv;
    ASSERT_EQ(qtf_get_mvhd_params(&mvhd, &mv), 0);
    EXPECT_EQ(std::to_string(mv.time_scale), tags["QuickTime:TimeScale"]);
    // An mvex child marks a fragmented movie, whose samples lie largely in fragments outside moov.
    const bool fragmented = find_child(moov, "mvex", &mvex);

    for (size_t i = 0; i < streams.size(); i++) {
        SCOPED_TRACE("stream " + std::to_string(i));
        fields &s = streams[i];
        // exiftool counts tracks from 1, so stream 0 is looked up under "Track1:". The command
        // asks for Track1 and Track2, so a fixture with a third stream would find no tags here.
        const std::string track = "Track" + std::to_string(i + 1) + ":";
        qtf_atom trak, tkhd, mdhd, hdlr, stsd, entry;
        ASSERT_TRUE(find_path(moov, "trak", &trak, static_cast<int>(i)));
        ASSERT_TRUE(find_child(trak, "tkhd", &tkhd));
        ASSERT_TRUE(find_path(trak, "mdia/mdhd", &mdhd));
        ASSERT_TRUE(find_path(trak, "mdia/hdlr", &hdlr));
        ASSERT_TRUE(find_path(trak, "mdia/minf/stbl/stsd", &stsd));

        qtf_tkhd_params tk;
        ASSERT_EQ(qtf_get_tkhd_params(&tkhd, &tk), 0);
        EXPECT_EQ(tk.track_id, static_cast<int32_t>(i + 1));
        qtf_mdhd_params md;
        ASSERT_EQ(qtf_get_mdhd_params(&mdhd, &md), 0);
        EXPECT_EQ("1/" + std::to_string(md.time_scale), s["time_base"]);
        // In a fragmented movie the media header need not cover the samples held in fragments, so
        // its duration is not comparable with ffprobe's.
        if (!fragmented) {
            EXPECT_EQ(std::to_string(md.duration), s["duration_ts"]);
        }
        qtf_hdlr_params hd;
        ASSERT_EQ(qtf_get_hdlr_params(&hdlr, &hd), 0);
        const bool video = s["codec_type"] == "video";
        EXPECT_EQ(hd.component_subtype,
                  video ? QTF_FOURCC('v', 'i', 'd', 'e') : QTF_FOURCC('s', 'o', 'u', 'n'));

        // The walk runs on a copy, which leaves stsd itself as find_path returned it. A result of
        // 1 means that an entry was delivered.
        qtf_atom walk = stsd;
        int rc = qtf_get_next_atom(&walk, &entry);
        if (!video && mp4) {
            // MP4 writes sound description version 0, which the walker refuses.
            EXPECT_EQ(rc, CWU_ERR_NOT_SUPPORTED);
            continue;
        }
        ASSERT_EQ(rc, 1) << trace_text();
        EXPECT_EQ(fourcc_text(entry.fourcc), s["codec_tag_string"]);

        if (video) {
            qtf_video_sample_description vd;
            ASSERT_EQ(qtf_get_video_sample_description(&entry, &vd), 0);
            EXPECT_EQ(std::to_string(vd.width), s["width"]);
            EXPECT_EQ(std::to_string(vd.height), s["height"]);
            // The name is a Pascal string in a 32-byte field: byte 0 is the length and at most 31
            // characters follow. A length byte of 12 takes 12 characters; 32 or more is cut to 31,
            // so the copy stays inside the field.
            std::string compressor(reinterpret_cast<char *>(vd.compressor_name) + 1,
                                   vd.compressor_name[0] < 32 ? vd.compressor_name[0] : 31);
            EXPECT_EQ(compressor, tags[track + "CompressorName"]);
            EXPECT_EQ(std::to_string(vd.depth), tags[track + "BitDepth"]);
            // The resolution is 16.16 fixed point: 0x480000 >> 16 is 72.
            EXPECT_EQ(std::to_string(vd.horizontal_resolution >> 16), tags[track + "XResolution"]);
            // The track header gives the size before its matrix is applied, so the two sizes agree
            // for the rotated movie as well.
            EXPECT_EQ(tk.width, vd.width);
            EXPECT_EQ(tk.height, vd.height);

            // Clockwise angle of the display matrix; ffprobe reports it
            // counter-clockwise, and only when there is a rotation.
            int angle = static_cast<int>(
                std::lround(std::atan2(tk.matrix[1], tk.matrix[0]) * 180.0 / M_PI));
            // A matrix starting 0, 1 gives atan2(1, 0), that is 90, and ffprobe must then say
            // "-90". Without a rotation key the expected text is "0".
            EXPECT_EQ(s.count("rotation") ? s["rotation"] : "0", std::to_string(-angle));
            // Works in both directions: rotate90.mov must give 90 and the other movies must not.
            EXPECT_EQ(name == "rotate90.mov", angle == 90);

            qtf_atom avcC, pasp;
            ASSERT_TRUE(find_child(entry, "avcC", &avcC));
            EXPECT_EQ(hex_of(atom_body(avcC)), s["extradata"]);
            qtf_avcC_params ap;
            ASSERT_EQ(qtf_get_avcC_params(&avcC, &ap), 0);
            EXPECT_EQ(ap.nal_length_size, 4);
            EXPECT_EQ(ap.sps_count, 1);
            EXPECT_EQ(ap.pps_count, 1);
            char sps[256];
            int32_t n = qtf_get_avcC_seq_par_set(&avcC, 0, sps, sizeof sps);
            // Errors are negative, so this must hold before n is cast to size_t below.
            ASSERT_GT(n, 0);
            EXPECT_NE(s["extradata"].find(hex_of(std::string(sps, static_cast<size_t>(n)))),
                      std::string::npos);
            // pasp is optional in a sample entry, so its absence is no failure.
            if (find_child(entry, "pasp", &pasp)) {
                int32_t h, v;
                ASSERT_EQ(qtf_get_pasp_pixel_aspect_ratio(&pasp, &h, &v), 0);
                EXPECT_EQ(std::to_string(h) + ":" + std::to_string(v), s["sample_aspect_ratio"]);
            }
        } else {
            qtf_sound_sample_description sd;
            ASSERT_EQ(qtf_get_sound_sample_description(&entry, &sd), 0);
            // The parser returns a float; the cast drops the decimals that to_string would add,
            // giving "48000" and not "48000.000000".
            EXPECT_EQ(std::to_string(static_cast<int>(sd.sample_rate)), s["sample_rate"]);
            EXPECT_EQ(std::to_string(sd.channel_count), s["channels"]);
            EXPECT_EQ(std::to_string(sd.sample_size), tags[track + "AudioBitsPerSample"]);
            if (s["codec_tag_string"] == "mp4a") {
                EXPECT_EQ(sd.version, 1);
                EXPECT_EQ(sd.compression_id, -2);
                // 28 bytes of version 0 fields plus four 32-bit words of version 1 make 44. Child
                // atoms such as wave start there.
                EXPECT_EQ(sd.extension_offset, entry.offset + 44);
                qtf_atom esds;
                ASSERT_TRUE(find_path(entry, "wave/esds", &esds));
                char asc[64];
                int32_t n = qtf_get_audio_specific_config(&esds, asc, sizeof asc);
                ASSERT_GT(n, 0);
                EXPECT_EQ(hex_of(std::string(asc, static_cast<size_t>(n))), s["extradata"]);
            }
        }
    }
    fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Movies, HeaderAtomsFixture, ::testing::ValuesIn(MOVIES),
                         file_param_name());

// A plain TEST may share this suite name because the instantiated suite above is registered with
// the prefix "Movies/", so gtest sees two suites.
TEST(HeaderAtomsFixture, MediaHeaderVersionOneKeepsItsTimeScale) {
    const std::string path = kv_fixture_path("mdhd_v1.mov");
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    qtf_atom root, mdhd;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_TRUE(find_path(root, "moov/trak/mdia/mdhd", &mdhd));
    qtf_mdhd_params md;
    ASSERT_EQ(qtf_get_mdhd_params(&mdhd, &md), 0);
    EXPECT_EQ(md.version_flags >> 24, 1);
    EXPECT_EQ(md.time_scale, 1000000000);
    // At 1000000000 units a second this is 3 seconds, yet it already exceeds the signed 32-bit
    // maximum of 2147483647.
    EXPECT_EQ(md.duration, 3000000000LL);
    fclose(f);
}

} // namespace
