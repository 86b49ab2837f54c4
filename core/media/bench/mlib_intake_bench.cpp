// How fast the media library reads a folder of small movies with metadata
// keys, from the first rescan to the last entry added, side by side with
// libavformat in one process reading the same metadata and ffprobe (one
// process per file, as a user script would run it; timed on a sample of
// FFPROBE_MAX files and scaled, since each takes about 0.1 s). Beside them
// the floor: listing the folder and one open, read and close of each file.
//
//   mlib_intake_bench [COUNT ...]      (default 2000 and 40000)
//
// Prints per count the times and the ratios; the goal is at least 10 times
// faster than libavformat in one process, at every count.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <dirent.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
double floor_s(const std::string &dir, const std::vector<std::string> &paths) {
    double t0 = now_s();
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
    return now_s() - t0;
}

// The library takes its media folder once per process: every count fills
// the same folder afresh.
int run_count(int count, const std::string &model_bytes, const std::string &dir) {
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
    // The library: rescan, read every file, add every entry.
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
    double t0 = now_s();
    mlib_rescan(lib);
    pdispatch_main_run_until([&] { return c.added >= count; }, 3600000);
    double t_lib = now_s() - t0;
    if (c.typed != count) fprintf(stderr, "only %d of %d entries read right\n", c.typed, count);
    mlib_remove_delegate(lib, &c.d, false);
    cwu_obj_release(lib);

    // libavformat in one process.
    av_log_set_level(AV_LOG_ERROR);
    t0 = now_s();
    int found = 0;
    for (auto &p : paths) {
        AVFormatContext *fmt = nullptr;
        if (avformat_open_input(&fmt, p.c_str(), nullptr, nullptr) < 0) continue;
        found += av_dict_get(fmt->metadata, "com.ambervox.media-id", nullptr, AV_DICT_MATCH_CASE) !=
                 nullptr;
        avformat_close_input(&fmt);
    }
    double t_lavf = now_s() - t0;

    double t_floor = floor_s(dir, paths);

    // ffprobe, one process per file, on a sample.
    const int probed = count < FFPROBE_MAX ? count : FFPROBE_MAX;
    t0 = now_s();
    for (int i = 0; i < probed; i++)
        run("ffprobe -v error -show_entries format_tags -of json " + quote(paths[size_t(i)]) +
            " >/dev/null");
    double t_ffprobe = (now_s() - t0) * count / probed;

    printf("files %d\nlibrary %.3f s\nlibavformat %.3f s (%d with the key)\nffprobe %.3f s "
           "(%d processes timed, scaled)\nfloor (readdir, one read a file) %.3f s\n",
           count, t_lib, t_lavf, found, t_ffprobe, probed, t_floor);
    printf("libavformat/library %.1f (goal >= 10)\nffprobe/library %.1f\nlibrary/floor %.1f, "
           "libavformat/floor %.1f\n\n",
           t_lavf / t_lib, t_ffprobe / t_lib, t_lib / t_floor, t_lavf / t_floor);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; i++)
        counts.push_back(atoi(argv[i]));
    if (counts.empty()) counts = {2000, 40000};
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
        rc = rc ? rc : run_count(n, bytes.str(), dir);
    run("rm -rf " + quote(root));
    return rc;
}
