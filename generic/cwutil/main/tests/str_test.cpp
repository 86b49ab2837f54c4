/*
 * Checks C string helpers for duplicating, bounded copying and appending, formatted appending,
 * trimming, prefix and suffix tests and reading a bool. The tests mainly run tables of input and
 * expected result against local buffers and share no state. The calls that cut return the length
 * the full text would have had, so a result at or above the buffer size means that text was lost.
 */
#include "cwutil_str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct bounded_case {
    const char *dst;
    const char *src;
    size_t size;
    const char *want;
    size_t want_ret;
};

TEST(StrDup, CopiesTheTextAndGivesNullForNull) {
    EXPECT_EQ(cwu_str_dup(nullptr), nullptr);
    const char *texts[] = {"", "mid:a%20b", "Grüße"};
    for (const char *text : texts) {
        char *copy = cwu_str_dup(text);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, text);
        EXPECT_STREQ(copy, text);
        free(copy);
    }
}

TEST(StrlcpyStrlcat, FollowTheBsdResultsAndAlwaysTerminate) {
    const bounded_case copies[] = {
        {"", "hello", 10, "hello", 5}, {"", "hello", 5, "hell", 5},
        {"", "hello", 1, "", 5},       {"", "", 4, "", 0},
        {"", "hello", 6, "hello", 5},
    };
    for (const auto &c : copies) {
        char buf[16];
        // The fill makes a missing terminator visible, since a fresh buffer might happen to hold
        // zeros.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(cwu_strlcpy(buf, c.src, c.size), c.want_ret) << c.src << " " << c.size;
        EXPECT_STREQ(buf, c.want);
    }
    const bounded_case cats[] = {
        {"ab", "cde", 10, "abcde", 5}, {"ab", "cde", 4, "abc", 5},   {"ab", "cde", 3, "ab", 5},
        {"abc", "", 4, "abc", 3},      {"ab", "cde", 6, "abcde", 5},
    };
    for (const auto &c : cats) {
        char buf[16];
        memset(buf, 'x', sizeof buf);
        strcpy(buf, c.dst);
        EXPECT_EQ(cwu_strlcat(buf, c.src, c.size), c.want_ret) << c.dst << "+" << c.src;
        EXPECT_STREQ(buf, c.want);
    }
}

TEST(StrlcpyStrlcat, CatOnUnterminatedDestinationWritesNothing) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // There is no zero byte in the first 4, so the destination counts as 4 long: the result is 4 +
    // 3 and nothing is written, not even a terminator.
    EXPECT_EQ(cwu_strlcat(buf, "abc", 4), 4u + 3u);
    EXPECT_EQ(std::string(buf, 8), "xxxxxxxx");
    EXPECT_EQ(cwu_strlcpy(buf, "abc", 0), 3u);
    EXPECT_EQ(std::string(buf, 8), "xxxxxxxx");
}

TEST(StrCatf, AppendsCutsAndReportsTheFullLength) {
    char buf[8] = "ab";
    EXPECT_EQ(cwu_str_catf(buf, sizeof buf, "%d-%s", 12, "x"), 6);
    EXPECT_STREQ(buf, "ab12-x");
    // Six characters are present and five more are wanted, which makes 11; the 8 bytes have room
    // for one of them and the terminator.
    EXPECT_EQ(cwu_str_catf(buf, sizeof buf, "%s", "12345"), 11);
    EXPECT_STREQ(buf, "ab12-x1");
    char none[1] = {'q'};
    EXPECT_EQ(cwu_str_catf(none, 0, "%s", "abc"), 3);
    EXPECT_EQ(none[0], 'q');
}

TEST(StrCatfDeathTest, ExistingTextMustBeShorterThanTheBuffer) {
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_DEATH(cwu_str_catf(buf, sizeof buf, "x"), "off < max");
}

TEST(StrTrimRange, SkipsControlBytesAndSpacesWithoutCrossing) {
    const struct {
        const char *text;
        const char *want;
    } cases[] = {{"  ab c\t\r\n", "ab c"},
                 {"\x01\x20", ""},
                 {"abc", "abc"},
                 {"", ""},
                 {"\xc3\xa9 ", "\xc3\xa9"}};
    for (const auto &c : cases) {
        const char *b = c.text;
        const char *e = c.text + strlen(c.text);
        cwu_str_trim_range(&b, &e);
        // std::string(b, e) needs b not to be past e, and a text of blanks is where the two ends
        // could cross. The last case has bytes above 0x7f, which are negative in a signed char and
        // must not pass for control characters.
        ASSERT_LE(b, e);
        EXPECT_EQ(std::string(b, e), c.want) << c.text;
    }
}

TEST(StrStartsEndsWith, ComparePrefixesAndSuffixes) {
    EXPECT_TRUE(cwu_str_starts_with("#abc.mov", "#"));
    EXPECT_TRUE(cwu_str_starts_with("abc", ""));
    EXPECT_FALSE(cwu_str_starts_with("ab", "abc"));
    EXPECT_TRUE(cwu_str_ends_with("abc.mov", ".mov"));
    EXPECT_TRUE(cwu_str_ends_with("abc", ""));
    // The suffix is longer than the text, so the lengths have to be compared before stepping back
    // from the end.
    EXPECT_FALSE(cwu_str_ends_with("ov", ".mov"));
    EXPECT_FALSE(cwu_str_ends_with("abc.MOV", ".mov"));
}

TEST(StrToBool, ReadsWordsAsCaseInsensitivePrefixes) {
    const struct {
        const char *text;
        bool value;
        int end;
    } cases[] = {
        {"true", true, 4},   {"TRUE", true, 4}, {"1", true, 1},      {"Yes", true, 3},
        {"on", true, 2},     {"one", true, 2},  {"10", true, 1},     {"false", false, 5},
        {"0", false, 1},     {"no", false, 2},  {"Off", false, 3},   {"nonsense", false, 2},
        {"maybe", false, 0}, {"", false, 0},    {" true", false, 0}, {"tru", false, 0},
    };
    for (const auto &c : cases) {
        const char *end = reinterpret_cast<const char *>(1);
        // The end tells an unknown word from a real false: "no" ends at 2, "maybe" at 0. Words
        // match as prefixes, so "one" is read as "on" and ends at 2, while the incomplete "tru"
        // matches nothing.
        EXPECT_EQ(cwu_str_to_bool(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end, c.text + c.end) << c.text;
        EXPECT_EQ(cwu_str_to_bool(c.text, nullptr), c.value);
    }
    const char *end = "x";
    EXPECT_FALSE(cwu_str_to_bool(nullptr, &end));
    EXPECT_EQ(end, nullptr);
}

} // namespace
