// The export pane, the lower half of the group detail pane: a frame-rate
// pop-up, an export button and an effect-map table that nothing fills. The
// export finds the selected group's journal in the library (the entry whose
// mid is the group's gid) and starts a generator on it with the chosen rate;
// the generator works on its own queue and reports nothing back.
#pragma once

#include "MediaLibraryW.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MediaGroup;
class QComboBox;
class QLabel;
class QTimer;
class QPushButton;
class QTableView;

// One export as the pane drives it.
class FCPXExportJob {
  public:
    virtual ~FCPXExportJob() = default;
    virtual void setOutputVideoFrameRate(float fps) = 0;
    virtual void startWithJournal(const std::string &journal_path) = 0;
    // Asks a running export to end; does not wait for it.
    virtual void stop() = 0;
    // Whether the export has ended, and the document it wrote (empty when it
    // wrote none). An export that never says it ended is never reported on.
    virtual bool finished() const { return false; }
    virtual std::string documentPath() const { return {}; }
};
// Makes the generator of a new export.
using FCPXGeneratorFactory = std::function<std::shared_ptr<FCPXExportJob>()>;
// The generator of the export module.
FCPXGeneratorFactory FCPXDefaultGeneratorFactory();

// A row of the effect-map table; both sides read "?".
struct FxMapItem {
    std::string fxAmbervox() const { return "?"; }
    std::string fxFCPX() const { return "?"; }
};

// The pop-up's item tags and the rate each gives; none for another tag.
std::optional<float> FCPXFrameRateForTag(int tag);

class FCPXViewController : public QWidget {
    Q_OBJECT
  public:
    explicit FCPXViewController(MediaLibraryW &library,
                                FCPXGeneratorFactory factory = FCPXDefaultGeneratorFactory(),
                                QWidget *parent = nullptr);
    ~FCPXViewController() override;

    void clean();
    // Unregisters from the library for the old group, registers with replay
    // for the new one (the callbacks do nothing).
    void setGroup(std::shared_ptr<MediaGroup> group);
    const std::shared_ptr<MediaGroup> &group() const { return _group; }

    // Selects the pop-up item of the tag; false when there is none.
    bool selectItemWithTag(int tag);
    int selectedTag() const;

    QTableView *table() const { return _table; }
    // What the pane says about the last export: why it wrote nothing, or
    // empty.
    QString statusText() const;
    QComboBox *fpsPopUpMenu() const { return _fpsPopUpMenu; }
    const std::shared_ptr<FCPXExportJob> &currentGenerator() const { return _fcpxGen; }

  public slots:
    void transferAction();

  private:
    class EffectMap;
    class LibraryObserver;

    void _awakeFromNib();
    void _exportProgress();

    MediaLibraryW &_mediaLib;
    std::vector<FxMapItem> _itemList;
    std::shared_ptr<FCPXExportJob> _fcpxGen;
    QComboBox *_fpsPopUpMenu;
    QTableView *_table;
    std::shared_ptr<MediaGroup> _group;
    FCPXGeneratorFactory _factory;
    EffectMap *_effectMap;
    std::shared_ptr<LibraryObserver> _observer;
    QPushButton *_transfer;
    QLabel *_status;
    QTimer *_exportWatch; // polls the running export until it ends
    std::string _exportJournal;
};
