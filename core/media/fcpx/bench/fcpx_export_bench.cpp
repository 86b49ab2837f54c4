// Export of a synthetic three-hour session (8 angles, 2,000 switches) over
// fixture movies, side by side in the same run with ffprobe reading the
// streams of the same movies: the probing floor a script would pay before it
// wrote anything. Prints both times and their ratio (below 1: the export is
// faster than the ffprobe pass alone).
//
//   KV_SOURCE_DIR=$PWD build-bench/core/media/fcpx/fcpx_export_bench [MOVIE_SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FCPXGenerator.h"
#include "media_folder.h"
#include "pdispatch.h"
#include "xprj_support.h"

using namespace xprj_test;

namespace {

const int kAngles = 8;
const int kSwitches = 2000;
const double kSessionSeconds = 3 * 3600.0;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string movie(int i) { return "#bench-cam" + std::to_string(i + 1) + ".mov"; }

} // namespace

int main(int argc, char **argv) {
    const std::string seconds = argc > 1 ? argv[1] : "60";
    const std::string &dir = media_dir();
    for (int i = 0; i < kAngles; i++) {
        if (!make_medium(movie(i), "movie", {"seconds=" + seconds})) {
            fprintf(stderr, "cannot make %s\n", movie(i).c_str());
            return 1;
        }
    }
    if (!rescan_library()) return 1;

    std::string body = kStart;
    for (int i = 0; i < kAngles; i++)
        body += live(i + 1, "bench-cam" + std::to_string(i + 1), i * 10.0);
    body += first(input(0));
    for (int k = 1; k < kSwitches; k++) {
        double at = kSessionSeconds * k / kSwitches;
        int channel = k % kAngles;
        std::string dest = k % 7 == 0   ? "<flt name=\"cockpit\"><inputs>" + input(channel) +
                                              input((channel + 1) % kAngles) + "</inputs></flt>"
                           : k % 5 == 0 ? logo("bench-cam1", input(channel))
                                        : input(channel);
        body += vswitch(at, dest);
    }
    body += "<refstop refts=\"" + us(kSessionSeconds) + "\"/>\n";
    std::string journal_path = dir + "/../bench.qvjrnl";
    std::ofstream(journal_path) << journal(body);

    // The peer: ffprobe reading every movie's streams.
    double t0 = now();
    for (int i = 0; i < kAngles; i++) {
        std::string cmd = "ffprobe -v error -show_streams " + fixture::quote(dir + "/" + movie(i)) + " >/dev/null";
        if (std::system(cmd.c_str()) != 0) return 1;
    }
    double ffprobe_s = now() - t0;

    t0 = now();
    auto g = FCPXGenerator::create();
    g->setOutputVideoFrameRate(25.0f);
    g->startWithJournal(journal_path);
    if (!pdispatch_main_run_until([&] { return g->isFinished(); }, 600000) || g->outputPath().empty()) {
        fprintf(stderr, "the export did not finish\n");
        return 1;
    }
    double export_s = now() - t0;

    fprintf(stderr, "ffprobe pass over %d movies: %.3f s\n", kAngles, ffprobe_s);
    fprintf(stderr, "export of %d switches, %d angles, 3 h: %.3f s (%s)\n", kSwitches, kAngles, export_s,
            g->outputPath().c_str());
    fprintf(stderr, "ratio export / ffprobe: %.3f\n", export_s / ffprobe_s);
    return 0;
}
