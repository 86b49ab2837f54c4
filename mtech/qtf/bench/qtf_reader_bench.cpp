// The container reader against libavformat on one- and four-hour 30 fps
// H.264 + AAC movies, plain and fragmented: the reader opens the movie and
// walks every sample of every track; libavformat opens it
// (avformat_open_input, avformat_find_stream_info with a small probe size)
// and walks the index entries of each stream. Beside them the floor: one
// pread of each top-level header and one of each index atom (moov, every
// moof), the bytes any reader of the index must fetch. Google Benchmark
// times the three side by side; each side's peak memory (VmHWM) is read by
// a fresh process of this program (--walk) after its walk, and stated also
// above the peak of a process that only starts.
//
//   qtf_reader_bench [DIR] [benchmark options]
//
// DIR holds hour.mov, hour_frag.mov, hour4.mov and hour4_frag.mov (default
// $XDG_CACHE_HOME or ~/.cache, then kelvoran-bench); missing movies are made
// by the fixture tool (KV_SOURCE_DIR/testing/fixtures/kv_fixtures.py --bench
// DIR). Prints per movie the three times, the ratio reader / libavformat of
// time (goal at most 0.2) and of peak memory above the start (goal at most
// 0.5).
extern "C" {
#include <libavformat/avformat.h>
}

#include "qtf_frag.h"
#include "qtf_reader_file.h"
#include "qtf_track.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

uint32_t be32(const unsigned char *b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// The floor: every top-level header read with one pread, and the body of
// each moov and moof with one more.
walk_result walk_floor(const char *path) {
    walk_result out;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return out;
    }
    std::vector<unsigned char> body;
    for (int64_t pos = 0; pos + 8 <= st.st_size;) {
        unsigned char h[16];
        if (pread(fd, h, sizeof h, pos) < 8) break;
        int64_t size = be32(h), header = 8;
        if (size == 1) {
            size = int64_t(uint64_t(be32(h + 8)) << 32 | be32(h + 12));
            header = 16;
        }
        if (size < header) break;
        if (memcmp(h + 4, "moov", 4) == 0 || memcmp(h + 4, "moof", 4) == 0) {
            body.resize(size_t(size - header));
            if (pread(fd, body.data(), body.size(), pos + header) != ssize_t(body.size())) break;
            out.samples++;
            out.bytes += int64_t(body.size());
        }
        pos += size;
    }
    close(fd);
    return out;
}

std::string g_dir;
std::string g_self;
std::map<std::string, double> g_seconds; // per benchmark name: mean time

typedef walk_result (*walk_fn)(const char *path);

void bench(benchmark::State &state, walk_fn walk, const std::string &name) {
    const std::string path = g_dir + "/" + name;
    walk_result w;
    for (auto _ : state) {
        w = walk(path.c_str());
        benchmark::DoNotOptimize(w.bytes);
    }
    state.counters["items"] = static_cast<double>(w.samples);
}

// A reporter that also keeps each run's real time per iteration.
class keeping_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs) {
            const double t =
                r.iterations > 0 ? r.real_accumulated_time / static_cast<double>(r.iterations) : 0;
            // With repetitions, the median of the runs.
            if (r.run_type == Run::RT_Iteration && !g_seconds.count(r.run_name.str()))
                g_seconds[r.run_name.str()] = t;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                g_seconds[r.run_name.str()] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The peak resident memory (VmHWM) of this process in KiB, or -1.
long own_peak_kib() {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    fclose(f);
    return kib;
}

// Peak resident memory in KiB of a fresh process of this program walking
// the movie: the child reads its own VmHWM after the walk and writes it to a
// pipe (its descriptor 3: the library's own output goes to its standard
// output), so nothing of this process's peak is counted.
long peak_kib(const std::string &mode, const std::string &path) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 3);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execl(g_self.c_str(), g_self.c_str(), "--walk", mode.c_str(), path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[64] = {0};
    ssize_t n = pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
    close(fds[0]);
    int status;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0 || n <= 0) return -1;
    return atol(buf);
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
        dprintf(3, "%ld\n", own_peak_kib());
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
    const char *movies[] = {"hour.mov", "hour_frag.mov", "hour4.mov", "hour4_frag.mov"};
    bool missing = false;
    for (const char *m : movies)
        missing = missing || !exists(g_dir + "/" + m);
    if (missing) {
        const char *src = getenv("KV_SOURCE_DIR");
        std::string cmd = std::string("python3 '") + (src ? src : ".") +
                          "/testing/fixtures/kv_fixtures.py' --bench '" + g_dir + "'";
        fprintf(stderr, "making the benchmark movies in %s (once)\n", g_dir.c_str());
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "cannot make the movies (set KV_SOURCE_DIR to the source tree)\n");
            return 1;
        }
    }
    av_log_set_level(AV_LOG_ERROR);
    const struct {
        const char *name;
        walk_fn walk;
    } sides[] = {{"qtf/", walk_qtf}, {"libavformat/", walk_lavf}, {"floor/", walk_floor}};
    for (const char *m : movies) {
        for (const auto &side : sides) {
            const walk_fn walk = side.walk;
            benchmark::RegisterBenchmark((std::string(side.name) + m).c_str(),
                                         [walk, m](benchmark::State &s) { bench(s, walk, m); })
                ->Unit(benchmark::kMillisecond);
        }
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
        const double tf = g_seconds[std::string("floor/") + m];
        const long mq = peak_kib("qtf", path), ml = peak_kib("lavf", path);
        printf(
            "%s: time %.1f ms / %.1f ms = %.3f (goal <= 0.2; floor %.1f ms: reader %.1fx, "
            "libavformat %.1fx); peak memory %ld KiB / %ld KiB, above the start %ld / %ld = %.3f\n",
            m, tq * 1e3, tl * 1e3, tl > 0 ? tq / tl : 0.0, tf * 1e3, tf > 0 ? tq / tf : 0.0,
            tf > 0 ? tl / tf : 0.0, mq, ml, mq - base, ml - base,
            ml - base > 0 ? static_cast<double>(mq - base) / (ml - base) : 0.0);
    }
    return 0;
}
