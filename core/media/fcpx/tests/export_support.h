// Shared by the export tests: whole-file reads, the folder of the test
// program (where documents are kept for a look afterwards), journals written
// to a folder, the temporaries left beside a document, the editor's stand-in
// and the case tables of sessions with XPath checks.
#pragma once

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cwutil_file.h"
#include "cwutil_media.h"
#include "kv_library_fixture.h"
#include "kv_locale.h"
#include "kv_temp.h"
#include "xprj_support.h"

namespace fcpx_test {

inline std::string read_file(const std::string &path) {
    return kv_read_text(path);
}

inline std::string self_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// Writes a journal of the body as dir/name; its path.
inline std::string write_journal(const std::string &dir, const std::string &name,
                                 const std::string &body) {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << xprj_test::journal(body);
    return p;
}

// How many of the export's temporary files are left beside the document at
// path, as the text of a count.
inline std::string temporaries_beside(const std::string &path) {
    std::string dir = path.substr(0, path.rfind('/'));
    return fixture::run("ls -A " + fixture::quote(dir) + " | grep -c '^\\.fcpxml-' || true");
}

// The editor, as a desktop entry of a new XDG_DATA_HOME under root whose
// command appends its argument to root/opened.txt.
struct EditorStandIn {
    std::string record;

    void install(const std::string &root) {
        std::string data = root + "/data";
        mkdir(data.c_str(), 0700);
        mkdir((data + "/applications").c_str(), 0700);
        record = root + "/opened.txt";
        std::string script = root + "/editor.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << fixture::quote(record)
                              << "\n";
        chmod(script.c_str(), 0700);
        std::ofstream(data + "/applications/com.apple.FinalCut.desktop")
            << "[Desktop Entry]\nType=Application\nName=Editor\nExec=" << script << " %u\n";
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
    }

    // Whether the editor was given the file.
    bool opened(const std::string &path) const {
        char *url = cwu_apl_path_to_file_url(path.c_str());
        std::string u = url ? url : "";
        free(url);
        std::string text = read_file(record);
        // The launcher hands a local file's URL over as its path when the
        // command takes one.
        return !path.empty() && (text.find(u + "\n") != std::string::npos ||
                                 text.find(path + "\n") != std::string::npos);
    }
};

// Switches the whole process to de_DE.UTF-8, whose decimal mark is a comma,
// compiled when needed into a temporary folder of the process (removed at
// exit). False, with the process back in the C locale, when it cannot be
// made; end_comma_locale goes back.
inline bool use_comma_locale() {
    static std::string dir = [] {
        std::string tmpl = kv_temp_template("kv-locale-");
        std::string d = mkdtemp(tmpl.data()) ? tmpl : std::string();
        static std::string removed = d;
        if (!d.empty())
            atexit([] { std::system(("rm -rf " + fixture::quote(removed)).c_str()); });
        return d;
    }();
    return kv_use_comma_locale(dir);
}

inline void end_comma_locale() {
    kv_end_comma_locale();
}

// An XPath expression of a document and the text it must give.
struct Check {
    std::string expr;
    std::string value;
};

// One session of a case table: its journal, the export's rate, the frame
// of that rate in seconds and what the document must hold.
struct Case {
    const char *name;
    std::string journal; // file name
    std::string body;
    float rate;
    cwu_ratio_i64 frame;
    std::vector<Check> checks;
};

// The items of the spine and the angles of the multicam.
const std::string S = "/fcpxml/library/event/project/sequence/spine/*";
const std::string A = "/fcpxml/resources/media/multicam/mc-angle";

} // namespace fcpx_test
