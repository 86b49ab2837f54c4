// The right pane of the main window: the items of the selected group above
// the export pane, stacked in a VerticalLayoutView.
#pragma once

#include "MediaLibraryW.h"

#include <QWidget>

#include <memory>

class FCPXViewController;
class GroupItemListViewController;
class MediaGroup;
class VerticalLayoutView;

class GroupDetailViewController : public QWidget {
    Q_OBJECT
  public:
    // The export pane's generator comes from the factory given to the window.
    GroupDetailViewController(MediaLibraryW &library, FCPXViewController *fcpx,
                              QWidget *parent = nullptr);
    ~GroupDetailViewController() override;

    // Hands a new group (or none) to the item list first, then to the export
    // pane; the same group again does nothing.
    void setGroup(std::shared_ptr<MediaGroup> group);
    const std::shared_ptr<MediaGroup> &group() const { return _group; }

    GroupItemListViewController *groupItemList() const { return _groupItemList; }
    FCPXViewController *fcpx() const { return _fcpx; }
    VerticalLayoutView *content() const { return _content; }

  private:
    GroupItemListViewController *_groupItemList;
    FCPXViewController *_fcpx;
    VerticalLayoutView *_content;
    std::shared_ptr<MediaGroup> _group;
};
