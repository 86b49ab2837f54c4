// Link files: what is written, that it reads back through the library's own
// reader and independent XML tools, and what makes no link.
#include "mlib_link.h"
#include "cwutil_err.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cwutil_apl.h"
#include "media_folder_support.h"
#include "kv_fixture.h"
#include "media_metadata.h"

namespace {

bool xmllint_accepts(const std::string &path) {
    int status = -1;
    fixture::run("xmllint --noout " + fixture::quote(path) + " 2>&1", &status);
    return status == 0;
}

// An attribute of a child of the root as Python's XML parser reads it.
std::string python_attribute(const std::string &path, const std::string &element,
                             const std::string &attribute) {
    std::string script = "import sys, xml.etree.ElementTree as E\n"
                         "r = E.parse(sys.argv[1]).getroot()\n"
                         "sys.stdout.buffer.write(r.find(sys.argv[2]).get(sys.argv[3]).encode())\n";
    return fixture::run("python3 -c " + fixture::quote(script) + " " + fixture::quote(path) + " " +
                        element + " " + attribute);
}

std::string link_name(const std::string &mid) {
    char *name = mlib_filename_from_mid(mid.c_str(), "qvlink");
    std::string out = name;
    free(name);
    return out;
}

struct LinkLibrary {
    media_folder folder;
    _mlib *lib = mlib_create();
    ~LinkLibrary() {
        pump_until([&] { return !mlib_is_processing(lib); });
        cwu_obj_release(lib);
    }
    size_t entry_count() {
        size_t n = 0;
        mlib_list_media(
            lib, [](_flib_entry *, void *ctx) { return ++*static_cast<size_t *>(ctx), 0; }, &n);
        return n;
    }
};

// Values with every XML special character, white space that attribute values
// would otherwise normalise, and non-ASCII text: the file is well-formed, and
// the library's reader, Python's parser and the entry in memory all give the
// values back unchanged.
TEST(LinkFile, ValuesRoundTripThroughTheReader) {
    struct Case {
        const char *mid, *url;
    } cases[] = {
        {"plain", "mid:other"},
        {"a&b", "file:///home/u/a&b.mov?x=1&y=2"},
        {"<cam>", "phid:<cam> \"1\""},
        {"it's", "phid:it's > that"},
        {"Kamera \xC3\x9C 1", "phid:Kamera \xC3\x9C \xE2\x80\x94 \xF0\x9F\x8E\xA5"},
        {"tab\there", "phid:line\nfeed\rreturn\ttab"},
        {"&amp;", "phid:&amp;&lt;&#10;"}, // entity texts stay texts
    };
    LinkLibrary L;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mid);
        ASSERT_EQ(mlib_create_link_with_mid(L.lib, c.url, c.mid), 0);
        std::string path = L.folder.path(link_name(c.mid));
        EXPECT_TRUE(xmllint_accepts(path)) << kv_read_text(path);

        _mlib_media *read = mlib_media_create(path.c_str());
        ASSERT_NE(read, nullptr) << kv_read_text(path);
        EXPECT_EQ(read->type, MEDIA_TYPE_LINK);
        EXPECT_STREQ(read->mid, c.mid);
        EXPECT_STREQ(read->target_url, c.url);
        mlib_media_destroy(read);
        EXPECT_EQ(python_attribute(path, "target", "url"), c.url);

        const _mlib_media *entry = mlib_media_with_path(L.lib, path.c_str());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->type, MEDIA_TYPE_LINK);
        EXPECT_STREQ(entry->mid, c.mid);
        EXPECT_STREQ(entry->target_url, c.url);
        EXPECT_FALSE(entry->has_integral_mid);
    }
}

TEST(LinkFile, TextIsTheSixLinesWithEscapedValues) {
    char *text = nullptr;
    ASSERT_EQ(mlib_link_text("m&1", "phid:a\"b", "Jo's <Studio>", &text), 0);
    EXPECT_STREQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                       "<qvlink>\n"
                       "\t<mid value=\"m&amp;1\"/>\n"
                       "\t<target url=\"phid:a&quot;b\"/>\n"
                       "\t<origin hostname=\"Jo&apos;s &lt;Studio&gt;\"/>\n"
                       "</qvlink>\n");
    free(text);

    // A host name that XML cannot carry leaves the origin empty; the link
    // itself is still made.
    ASSERT_EQ(mlib_link_text("m", "phid:a", "bad\x01host", &text), 0);
    EXPECT_NE(strstr(text, "\t<origin hostname=\"\"/>\n"), nullptr) << text;
    free(text);
}

TEST(LinkFile, HostNameIsWrittenAndReadBackWhole) {
    LinkLibrary L;
    ASSERT_EQ(mlib_create_link_with_mid(L.lib, "phid:x", "x"), 0);
    std::string path = L.folder.path("#x.qvlink");
    EXPECT_EQ(python_attribute(path, "origin", "hostname"), cwu_apl_get_host_name());
}

