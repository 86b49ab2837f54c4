// Makes media fixtures at test time with the library fixture recipes
// (testing/fixtures/kv_library_fixtures.py) and runs oracle tools.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace fixture {

inline std::string quote(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its standard output without the last line end.
inline std::string run(const std::string &cmd, int *status = nullptr) {
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

inline std::string recipes() {
    const char *src = getenv("KV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/testing/fixtures/kv_library_fixtures.py";
}

// Makes one fixture; true on success.
inline bool make(const std::string &out, const std::string &recipe,
                 std::initializer_list<std::string> opts = {}) {
    std::string cmd = "python3 " + quote(recipes()) + " " + quote(out) + " " + recipe;
    for (auto &o : opts)
        cmd += " " + quote(o);
    int status = 0;
    run(cmd + " 1>&2", &status);
    return status == 0;
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/kv-meta-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf " + quote(path)).c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

} // namespace fixture
