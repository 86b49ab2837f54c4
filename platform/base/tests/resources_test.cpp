/*
 * Runs the resource lookups against a temporary folder that each test fills with its own files and
 * string tables. The fixture points the environment variable at the folder and clears the locale
 * variables, so a test starts with no preferred language and sets one only when it needs it. The
 * lookups read the environment at the time of the call, so a test can change a variable halfway
 * and see the new answer.
 */
#include "pbase_resources.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A resource folder of the test's own, named by KELVORAN_RESOURCE_DIR.
struct ResourceFolder : testing::Test {
    std::string dir;
    void SetUp() override {
        std::string tmpl_text = kv_temp_template("pbase_res_");
        char *tmpl = tmpl_text.data();
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Taken after mkdtemp, which replaces the placeholder letters in the template with the
        // real name.
        dir = tmpl;
        setenv("KELVORAN_RESOURCE_DIR", dir.c_str(), 1);
        // With these unset, lookups go straight to the "en" table and then to "Base", whatever the
        // locale of the machine running the tests.
        unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
    }
    void TearDown() override {
        unsetenv("KELVORAN_RESOURCE_DIR");
        // FTW_DEPTH visits the contents before their folder, which remove() needs because it
        // deletes only empty folders. FTW_PHYS keeps the walk from following symbolic links.
        nftw(
            dir.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); },
            16, FTW_DEPTH | FTW_PHYS);
    }
    void write(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        size_t slash = path.rfind('/');
        // Makes one level of folder only. For a name without a slash this is the test folder
        // itself, where mkdir fails because it exists, and that is fine.
        mkdir(path.substr(0, slash).c_str(), 0700);
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

TEST_F(ResourceFolder, ComesFromTheEnvironment) {
    EXPECT_EQ(pbase_resource_dir(), dir);
    // A variable that names a missing folder gives an empty result; there is no fallback to the
    // folder beside the executable.
    setenv("KELVORAN_RESOURCE_DIR", (dir + "/missing").c_str(), 1);
    EXPECT_EQ(pbase_resource_dir(), "");
}

TEST_F(ResourceFolder, WithoutTheVariableItIsBesideTheExecutable) {
    unsetenv("KELVORAN_RESOURCE_DIR");
    char exe[4096] = {};
    // readlink does not terminate its result; the zeroed buffer and the size less one do.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string share = std::string(exe);
    share = share.substr(0, share.rfind('/')) + "/../share/kelvoran";
    struct stat st;
    // Whether the folder exists depends on where the test binary was built, so both outcomes are
    // checked.
    if (stat(share.c_str(), &st) == 0)
        EXPECT_EQ(pbase_resource_dir(), share);
    else
        EXPECT_EQ(pbase_resource_dir(), "");
}

TEST_F(ResourceFolder, ResourcePathsStayInsideTheFolder) {
    write("shaders/blend.fsh", "void main() {}");
    write("logo.png", "png");
    std::string path;
    ASSERT_TRUE(pbase_resource_path("logo.png", &path));
    EXPECT_EQ(path, dir + "/logo.png");
    ASSERT_TRUE(pbase_resource_path("shaders/blend.fsh", &path));
    EXPECT_EQ(path, dir + "/shaders/blend.fsh");
    // "shaders/../../x" starts inside the folder but climbs out of it, and the empty name would be
    // the folder itself.
    for (const char *bad : {"missing.png", "", "/etc/passwd", "../x", "shaders/../../x", ".."})
        EXPECT_FALSE(pbase_resource_path(bad, &path)) << bad;
    EXPECT_FALSE(pbase_resource_path(nullptr, &path));
}

TEST_F(ResourceFolder, LocalizedStringsFollowThePreferredLanguage) {
    // Covers both comment forms and the escapes: the quoted entry must come back with plain quotes
    // and a real newline.
    write("en.lproj/Localizable.strings",
          "/* labels */\n\"media-lib.text.Journal\" = \"Journal\";\n"
          "// angle\n\"media-lib.text.Angle\" = \"Angle\";\n"
          "\"quoted\" = \"say \\\"hi\\\"\\n\";\n");
    // The three bytes before the first key are a UTF-8 byte order mark, which the parser must
    // skip.
    write("de.lproj/Localizable.strings", "\xEF\xBB\xBF\"media-lib.text.Angle\" = \"Winkel\";\n");
    EXPECT_EQ(pbase_localized_string("media-lib.text.Journal"), "Journal");
    EXPECT_EQ(pbase_localized_string("quoted"), "say \"hi\"\n");
    EXPECT_EQ(pbase_localized_string("media-lib.text.Part"), "media-lib.text.Part");
    // There is no de_AT table, so the lookup goes on to the two-letter code "de".
    setenv("LANG", "de_AT.UTF-8", 1);
    EXPECT_EQ(pbase_localized_string("media-lib.text.Angle"), "Winkel");
    // A key missing from the chosen table gives the key, not another language.
    EXPECT_EQ(pbase_localized_string("media-lib.text.Journal"), "media-lib.text.Journal");
}

TEST_F(ResourceFolder, MalformedTablesKeepTheEntriesBeforeTheFault) {
    // The unquoted 2 stops the parse at "b", so "c" is not found either although its own line is
    // well formed.
    write("en.lproj/Localizable.strings", "\"a\" = \"1\";\n\"b\" = 2;\n\"c\" = \"3\";\n");
    EXPECT_EQ(pbase_localized_string("a"), "1");
    EXPECT_EQ(pbase_localized_string("b"), "b");
    EXPECT_EQ(pbase_localized_string("c"), "c");
}

TEST_F(ResourceFolder, UnterminatedTextEndsTheTable) {
    // With no locale set and no "en" table, this one is reached as the last choice.
    write("Base.lproj/Localizable.strings", "\"a\" = \"1\"; \"b\" = \"unterminated");
    EXPECT_EQ(pbase_localized_string("a"), "1");
    EXPECT_EQ(pbase_localized_string("b"), "b");
}

TEST_F(ResourceFolder, NoTableGivesTheKey) {
    EXPECT_EQ(pbase_localized_string("media-lib.text.Audio"), "media-lib.text.Audio");
    unsetenv("KELVORAN_RESOURCE_DIR");
    EXPECT_EQ(pbase_localized_string("x"), "x");
}

} // namespace
