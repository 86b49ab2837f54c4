#include "AppDelegate.h"

#include "MediaLibraryW.h"
#include "MediaWindowController.h"
#include "mlib_http_svr.h"
#include "pbase_log.h"

#include <QDesktopServices>
#include <QMenuBar>
#include <QUrl>

AppDelegate::FolderOpener AppDelegate::desktopFolderOpener() {
    return [](const std::string &folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };
}

AppDelegate::AppDelegate(FolderOpener opener, FCPXGeneratorFactory factory)
    : _opener(std::move(opener)), _factory(std::move(factory)) {}

// The server is held for the life of the process and never released: its
// threads may still be serving when the delegate goes.
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    _mediaLib = &MediaLibraryW::sharedInstance();
    _mediaLib->setAutoDetectionEnabled(true);
    _mediaLib->rescan();
    pbase_log(PBASE_LOG_INFO, "kelvoran", "media folder %s", MediaLibraryW::mediaDir().c_str());
    _http_svr = mlib_http_svr_create();
    mlib_http_svr_start(_http_svr);
    // Several copies on one machine each take a port of their own: say which.
    const int port = mlib_http_svr_port(_http_svr);
    if (port > 0) {
        pbase_log(PBASE_LOG_INFO, "kelvoran", "library served over HTTP on port %d", port);
    } else {
        pbase_log(PBASE_LOG_WARNING, "kelvoran",
                  "library not served: no free port from %d to %d", MLIB_HTTP_SVR_FIRST_PORT,
                  MLIB_HTTP_SVR_LAST_PORT);
    }
    _mediaWin = std::make_unique<MediaWindowController>(*_mediaLib, _factory);
    QMenu *file = _mediaWin->menuBar()->addMenu(QStringLiteral("&File"));
    QAction *show = file->addAction(QStringLiteral("Show Media Library"));
    show->setObjectName(QStringLiteral("showMediaLibrary"));
    QObject::connect(show, &QAction::triggered, _mediaWin.get(), [this] { showMediaLibrary(); });
    _mediaWin->show();
}

void AppDelegate::showMediaLibrary() {
    // The result of opening is not looked at.
    if (_opener) {
        _opener(MediaLibraryW::mediaDir());
    }
}
