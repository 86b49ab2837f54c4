// How fast the media library reads a folder of small movies with metadata
// keys, from the first rescan to the last entry added, side by side with
// libavformat in one process reading the same metadata and ffprobe (one
// process per file, as a user script would run it; timed on a sample of
// FFPROBE_MAX files and scaled, since each takes about 0.1 s). Beside them
// the floor: listing the folder and one open, read and close of each file.
//
//   mlib_intake_bench [--runs N] [--sides library,libavformat,floor,ffprobe] [COUNT ...]
//
// COUNT defaults to 2000 and 20000, N to 5. The files of a count are written
// once; a first pass of every side over the freshly written files is not
// counted (it meets the writes still being settled by the kernel), then the
// library and libavformat run N times each, alternating which goes first
// round by round, with the floor after both. Prints per count the median
// wall-clock and CPU times of each side and the ratios of the medians; the
// goal is libavformat / library at least 12 at every count.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mlib.h"
#include "pdispatch.h"

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time of the whole process (every thread: the library reads on its
// own queue's thread).
double cpu_s() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Time on a CPU so far of this process's threads named name (from each
// thread's schedstat, in nanoseconds), in seconds.
double thread_cpu_s(const char *name) {
    double total = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream stat(task + "/schedstat");
        unsigned long long ns = 0;
        if (stat >> ns) total += double(ns) * 1e-9;
    }
    closedir(d);
    return total;
}

struct timing {
    double wall = 0, cpu = 0, reading = 0; // reading: CPU of the "file library" thread
};

// Times one call of fn.
template <typename Fn> timing timed(Fn fn) {
    const double w0 = now_s(), c0 = cpu_s(), r0 = thread_cpu_s("file library");
    fn();
    return {now_s() - w0, cpu_s() - c0, thread_cpu_s("file library") - r0};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct series {
    std::vector<double> wall, cpu, reading;
    void add(timing t) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
        reading.push_back(t.reading);
    }
    double wall_median() const { return median(wall); }
    double cpu_median() const { return median(cpu); }
    double reading_median() const { return median(reading); }
};

