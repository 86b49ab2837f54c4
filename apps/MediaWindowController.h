// The main window: the library list on the left and the group detail on the
// right of a split view. The divider stays at least 100 pixels from the left
// edge and 400 from the right; growing the window widens the detail only.
// Closing the window ends the application.
#pragma once

#include "FCPXViewController.h"
#include "MediaLibraryW.h"
#include "MediaListViewController.h"

#include <QMainWindow>

#include <memory>

class GroupDetailViewController;
class QSplitter;

class MediaWindowController : public QMainWindow, public MediaListDelegate {
    Q_OBJECT
  public:
    explicit MediaWindowController(MediaLibraryW &library,
                                   FCPXGeneratorFactory factory = FCPXDefaultGeneratorFactory(),
                                   QWidget *parent = nullptr);
    ~MediaWindowController() override;

    void mediaListDidSelectGroup(MediaListViewController *list,
                                 std::shared_ptr<MediaGroup> group) override;

    // Sets the window's minimum size from the list's width.
    void splitViewDidResizeSubviews();

    QSplitter *splitView() const { return _splitView; }
    MediaListViewController *listVC() const { return _listVC; }
    GroupDetailViewController *detailVC() const { return _detailVC; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void _windowDidLoad(FCPXGeneratorFactory factory);

    MediaListViewController *_listVC = nullptr;
    GroupDetailViewController *_detailVC = nullptr;
    QSplitter *_splitView;
    MediaLibraryW &_mediaLib;
};
