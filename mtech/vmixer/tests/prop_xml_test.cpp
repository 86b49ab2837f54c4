/*
 * Writes property values and definitions as XML and reads them back through the libxml2 reader.
 * Written text is compared exactly or handed to xmllint and an XPath query, so writer and reader
 * are not only checked against each other. A value of the wrong kind resets the slot to the
 * default and still counts as read, whereas a cut text or a misplaced reader is an error. Each
 * read must leave the reader at the element's end, so that the next one can follow.
 */
#include "vmixer_test_util.h"
#include "vprop.h"
#include "vres_image_def.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

using vmix_test::reader;
using vmix_test::written;

namespace {
// The default is all zero bits, or null for an object, unless the test sets another.
vprop_def def_of(int32_t type) {
    vprop_def def{};
    def.prop_id = -1;
    def.type_id = type;
    def.name = "p";
    return def;
}

// A null prefix gives the bare element. Any other prefix, even an empty one, is written in front
// and also adds a line break at the end.
std::string write_value(const vprop_def &def, const void *slot, const char *prefix = nullptr) {
    return written([&](FILE *f) { vprop_xml_write_value(f, prefix, &def, slot); });
}

// Reads the first element of the text into the slot; returns the result and
// checks that the reader stands on the element's end afterwards.
int read_value(const std::string &xml, const vprop_def &def, void *slot) {
    // The extra element shows whether the reader consumed the value together with its children and
    // nothing more.
    reader r("<v>" + xml + "<after/></v>");
    EXPECT_TRUE(r.next_element());
    int rc = vprop_xml_read_value(r, &def, slot);
    // After an error the position is not checked.
    if (rc == 1) {
        EXPECT_TRUE(r.next_element());
        EXPECT_EQ(r.name(), "after") << xml;
    }
    return rc;
}
} // namespace

TEST(PropertyXml, WritesTheExactForms) {
    vprop_def b = def_of(VPROP_T_BOOL), i = def_of(VPROP_T_INT32), f = def_of(VPROP_T_FLOAT32);
    int32_t t = 1, n = -5;
    float x = 0.5f, big = 1234567.0f;
    EXPECT_EQ(write_value(b, &t), "<true/>");
    EXPECT_EQ(write_value(b, &t, "\t"), "\t<true/>\n");
    EXPECT_EQ(write_value(i, &n, "  "), "  <integer>-5</integer>\n");
    EXPECT_EQ(write_value(f, &x), "<real>0.5</real>");
    // The same text as C printf %g (coreutils printf is the oracle).
    EXPECT_EQ(write_value(f, &big),
              "<real>" + kv_run_capture("LC_ALL=C printf '%g' 1234567") + "</real>");
    vprop_def s = def_of(VPROP_T_STRING);
    cwu_string *none = nullptr;
    EXPECT_EQ(write_value(s, &none), "<null/>");
    cwu_string *text = cwu_string_create("a<b");
    EXPECT_EQ(write_value(s, &text), "<string>a&lt;b</string>");
    cwu_obj_release(text);
}

TEST(PropertyXml, EscapedTextsReadBackThroughXmllint) {
    // The carriage return is the hard one: an XML parser turns a bare one into a line feed, so it
    // survives only as a character reference.
    const char *texts[] = {"a<b", "Tom & Jerry", "line1\nline2\r", "quote \" and 'apos'", "x > y", "tab\there"};
    vprop_def s = def_of(VPROP_T_STRING);
    vprop_def img = def_of(VPROP_T_IMAGE_DEF);
    for (const char *t : texts) {
        cwu_string *str = cwu_string_create(t);
        std::string doc = "<v>" + write_value(s, &str) + "</v>";
        std::string errors;
        // An independent parser judges the text first; only then is it given to the reader under
        // test.
        ASSERT_TRUE(vmix_test::xmllint_ok(doc, &errors)) << doc << errors;
        EXPECT_EQ(vmix_test::xpath_string(doc, "//string"), t);
        cwu_string *back = nullptr;
        ASSERT_EQ(read_value(write_value(s, &str), s, &back), 1);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->str, t);
        vprop_release(&s, &back);
        cwu_obj_release(str);

        // An image URL is an attribute: quotes, tabs and line breaks too.
        vres_image_def *d = vres_image_def_create();
        // Parsers turn bare tabs and line breaks in an attribute into spaces, so these must be
        // escaped here although they need not be in element text.
        vres_image_def_set_url(d, t);
        doc = "<v>" + write_value(img, &d) + "</v>";
        ASSERT_TRUE(vmix_test::xmllint_ok(doc, &errors)) << doc << errors;
        EXPECT_EQ(vmix_test::xpath_string(doc, "//image/@src"), t);
        vres_image_def *again = nullptr;
        ASSERT_EQ(read_value(write_value(img, &d), img, &again), 1);
        ASSERT_NE(again, nullptr);
        EXPECT_STREQ(again->url->str, t);
        // A definition that comes from XML can no longer be changed.
        EXPECT_FALSE(again->z.is_mutable);
        vprop_release(&img, &again);
        cwu_obj_release(d);
    }
}

