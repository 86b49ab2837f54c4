#include "MediaListViewController.h"

#include "AppTrace.h"
#include "MediaItem.h"
#include "cwutil_file.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const char *const kLogTag = "MediaListViewController";
constexpr int32_t kTypeJournal = 8;
} // namespace

std::string MediaListNameWithoutExtension(const std::string &name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name;
    }
    return name.substr(0, dot);
}

// The text the order compares: case-sensitive, by UTF-16 code unit.
static QString _sort_key(const std::string &name) {
    return QString::fromStdString(name);
}

static std::string _last_path_component(const char *path) {
    return path != nullptr ? cwu_path_basename(path) : "";
}

// The table over the pane's row list: one row a list item, every column the
// name without its extension.
class MediaListViewController::Rows : public QAbstractTableModel {
  public:
    Rows(const MediaListRowStore<MediaListItem> &items, QObject *parent)
        : QAbstractTableModel(parent), _items(items) {}
    int rowCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(_items.size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() ||
            index.row() >= static_cast<int>(_items.size())) {
            return {};
        }
        return QString::fromStdString(
            MediaListNameWithoutExtension(_items.at(static_cast<size_t>(index.row()))->name));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0) {
            return QStringLiteral("Media");
        }
        return {};
    }
    // Qt takes one row change at a time: each begin has its end before the
    // next begins.
    void beginInsert(int row) { beginInsertRows(QModelIndex(), row, row); }
    void endInsert() { endInsertRows(); }
    void beginRemove(int row) { beginRemoveRows(QModelIndex(), row, row); }
    void endRemove() { endRemoveRows(); }
    void refresh(int row) { emit dataChanged(index(row, 0), index(row, 0)); }
    void reload() {
        beginResetModel();
        endResetModel();
    }

  private:
    const MediaListRowStore<MediaListItem> &_items;
};

MediaListTable::MediaListTable(QWidget *parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
}

