/*
 * Shows a group's assets as sorted rows and prints a journal's time tables on a double click.
 * setGroup() makes a MediaGroupList for the group and registers the pane with it; its events lead
 * to updateList(), which builds a new row vector, sorts it and swaps it in under a model reset.
 * Rows reads that vector by reference, and a GroupItem takes its type, angle and path from the
 * asset when asked, not from a copy made at the rebuild.
 */
#include "GroupItemListViewController.h"

#include "MediaItem.h"
#include "cwutil_file.h"
#include "media_project.h"
#include "media_time_table.h"
#include "media_track.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {
// Compared with the type field of library entries, so the numbers must stay in step with what the
// library stores.
enum MediaTypeCode : int32_t {
    kTypeSourceAudio = 5,
    kTypeSourceVideo = 6,
    kTypeSourceVideoAudio = 7,
    kTypeJournal = 8,
    kTypeComposition = 9,
};
constexpr int kPaneHeight = 300;

// Lets a unique_ptr release these objects on each return path; a null pointer is left alone, as
// unique_ptr skips its deleter then.
struct CwuRelease {
    void operator()(void *obj) const { cwu_obj_release(obj); }
};
template <class T> using CwuHolder = std::unique_ptr<T, CwuRelease>;
} // namespace

GroupItem::GroupItem(std::shared_ptr<MediaLinkableAsset> asset, int32_t media_type)
    : _mediaType(media_type), _asset(std::move(asset)) {
    if (_asset) {
        _mid = _asset->mid();
    }
}

static const _mlib_media *_representative(const std::shared_ptr<MediaLinkableAsset> &asset) {
    return asset ? asset->media() : nullptr;
}

int32_t GroupItem::mediaType() const {
    const _mlib_media *media = _representative(_asset);
    // A type of zero or less counts as not known. updateList() stores 0, so an asset without an
    // entry has type 0 and name() calls it "Auxiliary"; the placeholder stores 8 and reads
    // "Journal".
    return media != nullptr && media->type > 0 ? media->type : _mediaType;
}

int32_t GroupItem::angle() const {
    const _mlib_media *media = _representative(_asset);
    return media != nullptr && media->angle > 0 ? media->angle : _angle;
}

std::string GroupItem::mid() const {
    const _mlib_media *media = _representative(_asset);
    return media != nullptr && media->mid != nullptr ? std::string(media->mid) : _mid;
}

// Type 6 with angle 2 gives "Angle 2", type 5 with angle 2 gives "Channel 2", and either with
// angle 0 gives "Source".
std::string GroupItem::name() const {
    const int32_t angle_value = angle();
    char text[32];
    switch (mediaType()) {
    case kTypeSourceAudio:
        if (angle_value <= 0) {
            return "Source";
        }
        std::snprintf(text, sizeof text, "Channel %d", static_cast<int>(angle_value));
        return text;
    case kTypeSourceVideo:
    case kTypeSourceVideoAudio:
        if (angle_value <= 0) {
            return "Source";
        }
        std::snprintf(text, sizeof text, "Angle %d", static_cast<int>(angle_value));
        return text;
    case kTypeJournal:
        return "Journal";
    case kTypeComposition:
        return "Composition";
    default:
        return "Auxiliary";
    }
}

std::string GroupItem::state() const {
    const _mlib_media *media = _representative(_asset);
    if (media == nullptr || media->z.path == nullptr) {
        return "[Missing]";
    }
    return cwu_path_basename(media->z.path);
}

// Unlike isdigit(), this ignores the locale and is defined for negative char values, which UTF-8
// bytes can be.
static bool _is_digit(char c) { return c >= '0' && c <= '9'; }

