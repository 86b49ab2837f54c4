// Shapes: attributes set from text into the composition's dimension table,
// the class-specific attributes, the definitions of text and image shapes
// with their copy-on-write and resource indexes, and the resource table.
#include "vshape.h"
#include "vshape_compo.h"
#include "vshape_image.h"
#include "vshape_raster.h"
#include "vshape_rect.h"
#include "vshape_resources.h"
#include "vshape_text.h"
#include "vshape_video.h"

#include "vres_image_def.h"
#include "vres_text_def.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A composition to parent shapes, released at the end of the test.
struct compo_holder {
    vshape_compo *compo = vshape_compo_create();
    ~compo_holder() { cwu_obj_release(compo); }
    // Hands the shape over to the composition: the list takes a reference and the creator's one is
    // dropped. The returned pointer is therefore borrowed and lasts as long as the composition
    // does. The parent comes first since setting an attribute needs it.
    template <typename T> T *adopt(T *shape) {
        reinterpret_cast<vshape *>(shape)->parent = compo;
        cwu_obj_list_add(compo->shapes, shape);
        cwu_obj_release(shape);
        return shape;
    }
    vshape_dim dim(int32_t index) const { return compo->dimensions.items[index]; }
};

TEST(Shape, DimensionAttributesGoIntoTheTable) {
    compo_holder h;
    vshape *rect = &h.adopt(vshape_rect_create())->z;
    ASSERT_EQ(rect->set_prop(rect, "x", "10px"), 1);
    // The first attribute gives a count of two because entry 0 is already taken. An index of 0 in
    // a shape can thus mean that the attribute was not set.
    ASSERT_EQ(h.compo->dimensions.count, 2);
    EXPECT_EQ(rect->x, 1);
    EXPECT_EQ(h.dim(1).unit, VDIM_UNIT_PX);
    EXPECT_EQ(h.dim(1).value, 10.0f);
    ASSERT_EQ(rect->set_prop(rect, "x", "5vw"), 1);
    // Setting the attribute again overwrites its entry, so repeated changes do not make the table
    // grow.
    EXPECT_EQ(h.compo->dimensions.count, 2);
    EXPECT_EQ(h.dim(1).unit, VDIM_UNIT_VW);
    EXPECT_EQ(h.dim(1).value, 5.0f);

    // Text that cannot be parsed still returns 1 and stores the attribute's default: 0 for a
    // length without a unit, 1 for a scale. Percentages become fractions, so 50% is 0.5, and
    // angles become radians, so 180deg is 3.1415927. Pixel and viewport units stay unresolved and
    // are stored next to their number.
    const struct {
        const char *attr, *text;
        uint8_t unit;
        float value;
    } cases[] = {
        {"y", "12", VDIM_UNIT_NONE, 0.0f}, // lengths need a unit: default 0
        {"alpha", "50%", VDIM_UNIT_NONE, 0.5f},
        {"scale", "big", VDIM_UNIT_NONE, 1.0f},
        {"scale", "nan", VDIM_UNIT_NONE, 1.0f},
        {"rotation", "180deg", VDIM_UNIT_NONE, 3.1415927f},
        {"anchor-x", "-50%", VDIM_UNIT_NONE, -0.5f},
        {"anchor-y", "4px", VDIM_UNIT_PX, 4.0f},
        {"width", "20vh", VDIM_UNIT_VH, 20.0f},
        {"height", "20", VDIM_UNIT_NONE, 0.0f},
    };
    for (const auto &c : cases) {
        // A new rectangle for each row starts with unset fields, so an index above zero proves
        // that this row's call made the entry.
        vshape_rect *r = h.adopt(vshape_rect_create());
        EXPECT_EQ(r->z.set_prop(&r->z, c.attr, c.text), 1) << c.attr;
        int32_t *field = nullptr;
        int kind = -1;
        ASSERT_EQ(r->z.get_attr(&r->z, c.attr, &field, &kind), 1) << c.attr;
        ASSERT_GT(*field, 0) << c.attr;
        EXPECT_EQ(h.dim(*field).unit, c.unit) << c.attr << "=" << c.text;
        EXPECT_FLOAT_EQ(h.dim(*field).value, c.value) << c.attr << "=" << c.text;
        // The reverse lookup goes from a table index back to the attribute that owns it.
        EXPECT_STREQ(r->z.attr_name(&r->z, *field), c.attr);
    }
    // An unknown attribute gives 0, which is different from a known one with bad text, where the
    // result is 1.
    EXPECT_EQ(rect->set_prop(rect, "unknown", "1px"), 0);
    EXPECT_EQ(rect->set_prop(rect, "id", "box"), 1);
    EXPECT_STREQ(rect->name, "box");
}