// Hexadecimal, signs and surrounding blanks are accepted, and a number too large keeps its low 32
// bits: 0xFFFFFFFF becomes -1 and 99999999999 becomes 1215752191. An empty element or one of
// another kind gives the default 77.
TEST(PropertyXml, ReadsIntegersAndFloats) {
    vprop_def i = def_of(VPROP_T_INT32);
    i.default_value.i = 77;
    struct row {
        const char *xml;
        int32_t want;
    } rows[] = {{"<integer>0x1F</integer>", 31},
                {"<integer>-5</integer>", -5},
                {"<int32>12</int32>", 12},
                {"<integer>0xFFFFFFFF</integer>", -1},
                {"<integer>99999999999</integer>", int32_t(99999999999LL & 0xffffffff)},
                {"<integer> 42 </integer>", 42},
                {"<integer/>", 77},
                {"<real>3</real>", 77},
                {"<true/>", 77}};
    for (const row &r : rows) {
        // Neither a wanted value nor the default, so a slot left untouched is noticed.
        int32_t v = 1;
        EXPECT_EQ(read_value(r.xml, i, &v), 1) << r.xml;
        EXPECT_EQ(v, r.want) << r.xml;
    }
    vprop_def f = def_of(VPROP_T_FLOAT32);
    f.default_value.f = 2.5f;
    float v = 0;
    EXPECT_EQ(read_value("<float32>0.25</float32>", f, &v), 1);
    EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(read_value("<integer>3<b>x</b></integer>", f, &v), 1); // unexpected: default
    EXPECT_EQ(v, 2.5f);
}

