/*
 * Sets, replaces and removes the type attribute of one temporary file and checks the code read
 * back after each change; it skips where setting the attribute fails.
 */
#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pbase_file_type.h"
#include "kv_temp.h"

namespace {

TEST(FileTypeCode, ReadsTheFourBytesOfTheAttribute) {
    std::string templ_text = kv_temp_template("pbase-type-");
    char *templ = templ_text.data();
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string path = templ;
    EXPECT_EQ(pbase_file_type_code(path.c_str()), 0u);
    if (setxattr(path.c_str(), PBASE_FILE_TYPE_XATTR, "bzy ", 4, 0) != 0) {
        unlink(path.c_str());
        GTEST_SKIP() << "no extended attributes on this file system";
    }
    // The first byte is the most significant: "bzy " is 62 7A 79 20, so 0x627A7920. A value that
    // is not exactly four bytes long gives 0.
    struct {
        std::string value;
        uint32_t code;
    } cases[] = {
        {"bzy ", 0x627A7920u}, {"brok", 0x62726F6Bu}, {"MooV", 0x4D6F6F56u},
        {"bzy", 0u},           {"bzy  ", 0u},         {"", 0u},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Flags of 0 create or replace, so each case overwrites the value before it.
        ASSERT_EQ(setxattr(path.c_str(), PBASE_FILE_TYPE_XATTR, c.value.data(), c.value.size(), 0),
                  0);
        EXPECT_EQ(pbase_file_type_code(path.c_str()), c.code);
    }
    ASSERT_EQ(removexattr(path.c_str(), PBASE_FILE_TYPE_XATTR), 0);
    EXPECT_EQ(pbase_file_type_code(path.c_str()), 0u);
    unlink(path.c_str());
    EXPECT_EQ(pbase_file_type_code(path.c_str()), 0u);
    EXPECT_EQ(pbase_file_type_code(nullptr), 0u);
}

} // namespace