void MediaListTable::selectRow(int row) {
    const QModelIndex index = model() != nullptr ? model()->index(row, 0) : QModelIndex();
    if (!index.isValid()) {
        return;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

MediaListViewController::MediaListViewController(MediaLibraryW &library, QWidget *parent)
    : QWidget(parent), _table(new MediaListTable(this)), _mediaLib(library),
      _model(MediaLinkableAssetList::create(library)), _rows(new Rows(_itemList, this)) {
    setObjectName(QStringLiteral("MediaListViewController"));
    _table->setObjectName(QStringLiteral("table"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_table);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->header()->setStretchLastSection(true);
    _table->header()->setDefaultAlignment(Qt::AlignCenter);
    _awakeFromNib();
}

MediaListViewController::~MediaListViewController() { _model->removeDelegate(this); }

void MediaListViewController::_awakeFromNib() {
    _table->setModel(_rows);
    // The selection, not the current index: a removed row moves the current
    // index to a neighbour, which is no choice of the user's.
    connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { _tableViewSelectionDidChange(); });
    _rows->reload();
    _model->addDelegate(this, true);
    APP_TRACE(kLogTag, "awakeFromNib done");
}

std::shared_ptr<MediaListItem> MediaListViewController::itemByMediaItem(const MediaItem *item) const {
    const size_t index = _itemList.findIndex(
        [item](const MediaListItem &row) { return row.mediaItem.get() == item; });
    return index < _itemList.size() ? _itemList.at(index) : nullptr;
}

size_t MediaListViewController::insertIndex(const MediaListItem &row) const {
    return _insertIndex(_sort_key(row.name));
}

// The first row whose name compares greater than the key, found by halving
// over the rows' keys (each row's name converted once, when it was added):
// rows of equal names stay in the order they came.
size_t MediaListViewController::_insertIndex(const QString &key) const {
    return _itemList.upperBound(key);
}

void MediaListViewController::addItem(std::shared_ptr<MediaListItem> row) {
    QString key = _sort_key(row->name);
    const size_t index = _insertIndex(key);
    APP_TRACE(kLogTag, "add idx=%d cnt=%d", static_cast<int>(index),
              static_cast<int>(_itemList.size()));
    _rows->beginInsert(static_cast<int>(index));
    _itemList.insert(index, std::move(row), std::move(key));
    _rows->endInsert();
}

void MediaListViewController::removeItem(const std::shared_ptr<MediaListItem> &row) {
    const size_t index = _itemList.indexOf(row.get());
    if (index == _itemList.size()) {
        return;
    }
    APP_TRACE(kLogTag, "remove idx=%d cnt=%d", static_cast<int>(index),
              static_cast<int>(_itemList.size()));
    const std::shared_ptr<MediaListItem> keep = row;
    _forgetTableRow(static_cast<int>(index));
    _rows->beginRemove(static_cast<int>(index));
    _itemList.erase(index);
    _rows->endRemove();
}

// A row that goes takes its selection with it: the table would otherwise
// move the selection (and with it the detail pane) to a neighbour the user
// never chose. With nothing selected the detail pane keeps what it shows, so
// a renamed group (removed, then added under its new name) stays shown.
void MediaListViewController::_forgetTableRow(int index) {
    QItemSelectionModel *selection = _table->selectionModel();
    if (selection == nullptr) {
        return;
    }
    if (selection->isRowSelected(index, QModelIndex())) {
        selection->clearSelection();
    }
    if (selection->currentIndex().isValid() && selection->currentIndex().row() == index) {
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

void MediaListViewController::replaceItem(const std::shared_ptr<MediaListItem> &old_row,
                                          std::shared_ptr<MediaListItem> new_row) {
    // Two separate row changes: the row with its new name moves to its place.
    removeItem(old_row);
    addItem(std::move(new_row));
}

void MediaListViewController::refreshItem(const std::shared_ptr<MediaListItem> &row) {
    const size_t index = _itemList.indexOf(row.get());
    if (index < _itemList.size()) {
        _rows->refresh(static_cast<int>(index));
    }
}

std::string MediaListViewController::nameForAsset(const MediaLinkableAsset &asset) {
    const _mlib_media *media = asset.media();
    return media != nullptr ? _last_path_component(media->z.path) : "Media";
}

std::string MediaListViewController::nameForGroup(const MediaGroup &group) {
    // The set has no order of its own: walk it by mid so that the fallback
    // name does not change from one run to the next.
    const MediaAssetSet set = group.assets();
    std::vector<std::shared_ptr<MediaLinkableAsset>> assets(set.begin(), set.end());
    std::sort(assets.begin(), assets.end(),
              [](const auto &a, const auto &b) { return a->mid() < b->mid(); });
    std::string fallback;
    bool has_fallback = false;
    for (const auto &asset : assets) {
        const _mlib_media *media = asset->media();
        if (media == nullptr) {
            continue;
        }
        std::string name = _last_path_component(media->z.path);
        if (media->type == kTypeJournal) {
            return name;
        }
        if (!has_fallback) {
            fallback = std::move(name);
            has_fallback = true;
        }
    }
    return has_fallback ? fallback : "Group";
}

bool MediaListViewController::mediaTypeFilter(int32_t type) {
    switch (type) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 9:
        return true;
    default:
        return false;
    }
}

void MediaListViewController::mediaLinkableAssetListDidAddAsset(
    MediaLinkableAssetList *, const std::shared_ptr<MediaLinkableAsset> &asset) {
    addItem(std::make_shared<MediaListItem>(MediaListItem{nameForAsset(*asset), asset}));
}

void MediaListViewController::mediaLinkableAssetListDidAddGroup(
    MediaLinkableAssetList *, const std::shared_ptr<MediaGroup> &group) {
    addItem(std::make_shared<MediaListItem>(MediaListItem{nameForGroup(*group), group}));
}

void MediaListViewController::_changed(const std::shared_ptr<MediaItem> &item, std::string name) {
    const std::shared_ptr<MediaListItem> row = itemByMediaItem(item.get());
    if (!row || row->name == name) {
        return;
    }
    replaceItem(row, std::make_shared<MediaListItem>(MediaListItem{std::move(name), item}));
}

void MediaListViewController::mediaLinkableAssetListDidChangeAsset(
    MediaLinkableAssetList *, const std::shared_ptr<MediaLinkableAsset> &asset) {
    _changed(asset, nameForAsset(*asset));
}

void MediaListViewController::mediaLinkableAssetListDidChangeGroup(
    MediaLinkableAssetList *, const std::shared_ptr<MediaGroup> &group) {
    _changed(group, nameForGroup(*group));
}

void MediaListViewController::_removed(const MediaItem *item) {
    const std::shared_ptr<MediaListItem> row = itemByMediaItem(item);
    if (row) {
        removeItem(row);
    }
}

void MediaListViewController::mediaLinkableAssetListDidRemoveAsset(
    MediaLinkableAssetList *, const std::shared_ptr<MediaLinkableAsset> &asset) {
    _removed(asset.get());
}

void MediaListViewController::mediaLinkableAssetListDidRemoveGroup(
    MediaLinkableAssetList *, const std::shared_ptr<MediaGroup> &group) {
    _removed(group.get());
}

void MediaListViewController::_tableViewSelectionDidChange() {
    const QModelIndexList rows = _table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return;
    }
    const int row = rows.first().row();
    if (row < 0 || row >= static_cast<int>(_itemList.size()) || _delegate == nullptr) {
        return;
    }
    const std::shared_ptr<MediaItem> item = _itemList.at(static_cast<size_t>(row))->mediaItem;
    _delegate->mediaListDidSelectGroup(this, std::dynamic_pointer_cast<MediaGroup>(item));
}
