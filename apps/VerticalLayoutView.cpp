/*
 * Places the direct child widgets one below another at their current heights whenever the
 * container is resized, and sums the same heights into the size hint that a parent layout reads.
 */
#include "VerticalLayoutView.h"

#include <QChildEvent>
#include <QResizeEvent>

namespace {
// The top margin, and the bottom margin that the size hint adds.
constexpr float kTopMargin = 10.0f;
constexpr int kEmptyHeight = 20;
} // namespace

VerticalLayoutView::VerticalLayoutView(QWidget *parent) : QWidget(parent) {}

static QList<QWidget *> _subviews(const QWidget *view) {
    return view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
}

void VerticalLayoutView::resizeSubviewsWithOldSize(QSize) {
    const float width = static_cast<float>(rect().width());
    float y = kTopMargin;
    for (QWidget *child : _subviews(this)) {
        const int h = child->height();
        child->setGeometry(0, static_cast<int>(y), static_cast<int>(width), h);
        // Shown children 30 and 40 high land at y 10 and 40; with the first hidden, both land at
        // 10.
        if (!child->isHidden()) {
            y += static_cast<float>(h);
        }
    }
}

QSize VerticalLayoutView::intrinsicContentSize() const {
    const QList<QWidget *> children = _subviews(this);
    if (children.isEmpty()) {
        return QSize(-1, kEmptyHeight);
    }
    int height = 0;
    for (const QWidget *child : children) {
        height += child->height();
    }
    return QSize(-1, height + kEmptyHeight);
}

void VerticalLayoutView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    resizeSubviewsWithOldSize(event->oldSize());
}

void VerticalLayoutView::childEvent(QChildEvent *event) {
    QWidget::childEvent(event);
    if (event->added() || event->removed()) {
        // Tells a parent layout that the hint is stale; this handler places no child itself, which
        // is left to resizeSubviewsWithOldSize.
        updateGeometry();
    }
}
