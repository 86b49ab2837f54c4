// Cost of a rescan that finds no change, beside its floor: a plain listing
// of the same folder in the same run.
//
//   flib_rescan_bench [FILES [ROUNDS]]      (defaults 2000 and 40000 files, 50 rounds)
//
// Prints per size the median time of each and their ratio (rescan /
// listing); the goal is at most 2 at every size, so that a rescan grows no
// faster than the folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "flib.h"
#include "pdispatch.h"

static double _now_us() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static double _median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The plain listing: every name of the folder, as a rescan sees them.
static size_t _plain_readdir(const char *folder) {
    DIR *d = opendir(folder);
    if (!d) return 0;
    size_t n = 0;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != 0;
    closedir(d);
    return n;
}

static int _run(int files, int rounds);

int main(int argc, char **argv) {
    int rounds = argc > 2 ? atoi(argv[2]) : 50;
    std::vector<int> sizes = {2000, 40000};
    if (argc > 1) sizes = {atoi(argv[1])};
    if (sizes[0] <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: %s [FILES [ROUNDS]]\n", argv[0]);
        return 2;
    }
    for (int files : sizes) {
        int rc = _run(files, rounds);
        if (rc != 0) return rc;
    }
    return 0;
}

static int _run(int files, int rounds) {

    char templ[] = "/tmp/flib-bench-XXXXXX";
    if (!mkdtemp(templ)) {
        perror("mkdtemp");
        return 1;
    }
    std::string folder = templ;
    for (int i = 0; i < files; i++) {
        char name[64];
        snprintf(name, sizeof name, "/#m%06d.mov", i);
        int fd = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            perror("open");
            return 1;
        }
        close(fd);
    }

    const char *paths[] = {folder.c_str()};
    _flib *lib = flib_create(paths, 1);
    flib_rescan(lib);
    if (!pdispatch_main_run_until([&] { return !flib_is_processing(lib); }, 120000)) {
        fprintf(stderr, "the first rescan did not finish\n");
        return 1;
    }
    int entries = lib->_entry_list.count;
    if (entries != files) {
        fprintf(stderr, "expected %d entries, got %d\n", files, entries);
        return 1;
    }

    // Alternate the two so that both see the same cache state.
    std::vector<double> scan_us, list_us;
    size_t listed = 0;
    for (int r = 0; r < rounds + 2; r++) {
        double t0 = _now_us();
        listed += _plain_readdir(folder.c_str());
        double t1 = _now_us();
        flib_rescan(lib);
        double t2 = _now_us();
        if (flib_is_processing(lib) || lib->_entry_list.count != files) {
            fprintf(stderr, "a rescan without change started processing\n");
            return 1;
        }
        if (r >= 2) { // two warm-up rounds
            list_us.push_back(t1 - t0);
            scan_us.push_back(t2 - t1);
        }
    }
    double scan = _median(scan_us), list = _median(list_us);
    printf("files=%d rounds=%d listed=%zu\n", files, rounds, listed / (size_t)(rounds + 2));
    printf("floor (readdir): %.1f us   rescan: %.1f us   ratio rescan/readdir: %.2f (goal <= 2)\n",
           list, scan, scan / list);

    cwu_obj_release(lib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
