/*
 * Checks how a VerticalLayoutView stacks its child widgets: each as wide as the view, at its own
 * height, below a margin of ten pixels. The first two tests use a view that is not shown, and the
 * stacking one calls the layout directly; the last shows the view and waits until the event loop
 * has carried each resize to the child.
 */
#include "VerticalLayoutView.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

TEST(VerticalLayoutView, StacksFromTenAndHiddenChildrenTakeNoRoom) {
    apptest::app();
    VerticalLayoutView view;
    const int heights[] = {30, 50, 40};
    QWidget *children[3];
    for (int i = 0; i < 3; ++i) {
        children[i] = new QWidget(&view);
        children[i]->resize(10, heights[i]);
    }
    children[1]->hide();
    view.resize(320, 400);
    view.resizeSubviewsWithOldSize(QSize());
    EXPECT_EQ(children[0]->geometry(), QRect(0, 10, 320, 30));
    // The hidden child is placed at 10 + 30 = 40 but does not move the position on, so the third
    // child starts at 40 too.
    EXPECT_EQ(children[1]->geometry(), QRect(0, 40, 320, 50));
    EXPECT_EQ(children[2]->geometry(), QRect(0, 40, 320, 40));
    // The hidden child counts in the height, as do both margins.
    EXPECT_EQ(view.intrinsicContentSize(), QSize(-1, 140));
}

TEST(VerticalLayoutView, EmptyViewReportsTwenty) {
    apptest::app();
    VerticalLayoutView view;
    EXPECT_EQ(view.intrinsicContentSize(), QSize(-1, 20));
}

TEST(VerticalLayoutView, ResizeLaysOutAgainAtTheNewWidth) {
    apptest::app();
    VerticalLayoutView view;
    auto *child = new QWidget(&view);
    child->resize(10, 25);
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(apptest::waitFor([&] { return child->width() == 200; }));
    view.resize(500, 100);
    ASSERT_TRUE(apptest::waitFor([&] { return child->width() == 500; }));
    EXPECT_EQ(child->geometry(), QRect(0, 10, 500, 25));
}
