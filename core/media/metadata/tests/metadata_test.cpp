/*
 * Checks the metadata readers and the XMP updater from two sides: the text, key and packet parsers
 * get strings built in the test, while the file readers get fixtures made on disk in a TempDir
 * that goes away with the test. Where a fixture carries an expected media id or size, exiftool or
 * ffprobe reads it first or beside the code under test, so that a bad fixture can be told from a
 * bad reader. Most file cases go through _read_qtf_metadata, so the extension of the fixture's
 * name decides which reader runs. Media types are compared as plain numbers, which pins the values
 * of the MEDIA_TYPE constants too.
 */
#include "media_metadata.h"
#include "cwutil_err.h"
#include "mutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>

#include "cwutil_file.h"
#include "kv_library_fixture.h"

namespace {

using fixture::TempDir;

// Owns one record for the length of a test and destroys it at the end, also when an ASSERT leaves
// the test early. Functions that take a plain pointer get the member r, which stays owned here.
struct Record {
    media_metadata *r;
    explicit Record(media_metadata *record) : r(record) {}
    ~Record() { media_metadata_destroy(r); }
    media_metadata *operator->() const { return r; }
    explicit operator bool() const { return r != nullptr; }
};

// Lets a null string be compared and printed like any other. Null and the empty string stay
// different, so a reader that returns "" where no value exists still fails.
std::string str(const char *s) {
    return s ? s : "(null)";
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the file is
// complete for the reader called next.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Binary mode and the raw buffer iterator keep each byte as it is, which matters because the tests
// patch chunks at exact offsets. A file that cannot be opened gives an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MediaTypeText, MapsSourceByTracksAndTheFixedWords) {
    // "source" depends on the tracks: both give 7, video alone 6, audio alone 5, and no track at
    // all -1. "composition" and "live" need no tracks. The match is case-sensitive, so "Source"
    // gives -1 like an empty or null text.
    const struct {
        const char *text;
        bool video, audio;
        int32_t type;
    } cases[] = {
        {"source", true, true, 7},        {"source", true, false, 6},
        {"source", false, true, 5},       {"source", false, false, -1},
        {"composition", false, false, 9}, {"live", true, true, 10},
        {"Source", true, true, -1},       {"", true, true, -1},
        {nullptr, true, true, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(media_metadata_type_from_string(c.text, c.video, c.audio), c.type) << str(c.text);
}

// Channel numbers come from uploaded files: anything outside the accepted
// range, or not a plain decimal integer, is "not known", never a wrapped value.
TEST(MediaChannel, OnlyPlainNumbersInRangeAreAccepted) {
    // The offset is added to the number in the text, as for the movie key angle, which counts from
    // 1: "2" with -1 gives channel 1. "-2147483648" with -1 is there because the sum leaves the
    // int32_t range and would wrap to a large positive number. A leading plus sign is allowed,
    // while a leading space or trailing letter is not.
    const struct {
        const char *text;
        int32_t offset, channel;
    } cases[] = {
        {"2", 0, 2},
        {"0", 0, 0},
        {"+3", 0, 3},
        {"1023", 0, 1023},
        {"1024", 0, -1},
        {"-1", 0, -1},
        {"2", -1, 1},
        {"0", -1, -1},
        {"2147483647", 0, -1},
        {"2147483648", -1, -1},
        {"-2147483648", -1, -1},
        {"99999999999999999999", 0, -1},
        {"2x", 0, -1},
        {" 2", 0, -1},
        {"", 0, -1},
        {"x", 0, -1},
        {nullptr, 0, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(media_metadata_parse_channel(c.text, c.offset), c.channel) << str(c.text);
}

TEST(MediaMetadataKeys, ReadThroughAGetterMovieKeysFirst) {
    // The media id is present under both its movie and its audio name with different values, so
    // the result shows which one wins. The group id and camera name exist under the audio name
    // alone and must still be found.
    std::map<std::string, std::string> keys = {
        {"com.ambervox.media-id", "movie-mid"},
        {"AmberVox Media ID", "audio-mid"},
        {"AmberVox Group ID", "g1"},
        {"AmberVox Camera Name", "cam A"},
        {"com.ambervox.media-type", "source"},
        {"com.ambervox.angle", "4"},
    };
    // The map travels through ctx. A missing key must give nullptr, not an empty string, since
    // that is how the reader learns that a key is absent. The returned text lives in the map and
    // stays valid while its entry is unchanged.
    auto get = [](void *ctx, const char *key) -> const char * {
        auto *m = static_cast<std::map<std::string, std::string> *>(ctx);
        auto it = m->find(key);
        return it == m->end() ? nullptr : it->second.c_str();
    };
    Record r(media_metadata_read_keys(get, &keys));
    EXPECT_EQ(str(r->mid), "movie-mid");
    EXPECT_EQ(str(r->gid), "g1");
    EXPECT_EQ(str(r->camera_name), "cam A");
    // No tracks are known here, and "source" comes out as source audio, 5. The angle "4" counts
    // from 1 and becomes channel 3.
    EXPECT_EQ(r->type, 5);
    EXPECT_EQ(r->channel, 3);
    // With the angle still in the map, an explicit channel takes its place: 1, not 3.
    keys["AmberVox Channel"] = "1";
    Record r2(media_metadata_read_keys(get, &keys));
    EXPECT_EQ(r2->channel, 1);
}

// The head declares the x and rdf prefixes and no others, so each body has to declare the
// namespace of its own MediaID.
const char *const XMP_HEAD = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                             "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                             "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
const char *const XMP_TAIL = "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// Wraps body into a whole packet and returns the mid found, or "(null)". The parser hands back an
// allocated string that the caller frees, so it is copied into out first; mid starts as null
// because the parser may leave it alone.
std::string mid_of_packet(const std::string &body, int *rc = nullptr) {
    std::string packet = std::string(XMP_HEAD) + body + XMP_TAIL;
    char *mid = nullptr;
    int r = media_metadata_mid_from_xmp(packet.data(), packet.size(), &mid);
    if (rc) *rc = r;
    std::string out = str(mid);
    free(mid);
    return out;
}

TEST(XmpPacket, MediaIdFromAttributeOrElementOfTheOwnNamespace) {
    const char *kel = " xmlns:kel='http://ns.kelvoran.org/xmp/1.0/'";
    // XMP allows a simple property as an attribute of rdf:Description or as an element inside it,
    // and writers use both forms. The element case also holds &amp;, which must come back as a
    // plain ampersand.
    EXPECT_EQ(mid_of_packet(std::string("<rdf:Description rdf:about=''") + kel +
                            " kel:MediaID='attr-mid'/>"),
              "attr-mid");
    EXPECT_EQ(mid_of_packet(std::string("<rdf:Description rdf:about=''") + kel +
                            "><kel:MediaID>elem &amp; mid</kel:MediaID></rdf:Description>"),
              "elem & mid");
    // The last contribution wins.
    EXPECT_EQ(mid_of_packet(std::string("<rdf:Description") + kel + " kel:MediaID='first'/>" +
                            "<rdf:Description" + kel + "><kel:MediaID>second</kel:MediaID>" +
                            "</rdf:Description>"),
              "second");
    // Another namespace, or no namespace, gives nothing.
    EXPECT_EQ(mid_of_packet("<rdf:Description xmlns:o='http://other/' o:MediaID='x'>"
                            "<o:MediaID>y</o:MediaID><MediaID>z</MediaID></rdf:Description>"),
              "(null)");
    // A packet broken after the mid keeps what was read before.
    int rc = 0;
    // Built without mid_of_packet, which would add the closing tail. The text ends inside a second
    // MediaID element, whose unfinished value "unclosed" must not replace "kept".
    std::string broken = std::string(XMP_HEAD) + "<rdf:Description" + kel +
                         " kel:MediaID='kept'/><kel:MediaID" + kel + ">unclosed";
    char *mid = nullptr;
    rc = media_metadata_mid_from_xmp(broken.data(), broken.size(), &mid);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(str(mid), "kept");
    free(mid);
}

TEST(XmpPacket, EntitiesAreNotExpanded) {
    // A packet that declares entities is refused whole: no mid, an error.
    const char *const declarations[] = {
        "<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>",
        "<!DOCTYPE x [<!ENTITY e 'entity-mid'>]>",
    };
    // One declaration names an outside file and the other an inline text, so neither kind of
    // entity may reach the mid.
    for (const char *declaration : declarations) {
        // A DOCTYPE has to stand before the root element, so XMP_HEAD, which opens the root
        // itself, cannot be used here.
        std::string packet =
            std::string("<?xml version='1.0'?>") + declaration +
            "<x:xmpmeta xmlns:x='adobe:ns:meta/' xmlns:kel='http://ns.kelvoran.org/xmp/1.0/'>"
            "<kel:MediaID>&e;</kel:MediaID></x:xmpmeta>";
        char *mid = nullptr;
        // The error alone would not prove enough: a packet that breaks late returns an error and
        // still sets a mid, as the test above shows. The mid is therefore checked for null as
        // well.
        EXPECT_LT(media_metadata_mid_from_xmp(packet.data(), packet.size(), &mid), 0) << declaration;
        EXPECT_EQ(mid, nullptr) << declaration;
        free(mid);
    }
}

TEST(ImageMetadata, XmpMediaIdOfJpegAndPngAsExiftoolWroteIt) {
    TempDir dir;
    // This mid holds a slash, a space and a non-ASCII letter, which must come through the packet
    // unchanged. The name b.PNG below checks that the extension is matched without regard to case.
    ASSERT_TRUE(fixture::make(dir / "a.jpg", "jpeg", {"mid=cam/1 é"}));
    ASSERT_TRUE(fixture::make(dir / "b.PNG", "png", {"mid=png-mid"}));
    ASSERT_TRUE(fixture::make(dir / "c.jpeg", "jpeg"));
    for (auto [name, mid] :
         {std::pair<const char *, const char *>{"a.jpg", "cam/1 é"}, {"b.PNG", "png-mid"}}) {
        std::string oracle =
            fixture::run("exiftool -s3 -XMP:MediaID " + fixture::quote(dir / name));
        // Stops the test if the fixture does not hold the expected mid, since the comparison with
        // the reader would then mean nothing.
        ASSERT_EQ(oracle, mid);
        Record r(_read_qtf_metadata((dir / name).c_str()));
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->type, 4);
        EXPECT_EQ(str(r->mid), oracle);
        // The image reader takes nothing but the mid from the packet, so the group id stays null
        // and the channel keeps -1, its value for not known.
        EXPECT_EQ(r->gid, nullptr);
        EXPECT_EQ(r->channel, -1);
    }
    // An image without XMP is still an image, without a mid.
    Record plain(_read_qtf_metadata((dir / "c.jpeg").c_str()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->type, 4);
    EXPECT_EQ(plain->mid, nullptr);
}

TEST(ImageMetadata, WrongContentOrUnknownExtensionGivesNothing) {
    TempDir dir;
    ASSERT_TRUE(fixture::make(dir / "real.png", "png", {"mid=x"}));
    // Sound PNG bytes under a .jpg name: the extension picks the JPEG reader, and the format check
    // before opening must refuse them although the packet in them is readable.
    ASSERT_EQ(rename((dir / "real.png").c_str(), (dir / "fake.jpg").c_str()), 0);
    EXPECT_EQ(_read_qtf_metadata((dir / "fake.jpg").c_str()), nullptr);
    write_file(dir / "junk.png", "not a png at all");
    EXPECT_EQ(_read_qtf_metadata((dir / "junk.png").c_str()), nullptr);
    EXPECT_EQ(_read_qtf_metadata((dir / "missing.jpg").c_str()), nullptr);
    // This file exists and can be read, but no reader is chosen for its extension.
    write_file(dir / "x.txt", "text");
    EXPECT_EQ(_read_qtf_metadata((dir / "x.txt").c_str()), nullptr);
    EXPECT_EQ(_read_qtf_metadata((dir / "noext").c_str()), nullptr);
}

TEST(ImageMetadata, UpdateWritesTheMediaIdThatExiftoolReads) {
    TempDir dir;
    ASSERT_TRUE(fixture::make(dir / "a.jpg", "jpeg"));
    Record r(media_metadata_create());
    // A copy on the heap, because the record owns its mid and frees it.
    r->mid = strdup("written-mid");
    EXPECT_EQ(media_metadata_update_f(r.r, (dir / "a.jpg").c_str()), 0);
    // The mid is read back twice, by exiftool and by the own reader, so that a packet understood
    // by nobody but its writer would not pass.
    EXPECT_EQ(fixture::run("exiftool -s3 -XMP:MediaID " + fixture::quote(dir / "a.jpg")),
              "written-mid");
    Record back(_read_qtf_metadata((dir / "a.jpg").c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(str(back->mid), "written-mid");
    write_file(dir / "a.txt", "x");
    // The two failures differ: an extension without an updater is refused before the file is
    // looked at, while a missing .jpg reaches the updater and comes back as an I/O error.
    EXPECT_EQ(media_metadata_update_f(r.r, (dir / "a.txt").c_str()), CWU_ERR_BAD_FORMAT);
    EXPECT_EQ(media_metadata_update_f(r.r, (dir / "missing.jpg").c_str()), CWU_ERR_IO);
}

// The CAF files come from ffmpeg, whose info chunk ffprobe reads back.
TEST(CafMetadata, InfoChunkNamesGiveMidGidTypeAndChannel) {
    TempDir dir;
    // Each row lists the info entries to write and the record expected from them. Channel 4096 is
    // above the accepted 1023 and gives -1. An unknown type word falls back to 1, plain audio, the
    // same as a file without entries, and does not disturb the mid beside it.
    const struct {
        const char *name;
        std::initializer_list<std::string> meta;
        const char *mid, *gid;
        int32_t type, channel;
    } cases[] = {
        {"src.caf",
         {"AmberVox Media ID=m-1", "AmberVox Group ID=g-1", "AmberVox Media Type=source",
          "AmberVox Channel=2"},
         "m-1",
         "g-1",
         5,
         2},
        {"comp.CAF", {"AmberVox Media Type=composition"}, nullptr, nullptr, 9, -1},
        {"live.caf",
         {"AmberVox Media Type=live", "AmberVox Channel=4096"},
         nullptr,
         nullptr,
         10,
         -1},
        {"other.caf",
         {"AmberVox Media Type=something", "AmberVox Media ID=x y"},
         "x y",
         nullptr,
         1,
         -1},
        {"plain.caf", {}, nullptr, nullptr, 1, -1},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(fixture::make(dir / c.name, "caf", c.meta)) << c.name;
        if (c.mid) {
            std::string oracle = fixture::run("ffprobe -v error -show_entries "
                                              "format_tags='AmberVox Media ID' -of "
                                              "default=nw=1:nk=1 " +
                                              fixture::quote(dir / c.name));
            ASSERT_EQ(oracle, c.mid);
        }
        Record r(_read_qtf_metadata((dir / c.name).c_str()));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(str(r->mid), str(c.mid)) << c.name;
        EXPECT_EQ(str(r->gid), str(c.gid)) << c.name;
        EXPECT_EQ(r->type, c.type) << c.name;
        EXPECT_EQ(r->channel, c.channel) << c.name;
        EXPECT_EQ(r->camera_name, nullptr);
    }
}

// Damaged CAF files are refused, never read past the chunk that holds them.
TEST(CafMetadata, MalformedFilesGiveNothing) {
    TempDir dir;
    ASSERT_TRUE(fixture::make(dir / "good.caf", "caf", {"AmberVox Media ID=abc"}));
    std::string good = read_file(dir / "good.caf");
    // A CAF chunk is a 4-byte type, an 8-byte big-endian size and the payload. Counted from info,
    // the size is therefore at +4 and the payload at +12, where the 4-byte entry count comes
    // first.
    size_t info = good.find("info");
    ASSERT_NE(info, std::string::npos);

    std::string bad_magic = good;
    bad_magic[0] = 'x';
    // Keeps the type, the size and the entry count, 4 + 8 + 4 = 16 bytes, and drops the entries
    // that the size still promises.
    std::string cut_in_info = good.substr(0, info + 16);
    // The size becomes 0x007f7f7f7f7f7f7f, far more than the file holds, and must be refused
    // rather than trusted for a read or an allocation.
    std::string huge_info = good;
    for (int i = 0; i < 8; i++)
        huge_info[info + 4 + i] = i == 0 ? '\x00' : '\x7f';
    std::string unterminated = good;
    // Remove the last zero byte of the info payload.
    uint64_t size = 0;
    // Rebuilds the payload size from its eight bytes, highest first, to find the payload's end:
    // with a size of 20, the last byte is at info + 12 + 20 - 1 = info + 31. Overwriting it leaves
    // the last string without its terminator inside the chunk.
    for (int i = 0; i < 8; i++)
        size = size << 8 | static_cast<unsigned char>(good[info + 4 + i]);
    unterminated[info + 12 + size - 1] = 'z';
    // Raises the entry count to at least 0x7f000000. It stays out of the list below because this
    // file is expected to be read, not refused.
    std::string huge_count = good;
    huge_count[info + 12] = '\x7f';
    const std::pair<const char *, std::string> cases[] = {
        {"magic.caf", bad_magic},           {"cut.caf", cut_in_info}, {"huge.caf", huge_info},
        {"unterminated.caf", unterminated}, {"empty.caf", ""},
    };
    for (auto &c : cases) {
        write_file(dir / c.first, c.second);
        EXPECT_EQ(read_caf_metadata((dir / c.first).c_str()), nullptr) << c.first;
    }
    // A count larger than the entries is bounded by the chunk.
    write_file(dir / "count.caf", huge_count);
    Record r(read_caf_metadata((dir / "count.caf").c_str()));
    ASSERT_TRUE(r);
    EXPECT_EQ(str(r->mid), "abc");
    EXPECT_EQ(read_caf_metadata((dir / "missing.caf").c_str()), nullptr);
    // A directory can be opened for reading on POSIX systems, so a successful open is not enough
    // for the reader to go on.
    mkdir((dir / "dir.caf").c_str(), 0700);
    EXPECT_EQ(read_caf_metadata((dir / "dir.caf").c_str()), nullptr);
}

TEST(ImageProperties, SizeAndRotationFromOrientation) {
    TempDir dir;
    // Rows with 77 have no orientation or the mirrored one, 2, which has no rotation. The reader
    // must then leave the field alone, which the preset 77 makes visible.
    const struct {
        const char *name, *recipe, *orientation;
        int32_t rotation; // 77: left as the caller set it
    } cases[] = {
        {"o1.jpg", "jpeg", "1", 0},  {"o3.jpg", "jpeg", "3", 180},
        {"o6.jpg", "jpeg", "6", 90}, {"o8.jpg", "jpeg", "8", 270},
        {"o2.jpg", "jpeg", "2", 77}, {"none.jpg", "jpeg", nullptr, 77},
        {"p6.png", "png", "6", 90},  {"pnone.png", "png", nullptr, 77},
    };
    for (auto &c : cases) {
        if (c.orientation)
            ASSERT_TRUE(fixture::make(dir / c.name, c.recipe,
                                      {std::string("orientation=") + c.orientation}));
        else
            ASSERT_TRUE(fixture::make(dir / c.name, c.recipe));
        // With csv=p=0 ffprobe prints just "width,height", the form that the comparison below
        // builds from the two numbers.
        std::string size = fixture::run("ffprobe -v error -show_entries stream=width,height -of "
                                        "csv=p=0 " +
                                        fixture::quote(dir / c.name));
        char *url = cwu_apl_path_to_file_url((dir / c.name).c_str());
        mutil_image_properties p = {-1, -1, 77};
        EXPECT_EQ(mutil_read_image_properties(url, &p), 0) << c.name;
        free(url);
        EXPECT_EQ(std::to_string(p.width) + "," + std::to_string(p.height), size) << c.name;
        EXPECT_EQ(p.rotation, c.rotation) << c.name;
    }
    // An empty eXIf chunk (found by fuzzing) is no orientation.
    std::string png = read_file(dir / "pnone.png");
    // The signature takes 8 bytes and IHDR 4 + 4 + 13 + 4 = 25, so offset 33 is the first place
    // after IHDR. The new chunk goes there, before the image data, where read_png still looks for
    // eXIf. Its length of 12 is given explicitly because the zero bytes would otherwise end the
    // string.
    ASSERT_GT(png.size(), 33u);
    png.insert(33, std::string("\0\0\0\0eXIf\0\0\0\0", 12));
    write_file(dir / "emptyexif.png", png);
    char *empty_exif = cwu_apl_path_to_file_url((dir / "emptyexif.png").c_str());
    mutil_image_properties e = {0, 0, 77};
    EXPECT_EQ(mutil_read_image_properties(empty_exif, &e), 0);
    free(empty_exif);
    EXPECT_EQ(e.width, 64);
    EXPECT_EQ(e.rotation, 77);
    mutil_image_properties p = {0, 0, 0};
    EXPECT_EQ(mutil_read_image_properties("http://example.com/a.jpg", &p), CWU_ERR_IO);
    char *missing = cwu_apl_path_to_file_url((dir / "missing.jpg").c_str());
    EXPECT_EQ(mutil_read_image_properties(missing, &p), CWU_ERR_IO);
    free(missing);
    // The start marker is right, so the JPEG parser is chosen, but the file ends before the
    // two-byte length of the APP1 segment is whole. That is bad content rather than a failed open,
    // hence the other error code.
    write_file(dir / "junk.jpg", "\xff\xd8\xff\xe1\x00");
    char *junk = cwu_apl_path_to_file_url((dir / "junk.jpg").c_str());
    EXPECT_EQ(mutil_read_image_properties(junk, &p), CWU_ERR_BAD_FORMAT);
    free(junk);
}

} // namespace

namespace {

// Movies whose keys exiftool wrote into moov/meta the way Apple's writer
// does; exiftool reads them back as the oracle.
TEST(MovieFileMetadata, KeysAndXmpThroughTheContainerReader) {
    TempDir dir;
    // The rows cover which source wins. In both.mov the angle 5 would give channel 4, but the
    // explicit channel 0 replaces it; in xmp.mov the packet's mid beats the key's. A true
    // fake-video key makes a movie count as audio alone, so its type is 1, or 5 with "source".
    // Without a usable type word the tracks decide: 1 audio, 2 video, 3 both.
    const struct {
        const char *name;
        std::initializer_list<std::string> opts;
        const char *mid, *gid;
        int32_t type, channel;
    } cases[] = {
        {"keys.mov",
         {"key.com.ambervox.media-id=key-mid", "key.com.ambervox.group-id=G",
          "key.com.ambervox.channel=2", "key.com.ambervox.media-type=live"},
         "key-mid",
         "G",
         10,
         2},
        {"angle.MOV",
         {"key.com.ambervox.angle=2", "key.com.ambervox.media-type=composition"},
         nullptr,
         nullptr,
         9,
         1},
        {"both.mov",
         {"key.com.ambervox.angle=5", "key.com.ambervox.channel=0"},
         nullptr,
         nullptr,
         3,
         0},
        {"xmp.mov",
         {"key.com.ambervox.media-id=key-mid", "mid=xmp-mid"},
         "xmp-mid",
         nullptr,
         3,
         -1},
        {"huge.mov", {"key.com.ambervox.channel=2147483647"}, nullptr, nullptr, 3, -1},
        {"audio.m4a", {"video=0", "key.com.ambervox.media-id=m4a-mid"}, "m4a-mid", nullptr, 1, -1},
        // The type from the tracks, and "source" by the tracks.
        {"video.mov", {"audio=0"}, nullptr, nullptr, 2, -1},
        {"fake.mov", {"key.com.ambervox.fake-video=true"}, nullptr, nullptr, 1, -1},
        {"notfake.mov", {"key.com.ambervox.fake-video=false"}, nullptr, nullptr, 3, -1},
        {"src.mov", {"key.com.ambervox.media-type=source"}, nullptr, nullptr, 7, -1},
        {"srcv.mov", {"audio=0", "key.com.ambervox.media-type=source"}, nullptr, nullptr, 6, -1},
        {"srca.mp4", {"video=0", "key.com.ambervox.media-type=source"}, nullptr, nullptr, 5, -1},
        {"srcfake.mov",
         {"key.com.ambervox.media-type=source", "key.com.ambervox.fake-video=1"},
         nullptr,
         nullptr,
         5,
         -1},
        {"livea.mov", {"video=0", "key.com.ambervox.media-type=live"}, nullptr, nullptr, 10, -1},
        {"other.mov", {"key.com.ambervox.media-type=something"}, nullptr, nullptr, 3, -1},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(fixture::make(dir / c.name, "movie", c.opts)) << c.name;
        if (c.mid) {
            // The mid expected from the packet is looked up in XMP, the others among the movie
            // keys. -Keys:all prints the values of all keys, so the check below searches the
            // output instead of comparing it whole.
            std::string tag = std::string(c.mid) == "xmp-mid" ? "-XMP:MediaID" : "-Keys:all";
            std::string oracle =
                fixture::run("exiftool -s3 " + tag + " " + fixture::quote(dir / c.name));
            EXPECT_NE(oracle.find(c.mid), std::string::npos) << c.name << ": " << oracle;
        }
        Record r(_read_qtf_metadata((dir / c.name).c_str()));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(str(r->mid), str(c.mid)) << c.name;
        EXPECT_EQ(str(r->gid), str(c.gid)) << c.name;
        EXPECT_EQ(r->type, c.type) << c.name;
        EXPECT_EQ(r->channel, c.channel) << c.name;
    }
    write_file(dir / "junk.mp4", "not a movie");
    EXPECT_EQ(_read_qtf_metadata((dir / "junk.mp4").c_str()), nullptr);
    // An empty directory goes to the movie reader by its extension, and with nothing inside to
    // open it must give null, not a blank record.
    mkdir((dir / "empty.qvvideo").c_str(), 0700);
    EXPECT_EQ(_read_qtf_metadata((dir / "empty.qvvideo").c_str()), nullptr);
}

} // namespace
