/*
 * Calls the media folder functions and compares their results with fixed texts, with the real file
 * system and with Python's own quoting. Tests that build a MediaDir start from an emptied media
 * folder, so names they plant or count on being free don't depend on earlier tests. The tests of
 * the fallback search instead pass their own videos folder to _mlib_find_media_dir and point
 * TMPDIR at a temporary folder, so its result follows from those alone. Texts the library
 * allocates go through take, which frees them, while the other functions fill a caller's buffer
 * and return a length, 0 or a negative error.
 */
#include "mlib_folder.h"
#include "cwutil_err.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kv_library_fixture.h"

namespace {

// Takes ownership of the text and frees it. A null becomes "(null)", so a table of expected texts
// can also hold the cases that give no result.
std::string take(char *s) {
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

using fixture::run;
using fixture::TempDir;

std::string shell_quote(const std::string &text) {
    return fixture::quote(text);
}

// Sets an environment variable for the scope and puts back what it was.
struct scoped_env {
    std::string name, old;
    // Tells an unset variable from one set to an empty text, so that the destructor unsets the
    // first and restores the second.
    bool had;
    scoped_env(const char *n, const std::string &value) : name(n) {
        const char *v = getenv(n);
        had = v != nullptr;
        // Must be copied before setenv, which may invalidate the pointer that getenv returned.
        if (had) old = v;
        setenv(n, value.c_str(), 1);
    }
    ~scoped_env() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

void touch(const std::string &path) {
    std::ofstream(path) << "x";
}

// Uses lstat, so a symbolic link shows as a link even when it leads to a folder. A missing path
// gives 0, which fails every S_ISDIR check.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The process's media folder (found once per process, so the tests of the
// program share it), emptied for the test, and a temporary folder beside it.
struct MediaDir : TempDir {
    std::string media;
    MediaDir() {
        media = kv_fresh_media_dir();
        char buf[1024];
        // The returned length leaves out the terminating zero. This also proves that the library
        // uses the very folder the fixture has just emptied.
        EXPECT_EQ(mlib_get_media_dir(buf, sizeof buf), int(media.size()));
        EXPECT_EQ(std::string(buf), media);
    }
};

TEST(MediaNames, FileNamesAndUrlsEncodeTheMid) {
    // The slash in the mid becomes %2F, so the mid stays one file name and can't add a folder
    // level.
    EXPECT_EQ(take(mlib_filename_from_mid("a b/c", "mov")), "#a%20b%2Fc.mov");
    EXPECT_EQ(take(mlib_filename_from_mid("a b/c", nullptr)), "#a%20b%2Fc");
    EXPECT_EQ(take(mlib_url_from_mid("a b/c")), "mid:a%20b%2Fc");
    EXPECT_EQ(take(mlib_mid_from_filename("#a%20b%2Fc.mov")), "a b/c");
    EXPECT_EQ(take(mlib_mid_from_url("mid:a%20b%2Fc")), "a b/c");
    // A null mid gives no name at all, unlike the null extension above, which only leaves out the
    // dot and the extension.
    EXPECT_EQ(mlib_filename_from_mid(nullptr, "mov"), nullptr);
    EXPECT_EQ(mlib_url_from_mid(nullptr), nullptr);
}

TEST(MediaNames, EncodingMatchesPythonQuote) {
    // Covers unreserved characters, the marks # and %, multi-byte UTF-8, URL separators, control
    // characters and a byte that is not valid UTF-8.
    const char *mids[] = {"plain-mid_1.2~3", "a#b%c",     "caf\xc3\xa9 \xe2\x82\xac",
                          "x?y&z=1",         "tab\tnl\n", "\x01\x7f\xff"};
    for (const char *mid : mids) {
        // Python turns invalid argument bytes into surrogates; encoding with surrogateescape gives
        // the same bytes back before they are quoted.
        std::string expected = run("python3 -c 'import sys,urllib.parse; "
                                   "print(urllib.parse.quote(sys.argv[1].encode(\"utf-8\", "
                                   "\"surrogateescape\"), safe=\"\"))' " +
                                   shell_quote(mid));
        EXPECT_EQ(take(mlib_url_from_mid(mid)), "mid:" + expected) << mid;
        // The inner take returns a temporary that lives until the end of the whole expression, so
        // its c_str() stays valid during the call.
        EXPECT_EQ(take(mlib_mid_from_url(take(mlib_url_from_mid(mid)).c_str())), mid);
        EXPECT_EQ(take(mlib_mid_from_filename(take(mlib_filename_from_mid(mid, "mov")).c_str())),
                  mid);
    }
}

TEST(MediaNames, MidFromNameAndUrl) {
    // The leading # is required and only the last extension is dropped: "#abc.def.mov" gives
    // "abc.def". A malformed escape such as %zz stays as it is, and "#.mov" gives an empty mid,
    // not null.
    const struct {
        const char *name;
        const char *mid;
    } cases[] = {
        {"#abc.def.mov", "abc.def"}, {"#abc", "abc"},       {"abc.mov", "(null)"},
        {"#a%2Fb.qvlink", "a/b"},    {"#a%zz.mov", "a%zz"}, {"#.mov", ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(take(mlib_mid_from_filename(c.name)), c.mid) << c.name;
    EXPECT_EQ(mlib_mid_from_filename(nullptr), nullptr);
    EXPECT_EQ(mlib_mid_from_url("http://x/y"), nullptr);
    // The scheme matches in any case, but it has to begin the text and end with a colon, so "mid"
    // and "amid:x" give null.
    EXPECT_EQ(take(mlib_mid_from_url("MID:abc")), "abc");
    EXPECT_EQ(take(mlib_mid_from_url("Mid:a%20b")), "a b");
    EXPECT_EQ(mlib_mid_from_url("mid"), nullptr);
    EXPECT_EQ(mlib_mid_from_url("amid:x"), nullptr);
    EXPECT_EQ(mlib_mid_from_url(nullptr), nullptr);
}

TEST(MediaFolder, EnvironmentPointsAtAFolderThatIsCreated) {
    MediaDir dir;
    EXPECT_TRUE(S_ISDIR(mode_of(dir.media)));
    char buf[1024];
    // Success is 0 here, whereas the path functions return the length of the text.
    ASSERT_EQ(mlib_in_progress_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), dir.media + "/In progress");
    EXPECT_TRUE(S_ISDIR(mode_of(buf)));
    EXPECT_EQ(mode_of(buf) & 0777, 0700u);
    // The 7 is the slash plus the six characters of "#x.mov".
    EXPECT_EQ(mlib_media_path(buf, sizeof buf, "#x.mov"), int(dir.media.size() + 7));
    EXPECT_EQ(std::string(buf), dir.media + "/#x.mov");
    ASSERT_GT(mlib_in_progress_path(buf, sizeof buf, "up.mov"), 0);
    EXPECT_EQ(std::string(buf), dir.media + "/In progress/up.mov");
}

TEST(MediaFolder, PathsThatDoNotFitAreErrorsNotTruncations) {
    MediaDir dir;
    char small[8];
    // Filled beforehand so that the empty text checked below can only come from the call clearing
    // the buffer.
    strcpy(small, "junk");
    EXPECT_EQ(mlib_get_media_dir(small, sizeof small), CWU_ERR_OVERFLOW);
    EXPECT_STREQ(small, "");
    strcpy(small, "junk");
    EXPECT_EQ(mlib_media_path(small, sizeof small, "#x.mov"), CWU_ERR_OVERFLOW);
    EXPECT_STREQ(small, "");
}

TEST(MediaFolder, PlantedInProgressLinkIsRefused) {
    MediaDir dir;
    TempDir elsewhere;
    ASSERT_TRUE(elsewhere.ok());
    // The link leads to an existing folder of the same user, so a check that followed links would
    // accept it.
    ASSERT_EQ(symlink(elsewhere.path.c_str(), (dir.media + "/In progress").c_str()), 0);
    char buf[1024];
    EXPECT_LT(mlib_in_progress_dir(buf, sizeof buf), 0);
    EXPECT_LT(mlib_in_progress_path(buf, sizeof buf, "up.mov"), 0);
}

TEST(MediaFolder, VideosFolderGetsKelvoranWithItsParents) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    // Neither "home" nor "Videos" exists yet, so the search has to create both before the last
    // folder.
    std::string movies = tmp.path + "/home/Videos";
    char buf[1024];
    ASSERT_GT(_mlib_find_media_dir(buf, sizeof buf, nullptr, movies.c_str()), 0);
    EXPECT_EQ(std::string(buf), movies + "/Kelvoran");
    EXPECT_TRUE(S_ISDIR(mode_of(buf)));
}

// When the videos folder cannot hold the media folder, the library must not
// settle on the shared temporary folder: it takes a folder of the user's own.
TEST(MediaFolder, UnusableVideosFolderFallsBackToAPrivateFolder) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    std::string shared = tmp.path + "/shared-tmp";
    mkdir(shared.c_str(), 01777);
    // The umask cuts the mode given to mkdir; chmod sets it exactly, open to all users with the
    // sticky bit.
    chmod(shared.c_str(), 01777);
    scoped_env tmpdir("TMPDIR", shared);
    // A plain file can't hold a subfolder, so this fails for root too, whom permissions alone
    // would not stop.
    std::string blocker = tmp.path + "/not-a-folder";
    touch(blocker);
    std::string uid = std::to_string(geteuid());
    std::string expected = shared + "/Kelvoran-" + uid;

    char buf[1024];
    ASSERT_GT(_mlib_find_media_dir(buf, sizeof buf, nullptr, blocker.c_str()), 0);
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_NE(std::string(buf), shared);
    EXPECT_TRUE(S_ISDIR(mode_of(expected)));
    EXPECT_EQ(mode_of(expected) & 0777, 0700u);

    // The same name planted as a link or as an open folder is not used.
    rmdir(expected.c_str());
    TempDir other;
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(symlink(other.path.c_str(), expected.c_str()), 0);
    ASSERT_GT(_mlib_find_media_dir(buf, sizeof buf, nullptr, blocker.c_str()), 0);
    std::string got = buf;
    EXPECT_NE(got, expected);
    // With the plain name occupied, the result is that name with a further "-" and suffix.
    EXPECT_EQ(got.rfind(expected + "-", 0), 0u) << got;
    EXPECT_TRUE(S_ISDIR(mode_of(got)));
    EXPECT_EQ(mode_of(got) & 0777, 0700u);

    unlink(expected.c_str());
    mkdir(expected.c_str(), 0755);
    // The folder belongs to the same user, so only its mode, 0755 instead of 0700, rules it out.
    chmod(expected.c_str(), 0755);
    ASSERT_GT(_mlib_find_media_dir(buf, sizeof buf, nullptr, blocker.c_str()), 0);
    EXPECT_NE(std::string(buf), expected);
    EXPECT_EQ(mode_of(buf) & 0777, 0700u);

    // No videos folder at all (no home) falls back the same way.
    ASSERT_GT(_mlib_find_media_dir(buf, sizeof buf, nullptr, ""), 0);
    // Only the beginning is compared, because the 0755 folder still occupies the plain name.
    EXPECT_EQ(std::string(buf).rfind(expected, 0), 0u);
}

TEST(MediaFolder, ReadOnlyVideosFolderIsNotUsable) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    scoped_env tmpdir("TMPDIR", tmp.path);
    std::string movies = tmp.path + "/Videos";
    mkdir(movies.c_str(), 0700);
    // The folder exists but can't be written, so finding it there must not be enough to choose it.
    mkdir((movies + "/Kelvoran").c_str(), 0500);
    char buf[1024];
    ASSERT_GT(_mlib_find_media_dir(buf, sizeof buf, nullptr, movies.c_str()), 0);
    EXPECT_EQ(std::string(buf), tmp.path + "/Kelvoran-" + std::to_string(geteuid()));
}

TEST(UniqueMediaName, TakenNamesGetAnIndexBeforeTheExtension) {
    MediaDir dir;
    char out[1024];
    // The call only proposes a name and creates nothing; each touch below is what makes the name
    // taken for the next call.
    EXPECT_EQ(mlib_unique_media_name(out, sizeof out, "clip.mov", " (%d)"), 8);
    EXPECT_STREQ(out, "clip.mov");
    touch(dir.media + "/clip.mov");
    EXPECT_GT(mlib_unique_media_name(out, sizeof out, "clip.mov", " (%d)"), 0);
    EXPECT_STREQ(out, "clip (1).mov");
    touch(dir.media + "/clip (1).mov");
    EXPECT_GT(mlib_unique_media_name(out, sizeof out, "clip.mov", " (%d)"), 0);
    EXPECT_STREQ(out, "clip (2).mov");
    touch(dir.media + "/clip");
    EXPECT_GT(mlib_unique_media_name(out, sizeof out, "clip", " (%d)"), 0);
    EXPECT_STREQ(out, "clip (1)");
    EXPECT_TRUE(mlib_media_exists("clip"));
    EXPECT_FALSE(mlib_media_exists("clip (1)"));
}

TEST(UniqueMediaName, DanglingLinkCountsAsTaken) {
    MediaDir dir;
    // A check that followed the link would find no target and report the name as free.
    ASSERT_EQ(symlink("/nonexistent/target", (dir.media + "/a.mov").c_str()), 0);
    char out[1024];
    EXPECT_GT(mlib_unique_media_name(out, sizeof out, "a.mov", " (%d)"), 0);
    EXPECT_STREQ(out, "a (1).mov");
    EXPECT_TRUE(mlib_media_exists("a.mov"));
}

// A long name must never come back as a name that exists or as one the file
// system refuses: the head is shortened at a character boundary, the
// extension is kept.
TEST(UniqueMediaName, LongNamesStayWithinTheNameLimit) {
    MediaDir dir;
    std::string head;
    // Stops at 250 bytes, so the name has 254. Adding " (1)" would make 258, three over the limit;
    // since each character takes two bytes, at least two whole characters must go.
    while (head.size() + 2 <= 251)
        head += "\xc3\xa9"; // é, two bytes
    std::string name = head + ".mov";
    ASSERT_LE(name.size(), 255u);
    touch(dir.media + "/" + name);
    char out[1024];
    for (int round = 0; round < 3; round++) {
        int len = mlib_unique_media_name(out, sizeof out, name.c_str(), " (%d)");
        ASSERT_GT(len, 0);
        std::string got = out;
        EXPECT_LE(got.size(), 255u);
        EXPECT_EQ(got.substr(got.size() - 4), ".mov");
        EXPECT_NE(got.find(" (" + std::to_string(round + 1) + ")"), std::string::npos) << got;
        // Still valid UTF-8: python decodes it strictly.
        EXPECT_EQ(run("python3 -c 'import sys; sys.argv[1].encode(\"utf-8\"); print(\"ok\")' " +
                      shell_quote(got)),
                  "ok");
        struct stat st;
        // The proposed name must still be free; touching it then forces the next round to the next
        // index.
        EXPECT_NE(lstat((dir.media + "/" + got).c_str(), &st), 0);
        touch(dir.media + "/" + got);
        ASSERT_EQ(lstat((dir.media + "/" + got).c_str(), &st), 0) << "the name is usable";
    }
}

TEST(UniqueMediaName, RefusesWhatIsNoName) {
    MediaDir dir;
    char out[1024];
    // One byte over the 255-byte limit for a name.
    std::string too_long(256, 'a');
    const char *bad[] = {"", ".", "..", "a/b", "../x.mov", too_long.c_str()};
    for (const char *name : bad) {
        strcpy(out, "junk");
        EXPECT_EQ(mlib_unique_media_name(out, sizeof out, name, " (%d)"), CWU_ERR_ILLEGAL_ARGUMENT)
            << name;
        EXPECT_STREQ(out, "");
    }
    // An extension so long that no index fits.
    std::string long_ext = "a." + std::string(252, 'x');
    // The name has 254 bytes and is valid, so it must be taken before an index is needed. The
    // extension with its dot fills 253 bytes, leaving two, too few for " (1)" even without a head.
    touch(dir.media + "/" + long_ext);
    EXPECT_EQ(mlib_unique_media_name(out, sizeof out, long_ext.c_str(), " (%d)"),
              CWU_ERR_ILLEGAL_ARGUMENT);
    char small[4];
    EXPECT_EQ(mlib_unique_media_name(small, sizeof small, "clip.mov", " (%d)"), CWU_ERR_OVERFLOW);
    EXPECT_STREQ(small, "");
}

TEST(MediaFolder, TimestampHasTheFixedShape) {
    char buf[64];
    // Four digits for the year and five pairs, each after one separator: 4 + 5 * 3 = 19.
    ASSERT_EQ(mlib_timestamp_text(buf, sizeof buf), 19);
    int y, mo, d, h, mi, s;
    EXPECT_EQ(sscanf(buf, "%4d-%2d-%2d %2d-%2d-%2d", &y, &mo, &d, &h, &mi, &s), 6) << buf;
    EXPECT_GE(y, 2000);
}

TEST(MediaFolder, UuidTextsAreNewAndUpperCase) {
    char a[64], b[64];
    // 32 hexadecimal digits and four hyphens.
    ASSERT_EQ(mlib_new_uuid_text(a, sizeof a), 36);
    ASSERT_EQ(mlib_new_uuid_text(b, sizeof b), 36);
    EXPECT_STRNE(a, b);
    // Python parses the text and writes it out again in standard form, so the comparison checks
    // the hyphen positions as well as the upper case.
    std::string check = run(std::string("python3 -c 'import sys,uuid; u=sys.argv[1]; "
                                        "print(str(uuid.UUID(u)).upper()==u)' ") +
                            a);
    EXPECT_EQ(check, "True") << a;
    char small[10];
    EXPECT_EQ(mlib_new_uuid_text(small, sizeof small), CWU_ERR_OVERFLOW);
}

} // namespace
