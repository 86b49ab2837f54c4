// Shared fixtures of the resolver tests: a media folder of the test process
// (a temporary folder, emptied before each test), media and link files in it,
// a media library with a "mid:" resolver under a list, and waits that pump
// the main queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kv_library_fixture.h"
#include "mlib.h"
#include "pdispatch.h"
#include "url_resolver.h"
#include "kv_temp.h"

namespace rtest {

// The process's media folder: made on first use and given to the library
// through KELVORAN_MEDIA_DIR before anything asks for the media folder.
inline const std::string &media_dir() {
    static std::string dir = [] {
        std::string tmpl_text = kv_temp_template("kv-resolver-");
        char *tmpl = tmpl_text.data();
        std::string root = mkdtemp(tmpl);
        std::string d = root + "/media";
        mkdir(d.c_str(), 0700);
        setenv("KELVORAN_MEDIA_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

inline void clear_media_dir() {
    std::system(("find " + fixture::quote(media_dir()) + " -mindepth 1 -delete").c_str());
}

inline std::string take(char *text) {
    std::string out = text ? text : "(none)";
    free(text);
    return out;
}

// A file that becomes a medium (type 0) with the mid of its name.
inline std::string write_medium(const std::string &mid) {
    std::string path = media_dir() + "/#" + mid + ".dat";
    std::ofstream(path) << "medium " << mid << "\n";
    return path;
}

// The file URL of write_medium's file, written out by hand ("#" is %23).
inline std::string medium_url(const std::string &mid) {
    return "file://" + media_dir() + "/%23" + mid + ".dat";
}

// A link file as the library and uploads write them.
inline std::string write_link(const std::string &mid, const std::string &target) {
    std::string path = media_dir() + "/#" + mid + ".qvlink";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvlink>\n\t<mid value=\""
                        << mid << "\"/>\n\t<target url=\"" << target
                        << "\"/>\n\t<origin hostname=\"test\"/>\n</qvlink>\n";
    return path;
}

// Pumps the main queue until everything queued there so far has run.
inline bool drain_main(int timeout_ms = 10000) {
    bool done = false;
    pdispatch_async_f(pdispatch_get_main_queue(), &done,
                      [](void *c) { *static_cast<bool *>(c) = true; });
    return pdispatch_main_run_until([&] { return done; }, timeout_ms);
}

// Waits on the main queue for the holder's answer; "(unresolved)" on a
// timeout.
inline std::string wait_resolved(url_holder *holder, int timeout_ms = 20000) {
    std::atomic<bool> done{false};
    url_holder_invoke_when_resolved(holder, pdispatch_get_main_queue(), &done, [](void *c) {
        static_cast<std::atomic<bool> *>(c)->store(true);
    });
    if (!pdispatch_main_run_until([&] { return done.load(); }, timeout_ms)) return "(unresolved)";
    return take(url_holder_resolved_url(holder));
}

// A media library over the media folder with a "mid:" resolver as the only
// child of a list, as the default resolver is built.
class LibraryTest : public ::testing::Test {
  protected:
    _mlib *lib = nullptr;
    url_resolver_mlib *mid_resolver = nullptr;
    url_resolver_list *list = nullptr;

    void SetUp() override {
        media_dir();
        clear_media_dir();
    }

    // Creates the library and the resolvers; with scan the folder is read
    // and the resolver's table filled before it returns.
    void start(bool scan = true) {
        lib = mlib_create();
        ASSERT_NE(lib, nullptr);
        mid_resolver = url_resolver_mlib_create();
        list = url_resolver_list_create();
        url_resolver_list_add(list, &mid_resolver->z);
        url_resolver_mlib_attach(mid_resolver, lib);
        if (scan) {
            mlib_rescan(lib);
            ASSERT_TRUE(settle());
        } else {
            ASSERT_TRUE(drain_main());
        }
    }

    bool settle(int timeout_ms = 20000) {
        return drain_main(timeout_ms) &&
               pdispatch_main_run_until([&] { return !mlib_is_processing(lib); }, timeout_ms) &&
               drain_main(timeout_ms);
    }

    url_resolver *root() { return &list->z; }

    std::string resolve(const std::string &url) {
        return take(root()->resolve(root(), url.c_str()));
    }

    std::string resolve_async(const std::string &url) {
        url_holder *holder = root()->prepare(root(), url.c_str());
        std::string out = wait_resolved(holder);
        cwu_obj_release(holder);
        return out;
    }

    void TearDown() override {
        if (lib) {
            mlib_set_auto_detection_enabled(lib, false);
            settle();
            url_resolver_mlib_detach(mid_resolver, lib);
            drain_main();
            cwu_obj_release(list);
            cwu_obj_release(mid_resolver);
            cwu_obj_release(lib);
        }
        clear_media_dir();
    }
};

} // namespace rtest
