/*
 * Drives the export of the selected group's journal at a chosen frame rate. transferAction() turns
 * the pop-up's tag into a rate, finds the journal, has the factory make a job and starts it, then
 * starts a timer. At each tick _exportProgress() asks the job whether it has ended; when it has
 * and names no document, _export_failure() examines the disk to put a cause into words. The job,
 * the timer and the saved journal path are the state these steps share.
 */
#include "FCPXViewController.h"

#include "MediaItem.h"
#include "cwutil_file.h"
#include "mlib_folder.h"
#include "pbase_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Tags of the frame-rate pop-up; two of them stand for the NTSC rates.
enum FpsTag {
    kTag24 = 24,
    kTag25 = 25,
    kTag30 = 30,
    // A fractional rate is tagged with its rounded value times one hundred, 23.976 as 2398, which
    // keeps it apart from the whole rates.
    kTag2398 = 2398,
    kTag2997 = 2997,
};
constexpr int kDefaultTag = kTag30;
constexpr int kPaneHeight = 200;
constexpr int kExportPollMs = 100;

struct FpsItem {
    const char *title;
    int tag;
};
constexpr FpsItem kFpsItems[] = {
    {"23.976 fps", kTag2398}, {"24 fps", kTag24},   {"25 fps", kTag25},
    {"29.97 fps", kTag2997},  {"30 fps", kTag30},
};
} // namespace

std::optional<float> FCPXFrameRateForTag(int tag) {
    switch (tag) {
    case kTag24:
        return 24.0f;
    case kTag25:
        return 25.0f;
    case kTag30:
        return 30.0f;
    // The generator compares rates exactly: these must be the quotients, not
    // rounded decimals.
    case kTag2398:
        return 24000.0f / 1001.0f;
    case kTag2997:
        return 30000.0f / 1001.0f;
    default:
        return std::nullopt;
    }
}

// Why an export of the journal ended without a document, in words: the
// journal cannot be opened, the "In progress" folder cannot be written, or
// the journal is no session the export can lay out.
static std::string _export_failure(const std::string &journal) {
    // The job gives no reason, so the causes are tested here after the event, one by one: the last
    // message is reached by elimination, once the journal opens and the folder takes a file.
    const std::string name = cwu_path_basename(journal.c_str());
    // O_NONBLOCK keeps open() from waiting for a writer if the path is a FIFO; this runs on the
    // window's thread, which would freeze.
    const int fd = open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "Not exported: the journal " + name + " cannot be read (" + std::strerror(errno) +
               ").";
    }
    close(fd);
    char dir[1024 + 16];
    if (mlib_in_progress_dir(dir, sizeof dir) < 0) {
        return "Not exported: the folder \"" + MediaLibraryW::mediaDir() +
               "/In progress\" is not a folder this user can write into.";
    }
    // mkstemp() writes the chosen name over the six X's in place, so it needs this writable copy,
    // and unlink() below then removes the right file. Creating a real file also catches what
    // permission bits do not show, such as a read-only mount.
    std::string probe = std::string(dir) + "/.export-check-XXXXXX";
    const int written = mkstemp(probe.data());
    if (written < 0) {
        return "Not exported: the folder \"" + std::string(dir) + "\" cannot be written (" +
               std::strerror(errno) + ").";
    }
    close(written);
    unlink(probe.c_str());
    return "Not exported: the journal " + name +
           " cannot be read as a session (no start time, or not a journal).";
}

// The effect-map table: the column "media" shows the Kelvoran side, the other
// the editor's.
class FCPXViewController::EffectMap : public QAbstractTableModel {
  public:
    // Keeps a reference to the pane's vector, not a copy: the rows follow the vector, and the view
    // learns of a change through reload().
    explicit EffectMap(const std::vector<FxMapItem> &items, QObject *parent)
        : QAbstractTableModel(parent), _items(items) {}
    int rowCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(_items.size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole || index.row() >= static_cast<int>(_items.size())) {
            return {};
        }
        const FxMapItem &item = _items[static_cast<size_t>(index.row())];
        return QString::fromStdString(index.column() == 0 ? item.fxAmbervox() : item.fxFCPX());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return {};
        }
        return section == 0 ? QStringLiteral("Effect") : QStringLiteral("Final Cut Pro");
    }
    void reload() {
        beginResetModel();
        endResetModel();
    }

  private:
    const std::vector<FxMapItem> &_items;
};

// The pane's registration with the library; it ignores every message.
class FCPXViewController::LibraryObserver : public MediaLibraryDelegateW {
  public:
    void mlibAddGroup(const _mlib_media *) override {}
    void mlibRemoveGroup(const _mlib_media *) override {}
    void mlibRenameGroup(const _mlib_media *, const _mlib_media *) override {}
    void mlibAddMedia(const _mlib_media *) override {}
    void mlibRemoveMedia(const _mlib_media *) override {}
    void mlibRenameMedia(const _mlib_media *) override {}
};

