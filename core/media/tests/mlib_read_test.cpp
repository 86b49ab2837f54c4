/*
 * Checks how a file on disk becomes a library entry and how a file's signature is computed. The
 * entry tests put small files into a temporary folder, open them through a holder that frees what
 * the library returned, and compare type, mid, gid and angle; a null result means the file makes
 * no entry. The signature tests take their expected value from Python's zlib, then run the same
 * computation over memory, where reads can be made to fail at a chosen position. Each test makes
 * its own folder, and xmllint and python3 have to be installed.
 */
#include "mlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "cwutil_err.h"
#include "kv_err_trace.h"
#include "kv_library_fixture.h"

namespace {

using fixture::TempDir;

// Lets a field that may be null be compared as text: a std::string must not be built from a null
// pointer, and a failed comparison then prints "(null)".
std::string str(const char *s) {
    return s ? s : "(null)";
}

void write_file(const std::string &path, const std::string &text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // library can read the whole file at once. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// Owns one media for a scope. The pointer is null when the file was refused, so tests check e
// before they use the arrow, and the destructor passes that null on to mlib_media_destroy. A copy
// would free the same media twice.
struct Entry {
    _mlib_media *e;
    explicit Entry(const std::string &path) : e(mlib_media_create(path.c_str())) {}
    ~Entry() { mlib_media_destroy(e); }
    _mlib_media *operator->() const { return e; }
};

TEST(EntryReading, UnreadableMediaKeepsTheMidOfItsName) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // "%2F" in a name decodes to a slash, which a file name cannot hold itself, so the expected
    // mid is "a/b". The upper-case "MP4" shows that the case of the extension does not matter.
    const char *names[] = {"#a%2Fb.mov", "#a%2Fb.MP4", "#a%2Fb.jpg",
                           "#a%2Fb.caf", "#a%2Fb.png", "#a%2Fb.m4a"};
    for (const char *name : names) {
        write_file(dir / name, "this is no media file");
        Entry e(dir / name);
        ASSERT_NE(e.e, nullptr) << name;
        EXPECT_EQ(str(e->mid), "a/b") << name;
        EXPECT_EQ(e->type, 0) << name;
        EXPECT_EQ(e->angle, 0) << name;
        // The mid came from the file name and not from the content, which is what this flag tells
        // apart.
        EXPECT_FALSE(e->has_integral_mid) << name;
    }
    // Any other regular file is an entry too, of type 0.
    write_file(dir / "notes.txt", "x");
    Entry other(dir / "notes.txt");
    ASSERT_NE(other.e, nullptr);
    EXPECT_EQ(other->mid, nullptr);
    EXPECT_EQ(other->type, 0);
    // The name starts with "#" like the ones above, so only the missing extension keeps its mid
    // from being read.
    write_file(dir / "#noext", "x");
    Entry noext(dir / "#noext");
    ASSERT_NE(noext.e, nullptr);
    EXPECT_EQ(noext->mid, nullptr) << "without an extension nothing is read";
}

TEST(EntryReading, ContentMidWinsAndChannelGivesTheAngle) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The name offers "name-mid" and the content "own-mid", so the result shows which source wins.
    ASSERT_TRUE(fixture::make(dir / "#name-mid.caf", "caf",
                              {"AmberVox Media ID=own-mid", "AmberVox Group ID=g7",
                               "AmberVox Channel=2", "AmberVox Media Type=source"}));
    Entry caf(dir / "#name-mid.caf");
    ASSERT_NE(caf.e, nullptr);
    EXPECT_EQ(str(caf->mid), "own-mid");
    EXPECT_TRUE(caf->has_integral_mid);
    EXPECT_EQ(str(caf->gid), "g7");
    EXPECT_EQ(caf->type, 5);
    // The angle counts from one and the channel from zero: channel 2 gives angle 3. The PNG below
    // carries no channel and keeps angle 0.
    EXPECT_EQ(caf->angle, 3);

    ASSERT_TRUE(fixture::make(dir / "#name-mid.JPG", "jpeg", {"mid=xmp-mid"}));
    Entry jpg(dir / "#name-mid.JPG");
    ASSERT_NE(jpg.e, nullptr);
    EXPECT_EQ(str(jpg->mid), "xmp-mid");
    EXPECT_TRUE(jpg->has_integral_mid);
    EXPECT_EQ(jpg->type, 4);

