// The reader's metadata lookups over the media fixtures, against ffprobe's
// format tags and exiftool's XMP packet.
#include "kv_fixture.h"
#include "qtf_reader_file.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

using namespace qtf_test;

namespace {

const char *const MOVIES[] = {
    "plain.mov", "plain.mp4", "video_only.mov", "audio_only.mov",
    "frag.mov",  "frag.mp4",  "meta_keys.mov",  "udta_meta.mov",
    "xmp.mov",   "xmp.mp4",   "rotate90.mov",   "mdhd_v1.mov",
};

// Keys whose values the media library reads.
const char *const KEYS[] = {
    "com.ambervox.media-id",
    "com.ambervox.group-id",
    "com.ambervox.media-type",
    "com.ambervox.channel",
    "com.ambervox.angle",
    "com.ambervox.fake-video",
    "com.apple.quicktime.camera.identifier",
};

// ffprobe prints a tag as "TAG:key=value". The key starts after the four characters of the prefix
// and ends at the first equals sign, so "TAG:n=a=b" gives the key n with the value "a=b".
std::map<std::string, std::string> ffprobe_format_tags(const std::string &path) {
    std::string out = kv_run_capture(
        "ffprobe -v error -show_entries format_tags -of default=nw=1 " + kv_shell_quote(path));
    std::map<std::string, std::string> tags;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("TAG:", 0) != 0) continue;
        size_t eq = line.find('=');
        if (eq != std::string::npos) tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return tags;
}

class MetadataFixture : public ::testing::TestWithParam<const char *> {};

// gtest allows letters, digits and underscores in a test name, so plain.mov becomes plain_mov. The
// extension stays in the name and keeps plain.mov and plain.mp4 apart.
std::string param_name(const ::testing::TestParamInfo<const char *> &info) {
    std::string n = info.param;
    for (char &c : n)
        if (c == '.') c = '_';
    return n;
}

} // namespace

TEST_P(MetadataFixture, KeysAndXmpEqualWhatFfprobeAndExiftoolRead) {
    const std::string name = GetParam();
    ASSERT_TRUE(kv_fixture_exists(name)) << name;
    const std::string path = kv_fixture_path(name);
    auto tags = ffprobe_format_tags(path);
    int status = 0;
    const std::string packet = kv_run_capture("exiftool -b -XMP " + kv_shell_quote(path), &status);

    qtf_reader_file *r = qtf_reader_file_create();
    ASSERT_EQ(qtf_reader_file_open(r, path.c_str()), 0) << trace_text();
    int found = 0;
    for (const char *key : KEYS) {
        const char *value = qtf_reader_get_metadata(&r->z, key);
        auto tag = tags.find(key);
        if (name == "udta_meta.mov") {
            // FFmpeg's keys sit in udta/meta, which is not read.
            EXPECT_EQ(value, nullptr) << key;
            continue;
        }
        // The comparison goes both ways: a key that ffprobe does not list must be null here too,
        // so an invented value fails as well as a lost one.
        if (tag == tags.end()) {
            EXPECT_EQ(value, nullptr) << key;
        } else {
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(std::string(value), tag->second) << key;
            // Counts the keys that both sides agree on, so that the check on meta_keys.mov below
            // fails if both come up empty.
            found++;
        }
    }
    const char *xmp = qtf_reader_get_xmp(&r->z);
    // Empty output means that exiftool found no packet, and the reader must then answer null and
    // not an empty string.
    if (packet.empty()) {
        EXPECT_EQ(xmp, nullptr);
    } else {
        ASSERT_NE(xmp, nullptr);
        EXPECT_EQ(std::string(xmp), packet);
    }
    qtf_reader_file_close(r);
    cwu_obj_release(r);

    // The fixtures hold what the recipes put in.
    if (name == "meta_keys.mov") EXPECT_EQ(found, 5);
    // ffprobe does see this key, so the null answers in the loop come from where the metadata sits
    // and not from a fixture without any.
    if (name == "udta_meta.mov") EXPECT_EQ(tags["com.ambervox.media-id"], "ff-m1");
    if (name == "xmp.mov" || name == "xmp.mp4") EXPECT_NE(packet.find("x-m42"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Movies, MetadataFixture, ::testing::ValuesIn(MOVIES), param_name);
