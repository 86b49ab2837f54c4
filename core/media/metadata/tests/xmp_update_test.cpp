// Writing the mid into a file's XMP never damages the file: images still
// decode to the same pixels (ffmpeg and, for PNG, the chunk CRCs are the
// oracles), the mid reads back with exiftool, and a rewrite that would damage
// the file leaves it as it was.
#include "media_metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kv_library_fixture.h"

namespace {

using fixture::TempDir;

// A file that cannot be opened gives an empty string.
std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The decoded pixels, by ffmpeg, as a digest; the decoder's complaints too.
std::string pixels(const std::string &path) {
    // Error text joins the pixels in the digest, so an image that decodes alike but with
    // complaints still differs. Compare digests of the same path only, since a message may name
    // the file.
    return fixture::run("ffmpeg -nostdin -v error -i " + fixture::quote(path) +
                        " -f rawvideo -pix_fmt rgba - 2>&1 | md5sum");
}

// "ok" when every PNG chunk carries its right CRC and IEND ends the file.
std::string png_chunks(const std::string &path) {
    // Walks the chunks from offset 8, past the signature. Each takes 12+n bytes: length, type, n
    // data bytes and a CRC over type and data. An IHDR with n=13 thus moves p from 8 to 33. A
    // chunk that reaches beyond the end of the data is reported as bad.
    return fixture::run(
        "python3 -c 'import struct,sys,zlib\n"
        "d=open(sys.argv[1],\"rb\").read(); p=8\n"
        "while p+8<=len(d):\n"
        "  n,=struct.unpack(\">I\",d[p:p+4]); c=d[p+4:p+8+n]\n"
        "  if p+12+n>len(d) or struct.unpack(\">I\",d[p+8+n:p+12+n])[0]!=zlib.crc32(c): "
        "print(\"bad\",c[:4]); sys.exit()\n"
        "  p+=12+n\n"
        "  if c[:4]==b\"IEND\": break\n"
        "print(\"ok\" if p==len(d) else \"trailing\")' " +
        fixture::quote(path));
}

// How many XMP packets end in the file.
int packets(const std::string &path) {
    // Counting the closing marks finds the tail of an old, longer packet even when its beginning
    // has been overwritten.
    std::string bytes = read_bytes(path);
    int n = 0;
    for (size_t at = bytes.find("<?xpacket end="); at != std::string::npos;
         at = bytes.find("<?xpacket end=", at + 1))
        n++;
    return n;
}

std::string exiftool_mid(const std::string &path) {
    return fixture::run("exiftool -s3 -XMP:MediaID " + fixture::quote(path));
}

// Names in the folder other than the given file's.
std::vector<std::string> others(const std::string &dir, const std::string &name) {
    // Shows whether an update left a temporary copy beside the file. The folder must hold no other
    // test files, or they are counted as well.
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != name) out.push_back(n);
    }
    if (d) closedir(d);
    return out;
}

// Gives -1 when the file cannot be reached.
int64_t size_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Runs one update with a record in which only the mid is set. The result is 0 on success; the
// tests for refused rewrites expect -1032.
[[nodiscard]] int update(const std::string &path, const std::string &mid) {
    media_metadata *record = media_metadata_create();
    record->mid = strdup(mid.c_str());
    int rc = media_metadata_update_f(record, path.c_str());
    media_metadata_destroy(record);
    return rc;
}

