// How fast the media library reads a folder of small movies with metadata
// keys, from the first rescan to the last entry added, side by side with
// ffprobe (one process per file, as a user script would run it) and with
// libavformat in one process reading the same metadata.
//
//   mlib_intake_bench [COUNT]      (default 2000)
//
// Prints the three times and the ratios; the goal is at least 5 times faster
// than libavformat in one process.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? atoi(argv[1]) : 2000;
    if (count <= 0) return 2;
    char tmpl[] = "/tmp/kv-intake-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string dir = root + "/media";
    mkdir(dir.c_str(), 0700);
    const char *src = getenv("KV_SOURCE_DIR");
    std::string tool = std::string(src ? src : ".") + "/testing/fixtures/kv_fixtures.py";
    std::string model = root + "/model.mov";
    if (run("python3 " + quote(tool) + " --one " + quote(model) +
            " movie key.com.ambervox.media-id=bench key.com.ambervox.group-id=g1"
            " key.com.ambervox.channel=1 key.com.ambervox.media-type=source") != 0) {
        fprintf(stderr, "cannot make the model movie (set KV_SOURCE_DIR)\n");
        return 1;
    }
    std::vector<std::string> paths;
    for (int i = 0; i < count; i++) {
        char name[64];
        snprintf(name, sizeof name, "/#clip-%05d.mov", i);
        paths.push_back(dir + name);
        if (run("cp " + quote(model) + " " + quote(paths.back())) != 0) return 1;
    }

    // The library: rescan, read every file, add every entry.
    setenv("KELVORAN_MEDIA_DIR", dir.c_str(), 1);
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
    pdispatch_main_run_until([&] { return c.added >= count; }, 600000);
    double t_lib = now_s() - t0;
    if (c.typed != count) fprintf(stderr, "only %d of %d entries read right\n", c.typed, count);

    // ffprobe, one process per file.
    t0 = now_s();
    for (auto &p : paths)
        run("ffprobe -v error -show_entries format_tags -of json " + quote(p) + " >/dev/null");
    double t_ffprobe = now_s() - t0;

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

    printf("files %d\nlibrary %.3f s\nffprobe %.3f s (%d processes)\nlibavformat %.3f s (%d "
           "with the key)\n",
           count, t_lib, t_ffprobe, count, t_lavf, found);
    printf("ffprobe/library %.1f\nlibavformat/library %.1f (goal >= 5)\n", t_ffprobe / t_lib,
           t_lavf / t_lib);
    mlib_remove_delegate(lib, &c.d, false);
    cwu_obj_release(lib);
    run("rm -rf " + quote(root));
    return 0;
}
