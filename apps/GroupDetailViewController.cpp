/*
 * Joins the item list and the export pane in one stacked pane and passes each change of group on
 * to both.
 */
#include "GroupDetailViewController.h"

#include "FCPXViewController.h"
#include "GroupItemListViewController.h"
#include "VerticalLayoutView.h"

#include <QVBoxLayout>

GroupDetailViewController::GroupDetailViewController(MediaLibraryW &library,
                                                     FCPXViewController *fcpx, QWidget *parent)
    : QWidget(parent), _groupItemList(new GroupItemListViewController(library)), _fcpx(fcpx),
      _content(new VerticalLayoutView(this)) {
    setObjectName(QStringLiteral("GroupDetailViewController"));
    _content->setObjectName(QStringLiteral("content"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_content);
    // The item list first, then the export pane: the stacking order.
    _groupItemList->setParent(_content);
    _fcpx->setParent(_content);
    // setParent() leaves a widget hidden, so both need show() after it.
    _groupItemList->show();
    _fcpx->show();
}

// Lets both panes drop the group while they still exist; as child widgets they are deleted after
// this body.
GroupDetailViewController::~GroupDetailViewController() { setGroup(nullptr); }

void GroupDetailViewController::setGroup(std::shared_ptr<MediaGroup> group) {
    // The export pane has no such test and would clear its status and register again.
    if (group == _group) {
        return;
    }
    _group = std::move(group);
    _groupItemList->setGroup(_group);
    _fcpx->setGroup(_group);
}