TEST(LinkFile, SecondLinkToTheSameUrlReusesTheMidAndWritesNoFile) {
    LinkLibrary L;
    char *first = mlib_create_link(L.lib, "file:///srv/a.mov");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(strlen(first), 36u) << first; // a UUID text
    std::vector<std::string> names = L.folder.names();
    ASSERT_EQ(names, std::vector<std::string>{link_name(first)});
    struct stat before, after;
    ASSERT_EQ(stat(L.folder.path(names[0]).c_str(), &before), 0);

    char *second = mlib_create_link(L.lib, "file:///srv/a.mov");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, first);
    EXPECT_EQ(L.folder.names(), names);
    ASSERT_EQ(stat(L.folder.path(names[0]).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(L.entry_count(), 1u);

    // Another URL makes another link.
    char *third = mlib_create_link(L.lib, "file:///srv/b.mov");
    ASSERT_NE(third, nullptr);
    EXPECT_STRNE(third, first);
    EXPECT_EQ(L.entry_count(), 2u);
    free(first);
    free(second);
    free(third);
}

// A "phid:" URL names its link by its decoded rest when that can name a link
// file; otherwise the link takes a UUID, as a long rest does.
TEST(LinkFile, PhidUrlGivesItsDecodedRestAsMid) {
    std::string e_acute_100;
    for (int i = 0; i < 100; i++)
        e_acute_100 += "\xC3\xA9"; // 200 bytes, 600 once encoded
    struct Case {
        std::string url, mid; // an empty mid: a UUID
    } cases[] = {
        {"phid:cam%201", "cam 1"},
        {"phid:" + std::string(240, 'b'), std::string(240, 'b')},
        {"phid:" + std::string(256, 'a'), ""}, // not shorter than 256 bytes
        {"phid:" + std::string(255, 'c'), ""}, // its file name would pass 255 bytes
        {"phid:" + e_acute_100, ""},
        {"phid:a%00b", ""},
        {"phid:", ""},
        {"phid:%01", ""},
    };
    LinkLibrary L;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        char *mid = mlib_create_link(L.lib, c.url.c_str());
        ASSERT_NE(mid, nullptr);
        if (c.mid.empty())
            EXPECT_EQ(strlen(mid), 36u) << mid;
        else
            EXPECT_EQ(mid, c.mid);
        std::string path = L.folder.path(link_name(mid));
        EXPECT_TRUE(xmllint_accepts(path));
        _mlib_media *read = mlib_media_create(path.c_str());
        ASSERT_NE(read, nullptr);
        EXPECT_STREQ(read->mid, mid);
        EXPECT_EQ(read->target_url, c.url);
        mlib_media_destroy(read);
        free(mid);
    }
    EXPECT_TRUE(cwu_file_exists(L.folder.path("#cam%201.qvlink").c_str()));
}

// A link that cannot be written whole is an error: no mid, no entry, no file.
TEST(LinkFile, LinkThatCannotBeWrittenWholeIsRefused) {
    LinkLibrary L;
    struct Case {
        const char *url;
    } refused_urls[] = {{"phid:a\x01"}, {"file:///bad\xFF.mov"}, {"phid:\xC3"}, {""}};
    for (const Case &c : refused_urls) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(mlib_create_link(L.lib, c.url), nullptr);
    }
    EXPECT_LT(mlib_create_link_with_mid(L.lib, "phid:x", "bad\x02mid"), 0);
    EXPECT_LT(mlib_create_link_with_mid(L.lib, "phid:x", ""), 0);
    // "#" + 86 times "%E2%80%94" + ".qvlink" is 782 bytes: over the name limit.
    std::string long_mid;
    for (int i = 0; i < 86; i++)
        long_mid += "\xE2\x80\x94";
    EXPECT_EQ(mlib_create_link_with_mid(L.lib, "phid:x", long_mid.c_str()), CWU_ERR_OVERFLOW);
    EXPECT_EQ(L.entry_count(), 0u);
    EXPECT_TRUE(L.folder.names().empty());

    // The file cannot be created: a folder holds its name.
    ASSERT_EQ(mkdir(L.folder.path("#taken.qvlink").c_str(), 0700), 0);
    EXPECT_LT(mlib_create_link_with_mid(L.lib, "phid:x", "taken"), 0);
    EXPECT_EQ(mlib_media_with_mid(L.lib, "taken"), nullptr);
    EXPECT_EQ(L.entry_count(), 0u);
}

// A new link is announced to the delegates like any new entry, and a link
// written again for its mid replaces the old entry.
TEST(LinkFile, NewLinkIsAnnouncedAndRewritingReplacesIt) {
    LinkLibrary L;
    struct Log {
        std::vector<std::string> events;
    } log;
    _mlib_delegate d{};
    d.context = &log;
    d.add_media = [](void *c, const _mlib_media *e) {
        static_cast<Log *>(c)->events.push_back(std::string("add ") + e->mid + " " + e->target_url);
    };
    d.remove_media = [](void *c, const _mlib_media *e) {
        static_cast<Log *>(c)->events.push_back(std::string("remove ") + e->mid);
    };
    mlib_add_delegate(L.lib, &d, true);
    ASSERT_EQ(mlib_create_link_with_mid(L.lib, "phid:one", "m"), 0);
    ASSERT_EQ(mlib_create_link_with_mid(L.lib, "phid:two", "m"), 0);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"add m phid:one", "remove m", "add m phid:two"}));
    EXPECT_STREQ(mlib_media_with_mid(L.lib, "m")->target_url, "phid:two");
    _mlib_media *read = mlib_media_create(L.folder.path("#m.qvlink").c_str());
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->target_url, "phid:two");
    mlib_media_destroy(read);
    mlib_remove_delegate(L.lib, &d, false);
}

} // namespace
