/*
 * Checks how a maker's property values travel to and from a <props> element. Values go out either
 * as readable key and value pairs or as a hex blob of binary records, and properties still at
 * their defaults are left out. Reading text back stores the values and sets bits in the maker's
 * changed mask, which later commits consume. Hand-written malformed inputs pin down what is
 * skipped, what ends the decoding and what makes the read fail. Two tests build bare makers with
 * their own property definitions, to reach cases the built-in types lack.
 */
#include "vmaker.h"
#include "maker_test_util.h"
#include "vmaker_generic.h"
#include "vmaker_logo.h"
#include "vmixer_test_util.h"
#include "vres_image_def.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using vmix_test::reader;
using vmix_test::written;

using vmix_test::at;
using vmix_test::maker_ref;
using vmix_test::read_props;

namespace {
// The indent goes before both the opening and closing tag, and children get one more tab, so an
// empty indent still leaves a key indented by one tab.
std::string props_of(vmaker *m, const char *indent = "\t\t") {
    return written([&](FILE *f) { m->xml_write_props(m, f, indent); });
}

} // namespace

TEST(MakerProps, DefaultsWriteAnEmptyElement) {
    for (const char *type : {"crossfade", "pinp", "flap", "gen", "image", "logo"}) {
        maker_ref m(type);
        // An untouched maker writes neither a key nor a pblob, but the element itself is still
        // there.
        EXPECT_EQ(props_of(m.m), "\t\t<props>\n\t\t</props>\n") << type;
        EXPECT_FALSE(m.m->is_modified(m.m));
    }
}

TEST(MakerProps, BlobRecordsAreLittleEndianHex) {
    maker_ref m("wipe");
    // A record is a 4-byte id, a 4-byte size and then the value. Here id 2 and size 4 precede 0.5,
    // whose bits 3f000000 come out low byte first as 0000003f.
    at<float>(m.m, "direction") = 0.5f;
    // struct.pack('<iif', 2, 4, 0.5).hex()
    EXPECT_EQ(props_of(m.m, ""), "<props>\n\t<pblob>02000000040000000000003f</pblob>\n</props>\n");
    EXPECT_TRUE(m.m->is_modified(m.m));
    at<float>(m.m, "duration") = 1.0f; // still the default: no record
    at<float>(m.m, "direction") = 1.0f;
    // This call gives the bare hex without the surrounding tags. Only direction has a record, and
    // 1.0 is 3f800000, hence 0000803f.
    EXPECT_EQ(written([&](FILE *f) { vmaker_xml_write_blob(m.m, f); }), "02000000040000000000803f");

    maker_ref flap("flap");
    vprop_float_list &scale = at<vprop_float_list>(flap.m, "scale_lst");
    // Changing one element writes the whole list: id 1c, size 8, then the untouched 1.0 and the
    // new 0.75.
    scale.items[1] = 0.75f;
    EXPECT_EQ(written([&](FILE *f) { vmaker_xml_write_blob(flap.m, f); }),
              "1c000000080000000000803f0000403f");
}

TEST(MakerProps, KeyValuesAreEscapedAndReadBack) {
    maker_ref logo("logo");
    at<float>(logo.m, "x") = -0.25f;
    vres_image_def *img = vres_image_def_create();
    vres_image_def_set_url(img, "res:logo?a=1&b=\"2\"");
    vres_image_def_make_immutable(img);
    // The plain assignment adds no reference, so the slot takes over the one from the create call
    // and the test does not release img.
    at<vres_image_def *>(logo.m, "image") = img;
    std::string out = props_of(logo.m);
    // These properties are written by name instead of in a pblob. y and height are still at their
    // defaults and do not appear.
    EXPECT_EQ(out, "\t\t<props>\n"
                   "\t\t\t<key>x</key>\n"
                   "\t\t\t<real>-0.25</real>\n"
                   "\t\t\t<key>image</key>\n"
                   "\t\t\t<image src=\"res:logo?a=1&amp;b=&quot;2&quot;\" />\n"
                   "\t\t</props>\n");
    ASSERT_TRUE(vmix_test::xmllint_ok(out));

    maker_ref back("logo");
    ASSERT_EQ(read_props(back.m, out), 1);
    EXPECT_EQ(at<float>(back.m, "x"), -0.25f);
    vres_image_def *read_img = at<vres_image_def *>(back.m, "image");
    ASSERT_NE(read_img, nullptr);
    EXPECT_STREQ(read_img->url->str, "res:logo?a=1&b=\"2\"");
    // Reading marks exactly what the text named: x and image are set, while y was absent and stays
    // clear.
    EXPECT_TRUE(vprop_mask_test(&back.m->changed_mask, VMAKER_LOGO_X));
    EXPECT_TRUE(vprop_mask_test(&back.m->changed_mask, VMAKER_LOGO_IMAGE));
    EXPECT_FALSE(vprop_mask_test(&back.m->changed_mask, VMAKER_LOGO_Y));
    // Writing the maker that was read must give the same text again, so nothing is lost or
    // reformatted on the way.
    EXPECT_EQ(props_of(back.m), out);
}

