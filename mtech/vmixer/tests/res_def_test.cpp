/*
 * Checks equality, copying, reference counting and freezing of image, text and shader resource
 * definitions. Each definition comes back from its create function holding a reference, and
 * def_ref gives that reference back at scope exit, so a wrapped pointer must not be released a
 * second time. Comparisons run through the equals pointer of the left operand, which is why
 * several tests ask in both directions. The death tests check that a setter called on a frozen
 * definition aborts with a message naming is_mutable.
 */
#include "vres_image_def.h"
#include "vres_shader_def.h"
#include "vres_text_def.h"

#include <gtest/gtest.h>

namespace {
// Releases a definition at the end of a test.
struct def_ref {
    vres_def *d;
    // The pointer arrives as void and is cast without adjustment, so vres_def has to be the first
    // member of whatever definition is passed in.
    explicit def_ref(void *p) : d(static_cast<vres_def *>(p)) {}
    ~def_ref() { cwu_obj_release(d); }
};

bool eq(const void *a, const void *b) {
    const vres_def *x = static_cast<const vres_def *>(a);
    return x->equals(x, static_cast<const vres_def *>(b));
}

vres_image_def *image(const char *url, const char *style) {
    vres_image_def *d = vres_image_def_create();
    vres_image_def_set_url(d, url);
    vres_def_set_style(&d->z, style);
    return d;
}
} // namespace

TEST(ResourceDefinitions, ImageEqualityFollowsUrlAndStyle) {
    struct row {
        const char *url_a, *style_a, *url_b, *style_b;
        bool equal;
    } rows[] = {
        {"a.png", nullptr, "a.png", nullptr, true},
        {"a.png", "width:2px", "a.png", nullptr, false},
        {"a.png", "width:2px", "a.png", "width:2px", true},
        {"a.png", nullptr, "b.png", nullptr, false},
        {nullptr, nullptr, nullptr, nullptr, true},
        {nullptr, nullptr, "a.png", nullptr, false},
    };
    for (const row &r : rows) {
        def_ref a(image(r.url_a, r.style_a)), b(image(r.url_b, r.style_b));
        EXPECT_EQ(eq(a.d, b.d), r.equal) << (r.url_a ? r.url_a : "-") << " " << (r.url_b ? r.url_b : "-");
        // The swapped order shows that equality is symmetric, since here the other object's equals
        // pointer does the work.
        EXPECT_EQ(eq(b.d, a.d), r.equal);
    }
}

TEST(ResourceDefinitions, NativeImageDecidesByIdentity) {
    def_ref a(image("a.png", nullptr)), b(image("b.png", nullptr));
    int token = 0;
    reinterpret_cast<vres_image_def *>(a.d)->native_image = &token;
    // One side has a native image and the other has none, so they differ.
    EXPECT_FALSE(eq(a.d, b.d));
    reinterpret_cast<vres_image_def *>(b.d)->native_image = &token;
    // Both now hold the same pointer and compare equal although the urls, a.png and b.png, still
    // differ.
    EXPECT_TRUE(eq(a.d, b.d));
    // The token is a plain int on the stack, so both pointers are cleared before the holders
    // destroy the definitions.
    reinterpret_cast<vres_image_def *>(a.d)->native_image = nullptr;
    reinterpret_cast<vres_image_def *>(b.d)->native_image = nullptr;
}

TEST(ResourceDefinitions, DifferentClassesAndNullAreNeverEqual) {
    // Neither definition has a url or text and the styles match, which leaves the class as the
    // only difference.
    def_ref img(image(nullptr, "color:red"));
    vres_text_def *t = vres_text_def_create();
    vres_def_set_style(&t->z, "color:red");
    def_ref text(t);
    EXPECT_FALSE(eq(img.d, text.d));
    EXPECT_FALSE(eq(text.d, img.d));
    EXPECT_FALSE(text.d->equals(text.d, nullptr));
}

TEST(ResourceDefinitions, TextEqualityAndCopy) {
    vres_text_def *a = vres_text_def_create();
    def_ref ra(a);
    vres_text_def_set_text(a, "Hello");
    vres_def_set_style(&a->z, "font-size:12px");
    vres_text_def *b = vres_text_def_create();
    def_ref rb(b);
    EXPECT_FALSE(eq(a, b));
    vres_text_def_set(b, a);
    EXPECT_TRUE(eq(a, b));
    EXPECT_EQ(a->text, b->text); // the string object is shared
    vres_text_def_set_text(b, "Other");
    EXPECT_FALSE(eq(a, b));
}

TEST(ResourceDefinitions, DestroyingATextReleasesIt) {
    cwu_string *s = cwu_string_create("lower third");
    // The count is read here instead of assumed, so the checks below measure only what the text
    // adds and gives back.
    int before = s->z.counter.load();
    vres_text_def *t = vres_text_def_create();
    vres_text_def_set_text_g(t, s);
    EXPECT_EQ(s->z.counter.load(), before + 1);
    cwu_obj_release(t);
    EXPECT_EQ(s->z.counter.load(), before);
    cwu_obj_release(s);
}

TEST(ResourceDefinitions, SettingTheOwnStyleBackKeepsIt) {
    vres_image_def *a = image("a.png", "width:1px");
    def_ref ra(a);
    cwu_string *style = a->z.style;
    // The argument is the string the definition already owns. A setter that released the old value
    // before retaining the new one could destroy it here.
    vres_def_set_style_g(&a->z, style);
    ASSERT_NE(a->z.style, nullptr);
    EXPECT_STREQ(a->z.style->str, "width:1px");
}

TEST(ResourceDefinitions, ShaderEqualityNeedsTheSameLayoutRecord) {
    static const int layout1 = 1, layout2 = 2;
    def_ref a(vres_shader_def_create("twist", &layout1));
    def_ref b(vres_shader_def_create("twist", &layout2));
    def_ref c(vres_shader_def_create("twist", &layout1));
    def_ref d(vres_shader_def_create(nullptr, &layout1));
    EXPECT_FALSE(eq(a.d, b.d));
    EXPECT_TRUE(eq(a.d, c.d));
    EXPECT_FALSE(eq(a.d, d.d));
    EXPECT_FALSE(a.d->is_mutable);
}

TEST(ResourceDefinitionsDeath, SettersRefuseFrozenDefinitions) {
    vres_image_def *a = image("a.png", nullptr);
    vres_image_def_make_immutable(a);
    // The statement dies in a child process, so the definition in this process is unchanged and is
    // still released below.
    EXPECT_DEATH(vres_image_def_set_url(a, "b.png"), "is_mutable");
    EXPECT_DEATH(vres_def_set_style(&a->z, "x:1"), "is_mutable");
    vres_text_def *t = vres_text_def_create();
    vres_text_def_make_immutable(t);
    EXPECT_DEATH(vres_text_def_set_text(t, "x"), "is_mutable");
    cwu_obj_release(t);
    cwu_obj_release(a);
}