    // Made without any options, so there is no mid in the content and the one from the name is
    // used.
    ASSERT_TRUE(fixture::make(dir / "#png-name.png", "png"));
    Entry png(dir / "#png-name.png");
    ASSERT_NE(png.e, nullptr);
    EXPECT_EQ(str(png->mid), "png-name");
    EXPECT_FALSE(png->has_integral_mid);
    EXPECT_EQ(png->type, 4);
    EXPECT_EQ(png->angle, 0);
}

// In the first case three starts are listed and one says live="false"; a start without the
// attribute counts as live, which gives 2. In the second the gid is found inside meta, but the
// start inside another element is not counted, which gives 0. That case also has no version and is
// still read, while version 3.0 is refused. A gid below an unknown element or under another root
// does not count as one.
TEST(EntryReading, JournalsCountLiveStartsAndNeedAGid) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const struct {
        const char *name;
        const char *xml;
        bool kept;
        const char *gid;
        int32_t count;
    } cases[] = {
        {"count.qvjrnl",
         "<qvjrnl version=\"2.0\"><gid value=\"G1\"/><mstart live=\"false\"/>"
         "<mstart live=\"true\"/><mstart/></qvjrnl>",
         true, "G1", 2},
        {"meta.QVJRNL", "<qvjrnl><meta><gid value=\"G2\"/></meta><other><mstart/></other></qvjrnl>",
         true, "G2", 0},
        {"v3.qvjrnl", "<qvjrnl version=\"3.0\"><gid value=\"G3\"/></qvjrnl>", false, nullptr, 0},
        {"nogid.qvjrnl", "<qvjrnl version=\"2.0\"><mstart/></qvjrnl>", false, nullptr, 0},
        {"deep.qvjrnl", "<qvjrnl><x><gid value=\"G4\"/></x></qvjrnl>", false, nullptr, 0},
        {"root.qvjrnl", "<other><gid value=\"G5\"/></other>", false, nullptr, 0},
        {"broken.qvjrnl", "<qvjrnl><gid value=\"G6\"/><mstart", false, nullptr, 0},
    };
    for (auto &c : cases) {
        write_file(dir / c.name, c.xml);
        // Only the broken case may fail here. This proves that the other refused journals are
        // well-formed and are turned down for their content.
        ASSERT_EQ(fixture::run("xmllint --noout " + fixture::quote(dir / c.name) +
                               " 2>/dev/null && echo ok"),
                  std::string(strcmp(c.name, "broken.qvjrnl") ? "ok" : ""))
            << c.name;
        Entry e(dir / c.name);
        ASSERT_EQ(e.e != nullptr, c.kept) << c.name;
        // A refused journal has a null entry, so none of the fields below may be read.
        if (!c.kept) continue;
        EXPECT_EQ(e->type, 8);
        EXPECT_EQ(str(e->gid), c.gid);
        EXPECT_EQ(str(e->mid), c.gid) << "a journal's mid is its gid";
        EXPECT_TRUE(e->has_integral_mid);
        EXPECT_EQ(e->media_count, c.count) << c.name;
    }
    EXPECT_EQ(mlib_media_create((dir / "missing.qvjrnl").c_str()), nullptr);
}

