// The shape-composition maker: a journal-like template with property
// definitions, shapes, animations, bindings and an editor, evaluated at
// several times against values computed by hand; template lines and their
// write-back (compared with xmllint --c14n); identifiers; property changes
// re-running bindings; stale bindings after a re-layout; snapshots.
#include "vmaker_shape_compo.h"

#include "vshape.h"
#include "vshape_animation.h"
#include "vshape_binding.h"
#include "vshape_rect.h"
#include "vshape_text.h"

#include "vres_text_def.h"
#include "vmixer_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vmix_test::reader;

// The upper-case 8-4-4-4-12 form of a UUID.
bool is_uuid(const std::string &text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); i++) {
        // The dash positions follow from the group lengths: 8, then 8+1+4 = 13, then 18 and 23,
        // with twelve digits left to reach 36.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        // A dash must stand at exactly those four positions. Elsewhere only 0-9 and A-F pass, so
        // lower-case hex digits fail.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// A maker that has read a template text (the first `template` element).
struct maker_ref {
    vmaker_shape_compo *m = vmaker_shape_compo_create();
    // Result of the read done by the constructor: 1 for success, zero or less for a failure. Later
    // calls to read() return their result and do not update it.
    int rc = 0;
    maker_ref() = default;
    explicit maker_ref(const std::string &xml) { rc = read(xml); }
    ~maker_ref() { cwu_obj_release(m); }
    // Skips ahead to the first template element, so the text may wrap it in other elements.
    // Running out of elements gives -100, which keeps a missing template apart from a failed read.
    // It can be called again to load another template into the same maker.
    int read(const std::string &xml) {
        reader r(xml);
        while (r.name() != "template")
            if (!r.next_element()) return -100;
        return m->z.read_template(&m->z, r);
    }
    std::string write(const char *indent = "") {
        return vmix_test::written([&](FILE *f) { m->z.write_template(&m->z, f, indent); });
    }
    // The shape belongs to the current composition. A property change can replace a frozen
    // composition with a copy, so look the shape up again after such a change.
    vshape *shape(const char *name) const { return vshape_compo_find_shape(m->composition, name); }
    vshape_dim dim(int32_t i) const { return m->composition->dimensions.items[i]; }
    // Works only for the name of an existing rectangle: neither the lookup result nor the shape's
    // class is checked.
    uint32_t color(const char *name) const { return reinterpret_cast<vshape_rect *>(shape(name))->color; }
    std::string text(const char *name) const {
        auto *r = reinterpret_cast<vshape_raster *>(shape(name));
        auto *def = reinterpret_cast<vres_text_def *>(r->def);
        return def && def->text ? def->text->str : "<none>";
    }
    // The reader is handed over where it starts, without a search, so the text has to begin with
    // the props element itself.
    int read_props(const std::string &xml) {
        reader r(xml);
        return m->z.xml_read_props(&m->z, r);
    }
};

// Several tests depend on details of this text. The properties are numbered in order: name 0,
// color 1, opacity 2, width 3. The shape's own values "Name", #202020 and 600px are replaced by
// the bindings as soon as the template is read. The identifier "lower-third" must stay the first
// occurrence of that word, because the snapshot test replaces it by search.
const char *const kLowerThird = R"(<flt type="shape-composition">
  <template id="lower-third">
    <shapes>
      <rect id="bar" x="-400px" y="-400px" width="600px" height="160px" color="#202020" alpha="90%"/>
      <text id="title" x="-400px" y="-400px">Name</text>
    </shapes>
    <animations>
      <animation shape="bar" attr="x" phase="in" from="-2000px" easing="easeOutCubic" duration="0.5t"/>
      <animation shape="bar" attr="alpha" phase="in" from="0%" delay="0.5t" duration="0.5t"/>
      <animation shape="title" attr="y" phase="out" to="-1200px" easing="easeInQuad"/>
    </animations>
    <propdefs>
      <propdef name="name" type="string"><key>default</key><string>Jane Doe</string></propdef>
      <propdef name="color" type="int32"><key>default</key><integer>0x3366ccff</integer><format name="color"/></propdef>
      <propdef name="opacity" type="float32"><key>default</key><real>0.5</real></propdef>
      <propdef name="width" type="float32"><key>default</key><real>1200</real></propdef>
    </propdefs>
    <bindings>
      <binding shape="title" attr="content"><getprop name="name"/></binding>
      <binding shape="bar" attr="color"><getprop name="color"/><getprop name="opacity"/><setalpha/><tocolor alpha="true"/></binding>
      <binding shape="bar" attr="width"><getprop name="width"/><todim unit="px"/></binding>
    </bindings>
    <editor>
      <section><header lang="en">Text</header><text prop="name"><title lang="en">Name</title></text></section>
      <section><color prop="color"/><range prop="opacity" min="0.25" max="1"/></section>
    </editor>
    <ftype value="overlay"/>
  </template>
</flt>)";