// "Angle 2" and "Angle 10" match up to the digits; the runs "2" and "10" have lengths 1 and 2, so
// the result is -1. "Angle 02" and "Angle 2" compare as 0: an equal result does not mean equal
// text.
int GroupItemNumericCompare(const std::string &a, const std::string &b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (_is_digit(a[i]) && _is_digit(b[j])) {
            // Compare the runs by value without converting them: strip the
            // leading zeros, then the longer run is the greater number.
            size_t ie = i;
            size_t je = j;
            while (ie < a.size() && _is_digit(a[ie])) {
                ++ie;
            }
            while (je < b.size() && _is_digit(b[je])) {
                ++je;
            }
            size_t is = i;
            size_t js = j;
            // Stops before the last digit, so that "000" becomes "0" rather than an empty run.
            while (is + 1 < ie && a[is] == '0') {
                ++is;
            }
            while (js + 1 < je && b[js] == '0') {
                ++js;
            }
            if (ie - is != je - js) {
                return ie - is < je - js ? -1 : 1;
            }
            // The runs are of equal length here, so character order is also number order.
            const int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) {
                return c < 0 ? -1 : 1;
            }
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) {
            // Unsigned, so that bytes above 127 sort after ASCII on platforms where char is signed
            // too.
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // At least one text has run out, and one with characters left is the greater: "Angle" comes
    // before "Angle 2".
    if (i < a.size()) {
        return 1;
    }
    return j < b.size() ? -1 : 0;
}

// The table over the rows: the column "media" shows the name, the other the
// state.
class GroupItemListViewController::Rows : public QAbstractTableModel {
  public:
    Rows(const std::vector<GroupItem> &items, QObject *parent)
        : QAbstractTableModel(parent), _items(items) {}
    int rowCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(_items.size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() ||
            index.row() >= static_cast<int>(_items.size())) {
            return {};
        }
        const GroupItem &item = _items[static_cast<size_t>(index.row())];
        return QString::fromStdString(index.column() == 0 ? item.name() : item.state());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal) {
            return {};
        }
        // The column identifiers stay readable as the header's user data.
        if (role == Qt::UserRole) {
            return section == 0 ? QStringLiteral("media") : QStringLiteral("state");
        }
        if (role == Qt::DisplayRole) {
            return section == 0 ? QStringLiteral("Item") : QStringLiteral("File");
        }
        return {};
    }
    // The reset functions are protected in the Qt base class; these two let updateList() bracket
    // its swap.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }

  private:
    const std::vector<GroupItem> &_items;
};