std::string quote(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int run(const std::string &cmd) {
    return std::system(cmd.c_str());
}

// Files timed with ffprobe at most, per count.
constexpr int FFPROBE_MAX = 100;

// The floor: the listing, and each file opened, read whole and closed.
void floor_pass(const std::string &dir, const std::vector<std::string> &paths) {
    DIR *d = opendir(dir.c_str());
    size_t names = 0;
    while (d && readdir(d))
        names++;
    if (d) closedir(d);
    static char buf[1 << 16];
    long long bytes = 0;
    for (const std::string &p : paths) {
        int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            bytes += n;
        close(fd);
    }
    if (names == 0 || bytes == 0) fprintf(stderr, "floor read nothing\n");
}

// The library: rescan, read every file, add every entry. Answers false when
// an entry was not read right.
bool library_pass(int count) {
    _mlib *lib = mlib_create();
    struct counter {
        _mlib_delegate d{};
        int added = 0, typed = 0;
    } c;
    c.d.context = &c;
    c.d.add_media = [](void *ctx, const _mlib_media *e) {
        auto *k = static_cast<counter *>(ctx);
        k->added++;
        k->typed += e->mid && strcmp(e->mid, "bench") == 0 && e->angle == 2;
    };
    mlib_add_delegate(lib, &c.d, false);
    mlib_rescan(lib);
    pdispatch_main_run_until([&] { return c.added >= count; }, 3600000);
    mlib_remove_delegate(lib, &c.d, false);
    cwu_obj_release(lib);
    if (c.typed != count) fprintf(stderr, "only %d of %d entries read right\n", c.typed, count);
    return c.typed == count;
}

// libavformat in one process: the number of files with the key.
int lavf_pass(const std::vector<std::string> &paths) {
    int found = 0;
    for (auto &p : paths) {
        AVFormatContext *fmt = nullptr;
        if (avformat_open_input(&fmt, p.c_str(), nullptr, nullptr) < 0) continue;
        found += av_dict_get(fmt->metadata, "com.ambervox.media-id", nullptr, AV_DICT_MATCH_CASE) !=
                 nullptr;
        avformat_close_input(&fmt);
    }
    return found;
}

struct options {
    int runs = 5;
    bool library = true, lavf = true, floor = true, ffprobe = true;
};

// The library takes its media folder once per process: every count fills
// the same folder afresh.
int run_count(int count, const std::string &model_bytes, const std::string &dir,
              const options &opt) {
    run("rm -rf " + quote(dir));
    mkdir(dir.c_str(), 0700);
    std::vector<std::string> paths;
    for (int i = 0; i < count; i++) {
        char name[64];
        snprintf(name, sizeof name, "/#clip-%05d.mov", i);
        paths.push_back(dir + name);
        std::ofstream out(paths.back(), std::ios::binary);
        out << model_bytes;
        if (!out) return 1;
    }
    av_log_set_level(AV_LOG_ERROR);

    // The first pass over the fresh files, not counted.
    if (opt.library && !library_pass(count)) return 1;
    int found = opt.lavf ? lavf_pass(paths) : 0;
    if (opt.floor) floor_pass(dir, paths);

    series lib, lavf, flo;
    for (int r = 0; r < opt.runs; r++) {
        // Round by round the other side goes first, so that neither always
        // meets the caches and the machine's load as the other left them.
        for (int k = 0; k < 2; k++) {
            const bool library_now = (k == 0) == (r % 2 == 0);
            if (library_now && opt.library) {
                bool ok = true;
                lib.add(timed([&] { ok = library_pass(count); }));
                if (!ok) return 1;
            } else if (!library_now && opt.lavf) {
                lavf.add(timed([&] { found = lavf_pass(paths); }));
            }
        }
        if (opt.floor) flo.add(timed([&] { floor_pass(dir, paths); }));
    }

    // ffprobe, one process per file, on a sample; once.
    double t_ffprobe = 0;
    const int probed = count < FFPROBE_MAX ? count : FFPROBE_MAX;
    if (opt.ffprobe) {
        const double t0 = now_s();
        for (int i = 0; i < probed; i++)
            run("ffprobe -v error -show_entries format_tags -of json " + quote(paths[size_t(i)]) +
                " >/dev/null");
        t_ffprobe = (now_s() - t0) * count / probed;
    }

    const double lw = lib.wall_median(), lc = lib.cpu_median();
    const double aw = lavf.wall_median(), ac = lavf.cpu_median();
    const double fw = flo.wall_median(), fc = flo.cpu_median();
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    printf("files %d, %d alternating runs a side (medians; the first pass not counted)\n", count,
           opt.runs);
    printf("library %.3f s (cpu %.3f s, of it %.3f s on the file library thread), %.1f us a "
           "file\n",
           lw, lc, lib.reading_median(), count ? lw * 1e6 / count : 0.0);
    printf("libavformat %.3f s (cpu %.3f s) (%d with the key)\n", aw, ac, found);
    if (opt.ffprobe)
        printf("ffprobe %.3f s (%d processes timed once, scaled)\n", t_ffprobe, probed);
    printf("floor (readdir, one read a file) %.3f s (cpu %.3f s)\n", fw, fc);
    printf("libavformat/library %.1f, in cpu time %.1f (goal >= 12)\n", ratio(aw, lw),
           ratio(ac, lc));
    if (opt.ffprobe) printf("ffprobe/library %.1f\n", ratio(t_ffprobe, lw));
    printf("library/floor %.1f, libavformat/floor %.1f\n\n", ratio(lw, fw), ratio(aw, fw));
    return 0;
}

bool parse_sides(const char *text, options &opt) {
    opt.library = opt.lavf = opt.floor = opt.ffprobe = false;
    std::stringstream in(text);
    std::string side;
    while (std::getline(in, side, ',')) {
        if (side == "library")
            opt.library = true;
        else if (side == "libavformat")
            opt.lavf = true;
        else if (side == "floor")
            opt.floor = true;
        else if (side == "ffprobe")
            opt.ffprobe = true;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    options opt;
    std::vector<int> counts;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            opt.runs = atoi(argv[++i]);
            if (opt.runs <= 0) return 2;
        } else if (strcmp(argv[i], "--sides") == 0 && i + 1 < argc) {
            if (!parse_sides(argv[++i], opt)) return 2;
        } else {
            counts.push_back(atoi(argv[i]));
        }
    }
    if (counts.empty()) counts = {2000, 20000};
    for (int n : counts)
        if (n <= 0) return 2;
    char tmpl[] = "/tmp/kv-intake-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    const char *src = getenv("KV_SOURCE_DIR");
    std::string tool = std::string(src ? src : ".") + "/testing/fixtures/kv_fixtures.py";
    std::string model = root + "/model.mov";
    if (run("python3 " + quote(tool) + " --one " + quote(model) +
            " movie key.com.ambervox.media-id=bench key.com.ambervox.group-id=g1"
            " key.com.ambervox.channel=1 key.com.ambervox.media-type=source") != 0) {
        fprintf(stderr, "cannot make the model movie (set KV_SOURCE_DIR)\n");
        return 1;
    }
    std::ifstream in(model, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string dir = root + "/media";
    setenv("KELVORAN_MEDIA_DIR", dir.c_str(), 1);
    int rc = 0;
    for (int n : counts)
        rc = rc ? rc : run_count(n, bytes.str(), dir, opt);
    run("rm -rf " + quote(root));
    return rc;
}