TEST(ShapeCompoMaker, JournalTemplateEvaluatesAsComputedByHand) {
    maker_ref t(kLowerThird);
    ASSERT_EQ(t.rc, 1);
    vmaker *m = &t.m->z;
    EXPECT_STREQ(m->template_id, "lower-third");
    EXPECT_EQ(m->kind, VMAKER_KIND_OVERLAY);
    EXPECT_TRUE(m->is_overlay);
    ASSERT_EQ(m->prop_count, 4);
    // The index is the position among the propdef elements, counted from zero, so opacity comes
    // third and gets 2.
    EXPECT_EQ(vmaker_find_prop(m, "opacity"), 2);

    // The bindings ran once: the default name, the colour with alpha
    // floor(0.5 x 256) = 128, the width from the property.
    EXPECT_EQ(t.text("title"), "Jane Doe");
    // The colour property 0x3366ccff keeps its red, green and blue bytes, and its alpha byte is
    // replaced by 128, which is 0x80.
    EXPECT_EQ(t.color("bar"), 0x3366CC80u);
    vshape *bar = t.shape("bar");
    int32_t width = reinterpret_cast<vshape_rect *>(bar)->width;
    EXPECT_EQ(t.dim(width).unit, VDIM_UNIT_PX);
    // The template gave the bar 600px. The binding has overwritten the entry in the dimension
    // table, while the index held by the shape still points to it.
    EXPECT_EQ(t.dim(width).value, 1200.0f);

    // Evaluate at 1920 x 1080: one pixel is 2 / 1080 units.
    vshape_compo *c = t.m->composition;
    // There is one float for each dimension, so the indexes stored in the shapes also address this
    // array.
    std::vector<float> values(size_t(c->dimensions.count));
    vshape_compo_resolve_dims(c, vdim_factors_of({1920.0f, 1080.0f}), values.data());
    const float px = 2.0f / 1080.0f;
    EXPECT_FLOAT_EQ(values[size_t(bar->x)], -400.0f * px);
    EXPECT_FLOAT_EQ(values[size_t(bar->alpha)], 0.9f);
    // bar x: easeOutCubic from -2000px to -400px over the first half;
    // bar alpha: linear from 0 to 0.9 over the second half.
    const struct {
        // Neither animation of the bar has an end value, so each one ends at the shape's own
        // value. At t = 0.25 the x animation is halfway through its 0.5t: easeOutCubic gives 1 -
        // 0.5^3 = 0.875, and 0.125 x -2000 + 0.875 x -400 = -600px. At t = 0.75 the delayed alpha
        // is at (0.75 - 0.5) / 0.5 = 0.5, which gives 0.45.
        float t, x, alpha;
    } in[] = {
        {0.0f, -2000.0f * px, 0.0f},
        {0.25f, (0.125f * -2000.0f + 0.875f * -400.0f) * px, 0.0f}, // p 0.5, e 0.875
        {0.5f, -400.0f * px, 0.0f},
        {0.75f, -400.0f * px, 0.45f},
        {1.0f, -400.0f * px, 0.9f},
    };
    for (const auto &e : in) {
        // The animations write into the array they are given. Each row starts from a fresh copy,
        // otherwise the result of one time would become the end value of the next.
        std::vector<float> v = values;
        vshape_compo_apply_animations(c->in_animations, v.data(), int32_t(v.size()), e.t);
        EXPECT_NEAR(v[size_t(bar->x)], e.x, 1e-6f) << "t=" << e.t;
        EXPECT_NEAR(v[size_t(bar->alpha)], e.alpha, 1e-6f) << "t=" << e.t;
    }
    // title y goes out along easeInQuad from -400px to -1200px.
    vshape *title = t.shape("title");
    // This animation has no delay or duration and spans the whole phase. At t = 0.5 easeInQuad
    // gives 0.5^2 = 0.25, so y is 0.75 x -400 + 0.25 x -1200 = -600px.
    const struct {
        float t, y;
    } out[] = {{0.0f, -400.0f * px}, {0.5f, (0.75f * -400.0f + 0.25f * -1200.0f) * px}, {1.0f, -1200.0f * px}};
    for (const auto &e : out) {
        std::vector<float> v = values;
        vshape_compo_apply_animations(c->out_animations, v.data(), int32_t(v.size()), e.t);
        EXPECT_NEAR(v[size_t(title->y)], e.y, 1e-6f) << "t=" << e.t;
    }

    // The editor description.
    vprop_bundle_editor_def *ed = m->editor_def;
    ASSERT_NE(ed, nullptr);
    // The identifier joins the composition type and the template identifier with a colon.
    EXPECT_STREQ(ed->identifier, "shape-composition:lower-third");
    ASSERT_EQ(ed->item_count, 3);
    EXPECT_EQ(ed->items[0].kind, VPROP_EDITOR_TEXT);
    EXPECT_EQ(ed->items[0].section, 0);
    EXPECT_STREQ(ed->items[0].section_header, "Text");
    EXPECT_STREQ(ed->items[0].title, "Name");
    EXPECT_EQ(ed->items[1].kind, VPROP_EDITOR_COLOR);
    EXPECT_EQ(ed->items[1].section, 1);
    // The second section declares no header, and it does not inherit "Text" from the first.
    EXPECT_EQ(ed->items[1].section_header, nullptr);
    EXPECT_EQ(ed->items[2].kind, VPROP_EDITOR_RANGE);
    EXPECT_EQ(ed->items[2].prop_index, 2);
    // A range keeps its min in aux and its max in aux2. Both numbers are exact in binary, so they
    // can be compared without a tolerance.
    EXPECT_EQ(ed->items[2].aux.f, 0.25f);
    EXPECT_EQ(ed->items[2].aux2.f, 1.0f);
}

