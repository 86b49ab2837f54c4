// Shared by the window tests: one QApplication per test process on the
// offscreen platform with the main queue drained from its event loop, a
// temporary media folder, condition waits that keep the event loop running,
// and screenshots saved beside the test program for a reviewer.
#pragma once

#include "GroupDetailViewController.h"
#include "GroupItemListViewController.h"
#include "MainQueuePump.h"
#include "MediaGroupList.h"
#include "kv_library_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace apptest {

inline QApplication &app() {
    static int argc = 1;
    static char name[] = "kvapp_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto *a = new QApplication(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        new MainQueuePump(a);
        return a;
    }();
    return *instance;
}

// Runs the event loop (and with it the main queue) until the condition holds;
// false when it still does not after the deadline.
inline bool waitFor(const std::function<bool()> &condition, int deadline_ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > deadline_ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(2000);
    }
    return true;
}

// The test program's media folder, emptied for the test (the library finds
// its folder once per process, so all tests of the program share it), and a
// new temporary folder (root) for the test's other files.
struct MediaFolder {
    std::string root, dir;
    MediaFolder() {
        std::string tmpl = kv_temp_template("kv-app-");
        if (mkdtemp(tmpl.data()) != nullptr) root = tmpl;
        EXPECT_FALSE(root.empty()) << "mkdtemp " << tmpl;
        dir = kv_fresh_media_dir();
        EXPECT_FALSE(dir.empty());
    }
    ~MediaFolder() {
        if (!root.empty()) std::system(("rm -rf " + fixture::quote(root)).c_str());
        kv_fresh_media_dir();
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // A journal of the gid with its text inside the root element.
    void journal(const std::string &name, const std::string &gid,
                 const std::string &body = "<mstart/>") const {
        std::ofstream(path(name)) << "<qvjrnl version=\"2.0\"><gid value=\"" << gid << "\"/>"
                                  << body << "</qvjrnl>";
    }
    // A CAF recording of the gid with the info entries (name=value).
    bool caf(const std::string &name, std::initializer_list<std::string> entries) const {
        return fixture::make(path(name), "caf", entries);
    }
};

// Sets an environment variable for the scope and puts back what it was.
struct ScopedEnv {
    std::string name, old;
    bool had;
    ScopedEnv(const char *n, const std::string &value) : name(n) {
        const char *v = std::getenv(n);
        had = v != nullptr;
        if (had) old = v;
        setenv(n, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had) {
            setenv(name.c_str(), old.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
};

// Clears the detail pane's group and waits until the group's model is gone:
// a journal parse in flight keeps it (and its use of the library) until its
// result is back on the main queue, so a test ends with it before its
// library goes.
inline bool releaseGroup(GroupDetailViewController *detail) {
    MediaGroupList *model = detail->groupItemList()->model();
    const std::weak_ptr<MediaGroupList> held =
        model != nullptr ? model->shared_from_this() : std::shared_ptr<MediaGroupList>();
    detail->setGroup(nullptr);
    return waitFor([&] { return held.expired(); });
}

// Saves a picture of the widget as NAME.png in the folder "screenshots" beside
// the test program; answers the file's path.
inline std::string screenshot(QWidget *widget, const std::string &name) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string folder = ".";
    if (n > 0) {
        exe[n] = '\0';
        folder = exe;
        folder = folder.substr(0, folder.rfind('/'));
    }
    folder += "/screenshots";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string file = folder + "/" + name + ".png";
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(file)));
    return file;
}

} // namespace apptest