TEST(EntryReading, ArtSourceEffectAndLinkFiles) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Two mids in one file: for this type the first one counts, while the link below takes the
    // last mid and the last target.
    write_file(dir / "#name.qvart",
               "<qvart><x/><mid value=\"art-mid\"/><mid value=\"second\"/></qvart>");
    // A mid element without a value counts as no mid, so "name" from the file name is used.
    write_file(dir / "#name.qvsrc", "<qvsrc><mid/></qvsrc>");
    write_file(dir / "#name.QVFX", "<qvfx><mid value=\"fx-mid\"/></qvfx>");
    write_file(dir / "a.qvlink",
               "<qvlink><mid value=\"m1\"/><target url=\"http://a/1\"/><mid value=\"m2\"/>"
               "<target url=\"http://a/2\"/></qvlink>");
    write_file(dir / "#from-name.qvlink", "<qvlink><target url=\"http://b\"/></qvlink>");
    // Refused for its empty target, although both its content and its name give a mid.
    write_file(dir / "#x.qvlink", "<qvlink><mid value=\"m\"/><target url=\"\"/></qvlink>");
    // Refused because neither the content nor the name, which has no leading "#", gives a mid.
    write_file(dir / "nomid.qvlink", "<qvlink><target url=\"http://c\"/></qvlink>");

    Entry art(dir / "#name.qvart");
    ASSERT_NE(art.e, nullptr);
    EXPECT_EQ(art->type, 11);
    EXPECT_EQ(str(art->mid), "art-mid");
    EXPECT_TRUE(art->has_integral_mid);
    Entry src(dir / "#name.qvsrc");
    ASSERT_NE(src.e, nullptr);
    EXPECT_EQ(src->type, 12);
    EXPECT_EQ(str(src->mid), "name");
    EXPECT_FALSE(src->has_integral_mid);
    Entry fx(dir / "#name.QVFX");
    ASSERT_NE(fx.e, nullptr);
    EXPECT_EQ(fx->type, 13);
    EXPECT_EQ(str(fx->mid), "fx-mid");

    Entry link(dir / "a.qvlink");
    ASSERT_NE(link.e, nullptr);
    EXPECT_EQ(link->type, 14);
    EXPECT_EQ(str(link->mid), "m2");
    EXPECT_EQ(str(link->target_url), "http://a/2");
    Entry named(dir / "#from-name.qvlink");
    ASSERT_NE(named.e, nullptr);
    EXPECT_EQ(str(named->mid), "from-name");
    EXPECT_FALSE(named->has_integral_mid);
    EXPECT_EQ(mlib_media_create((dir / "#x.qvlink").c_str()), nullptr);
    EXPECT_EQ(mlib_media_create((dir / "nomid.qvlink").c_str()), nullptr);
    EXPECT_EQ(mlib_media_create((dir / "missing.qvart").c_str()), nullptr);
}

