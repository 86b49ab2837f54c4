/*
 * Finds the program's resource folder, resolves names inside it and translates keys through the
 * string table of the user's language. A translation goes from the resource folder to a table path
 * chosen by language, then to a parsed table kept in a map shared by all threads under a lock.
 * Folder and path are worked out anew on each call, while a table is read once per path. When a
 * step finds nothing, the key itself is returned.
 */
#include "pbase_resources.h"
#include "pbase_host.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

static bool _is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string pbase_resource_dir(void) {
    const char *env = getenv("KELVORAN_RESOURCE_DIR");
    // A non-empty variable decides alone: if it names no folder the result is empty, without
    // trying the place beside the program.
    if (env && *env) return _is_dir(env) ? std::string(env) : std::string();
    char exe[PATH_MAX];
    // readlink adds no terminating null, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    exe[n] = '\0';
    std::string dir(exe);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return "";
    // The program /opt/k/bin/app leads to a folder under /opt/k/bin/../share, which is
    // /opt/k/share if bin is no symbolic link.
    dir = dir.substr(0, slash) + "/../share/kelvoran";
    return _is_dir(dir) ? dir : std::string();
}

// A name that stays inside the folder it is looked up in.
static bool _safe_name(const char *name) {
    // Absolute names are refused here and ".." below.
    if (!name || !*name || name[0] == '/') return false;
    for (const char *p = name; *p;) {
        const char *end = strchr(p, '/');
        size_t len = end ? size_t(end - p) : strlen(p);
        // Compares whole path components, so "a/../b" is refused while "a..b" passes.
        if (len == 2 && p[0] == '.' && p[1] == '.') return false;
        p += len;
        if (*p == '/') p++;
    }
    return true;
}

bool pbase_resource_path(const char *name, std::string *out) {
    if (!_safe_name(name)) return false;
    std::string dir = pbase_resource_dir();
    if (dir.empty()) return false;
    std::string path = dir + "/" + name;
    struct stat st;
    // Any existing entry will do, a folder too. On failure out is left unchanged.
    if (stat(path.c_str(), &st) != 0) return false;
    *out = path;
    return true;
}

namespace {

// Parser of the "key" = "value"; string table form.
struct strings_parser {
    // The next character to read; end is one past the last. The text belongs to the caller and
    // must outlive the parser unchanged.
    const char *p;
    const char *end;

    // Loops because blanks and comments may alternate; returns at the first character that belongs
    // to neither, or at the end.
    void skip_space_and_comments() {
        for (;;) {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                p++;
            if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
                const char *close = nullptr;
                for (const char *q = p + 2; q + 1 < end; q++) {
                    if (q[0] == '*' && q[1] == '/') {
                        close = q;
                        break;
                    }
                }
                // An unclosed comment swallows the rest of the text.
                p = close ? close + 2 : end;
            } else if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
                while (p < end && *p != '\n')
                    p++;
            } else {
                return;
            }
        }
    }

    // Reads one quoted text into out without its quotes. On false, out may hold a partial text and
    // p may have moved, so the caller has to give up.
    bool quoted(std::string *out) {
        skip_space_and_comments();
        if (p >= end || *p != '"') return false;
        p++;
        out->clear();
        while (p < end && *p != '"') {
            char c = *p++;
            if (c == '\\') {
                if (p >= end) return false;
                char e = *p++;
                switch (e) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                default:
                    // Other escaped characters stand for themselves, which covers the quote and
                    // the backslash.
                    c = e;
                }
            }
            *out += c;
        }
        // The text ended before the closing quote.
        if (p >= end) return false;
        p++;
        return true;
    }

    // Steps over c when it comes next; otherwise p stays on the character that did not match.
    bool expect(char c) {
        skip_space_and_comments();
        if (p < end && *p == c) {
            p++;
            return true;
        }
        return false;
    }
};

// Reads a table; a malformed entry ends the reading, keeping what came before.
std::map<std::string, std::string> _load_table(const std::string &path) {
    std::map<std::string, std::string> table;
    FILE *f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty table, so its keys come back untranslated.
    if (!f) return table;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    strings_parser ps{text.data(), text.data() + text.size()};
    // Skips a UTF-8 byte order mark, which quoted would otherwise reject as the start of the first
    // key.
    if (text.size() >= 3 && memcmp(ps.p, "\xEF\xBB\xBF", 3) == 0) ps.p += 3;
    for (;;) {
        std::string key, value;
        // An entry is stored once its semicolon is seen. The normal end of the text also leaves
        // here, as no further key is found.
        if (!ps.quoted(&key) || !ps.expect('=') || !ps.quoted(&value) || !ps.expect(';')) break;
        // For a repeated key the last value wins.
        table[key] = value;
    }
    return table;
}

std::string _table_path(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &lang : pbase_preferred_languages()) {
        names.push_back(lang);
        size_t cut = lang.find_first_of("_-");
        // The plain language follows its regional form directly: "fr_CH" then "de" are tried as
        // fr_CH, fr, de, en, Base.
        if (cut != std::string::npos) names.push_back(lang.substr(0, cut));
    }
    names.push_back("en");
    names.push_back("Base");
    for (const auto &name : names) {
        std::string path = dir + "/" + name + ".lproj/Localizable.strings";
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return "";
}

// Guards g_tables, including the loading of a table.
std::mutex g_tables_lock;
// Parsed tables by file path. Entries are never removed or reloaded, so a file changed while the
// program runs keeps its old texts.
std::map<std::string, std::map<std::string, std::string>> g_tables;

} // namespace

std::string pbase_localized_string(const char *key) {
    if (!key) return "";
    std::string dir = pbase_resource_dir();
    std::string path = dir.empty() ? std::string() : _table_path(dir);
    if (path.empty()) return key;
    std::lock_guard<std::mutex> hold(g_tables_lock);
    auto it = g_tables.find(path);
    // Loading under the lock keeps two threads from reading the same file twice; other callers
    // wait meanwhile.
    if (it == g_tables.end()) it = g_tables.emplace(path, _load_table(path)).first;
    auto hit = it->second.find(key);
    // The text is copied into the result before the lock is released.
    return hit != it->second.end() ? hit->second : std::string(key);
}
