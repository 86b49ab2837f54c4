#include "GroupDetailViewController.h"
#include "MediaListViewController.h"
#include "MediaWindowController.h"
#include "app_test_support.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QTableView>

#include <map>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> shownNames(const MediaListViewController &list) {
    std::vector<std::string> out;
    QAbstractItemModel *model = list.table()->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        out.push_back(model->data(model->index(r, 0)).toString().toStdString());
    }
    return out;
}

std::shared_ptr<MediaListItem> row(const std::string &name) {
    return std::make_shared<MediaListItem>(MediaListItem{name, nullptr});
}

} // namespace

TEST(MediaListRows, SortedCaseSensitivelyByFullNameAndShownWithoutExtension) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    MediaListViewController list(library);
    QAbstractItemModelTester tester(list.table()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    const std::vector<std::vector<std::string>> orders = {
        {"b.mov", "B.mov", "a.mov"}, {"a.mov", "b.mov", "B.mov"}, {"B.mov", "b.mov", "a.mov"}};
    for (const auto &order : orders) {
        while (!list.itemList().empty()) {
            list.removeItem(list.itemList().front());
        }
        for (const auto &name : order) {
            list.addItem(row(name));
        }
        EXPECT_EQ(shownNames(list), (std::vector<std::string>{"B", "a", "b"}));
    }
}

TEST(MediaListRows, EqualNameGoesAfterAndReplaceMovesTheRow) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    MediaListViewController list(library);
    QAbstractItemModelTester tester(list.table()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto first = row("m.mov");
    auto second = row("m.mov");
    list.addItem(row("a.mov"));
    list.addItem(first);
    list.addItem(second);
    list.addItem(row("z.mov"));
    ASSERT_EQ(list.itemList().size(), 4u);
    EXPECT_EQ(list.itemList()[1], first);
    EXPECT_EQ(list.itemList()[2], second);
    // A rename is a removal and an insertion, each a row change of its own.
    list.replaceItem(first, row("zz.mov"));
    EXPECT_EQ(shownNames(list), (std::vector<std::string>{"a", "m", "z", "zz"}));
}

