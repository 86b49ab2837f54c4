#include "MediaWindowController.h"

#include "GroupDetailViewController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSplitter>

namespace {
constexpr int kListMinWidth = 100;
constexpr int kDetailMinWidth = 400;
constexpr int kWindowMinHeight = 200;
constexpr int kInitialListWidth = 260;
constexpr int kInitialWidth = 960;
constexpr int kInitialHeight = 620;
} // namespace

MediaWindowController::MediaWindowController(MediaLibraryW &library, FCPXGeneratorFactory factory,
                                             QWidget *parent)
    : QMainWindow(parent), _splitView(new QSplitter(Qt::Horizontal, this)), _mediaLib(library) {
    setObjectName(QStringLiteral("MediaWindowController"));
    setWindowTitle(QStringLiteral("Kelvoran"));
    _splitView->setObjectName(QStringLiteral("splitView"));
    _splitView->setChildrenCollapsible(false);
    setCentralWidget(_splitView);
    _windowDidLoad(std::move(factory));
    resize(kInitialWidth, kInitialHeight);
    _splitView->setSizes({kInitialListWidth, kInitialWidth - kInitialListWidth});
    splitViewDidResizeSubviews();
    // The list gets its width only when the window is laid out, and a new
    // one whenever the divider moves: the minimum follows each.
    _listVC->installEventFilter(this);
}

bool MediaWindowController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _listVC && event->type() == QEvent::Resize) {
        splitViewDidResizeSubviews();
    }
    return QMainWindow::eventFilter(watched, event);
}

MediaWindowController::~MediaWindowController() {
    // The list pane goes first: it may still hand a selection to the detail.
    delete _listVC;
    _listVC = nullptr;
}

void MediaWindowController::_windowDidLoad(FCPXGeneratorFactory factory) {
    connect(_splitView, &QSplitter::splitterMoved, this,
            [this](int, int) { splitViewDidResizeSubviews(); });
    _listVC = new MediaListViewController(_mediaLib);
    _listVC->setDelegate(this);
    _listVC->setMinimumWidth(kListMinWidth);
    _splitView->addWidget(_listVC);
    auto *fcpx = new FCPXViewController(_mediaLib, std::move(factory));
    _detailVC = new GroupDetailViewController(_mediaLib, fcpx);
    _detailVC->setMinimumWidth(kDetailMinWidth);
    _splitView->addWidget(_detailVC);
    // Only the detail pane takes up a change of the window's width.
    _splitView->setStretchFactor(0, 0);
    _splitView->setStretchFactor(1, 1);
}

void MediaWindowController::mediaListDidSelectGroup(MediaListViewController *,
                                                    std::shared_ptr<MediaGroup> group) {
    _detailVC->setGroup(std::move(group));
}

void MediaWindowController::splitViewDidResizeSubviews() {
    if (_splitView->count() == 0) {
        return;
    }
    const QWidget *first = _splitView->widget(0);
    const int width = (first != nullptr ? first->width() : 0) + kDetailMinWidth;
    setMinimumSize(width, kWindowMinHeight);
}

void MediaWindowController::closeEvent(QCloseEvent *event) {
    // The window stays; the application ends.
    event->ignore();
    QCoreApplication::quit();
}
