#include "pbase_movies.h"
#include "kv_fixture.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TempHome {
    std::string path;
    TempHome() {
        std::string tmpl_text = kv_temp_template("kv-movies-");
        char *tmpl = tmpl_text.data();
        path = mkdtemp(tmpl);
        mkdir((path + "/.config").c_str(), 0700);
    }
    ~TempHome() { std::system(("rm -rf '" + path + "'").c_str()); }
    void write_dirs(const std::string &text) {
        std::ofstream(path + "/.config/user-dirs.dirs") << text;
    }
};

// What xdg-user-dir prints for the folder (VIDEOS, DOCUMENTS) with this home,
// when the tool exists.
std::string xdg_user_dir(const std::string &home, const char *which = "VIDEOS") {
    std::string cmd =
        "env -u XDG_CONFIG_HOME HOME='" + home + "' xdg-user-dir " + which + " 2>/dev/null";
    int status = -1;
    std::string out = kv_run_capture(cmd, &status);
    if (status != 0) return "?";
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(MoviesDir, FollowsUserDirsLikeXdgUserDir) {
    const char *cases[] = {
        "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n",                         // relative to home
        "# comment\nXDG_VIDEOS_DIR=\"/srv/clips\"\n",               // absolute
        "XDG_VIDEOS_DIR=\"$HOME/a\"\nXDG_VIDEOS_DIR=\"$HOME/b\"\n", // last wins
    };
    for (const char *text : cases) {
        TempHome home;
        home.write_dirs(text);
        std::string expected = xdg_user_dir(home.path);
        ASSERT_NE(expected, "?") << "xdg-user-dir is needed as the oracle";
        EXPECT_EQ(pbase_movies_dir_in(home.path, ""), expected) << text;
    }
}

// Without an entry xdg-user-dir answers the home folder itself; the media
// folder goes into $HOME/Videos instead, the folder desktops create.
TEST(MoviesDir, MissingOrMalformedEntriesGiveVideosInHome) {
    TempHome home;
    EXPECT_EQ(pbase_movies_dir_in(home.path, ""), home.path + "/Videos");
    home.write_dirs("XDG_VIDEOS_DIR=\"relative/path\"\nXDG_VIDEOS_DIR=\"$HOME/unclosed\n");
    EXPECT_EQ(pbase_movies_dir_in(home.path, ""), home.path + "/Videos");
    EXPECT_EQ(pbase_movies_dir_in("", ""), "");
}

TEST(MoviesDir, ConfigHomeIsWhereUserDirsIsRead) {
    TempHome home;
    mkdir((home.path + "/cfg").c_str(), 0700);
    std::ofstream(home.path + "/cfg/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Movies\"\n";
    EXPECT_EQ(pbase_movies_dir_in(home.path, home.path + "/cfg"), home.path + "/Movies");
}

// The documents folder is read from the same file by its own key; the videos
// entry beside it is not taken for it.
TEST(DocumentsDir, FollowsUserDirsLikeXdgUserDir) {
    TempHome home;
    EXPECT_EQ(pbase_documents_dir_in(home.path, ""), home.path + "/Documents");
    home.write_dirs("XDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    std::string expected = xdg_user_dir(home.path, "DOCUMENTS");
    ASSERT_NE(expected, "?") << "xdg-user-dir is needed as the oracle";
    EXPECT_EQ(pbase_documents_dir_in(home.path, ""), expected);
    EXPECT_EQ(pbase_movies_dir_in(home.path, ""), home.path + "/Filme");
}

} // namespace
