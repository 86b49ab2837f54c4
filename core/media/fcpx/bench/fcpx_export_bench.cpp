// Export of a synthetic three-hour session (8 angles, 10,000 switches) over
// full-length 1080p movies (H.264 at 30 fps and AAC, as long as the session),
// side by side in the same run with ffprobe reading the streams of the same
// movies (-show_streams): the probing floor a script would pay before it
// wrote anything. Prints both times and their ratio; goal: at most 0.3.
//
//   KV_SOURCE_DIR=$PWD build-bench/core/media/fcpx/fcpx_export_bench [CACHE_DIR]
//
// The movie is made once with ffmpeg (one minute of a still test card
// encoded, then repeated by stream copy to the session's length, about
// 210 MB) into CACHE_DIR (default $XDG_CACHE_HOME or ~/.cache, then
// kelvoran-bench) and kept there; each run links it into a temporary media
// folder under the eight angles' names (a copy where a link cannot be made).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FCPXGenerator.h"
#include "media_folder.h"
#include "pdispatch.h"
#include "xprj_support.h"

using namespace xprj_test;

namespace {

const int kAngles = 8;
const int kSwitches = 10000;
const int kSessionSeconds = 3 * 3600;
const int kRuns = 3;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string movie(int i) {
    return "#bench-cam" + std::to_string(i + 1) + ".mov";
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The cached session-length movie, made when it is missing; empty on failure.
std::string cached_movie(const std::string &dir) {
    std::string out = dir + "/export-1080p-" + std::to_string(kSessionSeconds) + "s.mov";
    if (exists(out)) return out;
    fprintf(stderr, "making the benchmark movie %s (once)\n", out.c_str());
    std::system(("mkdir -p " + fixture::quote(dir)).c_str());
    std::string minute = dir + "/.export-minute.mov", part = out + ".part.mov";
    std::string make_minute =
        "ffmpeg -nostdin -y -v error -f lavfi -i smptehdbars=size=1920x1080:rate=30 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast -g 30 -pix_fmt "
        "yuv420p "
        "-threads 4 -c:a aac -b:a 64k -f mov " +
        fixture::quote(minute);
    std::string repeat = "ffmpeg -nostdin -y -v error -stream_loop -1 -i " +
                         fixture::quote(minute) + " -t " + std::to_string(kSessionSeconds) +
                         " -c copy -f mov " + fixture::quote(part);
    bool ok = std::system(make_minute.c_str()) == 0 && std::system(repeat.c_str()) == 0 &&
              rename(part.c_str(), out.c_str()) == 0;
    unlink(minute.c_str());
    if (!ok) {
        unlink(part.c_str());
        return "";
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    std::string cache;
    if (argc > 1) {
        cache = argv[1];
    } else {
        const char *xdg = getenv("XDG_CACHE_HOME");
        const char *home = getenv("HOME");
        cache = std::string(xdg && *xdg ? xdg : std::string(home ? home : "/tmp") + "/.cache") +
                "/kelvoran-bench";
    }
    std::string source = cached_movie(cache);
    if (source.empty()) {
        fprintf(stderr, "cannot make the benchmark movie in %s\n", cache.c_str());
        return 1;
    }
    const std::string &dir = media_dir();
    for (int i = 0; i < kAngles; i++) {
        std::string to = dir + "/" + movie(i);
        if (link(source.c_str(), to.c_str()) != 0 &&
            std::system(("cp " + fixture::quote(source) + " " + fixture::quote(to)).c_str()) != 0) {
            fprintf(stderr, "cannot place %s\n", to.c_str());
            return 1;
        }
    }
    if (!rescan_library()) return 1;

    std::string body = kStart;
    for (int i = 0; i < kAngles; i++)
        body += live(i + 1, "bench-cam" + std::to_string(i + 1), i * 10.0,
                     i == 0 ? " audioref=\"yes\"" : "");
    body += first(input(0));
    for (int k = 1; k < kSwitches; k++) {
        double at = static_cast<double>(kSessionSeconds) * k / kSwitches;
        int channel = k % kAngles;
        std::string dest = k % 7 == 0 ? "<flt name=\"cockpit\"><inputs>" + input(channel) +
                                            input((channel + 1) % kAngles) + "</inputs></flt>"
                           : k % 5 == 0 ? logo("bench-cam1", input(channel))
                                        : input(channel);
        body += vswitch(at, dest);
    }
    body += "<refstop refts=\"" + us(kSessionSeconds) + "\"/>\n";
    std::string journal_path = dir + "/../bench.qvjrnl";
    std::ofstream(journal_path) << journal(body);

    // Runs alternate, so that both sides see the same state of the page cache;
    // the best run of each side counts.
    double ffprobe_s = 1e9, export_s = 1e9;
    std::string output;
    for (int run = 0; run < kRuns; run++) {
        double t0 = now();
        for (int i = 0; i < kAngles; i++) {
            std::string cmd = "ffprobe -v error -show_streams " +
                              fixture::quote(dir + "/" + movie(i)) + " >/dev/null";
            if (std::system(cmd.c_str()) != 0) return 1;
        }
        ffprobe_s = std::min(ffprobe_s, now() - t0);

        t0 = now();
        auto g = FCPXGenerator::create();
        g->setOutputVideoFrameRate(25.0f);
        g->startWithJournal(journal_path);
        if (!pdispatch_main_run_until([&] { return g->isFinished(); }, 600000) ||
            g->outputPath().empty()) {
            fprintf(stderr, "the export did not finish\n");
            return 1;
        }
        export_s = std::min(export_s, now() - t0);
        output = g->outputPath();
    }

    fprintf(stderr, "ffprobe -show_streams over %d movies (1080p, %d s each): %.3f s\n", kAngles,
            kSessionSeconds, ffprobe_s);
    fprintf(stderr, "export of %d switches, %d angles, %d s: %.3f s (%s)\n", kSwitches, kAngles,
            kSessionSeconds, export_s, output.c_str());
    fprintf(stderr, "ratio export / ffprobe: %.3f (goal at most 0.3)\n", export_s / ffprobe_s);
    return 0;
}