// The order is by UTF-16 code unit, as the platform's text comparison has
// it: a name beyond the basic plane sorts before U+FF21, which its UTF-8
// bytes would not.
TEST(MediaListRows, OrderIsByUtf16CodeUnit) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    MediaListViewController list(library);
    for (const char *name : {"\xEF\xBC\xA1.mov", "z.mov", "\xF0\x9F\x98\x80.mov", "a.mov"}) {
        list.addItem(row(name));
    }
    EXPECT_EQ(shownNames(list),
              (std::vector<std::string>{"a", "z", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
}

TEST(MediaListRows, NamesWithoutExtension) {
    const std::pair<const char *, const char *> cases[] = {
        {"#abc.mov", "#abc"}, {"a.b.mov", "a.b"}, {".DS_Store", ".DS_Store"}, {"noext", "noext"}};
    for (const auto &[name, shown] : cases) {
        EXPECT_EQ(MediaListNameWithoutExtension(name), shown) << name;
    }
}

TEST(MediaListRows, MediaTypeFilter) {
    for (int32_t type = -1; type <= 15; ++type) {
        const bool expected = (type >= 1 && type <= 9 && type != 4);
        EXPECT_EQ(MediaListViewController::mediaTypeFilter(type), expected) << type;
    }
}

// Files put into and taken out of the watched media folder appear and go as
// rows of the window's library list.
TEST(MediaListWindow, FollowsFilesOfTheMediaFolder) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(true);
    MediaWindowController window(library);
    window.show();
    MediaListViewController *list = window.listVC();
    QAbstractItemModelTester tester(list->table()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(list->itemList().empty());

    ASSERT_TRUE(folder.caf("#loose.caf", {}));
    ASSERT_TRUE(folder.caf("#cam1.caf", {"AmberVox Group ID=S1", "AmberVox Media Type=source",
                                         "AmberVox Channel=0"}));
    ASSERT_TRUE(folder.caf("#cam2.caf", {"AmberVox Group ID=S1", "AmberVox Media Type=source",
                                         "AmberVox Channel=1"}));
    ASSERT_TRUE(apptest::waitFor([&] { return list->itemList().size() == 2; }));
    // The group S1 is named after one of its files until its journal comes.
    std::vector<std::string> names = shownNames(*list);
    EXPECT_EQ(names[1], "#loose");
    EXPECT_TRUE(names[0] == "#cam1" || names[0] == "#cam2") << names[0];
    apptest::screenshot(&window, "library_two_rows");

    folder.journal("S1.qvjrnl", "S1");
    ASSERT_TRUE(apptest::waitFor([&] { return shownNames(*list)[1] == "S1"; }));
    EXPECT_EQ(shownNames(*list), (std::vector<std::string>{"#loose", "S1"}));

    ASSERT_EQ(std::remove(folder.path("#loose.caf").c_str()), 0);
    ASSERT_TRUE(apptest::waitFor([&] { return list->itemList().size() == 1; }));
    EXPECT_EQ(shownNames(*list), (std::vector<std::string>{"S1"}));
}

// Selecting a group row shows it in the detail pane; a loose asset clears it
// and clearing the selection keeps what is shown.
TEST(MediaListWindow, SelectionReachesTheDetailPane) {
    apptest::app();
    apptest::MediaFolder folder;
    ASSERT_TRUE(folder.caf("#loose.caf", {}));
    ASSERT_TRUE(folder.caf("#cam1.caf", {"AmberVox Group ID=S1", "AmberVox Media Type=source",
                                         "AmberVox Channel=0"}));
    MediaLibraryW library(true);
    MediaWindowController window(library);
    MediaListViewController *list = window.listVC();
    ASSERT_TRUE(apptest::waitFor([&] { return list->itemList().size() == 2; }));
    const int group_row = shownNames(*list)[0] == "#loose" ? 1 : 0;
    list->table()->selectRow(group_row);
    ASSERT_NE(window.detailVC()->group(), nullptr);
    EXPECT_EQ(window.detailVC()->group()->gid(), "S1");
    const auto shown = window.detailVC()->group();
    // Its journal arrives and renames the row: the pane stays on the group.
    folder.journal("S1.qvjrnl", "S1");
    ASSERT_TRUE(apptest::waitFor(
        [&] { return shownNames(*list) == std::vector<std::string>{"#loose", "S1"}; }));
    EXPECT_EQ(window.detailVC()->group(), shown);
    // The group's model parses the journal; it must be gone before the
    // library goes.
    ASSERT_NE(window.detailVC()->groupItemList()->model(), nullptr);
    const std::weak_ptr<MediaGroupList> model =
        window.detailVC()->groupItemList()->model()->shared_from_this();
    list->table()->selectRow(1);
    EXPECT_EQ(window.detailVC()->group(), shown);
    list->table()->clearSelection();
    EXPECT_EQ(window.detailVC()->group(), shown);
    list->table()->selectRow(0);
    EXPECT_EQ(window.detailVC()->group(), nullptr);
    EXPECT_TRUE(apptest::waitFor([&] { return model.expired(); }));
}

// A change that keeps the name leaves the table alone; a new name replaces
// the row by a removal and an insertion at its new place.
TEST(MediaListRows, ChangeEventsTouchTheTableOnlyForANewName) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    MediaListViewController list(library);
    QAbstractItemModel *model = list.table()->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::string path_a = "/m/#a.mov", path_z = "/m/#z.mov", path_b = "/m/b.mov", mid = "a";
    _mlib_media first{}, moved{}, other{};
    first.z.path = path_a.data();
    first.mid = mid.data();
    moved.z.path = path_z.data();
    moved.mid = mid.data();
    other.z.path = path_b.data();
    other.mid = path_b.data();
    auto asset = std::make_shared<MediaLinkableAsset>("a");
    ASSERT_TRUE(asset->addWithMedia(&first));
    auto neighbour = std::make_shared<MediaLinkableAsset>("b");
    ASSERT_TRUE(neighbour->addWithMedia(&other));
    list.mediaLinkableAssetListDidAddAsset(list.model(), asset);
    list.mediaLinkableAssetListDidAddAsset(list.model(), neighbour);
    EXPECT_EQ(shownNames(list), (std::vector<std::string>{"#a", "b"}));

    int inserted = 0, removed = 0, changed = 0;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    const auto row_before = list.itemList()[0];
    list.mediaLinkableAssetListDidChangeAsset(list.model(), asset);
    EXPECT_EQ(inserted + removed + changed, 0);
    EXPECT_EQ(list.itemList()[0], row_before);

    ASSERT_TRUE(asset->addWithMedia(&moved));
    list.mediaLinkableAssetListDidChangeAsset(list.model(), asset);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(shownNames(list), (std::vector<std::string>{"#z", "b"}));
    EXPECT_EQ(list.itemList()[0]->mediaItem, asset);

    // Events about items without a row change nothing.
    list.mediaLinkableAssetListDidRemoveAsset(list.model(),
                                              std::make_shared<MediaLinkableAsset>("none"));
    list.mediaLinkableAssetListDidRemoveAsset(list.model(), asset);
    EXPECT_EQ(shownNames(list), (std::vector<std::string>{"b"}));
}

// The selection stays the user's when rows go: a removed or renamed
// selected row leaves no row selected and the detail pane as it was (a
// rename is the same group removed and added under its new name); rows that
// go elsewhere leave the selection where it is.
TEST(MediaListWindow, RowsThatGoNeverMoveTheSelection) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    MediaWindowController window(library);
    window.show();
    MediaListViewController *list = window.listVC();
    QAbstractItemModelTester tester(list->table()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // What the table shows selected: the group of the selected row, or none.
    auto selected = [&]() -> std::shared_ptr<MediaItem> {
        const QModelIndexList rows = list->table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? nullptr
                              : list->itemList()[static_cast<size_t>(rows.first().row())]->mediaItem;
    };
    struct Step {
        const char *what;
        const char *gid; // the group whose row goes
        const char *new_name; // renamed to this name, or removed
        const char *selected_after; // "" for no selected row
    };
    const std::vector<std::vector<Step>> cases = {
        {{"rename the selected row", "B", "z.caf", ""}},
        {{"remove the selected row", "B", nullptr, ""}},
        {{"remove the row above", "A", nullptr, "B"},
         {"remove the row below", "C", nullptr, "B"},
         {"rename a row past it", "D", "zz.caf", "B"}},
        {{"the session's rows go one by one", "B", nullptr, ""},
         {"", "C", nullptr, ""},
         {"", "D", nullptr, ""},
         {"", "A", nullptr, ""}},
    };
    for (const auto &steps : cases) {
        while (!list->itemList().empty()) {
            list->removeItem(list->itemList().front());
        }
        window.detailVC()->setGroup(nullptr);
        std::map<std::string, std::shared_ptr<MediaGroup>> groups;
        for (const char *gid : {"A", "B", "C", "D"}) {
            groups[gid] = std::make_shared<MediaGroup>(gid);
            list->addItem(std::make_shared<MediaListItem>(
                MediaListItem{std::string(1, static_cast<char>(gid[0] + 32)) + ".caf", groups[gid]}));
        }
        list->table()->selectRow(1);
        ASSERT_EQ(selected(), groups["B"]);
        ASSERT_EQ(window.detailVC()->group(), groups["B"]);
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            const auto row = list->itemByMediaItem(groups[step.gid].get());
            ASSERT_NE(row, nullptr);
            if (step.new_name != nullptr) {
                list->replaceItem(row, std::make_shared<MediaListItem>(
                                           MediaListItem{step.new_name, groups[step.gid]}));
            } else {
                list->removeItem(row);
            }
            EXPECT_EQ(selected(), *step.selected_after ? groups[step.selected_after] : nullptr);
            EXPECT_EQ(window.detailVC()->group(), groups["B"]);
        }
    }
}