TEST(Shape, AnimatableAttributesAndTheirKinds) {
    compo_holder h;
    // Text and image shapes have the raster part between themselves and the base shape, so
    // reaching the base takes one more step than for a rectangle or a video.
    vshape *shapes[] = {&h.adopt(vshape_rect_create())->z, &h.adopt(vshape_video_create())->z,
                        &h.adopt(vshape_text_create())->z.z, &h.adopt(vshape_image_create())->z.z};
    const struct {
        const char *attr;
        int kind;
    } base[] = {{"x", 1}, {"y", 1}, {"rotation", 2}, {"scale", 3},
                {"alpha", 3}, {"anchor-x", 4}, {"anchor-y", 4}};
    for (vshape *s : shapes) {
        for (const auto &b : base) {
            int32_t *field = nullptr;
            int kind = -1;
            EXPECT_EQ(s->get_attr(s, b.attr, &field, &kind), 1) << s->z.clazz->name << b.attr;
            EXPECT_EQ(kind, b.kind);
        }
        int32_t *field = nullptr;
        int kind = -1;
        // A text's width goes into its style, so it has no field that an animation could address.
        bool has_size = s->z.clazz != &vshape_text_class;
        EXPECT_EQ(s->get_attr(s, "width", &field, &kind), has_size ? 1 : 0) << s->z.clazz->name;
        EXPECT_EQ(s->get_attr(s, "color", &field, &kind), 0);
        // Fields that were not set hold 0. A lookup that simply compared indexes would match the
        // first of them, so 0 has to be turned away.
        EXPECT_EQ(s->attr_name(s, 0), nullptr) << s->z.clazz->name;
    }
}

TEST(Shape, RectColourAndVideoSettings) {
    compo_holder h;
    vshape_rect *rect = h.adopt(vshape_rect_create());
    // Colours are packed with red in the highest byte and alpha in the lowest, so half-transparent
    // blue is 0x0000FF80. Text that is no colour gives 0, fully transparent, and does not keep the
    // previous colour.
    const struct {
        const char *text;
        uint32_t color;
    } colours[] = {{"red", 0xFF0000FF},       {"#00ff00", 0x00FF00FF}, {"rgba(0,0,255,0.5)", 0x0000FF80},
                   {"rebeccapurple", 0x663399FF}, {"nonsense", 0},         {"", 0}};
    for (const auto &c : colours) {
        EXPECT_EQ(rect->z.set_prop(&rect->z, "color", c.text), 1);
        EXPECT_EQ(rect->color, c.color) << c.text;
    }
    cwu_string *blue = cwu_string_create("blue");
    EXPECT_EQ(rect->z.set_prop_g(&rect->z, "color", blue), 1);
    EXPECT_EQ(rect->color, 0x0000FFFFu);
    // A null string is refused, unlike unreadable text, and leaves the blue set before.
    EXPECT_EQ(rect->z.set_prop_g(&rect->z, "color", nullptr), 0);
    EXPECT_EQ(rect->color, 0x0000FFFFu);
    cwu_obj_release(blue);

    vshape_video *video = h.adopt(vshape_video_create());
    // The names are matched with their exact case: "Fill" is not recognised and falls back to 0,
    // the same value as "fit".
    const struct {
        const char *text;
        int32_t value;
    } reframings[] = {{"fit", 0}, {"fill", 1}, {"stretch", 2}, {"Fill", 0}, {"", 0}};
    for (const auto &r : reframings) {
        EXPECT_EQ(video->z.set_prop(&video->z, "reframing", r.text), 1);
        EXPECT_EQ(video->reframing, r.value) << r.text;
    }
    // Text without a number gives 0, and a number too large for 32 bits is held at the maximum
    // instead of wrapping around.
    const struct {
        const char *text;
        int32_t value;
    } channels[] = {{"3", 3}, {"-1", -1}, {"x", 0}, {"99999999999", INT32_MAX}};
    for (const auto &c : channels) {
        EXPECT_EQ(video->z.set_prop(&video->z, "channel", c.text), 1);
        EXPECT_EQ(video->channel, c.value) << c.text;
    }
}

