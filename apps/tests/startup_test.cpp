#include "AppDelegate.h"
#include "GroupDetailViewController.h"
#include "MediaWindowController.h"
#include "app_test_support.h"
#include "mlib_http_svr.h"

#include <QSplitter>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char **environ;

// The launch makes the shared library, starts the HTTP server and shows the
// window over the media folder; the media folder command opens that folder.
TEST(Startup, LaunchShowsTheWindowAndServesTheLibrary) {
    apptest::app();
    apptest::MediaFolder folder;
    ASSERT_TRUE(folder.caf("#early.caf", {}));
    std::vector<std::string> opened;
    // Held for the process, as the program holds it.
    static AppDelegate *delegate = nullptr;
    delegate = new AppDelegate([&](const std::string &dir) { opened.push_back(dir); });
    delegate->applicationDidFinishLaunching();
    MediaWindowController *window = delegate->mediaWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->mediaLibrary(), &MediaLibraryW::sharedInstance());
    EXPECT_TRUE(delegate->mediaLibrary()->autoDetectionEnabled());
    ASSERT_NE(delegate->httpServer(), nullptr);
    const int port = mlib_http_svr_port(delegate->httpServer());
    EXPECT_GE(port, MLIB_HTTP_SVR_FIRST_PORT);
    EXPECT_LE(port, MLIB_HTTP_SVR_LAST_PORT);
    // The start-up scan only schedules the reading: the file arrives later.
    ASSERT_TRUE(apptest::waitFor([&] { return window->listVC()->itemList().size() == 1; }));
    // The server reads the library on the main queue: ask from another
    // thread and keep the event loop running meanwhile.
    std::string list;
    std::atomic<bool> answered{false};
    std::thread client([&] {
        list = fixture::run("curl -s http://127.0.0.1:" + std::to_string(port) +
                            "/.ambervox/media-list.plist");
        answered = true;
    });
    EXPECT_TRUE(apptest::waitFor([&] { return answered.load(); }));
    client.join();
    EXPECT_NE(list.find("#early.caf"), std::string::npos) << list;
    delegate->showMediaLibrary();
    EXPECT_EQ(opened, std::vector<std::string>{folder.dir});
    apptest::screenshot(window, "startup_window");
}

// The divider keeps 100 pixels for the list and 400 for the detail; the
// window cannot be narrower than the list + 400 or lower than 200; a wider
// window widens only the detail.
TEST(MainWindow, SplitViewLimits) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    MediaWindowController window(library);
    window.resize(1000, 600);
    window.show();
    QSplitter *split = window.splitView();
    ASSERT_TRUE(apptest::waitFor([&] { return split->width() > 900; }));
    const int total = split->sizes()[0] + split->sizes()[1];
    split->setSizes({10, total - 10});
    EXPECT_GE(split->sizes()[0], 100);
    split->setSizes({total - 10, 10});
    EXPECT_GE(split->sizes()[1], 400);
    split->setSizes({300, total - 300});
    window.splitViewDidResizeSubviews();
    EXPECT_EQ(window.minimumSize(), QSize(split->sizes()[0] + 400, 200));
    const int list_width = split->sizes()[0];
    window.resize(1300, 600);
    ASSERT_TRUE(apptest::waitFor([&] { return split->width() > 1200; }));
    EXPECT_EQ(split->sizes()[0], list_width);
}

