// Project handles: reference ownership, fresh track and asset arrays, and the
// journal load over a temporary media library, completed once on the main
// queue; a second load changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "media_folder.h"
#include "xprj_support.h"
#include "xprj_wrappers.h"

using namespace xprj_test;

namespace {

int32_t refs(const void *obj) { return static_cast<const cwu_obj *>(obj)->counter.load(); }

TEST(XPrjWrappers, TransferAdoptsAndRetainKeepsTheCreatorsReference) {
    xprj_track *t = xprj_track_create();
    {
        XPrjTrack kept(t, false);
        EXPECT_EQ(refs(t), 2);
        XPrjTrack copy = kept;
        EXPECT_EQ(refs(t), 3);
        XPrjTrack moved = std::move(copy);
        EXPECT_EQ(refs(t), 3);
    }
    EXPECT_EQ(refs(t), 1);
    {
        XPrjTrack adopted(t, true); // its release destroys the track (ASan sees any leak)
        EXPECT_EQ(refs(t), 1);
        EXPECT_EQ(adopted.ptr(), t);
    }
    XPrjAsset a;
    XPrjElement e;
    EXPECT_EQ(CWUClass{static_cast<cwu_obj *>(a.ptr())->clazz}.name(), xprj_asset_class.name);
    EXPECT_EQ(CWUClass{static_cast<cwu_obj *>(e.ptr())->clazz}.name(), xprj_element_class.name);
}

TEST(XPrjWrappers, EmptyProjectAnswersEmptyArrays) {
    XPrj p;
    EXPECT_TRUE(p.tracks().empty());
    EXPECT_TRUE(p.assets().empty());
    EXPECT_EQ(refs(p.project()), 1);
}

class XPrjLoad : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_dir();
        ASSERT_TRUE(make_medium("#wcam.mov", "movie"));
        ASSERT_TRUE(rescan_library());
    }
};

TEST_F(XPrjLoad, LoadCompletesOnceAndTheHandlesShowTheProject) {
    TempDir dir;
    std::string path = dir.write("j.qvjrnl", journal("<refstart refts=\"0\"/>\n" + live(1, "wcam", 0) +
                                                     live(2, "wgone", 0) + first(input(1)) +
                                                     "<refstop refts=\"" + us(1) + "\"/>\n"));
    int calls = 0;
    int again = 0;
    {
        XPrj p;
        p.loadJournal(path, [&] { calls++; });
        EXPECT_EQ(calls, 0); // never before the call has returned
        // A second load while the first is under way answers at once and
        // leaves the first one's work alone.
        p.loadJournal(path, [&] { again++; });
        ASSERT_TRUE(pdispatch_main_run_until([&] { return calls > 0 && again > 0; }, 60000));
        ASSERT_TRUE(drain_main());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(again, 1);
        EXPECT_EQ(refs(p.project()), 1); // the load gave its reference back

        std::vector<XPrjTrack> tracks = p.tracks();
        std::vector<XPrjAsset> assets = p.assets();
        ASSERT_EQ(tracks.size(), 2u);
        ASSERT_EQ(assets.size(), 2u);
        ASSERT_NE(find_asset(p.project(), "wcam"), nullptr);
        EXPECT_TRUE(find_asset(p.project(), "wcam")->has_video);
        EXPECT_EQ(refs(tracks[0].ptr()), 2);
        std::vector<XPrjTrack> tracks2 = p.tracks();
        EXPECT_EQ(tracks2[0].ptr(), tracks[0].ptr());
        EXPECT_NE(&tracks2[0], &tracks[0]);
        EXPECT_EQ(p.duration(), p.project()->duration);
        EXPECT_GT(p.duration(), 0);

        // A load after the first has finished changes nothing either.
        p.loadJournal(path, [&] { again++; });
        ASSERT_TRUE(pdispatch_main_run_until([&] { return again > 1; }, 60000));
        EXPECT_EQ(p.tracks().size(), 2u);
        EXPECT_EQ(p.assets().size(), 2u);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(XPrjLoad, FileThatIsNoJournalStillCompletesOnce) {
    TempDir dir;
    std::string path = dir.write("not.qvjrnl", "not a journal");
    int calls = 0;
    XPrj p;
    p.loadJournal(path, [&] { calls++; });
    ASSERT_TRUE(pdispatch_main_run_until([&] { return calls > 0; }, 60000));
    ASSERT_TRUE(drain_main());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(p.tracks().empty());
    EXPECT_EQ(refs(p.project()), 1);
}

} // namespace
