/*
 * Checks how a group's files become the rows of the detail pane. The first tests build items from
 * library entries made by hand and look at names, states and order; the pane tests put files into
 * the media folder and read the table. Scans and journal parses finish while the event loop runs,
 * so those tests wait for the rows they expect, and before the library is destroyed they wait
 * until the group's model is gone.
 */
#include "GroupDetailViewController.h"
#include "GroupItemListViewController.h"
#include "MediaItem.h"
#include "MediaWindowController.h"
#include "app_test_support.h"

#include <QTableView>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A library entry as the library would hold it, owned by the test.
struct Entry {
    std::string path, mid;
    _mlib_media media{};
    Entry(const std::string &p, const std::string &m, int32_t type, int32_t angle)
        : path(p), mid(m) {
        // The entry points into this object's own strings, so an Entry must not be copied or
        // moved: the copy's pointers would still lead to the old object.
        media.z.path = path.data();
        media.mid = mid.data();
        media.type = type;
        media.angle = angle;
    }
};

// Reads through the table's model instead of items(), so it checks what is displayed: the name in
// column 0, the state in column 1.
std::vector<std::pair<std::string, std::string>> rows(const GroupItemListViewController &pane) {
    std::vector<std::pair<std::string, std::string>> out;
    QAbstractItemModel *model = pane.table()->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        out.emplace_back(model->data(model->index(r, 0)).toString().toStdString(),
                         model->data(model->index(r, 1)).toString().toStdString());
    }
    return out;
}

} // namespace

TEST(GroupItem, NamesByTypeAndAngle) {
    struct Case {
        int32_t type, angle;
        const char *name;
    };
    // Angle 0 makes types 5 and 6 a "Source"; other angles are numbered as they are, so type 5
    // with angle 3 is "Channel 3". Types 8 and 9 have fixed names, and the remaining types here
    // are "Auxiliary" even with an angle.
    const Case cases[] = {
        {5, 0, "Source"},     {5, 3, "Channel 3"},   {6, 0, "Source"},    {6, 2, "Angle 2"},
        {7, 10, "Angle 10"},  {8, 0, "Journal"},     {9, 0, "Composition"}, {1, 1, "Auxiliary"},
        {2, 0, "Auxiliary"},  {3, 0, "Auxiliary"},   {4, 0, "Auxiliary"},  {10, 0, "Auxiliary"},
        {14, 0, "Auxiliary"},
    };
    for (const Case &c : cases) {
        Entry entry("/media/#x.caf", "x", c.type, c.angle);
        auto asset = std::make_shared<MediaLinkableAsset>("x");
        asset->addWithMedia(&entry.media);
        const GroupItem item(asset, 0);
        EXPECT_EQ(item.name(), c.name) << c.type << " " << c.angle;
        EXPECT_EQ(item.state(), "#x.caf");
        EXPECT_EQ(item.mid(), "x");
    }
}

TEST(GroupItem, AssetWithoutEntryIsMissingAuxiliary) {
    auto asset = std::make_shared<MediaLinkableAsset>("gone");
    const GroupItem item(asset, 0);
    EXPECT_EQ(item.name(), "Auxiliary");
    EXPECT_EQ(item.state(), "[Missing]");
    EXPECT_EQ(item.mid(), "gone");
    // Without an asset the second argument supplies the type: 8 gives "Journal", as it does for an
    // entry of that type.
    const GroupItem placeholder(nullptr, 8);
    EXPECT_EQ(placeholder.name(), "Journal");
    EXPECT_EQ(placeholder.state(), "[Missing]");
    EXPECT_FALSE(placeholder.isStatic());
}

TEST(GroupItem, NumericCompare) {
    struct Case {
        const char *a, *b;
        int order;
    };
    // Runs of digits compare by value: 2 comes before 10, though the character 2 sorts after 1,
    // and 02 equals 2. The last pair, near 10^20, exceeds 64-bit integers, so converting the runs
    // to such integers would not do.
    const Case cases[] = {
        {"Angle 2", "Angle 10", -1}, {"Angle 10", "Angle 2", 1}, {"Angle 2", "Angle 2", 0},
        {"Angle 02", "Angle 2", 0},  {"Angle", "Angle 1", -1},   {"A", "B", -1},
        {"Channel 1", "Angle 1", 1}, {"x99999999999999999999", "x100000000000000000000", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GroupItemNumericCompare(c.a, c.b), c.order) << c.a << " / " << c.b;
    }
}