// Returns null both without a definition and without a string. The cast is valid only for the
// raster of a text shape, since the class is not checked.
static const char *_text_of(const vshape_raster *r) {
    const vres_text_def *def = reinterpret_cast<const vres_text_def *>(r->def);
    return def && def->text ? def->text->str : nullptr;
}

static const char *_style_of(const vshape_raster *r) {
    return r->def && r->def->style ? r->def->style->str : nullptr;
}

TEST(Shape, TextDefinitionIsMadeOnFirstChange) {
    compo_holder h;
    vshape_text *a = h.adopt(vshape_text_create());
    vshape_text *b = h.adopt(vshape_text_create());
    EXPECT_EQ(a->z.def, nullptr);
    ASSERT_EQ(a->z.z.set_prop(&a->z.z, "style:color", "red"), 1);
    ASSERT_NE(a->z.def, nullptr);
    EXPECT_EQ(a->z.def->z.clazz, &vres_text_def_class);
    // Index 0 is a real resource index here, unlike in the dimension table. It is assigned when
    // the definition is made, so the order of first changes decides the numbering and the second
    // text gets 1.
    EXPECT_EQ(a->z.resource_index, 0);
    EXPECT_STREQ(_style_of(&a->z), "color:red");
    ASSERT_EQ(a->z.z.set_prop(&a->z.z, "width", "50vw"), 1);
    // The property set last is placed in front of the ones already in the style.
    EXPECT_STREQ(_style_of(&a->z), "width:50vw;color:red");
    EXPECT_EQ(a->z.z.x, 0); // a text's width is a style, not a dimension
    ASSERT_EQ(b->z.z.set_prop(&b->z.z, "content", "Hello"), 1);
    EXPECT_EQ(b->z.resource_index, 1);
    EXPECT_EQ(h.compo->resource_count, 2);
    EXPECT_STREQ(_text_of(&b->z), "Hello");
    ASSERT_EQ(b->z.z.set_prop(&b->z.z, "style", "font-size:20px"), 1);
    EXPECT_STREQ(_style_of(&b->z), "font-size:20px");
    // Null is a valid value for the content and clears it, while for a dimension, two lines below,
    // it is refused with 0.
    EXPECT_EQ(b->z.z.set_prop_g(&b->z.z, "content", nullptr), 1);
    EXPECT_EQ(_text_of(&b->z), nullptr);
    EXPECT_EQ(b->z.z.set_prop_g(&b->z.z, "x", nullptr), 0);
}

TEST(Shape, FrozenTextKeepsItsDefinitionWhenItsCopyChanges) {
    compo_holder h;
    vshape_text *text = h.adopt(vshape_text_create());
    ASSERT_EQ(text->z.z.set_prop(&text->z.z, "content", "one"), 1);
    vprop_mask mask{};
    // Freezing a shape also freezes its definition and marks the definition's resource index in
    // the mask, which tells the caller what to load.
    text->z.z.make_immutable(&text->z.z, &mask);
    EXPECT_FALSE(text->z.z.is_mutable);
    EXPECT_FALSE(text->z.def->is_mutable);
    EXPECT_TRUE(vprop_mask_test(&mask, 0));
    // The mask is emptied so that the next check sees only what the second freeze reports.
    vprop_mask_clear(&mask);

    vshape_text *copy = reinterpret_cast<vshape_text *>(text->z.z.copy(&text->z.z));
    // The copy is not put into the composition's list. It still needs the parent, because changing
    // its content involves the composition.
    copy->z.z.parent = h.compo;
    // Copying the shape shares the frozen definition. A separate one is made only when the content
    // changes below.
    EXPECT_EQ(copy->z.def, text->z.def);
    EXPECT_EQ(copy->z.resource_index, 0);
    ASSERT_EQ(copy->z.z.set_prop(&copy->z.z, "content", "two"), 1);
    EXPECT_NE(copy->z.def, text->z.def);
    EXPECT_STREQ(_text_of(&text->z), "one");
    EXPECT_STREQ(_text_of(&copy->z), "two");
    // The new definition takes over the index of the one it replaces, so the resource count stays
    // at 1 and the table does not grow with each edit.
    EXPECT_EQ(copy->z.resource_index, 0);
    EXPECT_EQ(h.compo->resource_count, 1);
    // Freezing again reports only the changed definition.
    copy->z.z.make_immutable(&copy->z.z, &mask);
    EXPECT_TRUE(vprop_mask_test(&mask, 0));
    vprop_mask_clear(&mask);
    vshape_text *again = reinterpret_cast<vshape_text *>(copy->z.z.copy(&copy->z.z));
    // This copy was frozen without a change and still shares a definition that was already frozen,
    // so nothing is reported.
    again->z.z.make_immutable(&again->z.z, &mask);
    EXPECT_FALSE(vprop_mask_any(&mask));
    vprop_mask_free(&mask);
    cwu_obj_release(again);
    cwu_obj_release(copy);
}

