// Recording directories: the track list of "info.json" and the items of
// "metadata.json".
#include "qtf_reader_file.h"
#include "cwutil_err.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace qtf_test;

namespace {

// Owns one fresh directory and removes it with everything below it on destruction. Tests declare
// it before the reader, so the reader, destroyed first, is released while its files still exist.
struct temp_dir {
    std::string path;
    temp_dir() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qtf_rec_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    // The negation counts as a use of the result; with GCC a cast to void alone does not silence
    // an unused-result warning.
    ~temp_dir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a reader opens the directory.
    void write(const std::string &name, const std::string &text) const {
        std::ofstream(path + "/" + name, std::ios::binary) << text;
    }
};

// Creates the reader in the member initializer, ahead of the constructor body that opens the path.
// The result is kept in rc rather than asserted, so tests of failing opens can use it too; the
// reader is released either way.
struct rec_reader {
    qtf_reader_file *r = qtf_reader_file_create();
    int rc;
    explicit rec_reader(const std::string &path) { rc = qtf_reader_file_open(r, path.c_str()); }
    ~rec_reader() { cwu_obj_release(r); }
    // Flattens the track list into "codec:name " entries, each with a trailing space, so one
    // string comparison checks count, order, codecs and names. No tracks give an empty string.
    std::string tracks() const {
        std::string out;
        for (int32_t i = 0; i < r->rec_track_count; i++)
            out += std::to_string(r->rec_tracks[i].codec) + ":" +
                   (r->rec_tracks[i].name ? r->rec_tracks[i].name : "(null)") + " ";
        return out;
    }
};

} // namespace

// In the expected strings avc is 1, aac is 2, and a missing or different codec such as mpeg2 is 0.
// A rejected name drops only its own entry: of the eight objects in the folder-name case, "ok"
// alone remains.
TEST(RecordingInfo, TracksOfInfoJson) {
    struct {
        const char *json;
        const char *tracks;
    } cases[] = {
        {R"({"tracks":[{"name":"cam1","codec":"avc"},{"codec":"aac","name":"mic"}]})",
         "1:cam1 2:mic "},
        // Three objects, the second without a codec: a generic track.
        {R"({"tracks":[{"name":"a","codec":"avc"},{"name":"b"},{"name":"c","codec":"aac"}]})",
         "1:a 0:b 2:c "},
        // Later members win; nested objects and other members are ignored.
        {R"({"v":1,"tracks":[{"name":"x","codec":"aac","codec":"avc","name":"y",
             "sub":{"name":"z","codec":"aac"},"list":["q"]}],"name":"top"})",
         "1:y "},
        {R"({"codec":"mpeg2","tracks":[{"name":"v","codec":"mpeg2"}]})", "0:v "},
        // "tracks" as a text, or nested deeper: no tracks.
        {R"({"tracks":"cam1"})", ""},
        {R"({"x":{"tracks":[{"name":"cam1","codec":"avc"}]}})", ""},
        {R"({"tracks":[]})", ""},
        {R"({})", ""},
        // Names that are no single folder inside the directory are not tracks.
        {R"({"tracks":[{"codec":"avc"},{"name":"","codec":"avc"},{"name":"..","codec":"avc"},
             {"name":".","codec":"aac"},{"name":"../up","codec":"avc"},{"name":"/abs"},
             {"name":"a/b"},{"name":"ok","codec":"aac"}]})",
         "2:ok "},
        {R"({"tracks":[{"name":"cam\"1","codec":"avc"}]})", "1:cam\"1 "},
        // A folder listed again is the same track: its first listing counts.
        {R"({"tracks":[{"name":"cam1","codec":"avc"},{"name":"mic","codec":"aac"},
             {"name":"cam1","codec":"aac"},{"name":"cam1"}]})",
         "1:cam1 2:mic "},
    };
    for (const auto &c : cases) {
        temp_dir d;
        d.write("info.json", c.json);
        rec_reader r(d.path);
        EXPECT_EQ(r.rc, 0) << c.json << trace_text();
        // A directory is opened in mode 1, and the reader does not count as open even though the
        // call returned 0.
        EXPECT_EQ(r.r->mode, 1);
        EXPECT_FALSE(qtf_reader_file_is_open(r.r));
        EXPECT_EQ(r.tracks(), c.tracks) << c.json;
    }
}

// Each row pairs a return code with a part of the trace message, because the empty and the
// oversized file share CWU_ERR_IO and differ only in the text.
TEST(RecordingInfo, InfoJsonFailures) {
    struct {
        const char *what;
        // A std::string and not a literal, since the oversized row is generated: 1000001 bytes,
        // one more than the largest size accepted.
        std::string json; // "-" for no file
        int rc;
        const char *message;
    } cases[] = {
        {"missing", "-", CWU_ERR_FILE_NOT_FOUND, "missing media info file"},
        {"empty", "", CWU_ERR_IO, "cannot read file"},
        {"too big", std::string(1000001, ' '), CWU_ERR_IO, "bad media info file size"},
        {"bad json", R"({"tracks":[{"name":cam1}]})", CWU_ERR_BAD_FORMAT, "bad json format in"},
    };
    for (const auto &c : cases) {
        temp_dir d;
        if (c.json != "-") d.write("info.json", c.json);
        rec_reader r(d.path);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_NE(trace_text().find(c.message), std::string::npos) << c.what << trace_text();
    }
}

