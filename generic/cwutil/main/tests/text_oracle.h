// Small helpers for tests that check results against independent tools
// (Python, xmllint): a temporary folder, file writing and command output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kv_fixture.h"
#include "kv_temp.h"

namespace text_oracle {

// A fresh folder under TMPDIR, removed with its files at the end of the scope.
struct temp_dir {
    std::string path;
    temp_dir() {
        std::string tmpl_text = kv_temp_template("cwutil-text-");
        char *tmpl = tmpl_text.data();
        const char *p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~temp_dir() {
        if (!path.empty()) (void)!system(("rm -rf '" + path + "'").c_str());
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

inline std::string read_file(const std::string &path) {
    return kv_read_text(path);
}

// Standard output of a shell command; *status gets its exit status.
inline std::string run(const std::string &command, int *status = nullptr) {
    int rc = -1;
    std::string out = kv_run_capture(command, &rc);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline bool have_tool(const std::string &name) {
    int status = 0;
    run("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

} // namespace text_oracle
