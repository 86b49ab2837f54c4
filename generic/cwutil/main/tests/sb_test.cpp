/*
 * Checks a growable text buffer through its calls and by reading its fields buff, len and max,
 * because capacity and reuse of storage are part of the behaviour under test. SbTest gives a test
 * a new buffer and frees it afterwards; SbFileTest adds a temporary file to read in. Content is
 * mostly compared through text(), which goes by length, so zero bytes inside count. The last test
 * reads a sysfs attribute and is skipped where that is missing.
 */
#include "cwutil_err.h"
#include "cwutil_sb.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SbTest : testing::Test {
    cwu_sb *sb = cwu_sb_create();
    // Frees whatever sb points to at that time, so a test that replaces the buffer has to store
    // the new one in sb.
    ~SbTest() override { cwu_sb_free(sb); }
    std::string text() const { return std::string(cwu_sb_c_ptr(sb), size_t(cwu_sb_len(sb))); }
};

TEST_F(SbTest, NewBufferHasNoStorageAndReadsEmpty) {
    EXPECT_EQ(sb->buff, nullptr);
    EXPECT_EQ(sb->max, 0);
    EXPECT_STREQ(cwu_sb_c_ptr(sb), "");
    EXPECT_EQ(cwu_sb_len(sb), 0);
}

TEST(SbCapacity, AppendsGrowToTheRoundedCapacity) {
    const struct {
        int n;
        int want_max;
    } cases[] = {{1, 128},     {127, 128},   {128, 256},   {200, 256},   {4095, 4096},
                 {4096, 8192}, {5000, 8192}, {8191, 8192}, {8192, 12288}};
    // The capacity covers the text plus its terminator: 127 characters fit in 128 bytes, 128 need
    // 129 and get 256. Beyond 8192 it does not double: 8192 characters need 8193 bytes and get
    // 12288, three times 4096. A new buffer per case keeps an earlier capacity from hiding the
    // growth.
    for (const auto &c : cases) {
        cwu_sb *sb = cwu_sb_create();
        std::string t(size_t(c.n), 'a');
        cwu_sb_append(sb, t.c_str());
        EXPECT_EQ(sb->max, c.want_max) << c.n;
        EXPECT_EQ(sb->len, c.n);
        EXPECT_EQ(sb->buff[sb->len], '\0');
        cwu_sb_free(sb);
    }
}

TEST_F(SbTest, AppendsKeepTheBufferWhileTheTextFits) {
    cwu_sb_append(sb, "abc");
    char *first = sb->buff;
    cwu_sb_append(sb, "def");
    cwu_sb_append(sb, nullptr);
    // Seven bytes fit in the first 128, so a pointer to buff stays valid here. It may not once an
    // append has to grow.
    EXPECT_EQ(sb->buff, first);
    EXPECT_EQ(text(), "abcdef");
}

TEST_F(SbTest, ResizeCutsTheContentToCapacityLessOne) {
    std::string t(300, 'x');
    t[0] = 'A';
    cwu_sb_append(sb, t.c_str());
    // The 10 is rounded up to 128, which leaves room for 127 of the 300 characters. The 'A' in
    // front shows that the beginning is kept.
    cwu_sb_resize(sb, 10);
    EXPECT_EQ(sb->max, 128);
    EXPECT_EQ(text(), t.substr(0, 127));
    cwu_sb_resize(sb, 0);
    EXPECT_EQ(sb->buff, nullptr);
    EXPECT_EQ(sb->len, 0);
    EXPECT_EQ(sb->max, 0);
}

TEST_F(SbTest, AppendNStopsAtTheTextEnd) {
    cwu_sb_append_n(sb, "", 5);
    EXPECT_EQ(sb->buff, nullptr);
    cwu_sb_append_n(sb, "abc", 2);
    EXPECT_EQ(text(), "ab");
    cwu_sb_append_n(sb, "xyz", 100);
    cwu_sb_append_n(sb, "xyz", 0);
    cwu_sb_append_n(sb, "xyz", -1);
    cwu_sb_append_n(sb, nullptr, 3);
    EXPECT_EQ(text(), "abxyz");
}

TEST_F(SbTest, AppendFormatsLongTextsCompletely) {
    std::string big(10000, 'q');
    cwu_sb_append(sb, "<");
    cwu_sb_append_f(sb, "%s|%d|%s", big.c_str(), 7, big.c_str());
    EXPECT_EQ(text(), "<" + big + "|7|" + big);
    cwu_sb_append_f(sb, "%.3f", 0.5);
    EXPECT_EQ(text().substr(text().size() - 5), "0.500");
}

