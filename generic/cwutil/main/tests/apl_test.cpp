/*
 * Tests helpers for the host name, languages, UUIDs, machine name and resources, against fixed
 * texts or the output of uname. Results the caller owns pass through take(), which frees them,
 * while cached ones are compared as pointers. The environment steers the language and resource
 * lookups and is shared by the whole process, so the order of setting it and calling matters.
 */
#include "cwutil_apl.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes ownership of s. Null becomes "(null)", so an unexpected null shows up as a mismatch
// instead of a crash.
std::string take(char *s) {
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

TEST(HostName, IsCachedAndNotEmpty) {
    const char *a = cwu_apl_get_host_name();
    const char *b = cwu_apl_get_host_name();
    EXPECT_EQ(a, b);
    EXPECT_GT(strlen(a), 0u);
}

// The list is built once per process, so each case runs in a process of its
// own: the threadsafe death-test style re-executes this program for the
// child, which sets the environment before its first call.
struct LanguageCase {
    // A null language or lc_all means that the variable is unset in the child.
    const char *language, *lc_all, *lang, *want;
};

TEST(PreferredLanguageList, TwoLetterCodesInOrderThenEn) {
    // The closing "en" is added even when it is already there, hence "en,en". LANGUAGE lists its
    // entries in order, split at colons, and "C.UTF-8" adds none. In the last case LC_ALL set to
    // "C" hides the French LANG.
    const LanguageCase cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "en,en"},
        {"fr_CH:de", nullptr, "C.UTF-8", "fr,de,en"},
        {nullptr, "C", "fr_FR.UTF-8", "en"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        // The child reports through its exit code, and _exit keeps it from running the parent's
        // exit handlers.
        EXPECT_EXIT(
            {
                unsetenv("LC_MESSAGES");
                c.language ? setenv("LANGUAGE", c.language, 1) : unsetenv("LANGUAGE");
                c.lc_all ? setenv("LC_ALL", c.lc_all, 1) : unsetenv("LC_ALL");
                setenv("LANG", c.lang, 1);
                const char *got = cwu_apl_get_preferred_languages();
                bool same = got == cwu_apl_get_preferred_languages();
                if (strcmp(got, c.want) != 0 || !same) {
                    fprintf(stderr, "got \"%s\"%s\n", got, same ? "" : " (not cached)");
                    _exit(1);
                }
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(UuidText, IsNewEachTimeInUpperCase) {
    std::string a = take(cwu_apl_create_uuid());
    std::string b = take(cwu_apl_create_uuid());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 36u);
    // Only lower-case hex letters are ruled out; digits and hyphens may appear.
    EXPECT_EQ(a.find_first_of("abcdef"), std::string::npos);
}

TEST(MachineNameText, MatchesUname) {
    // The command's output ends in a line feed, so one is added to the name below.
    std::string want = text_oracle::run("uname -m");
    EXPECT_EQ(take(cwu_apl_machine_name()) + "\n", want);
}

TEST(Resources, PathsUrlsAndLocalizedTexts) {
    text_oracle::temp_dir res;
    setenv("KELVORAN_RESOURCE_DIR", res.path.c_str(), 1);
    // Either variable, if inherited, could outrank LANG and select another language; en_GB is
    // served from en.lproj.
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    setenv("LANG", "en_GB.UTF-8", 1);
    text_oracle::write_file(res.file("#logo 1.png"), "png");
    mkdir(res.file("en.lproj").c_str(), 0700);
    text_oracle::write_file(res.file("en.lproj/Localizable.strings"),
                            "\"media-lib.text.Journal\" = \"Journal\";\n");
    EXPECT_EQ(take(cwu_apl_resource_path("#logo 1.png")), res.file("#logo 1.png"));
    // The path keeps the name as it is, while the URL codes "#" as %23 and the space as %20.
    EXPECT_EQ(take(cwu_apl_resource_url("#logo 1.png")), "file://" + res.path + "/%23logo%201.png");
    EXPECT_EQ(cwu_apl_resource_path("missing.png"), nullptr);
    EXPECT_EQ(cwu_apl_resource_url("missing.png"), nullptr);
    EXPECT_EQ(cwu_apl_resource_path("../escape"), nullptr);
    EXPECT_EQ(take(cwu_apl_localized_string("media-lib.text.Journal")), "Journal");
    // A key without an entry comes back as its own text, in memory that the caller still frees.
    EXPECT_EQ(take(cwu_apl_localized_string("media-lib.text.Angle")), "media-lib.text.Angle");
    EXPECT_EQ(cwu_apl_localized_string(nullptr), nullptr);
    unsetenv("KELVORAN_RESOURCE_DIR");
}

} // namespace
