// Filter trees built with the mixer's own makers: classes, input indexes,
// children in order and property values read from the journal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "journal_support.h"
#include "media_project.h"
#include "vmaker.h"
#include "vmaker_def.h"
#include "vmaker_generic.h"
#include "vmaker_input.h"
#include "vmaker_logo.h"

using namespace journal_test;

namespace {

// Loads one small journal into a media project and checks that its filter trees consist of the
// mixer's real maker classes. The test walks the project's video switches in order, from the first
// state on, and compares class, input index, children and transition. float_prop finds a property
// by name and reads its value as a float, which shows that the blob in the journal reached the
// maker.
float float_prop(const vmaker *m, const char *name) {
    int32_t i = vmaker_find_prop(m, name);
    EXPECT_GE(i, 0) << name;
    // A missing property gives -1 after the failed expectation, so the negative index is not used
    // for a lookup.
    return i < 0 ? -1 : *static_cast<const float *>(vmaker_prop_value(m, i));
}

TEST(JournalMakers, TreesAreMadeOfTheMixersMakers) {
    TempDir dir;
    // The crossfade's duration is a blob property: record {id 0, size 4,
    // 0.75f = 0x3f400000} in little-endian hex.
    std::string path = dir.write(
        "j.qvjrnl",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvjrnl version=\"2.0\">\n"
        "<refstart refts=\"0\"/>\n"
        "<first><video><flt name=\"input\" channel=\"3\"/></video></first>\n"
        "<switch refts=\"10\"><video><dest><flt name=\"cockpit\"><inputs>"
        "<flt name=\"input\" channel=\"0\"/><flt name=\"nothing\"/><flt name=\"input\" channel=\"1\"/>"
        "</inputs></flt></dest><tran><flt name=\"crossfade\"><props><pblob>00000000040000000000403f</pblob>"
        "</props></flt></tran></video></switch>\n"
        "<switch refts=\"20\"><video><dest><flt name=\"logo\"><inputs><flt name=\"input\" channel=\"1\"/>"
        "</inputs><props><key>image</key><image src=\"mid:logo1\"/></props></flt></dest></video></switch>\n"
        "<switch refts=\"30\"><video><dest><flt name=\"nothing\"/></dest></video></switch>\n"
        "</qvjrnl>\n");
    ASSERT_TRUE(xmllint_accepts(path));
    mprj *p = mprj_create();
    ASSERT_EQ(mprj_load_journal(p, path.c_str()), 0);
    // The first state and the switches at 10 and 20 make three. The switch at 30 has only
    // "nothing" as its destination, which gives no tree, so it is not counted.
    ASSERT_EQ(p->video_count, 3);
    EXPECT_EQ(p->image_count, 1);

    vmaker_node_def *first = p->video_switches[0].dest;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->owns);
    EXPECT_EQ(first->child_count, 0);
    EXPECT_EQ(first->vmaker->z.clazz, &vmaker_input_class);
    EXPECT_EQ(vmaker_input_get_index(first->vmaker), 3);

    const mprj_video_switch &s1 = p->video_switches[1];
    EXPECT_EQ(s1.refts, 10);
    ASSERT_NE(s1.dest, nullptr);
    EXPECT_EQ(s1.dest->vmaker->z.clazz, &vmaker_generic_class);
    EXPECT_STREQ(s1.dest->vmaker->name, "cockpit");
    EXPECT_EQ(s1.dest->vmaker->kind, VMAKER_KIND_MULTIVIEW);
    ASSERT_EQ(s1.dest->child_count, 2); // "nothing" makes no maker
    EXPECT_EQ(vmaker_input_get_index(s1.dest->children[0]->vmaker), 0);
    // The children close up: channel 1 stood third in the journal but is at index 1.
    EXPECT_EQ(vmaker_input_get_index(s1.dest->children[1]->vmaker), 1);
    ASSERT_NE(s1.tran, nullptr);
    EXPECT_STREQ(s1.tran->vmaker->name, "crossfade");
    EXPECT_FLOAT_EQ(float_prop(s1.tran->vmaker, "duration"), 0.75f);

    const mprj_video_switch &s2 = p->video_switches[2];
    EXPECT_EQ(s2.refts, 20);
    ASSERT_NE(s2.dest, nullptr);
    EXPECT_EQ(s2.dest->vmaker->z.clazz, &vmaker_logo_class);
    EXPECT_TRUE(s2.dest->vmaker->is_overlay);
    ASSERT_EQ(s2.dest->child_count, 1);
    EXPECT_EQ(vmaker_input_get_index(s2.dest->children[0]->vmaker), 1);
    // A switch without a tran element has a null transition.
    EXPECT_EQ(s2.tran, nullptr);
    // The project is released last, because first, s1 and s2 all point into it.
    cwu_obj_release(p);
}

} // namespace
