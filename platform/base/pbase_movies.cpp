/*
 * Finds the user's videos and documents folders. The public functions without arguments take the
 * home and configuration folders from the environment and pass them to their "_in" variants, which
 * share one lookup: the entry in user-dirs.dirs, else a fixed name under the home folder. An empty
 * string stands for "not known" at every step. No step checks that the resulting folder exists.
 */
#include "pbase_movies.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string home_dir() {
    const char *home = getenv("HOME");
    // A relative HOME is ignored like a missing one, since the result would depend on the working
    // directory.
    if (home && home[0] == '/') return home;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir &&
        pw.pw_dir[0] == '/')
        return pw.pw_dir;
    return std::string();
}

// The value of a key (XDG_VIDEOS_DIR, XDG_DOCUMENTS_DIR) in a user-dirs.dirs
// file: a shell assignment of a double-quoted text that is either "$HOME/..."
// or an absolute path, with backslash escapes. Empty when the file or the line
// is missing or malformed.
std::string user_dirs_entry(const std::string &file, const std::string &home,
                            const std::string &name) {
    // If the file cannot be opened, the first getline fails and the result stays empty.
    std::ifstream in(file);
    std::string line, result;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        const std::string key = name + "=";
        // The key includes the equals sign, so a longer name with the same beginning does not
        // match.
        if (line.compare(i, key.size(), key) != 0) continue;
        i += key.size();
        if (i >= line.size() || line[i] != '"') continue;
        std::string value;
        bool closed = false;
        for (++i; i < line.size(); i++) {
            char c = line[i];
            // The escaped character is taken as it is, so an escaped quote does not close the
            // value. Text after the closing quote is ignored.
            if (c == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value += c;
            }
        }
        if (!closed) continue;
        // With home /home/u, "$HOME/Clips" becomes /home/u/Clips. "$HOMEX/a" is not expanded and
        // then fails the test for an absolute path, which leaves an earlier valid assignment in
        // force.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        result = value; // the last assignment wins, as in the shell
    }
    // "$HOME/" gives the home folder without its slash, while a lone "/" is kept.
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string user_dir_in(const std::string &home, const std::string &config_home,
                        const std::string &key, const char *fallback) {
    // Without a home folder neither the expansion nor the fallback could give an absolute path.
    if (home.empty()) return std::string();
    std::string config = config_home.empty() ? home + "/.config" : config_home;
    std::string dir = user_dirs_entry(config + "/user-dirs.dirs", home, key);
    if (!dir.empty()) return dir;
    return home + "/" + fallback;
}

std::string config_home_from_env() {
    const char *config = getenv("XDG_CONFIG_HOME");
    // A relative value counts as unset; the empty result makes user_dir_in use .config under the
    // home folder.
    return config && config[0] == '/' ? config : "";
}

} // namespace

std::string pbase_movies_dir_in(const std::string &home, const std::string &config_home) {
    return user_dir_in(home, config_home, "XDG_VIDEOS_DIR", "Videos");
}

std::string pbase_movies_dir(void) {
    return pbase_movies_dir_in(home_dir(), config_home_from_env());
}

std::string pbase_documents_dir_in(const std::string &home, const std::string &config_home) {
    return user_dir_in(home, config_home, "XDG_DOCUMENTS_DIR", "Documents");
}

std::string pbase_documents_dir(void) {
    return pbase_documents_dir_in(home_dir(), config_home_from_env());
}