// The minimum size comes from the list as the shown window lays it out, and
// follows the divider: at its minimum size the window still holds the whole
// width of the export pane.
TEST(MainWindow, MinimumSizeFollowsTheLaidOutList) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    MediaWindowController window(library);
    window.show();
    QSplitter *split = window.splitView();
    ASSERT_TRUE(apptest::waitFor([&] { return window.listVC()->width() > 100; }));
    EXPECT_EQ(window.minimumSize(), QSize(window.listVC()->width() + 400, 200));
    const int total = split->sizes()[0] + split->sizes()[1];
    for (const int list_width : {300, 150, 420}) {
        split->setSizes({list_width, total - list_width});
        EXPECT_EQ(window.minimumSize(), QSize(split->sizes()[0] + 400, 200)) << list_width;
        // As narrow as it goes (the divider's handle takes its few pixels).
        window.resize(window.minimumWidth(), 600);
        ASSERT_TRUE(apptest::waitFor(
            [&] { return window.width() <= window.minimumWidth() + split->handleWidth(); }))
            << window.width() << " " << window.minimumWidth();
        const QWidget *pane = window.detailVC()->fcpx();
        const QRect shown(pane->mapTo(&window, QPoint(0, 0)), pane->size());
        EXPECT_GE(shown.left(), window.listVC()->width()) << list_width;
        EXPECT_LE(shown.right(), window.width() - 1) << list_width;
        EXPECT_GE(shown.width(), 380) << list_width;
    }
    apptest::screenshot(&window, "window_at_minimum_size");
}

// Closing the window ends the event loop; the window itself stays.
TEST(MainWindow, CloseEndsTheApplication) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    MediaWindowController window(library);
    window.show();
    QTimer::singleShot(0, &window, [&] { window.close(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(window.isVisible());
}

// The program beside this test program (both are built into the build
// tree's apps folder), or under KV_BINARY_DIR when that is set.
static std::string _program_path() {
    const char *bin = std::getenv("KV_BINARY_DIR");
    if (bin != nullptr && *bin != '\0') {
        return std::string(bin) + "/apps/kelvoran";
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return "";
    }
    exe[n] = '\0';
    std::string dir = exe;
    return dir.substr(0, dir.rfind('/')) + "/kelvoran";
}

// The program without a display runs on the offscreen platform, says so,
// says which media folder it uses and on which port it serves the library,
// serves it over HTTP, and keeps developer traces off the terminal.
TEST(Program, RunsOffscreenWithoutADisplay) {
    apptest::MediaFolder folder;
    const std::string program = _program_path();
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "the program kelvoran is not beside this test program (" << program
                     << "); set KV_BINARY_DIR to the build folder";
    }
    // A name no other server on this machine lists.
    const std::string marker = "#" + folder.root.substr(folder.root.rfind('-') + 1) + ".caf";
    ASSERT_TRUE(folder.caf(marker, {}));
    const std::string err = folder.root + "/stderr.txt";
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
            continue;
        }
        env_text.push_back(entry);
    }
    std::vector<char *> envp;
    for (auto &entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    auto read_err = [&] {
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(apptest::waitFor([&] { return read_err().find("offscreen") != std::string::npos; }))
        << read_err();
    // It says where it serves; the server answers there with this folder.
    const std::string served = "kelvoran: library served over HTTP on port ";
    EXPECT_TRUE(apptest::waitFor([&] { return read_err().find(served) != std::string::npos; }))
        << read_err();
    std::string text = read_err();
    const size_t at = text.find(served);
    const int port = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + served.size());
    EXPECT_GE(port, MLIB_HTTP_SVR_FIRST_PORT) << text;
    EXPECT_LE(port, MLIB_HTTP_SVR_LAST_PORT) << text;
    std::string list;
    EXPECT_TRUE(apptest::waitFor([&] {
        list = fixture::run("curl -s --max-time 2 http://127.0.0.1:" + std::to_string(port) +
                            "/.ambervox/media-list.plist");
        return list.find(marker) != std::string::npos;
    })) << read_err();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    text = read_err();
    EXPECT_NE(text.find("kelvoran: media folder " + folder.dir + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("awakeFromNib"), std::string::npos) << text;
    EXPECT_EQ(text.find("idx="), std::string::npos) << text;
    // Without a DNS-SD daemon the announcement fails: it says so in words.
    if (text.find("DNSServiceRegister error") != std::string::npos) {
        EXPECT_NE(text.find("the library is served on port " + std::to_string(port) +
                           " but not announced on the network"),
                  std::string::npos)
            << text;
    }
}