TEST(XmpUpdate, ImagesWhoseXmpGrowsAndShrinksKeepTheirPixels) {
    const std::string long_mid(3000, 'g');
    const struct {
        const char *name, *recipe;
    } images[] = {{"a.png", "png"}, {"b.jpg", "jpeg"}, {"c.jpeg", "jpeg"}};
    TempDir dir;
    for (auto &image : images) {
        std::string path = dir / image.name;
        ASSERT_TRUE(fixture::make(path, image.recipe, {"mid=first"})) << image.name;
        // Taken once, before the first update, so every later round is compared with the untouched
        // image and small losses cannot add up.
        const std::string original = pixels(path);
        ASSERT_EQ(exiftool_mid(path), "first");
        // Longer than the packet exiftool wrote, then far shorter again.
        for (const std::string &mid : {long_mid, std::string("s"), std::string("second mid")}) {
            // Measured anew before each update. The 3000-character mid may enlarge the file; "s"
            // must then keep that size, and "second mid", at 10 characters, must fit in the same
            // space again.
            int64_t size = size_of(path);
            ASSERT_EQ(update(path, mid), 0) << image.name << " " << mid.size();
            EXPECT_EQ(pixels(path), original) << image.name << " " << mid.size();
            EXPECT_EQ(exiftool_mid(path), mid) << image.name;
            if (std::string(image.recipe) == "png") {
                EXPECT_EQ(png_chunks(path), "ok");
                EXPECT_EQ(packets(path), 1) << "an old packet's tail was left in the file";
            }
            if (mid.size() < long_mid.size()) {
                EXPECT_EQ(size_of(path), size) << "the shorter packet was not kept at its length";
            }
            EXPECT_EQ(others(dir.path, image.name).size(), 0u) << "a copy was left behind";
            // Reads the mid with the library's own reader too, so that it and exiftool must agree.
            media_metadata *back = _read_qtf_metadata(path.c_str());
            ASSERT_NE(back, nullptr);
            EXPECT_STREQ(back->mid, mid.c_str());
            media_metadata_destroy(back);
        }
        // The next image uses the same folder, where others() would count this one as a leftover
        // copy.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

// Made without a mid, so the update has to add a packet instead of replacing one.
TEST(XmpUpdate, ImageWithoutXmpGetsOne) {
    TempDir dir;
    for (auto [name, recipe] :
         {std::pair<const char *, const char *>{"p.png", "png"}, {"j.jpg", "jpeg"}}) {
        std::string path = dir / name;
        ASSERT_TRUE(fixture::make(path, recipe));
        const std::string original = pixels(path);
        ASSERT_EQ(update(path, "new"), 0) << name;
        EXPECT_EQ(pixels(path), original) << name;
        EXPECT_EQ(exiftool_mid(path), "new") << name;
    }
}

// The hook receives only the path of the copy, so the test passes the kind of damage through this
// variable, which must be set before update() is called.
std::string g_damage;

// Damages the updated copy the way a faulty rewrite would.
void _damage(const char *copy) {
    std::string bytes = read_bytes(copy);
    if (g_damage == "truncate") bytes.resize(bytes.size() * 2 / 3);
    // XOR with a non-zero value is sure to change the byte. In a PNG the last 12 bytes are IEND
    // and the 4 before them a CRC, so the byte 20 from the end belongs to the chunk before IEND,
    // whose CRC then no longer matches.
    if (g_damage == "flip") bytes[bytes.size() - 20] ^= 0x5A;
    // The temporary stream is closed at the end of this statement, so the damaged bytes are in the
    // file before the hook returns.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(XmpUpdate, RewriteThatWouldDamageTheImageLeavesTheFileAsItWas) {
    TempDir dir;
    _xmp_set_update_hook(_damage);
    for (const char *damage : {"truncate", "flip"}) {
        for (auto [name, recipe] :
             {std::pair<const char *, const char *>{"d.png", "png"}, {"d.jpg", "jpeg"}}) {
            std::string path = dir / name;
            ASSERT_TRUE(fixture::make(path, recipe, {"mid=kept"}));
            const std::string bytes = read_bytes(path);
            g_damage = damage;
            EXPECT_EQ(update(path, "lost"), -1032) << name << " " << damage;
            // Compares bytes and not pixels: a refused update may not alter even the metadata.
            EXPECT_EQ(read_bytes(path), bytes) << name << " " << damage;
            EXPECT_EQ(others(dir.path, name).size(), 0u) << "a copy was left behind";
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
    }
    // The hook outlives the test; left in place, it would go on damaging the copies made by later
    // tests.
    _xmp_set_update_hook(nullptr);
}

// No hook here: the file is already broken before the update, and must be refused with the same
// code and left untouched.
TEST(XmpUpdate, ImageThatDoesNotDecodeIsNotRewritten) {
    TempDir dir;
    std::string path = dir / "broken.png";
    ASSERT_TRUE(fixture::make(path, "png", {"mid=old"}));
    std::string bytes = read_bytes(path);
    // IEND accounts for 12 of the 30 bytes; the other 18 are the CRC and 14 data bytes of the
    // chunk before it.
    bytes.resize(bytes.size() - 30); // IDAT cut short, IEND gone
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(update(path, "new"), -1032);
    EXPECT_EQ(read_bytes(path), bytes);
}

TEST(XmpUpdate, MovieKeepsItsStreams) {
    TempDir dir;
    std::string path = dir / "m.mov";
    ASSERT_TRUE(fixture::make(path, "movie", {"mid=first"}));
    // Lists codec and frame count for each stream, so a lost stream or a changed count shows up;
    // the frames themselves are not compared.
    auto streams = [&] {
        return fixture::run("ffprobe -v error -show_entries stream=codec_name,nb_frames "
                            "-of csv " +
                            fixture::quote(path));
    };
    const std::string before = streams();
    // Without this, two failed ffprobe runs with empty output would pass as equal.
    ASSERT_FALSE(before.empty());
    // Grows the mid first and then shrinks it, as in the image test, but without a check on the
    // file size.
    for (const std::string &mid : {std::string(2000, 'm'), std::string("x")}) {
        ASSERT_EQ(update(path, mid), 0) << mid.size();
        EXPECT_EQ(streams(), before);
        EXPECT_EQ(exiftool_mid(path), mid);
        EXPECT_EQ(others(dir.path, "m.mov").size(), 0u);
    }
}

TEST(XmpUpdate, LinkedFileIsUpdatedWhereItLies) {
    TempDir dir;
    ASSERT_TRUE(fixture::make(dir / "real.jpg", "jpeg", {"mid=a"}));
    // The target is relative and resolves against the link's own folder.
    ASSERT_EQ(symlink("real.jpg", (dir / "link.jpg").c_str()), 0);
    ASSERT_EQ(update(dir / "link.jpg", "b"), 0);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. Renaming a rewritten copy onto
    // the link's path would leave a regular file here and the old mid in real.jpg.
    ASSERT_EQ(lstat((dir / "link.jpg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(exiftool_mid(dir / "real.jpg"), "b");
}

} // namespace