TEST_F(SbTest, AppendOfItsOwnTextSurvivesGrowth) {
    cwu_sb_append(sb, std::string(120, 'a').c_str());
    // The source lies in the buffer that has to grow: 240 characters need 241 bytes and the
    // capacity is 128. The old text must stay readable until it has been copied.
    cwu_sb_append(sb, sb->buff);
    EXPECT_EQ(text(), std::string(240, 'a'));
    cwu_sb_append_f(sb, "%s", sb->buff);
    EXPECT_EQ(text(), std::string(480, 'a'));
    // The source is the last ten characters, which the insertion at 0 shifts along with the rest.
    ASSERT_EQ(cwu_sb_insert_n(sb, 0, sb->buff + 470, 10), 0);
    EXPECT_EQ(text(), std::string(490, 'a'));
}

TEST_F(SbTest, ClearKeepsTheAllocation) {
    cwu_sb_append(sb, "hello");
    char *b = sb->buff;
    cwu_sb_clear(sb);
    EXPECT_EQ(sb->buff, b);
    EXPECT_EQ(text(), "");
    cwu_sb_free(sb);
    sb = cwu_sb_create();
    cwu_sb_clear(sb);
    EXPECT_EQ(sb->buff, nullptr);
}

TEST_F(SbTest, CompactGivesBackExcessCapacity) {
    cwu_sb_append(sb, std::string(5000, 'c').c_str());
    // The end is exclusive, so 100 characters remain, and their 101 bytes round to a capacity of
    // 128 in the compact below.
    EXPECT_EQ(cwu_sb_remove(sb, 100, 5000), 0);
    cwu_sb_compact(sb);
    EXPECT_EQ(sb->max, 128);
    EXPECT_EQ(text(), std::string(100, 'c'));
    cwu_sb_clear(sb);
    cwu_sb_compact(sb);
    EXPECT_EQ(sb->buff, nullptr);
    EXPECT_EQ(sb->max, 0);
}

