/*
 * Captures both standard streams around each log call and compares the text exactly, so the tag,
 * the level prefix, the formatting and the closing newline are all covered.
 */
#include "pbase_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Log, OneLineWithTagAndLevelOnStandardErrorNothingOnStandardOutput) {
    // Of these levels only the warning adds a prefix, giving "mlib: WARNING: cannot delete a b
    // (42)".
    const struct {
        pbase_log_level level;
        const char *name;
    } levels[] = {{PBASE_LOG_ERROR, ""},
                  {PBASE_LOG_WARNING, "WARNING: "},
                  {PBASE_LOG_INFO, ""},
                  {PBASE_LOG_DEBUG, ""}};
    for (const auto &l : levels) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        pbase_log(l.level, "mlib", "cannot delete %s (%d)", "a b", 42);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, std::string("mlib: ") + l.name + "cannot delete a b (42)\n");
        EXPECT_EQ(out, "");
    }
}

TEST(Log, LongMessagesAreWrittenWhole) {
    // The expected line is 10004 bytes: "t: ", the 10000 letters and the newline.
    std::string long_text(10000, 'x');
    testing::internal::CaptureStderr();
    pbase_log(PBASE_LOG_INFO, "t", "%s", long_text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "t: " + long_text + "\n");
}

} // namespace