TEST(MakerProps, ReadingRules) {
    struct row {
        const char *xml;
        // 1 means the element was read to its end, even if nothing in it was usable. 0 is the row
        // whose text breaks off inside the value; that partial 45 is not stored.
        int rc;
        float direction; // wipe's direction afterwards
    } rows[] = {
        {"<props/>", 1, 180},
        {"<props></props>", 1, 180},
        {"<props><key>nothing</key><real>3</real><key>direction</key><real>90</real></props>", 1, 90},
        {"<props><key>direction</key></props>", 1, 180},
        {"<props><key>direction</key><integer>5</integer></props>", 1, 180},
        {"<props><other><key>direction</key><real>7</real></other></props>", 1, 180},
        {"<props><pblob>020000000400000000003443</pblob></props>", 1, 180},
        {"<props format=\"hex\">02000000040000000000b442</props>", 1, 90},
        {"<props format=\"hex\"></props>", 1, 180},
        {"<props format=\"hex\"/>", 1, 180},
        {"<props><pblob>0200000004000000</pblob><key>direction</key><real>45</real></props>", 1, 45},
        {"<props><key>direction</key><real>45", 0, 180},
    };
    for (const row &r : rows) {
        // A new maker for each row puts direction back at 180, so a row expecting 180 shows that
        // its input changed nothing.
        maker_ref m("wipe");
        EXPECT_EQ(read_props(m.m, r.xml), r.rc) << r.xml;
        EXPECT_EQ(at<float>(m.m, "direction"), r.direction) << r.xml;
    }
    maker_ref m("wipe");
    reader wrong("<prop/>");
    // A wrong element name or a null reader gives -1, distinct from the 0 of input that breaks
    // off.
    EXPECT_EQ(m.m->xml_read_props(m.m, wrong), -1);
    EXPECT_EQ(m.m->xml_read_props(m.m, nullptr), -1);
}

// The decoder walks the records in order and stops at the first one it cannot trust, keeping what
// it has already stored. In the fourth row duration becomes 2 before the size of -1 ends the walk,
// so direction remains 180. In the fifth, size 16 is claimed with one byte left.
TEST(MakerProps, BlobRecordsAreBoundsChecked) {
    struct row {
        const char *hex;
        float duration, direction;
    } rows[] = {
        {"09000000040000000000803f02000000040000000000b442", 1.0f, 90.0f}, // unknown id skipped
        {"02000000040000", 1.0f, 180.0f},                                  // 7 bytes: no record
        {"0200000008000000000000000000b442", 1.0f, 180.0f},                // size 8 for a float ends it
        {"00000000040000000000004002000000ffffffff", 2.0f, 180.0f},        // negative size ends it
        {"000000000400000000000040020000001000000000", 2.0f, 180.0f},      // size past the end
        {"  00000000040000000000a040zz02000000040000000000b442", 5.0f, 180.0f}, // decoding stops at z
    };
    for (const row &r : rows) {
        maker_ref m("wipe");
        std::string xml = std::string("<props><pblob>") + r.hex + "</pblob></props>";
        // A damaged blob does not fail the read: the result is still 1 and only the remaining
        // records are lost.
        EXPECT_EQ(read_props(m.m, xml), 1) << r.hex;
        EXPECT_EQ(at<float>(m.m, "duration"), r.duration) << r.hex;
        EXPECT_EQ(at<float>(m.m, "direction"), r.direction) << r.hex;
    }
    // A list record sizes the list; below 4 bytes it empties it.
    maker_ref flap("flap");
    // Size 12 gives three floats, 1, 0.5 and 0.25, so the list grows from its default two
    // elements.
    ASSERT_EQ(read_props(flap.m, "<props><pblob>1c0000000c0000000000803f0000003f0000803e</pblob></props>"), 1);
    vprop_float_list &scale = at<vprop_float_list>(flap.m, "scale_lst");
    ASSERT_EQ(scale.count, 3);
    EXPECT_EQ(scale.items[2], 0.25f);
    // Size 2 holds no complete float. The record is still accepted and replaces the three elements
    // with an empty list. scale refers to the live slot, so it shows the change without being
    // fetched again.
    ASSERT_EQ(read_props(flap.m, "<props><pblob>1c0000000200000000ff</pblob></props>"), 1);
    EXPECT_EQ(scale.count, 0);
    EXPECT_EQ(scale.items, nullptr);
}