TEST(ShapeCompoMaker, PropsRerunOnlyTheBindingsThatReadThem) {
    maker_ref t(kLowerThird);
    ASSERT_EQ(t.rc, 1);
    // Freeze, as a snapshot or a filter would; the next change copies.
    vprop_mask mask{};
    vshape_compo_make_immutable(t.m->composition, &mask);
    vprop_mask_free(&mask);
    vshape_compo *frozen = t.m->composition;
    // The next change makes the maker swap in a copy and drop its reference to this composition.
    // Without a reference of its own the test would read freed shapes through frozen and
    // frozen_bar.
    cwu_obj_retain(frozen);
    vshape *frozen_bar = t.shape("bar");
    // Only the index is kept. It is used further down with the copied composition, which works
    // because copying leaves the order of the dimension table alone.
    int32_t width = reinterpret_cast<vshape_rect *>(frozen_bar)->width;

    ASSERT_EQ(t.read_props("<props><key>opacity</key><real>1</real></props>"), 1);
    EXPECT_NE(t.m->composition, frozen);
    EXPECT_EQ(t.color("bar"), 0x3366CCFFu); // alpha 256 clamps to 255
    // The frozen rectangle still has the alpha byte 0x80, so the rerun wrote to a copy of the
    // shape and not through the shared pointer.
    EXPECT_EQ(reinterpret_cast<vshape_rect *>(frozen_bar)->color, 0x3366CC80u);
    EXPECT_EQ(t.shape("title"), vshape_compo_find_shape(frozen, "title")); // not rerun: shared
    EXPECT_EQ(t.dim(width).value, 1200.0f);
    // Running the bindings uses up the change marks. Marks left behind would make the next read
    // rerun bindings whose properties did not change.
    EXPECT_FALSE(vprop_mask_any(&t.m->z.changed_mask));

    // Two properties change in a single read and feed two different shapes, and the entity in the
    // string has to arrive decoded.
    ASSERT_EQ(t.read_props("<props><key>name</key><string>A &amp; B</string>"
                           "<key>width</key><real>12.5</real></props>"),
              1);
    EXPECT_EQ(t.text("title"), "A & B");
    EXPECT_EQ(t.dim(width).value, 12.5f);
    cwu_obj_release(frozen);
}

