// A fresh media folder for one test: the test program's media folder (the
// library finds it once per process, so every test of the program shares
// it), emptied at the start and at the end, and a new temporary folder
// (root) for the test's other files, removed with its content at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cwutil_file.h"
#include "kv_library_fixture.h"
#include "pdispatch.h"
#include "kv_temp.h"

struct media_folder {
    std::string root, dir;
    media_folder() {
        std::string tmpl_text = kv_temp_template("kv-wrapper-");
        char *tmpl = tmpl_text.data();
        if (mkdtemp(tmpl) != nullptr) root = tmpl;
        EXPECT_FALSE(root.empty()) << "mkdtemp " << tmpl_text;
        dir = kv_fresh_media_dir();
        EXPECT_FALSE(dir.empty());
    }
    ~media_folder() {
        if (!root.empty()) std::system(("rm -rf " + fixture::quote(root)).c_str());
        kv_fresh_media_dir();
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }

    // A journal of the gid.
    void journal(const std::string &name, const std::string &gid) const {
        std::ofstream(path(name)) << "<qvjrnl version=\"2.0\"><gid value=\"" << gid
                                  << "\"/><mstart/></qvjrnl>";
    }
    // A CAF file of the gid, made by the fixture tool.
    bool caf(const std::string &name, const std::string &gid) const {
        return fixture::make(path(name), "caf", {"AmberVox Group ID=" + gid});
    }
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::string list = fixture::run("ls -1A " + fixture::quote(dir));
        size_t start = 0;
        while (start < list.size()) {
            size_t end = list.find('\n', start);
            if (end == std::string::npos) end = list.size();
            out.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
};

// Pumps the main queue until the predicate holds (at most 20 s).
template <class F> bool pump_until(F &&done) {
    return pdispatch_main_run_until(std::forward<F>(done), 20000);
}
