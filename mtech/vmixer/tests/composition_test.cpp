// Shape compositions: reading `shapes` and `animations`, copy-on-write of
// compositions and their shapes, resolving dimensions and running animations
// (expected values computed by hand from the interpolation formula).
#include "vshape.h"
#include "vshape_animation.h"
#include "vshape_compo.h"
#include "vshape_rect.h"
#include "vshape_text.h"

#include "vres_text_def.h"

#include "vmixer_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A reader over an XML text that can move to the next element of a name.
struct xml_doc : vmix_test::reader {
    explicit xml_doc(std::string text) : vmix_test::reader(std::move(text)) {}
    xmlTextReaderPtr get() const { return r; }
    // The current element when it has the name, else the next one of that
    // name; false at the end.
    bool to(const char *wanted) {
        // The first call may accept the element the reader already stands on. Later calls always
        // move on, so asking for the same name twice finds two different elements. A loader must
        // therefore stop before the next wanted element, or this would step over it.
        if (xmlTextReaderNodeType(r) == CWU_XML_NODE_ELEMENT && name() == wanted) {
            if (!passed_first) return passed_first = true;
        }
        passed_first = true;
        while (next_element())
            if (name() == wanted) return true;
        return false;
    }
    // True once to() has been called, whether or not it found anything.
    bool passed_first = false;
};

// Owns one reference to a new composition and releases it at the end of the scope. The accessors
// return borrowed pointers without checking the index, and in() also needs an in animation to have
// been loaded, as that list is null until then.
struct compo_ref {
    vshape_compo *compo = vshape_compo_create();
    ~compo_ref() { cwu_obj_release(compo); }
    vshape *shape(int i) const { return static_cast<vshape *>(compo->shapes->items[i]); }
    vshape_dim dim(int32_t i) const { return compo->dimensions.items[i]; }
    vshape_animation *in(int i) const {
        return static_cast<vshape_animation *>(compo->in_animations->items[i]);
    }
};

TEST(Composition, NewCompositionHasTheZeroEntryOnly) {
    compo_ref c;
    // Shapes store indexes into this table, not values. Entry 0 is a shared zero, so an attribute
    // that was never set can keep index 0 and still resolve to zero.
    EXPECT_EQ(c.compo->dimensions.count, 1);
    EXPECT_EQ(c.dim(0).value, 0.0f);
    EXPECT_EQ(c.compo->shapes->count, 0);
    EXPECT_EQ(c.compo->in_animations, nullptr);
    EXPECT_TRUE(c.compo->is_mutable);
}

TEST(Composition, ReadsRectTextAndVideoShapes) {
    // Besides the three shapes, this holds what the loader must pass over: a child inside a rect,
    // an unsupported element, a video one level too deep, and a namespace declaration among the
    // attributes.
    xml_doc doc("<t><shapes>"
                "<rect id='bg' x='10px' width='100px' color='red'><ignored/></rect>"
                "<image id='logo' src='x.png'/>"
                "<text id='name' x='5vw' style:color='white'>Jane &amp; Joe</text>"
                "<group><video id='cam' channel='2'/></group>"
                "<video id='pip' reframing='fill' channel='1' xmlns:k='urn:k'/>"
                "</shapes><after/></t>");
    compo_ref c;
    ASSERT_TRUE(doc.to("shapes"));
    ASSERT_EQ(vshape_compo_load_shapes(c.compo, doc.get()), 1);
    ASSERT_EQ(c.compo->shapes->count, 3); // the image and the nested video are not shapes
    EXPECT_EQ(c.shape(0)->z.clazz, &vshape_rect_class);
    EXPECT_STREQ(c.shape(0)->name, "bg");
    // Packed as red, green, blue, alpha, so opaque red ends in FF.
    EXPECT_EQ(reinterpret_cast<vshape_rect *>(c.shape(0))->color, 0xFF0000FFu);
    EXPECT_EQ(c.dim(c.shape(0)->x).value, 10.0f);
    EXPECT_STREQ(c.shape(1)->name, "name");
    vshape_raster *text = reinterpret_cast<vshape_raster *>(c.shape(1));
    const vres_text_def *def = reinterpret_cast<const vres_text_def *>(text->def);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->text->str, "Jane & Joe");
    // The attribute with the style: prefix has become a declaration in the definition's style
    // text, with the prefix removed.
    EXPECT_STREQ(def->z.style->str, "color:white");
    EXPECT_STREQ(c.shape(2)->name, "pip");
    // Of the three shapes only the text brings a resource definition.
    EXPECT_EQ(c.compo->resource_count, 1);
    // The loader must leave the reader at the end of the shapes element, so that a single read
    // reaches its next sibling.
    ASSERT_EQ(cwu_libxml2_read(doc.get()), 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlTextReaderConstName(doc.get())), "after");

    // An empty element has no end tag to wait for; the loader has to return at once with success.
    xml_doc empty("<shapes/>");
    compo_ref e;
    ASSERT_TRUE(empty.to("shapes"));
    EXPECT_EQ(vshape_compo_load_shapes(e.compo, empty.get()), 1);
    EXPECT_EQ(e.compo->shapes->count, 0);

    // The input ends inside a text element. The loader must report it, and the shapes read so far
    // are released with their composition.
    xml_doc cut("<shapes><rect id='a'/><text id='b'>never closed");
    compo_ref k;
    ASSERT_TRUE(cut.to("shapes"));
    EXPECT_LE(vshape_compo_load_shapes(k.compo, cut.get()), 0);
}