TEST(ShapeCompoMaker, BindingResults) {
    // Each row runs one binding on a text shape whose content starts as "keep", so "keep" as a
    // result means that the binding wrote nothing. In the first row flag is true, which selects
    // entry 1 of the list, "on". The number 42 lies outside the one-entry list further down, so
    // that binding has no effect.
    const struct {
        const char *binding;
        const char *expect;
    } cases[] = {
        {"<binding shape='t' attr='content'><getprop name='flag'/><toenum><string>off</string>"
         "<string>on</string></toenum></binding>",
         "on"},
        {"<binding shape='t' attr='content'><getprop name='n'/><quote/></binding>", "\"42\""},
        {"<binding shape='t' attr='content'><getprop name='n'/></binding>", "42"},
        {"<binding shape='t' attr='content'><getprop name='f'/></binding>", "0.25"},
        {"<binding shape='t' attr='content'><getprop name='flag'/></binding>", "keep"},
        {"<binding shape='t' attr='content'/>", "keep"},
        {"<binding shape='t'><getprop name='n'/></binding>", "keep"},
        {"<binding shape='t' attr='content'><getprop name='n'/><toenum><string>a</string></toenum></binding>",
         "keep"},
        {"<binding shape='t' attr='content'><getprop name='missing'/><getprop name='n'/></binding>", "42"},
        {"<binding shape='t' attr='content'><getprop name='n'/><getprop name='n'/><getprop name='n'/>"
         "<getprop name='n'/><getprop name='n'/></binding>",
         "keep"},
        {"<binding shape='t' attr='content'><getprop name='none'/></binding>", "<none>"},
    };
    for (const auto &c : cases) {
        // Each row gets a new maker, so no content carries over. The propdefs stand before the
        // bindings, so the defaults are in place when the binding runs.
        maker_ref t(std::string("<template id='x'><shapes><text id='t'>keep</text></shapes><propdefs>"
                                "<propdef name='flag' type='bool'><key>default</key><true/></propdef>"
                                "<propdef name='n' type='int32'><key>default</key><integer>42</integer></propdef>"
                                "<propdef name='f' type='float32'><key>default</key><real>0.25</real></propdef>"
                                "<propdef name='none' type='string'/>"
                                "</propdefs><bindings>") +
                    c.binding + "</bindings></template>");
        ASSERT_EQ(t.rc, 1) << c.binding;
        EXPECT_EQ(t.text("t"), c.expect) << c.binding;
    }
}

TEST(ShapeCompoMaker, BindingsOfAnEarlierLayoutAreDropped) {
    // The first bindings read property 3; the second propdefs leave one
    // property, and the second bindings element runs every binding kept.
    maker_ref t(
        "<template id='x'><shapes><text id='t'>keep</text></shapes>"
        "<propdefs><propdef name='a' type='int32'/><propdef name='b' type='int32'/>"
        "<propdef name='c' type='int32'/><propdef name='d' type='string'><key>default</key><string>old</string>"
        "</propdef></propdefs>"
        "<bindings><binding shape='t' attr='content'><getprop name='d'/></binding></bindings>"
        "<propdefs><propdef name='only' type='int32'><key>default</key><integer>7</integer></propdef></propdefs>"
        "<bindings><binding shape='t' attr='style'><getprop name='only'/><todim unit='px'/></binding></bindings>"
        "</template>");
    ASSERT_EQ(t.rc, 1);
    EXPECT_EQ(t.m->z.prop_count, 1);
    ASSERT_NE(t.m->bindings, nullptr);
    // The first binding is gone because it refers to property 3, which the second set of propdefs
    // no longer has. Running it would index past the single property left.
    EXPECT_EQ(t.m->bindings->count, 1);
    EXPECT_EQ(t.text("t"), "old"); // from the first bindings, before the re-layout
    ASSERT_EQ(t.read_props("<props><key>only</key><integer>9</integer></props>"), 1);
    auto *r = reinterpret_cast<vshape_raster *>(t.shape("t"));
    // The new value 9 passes through todim and becomes "9px", replacing the "7px" written when the
    // template was read.
    EXPECT_STREQ(r->def->style->str, "9px");

    // A second template in the same maker starts with no bindings.
    ASSERT_EQ(t.read("<template id='y'><shapes><text id='t'>new</text></shapes></template>"), 1);
    // Bindings belong to one template. Had the old one survived, the property change below would
    // write a style into a shape of the new composition.
    EXPECT_EQ(t.m->bindings, nullptr);
    EXPECT_EQ(t.m->z.prop_count, 1); // no propdefs: the properties stay
    ASSERT_EQ(t.read_props("<props><key>only</key><integer>10</integer></props>"), 1);
    // The property named only still exists and accepts 10, but nothing is bound to it, so the text
    // stays as the template gave it.
    EXPECT_EQ(t.text("t"), "new");
}

