/*
 * Tests getting and setting single keys in a text file of key=value lines, each test in a
 * temporary folder. Setting a key rewrites the file with that key's line last, so the tests
 * compare the whole text, and often the folder's listing, where a left-over temporary file would
 * show up. Getting a key copies its trimmed value into a bounded buffer. Refused and failed calls
 * are checked by their return value and by what they leave untouched.
 */
#include "cwutil_err.h"
#include "cwutil_property.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using text_oracle::read_file;
using text_oracle::temp_dir;
using text_oracle::write_file;

namespace {

// Names come in readdir order, unsorted, so comparing the result with a list is reliable only for
// a single name. A folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> out;
    DIR *d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    return out;
}

std::string get(const std::string &path, const char *key, int *rc, size_t size = 256) {
    // The preset text shows whether the call wrote to the buffer at all. A caller may pass a
    // smaller size to test cutting, but none above 256.
    char buf[256] = "untouched";
    *rc = cwu_get_property(path.c_str(), key, buf, size);
    return buf;
}

} // namespace

TEST(PropertyFiles, SetCreatesThenKeepsOtherLinesAndPutsTheKeyLast) {
    temp_dir dir;
    std::string path = dir.file("app.properties");
    EXPECT_EQ(cwu_set_property(path.c_str(), "k1", "v1"), 0);
    EXPECT_EQ(read_file(path), "k1=v1");
    // The file has no line feed at its end, so one must be added before the new line or the two
    // would run together.
    EXPECT_EQ(cwu_set_property(path.c_str(), "k2", "v 2"), 0);
    EXPECT_EQ(read_file(path), "k1=v1\nk2=v 2");
    // An existing key is not changed in place: its old line goes and the new one is added at the
    // end.
    EXPECT_EQ(cwu_set_property(path.c_str(), "k1", "new"), 0);
    EXPECT_EQ(read_file(path), "k2=v 2\nk1=new");
    // Lines with an empty name and every line of the key are left out; the
    // others are copied with a line feed.
    write_file(path, " k1 = a\r\n=orphan\n   \nother\nk1=b\nz = 1 \n");
    // Names are compared trimmed, so " k1 = a" goes as well as "k1=b". Lines that stay are not
    // trimmed: "z = 1 " keeps its spaces.
    EXPECT_EQ(cwu_set_property(path.c_str(), "k1", "c"), 0);
    EXPECT_EQ(read_file(path), "other\nz = 1 \nk1=c");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>({"app.properties"}));
}

TEST(PropertyFiles, GetFindsTrimmedNamesAndValues) {
    temp_dir dir;
    std::string path = dir.file("p");
    write_file(path, "=skip\n  name  =  some value \r\nflag\nname=second\nlong=0123456789\n");
    int rc;
    // The first line with the name wins over "name=second". Outer blanks and the carriage return
    // are trimmed, the inner space stays.
    EXPECT_EQ(get(path, "name", &rc), "some value");
    EXPECT_EQ(rc, 0);
    // A line without "=" is a key with an empty value, which is a success and not a missing
    // element.
    EXPECT_EQ(get(path, "flag", &rc), "");
    EXPECT_EQ(rc, 0);
    // Size 5 holds four characters and the terminating zero. The cut is not reported: the code is
    // still 0.
    EXPECT_EQ(get(path, "long", &rc, 5), "0123");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get(path, "missing", &rc), "untouched");
    EXPECT_EQ(rc, CWU_ERR_NO_ELEMENT);
    // An empty key finds nothing, although the file has a line with an empty name.
    EXPECT_EQ(get(path, "", &rc), "untouched");
    EXPECT_EQ(rc, CWU_ERR_NO_ELEMENT);
    get(dir.file("absent"), "name", &rc);
    EXPECT_EQ(rc, CWU_ERR_FILE_NOT_FOUND);
    // A folder opens but does not read.
    get(dir.path, "name", &rc);
    EXPECT_EQ(rc, CWU_ERR_IO);
}

TEST(PropertyFiles, SetRefusesPairsThatWouldNotReadBack) {
    temp_dir dir;
    std::string path = dir.file("p");
    write_file(path, "a=1");
    // Each pair would break the line format: a line break ends the line early, "=" in a key moves
    // the split, and a blank key is empty once trimmed.
    struct {
        const char *key, *value;
    } bad[] = {{"k", "line\ninjected=1"},
               {"k", "cr\r"},
               {"k\nx", "v"},
               {"a=b", "v"},
               {"  ", "v"},
               {"", "v"}};
    for (auto &b : bad)
        EXPECT_EQ(cwu_set_property(path.c_str(), b.key, b.value), CWU_ERR_ILLEGAL_ARGUMENT)
            << b.key << " / " << b.value;
    EXPECT_EQ(read_file(path), "a=1");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>({"p"}));
}

TEST(PropertyFiles, FailedCopyLeavesThePathUnchanged) {
    temp_dir dir;
    std::string folder = dir.file("sub");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(folder + "/inside", "x");
    // The path is a folder, so its content cannot be copied. The checks below show that it was not
    // replaced and that no temporary file stayed next to it.
    EXPECT_LT(cwu_set_property(folder.c_str(), "k", "v"), 0);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(read_file(folder + "/inside"), "x");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>({"sub"}));
}

TEST(PropertyFiles, FixedTemporaryNameIsNeverUsed) {
    // Another writer's (or a planted) "<path>.tmp" is neither removed nor
    // written through.
    temp_dir dir;
    std::string path = dir.file("p");
    std::string victim = dir.file("victim");
    write_file(victim, "keep");
    // Writing through this link would change the victim, and removing it would make the readlink
    // below return -1, so both kinds of use would be noticed.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    EXPECT_EQ(cwu_set_property(path.c_str(), "k", "v"), 0);
    EXPECT_EQ(read_file(path), "k=v");
    EXPECT_EQ(read_file(victim), "keep");
    char target[512] = {};
    EXPECT_GT(readlink((path + ".tmp").c_str(), target, sizeof target - 1), 0);
}

TEST(PropertyFilesDeathTest, OverlongPathIsFatal) {
    // 1105 characters in all. The call ends the process with code 1 rather than returning an
    // error, so it has to run in a child.
    std::string path = "/tmp/" + std::string(1100, 'p');
    EXPECT_EXIT(static_cast<void>(cwu_set_property(path.c_str(), "k", "v")),
                testing::ExitedWithCode(1), "file path too long");
}
