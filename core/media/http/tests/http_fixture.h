// A library server on a private media folder, driven from the test's main
// thread (which pumps the main queue) while clients run on other threads:
// curl and a small Python device (http_device.py) as the peers, plistlib as
// the oracle of the documents.
#pragma once

#include "mlib.h"
#include "mlib_http_svr.h"
#include "kv_temp.h"

#include "cwutil_file.h"
#include "kv_avahi.h"
#include "kv_fixture.h"
#include "pdispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The media folder of this process: the library finds it once, so every test
// of one process shares it and empties it between tests.
inline const std::string &http_test_media_dir() {
    static std::string dir = [] {
        std::string tmpl_text = kv_temp_template("kv-http-");
        char *tmpl = tmpl_text.data();
        std::string root = mkdtemp(tmpl);
        std::string media = root + "/media";
        setenv("KELVORAN_MEDIA_DIR", media.c_str(), 1);
        char found[1024];
        EXPECT_GT(mlib_get_media_dir(found, sizeof found), 0);
        return std::string(found);
    }();
    return dir;
}

inline std::string http_device_script() {
    const char *src = getenv("KV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/core/media/http/tests/http_device.py";
}

// Names in a folder, "." and ".." left out.
inline std::set<std::string> folder_names(const std::string &dir) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

inline std::string file_text(const std::string &path) {
    std::vector<uint8_t> bytes;
    kv_read_file(path, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command on another thread while this (the main) thread pumps
// the main queue; its standard output, and its exit status in *status.
inline std::string run_beside_main(const std::string &command, int *status = nullptr,
                                   int timeout_ms = 600000) {
    std::string out;
    int rc = -1;
    std::atomic<bool> done{false};
    std::thread t([&] {
        out = kv_run_capture(command, &rc);
        done = true;
    });
    pdispatch_main_run_until([&] { return done.load(); }, timeout_ms);
    t.join();
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

struct LibraryServer : testing::Test {
    // The port range is the machine's: other ctest runs (other work trees)
    // serve it too.
    KvMachineLock ports_lock{"http-ports"};
    std::string media;
    std::string in_progress;
    _mlib *lib = nullptr;
    mlib_http_svr *server = nullptr;
    int port = -1;

    void SetUp() override {
        ASSERT_TRUE(ports_lock.held()) << "the machine-wide port lock was not free";
        media = http_test_media_dir();
        in_progress = media + "/In progress";
        lib = mlib_get_shared();
        empty_folder();
        // As at launch: watch, rescan, then the server.
        mlib_set_auto_detection_enabled(lib, true);
        mlib_rescan(lib);
        wait_idle();
    }
    void TearDown() override {
        stop_server();
        wait_idle();
        empty_folder();
    }

    void start_server(int head_timeout_ms = 0, int io_timeout_ms = 0) {
        server = mlib_http_svr_create();
        if (head_timeout_ms > 0)
            _mlib_http_svr_set_timeouts(server, head_timeout_ms, io_timeout_ms);
        mlib_http_svr_start(server);
        port = mlib_http_svr_port(server);
    }
    void start_server_with(const cwu_http_limits &limits) {
        server = mlib_http_svr_create();
        _mlib_http_svr_set_limits(server, &limits);
        mlib_http_svr_start(server);
        port = mlib_http_svr_port(server);
    }
    void stop_server() {
        if (!server) return;
        mlib_http_svr_stop(server);
        cwu_obj_release(server);
        server = nullptr;
    }
    void empty_folder() {
        std::system(("rm -rf " + kv_shell_quote(media) + "/* " + kv_shell_quote(media) +
                     "/.[!.]* " + kv_shell_quote(media) + "/..?*")
                        .c_str());
        mlib_rescan(lib);
        wait_idle();
    }
    bool wait_idle(int timeout_ms = 30000) {
        return pdispatch_main_run_until([&] { return !mlib_is_processing(lib); }, timeout_ms);
    }
    bool in_library(const std::string &name) {
        return mlib_media_with_path(lib, (media + "/" + name).c_str()) != nullptr;
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // curl's status code for a request ("000" when it got no answer).
    std::string curl_status(const std::string &args) {
        return run_beside_main("curl -sS -o /dev/null -w '%{http_code}' " + args + " 2>&1");
    }
    std::string device(const std::string &args, int *status = nullptr) {
        return run_beside_main(device_command(port, args), status);
    }
    static std::string device_command(int port, const std::string &args) {
        return "python3 " + kv_shell_quote(http_device_script()) + " " + std::to_string(port) +
               " " + args;
    }
    // Python over a JSON text: the lines the script prints, with r the text.
    static std::string json_summary(const std::string &json, const std::string &script) {
        return run_beside_main("python3 -c 'import json,sys\nr=json.loads(sys.stdin.read())\n" +
                               script + "' <<'EOF'\n" + json + "\nEOF\n");
    }
};