TEST(ShapeCompoMaker, TemplateLinesAreDeindentedAndWrittenBack) {
    maker_ref t("<template id='a'>\n    <shapes>\n      <rect id='r'/>\n    </shapes>\n  \n</template>");
    ASSERT_EQ(t.rc, 1);
    // The line holding only two spaces is dropped, which leaves three.
    ASSERT_EQ(t.m->lines.count, 3);
    EXPECT_STREQ(t.m->lines.lines[0], "<shapes>");
    // The indentation common to the lines, four spaces, is removed, so the rect keeps 6 - 4 = 2.
    // The single quotes of the source come back as double quotes.
    EXPECT_STREQ(t.m->lines.lines[1], "  <rect id=\"r\"/>");
    EXPECT_STREQ(t.m->lines.lines[2], "</shapes>");
    EXPECT_TRUE(t.m->z.has_template(&t.m->z));
    // The given indent goes in front of every line, and the template's content gets one more tab
    // after it. The relative indentation of the stored lines follows that tab.
    EXPECT_EQ(t.write("  "), "  <template id=\"a\">\n  \t<shapes>\n  \t  <rect id=\"r\"/>\n  \t</shapes>\n"
                             "  </template>\n");

    maker_ref fresh;
    EXPECT_FALSE(fresh.m->z.has_template(&fresh.m->z));
    // A maker that has read no template writes nothing at all, not even an empty element.
    EXPECT_EQ(fresh.write(), "");
    maker_ref blank("<template id='b'>\n   \n</template>");
    // Reading succeeds here even though nothing is kept. A result of 1 therefore does not imply
    // that has_template is true.
    EXPECT_EQ(blank.rc, 1);
    EXPECT_FALSE(blank.m->z.has_template(&blank.m->z));
    maker_ref empty("<template id='c'/>");
    EXPECT_EQ(empty.rc, 1);
    EXPECT_FALSE(empty.m->z.has_template(&empty.m->z));
}

TEST(ShapeCompoMaker, WriteReadWriteIsCanonicallyEqual) {
    std::string original(kLowerThird);
    maker_ref first(original);
    ASSERT_EQ(first.rc, 1);
    std::string written = first.write("\t");
    ASSERT_TRUE(vmix_test::xmllint_ok(written));
    maker_ref second(written);
    ASSERT_EQ(second.rc, 1);
    std::string again = second.write("\t");
    // Only the template element is written back, so the part between "<template" and "</flt>" is
    // cut out of the wrapper before comparing.
    std::string c_orig = vmix_test::c14n(original.substr(original.find("<template"),
                                                          original.find("</flt>") - original.find("<template")));
    std::string c_first = vmix_test::c14n(written);
    // Two empty strings would compare equal, so the check below means something only if the
    // canonical form was really produced.
    ASSERT_FALSE(c_first.empty());
    EXPECT_EQ(c_first, c_orig);
    EXPECT_EQ(vmix_test::c14n(again), c_first);
    // This is stricter than the canonical comparison: reading the written text and writing it
    // again gives the same bytes, so repeated saving does not drift.
    EXPECT_EQ(again, written);
    EXPECT_EQ(second.m->z.prop_count, 4);
    EXPECT_EQ(second.text("title"), "Jane Doe");
}

