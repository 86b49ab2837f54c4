// A media folder of the test process: made under TMPDIR on first use and
// given to the shared media library through KELVORAN_MEDIA_DIR before
// anything asks for the media folder; waits that pump the main queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kv_library_fixture.h"
#include "mlib.h"
#include "pdispatch.h"

namespace xprj_test {

// The test program's media folder, shared with every other fixture of the
// program (the library finds its folder once per process).
inline const std::string &media_dir() {
    static std::string dir = [] {
        const std::string &d = kv_process_media_dir();
        setenv("KELVORAN_MEDIA_DIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

// Pumps the main queue until everything queued there so far has run.
inline bool drain_main(int timeout_ms = 20000) {
    bool done = false;
    pdispatch_async_f(pdispatch_get_main_queue(), &done, [](void *c) { *static_cast<bool *>(c) = true; });
    return pdispatch_main_run_until([&] { return done; }, timeout_ms);
}

// Has the shared library read its folder again and waits until it is idle.
inline bool rescan_library(int timeout_ms = 60000) {
    mlib_rescan(mlib_get_shared());
    return drain_main(timeout_ms) &&
           pdispatch_main_run_until([] { return !mlib_is_processing(mlib_get_shared()); }, timeout_ms) &&
           drain_main(timeout_ms);
}

// Makes a fixture into the media folder under the file name; true on success.
inline bool make_medium(const std::string &name, const std::string &recipe,
                        std::initializer_list<std::string> opts = {}) {
    return fixture::make(media_dir() + "/" + name, recipe, opts);
}

} // namespace xprj_test
