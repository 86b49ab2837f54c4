/*
 * Checks the helpers that take file names apart, compare them without regard to ASCII case, and
 * convert between paths and file URLs. The expected URLs come partly from fixed tables and partly
 * from Python's pathlib and urllib, which serve as an independent reference, so python3 has to be
 * on the search path. Results that the library allocates go through take, which copies and frees
 * them.
 */
#include "cwutil_file.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

// Takes ownership of s. A null result becomes "(null)", so an unexpected null shows up as a failed
// comparison and not as a crash.
std::string take(char *s) {
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

// Runs Python code (no double quotes in it) on one argument and returns what
// it prints.
std::string python(const char *code, const std::string &arg) {
    // The argument is wrapped in single quotes for the shell. A single quote inside has to close
    // the quoting, add an escaped quote and open it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::string out = text_oracle::run("python3 -c \"" + std::string(code) + "\" " + quoted);
    // print ends its output with a newline, which would spoil the comparison.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Names that stand for the folder itself or its parent, hold a slash or are empty do not count,
// and null is accepted as input. Dots are fine as long as the name is more than "." or "..".
TEST(PathNames, PlainFileNameIsOneEntryOfAFolder) {
    const struct {
        const char *name;
        bool plain;
    } cases[] = {
        {"a.mov", true},       {"..a", true},    {"a..", true}, {".hidden", true},
        {"caf\xc3\xa9", true}, {nullptr, false}, {"", false},   {".", false},
        {"..", false},         {"a/b", false},   {"/", false},  {"a/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cwu_is_plain_file_name(c.name), c.plain) << (c.name ? c.name : "(null)");
}

// A null extension means there is no dot in the last component, while "name." has an empty one. A
// leading dot counts as well, so ".hidden" has the extension "hidden".
TEST(PathNames, BasenameAndExtensionLookInTheLastComponent) {
    const struct {
        const char *path;
        const char *base;
        const char *ext;
    } cases[] = {
        {"a/b/c.mov", "c.mov", "mov"},
        {"c.mov", "c.mov", "mov"},
        {"abc", "abc", nullptr},
        // A dot in a folder name is no extension of the file.
        {"a.b/c", "c", nullptr},
        {"/home/first.last/Videos/Kelvoran/#abc", "#abc", nullptr},
        {"/x/#ab.c.qvvideo", "#ab.c.qvvideo", "qvvideo"},
        {"dir/", "", nullptr},
        {"/x/name.", "name.", ""},
        {".hidden", ".hidden", "hidden"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(cwu_path_basename(c.path), c.base) << c.path;
        const char *ext = cwu_path_extension(c.path);
        if (c.ext)
            EXPECT_STREQ(ext, c.ext) << c.path;
        else
            EXPECT_EQ(ext, nullptr) << c.path;
    }
    // Both functions return pointers into the given string, not copies: offset 2 is the "b" and
    // offset 4 the "m". The results live only as long as the path does.
    const char *p = "a/b.mov";
    EXPECT_EQ(cwu_path_basename(p), p + 2);
    EXPECT_EQ(cwu_path_extension(p), p + 4);
    EXPECT_EQ(cwu_path_basename(nullptr), nullptr);
    EXPECT_EQ(cwu_path_extension(nullptr), nullptr);
    EXPECT_STREQ(cwu_path_separator(), "/");
}

TEST(PathNames, CaseInsensitiveCompareFoldsAsciiOnlyAndSortsNullFirst) {
    EXPECT_EQ(cwu_strcasecmp("MOV", "mov"), 0);
    EXPECT_LT(cwu_strcasecmp("abc", "abd"), 0);
    EXPECT_GT(cwu_strcasecmp("abcd", "ABC"), 0);
    // "[" follows "Z" directly in ASCII, so this guards the upper edge of the folded range.
    EXPECT_EQ(cwu_strcasecmp("a[", "A["), 0);
    // The second bytes, 0x89 and 0xa9, differ by 0x20 just as ASCII cases do, yet bytes above 127
    // must not be folded.
    EXPECT_NE(cwu_strcasecmp("\xc3\x89", "\xc3\xa9"), 0);
    EXPECT_EQ(cwu_strcasecmp(nullptr, nullptr), 0);
    EXPECT_EQ(cwu_strcasecmp(nullptr, "a"), -1);
    EXPECT_EQ(cwu_strcasecmp("a", nullptr), 1);
    EXPECT_EQ(take(cwu_str_tolower_dup("AbC.MOV\xc3\x89")), "abc.mov\xc3\x89");
    EXPECT_EQ(cwu_str_tolower_dup(nullptr), nullptr);
}

TEST(FileUrls, PathsEncodeLikePathlib) {
    text_oracle::temp_dir tmp;
    const char *names[] = {
        "#abc%20def.mov", "plain-name_1.~x", "with space", "caf\xc3\xa9.caf", "q?x", "100%"};
    for (const char *name : names) {
        std::string path = tmp.file(name);
        std::string want =
            python("import pathlib,sys; print(pathlib.Path(sys.argv[1]).as_uri())", path);
        // An empty answer means that Python gave no result, and then there is nothing to compare
        // with.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(take(cwu_apl_path_to_file_url(path.c_str())), want) << path;
    }
}

TEST(FileUrls, SubDelimitersStayAndFoldersGetASlash) {
    text_oracle::temp_dir tmp;
    std::string dir = tmp.file("#sub");
    mkdir(dir.c_str(), 0700);
    // The trailing slash depends on the file system: the path is given without one and gets it
    // because the folder exists.
    EXPECT_EQ(take(cwu_apl_path_to_file_url(dir.c_str())), "file://" + tmp.path + "/%23sub/");
    EXPECT_EQ(take(cwu_apl_path_to_file_url("/a/b(1)+c;d=e@f:g,h!$&'*")),
              "file:///a/b(1)+c;d=e@f:g,h!$&'*");
    EXPECT_EQ(cwu_apl_path_to_file_url(nullptr), nullptr);
}

TEST(FileUrls, RelativePathsBecomeAbsolute) {
    // Python runs as a child with the same working directory, so both sides resolve the relative
    // path against the same folder.
    std::string want = python(
        "import pathlib,sys; print(pathlib.Path(sys.argv[1]).absolute().as_uri())", "rel/#x.mov");
    EXPECT_EQ(take(cwu_apl_path_to_file_url("rel/#x.mov")), want);
}

// Query and fragment are dropped, and a trailing slash goes too, except for the root. Other hosts,
// other schemes, relative paths and broken escapes give null. So does %00, since a zero byte would
// end the C string early.
TEST(FileUrls, UrlsDecodeToPaths) {
    const struct {
        const char *url;
        const char *path;
    } cases[] = {
        {"file:///a/%23abc.mov", "/a/#abc.mov"},
        {"file://localhost/a/b%20c", "/a/b c"},
        {"FILE:///a/b/", "/a/b"},
        {"file:/a/b", "/a/b"},
        {"file:///", "/"},
        {"file:///a/caf%C3%A9?q=1#frag", "/a/caf\xc3\xa9"},
        {"file://otherhost/a", nullptr},
        {"http://host/a", nullptr},
        {"/a/b", nullptr},
        {"mid:abc", nullptr},
        {"file:///a/%2", nullptr},
        {"file:///a/%zz", nullptr},
        {"file:///a/%00b", nullptr},
        {"file:relative", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        char *p = cwu_apl_url_to_path(c.url);
        if (c.path)
            EXPECT_EQ(take(p), c.path) << c.url;
        else
            EXPECT_EQ(p, nullptr) << c.url;
    }
    EXPECT_EQ(cwu_apl_url_to_path(nullptr), nullptr);
}

TEST(FileUrls, RoundTripThroughPythonUnquote) {
    // A raw "%" and "#" are the critical characters here: left unescaped, "#" would start a
    // fragment and "%b " would be a broken escape.
    std::string path = "/m/#a%b c\xc3\xa9(1)";
    std::string url = take(cwu_apl_path_to_file_url(path.c_str()));
    std::string back =
        python("import urllib.parse,sys; "
               "print(urllib.parse.unquote(urllib.parse.urlparse(sys.argv[1]).path))",
               url);
    EXPECT_EQ(back, path);
    EXPECT_EQ(take(cwu_apl_url_to_path(url.c_str())), path);
}

} // namespace
