// The program: the Qt application with the main dispatch queue drained from
// its event loop, and the application delegate's launch once the loop runs.
#include "AppDelegate.h"
#include "MainQueuePump.h"

#include <QApplication>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>

// Without a display the window cannot be shown; the program then runs on
// Qt's offscreen platform (HTTP server, folder watch and library all work)
// and says so.
static void _choose_platform(void) {
    if (std::getenv("QT_QPA_PLATFORM") != nullptr || std::getenv("DISPLAY") != nullptr ||
        std::getenv("WAYLAND_DISPLAY") != nullptr) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fprintf(stderr, "kelvoran: no display found (DISPLAY and WAYLAND_DISPLAY unset): "
                         "running on the offscreen platform, the window is not visible\n");
}

int main(int argc, char **argv) {
    _choose_platform();
    QApplication app(argc, argv);
    // The application object takes the user's locale for everything; numbers
    // are read and written in the C locale.
    std::setlocale(LC_NUMERIC, "C");
    auto *pump = new MainQueuePump(&app);
    (void)pump;
    // Made once and never destroyed: the library's queues, the HTTP threads
    // and running exports still use what it made when the loop ends.
    auto *delegate = new AppDelegate();
    QTimer::singleShot(0, &app, [delegate] { delegate->applicationDidFinishLaunching(); });
    const int rc = app.exec();
    // Nothing is stopped or flushed at exit but the standard streams: the
    // process ends without running destructors under working threads.
    std::fflush(nullptr);
    std::_Exit(rc);
}