FCPXViewController::FCPXViewController(MediaLibraryW &library, FCPXGeneratorFactory factory,
                                       QWidget *parent)
    : QWidget(parent), _mediaLib(library), _fpsPopUpMenu(new QComboBox(this)),
      _table(new QTableView(this)), _factory(std::move(factory)),
      _effectMap(new EffectMap(_itemList, this)), _observer(std::make_shared<LibraryObserver>()),
      _transfer(new QPushButton(QStringLiteral("Export to Final Cut Pro"), this)),
      _status(new QLabel(this)), _exportWatch(new QTimer(this)) {
    setObjectName(QStringLiteral("FCPXViewController"));
    _fpsPopUpMenu->setObjectName(QStringLiteral("fpsPopUpMenu"));
    _table->setObjectName(QStringLiteral("table"));
    _transfer->setObjectName(QStringLiteral("transfer"));
    for (const FpsItem &item : kFpsItems) {
        // The tag travels as the item's user data, which selectItemWithTag() searches and
        // selectedTag() reads, so neither depends on the title or the position.
        _fpsPopUpMenu->addItem(QString::fromUtf8(item.title), item.tag);
    }
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Frame rate:"), this));
    row->addWidget(_fpsPopUpMenu);
    row->addStretch(1);
    row->addWidget(_transfer);
    auto *column = new QVBoxLayout(this);
    column->addLayout(row);
    _status->setObjectName(QStringLiteral("status"));
    _status->setWordWrap(true);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_status);
    column->addWidget(_table, 1);
    _exportWatch->setInterval(kExportPollMs);
    // The timer fires on the window's thread, so the job needs no way to call back into the
    // widgets.
    connect(_exportWatch, &QTimer::timeout, this, &FCPXViewController::_exportProgress);
    _table->horizontalHeader()->setStretchLastSection(true);
    _table->verticalHeader()->hide();
    connect(_transfer, &QPushButton::clicked, this, &FCPXViewController::transferAction);
    resize(width(), kPaneHeight);
    _awakeFromNib();
}

// Takes the observer off the library while the label and model that setGroup() touches still
// exist; Qt deletes child objects later, in the base class destructor.
FCPXViewController::~FCPXViewController() { setGroup(nullptr); }

void FCPXViewController::_awakeFromNib() {
    clean();
    _table->setModel(_effectMap);
    _effectMap->reload();
    // Without this the pop-up would stay on its first item, 23.976 fps.
    selectItemWithTag(kDefaultTag);
}

void FCPXViewController::clean() {
    _itemList.clear();
    _effectMap->reload();
}

void FCPXViewController::setGroup(std::shared_ptr<MediaGroup> group) {
    // A set _group also records that the observer is registered, so it must be tested before it is
    // replaced.
    if (_group) {
        _mediaLib.removeDelegate(_observer.get(), false);
    }
    clean();
    _status->clear();
    _group = std::move(group);
    if (_group) {
        _mediaLib.addDelegate(_observer, true);
    }
}

QString FCPXViewController::statusText() const { return _status->text(); }

// An export that ended without writing its document says why.
void FCPXViewController::_exportProgress() {
    if (!_fcpxGen) {
        _exportWatch->stop();
        return;
    }
    // A job that keeps the base class's finished() returns here at each tick, until the next
    // transferAction() stops the timer.
    if (!_fcpxGen->finished()) {
        return;
    }
    _exportWatch->stop();
    if (_fcpxGen->documentPath().empty()) {
        _status->setText(QString::fromStdString(_export_failure(_exportJournal)));
    }
}

bool FCPXViewController::selectItemWithTag(int tag) {
    const int index = _fpsPopUpMenu->findData(tag);
    if (index < 0) {
        return false;
    }
    _fpsPopUpMenu->setCurrentIndex(index);
    return true;
}

int FCPXViewController::selectedTag() const {
    const QVariant data = _fpsPopUpMenu->currentData();
    // With nothing selected the answer is -1, which is no tag: FCPXFrameRateForTag() gives no rate
    // for it and transferAction() starts nothing.
    return data.isValid() ? data.toInt() : -1;
}

void FCPXViewController::transferAction() {
    // The running export is told to stop before any check, so the request goes out even when no
    // new one can start. stop() does not wait, so the old job may still be winding down beside the
    // new one.
    if (_fcpxGen) {
        _fcpxGen->stop();
    }
    _exportWatch->stop();
    _status->clear();
    if (!_group) {
        return;
    }
    const std::optional<float> fps = FCPXFrameRateForTag(selectedTag());
    if (!fps) {
        return;
    }
    const _mlib_media *journal = _mediaLib.mediaWithMID(_group->gid());
    if (journal == nullptr || journal->z.path == nullptr) {
        _status->setText(QString::fromStdString("Not exported: the session " + _group->gid() +
                                                " has no journal in the media folder."));
        return;
    }
    std::shared_ptr<FCPXExportJob> generator = _factory ? _factory() : nullptr;
    if (!generator) {
        pbase_log(PBASE_LOG_WARNING, "FCPXViewController", "no exporter available");
        return;
    }
    _fcpxGen = std::move(generator);
    _fcpxGen->setOutputVideoFrameRate(*fps);
    // Copied because the failure text is made later, when the library's entry may have changed or
    // gone.
    _exportJournal = journal->z.path;
    _fcpxGen->startWithJournal(_exportJournal);
    _exportWatch->start();
}