TEST(PropertyXml, ReadsBooleansStringsAndNull) {
    vprop_def b = def_of(VPROP_T_BOOL);
    b.default_value.b = 1;
    int32_t v = 1;
    EXPECT_EQ(read_value("<false/>", b, &v), 1);
    EXPECT_EQ(v, 0);
    // A string is no boolean, so the slot goes from 0 back to its default of 1.
    EXPECT_EQ(read_value("<string>x</string>", b, &v), 1);
    EXPECT_EQ(v, 1);

    vprop_def s = def_of(VPROP_T_STRING);
    // Starts filled, so reading null has to release the old string as well as clear the slot.
    cwu_string *slot = cwu_string_create("old");
    EXPECT_EQ(read_value("<null/>", s, &slot), 1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(write_value(s, &slot, ""), "<null/>\n");
    EXPECT_EQ(read_value("<string>new &amp; more</string>", s, &slot), 1);
    EXPECT_STREQ(slot->str, "new & more");
    EXPECT_EQ(read_value("<string></string>", s, &slot), 1);
    EXPECT_EQ(slot, nullptr); // no text: the default (none)
    vprop_release(&s, &slot);
}

TEST(PropertyXml, ReaderErrorsAndPositions) {
    vprop_def i = def_of(VPROP_T_INT32);
    int32_t v = 0;
    // The reader stands on text, not on an element, which is an error and not a case for the
    // default.
    reader r("<v>text</v>");
    ASSERT_TRUE(cwu_libxml2_read(r) == 1); // the text node
    EXPECT_EQ(vprop_xml_read_value(r, &i, &v), -1);
    // The text ends inside the element, so no value can be completed.
    reader cut("<v><integer>12");
    ASSERT_TRUE(cut.next_element());
    EXPECT_LE(vprop_xml_read_value(cut, &i, &v), 0);

    // The element readers answer 2 for their element, 1 for another.
    reader e("<v><integer>4</integer><real>1</real><string/><null/></v>");
    ASSERT_TRUE(e.next_element());
    int32_t n = 0;
    EXPECT_EQ(vprop_xml_read_int32(e, &n), 2);
    EXPECT_EQ(n, 4);
    ASSERT_TRUE(e.next_element());
    // For an element of another kind the target keeps its value, here the 4 read before.
    EXPECT_EQ(vprop_xml_read_int32(e, &n), 1);
    EXPECT_EQ(n, 4);
    ASSERT_TRUE(e.next_element());
    // Just a pointer that is not null and is never followed, to show whether the call writes to
    // it.
    cwu_string *s = reinterpret_cast<cwu_string *>(&n); // stays as it is
    EXPECT_EQ(vprop_xml_read_string(e, &s), 1);
    EXPECT_EQ(s, reinterpret_cast<cwu_string *>(&n));
    ASSERT_TRUE(e.next_element());
    // The result is 1 for the empty string as well as for null. What differs is the target: the
    // empty string leaves it alone, null clears it.
    EXPECT_EQ(vprop_xml_read_string(e, &s), 1);
    EXPECT_EQ(s, nullptr);
}

TEST(PropertyXml, ImageWithoutSourceResetsTheDefault) {
    vprop_def img = def_of(VPROP_T_IMAGE_DEF);
    // The slot owns this definition from the start; the first read below has to release it when it
    // resets the slot to null.
    vres_image_def *slot = vres_image_def_create();
    EXPECT_EQ(read_value("<image/>", img, &slot), 1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(read_value("<image src=\"a.png\"><x/></image>", img, &slot), 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->z.z.counter.load(), 1); // the slot holds the only reference
    // The new definition replaces the old one, whose only reference was the slot's.
    EXPECT_EQ(read_value("<image src=\"b.png\"/>", img, &slot), 1);
    EXPECT_STREQ(slot->url->str, "b.png");
    vprop_release(&img, &slot);
}

// Numbers are written and read in the C locale whatever the process locale.
TEST(PropertyXml, NumbersIgnoreACommaLocale) {
    // Declared first, so the directory outlives the use of the locale made in it.
    vmix_test::temp_dir dir;
    if (!vmix_test::use_comma_locale(dir)) GTEST_SKIP() << "no comma locale could be made";
    vprop_def f = def_of(VPROP_T_FLOAT32);
    float x = 0.5f, back = 0;
    std::string out = write_value(f, &x);
    int rc = read_value("<real>0.25</real>", f, &back);
    // The comma locale is ended before anything is checked, so it affects neither the failure
    // messages nor the tests that follow.
    vmix_test::end_comma_locale();
    EXPECT_EQ(out, "<real>0.5</real>");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(back, 0.25f);
}

namespace {
// The definition belongs to the caller, who destroys it with vprop_def_destroy. It is null when
// none was kept, which can happen with rc 1 too.
struct propdef_result {
    int rc;
    vprop_def *def;
};
propdef_result read_propdef(const std::string &xml) {
    reader r(xml);
    propdef_result out{0, nullptr};
    out.rc = vprop_def_xml_read(r, &out.def);
    return out;
}
} // namespace

TEST(PropertyDefinitionXml, ReadsKindsDefaultsAndFormats) {
    propdef_result p = read_propdef("<propdef name=\"x\" type=\"float32\"><key>default</key><real>0.3</real>"
                                    "<format name=\"linear_range\"><key>min</key><real>-1</real>"
                                    "<key>max</key><real>2</real></format></propdef>");
    ASSERT_EQ(p.rc, 1);
    ASSERT_NE(p.def, nullptr);
    EXPECT_STREQ(p.def->name, "x");
    EXPECT_EQ(p.def->type_id, VPROP_T_FLOAT32);
    EXPECT_EQ(p.def->prop_id, -1);
    // The flags a definition gets when its XML names none.
    EXPECT_EQ(p.def->flags, VPROP_F_KEY | VPROP_F_EDITOR);
    EXPECT_EQ(p.def->default_value.f, 0.3f);
    ASSERT_EQ(p.def->fmt_id, VPROP_FMT_LINEAR_RANGE);
    const vprop_range *range = static_cast<const vprop_range *>(p.def->fmt_data);
    EXPECT_EQ(range->min.f, -1.0f);
    EXPECT_EQ(range->max.f, 2.0f);
    EXPECT_EQ(range->label, nullptr);
    vprop_def_destroy(p.def);

    // The format may come before the default. A bound that is left out is zero, and a bound may be
    // written in hexadecimal, so 0x10 reads as 16.
    p = read_propdef("<propdef name=\"n\" type=\"int32\"><format name=\"linear_range\"><key>max</key>"
                     "<integer>0x10</integer></format><key>default</key><integer>3</integer></propdef>");
    ASSERT_NE(p.def, nullptr);
    range = static_cast<const vprop_range *>(p.def->fmt_data);
    EXPECT_EQ(range->min.i, 0);
    EXPECT_EQ(range->max.i, 16);
    EXPECT_EQ(p.def->default_value.i, 3);
    vprop_def_destroy(p.def);

    struct fmt_row {
        const char *xml;
        int32_t fmt;
    } fmts[] = {{"<format name=\"direction\"/>", VPROP_FMT_DIRECTION},
                {"<format name=\"color\"><x/></format>", VPROP_FMT_COLOR},
                {"<format name=\"other\"/>", VPROP_FMT_NONE},
                {"<format/>", VPROP_FMT_NONE}};
    for (const fmt_row &f : fmts) {
        p = read_propdef(std::string("<propdef name=\"d\" type=\"float32\">") + f.xml + "</propdef>");
        ASSERT_NE(p.def, nullptr) << f.xml;
        EXPECT_EQ(p.def->fmt_id, f.fmt) << f.xml;
        EXPECT_EQ(p.def->fmt_data, nullptr);
        vprop_def_destroy(p.def);
    }
}

// The last default wins, and a key other than default is skipped along with its value.
TEST(PropertyDefinitionXml, StringDefaultsReplaceAndRelease) {
    // Under the sanitizer a leaked first default fails the run.
    propdef_result p = read_propdef("<propdef name=\"t\" type=\"string\"><key>default</key><string>one</string>"
                                    "<key>default</key><string>two</string><key>other</key><string>x</string>"
                                    "</propdef>");
    ASSERT_NE(p.def, nullptr);
    EXPECT_STREQ(p.def->default_value.s->str, "two");
    vprop_def_destroy(p.def);
    // A later null replaces the string as well, leaving no default.
    p = read_propdef("<propdef name=\"t\" type=\"string\"><key>default</key><string>one</string>"
                     "<key>default</key><null/></propdef>");
    ASSERT_NE(p.def, nullptr);
    EXPECT_EQ(p.def->default_value.s, nullptr);
    vprop_def_destroy(p.def);
}

// A property of a kind that is not kept, or one without a name or a type, is skipped: the result
// is 1, as for success, but there is no definition.
TEST(PropertyDefinitionXml, UnkeptKindsAndErrors) {
    const char *skipped[] = {"<propdef name=\"c\" type=\"color\"><key>default</key><integer>1</integer></propdef>",
                             "<propdef type=\"bool\"/>", "<propdef name=\"b\"/>"};
    for (const char *xml : skipped) {
        reader r(std::string("<propdefs>") + xml + "<propdef name=\"next\" type=\"bool\"/></propdefs>");
        ASSERT_TRUE(r.next_element());
        // A marker that is not null, so the null expected below must have been written by the
        // call. It is never followed.
        vprop_def *def = reinterpret_cast<vprop_def *>(1);
        EXPECT_EQ(vprop_def_xml_read(r, &def), 1) << xml;
        EXPECT_EQ(def, nullptr);
        // The skipped element must be consumed whole, children included, or the next definition
        // would not be found here.
        ASSERT_TRUE(r.next_element());
        ASSERT_EQ(vprop_def_xml_read(r, &def), 1);
        ASSERT_NE(def, nullptr);
        EXPECT_STREQ(def->name, "next");
        vprop_def_destroy(def);
    }
    // The text ends after the key. The half-read definition is not handed out, so the caller has
    // nothing to destroy.
    propdef_result cut = read_propdef("<propdef name=\"b\" type=\"bool\"><key>default</key>");
    EXPECT_LE(cut.rc, 0);
    EXPECT_EQ(cut.def, nullptr);
}
