// The application's set-up at launch: the shared library, its folder watch
// and first scan, the library HTTP server and the main window, in this order.
// Everything it makes lives until the process ends.
#pragma once

#include "FCPXViewController.h"

#include <functional>
#include <memory>
#include <string>

class MediaLibraryW;
class MediaWindowController;
struct mlib_http_svr;

class AppDelegate {
  public:
    // Opens a folder in the desktop's file manager.
    using FolderOpener = std::function<void(const std::string &folder)>;
    static FolderOpener desktopFolderOpener();

    explicit AppDelegate(FolderOpener opener = desktopFolderOpener(),
                         FCPXGeneratorFactory factory = FCPXDefaultGeneratorFactory());
    ~AppDelegate();
    AppDelegate(const AppDelegate &) = delete;
    AppDelegate &operator=(const AppDelegate &) = delete;

    void applicationDidFinishLaunching();
    // Opens the media folder in the file manager.
    void showMediaLibrary();

    MediaLibraryW *mediaLibrary() const { return _mediaLib; }
    mlib_http_svr *httpServer() const { return _http_svr; }
    MediaWindowController *mediaWindow() const { return _mediaWin.get(); }

  private:
    MediaLibraryW *_mediaLib = nullptr;
    mlib_http_svr *_http_svr = nullptr;
    std::unique_ptr<MediaWindowController> _mediaWin;
    FolderOpener _opener;
    FCPXGeneratorFactory _factory;
};
