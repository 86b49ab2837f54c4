// How the library list's fill grows with the library: the window's list is
// filled with 5,000 and with 20,000 names in random order, side by side in
// one run, and the program prints each fill's time and their ratio
// (20,000 / 5,000). A fill that grows with the number of names gives 4; the
// goal is at most 4.5.
//
//   build-bench/apps/kvapp_list_bench [REPETITIONS]
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise; the
// media folder is a temporary one of its own.
#include "MainQueuePump.h"
#include "MediaLibraryW.h"
#include "MediaListViewController.h"
#include "MediaWindowController.h"

#include <QApplication>
#include <QTableView>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Media file names as the library names them: "#" and a mid.
std::vector<std::string> names(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "#%08x-%04x-%zu.mov", static_cast<unsigned>(random()),
                      static_cast<unsigned>(random() & 0xffff), i);
        out.push_back(text);
    }
    return out;
}

// The main thread's processor time: on a shared machine wall time also
// counts the time other programs had the processor.
double _thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor seconds to fill the shown window's list with the names and paint it once;
// without the table, the pane's own rows alone (the table then follows no
// model).
double fill(MediaLibraryW &library, const std::vector<std::string> &all, bool table = true) {
    MediaWindowController window(library);
    window.show();
    QApplication::processEvents();
    MediaListViewController *list = window.listVC();
    if (!table) {
        list->table()->setModel(nullptr);
    }
    const double start = _thread_seconds();
    for (const std::string &name : all) {
        list->addItem(std::make_shared<MediaListItem>(MediaListItem{name, nullptr}));
    }
    QApplication::processEvents();
    const double end = _thread_seconds();
    if (list->itemList().size() != all.size()) {
        std::fprintf(stderr, "the list holds %zu rows, not %zu\n", list->itemList().size(),
                     all.size());
        std::exit(1);
    }
    return end - start;
}

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char *tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kv-list-bench-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("KELVORAN_MEDIA_DIR", (root + "/media").c_str(), 1);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    new MainQueuePump(&app);
    {
        MediaLibraryW library(false);
        const std::vector<std::string> small = names(5000, 1), large = names(20000, 2);
        // The best of the repetitions of each, alternating so that both see
        // the same machine.
        double best_small = 1e30, best_large = 1e30, rows_small = 1e30, rows_large = 1e30;
        for (int r = 0; r < repetitions; ++r) {
            best_small = std::min(best_small, fill(library, small));
            best_large = std::min(best_large, fill(library, large));
            rows_small = std::min(rows_small, fill(library, small, false));
            rows_large = std::min(rows_large, fill(library, large, false));
        }
        std::printf("fill of 5000 names: %.3f s of processor time\n", best_small);
        std::printf("fill of 20000 names: %.3f s\n", best_large);
        std::printf("ratio 20000/5000: %.2f (goal <= 4.5; linear is 4)\n", best_large / best_small);
        std::printf("the pane's rows alone, without the table: %.3f s, %.3f s, ratio %.2f\n",
                    rows_small, rows_large, rows_large / rows_small);
    }
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
