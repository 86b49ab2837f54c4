#include "cwutil_apl.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The list is built once per process: each case sets the environment first.
TEST(PreferredLanguageList, SingleEnglishGivesEnEn) {
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_STREQ(cwu_apl_get_preferred_languages(), "en,en");
    EXPECT_EQ(cwu_apl_get_preferred_languages(), cwu_apl_get_preferred_languages());
}

TEST(PreferredLanguageList, TwoLetterCodesInOrderThenEn) {
    setenv("LANGUAGE", "fr_CH:de", 1);
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_STREQ(cwu_apl_get_preferred_languages(), "fr,de,en");
}

TEST(PreferredLanguageList, CLocaleGivesOnlyEn) {
    unsetenv("LANGUAGE");
    setenv("LC_ALL", "C", 1);
    EXPECT_STREQ(cwu_apl_get_preferred_languages(), "en");
}

TEST(UuidText, IsNewEachTimeInUpperCase) {
    std::string a = take(cwu_apl_create_uuid());
    std::string b = take(cwu_apl_create_uuid());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(a.find_first_of("abcdef"), std::string::npos);
}

TEST(MachineNameText, MatchesUname) {
    std::string want = text_oracle::run("uname -m");
    EXPECT_EQ(take(cwu_apl_machine_name()) + "\n", want);
}

TEST(Resources, PathsUrlsAndLocalizedTexts) {
    text_oracle::temp_dir res;
    setenv("KELVORAN_RESOURCE_DIR", res.path.c_str(), 1);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    setenv("LANG", "en_GB.UTF-8", 1);
    text_oracle::write_file(res.file("#logo 1.png"), "png");
    mkdir(res.file("en.lproj").c_str(), 0700);
    text_oracle::write_file(res.file("en.lproj/Localizable.strings"),
                            "\"media-lib.text.Journal\" = \"Journal\";\n");
    EXPECT_EQ(take(cwu_apl_resource_path("#logo 1.png")), res.file("#logo 1.png"));
    EXPECT_EQ(take(cwu_apl_resource_url("#logo 1.png")), "file://" + res.path + "/%23logo%201.png");
    EXPECT_EQ(cwu_apl_resource_path("missing.png"), nullptr);
    EXPECT_EQ(cwu_apl_resource_url("missing.png"), nullptr);
    EXPECT_EQ(cwu_apl_resource_path("../escape"), nullptr);
    EXPECT_EQ(take(cwu_apl_localized_string("media-lib.text.Journal")), "Journal");
    EXPECT_EQ(take(cwu_apl_localized_string("media-lib.text.Angle")), "media-lib.text.Angle");
    EXPECT_EQ(cwu_apl_localized_string(nullptr), nullptr);
    unsetenv("KELVORAN_RESOURCE_DIR");
}

} // namespace