// Change bits of properties past 31 are their own: nothing aliases.
TEST(MakerProps, ChangedMaskHasABitPerProperty) {
    static vprop_def defs[40];
    static const vprop_def *ptrs[40];
    static std::vector<std::string> names;
    // The vector is static, so names from an earlier run in the same process must go first.
    names.clear();
    for (int i = 0; i < 40; i++)
        names.push_back("p" + std::to_string(i));
    // Names are taken in a second loop because growing the vector can move its strings and leave
    // earlier c_str pointers dangling.
    for (int i = 0; i < 40; i++) {
        defs[i] = vprop_def{};
        defs[i].prop_id = -1;
        defs[i].type_id = VPROP_T_INT32;
        defs[i].flags = VPROP_F_KEY;
        defs[i].name = names[size_t(i)].c_str();
        ptrs[i] = &defs[i];
    }
    vmaker *m = vmaker_create();
    m->name = "many";
    vmaker_prop_group g = {ptrs, 40};
    _vmaker_init_prop_lst(m, &g, 1);
    // p35 and p32 lie beyond a 32-bit word. If their bits wrapped round, they would show up as p3
    // and p0, which the loop below expects to be clear.
    ASSERT_EQ(read_props(m, "<props><key>p35</key><integer>7</integer><key>p32</key><integer>1</integer></props>"), 1);
    EXPECT_EQ(*static_cast<int32_t *>(vmaker_prop_value(m, 35)), 7);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(vprop_mask_test(&m->changed_mask, i), i == 35 || i == 32) << i;
    std::string out = props_of(m, "");
    EXPECT_NE(out.find("<key>p35</key>\n\t<integer>7</integer>"), std::string::npos);
    // The property list was set up by hand on a bare maker, so it is freed by hand before the
    // object is released.
    vmaker_free_prop_lst(m);
    cwu_obj_release(m);
}

TEST(MakerProps, PropertyNamesAreEscapedAsText) {
    static vprop_def def{};
    def.prop_id = -1;
    def.type_id = VPROP_T_STRING;
    def.flags = VPROP_F_KEY;
    def.name = "a<b&c";
    static const vprop_def *ptrs[] = {&def};
    vmaker *m = vmaker_create();
    m->name = "t";
    vmaker_prop_group g = {ptrs, 1};
    _vmaker_init_prop_lst(m, &g, 1);
    *static_cast<cwu_string **>(vmaker_prop_value(m, 0)) = cwu_string_create("v");
    // The name is element content here, so < and & must become entities or the output would not
    // parse.
    std::string out = props_of(m, "");
    EXPECT_EQ(out, "<props>\n\t<key>a&lt;b&amp;c</key>\n\t<string>v</string>\n</props>\n");
    EXPECT_TRUE(vmix_test::xmllint_ok(out));
    vmaker_free_prop_lst(m);
    vmaker *back = vmaker_create();
    back->name = "t";
    _vmaker_init_prop_lst(back, &g, 1);
    // The lookup has to use the unescaped name, since the definition holds a<b&c and the text
    // holds its entities.
    ASSERT_EQ(read_props(back, out), 1);
    EXPECT_STREQ((*static_cast<cwu_string **>(vmaker_prop_value(back, 0)))->str, "v");
    vmaker_free_prop_lst(back);
    cwu_obj_release(back);
    cwu_obj_release(m);
}

TEST(MakerProps, ChangeNotificationsBracketTheReading) {
    // The callbacks are plain function pointers, so the lambdas cannot capture and must count in
    // statics. Those are reset below for repeated runs.
    static int begins, ends;
    begins = ends = 0;
    maker_ref m("wipe");
    m.m->begin_props_change = [](vmaker *) { begins++; };
    m.m->end_props_change = [](vmaker *) { ends++; };
    for (const char *xml : {"<props/>", "<props format=\"hex\">00</props>", "<props><key>x</key></props>"})
        EXPECT_EQ(read_props(m.m, xml), 1);
    // One begin and one end per read, although none of the three inputs changes a property: the
    // first is empty, the second is one byte, too short for a record, and the third names an
    // unknown key without a value.
    EXPECT_EQ(begins, 3);
    EXPECT_EQ(ends, 3);
}
