// A container that stacks its child widgets top-down: each child keeps its
// own height and takes the container's full width, starting 10 pixels below
// the top edge. A hidden child still gets its place at the current y but takes
// no room.
#pragma once

#include <QSize>
#include <QWidget>

class VerticalLayoutView : public QWidget {
    Q_OBJECT
  public:
    explicit VerticalLayoutView(QWidget *parent = nullptr);

    // Places the children in their order (old_size is unused, as the layout
    // depends on the current width only).
    void resizeSubviewsWithOldSize(QSize old_size);
    // Width: none of its own (-1); height: the sum of the children's heights
    // (hidden ones included) + 20, or 20 without children.
    QSize intrinsicContentSize() const;

    QSize sizeHint() const override { return intrinsicContentSize(); }
    QSize minimumSizeHint() const override { return intrinsicContentSize(); }

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;
};
