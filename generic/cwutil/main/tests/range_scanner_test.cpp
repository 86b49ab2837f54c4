/*
 * Tests the scanners that work on a cwu_sr, a stretch of text given by begin, end and a cursor,
 * which need not end in a zero byte. The splitting functions cut the next part off a source and
 * advance its cursor, and the helpers here gather those parts into strings so that whole lists can
 * be compared. Number readers move the cursor past what they used and leave it in place on
 * failure, which is how a caller tells a failed read from a real 0 or false.
 */
#include "cwutil_sr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies from begin to end whatever the cursor says, and keeps zero bytes inside the range.
std::string str(const cwu_sr &r) {
    return std::string(r.begin, r.end);
}

// A range over a string that outlives it.
cwu_sr range(const std::string &s) {
    cwu_sr r;
    cwu_sr_init_n(&r, s.data(), s.size());
    return r;
}

// Without this overload a literal would become a temporary std::string, and the range would point
// into it after it is gone.
cwu_sr range(const char *literal) {
    cwu_sr r;
    cwu_sr_init(&r, literal);
    return r;
}

std::vector<std::string> tokens(const std::string &text, char sep) {
    cwu_sr src = range(text), t;
    std::vector<std::string> out;
    // The cap makes a scanner that stops advancing fail the comparison instead of looping forever.
    // The other helpers do the same.
    while (cwu_sr_next_token(&src, sep, &t) && out.size() < 100)
        out.push_back(str(t));
    return out;
}

using pairs = std::vector<std::pair<std::string, std::string>>;

pairs items(const std::string &text) {
    cwu_sr src = range(text), name, props;
    pairs out;
    while (cwu_sr_next_item(&src, &name, &props) && out.size() < 100)
        out.push_back({str(name), str(props)});
    return out;
}

// The callable is passed in so that cwu_sr_next_prop and cwu_sr_next_key_value, which take the
// same arguments, run through one loop.
template <typename F> pairs key_values(const std::string &text, F next) {
    cwu_sr src = range(text), k, v;
    pairs out;
    while (next(&src, &k, &v) && out.size() < 100)
        out.push_back({str(k), str(v)});
    return out;
}

} // namespace

