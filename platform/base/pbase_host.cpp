/*
 * Answers questions about the host and the user from system files, environment variables and
 * system calls. The display name comes from a small parser of shell-style assignments, with the
 * network name as fallback. The language list is built by splitting the environment's locale names
 * and passing each through one filter that strips, skips and removes repeats. Nothing is cached,
 * so each call sees the current state, and failed lookups give empty results.
 */
#include "pbase_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

// Reads one value of an environment-style file (KEY=VALUE lines, values
// possibly quoted with shell quoting).
static bool _read_env_value(const char *path, const char *key, std::string *out) {
    FILE *f = fopen(path, "r");
    if (!f) return false;
    char *line = nullptr;
    size_t cap = 0;
    bool found = false;
    size_t klen = strlen(key);
    while (!found && getline(&line, &cap, f) >= 0) {
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        // The equals sign must follow the key directly, so longer keys with the same beginning and
        // commented-out lines do not match.
        if (strncmp(p, key, klen) != 0 || p[klen] != '=') continue;
        p += klen + 1;
        std::string value;
        char quote = 0;
        for (; *p && *p != '\n'; p++) {
            // Quotes switch a state instead of ending the value, so 'a'"b"c reads as abc. A
            // backslash escapes the next character outside quotes and in double quotes, but is
            // literal in single quotes.
            if (quote) {
                if (*p == quote) {
                    quote = 0;
                } else if (quote == '"' && *p == '\\' && p[1] && p[1] != '\n') {
                    value += *++p;
                } else {
                    value += *p;
                }
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else if (*p == '\\' && p[1] && p[1] != '\n') {
                value += *++p;
            } else {
                value += *p;
            }
        }
        // Also removes the carriage return of a file with CRLF line ends.
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        *out = value;
        found = true;
    }
    // getline may have allocated the buffer even when it failed, so it is freed on every path from
    // here.
    free(line);
    fclose(f);
    return found;
}

std::string pbase_host_display_name_from(const char *machine_info_path) {
    std::string name;
    // An empty PRETTY_HOSTNAME counts as missing and leads to the network name.
    if (_read_env_value(machine_info_path, "PRETTY_HOSTNAME", &name) && !name.empty()) return name;
    char host[256];
    if (gethostname(host, sizeof host) != 0) return "";
    // gethostname need not terminate a name that it had to cut.
    host[sizeof host - 1] = '\0';
    return host;
}

std::string pbase_host_display_name(void) {
    return pbase_host_display_name_from("/etc/machine-info");
}

// "fr_CH.UTF-8@euro" -> "fr_CH"; empty for the C and POSIX locales.
static std::string _language_of(const std::string &locale) {
    // With neither mark present the search gives npos, and substr keeps the whole name.
    std::string lang = locale.substr(0, locale.find_first_of(".@"));
    if (lang == "C" || lang == "POSIX") return "";
    return lang;
}

static void _add_language(std::vector<std::string> *list, const std::string &locale) {
    std::string lang = _language_of(locale);
    if (lang.empty()) return;
    for (const auto &l : *list)
        if (l == lang) return;
    list->push_back(lang);
}

std::vector<std::string> pbase_preferred_languages(void) {
    std::vector<std::string> list;
    const char *language = getenv("LANGUAGE");
    if (language) {
        std::string all = language;
        size_t start = 0;
        // For "fr:de" (size 5) the items start at 0 and 3, then start becomes 6 and the loop ends.
        // Empty items, as in "fr::de", are dropped by _add_language.
        while (start <= all.size()) {
            size_t colon = all.find(':', start);
            if (colon == std::string::npos) colon = all.size();
            _add_language(&list, all.substr(start, colon - start));
            start = colon + 1;
        }
    }
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = getenv(var);
        if (value && *value) {
            _add_language(&list, value);
            // The first variable that is set decides, even when it is "C" and adds nothing.
            break;
        }
    }
    return list;
}

std::string pbase_create_uuid(void) {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters and the terminating null.
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

std::string pbase_machine_name(void) {
    struct utsname u;
    if (uname(&u) != 0) return "";
    return u.machine;
}
