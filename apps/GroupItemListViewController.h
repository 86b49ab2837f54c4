// The upper half of the group detail pane: the items of the selected group,
// the journal first, then angles, channels, sources and other items in name
// order (digit runs compared by value), each with the file that stands for it
// or "[Missing]". The pane keeps a group model for the selected group and
// rebuilds its rows on every model event.
#pragma once

#include "MediaGroupList.h"
#include "MediaLibraryW.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class MediaGroup;
class MediaLinkableAsset;
class QMenu;
class QTableView;

// One row of the pane: an asset of the group, or the placeholder of a journal
// that the library does not hold.
class GroupItem {
  public:
    GroupItem(std::shared_ptr<MediaLinkableAsset> asset, int32_t media_type);

    bool isStatic() const { return _isStatic; }
    // The representative entry's values when it has them, else the stored ones.
    int32_t mediaType() const;
    int32_t angle() const;
    std::string mid() const;
    std::string name() const;
    std::string state() const;
    const std::shared_ptr<MediaLinkableAsset> &asset() const { return _asset; }

  private:
    bool _isStatic = false;
    int32_t _mediaType;
    int32_t _angle = 0;
    std::string _mid;
    std::shared_ptr<MediaLinkableAsset> _asset;
};

// Text comparison with digit runs compared by their value ("Angle 2" before
// "Angle 10"); -1, 0 or 1.
int GroupItemNumericCompare(const std::string &a, const std::string &b);

class GroupItemListViewController : public QWidget, public MediaGroupDelegate {
    Q_OBJECT
  public:
    explicit GroupItemListViewController(MediaLibraryW &library, QWidget *parent = nullptr);
    ~GroupItemListViewController() override;

    void setGroup(std::shared_ptr<MediaGroup> group);
    const std::shared_ptr<MediaGroup> &group() const { return _group; }
    void updateList();

    // Prints the time tables of the journal in the row to the standard
    // output; nothing for a row without a file.
    void showInfo(int clicked_row);
    // Empties a menu that the pane serves.
    void menuNeedsUpdate(QMenu *menu);

    const std::vector<GroupItem> &items() const { return _items; }
    QTableView *table() const { return _table; }
    MediaGroupList *model() const { return _model.get(); }

    void mediaGroupDidAddAsset(MediaGroupList *group,
                               const std::shared_ptr<MediaLinkableAsset> &asset) override;
    void mediaGroupDidChangeAsset(MediaGroupList *group,
                                  const std::shared_ptr<MediaLinkableAsset> &asset) override;
    void mediaGroupDidRemoveAsset(MediaGroupList *group,
                                  const std::shared_ptr<MediaLinkableAsset> &asset) override;

  private:
    class Rows;

    void _awakeFromNib();

    MediaLibraryW &_mediaLib;
    std::shared_ptr<MediaGroupList> _model;
    std::vector<GroupItem> _items;
    QTableView *_table;
    std::shared_ptr<MediaGroup> _group;
    Rows *_rows;
    bool _viewLoaded = false;
};