TEST(Composition, ReadsAnimationsWithDefaultsFromTheCurrentValue) {
    xml_doc doc("<t><shapes><rect id='r' x='100px' y='1vh'/></shapes>"
                "<animations>"
                "<animation shape='r' attr='x' phase='in' from='-50px' easing='easeInQuad'"
                " duration='0.5t' delay='0.25 t'/>"
                "<animation shape='r' attr='y' phase='out' to='3vh' easing='EaseInQuad'"
                " duration='2s'/>"
                "<animation shape='r' attr='alpha' phase='in' from='0%'/>"
                "<animation shape='r' attr='rotation' phase='out' from='nandeg' duration='nant'/>"
                "</animations></t>");
    compo_ref c;
    ASSERT_TRUE(doc.to("shapes"));
    ASSERT_EQ(vshape_compo_load_shapes(c.compo, doc.get()), 1);
    ASSERT_TRUE(doc.to("animations"));
    ASSERT_EQ(vshape_compo_load_animations(c.compo, doc.get()), 1);
    vshape *r = c.shape(0);
    // Animations are split by phase and keep their document order within each list.
    ASSERT_EQ(c.compo->in_animations->count, 2);
    ASSERT_EQ(c.compo->out_animations->count, 2);

    vshape_animation *x = c.in(0);
    // The animation writes to the shape's own table entry, while its start and end have entries of
    // their own. Without a 'to', the end is copied from the shape's current x, 100px with its
    // unit.
    EXPECT_EQ(x->target_index, r->x);
    EXPECT_EQ(c.dim(x->from_index).value, -50.0f);
    EXPECT_EQ(c.dim(x->to_index).unit, VDIM_UNIT_PX);
    EXPECT_EQ(c.dim(x->to_index).value, 100.0f);
    EXPECT_EQ(x->easing_index, easing_index_of("easeInQuad"));
    // Times are given in units of the whole transition, so 0.5t is half of it; a space before the
    // unit is allowed.
    EXPECT_EQ(x->duration, 0.5f);
    EXPECT_EQ(x->delay, 0.25f);

    auto *y = static_cast<vshape_animation *>(c.compo->out_animations->items[0]);
    EXPECT_EQ(y->target_index, r->y);
    EXPECT_EQ(c.dim(y->from_index).value, 1.0f); // the current value
    EXPECT_EQ(c.dim(y->to_index).value, 3.0f);
    EXPECT_EQ(y->easing_index, EASING_LINEAR); // names are case-sensitive
    // The fallback to linear leaves the function pointer null, so code that runs an animation has
    // to expect null here.
    EXPECT_EQ(y->easing_function, nullptr);
    EXPECT_EQ(y->duration, 1.0f); // "2s" is no transition time

    // alpha was never set: the in animation's end value becomes its entry.
    vshape_animation *alpha = c.in(1);
    // An index above 0 shows that the shape got an entry of its own. Had it stayed at 0, the
    // animation would write into the zero entry that all unset attributes share.
    ASSERT_GT(r->alpha, 0);
    EXPECT_EQ(alpha->target_index, r->alpha);
    EXPECT_EQ(c.dim(alpha->to_index).value, 0.0f);
    EXPECT_EQ(c.dim(alpha->from_index).value, 0.0f);

    auto *rot = static_cast<vshape_animation *>(c.compo->out_animations->items[1]);
    EXPECT_EQ(c.dim(rot->from_index).value, 0.0f); // NaN is refused: zero
    // The time 'nant' is refused like '2s' above, leaving the default of one whole transition.
    EXPECT_EQ(rot->duration, 1.0f);
}