// A group of three angle files without journal shows the journal placeholder
// first and the angles in numeric order; with the journal the placeholder
// gives way to it.
TEST(GroupItemPane, SelectedGroupShowsItsItems) {
    apptest::app();
    apptest::MediaFolder folder;
    // The stored channel counts from 0 and the shown one from 1, so "9" becomes "Channel 10". By
    // file name #a10 would come before #a2, so the expected rows prove the numeric order.
    for (const auto &[name, channel] : {std::pair{"#a10.caf", "9"}, std::pair{"#a1.caf", "0"},
                                        std::pair{"#a2.caf", "1"}}) {
        ASSERT_TRUE(folder.caf(name, {"AmberVox Group ID=S7", "AmberVox Media Type=source",
                                      std::string("AmberVox Channel=") + channel}));
    }
    MediaLibraryW library(true);
    MediaWindowController window(library);
    window.show();
    ASSERT_TRUE(apptest::waitFor([&] { return window.listVC()->itemList().size() == 1; }));
    window.listVC()->table()->selectRow(0);
    GroupItemListViewController *pane = window.detailVC()->groupItemList();
    ASSERT_NE(pane->group(), nullptr);
    ASSERT_TRUE(apptest::waitFor([&] { return pane->items().size() == 4; }));
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(rows(*pane), (Rows{{"Journal", "[Missing]"},
                                 {"Channel 1", "#a1.caf"},
                                 {"Channel 2", "#a2.caf"},
                                 {"Channel 10", "#a10.caf"}}));
    apptest::screenshot(&window, "group_selected");

    folder.journal("S7.qvjrnl", "S7");
    ASSERT_TRUE(apptest::waitFor([&] { return rows(*pane)[0].second == "S7.qvjrnl"; }));
    // Still 1 + 3 rows: the journal takes over the placeholder's row and adds none.
    EXPECT_EQ(pane->items().size(), 4u);
    EXPECT_EQ(rows(*pane)[0].first, "Journal");

    // The same group again keeps the model; nothing selected empties the
    // table, as it was before the first selection.
    MediaGroupList *model = pane->model();
    window.detailVC()->setGroup(window.detailVC()->group());
    EXPECT_EQ(pane->model(), model);
    EXPECT_TRUE(apptest::releaseGroup(window.detailVC()));
    EXPECT_EQ(pane->model(), nullptr);
    EXPECT_EQ(rows(*pane), Rows{});
    GroupItemListViewController unselected(library);
    EXPECT_EQ(rows(unselected), Rows{});
}

// The diagnostic dump of a journal whose tracks have three, one and no time
// table points prints every track and says "none" where no linear form
// exists.
TEST(GroupItemPane, ShowInfoDumpsTracksWithShortTimeTables) {
    apptest::app();
    apptest::MediaFolder folder;
    // Channel 0 gets three points, one from its start at refts 0 and two from the tref entries;
    // channel 1 has its start alone, and angle 3 has no refts and so no point.
    folder.journal("S9.qvjrnl", "S9",
                   "<mstart channel=\"0\" mid=\"m1\" mts=\"0\" refts=\"0\" live=\"no\"/>"
                   "<mstart channel=\"1\" mid=\"m2\" mts=\"0\" refts=\"0\" live=\"no\"/>"
                   "<mstart angle=\"3\" mid=\"m3\" mts=\"0\" live=\"yes\"/>"
                   "<tref refts=\"1000000\"><m2ref channel=\"0\" format=\"i32\" value=\"-100\"/></tref>"
                   "<tref refts=\"2000000\"><m2ref channel=\"0\" format=\"i32\" value=\"-300\"/></tref>");
    MediaLibraryW library(true);
    GroupItemListViewController pane(library);
    auto group = std::make_shared<MediaGroup>("S9");
    pane.setGroup(group);
    ASSERT_TRUE(apptest::waitFor([&] {
        return !pane.items().empty() && pane.items()[0].state() == "S9.qvjrnl";
    }));
    // Text still in the stdio buffer would otherwise be flushed into the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    pane.showInfo(0);
    // Rows just outside the list, -1 here and the size next, must be tolerated; the test passes
    // them by getting beyond the calls.
    pane.showInfo(-1);
    pane.showInfo(static_cast<int>(pane.items().size()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("track 0: time table:"), std::string::npos) << out;
    EXPECT_NE(out.find("track 0: stats:"), std::string::npos) << out;
    EXPECT_NE(out.find("linearized time table:\nnone"), std::string::npos) << out;
    // The journal's parse keeps the group's model (which holds the library)
    // until its result is back on the main queue: let it end before the
    // library goes.
    const std::weak_ptr<MediaGroupList> model = pane.model()->shared_from_this();
    // The weak pointer has to be taken before this call, since the pane has no model afterwards.
    pane.setGroup(nullptr);
    EXPECT_TRUE(apptest::waitFor([&] { return model.expired(); }));
}
