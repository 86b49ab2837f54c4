// Loading a journal into a project (tracks, assets in order of first
// appearance) and the timeline edits.
#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <string>

#include "xprj_support.h"

using namespace xprj_test;

namespace {

// Track 2 names mid "a" again and the first image names "b" again, so neither adds an asset;
// "mid:pic" becomes the third and the "res:" image adds none. Tracks with the same mid share one
// asset object, and an asset's index is its place in the list.
TEST(ProjectModel, AssetsAreDistinctMidsOfTracksThenImages) {
    TempDir dir;
    std::string path = dir.write(
        "j.qvjrnl",
        journal("<refstart refts=\"0\"/>\n<mstart angle=\"1\" mid=\"a\"/>\n<mstart angle=\"2\" mid=\"b\"/>\n"
                "<mstart angle=\"3\" mid=\"a\" live=\"no\" audio=\"no\"/>\n"
                "<first><video><flt name=\"image\"><props><key>image</key><image src=\"mid:b\"/></props></flt>"
                "</video></first>\n"
                "<switch refts=\"5\"><video><dest><flt name=\"image\"><props><key>image</key>"
                "<image src=\"mid:pic\"/></props></flt></dest></video></switch>\n"
                "<switch refts=\"6\"><video><dest><flt name=\"image\"><props><key>image</key>"
                "<image src=\"res:app-icon\"/></props></flt></dest></video></switch>\n"));
    xprj *p = xprj_create();
    ASSERT_EQ(xprj_load_journal(p, path.c_str()), 0);
    ASSERT_EQ(p->tracks->count, 3);
    ASSERT_EQ(p->assets->count, 3);
    const char *mids[] = {"a", "b", "pic"};
    for (int i = 0; i < 3; i++) {
        auto *a = static_cast<xprj_asset *>(p->assets->items[i]);
        EXPECT_STREQ(a->mid, mids[i]);
        EXPECT_EQ(a->index, i);
    }
    auto *t0 = static_cast<xprj_track *>(p->tracks->items[0]);
    auto *t2 = static_cast<xprj_track *>(p->tracks->items[2]);
    EXPECT_EQ(t0->asset, t2->asset);
    EXPECT_EQ(t2->index, 2);
    // Channels count from zero and angles from one, so angle 3 is channel 2.
    EXPECT_EQ(t2->channel, 2);
    EXPECT_FALSE(t2->live);
    EXPECT_FALSE(t2->audio);
    EXPECT_TRUE(t2->video);
    cwu_obj_release(p);
}

// After a failed load the project still has its lists, both empty, and is released as usual.
TEST(ProjectModel, JournalThatCannotBeOpenedIsAnError) {
    xprj *p = xprj_create();
    EXPECT_LT(xprj_load_journal(p, "/nonexistent/kv/j.qvjrnl"), 0);
    EXPECT_EQ(p->tracks->count, 0);
    EXPECT_EQ(p->assets->count, 0);
    cwu_obj_release(p);
}

TEST(ProjectModel, CropMovesInPointsAndDropsWhatLiesOutside) {
    xprj *p = xprj_create();
    xprj_asset *a = xprj_asset_create();
    a->mid = strdup("m");
    // The list keeps its own reference, so the caller's is given up here and the project then owns
    // the element.
    auto add = [&](xprj_element *e, int64_t s, int64_t d) {
        e->start = s;
        e->duration = d;
        cwu_obj_list_add(p->elements, e);
        cwu_obj_release(e);
    };
    xprj_clip *clip = xprj_clip_create();
    // The clip and the camera each hold a reference to the asset, apart from the one the test
    // releases at the end.
    cwu_obj_retain(a);
    clip->asset = a;
    clip->in_point = 1000000;
    add(&clip->z, 8000000, 5000000); // starts 2 s before 10 s
    add(&xprj_solid_create()->z, 0, 4000000); // wholly before 10 s
    xprj_multiview *mv = xprj_multiview_create();
    xprj_camera *cam = xprj_camera_create();
    cwu_obj_retain(a);
    cam->asset = a;
    cam->z.start = 9000000;
    cam->z.duration = 20000000;
    cwu_obj_list_add(mv->children, cam);
    cwu_obj_release(cam);
    add(&mv->z, 9000000, 20000000);
    xprj_crop(p, 10000000, 10000000);
    ASSERT_EQ(p->elements->count, 2);
    // Times are shown in seconds. The clip ran from 8 to 13, so cutting 2 s moves its in-point
    // from 1 to 3 and leaves 3 s. The camera loses 1 s in front and is cut at 20 s, as is the
    // multiview around it: a crop reaches the children too.
    EXPECT_EQ(describe_elements(p), "clip(m,in3)[10+3]; multiview(camera(m,ch0,in1)[10+10])[10+10]");
    xprj_shift(p, 1000000);
    EXPECT_EQ(describe_elements(p), "clip(m,in3)[11+3]; multiview(camera(m,ch0,in1)[11+10])[11+10]");
    // A shift moves the elements one way and the project's start the other.
    EXPECT_EQ(p->start, -1000000);
    cwu_obj_release(a);
    cwu_obj_release(p);
}

// Journals put times anywhere in the 64-bit range: edits at its ends hold
// there instead of overflowing.
TEST(ProjectModel, EditsAtTheEndsOfTheRangeHoldThere) {
    xprj *p = xprj_create();
    xprj_solid *early = xprj_solid_create();
    // Ends at 999, far before the cropped range, so its duration becomes 0 below. The test keeps
    // its own references to all three objects and can read them whatever the crop takes out of the
    // lists.
    early->z.start = INT64_MIN + 1000;
    early->z.duration = INT64_MAX;
    cwu_obj_list_add(p->elements, early);
    xprj_clip *late = xprj_clip_create();
    late->z.start = INT64_MAX - 1000;
    late->z.duration = INT64_MAX;
    late->in_point = INT64_MAX - 5;
    cwu_obj_list_add(p->elements, late);
    xprj_track *t = xprj_track_create();
    t->start = INT64_MIN + 10;
    t->duration = INT64_MAX;
    cwu_obj_list_add(p->tracks, t);
    p->start = INT64_MIN + 3;
    xprj_crop(p, INT64_MAX - 100, INT64_MAX);
    // The track ends before the range.
    EXPECT_EQ(p->tracks->count, 0);
    EXPECT_EQ(late->z.start, INT64_MAX - 100);
    // The start moves forward by 900, which would carry the in-point past the largest value, so it
    // stays there.
    EXPECT_EQ(late->in_point, INT64_MAX);
    EXPECT_EQ(early->z.duration, 0);
    xprj_shift(p, 1000);
    EXPECT_EQ(late->z.start, INT64_MAX);
    // Subtracting 1000 from a start this close to the lowest value stops at that value.
    EXPECT_EQ(p->start, INT64_MIN);
    // INT64_MIN has no positive counterpart, so the start has to be subtracted from directly and
    // not by adding the negated amount: INT64_MIN - INT64_MIN is 0, and INT64_MAX + INT64_MIN is
    // -1.
    xprj_shift(p, INT64_MIN);
    EXPECT_EQ(late->z.start, -1);
    EXPECT_EQ(p->start, 0);
    cwu_obj_release(early);
    cwu_obj_release(late);
    cwu_obj_release(t);
    cwu_obj_release(p);
}

} // namespace