TEST_F(SbTest, RemoveChecksTheRange) {
    cwu_sb_append(sb, "0123456789");
    EXPECT_EQ(cwu_sb_remove(sb, 2, 2), 0);
    EXPECT_EQ(text(), "0123456789");
    EXPECT_EQ(cwu_sb_remove(sb, 0, 11), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(cwu_sb_remove(sb, -1, 2), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(cwu_sb_remove(sb, 5, 4), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(text(), "0123456789");
    EXPECT_EQ(cwu_sb_remove(sb, 2, 5), 0);
    EXPECT_EQ(text(), "0156789");
    // An end equal to the length is valid and cuts the tail; 11 in a text of ten was not.
    EXPECT_EQ(cwu_sb_remove(sb, 4, 7), 0);
    EXPECT_EQ(text(), "0156");
}

TEST_F(SbTest, InsertPlacesBytesAndChecksArguments) {
    cwu_sb_append(sb, "held");
    EXPECT_EQ(cwu_sb_insert_n(sb, 2, "XYZ", 2), 0);
    EXPECT_EQ(text(), "heXYld");
    // An index equal to the length appends; 9 in the text of eight characters below is out of
    // range.
    EXPECT_EQ(cwu_sb_insert_n(sb, 6, "!", 1), 0);
    EXPECT_EQ(cwu_sb_insert_n(sb, 0, "<", 1), 0);
    EXPECT_EQ(text(), "<heXYld!");
    EXPECT_EQ(cwu_sb_insert_n(sb, 9, "a", 1), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(cwu_sb_insert_n(sb, -1, "a", 1), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(cwu_sb_insert_n(sb, 0, nullptr, 1), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(cwu_sb_insert_n(sb, 0, "a", -1), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(cwu_sb_insert_n(sb, 0, "a", 0), 0);
    EXPECT_EQ(text(), "<heXYld!");
    cwu_sb *empty = cwu_sb_create();
    EXPECT_EQ(cwu_sb_insert_n(empty, 0, "abc", 3), 0);
    EXPECT_STREQ(cwu_sb_c_ptr(empty), "abc");
    cwu_sb_free(empty);
}

TEST_F(SbTest, FindAnswersIndexMissOrBadArgument) {
    cwu_sb_append(sb, "abcabc");
    const struct {
        int from;
        const char *text;
        int want;
    } cases[] = {
        {0, "abc", 0},
        {1, "abc", 3},
        {4, "abc", -1},
        {0, "cab", 2},
        {0, "x", -1},
        {0, "abcabcd", -1},
        {6, "c", -1},
        {0, "", 0},
        {7, "a", CWU_ERR_ILLEGAL_ARGUMENT},
        {-1, "a", CWU_ERR_ILLEGAL_ARGUMENT},
        {0, nullptr, CWU_ERR_ILLEGAL_ARGUMENT},
    };
    // The result is an index from the start of the buffer, not from where the search began: from
    // 1, "abc" is at 3. Starting at the length, 6, is a plain miss, starting at 7 an error.
    for (const auto &c : cases)
        EXPECT_EQ(cwu_sb_find(sb, c.from, c.text), c.want)
            << c.from << " " << (c.text ? c.text : "(null)");
    cwu_sb *empty = cwu_sb_create();
    EXPECT_EQ(cwu_sb_find(empty, 0, "a"), -1);
    EXPECT_EQ(cwu_sb_find(empty, 0, ""), 0);
    cwu_sb_free(empty);
}

TEST(SbDeathTest, ImpossibleSizesAreFatal) {
    cwu_sb *sb = cwu_sb_create();
    // One more than a multiple of 4096: rounding it up would give 2147483648, which a 32-bit int
    // cannot hold.
    EXPECT_EXIT(cwu_sb_resize(sb, 0x7ffff001), testing::ExitedWithCode(1),
                "cwu_sb_resize: size 2147479553 not allowed");
    EXPECT_EXIT(cwu_sb_resize(sb, -1), testing::ExitedWithCode(1), "not allowed");
    cwu_sb_free(sb);
}

struct SbFileTest : SbTest {
    std::string path_text = kv_temp_template("sb_file_");
    // Points into path_text, which must therefore be declared first and not be reassigned; mkstemp
    // writes the final name into it.
    char *path = path_text.data();
    void SetUp() override {
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override { unlink(path); }
    void write(const std::string &s) {
        FILE *f = fopen(path, "wb");
        fwrite(s.data(), 1, s.size(), f);
        fclose(f);
    }
};

TEST_F(SbFileTest, AppendsTheWholeFileContentInBinary) {
    // The length is given because of the zero byte inside; 19 counts the 18 written characters and
    // the literal's own terminator.
    std::string content("line one\r\n\0binary\xff", 19);
    content += std::string(9000, 'z');
    write(content);
    cwu_sb_append(sb, "head:");
    ASSERT_EQ(cwu_sb_append_content_of_file(sb, path), 0);
    EXPECT_EQ(text(), "head:" + content);
    EXPECT_EQ(sb->buff[sb->len], '\0');
}

TEST_F(SbFileTest, EmptyFileAppendsNothing) {
    write("");
    cwu_sb_append(sb, "x");
    EXPECT_EQ(cwu_sb_append_content_of_file(sb, path), 0);
    EXPECT_EQ(text(), "x");
}

TEST_F(SbFileTest, MissingOrUnreadableFileLeavesTheText) {
    cwu_sb_append(sb, "keep");
    EXPECT_EQ(cwu_sb_append_content_of_file(sb, "/nonexistent/file"), CWU_ERR_FILE_NOT_FOUND);
    // A directory exists but cannot be read as a file, which gives a different error from a
    // missing path.
    EXPECT_EQ(cwu_sb_append_content_of_file(sb, "/tmp"), CWU_ERR_ILLEGAL_STATE);
    EXPECT_EQ(text(), "keep");
}

} // namespace

namespace {

// sysfs attributes report a size of 4096 bytes and hold a few: the same as a
// file that shrank between the size query and the read.
TEST(SbFileShortRead, FileShorterThanItsSizeLeavesTheTextUnchanged) {
    const char *path = "/sys/devices/system/cpu/online";
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << path << " is not a sysfs attribute here";
    cwu_sb *sb = cwu_sb_create();
    cwu_sb_append(sb, "before");
    EXPECT_EQ(cwu_sb_append_content_of_file(sb, path), CWU_ERR_IO);
    EXPECT_STREQ(cwu_sb_c_ptr(sb), "before");
    EXPECT_EQ(cwu_sb_len(sb), 6);
    cwu_sb_free(sb);
}

} // namespace
