// The left pane of the main window: the library's groups and loose assets in
// one table, sorted by name, kept live by the library asset list model. The
// pane keeps its own ordered row list and tells the table which rows to
// insert, remove or reload; selecting a group row tells the delegate.
#pragma once

#include "MediaLibraryW.h"
#include "MediaLinkableAssetList.h"
#include "MediaListRowStore.h"

#include <QAbstractTableModel>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class MediaGroup;
class MediaItem;
class MediaLinkableAsset;
class MediaListViewController;
class QItemSelection;

class MediaListDelegate {
  public:
    virtual ~MediaListDelegate() = default;
    // A group row was selected (group), or a loose asset (null).
    virtual void mediaListDidSelectGroup(MediaListViewController *list,
                                         std::shared_ptr<MediaGroup> group) = 0;
};

// One row: the item's file name with its extension, and the item. A new name
// makes a new row.
struct MediaListItem {
    std::string name;
    std::shared_ptr<MediaItem> mediaItem;
};

// The pane's table: one column of names without a row header. A tree view
// without branches rather than a table view, whose row header keeps a record
// of every row and moves half of them for each row inserted in the middle.
class MediaListTable : public QTreeView {
    Q_OBJECT
  public:
    explicit MediaListTable(QWidget *parent = nullptr);
    // Selects the row (and only it), as a click does.
    void selectRow(int row);
};

// Text without its last extension, as the table shows a name: "a.b.mov" is
// "a.b"; names without a dot after their first character stay as they are
// (".hidden", "noext").
std::string MediaListNameWithoutExtension(const std::string &name);

class MediaListViewController : public QWidget, public MediaLinkableAssetListDelegate {
    Q_OBJECT
  public:
    explicit MediaListViewController(MediaLibraryW &library, QWidget *parent = nullptr);
    ~MediaListViewController() override;

    MediaListDelegate *delegate() const { return _delegate; }
    void setDelegate(MediaListDelegate *delegate) { _delegate = delegate; }

    // Row operations.
    std::shared_ptr<MediaListItem> itemByMediaItem(const MediaItem *item) const;
    size_t insertIndex(const MediaListItem &row) const;
    void addItem(std::shared_ptr<MediaListItem> row);
    void removeItem(const std::shared_ptr<MediaListItem> &row);
    void replaceItem(const std::shared_ptr<MediaListItem> &old_row,
                     std::shared_ptr<MediaListItem> new_row);
    void refreshItem(const std::shared_ptr<MediaListItem> &row);
    static std::string nameForAsset(const MediaLinkableAsset &asset);
    static std::string nameForGroup(const MediaGroup &group);
    static bool mediaTypeFilter(int32_t type);

    // The rows in display order (a copy).
    std::vector<std::shared_ptr<MediaListItem>> itemList() const { return _itemList.list(); }
    MediaListTable *table() const { return _table; }
    MediaLinkableAssetList *model() const { return _model.get(); }

    // Model events.
    void mediaLinkableAssetListDidAddAsset(MediaLinkableAssetList *list,
                                           const std::shared_ptr<MediaLinkableAsset> &asset) override;
    void mediaLinkableAssetListDidChangeAsset(
        MediaLinkableAssetList *list, const std::shared_ptr<MediaLinkableAsset> &asset) override;
    void mediaLinkableAssetListDidRemoveAsset(
        MediaLinkableAssetList *list, const std::shared_ptr<MediaLinkableAsset> &asset) override;
    void mediaLinkableAssetListDidAddGroup(MediaLinkableAssetList *list,
                                           const std::shared_ptr<MediaGroup> &group) override;
    void mediaLinkableAssetListDidChangeGroup(MediaLinkableAssetList *list,
                                              const std::shared_ptr<MediaGroup> &group) override;
    void mediaLinkableAssetListDidRemoveGroup(MediaLinkableAssetList *list,
                                              const std::shared_ptr<MediaGroup> &group) override;

  private:
    class Rows;

    void _awakeFromNib();
    void _tableViewSelectionDidChange();
    void _changed(const std::shared_ptr<MediaItem> &item, std::string name);
    void _removed(const MediaItem *item);
    void _forgetTableRow(int index);
    size_t _insertIndex(const QString &key) const;

    MediaListTable *_table;
    MediaListRowStore<MediaListItem> _itemList;
    MediaLibraryW &_mediaLib;
    std::shared_ptr<MediaLinkableAssetList> _model;
    MediaListDelegate *_delegate = nullptr;
    Rows *_rows;
};