TEST(ShapeCompoMaker, IdentifiersAndReferences) {
    maker_ref t("<template><shapes><rect id='r'/></shapes></template>");
    ASSERT_EQ(t.rc, 1);
    // Copied into a string of its own, since the next read replaces the identifier held by the
    // maker.
    std::string first = t.m->z.template_id;
    EXPECT_TRUE(is_uuid(first)) << first;
    ASSERT_EQ(t.read("<template><shapes><rect id='r'/></shapes></template>"), 1);
    EXPECT_TRUE(is_uuid(t.m->z.template_id));
    // A template without an id gets a new identifier on each read, even when its text is the same.
    EXPECT_NE(first, t.m->z.template_id);

    maker_ref ref("<flt><template ref='lower-third'><shapes><rect id='r'/></shapes></template><after/></flt>");
    ASSERT_EQ(ref.rc, 1);
    // A template with a ref instead of an id succeeds too, but the referenced name is not taken
    // over as the maker's identifier.
    EXPECT_TRUE(is_uuid(ref.m->z.template_id));
    EXPECT_FALSE(ref.m->z.has_template(&ref.m->z));
    // The shapes inside a referencing template are skipped, so the composition stays empty despite
    // the rect in the text.
    EXPECT_EQ(ref.m->composition->shapes->count, 0);

    // An identifier that needs escaping is written as well-formed XML.
    maker_ref odd("<template id='a&amp;b&quot;&lt;c'><shapes/></template>");
    ASSERT_EQ(odd.rc, 1);
    std::string out = odd.write();
    EXPECT_TRUE(vmix_test::xmllint_ok(out)) << out;
    // The escapes are undone when the attribute is read back, which shows that the quote, the
    // ampersand and the angle bracket survive as plain characters.
    EXPECT_EQ(vmix_test::xpath_string(out, "/template/@id"), "a&b\"<c");
}

TEST(ShapeCompoMaker, ReaderErrorsEndTheTemplate) {
    // Each text breaks off inside a different nested element, so the failure has to travel up
    // through every level of reading instead of being taken for the end of a list.
    const char *bad[] = {
        "<template id='a'><shapes><rect id='r'>",
        "<template id='a'><propdefs><propdef name='x' type='int32'><key>default</key>",
        "<template id='a'><bindings><binding shape='t' attr='x'><toenum><int32>1",
        "<template id='a'><editor><section><header lang='en'>T",
    };
    for (const char *xml : bad) {
        maker_ref t(xml);
        // Both zero and negative results count as failure, so a caller must test for 1 and not
        // merely for a value other than zero.
        EXPECT_LE(t.rc, 0) << xml;
    }
    maker_ref p("<template id='a'><propdefs><propdef name='x' type='int32'/><propdef name='y' type='int32'>"
                "<key>default</key>");
    EXPECT_LE(p.rc, 0);
    // The first propdef was complete before the input ended, but it is not kept either: the
    // properties are taken over all together or not at all.
    EXPECT_EQ(p.m->z.prop_count, 0);
}

TEST(ShapeCompoMaker, EditorTitlesByLanguage) {
    maker_ref t("<template id='e'><propdefs><propdef name='s' type='string'/>"
                "<propdef name='b' type='bool'/><propdef name='i' type='int32'/></propdefs></template>");
    ASSERT_EQ(t.rc, 1);
    reader r("<editor>"
             "<section><header lang='en'>Text</header><header lang='de'>Texte</header>"
             "<text prop='s'><title lang='en'>Name</title><title lang='xx'>Nom</title>"
             "<title lang='de'/><title lang='fr'>Nom</title><title lang='de'>Name (de)</title></text>"
             "<font-style italic-prop='missing' bold-prop='nothing'/>"
             "<font-style italic-prop='b' bold-prop='s'/>"
             "<text-align prop='i' choice='lr'/><text-align prop='s'/>"
             "</section><section><boolean prop='b'><title lang='de'>An</title></boolean></section>"
             "</editor>");
    // The languages are tried in the order listed, whatever the order of the elements. The header
    // has no French text and falls back to the German "Texte", while the title has a French one
    // and uses "Nom".
    ASSERT_EQ(_vmaker_shape_compo_read_editor_in(t.m, r, "fr,de,en"), 1);
    vprop_bundle_editor_def *ed = t.m->z.editor_def;
    ASSERT_NE(ed, nullptr);
    // Seven controls would be wrong to expect. The font-style with two unknown properties and the
    // text-align on a string property produce no item, which leaves text, font-style, text-align
    // and boolean.
    ASSERT_EQ(ed->item_count, 4);
    EXPECT_STREQ(ed->items[0].section_header, "Texte");
    EXPECT_STREQ(ed->items[0].title, "Nom");
    EXPECT_EQ(ed->items[1].kind, VPROP_EDITOR_FONT_STYLE);
    EXPECT_EQ(ed->items[1].prop_index, 1);
    EXPECT_EQ(ed->items[1].aux.i, -1); // "s" is no boolean
    EXPECT_EQ(ed->items[2].kind, VPROP_EDITOR_TEXT_ALIGN);
    EXPECT_EQ(ed->items[2].aux.i, 5);
    // This item lies in the same section as the first one, but the header is not repeated on it.
    EXPECT_EQ(ed->items[2].section_header, nullptr);
    EXPECT_EQ(ed->items[3].section, 1);
    EXPECT_STREQ(ed->items[3].title, "An");
    EXPECT_EQ(ed->items[3].section_header, nullptr);

    // An empty editor keeps the cached description.
    reader e("<editor/>");
    ASSERT_EQ(_vmaker_shape_compo_read_editor_in(t.m, e, "en"), 1);
    // The pointer itself is compared, so the old description was kept and not rebuilt with the
    // same content.
    EXPECT_EQ(t.m->z.editor_def, ed);
}

