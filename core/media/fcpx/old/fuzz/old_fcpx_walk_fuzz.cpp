// libFuzzer target of the older generator's run over a journal: the media
// project load, the library lookups on the main queue, the durations of the
// tracks' files, the layout of the tracks and the generator's own walk of
// the journal's switches into the spine. The first input byte picks the
// frame rate; the rest is the journal. The media folder is a temporary one;
// with KV_SOURCE_DIR set it holds the movies "#a.mov" (2 s) and "#b.mov"
// (1 s, no sound) and the sound "#c.caf", made once by the fixture tool, so
// that journals naming the mids a, b and c lay out tracks with media.
// Warnings go to the standard output, which is closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "MediaLibraryW.h"
#include "OldFCPXGenerator.h"
#include "mlib.h"
#include "pdispatch.h"

static std::string _root;

static std::string _quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

static bool _drain_main() {
    bool done = false;
    pdispatch_async_f(pdispatch_get_main_queue(), &done,
                      [](void *c) { *static_cast<bool *>(c) = true; });
    return pdispatch_main_run_until([&] { return done; }, 20000);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/old-fcpx-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) return 0;
    _root = templ;
    static std::string removed = _root;
    atexit([] { std::system(("rm -rf " + _quote(removed)).c_str()); });
    std::string media = _root + "/media";
    mkdir(media.c_str(), 0700);
    setenv("KELVORAN_MEDIA_DIR", media.c_str(), 1);
    if (const char *src = getenv("KV_SOURCE_DIR")) {
        std::string tool =
            "python3 " + _quote(std::string(src) + "/testing/fixtures/kv_fixtures.py") + " --one ";
        std::system(
            (tool + _quote(media + "/#a.mov") + " movie seconds=2 >/dev/null 2>&1").c_str());
        std::system((tool + _quote(media + "/#b.mov") + " movie seconds=1 audio=0 >/dev/null 2>&1")
                        .c_str());
        std::system((tool + _quote(media + "/#c.caf") + " caf >/dev/null 2>&1").c_str());
    }
    mlib_rescan(mlib_get_shared());
    _drain_main();
    pdispatch_main_run_until([] { return !mlib_is_processing(mlib_get_shared()); }, 60000);
    _drain_main();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const float kRates[] = {24000.0f / 1001.0f, 24.0f, 25.0f,
                                   30000.0f / 1001.0f, 30.0f, 60.0f};
    if (size < 1 || _root.empty()) return 0;
    std::string journal = _root + "/fuzz.qvjrnl";
    {
        std::ofstream out(journal, std::ios::binary);
        out.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
        if (!out) return 0;
    }
    auto g = OldFCPXGenerator::create(MediaLibraryW::sharedInstance());
    g->setOutputVideoFrameRate(kRates[data[0] % (sizeof kRates / sizeof kRates[0])]);
    g->startWithJournal(journal);
    // A run that never ends is a fault: let libFuzzer's timeout see it.
    while (!pdispatch_main_run_until([&] { return g->isFinished(); }, 60000)) {
    }
    _drain_main();
    std::string out = g->outputPath();
    if (!out.empty()) unlink(out.c_str());
    return 0;
}