TEST(RecordingInfo, InfoJsonOfTheLargestSizeIsRead) {
    temp_dir d;
    std::string json = R"({"tracks":[{"name":"cam1","codec":"avc"}]})";
    // Spaces after the closing brace are legal JSON, so the padding brings the file to exactly
    // 1000000 bytes without changing its content.
    json += std::string(1000000 - json.size(), ' ');
    d.write("info.json", json);
    rec_reader r(d.path);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.tracks(), "1:cam1 ");
}

TEST(RecordingInfo, DirectoryPathTooLongIsRefusedNotCut) {
    // A path that does not fit is an error, never a shorter path to another
    // file.
    temp_dir d;
    std::string deep = d.path;
    // Adds 101 characters per level, created one by one because mkdir makes no parents. From the
    // 19 characters of the temporary path, eleven levels give 1130, while each name stays short
    // enough for the file system.
    while (deep.size() < 1100) {
        deep += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    // A valid file waits at the end of the path, so a missing or malformed "info.json" cannot be
    // the cause of the error.
    std::ofstream(deep + "/info.json") << R"({"tracks":[]})";
    rec_reader r(deep);
    EXPECT_EQ(r.rc, CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_NE(trace_text().find("path too long"), std::string::npos);
}

// Only text values directly in the outermost object become items. Numbers, booleans, nulls, lists
// and nested objects are passed over without ending the read: "d" is still found after all of
// them.
TEST(RecordingMetadata, TextMembersOfTheOutermostObjectBecomeItems) {
    struct {
        const char *json; // null: no metadata.json
        std::vector<std::pair<const char *, const char *>> expect;
        const char *absent;
    } cases[] = {
        {R"({"a":"x","b":3})", {{"a", "x"}}, "b"},
        {nullptr, {}, "com.ambervox.media-id"},
        {R"({"com.ambervox.media-id":"m1","com.ambervox.group-id":"gé",
             "nested":{"c":"no"},"list":["no"],"t":true,"n":null,"r":1.5,"d":"y"})",
         {{"com.ambervox.media-id", "m1"}, {"com.ambervox.group-id", "g\xc3\xa9"}, {"d", "y"}},
         "c"},
        // The first of two equal keys wins the lookup.
        {R"({"k":"one","k":"two"})", {{"k", "one"}}, "x"},
    };
    for (const auto &c : cases) {
        temp_dir d;
        // The directory needs a valid "info.json" to open at all; an empty track list is enough.
        d.write("info.json", R"({"tracks":[]})");
        if (c.json) d.write("metadata.json", c.json);
        rec_reader r(d.path);
        ASSERT_EQ(r.rc, 0);
        for (const auto &kv : c.expect) {
            const char *v = qtf_reader_get_metadata(&r.r->z, kv.first);
            ASSERT_NE(v, nullptr) << kv.first;
            EXPECT_STREQ(v, kv.second);
        }
        EXPECT_EQ(qtf_reader_get_metadata(&r.r->z, c.absent), nullptr);
        EXPECT_EQ(qtf_reader_get_xmp(&r.r->z), nullptr);
    }
}

// A broken "metadata.json" does not fail the open. Items read before the error stay available:
// {"a":"x","b":} still yields "x" for "a", while ["a"] holds a text without a key and yields
// nothing.
TEST(RecordingMetadata, MalformedDocumentsFailTheRead) {
    struct {
        const char *json;
        const char *message;
        const char *kept; // key found before the failure, or null
    } cases[] = {
        {R"({"a":"x","b":})", "unexpected key", "a"},
        {R"({"a":"x","lone"})", "missing key", "a"},
        {R"(["a"])", "missing key", nullptr},
        {R"({"a":"x","b":"c":"d"})", "two consecutive keys", "a"},
        {R"({"a":"x",@})", "bad json format in", "a"},
        {"", "cannot read file", nullptr},
    };
    for (const auto &c : cases) {
        temp_dir d;
        d.write("info.json", R"({"tracks":[]})");
        d.write("metadata.json", c.json);
        rec_reader r(d.path);
        ASSERT_EQ(r.rc, 0);
        // The lookup comes before the trace is checked, so the message is found even if the file
        // is read only on demand.
        const char *v = qtf_reader_get_metadata(&r.r->z, "a");
        EXPECT_NE(trace_text().find(c.message), std::string::npos) << c.json << trace_text();
        if (c.kept)
            EXPECT_STREQ(v, "x") << c.json;
        else
            EXPECT_EQ(v, nullptr) << c.json;
    }
}

TEST(RecordingMetadata, MetadataFileTooBigIsRefused) {
    temp_dir d;
    d.write("info.json", R"({"tracks":[]})");
    // The object at the start is complete and valid, so a null result for "a" shows that the size,
    // 1000010 bytes, rejects the file as a whole instead of its first part being used.
    d.write("metadata.json", R"({"a":"x"})" + std::string(1000001, ' '));
    rec_reader r(d.path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(qtf_reader_get_metadata(&r.r->z, "a"), nullptr);
    EXPECT_NE(trace_text().find("bad metadata file size"), std::string::npos);
}
