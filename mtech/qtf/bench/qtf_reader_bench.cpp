// The container reader against libavformat on a one-hour 30 fps H.264 + AAC
// movie, plain and fragmented: the reader opens the movie and walks every
// sample of every track; libavformat opens it (avformat_open_input,
// avformat_find_stream_info with a small probe size) and walks the index
// entries of each stream. Google Benchmark times both side by side; each
// side's peak memory is measured in a fresh process of this program
// (--walk), less the peak of a process that only starts.
//
//   qtf_reader_bench [DIR] [benchmark options]
//
// DIR holds hour.mov and hour_frag.mov (default $XDG_CACHE_HOME or
// ~/.cache, then kelvoran-bench); missing movies are made by the fixture
// tool (KV_SOURCE_DIR/testing/fixtures/kv_fixtures.py --bench DIR).
// Prints the ratios reader / libavformat of time and of peak memory; the
// goal is below 0.5 for both, on both movies.
extern "C" {
#include <libavformat/avformat.h>
}

#include "qtf_frag.h"
#include "qtf_reader_file.h"
#include "qtf_track.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct walk_result {
    long long samples = 0;
    long long bytes = 0;
};

walk_result walk_qtf(const char *path) {
    walk_result out;
    qtf_reader_file *r = qtf_reader_file_create();
    if (qtf_reader_file_open(r, path) == 0) {
        qtf_track *t;
        while (r->z.track_get_next(&r->z, &t) == 1) {
            while (t->sample_next(t) == 1) {
                out.samples++;
                out.bytes += t->frag->size;
            }
            cwu_obj_release(t);
        }
        qtf_reader_file_close(r);
    }
    cwu_obj_release(r);
    return out;
}

walk_result walk_lavf(const char *path) {
    walk_result out;
    AVFormatContext *fmt = nullptr;
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "probesize", "32768", 0);
    av_dict_set(&opts, "analyzeduration", "0", 0);
    if (avformat_open_input(&fmt, path, nullptr, &opts) == 0) {
        fmt->probesize = 32768;
        fmt->max_analyze_duration = 0;
        if (avformat_find_stream_info(fmt, nullptr) >= 0) {
            for (unsigned s = 0; s < fmt->nb_streams; s++) {
                AVStream *st = fmt->streams[s];
                const int n = avformat_index_get_entries_count(st);
                for (int i = 0; i < n; i++) {
                    const AVIndexEntry *e = avformat_index_get_entry(st, i);
                    out.samples++;
                    out.bytes += e->size;
                }
            }
        }
        avformat_close_input(&fmt);
    }
    av_dict_free(&opts);
    return out;
}

std::string g_dir;
std::string g_self;
std::map<std::string, double> g_seconds; // per benchmark name: mean time

void bench(benchmark::State &state, bool qtf, const std::string &name) {
    const std::string path = g_dir + "/" + name;
    walk_result w;
    for (auto _ : state) {
        w = qtf ? walk_qtf(path.c_str()) : walk_lavf(path.c_str());
        benchmark::DoNotOptimize(w.bytes);
    }
    state.counters["samples"] = static_cast<double>(w.samples);
}

// A reporter that also keeps each run's real time per iteration.
class keeping_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs)
            if (r.run_type == Run::RT_Iteration)
                g_seconds[r.benchmark_name()] =
                    r.iterations > 0 ? r.real_accumulated_time / static_cast<double>(r.iterations) : 0;
        ConsoleReporter::ReportRuns(runs);
    }
};

// Peak resident memory in KiB of this program run with the arguments.
long peak_kib(const std::string &mode, const std::string &path) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(g_self.c_str(), g_self.c_str(), "--walk", mode.c_str(), path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || status != 0) return -1;
    return ru.ru_maxrss;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--walk") == 0) {
        walk_result w;
        if (strcmp(argv[2], "qtf") == 0) w = walk_qtf(argv[3]);
        if (strcmp(argv[2], "lavf") == 0) w = walk_lavf(argv[3]);
        return w.samples >= 0 ? 0 : 1;
    }
    g_self = "/proc/self/exe";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        g_self = self;
    }
    if (argc > 1 && argv[1][0] != '-') {
        g_dir = argv[1];
        argv[1] = argv[0];
        argv++;
        argc--;
    } else {
        const char *cache = getenv("XDG_CACHE_HOME");
        const char *home = getenv("HOME");
        g_dir =
            std::string(cache && *cache ? cache : std::string(home ? home : "/tmp") + "/.cache") +
            "/kelvoran-bench";
    }
    const char *movies[] = {"hour.mov", "hour_frag.mov"};
    if (!exists(g_dir + "/" + movies[0]) || !exists(g_dir + "/" + movies[1])) {
        const char *src = getenv("KV_SOURCE_DIR");
        std::string cmd = std::string("python3 '") + (src ? src : ".") +
                          "/testing/fixtures/kv_fixtures.py' --bench '" + g_dir + "'";
        fprintf(stderr, "making the one-hour movies in %s (once)\n", g_dir.c_str());
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "cannot make the movies (set KV_SOURCE_DIR to the source tree)\n");
            return 1;
        }
    }
    av_log_set_level(AV_LOG_ERROR);
    for (const char *m : movies) {
        benchmark::RegisterBenchmark((std::string("qtf/") + m).c_str(), [m](benchmark::State &s) {
            bench(s, true, m);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("libavformat/") + m).c_str(),
                                     [m](benchmark::State &s) { bench(s, false, m); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    keeping_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const long base = peak_kib("none", "");
    printf("\npeak memory of a process that only starts: %ld KiB\n", base);
    for (const char *m : movies) {
        const std::string path = g_dir + "/" + m;
        const double tq = g_seconds[std::string("qtf/") + m];
        const double tl = g_seconds[std::string("libavformat/") + m];
        const long mq = peak_kib("qtf", path), ml = peak_kib("lavf", path);
        printf("%s: time %.1f ms / %.1f ms = %.3f; peak memory %ld KiB / %ld KiB = %.3f "
               "(above the start: %ld / %ld = %.3f)\n",
               m, tq * 1e3, tl * 1e3, tl > 0 ? tq / tl : 0.0, mq, ml,
               ml > 0 ? static_cast<double>(mq) / ml : 0.0, mq - base, ml - base,
               ml - base > 0 ? static_cast<double>(mq - base) / (ml - base) : 0.0);
    }
    return 0;
}