TEST(Shape, ImageSizeIsADimensionAndAStyle) {
    compo_holder h;
    vshape_image *image = h.adopt(vshape_image_create());
    ASSERT_EQ(image->z.z.set_prop(&image->z.z, "width", "50vw"), 1);
    ASSERT_GT(image->z.width, 0);
    EXPECT_EQ(h.dim(image->z.width).unit, VDIM_UNIT_VW);
    // The same text is stored twice: as a dimension for layout and animation, and as a style for
    // the definition.
    EXPECT_STREQ(_style_of(&image->z), "width:50vw");
    ASSERT_EQ(image->z.z.set_prop(&image->z.z, "src", "mid:logo"), 1);
    const vres_image_def *def = reinterpret_cast<const vres_image_def *>(image->z.def);
    ASSERT_EQ(def->z.z.clazz, &vres_image_def_class);
    EXPECT_STREQ(def->url->str, "mid:logo");
    // The definition is still mutable, so it is changed in place and the pointer taken above sees
    // the cleared url.
    EXPECT_EQ(image->z.z.set_prop_g(&image->z.z, "src", nullptr), 1);
    EXPECT_EQ(def->url, nullptr);
    EXPECT_STREQ(image->z.z.attr_name(&image->z.z, image->z.width), "width");
}

TEST(Shape, ResourceTableGrowsToTheIndex) {
    vshape_resources *table = vshape_resources_create();
    vshape_text *res = vshape_text_create(); // any object stands for a loaded resource
    // Writing to entry 3 of an empty table makes it grow to four entries, with the three in front
    // left empty.
    vshape_resources_set_item(table, 3, &res->z.z.z, 64.0f, 32.0f);
    ASSERT_EQ(table->count, 4);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(table->items[i].resource, nullptr);
    EXPECT_EQ(table->items[3].resource, &res->z.z.z);
    EXPECT_EQ(table->items[3].width, 64.0f);
    // One reference belongs to the test and one to the table.
    EXPECT_EQ(res->z.z.z.counter.load(), 2);
    // Storing the object that is already in the slot takes one reference and gives one back, so
    // the count stays at 2 while the size is replaced.
    vshape_resources_set_item(table, 3, &res->z.z.z, 8.0f, 8.0f); // its own slot again
    EXPECT_EQ(res->z.z.z.counter.load(), 2);
    vshape_resources *copy = vshape_resources_create_mutable_copy(table);
    EXPECT_EQ(copy->count, 4);
    // The copy holds a reference of its own to each resource, so either table can be released
    // first.
    EXPECT_EQ(res->z.z.z.counter.load(), 3);
    // Null empties a slot. The index lies inside the table, so the count does not change.
    vshape_resources_set_item(copy, 1, nullptr, 0, 0);
    EXPECT_EQ(copy->count, 4);
    cwu_obj_release(copy);
    cwu_obj_release(table);
    // Both tables have given back their references, which leaves only the one held by the test.
    EXPECT_EQ(res->z.z.z.counter.load(), 1);
    cwu_obj_release(res);
}

} // namespace