TEST(RangeScanners, SelfTestPrintsTheNestedItemList) {
    testing::internal::CaptureStdout();
    // In the third item the semicolon outside the parentheses separates toto from far. Only that
    // outer far is read as a ratio, 13:2 giving 6.5; the far=2 nested in toto's value stays plain
    // text.
    EXPECT_EQ(cwu_misc_self_test(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "eval=ciao\n"
                                                      "  eprops=\n"
                                                      "eval=tot\n"
                                                      "  eprops=fru=23\n"
                                                      "    key=fru\n"
                                                      "    val=23\n"
                                                      "eval=bla\n"
                                                      "  eprops=toto=23,ciao(far=2);far=13:2\n"
                                                      "    key=toto\n"
                                                      "    val=23,ciao(far=2)\n"
                                                      "    key=far\n"
                                                      "    val=13:2\n"
                                                      "      far=6.5\n"
                                                      "eval=\n"
                                                      "  eprops=\n");
}

TEST(RangeScanners, TokensIncludeEmptyOnesAndOneAfterATrailingSeparator) {
    EXPECT_EQ(tokens("a,b,,c", ','), std::vector<std::string>({"a", "b", "", "c"}));
    EXPECT_EQ(tokens("a,", ','), std::vector<std::string>({"a", ""}));
    EXPECT_EQ(tokens("abc", ','), std::vector<std::string>({"abc"}));
    // An empty source has no token, whereas "a," has two, because a separator is followed by a
    // further token even if that is empty.
    EXPECT_EQ(tokens("", ','), std::vector<std::string>());
}

TEST(RangeScanners, ExhaustedSourceStaysExhausted) {
    cwu_sr src = range("x"), t;
    ASSERT_TRUE(cwu_sr_next_token(&src, ',', &t));
    // One past the end, not at the end: at the end, a source such as "a," still owes an empty
    // token. The calls below must therefore test the cursor before they read through it.
    EXPECT_EQ(src.cursor, src.end + 1);
    EXPECT_FALSE(cwu_sr_next_token(&src, ',', &t));
    EXPECT_FALSE(cwu_sr_next_word(&src, &t));
    EXPECT_FALSE(cwu_sr_next_item(&src, &t, &t));
    EXPECT_EQ(cwu_sr_read_i32(&src, 10), 0);
    EXPECT_EQ(cwu_sr_skip_spaces(&src, 0), 0);
}

TEST(RangeScanners, WordsEndAtSpacesAndSkipTheRunAfter) {
    cwu_sr src = range(" ab \t c  "), w;
    std::vector<std::string> out;
    while (cwu_sr_next_word(&src, &w) && out.size() < 10)
        out.push_back(str(w));
    // The leading space closes an empty first word. After that a whole run of blanks counts as one
    // separator, and the run at the end leaves an empty last word.
    EXPECT_EQ(out, std::vector<std::string>({"", "ab", "c", ""}));
}

TEST(RangeScanners, ItemsWithNestedAndEscapedProps) {
    // Commas split only outside parentheses. A backslash takes the meaning from the next character
    // but stays in the output. Text between the closing parenthesis and the comma is dropped, as
    // "junk" is, and without a closing parenthesis the props run to the end of the text.
    struct {
        const char *text;
        pairs want;
    } cases[] = {
        {"x(a=1;b=(2;3)),y", {{"x", "a=1;b=(2;3)"}, {"y", ""}}},
        {"a\\,b,c", {{"a\\,b", ""}, {"c", ""}}},
        {"x(a=\\)),y", {{"x", "a=\\)"}, {"y", ""}}},
        {"n\\(o(p),q", {{"n\\(o", "p"}, {"q", ""}}},
        {"x(a)junk,y", {{"x", "a"}, {"y", ""}}},
        {"x(a=1", {{"x", "a=1"}}},
        {"x(a(b)c", {{"x", "a(b)c"}}},
        {"x()", {{"x", ""}}},
    };
    for (auto &c : cases)
        EXPECT_EQ(items(c.text), c.want) << c.text;
}

TEST(RangeScanners, PropsEndAtSemicolonsOutsideParentheses) {
    // An unmatched ")" also keeps later semicolons from splitting, so "a=1);b=2" is one pair. A
    // semicolon at the end is followed by one more pair, with empty name and value.
    struct {
        const char *text;
        pairs want;
    } cases[] = {
        {"a=1;b=(2;3)", {{"a", "1"}, {"b", "(2;3)"}}},
        {"toto=23,ciao(far=2);far=13:2", {{"toto", "23,ciao(far=2)"}, {"far", "13:2"}}},
        {"a=1);b=2", {{"a", "1);b=2"}}},
        {"a=\\;b;c", {{"a", "\\;b"}, {"c", ""}}},
        {"a=x\\(;b=1", {{"a", "x\\("}, {"b", "1"}}},
        {"k;", {{"k", ""}, {"", ""}}},
    };
    for (auto &c : cases)
        EXPECT_EQ(key_values(c.text, cwu_sr_next_prop), c.want) << c.text;
}

TEST(RangeScanners, KeyValuePairsIgnoreParentheses) {
    struct {
        const char *text;
        pairs want;
    } cases[] = {
        {"a=1;b;c=\\;x;d", {{"a", "1"}, {"b", ""}, {"c", "\\;x"}, {"d", ""}}},
        {"a=(1;2)", {{"a", "(1"}, {"2)", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
    };
    for (auto &c : cases)
        EXPECT_EQ(key_values(c.text, cwu_sr_next_key_value), c.want) << c.text;
    // A pair without "=" has an empty value at its end.
    cwu_sr src = range("ab;c"), k, v;
    ASSERT_TRUE(cwu_sr_next_key_value(&src, &k, &v));
    EXPECT_EQ(v.begin, k.end);
}

TEST(RangeScanners, CompareTrimDupAndPrefix) {
    // The result is exactly -1, 0 or 1, and a prefix sorts before the longer text. The byte 0x80
    // sorts below "a", so it counts as -128 against 97 and not as 128.
    struct {
        const char *range, *text;
        int want;
    } cases[] = {
        {"abc", "abc", 0}, {"ab", "abc", -1}, {"abc", "ab", 1},
        {"abd", "abc", 1}, {"", "", 0},       {"\x80", "a", -1},
    };
    for (auto &c : cases) {
        cwu_sr r = range(c.range);
        EXPECT_EQ(cwu_sr_cmp(&r, c.text), c.want) << c.range << " vs " << c.text;
    }
    cwu_sr r = range(" \t a b \n");
    cwu_sr_trim(&r);
    EXPECT_EQ(str(r), "a b");
    // Trimming moves begin, so the cursor must move along or it would point before the range.
    EXPECT_EQ(r.cursor, r.begin);
    EXPECT_TRUE(cwu_sr_starts_with(&r, "a "));
    EXPECT_TRUE(cwu_sr_starts_with(&r, ""));
    EXPECT_FALSE(cwu_sr_starts_with(&r, "a b c"));
    cwu_sr blank = range("   ");
    cwu_sr_trim(&blank);
    EXPECT_EQ(blank.begin, blank.end);

    // The length is given because the constructor would otherwise stop at the inner zero byte. The
    // duplicate holds a C string, which reads as "ab" for the same reason.
    std::string with_zero("ab\0cd", 5);
    cwu_sr z = range(with_zero);
    char *d = cwu_sr_dup(&z);
    EXPECT_STREQ(d, "ab");
    free(d);
    // An empty range still gives an allocated empty string, which the caller has to free like any
    // other.
    z.end = z.begin;
    d = cwu_sr_dup(&z);
    EXPECT_STREQ(d, "");
    free(d);
}

TEST(RangeScanners, NumberReadersStopAtTheRangeEnd) {
    // The bytes after the range must not be read.
    const char *text = "12345";
    cwu_sr r;
    cwu_sr_init_n(&r, text, 2);
    EXPECT_EQ(cwu_sr_read_i32(&r, 10), 12);
    EXPECT_EQ(r.cursor, r.end);
    // The four characters are "1.25". Reading on into "e1" would give 12.5.
    cwu_sr_init_n(&r, "1.25e1x", 4);
    EXPECT_FLOAT_EQ(cwu_sr_read_f32(&r), 1.25f);
    // The range is just "ye", which is not a boolean word even though the bytes after it would
    // complete "yes".
    cwu_sr_init_n(&r, "yesterday", 2);
    EXPECT_FALSE(cwu_sr_read_bool(&r));
    EXPECT_EQ(r.cursor, r.begin);
}

TEST(RangeScanners, NumberReadersAdvanceByWhatTheyConsumed) {
    cwu_sr r = range("1.5rest");
    EXPECT_FLOAT_EQ(cwu_sr_read_f32(&r), 1.5f);
    EXPECT_EQ(*r.cursor, 'r');
    r = range(" -2.5e-3;");
    EXPECT_DOUBLE_EQ(cwu_sr_read_f64(&r), -0.0025);
    EXPECT_EQ(*r.cursor, ';');
    r = range("ff");
    EXPECT_EQ(cwu_sr_read_i32(&r, 16), 255);
    // Base 0 lets the prefix choose the base, so "0x10" is read as hexadecimal.
    r = range("0x10");
    EXPECT_EQ(cwu_sr_read_i32(&r, 0), 16);
    r = range("-9000000000");
    EXPECT_EQ(cwu_sr_read_i64(&r, 10), -9000000000LL);
    // A value outside the 32-bit range gives the nearest limit, in both directions.
    r = range("99999999999");
    EXPECT_EQ(cwu_sr_read_i32(&r, 10), INT32_MAX);
    r = range("-99999999999");
    EXPECT_EQ(cwu_sr_read_i32(&r, 10), INT32_MIN);
    r = range("yes!");
    EXPECT_TRUE(cwu_sr_read_bool(&r));
    EXPECT_EQ(*r.cursor, '!');
    r = range("off");
    EXPECT_FALSE(cwu_sr_read_bool(&r));
    EXPECT_EQ(r.cursor, r.end);
    // An unknown word gives false like "off" does; only the cursor, still at begin, tells the two
    // apart.
    r = range("maybe");
    EXPECT_FALSE(cwu_sr_read_bool(&r));
    EXPECT_EQ(r.cursor, r.begin);
    r = range("x");
    EXPECT_EQ(cwu_sr_read_i64(&r, 10), 0);
    EXPECT_EQ(r.cursor, r.begin);
    r = range("");
    EXPECT_EQ(cwu_sr_read_f64(&r), 0.0);
    EXPECT_EQ(r.cursor, r.begin);
    // A long number text reads whole.
    std::string long_number = "0." + std::string(600, '0') + "1e601";
    r = range(long_number);
    EXPECT_DOUBLE_EQ(cwu_sr_read_f64(&r), 1.0);
    EXPECT_EQ(r.cursor, r.end);
}

TEST(RangeScanners, RatiosAndSizes) {
    // A lone number is a ratio by itself. If a colon follows, a non-zero number must come after
    // it, or the whole read fails with 0 and nothing consumed, even though the 16 was readable.
    struct {
        const char *text;
        float want;
        long consumed;
    } ratios[] = {
        {"16:9", 16.0f / 9.0f, 4},
        {"4", 4.0f, 1},
        {"13:2", 6.5f, 4},
        {"16:", 0, 0},
        {"16:x", 0, 0},
        {"16:0", 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"3:4 rest", 0.75f, 3},
    };
    for (auto &c : ratios) {
        cwu_sr r = range(c.text);
        EXPECT_FLOAT_EQ(cwu_sr_read_ratio(&r), c.want) << c.text;
        EXPECT_EQ(r.cursor - r.begin, c.consumed) << c.text;
    }
    EXPECT_FLOAT_EQ(16.0f / 9.0f, 1.7777778f);

    // Preset to -1 so that an output left unwritten would not pass for a result.
    int32_t w = -1, h = -1;
    cwu_sr r = range("1920x1080");
    EXPECT_TRUE(cwu_sr_read_size(&r, &w, &h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(r.cursor, r.end);
    // Both numbers and a lower-case x are required. After "1920x" the cursor is back at begin
    // although the width was read.
    for (const char *bad : {"1920", "1920X1080", "1920x", "x1080"}) {
        cwu_sr b = range(bad);
        EXPECT_FALSE(cwu_sr_read_size(&b, &w, &h)) << bad;
        EXPECT_EQ(b.cursor, b.begin) << bad;
    }
}

TEST(RangeScanners, SkipsHonourTheirLimit) {
    cwu_sr r = range("   x");
    // Takes two of the three spaces. A negative limit takes none, and a limit of 0 means no limit,
    // which leaves one space for the last call.
    EXPECT_EQ(cwu_sr_skip_spaces(&r, 2), 2);
    EXPECT_EQ(cwu_sr_skip_spaces(&r, -1), 0);
    EXPECT_EQ(cwu_sr_skip_spaces(&r, 0), 1);
    EXPECT_EQ(*r.cursor, 'x');
    r = range("aaab");
    EXPECT_EQ(cwu_sr_skip_char(&r, 'a', 0), 3);
    EXPECT_EQ(cwu_sr_skip_char(&r, 'a', 0), 0);
    r = range("abba c");
    // The second argument is a set of characters in no order, so all of "abba" is skipped, up to
    // the space.
    EXPECT_EQ(cwu_sr_skip_chars(&r, "ab", 0), 4);
    std::string with_zero("a\0b", 3);
    r = range(with_zero);
    EXPECT_EQ(cwu_sr_skip_chars(&r, "a", 0), 2); // a zero byte counts as in the set
    EXPECT_EQ(*r.cursor, 'b');
}