TEST(Composition, AnAnimationOfAMissingShapeEndsTheAnimations) {
    xml_doc doc("<t><shapes><rect id='r'/></shapes>"
                "<animations>"
                "<animation shape='r' attr='x' phase='in' to='1vh'/>"
                "<animation shape='ghost' attr='x' phase='in' to='1vh'/>"
                "<animation shape='r' attr='y' phase='in' to='1vh'/>"
                "</animations><next/></t>");
    compo_ref c;
    ASSERT_TRUE(doc.to("shapes"));
    ASSERT_EQ(vshape_compo_load_shapes(c.compo, doc.get()), 1);
    ASSERT_TRUE(doc.to("animations"));
    // The unknown shape stops the loading without making it an error: the animation before it is
    // kept and the valid one after it is never applied, so y still has index 0.
    EXPECT_EQ(vshape_compo_load_animations(c.compo, doc.get()), 1);
    EXPECT_EQ(c.compo->in_animations->count, 1);
    EXPECT_EQ(c.shape(0)->y, 0);
    EXPECT_TRUE(doc.to("next")); // the document reads on after them

    // An attribute that cannot be animated, a missing phase and an unknown phase. Each must load
    // without error and leave the list null, not merely empty.
    const char *bad[] = {"<animation shape='r' attr='color' phase='in'/>",
                         "<animation shape='r' attr='x'/>",
                         "<animation shape='r' attr='x' phase='sideways'/>"};
    for (const char *a : bad) {
        xml_doc d(std::string("<t><shapes><rect id='r'/></shapes><animations>") + a +
                  "</animations></t>");
        compo_ref k;
        ASSERT_TRUE(d.to("shapes"));
        ASSERT_EQ(vshape_compo_load_shapes(k.compo, d.get()), 1);
        ASSERT_TRUE(d.to("animations"));
        EXPECT_EQ(vshape_compo_load_animations(k.compo, d.get()), 1) << a;
        EXPECT_EQ(k.compo->in_animations, nullptr) << a;
    }
}