GroupItemListViewController::GroupItemListViewController(MediaLibraryW &library, QWidget *parent)
    : QWidget(parent), _mediaLib(library), _table(new QTableView(this)),
      _rows(new Rows(_items, this)) {
    setObjectName(QStringLiteral("GroupItemListViewController"));
    _table->setObjectName(QStringLiteral("table"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_table);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->horizontalHeader()->setStretchLastSection(true);
    _table->verticalHeader()->hide();
    // A double click on a row asks for its diagnostic dump.
    connect(_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { showInfo(index.row()); });
    resize(width(), kPaneHeight);
    _awakeFromNib();
}

GroupItemListViewController::~GroupItemListViewController() {
    if (_model) {
        // The model was given this pane as a plain pointer and is shared, so it may outlive the
        // pane and would then call a dead object.
        _model->removeDelegate(this);
    }
}

void GroupItemListViewController::_awakeFromNib() {
    _table->setModel(_rows);
    _viewLoaded = true;
    updateList();
}

void GroupItemListViewController::setGroup(std::shared_ptr<MediaGroup> group) {
    if (group == _group) {
        return;
    }
    if (_model) {
        _model->removeDelegate(this);
        _model.reset();
        _items.clear();
    }
    _group = std::move(group);
    if (_group) {
        _model = MediaGroupList::create(_mediaLib, _group->gid());
        _model->addDelegate(this, false);
    }
    if (_viewLoaded) {
        updateList();
    }
}

void GroupItemListViewController::updateList() {
    std::vector<GroupItem> items;
    bool has_journal = false;
    if (_model) {
        for (const auto &asset : _model->assets()) {
            items.emplace_back(asset, 0);
            has_journal = has_journal || items.back().mediaType() == kTypeJournal;
        }
    }
    // The journal goes first whatever its name; the rest follow by name, as in "Angle 2", "Angle
    // 10", "Channel 1", "Composition", "Source". The stable sort keeps rows of equal name, such as
    // two sources, in the model's order.
    std::stable_sort(items.begin(), items.end(), [](const GroupItem &a, const GroupItem &b) {
        const bool a_journal = a.mediaType() == kTypeJournal;
        const bool b_journal = b.mediaType() == kTypeJournal;
        if (a_journal != b_journal) {
            return a_journal;
        }
        return GroupItemNumericCompare(a.name(), b.name()) < 0;
    });
    // The placeholder stands for the journal a selected group lacks; without
    // a group the list stays empty.
    if (_model && !has_journal) {
        // Put in after the sort, straight at the front. Having no asset, it shows "[Missing]" as
        // its state.
        items.insert(items.begin(), GroupItem(nullptr, kTypeJournal));
    }
    // The table reads _items through Rows, so the swap has to happen inside the reset. A reset
    // also drops the table's selection.
    _rows->beginReset();
    _items = std::move(items);
    _rows->endReset();
}

void GroupItemListViewController::showInfo(int clicked_row) {
    if (clicked_row < 0 || clicked_row >= static_cast<int>(_items.size())) {
        return;
    }
    const _mlib_media *media = _representative(_items[static_cast<size_t>(clicked_row)].asset());
    if (media == nullptr || media->z.path == nullptr) {
        return;
    }
    CwuHolder<mprj> project(mprj_create());
    // Reached for a row of any type that has a file, not just the journal; a load that returns
    // nonzero ends the method with nothing printed here.
    if (mprj_load_journal_with_options(project.get(), media->z.path, MPRJ_LOAD_ALL) != 0) {
        return;
    }
    const int32_t count = project->tracks != nullptr ? project->tracks->count : 0;
    for (int32_t i = 0; i < count; ++i) {
        const media_track *track = mprj_get_track(project.get(), i);
        const media_time_table *table = track->time_table;
        std::printf("track %d: time table:\n", static_cast<int>(i));
        // Flushed before the dump so that the heading comes out first, by whatever route the dump
        // writes.
        std::fflush(stdout);
        mtt_dump(table);
        // A table of fewer than two points has no linear form: say so rather
        // than dump nothing.
        CwuHolder<media_time_table> linear(mtt_create_linear(table));
        std::printf("track %d: linearized time table:\n", static_cast<int>(i));
        std::fflush(stdout);
        if (linear) {
            mtt_dump(linear.get());
        } else {
            std::printf("none\n");
        }
        mtt_fit fit{};
        mtt_get_linear_fit(table, &fit);
        std::printf("track %d: stats:\n", static_cast<int>(i));
        std::fflush(stdout);
        // The fit is printed only where a linear form exists, by the same test as above.
        if (linear) {
            mtt_print_fit(&fit);
        } else {
            std::printf("none\n");
        }
    }
    std::fflush(stdout);
}

void GroupItemListViewController::menuNeedsUpdate(QMenu *menu) { menu->clear(); }

// One change can move a row in the order or decide whether the placeholder is needed, so each
// event rebuilds the whole list instead of patching a row.
void GroupItemListViewController::mediaGroupDidAddAsset(MediaGroupList *,
                                                        const std::shared_ptr<MediaLinkableAsset> &) {
    updateList();
}

void GroupItemListViewController::mediaGroupDidChangeAsset(
    MediaGroupList *, const std::shared_ptr<MediaLinkableAsset> &) {
    updateList();
}

void GroupItemListViewController::mediaGroupDidRemoveAsset(
    MediaGroupList *, const std::shared_ptr<MediaLinkableAsset> &) {
    updateList();
}