TEST(EntryReading, FilesDeclaringEntitiesAreRefused) {
    // Every XML file of the media folder goes through the one reader that
    // refuses entity declarations: one entity of 10,000 characters
    // referenced 2,000 times would expand to 20 MB for one attribute.
    std::string refs;
    for (int i = 0; i < 2000; i++)
        refs += "&e;";
    const struct {
        const char *name;
        const char *root;
        const char *element; // carries the mid or gid in its value attribute, at '@'
    } cases[] = {
        {"j.qvjrnl", "qvjrnl", "<gid value=\"@\"/>"},
        {"#a.qvart", "qvart", "<mid value=\"@\"/>"},
        {"#s.qvsrc", "qvsrc", "<mid value=\"@\"/>"},
        {"#f.qvfx", "qvfx", "<mid value=\"@\"/>"},
        {"l.qvlink", "qvlink", "<mid value=\"@\"/><target url=\"http://a/\"/>"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds write the same file name and differ only in the declaration and the value.
        // The plain round proves that the document is otherwise acceptable, so the refusal is due
        // to the entities.
        for (bool declares : {true, false}) {
            std::string body = c.element;
            body.replace(body.find('@'), 1, declares ? refs : "plain");
            std::string doc = std::string("<?xml version=\"1.0\"?>\n") +
                              (declares ? std::string("<!DOCTYPE ") + c.root + " [<!ENTITY e \"" +
                                              std::string(10000, 'x') + "\">]>\n"
                                        : "") +
                              "<" + c.root + " version=\"2.0\">" + body + "</" + c.root + ">\n";
            write_file(dir / c.name, doc);
            ASSERT_EQ(fixture::run("xmllint --noout --nonet " + fixture::quote(dir / c.name) +
                                   " 2>/dev/null && echo ok"),
                      "ok")
                << "well-formed either way";
            _mlib_media *e = mlib_media_create((dir / c.name).c_str());
            if (declares) {
                EXPECT_EQ(e, nullptr);
                // A null result alone could have other causes, so the trace must also name the
                // entity declaration as the reason.
                EXPECT_TRUE(kv_err_trace_has({"cannot open " + (dir / c.name),
                                              (dir / c.name) + " declares entities: refused"}))
                    << kv_err_trace_text();
            } else {
                ASSERT_NE(e, nullptr);
                // Journals carry the value as their gid, the other types as their mid.
                EXPECT_EQ(str(c.root == std::string("qvjrnl") ? e->gid : e->mid), "plain");
            }
            if (e) mlib_media_destroy(e);
        }
    }
}

TEST(FileSignature, MatchesZlibOverHeadAndTail) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The sizes cover each layout of head (the first 1048576 bytes) and tail (at most the last
    // 126976): an empty file, a head only, a tail cut to the 5000 bytes after the head, a gap of
    // 777 bytes that is not read, and a large gap.
    const long sizes[] = {0, 1000, 1048576 + 5000, 1048576 + 126976 + 777, 3 * 1048576 + 13};
    for (long size : sizes) {
        std::string path = dir / ("f" + std::to_string(size));
        std::string data(size_t(size), '\0');
        for (long i = 0; i < size; i++)
            data[size_t(i)] = char((i * 7919) >> 3);
        write_file(path, data);
        // The expected value is a CRC-32 over the size as eight little-endian bytes, then the
        // head, then the tail. The tail starts at max(h, n-126976), so no byte is counted twice.
        std::string oracle = fixture::run(
            "python3 -c 'import sys,zlib,os,struct; p=sys.argv[1]; n=os.path.getsize(p); "
            "d=open(p,\"rb\").read(); h=min(n,1048576); t=max(h,n-126976); "
            "print(zlib.crc32(struct.pack(\"<Q\",n)+d[:h]+d[t:]))' " +
            fixture::quote(path));
        uint32_t sig = 0;
        ASSERT_EQ(mlib_file_signature_lite(path.c_str(), &sig), 0) << size;
        EXPECT_EQ(std::to_string(sig), oracle) << size;
    }
    uint32_t sig = 0;
    EXPECT_LT(mlib_file_signature_lite((dir / "missing").c_str(), &sig), 0);
}

// A file in memory whose reads may fail from a position on, and that notes
// where each read started.
struct memory_file {
    std::string data;
    // A negative value turns failures off. Only the start of a read is compared, so a read that
    // begins earlier and runs past this position still succeeds.
    int64_t fail_from = -1;
    std::vector<int64_t> starts;
    static int64_t read_at(void *ctx, int64_t pos, void *buf, size_t n) {
        auto *m = static_cast<memory_file *>(ctx);
        // Noted before the failure check, so failed reads are listed too.
        m->starts.push_back(pos);
        if (m->fail_from >= 0 && pos >= m->fail_from) return CWU_ERR_IO;
        // Zero bytes mean the end of the data; a read that crosses the end returns the shorter
        // count.
        if (pos >= int64_t(m->data.size())) return 0;
        size_t got = std::min(n, m->data.size() - size_t(pos));
        memcpy(buf, m->data.data() + pos, got);
        return int64_t(got);
    }
};

TEST(FileSignature, ATailThatCannotBeReadIsAnErrorNotASignature) {
    // Before, a failed move to the tail was noted and the tail read on from
    // the end of the head: a wrong signature instead of an error.
    const int64_t size = 3 * 1048576 + 13;
    memory_file m;
    m.data.resize(size_t(size));
    for (int64_t i = 0; i < size; i++)
        m.data[size_t(i)] = char((i * 7919) >> 3);
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string path = dir / "f";
    write_file(path, m.data);
    uint32_t want = 0, got = 0;
    ASSERT_EQ(mlib_file_signature_lite(path.c_str(), &want), 0);
    ASSERT_EQ(_mlib_file_signature_read(size, memory_file::read_at, &m, "f", &got), 0);
    // The file on disk and the memory reader hold the same bytes, so both ways must agree before
    // failures are tried.
    EXPECT_EQ(got, want);
    // The tail is read from its own place.
    const int64_t tail = size - 126976;
    EXPECT_NE(std::find(m.starts.begin(), m.starts.end(), tail), m.starts.end());
    // No read may start in the gap, here from 1048576 up to 3018765.
    for (int64_t start : m.starts)
        EXPECT_TRUE(start < 1048576 || start >= tail) << start;

    m.fail_from = tail;
    m.starts.clear();
    // A marker that must survive the failing calls: the result is written only on success.
    got = 0x12345678;
    EXPECT_EQ(_mlib_file_signature_read(size, memory_file::read_at, &m, "f", &got), CWU_ERR_IO);
    EXPECT_EQ(got, 0x12345678u);
    // A file that ends before its size is no signature either.
    m.fail_from = -1;
    // The size passed in stays the same, so the tail comes up 10 bytes short.
    m.data.resize(size_t(size - 10));
    EXPECT_LT(_mlib_file_signature_read(size, memory_file::read_at, &m, "f", &got), 0);
    EXPECT_EQ(got, 0x12345678u);
}

} // namespace