TEST(Composition, TransitionTimes) {
    // The unit is required in either case of letter, and spaces around it are allowed. The last
    // two rows matter because number parsers such as strtof accept inf and nan.
    const struct {
        const char *text;
        bool ok;
        float value;
    } cases[] = {{"2t", true, 2.0f},   {"1T", true, 1.0f},  {"0.25 t", true, 0.25f},
                 {" 0.5t ", true, 0.5f}, {"2s", false, 0},  {"2", false, 0},
                 {"t", false, 0},      {"2tt", false, 0},  {"inft", false, 0},
                 {"nant", false, 0}};
    for (const auto &c : cases) {
        // A value no case produces, to show that a refused text leaves the output untouched.
        float v = -7.0f;
        EXPECT_EQ(vshape_animation_parse_time(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -7.0f) << c.text;
    }
}

TEST(Composition, AnimationsInterpolateAlongTheirCurve) {
    vshape_animation *linear = vshape_animation_create();
    // Slots 1 and 2 of the buffer hold the shared start and end; each animation writes to its own
    // slot, 3 or 4.
    linear->from_index = 1;
    linear->to_index = 2;
    linear->target_index = 3;
    linear->delay = 0.5f;
    linear->duration = 0.5f;
    // Delay and duration keep their defaults here, so this one runs over the whole transition.
    vshape_animation *quad = vshape_animation_create();
    vshape_animation_set_easing(quad, easing_index_of("easeInQuad"));
    quad->from_index = 1;
    quad->to_index = 2;
    quad->target_index = 4;
    cwu_obj_list *list = cwu_obj_list_create();
    cwu_obj_list_add(list, linear);
    cwu_obj_list_add(list, quad);
    // At t = 0.75 the linear one is halfway, (0.75 - 0.5) / 0.5 = 0.5, giving 10 + 20 * 0.5 = 20,
    // and the quadratic one gives 10 + 20 * 0.5625 = 21.25. Progress is clamped at both ends: t =
    // 0.25 lies before the delay and stays at 10, t = 1.5 stays at 30.
    const struct {
        float t, linear, quad;
    } cases[] = {
        // from 10, to 30: linear p = (t - 0.5) / 0.5; quad e = t^2.
        {0.25f, 10.0f, 11.25f}, {0.5f, 10.0f, 15.0f}, {0.75f, 20.0f, 21.25f},
        {1.0f, 30.0f, 30.0f},   {1.5f, 30.0f, 30.0f},
    };
    for (const auto &c : cases) {
        float values[5] = {0, 10.0f, 30.0f, -1, -1};
        vshape_compo_apply_animations(list, values, 5, c.t);
        EXPECT_FLOAT_EQ(values[3], c.linear) << c.t;
        EXPECT_FLOAT_EQ(values[4], c.quad) << c.t;
    }
    // Indexes outside the buffer are passed over.
    float small[3] = {0, 10.0f, 30.0f};
    // The count is 3 while the targets are 3 and 4, so without the range check both would write
    // past the array. A null list, as in a composition without animations, must do nothing.
    vshape_compo_apply_animations(list, small, 3, 1.0f);
    EXPECT_EQ(small[2], 30.0f);
    vshape_compo_apply_animations(nullptr, small, 3, 1.0f);
    // The list holds references of its own, so the test releases the list and then each animation
    // once.
    cwu_obj_release(list);
    cwu_obj_release(linear);
    cwu_obj_release(quad);
}

TEST(Composition, ResolvesDimensionsWithTheUnitFactors) {
    compo_ref c;
    vshape_dim_table_append(&c.compo->dimensions, {VDIM_UNIT_VW, 1.0f});
    vshape_dim_table_append(&c.compo->dimensions, {VDIM_UNIT_VH, 0.5f});
    vshape_dim_table_append(&c.compo->dimensions, {VDIM_UNIT_PX, 540.0f});
    vshape_dim_table_append(&c.compo->dimensions, {VDIM_UNIT_NONE, 0.25f});
    // One slot for each table entry: the zero entry and the four appended above.
    float values[5] = {-1, -1, -1, -1, -1};
    // The factors depend on the frame: vw is scaled by 1920 / 1080, px by 2 / 1080 (540 becomes
    // 1), while vh and plain numbers stay as they are.
    vshape_compo_resolve_dims(c.compo, vdim_factors_of({1920.0f, 1080.0f}), values);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_FLOAT_EQ(values[1], 1.7777778f);
    EXPECT_FLOAT_EQ(values[2], 0.5f);
    EXPECT_FLOAT_EQ(values[3], 1.0f);
    EXPECT_FLOAT_EQ(values[4], 0.25f);
}

TEST(Composition, MutableCopySharesShapesUntilOneChanges) {
    xml_doc doc("<shapes><rect id='a' x='1px'/><text id='b'>hi</text></shapes>");
    compo_ref c;
    ASSERT_TRUE(doc.to("shapes"));
    ASSERT_EQ(vshape_compo_load_shapes(c.compo, doc.get()), 1);
    // Collects the indexes of the resources that changed. It is freed by hand, so the checks
    // before that are EXPECTs, which do not return early.
    vprop_mask mask{};
    vshape_compo_make_immutable(c.compo, &mask);
    EXPECT_FALSE(c.compo->is_mutable);
    EXPECT_TRUE(vprop_mask_test(&mask, 0)); // the text's new definition
    vprop_mask_free(&mask);

    vshape_compo *copy = vshape_compo_create_mutable_copy(c.compo);
    EXPECT_EQ(copy->dimensions.count, c.compo->dimensions.count);
    EXPECT_GE(copy->dimensions.max, copy->dimensions.count);
    EXPECT_EQ(copy->resource_count, 1);
    ASSERT_EQ(copy->shapes->count, 2);
    // The same pointer in both lists: copying a composition copies the dimension table but shares
    // the shapes.
    EXPECT_EQ(copy->shapes->items[0], c.compo->shapes->items[0]);

    cwu_string *two = cwu_string_create("2px");
    // Shape 'a' is shared and immutable, so the setter has to put a clone into the copy's list
    // before it writes. The name in the next call matches no shape and must change nothing.
    vshape_compo_set_prop_g(copy, "a", "x", two);
    vshape_compo_set_prop_g(copy, "nobody", "x", two);
    cwu_obj_release(two);
    vshape *changed = static_cast<vshape *>(copy->shapes->items[0]);
    EXPECT_NE(changed, c.shape(0));
    EXPECT_TRUE(changed->is_mutable);
    EXPECT_EQ(changed->parent, copy);
    // Only the copy's list owns the clone; a higher count would be a leaked reference.
    EXPECT_EQ(changed->z.counter.load(), 1);
    EXPECT_EQ(copy->dimensions.items[changed->x].value, 2.0f);
    // The original keeps 1px because each composition resolves its shapes' indexes in its own
    // table.
    EXPECT_EQ(c.dim(c.shape(0)->x).value, 1.0f);
    // The untouched text is still shared, so cloning happens shape by shape.
    EXPECT_EQ(copy->shapes->items[1], c.compo->shapes->items[1]);
    // Drops the copy's references only; the shared text lives on through the original, which the
    // holder releases later.
    cwu_obj_release(copy);
}

} // namespace