TEST(ShapeCompoMaker, SnapshotsKeepTheirOwnTemplateIdentifier) {
    maker_ref t(kLowerThird);
    ASSERT_EQ(t.rc, 1);
    vmaker *m = &t.m->z;
    vmaker_snapshot *snap = m->create_snapshot(m);
    // Taking a snapshot freezes the composition, so the maker and the snapshot can share it and
    // the next change has to go to a copy.
    EXPECT_FALSE(t.m->composition->is_mutable);
    EXPECT_TRUE(m->snapshot_equals(m, snap));
    ASSERT_EQ(t.read_props("<props><key>opacity</key><real>0.75</real></props>"), 1);
    EXPECT_FALSE(m->snapshot_equals(m, snap));
    ASSERT_EQ(t.read_props("<props><key>opacity</key><real>0.5</real></props>"), 1);
    // The composition has been copied since the snapshot, yet restoring 0.5 makes them equal
    // again. Equality therefore follows the values and not the pointer.
    EXPECT_TRUE(m->snapshot_equals(m, snap));
    // A template read again under another identifier replaces the maker's;
    // the snapshot still holds its own.
    std::string other(kLowerThird);
    // The first match is the id attribute, and 11 is the length of "lower-third". The rest of the
    // template stays the same, so the identifier alone causes the difference checked below.
    other.replace(other.find("lower-third"), 11, "other-third");
    ASSERT_EQ(t.read(other), 1);
    EXPECT_FALSE(m->snapshot_equals(m, snap));
    EXPECT_FALSE(m->snapshot_equals(m, nullptr));
    m->destroy_snapshot(m, snap);
}

} // namespace

namespace {

TEST(ShapeCompoMaker, TemplatesReadAndFormatInTheCLocale) {
    vmix_test::temp_dir dir;
    // The result is only stored here. An assertion returns from the test at once, so failing now
    // would leave the comma locale active for the tests that follow.
    bool comma = vmix_test::use_comma_locale(dir);
    maker_ref t("<template id='l'><shapes><text id='t' x='0.5vw'>x</text>"
                "<rect id='r' alpha='12.5%'/></shapes>"
                "<animations><animation shape='r' attr='x' phase='in' to='1.5px' duration='0.25t'/></animations>"
                "<propdefs><propdef name='f' type='float32'><key>default</key><real>0.25</real></propdef>"
                "</propdefs><bindings><binding shape='t' attr='content'><getprop name='f'/><todim unit='vh'/>"
                "</binding><binding shape='r' attr='y'><getprop name='f'/><todim unit='vh'/></binding>"
                "</bindings></template>");
    // The text is fetched only after a successful read, because the helper dereferences the shape
    // without checking that it exists.
    std::string content = t.rc == 1 ? t.text("t") : "";
    vmix_test::end_comma_locale();
    ASSERT_TRUE(comma) << "no locale with a comma decimal mark";
    ASSERT_EQ(t.rc, 1);
    // Formatting with the active locale would give "0,25vh".
    EXPECT_EQ(content, "0.25vh");
    // Parsing with the active locale would stop at the point and yield 0 here.
    EXPECT_EQ(t.dim(t.shape("t")->x).value, 0.5f);
    EXPECT_EQ(t.dim(t.shape("r")->alpha).value, 0.125f);
    EXPECT_EQ(t.dim(t.shape("r")->y).value, 0.25f);
    auto *a = static_cast<vshape_animation *>(t.m->composition->in_animations->items[0]);
    EXPECT_EQ(a->duration, 0.25f);
    // The end value of an animation is an entry of the same dimension table and is reached through
    // an index, like the attributes of a shape.
    EXPECT_EQ(t.dim(a->to_index).value, 1.5f);
}

} // namespace
