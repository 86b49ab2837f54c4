/*
 * Checks the host queries against outside answers: hand-written machine-info files, gethostname,
 * uname and Python's uuid module. The display-name tests rewrite one temporary file per case and
 * pass its path in. The language tests change the process environment instead, inside a guard
 * object that puts it back before the next case.
 */
#include "pbase_host.h"
#include "kv_fixture.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>

namespace {

std::string command_output(const char *cmd) {
    std::string out = kv_run_capture(cmd);
    // Tools end their output with a newline that the values under test do not have.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The file exists from SetUp to TearDown; mkstemp fills in the name inside path_text, which path
// points into.
struct MachineInfo : testing::Test {
    std::string path_text = kv_temp_template("machine_info_");
    char *path = path_text.data();
    void SetUp() override {
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override { unlink(path); }
    // Mode "w" truncates, so nothing of the previous case is left in the file.
    void write(const char *text) {
        FILE *f = fopen(path, "w");
        fputs(text, f);
        fclose(f);
    }
    std::string hostname() {
        // The zeroed buffer and the size less one keep the name terminated even when gethostname
        // cuts it.
        char h[256] = {};
        gethostname(h, sizeof h - 1);
        return h;
    }
};

TEST_F(MachineInfo, PrettyHostnameIsUnquoted) {
    // Quotes are removed as a shell would do it: in 'It''s "here"' two quoted pieces join to Its
    // "here", while the double quotes inside single quotes stay. The last case has no newline at
    // the end of the file.
    const struct {
        const char *file;
        const char *want;
    } cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"CHASSIS=desktop\nPRETTY_HOSTNAME=\"Camera Room 2\"\nDEPLOYMENT=x\n", "Camera Room 2"},
        {"PRETTY_HOSTNAME='It''s \"here\"'\n", "Its \"here\""},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"PRETTY_HOSTNAME=\"R\xc3\xa9gie\"", "R\xc3\xa9gie"},
    };
    for (const auto &c : cases) {
        write(c.file);
        EXPECT_EQ(pbase_host_display_name_from(path), c.want) << c.file;
    }
}

TEST_F(MachineInfo, FallsBackToTheHostName) {
    // An empty value counts as no name, and a commented-out entry is not read.
    for (const char *file : {"", "CHASSIS=vm\n", "PRETTY_HOSTNAME=\n", "# PRETTY_HOSTNAME=x\n"}) {
        write(file);
        EXPECT_EQ(pbase_host_display_name_from(path), hostname()) << file;
    }
    EXPECT_EQ(pbase_host_display_name_from("/nonexistent/machine-info"), hostname());
    EXPECT_FALSE(pbase_host_display_name().empty());
}

// Sets the locale variables for one test and restores them.
struct LocaleEnv {
    const char *names[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[4];
    // Tells a variable that was unset from one that was set but empty, so that the destructor
    // restores the right state.
    bool had[4];
    LocaleEnv(const char *language, const char *lc_all, const char *lc_messages, const char *lang) {
        const char *values[4] = {language, lc_all, lc_messages, lang};
        for (int i = 0; i < 4; i++) {
            const char *v = getenv(names[i]);
            had[i] = v != nullptr;
            if (v) saved[i] = v;
            // A null value removes the variable; an empty string sets it empty, which the LC_ALL
            // case below depends on.
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
    }
    ~LocaleEnv() {
        for (int i = 0; i < 4; i++) {
            if (had[i])
                setenv(names[i], saved[i].c_str(), 1);
            else
                unsetenv(names[i]);
        }
    }
};

TEST(PreferredLanguages, ComeFromLanguageThenTheMessagesLocale) {
    using list = std::vector<std::string>;
    // LANGUAGE entries come first, then one locale: LC_ALL, else LC_MESSAGES, else LANG, where an
    // empty LC_ALL is passed over. Encoding and modifier are cut, so "de_DE.UTF-8@euro" gives
    // "de_DE". C, POSIX, empty entries and repeats are dropped, so "de::de" with LANG "de.UTF-8"
    // gives just "de".
    const struct {
        const char *language, *lc_all, *lc_messages, *lang;
        list want;
    } cases[] = {
        {"fr_CH:de", nullptr, nullptr, "en_US.UTF-8", list{"fr_CH", "de", "en_US"}},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8@euro", list{"de_DE"}},
        {nullptr, "it_IT.UTF-8", "fr_FR", "de_DE", list{"it_IT"}},
        {nullptr, "", "fr_FR.UTF-8", "de_DE", list{"fr_FR"}},
        {nullptr, nullptr, nullptr, "C", list{}},
        {nullptr, nullptr, nullptr, "C.UTF-8", list{}},
        {"POSIX:C", nullptr, nullptr, "POSIX", list{}},
        {"de::de", nullptr, nullptr, "de.UTF-8", list{"de"}},
        {nullptr, nullptr, nullptr, nullptr, list{}},
    };
    for (const auto &c : cases) {
        // Lives until the end of the iteration, so the variables hold during the call and are
        // restored before the next case.
        LocaleEnv env(c.language, c.lc_all, c.lc_messages, c.lang);
        EXPECT_EQ(pbase_preferred_languages(), c.want)
            << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(Uuids, AreNewUpperCaseAndParseAsUuids) {
    std::set<std::string> seen;
    // The fixed 4 is the version of a random UUID, and 8, 9, A or B carries the variant bits.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 50; i++) {
        std::string id = pbase_create_uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
    std::string id = pbase_create_uuid();
    // Python prints UUIDs in lower case, hence upper() before the comparison.
    std::string back = command_output(
        ("python3 -c \"import uuid; print(str(uuid.UUID('" + id + "')).upper())\"").c_str());
    EXPECT_EQ(back, id);
}

TEST(MachineName, IsTheUnameMachine) {
    EXPECT_EQ(pbase_machine_name(), command_output("uname -m"));
}

} // namespace
