// Binding operators on their stack: quote, setalpha, tocolor, todim and
// toenum, read from their elements and run on hand-filled stacks. The colour
// texts are read back with the CSS colour reader as an independent check.
#include "vshape_op.h"
#include "vshape_ops.h"

#include "cwutil_css.h"
#include "cwutil_misc.h"
#include "vmixer_test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

// An operator read from its element.
struct loaded_op {
    vmix_test::reader doc;
    vshape_op *op;
    int rc;
    // Takes over the reference that the create call returned and loads at once. The result is only
    // stored, because gtest's ASSERT macros cannot be used in a constructor; a test that cares
    // about the code checks rc itself.
    loaded_op(vshape_op *made, const std::string &xml) : doc(xml), op(made) {
        rc = op->load(op, nullptr, doc);
    }
    ~loaded_op() { cwu_obj_release(op); }
    bool exec(vshape_op_stack *stack) { return op->exec(op, nullptr, stack); }
};

struct stack_holder {
    // Value-initialised, so the stack starts empty. The destructor clears it, which gives back
    // string references even when a failed ASSERT leaves the test early.
    vshape_op_stack s{};
    ~stack_holder() { vshape_op_stack_clear(&s); }
    // Text of the top entry for comparisons. The two placeholders keep apart an empty stack or an
    // entry of another type, and a string entry whose pointer is null.
    std::string top_text() {
        vshape_op_entry *t = vshape_op_stack_top(&s);
        if (!t || t->type_id != VPROP_T_STRING) return "<not a string>";
        return t->v.s ? t->v.s->str : "<none>";
    }
};

TEST(BindingOp, StackDropsPushesWhenFullAndReleasesStrings) {
    stack_holder h;
    cwu_string *text = cwu_string_create("x");
    for (int i = 0; i < 6; i++)
        vshape_op_stack_push_string(&h.s, text);
    EXPECT_EQ(h.s.index, VSHAPE_OP_STACK_SIZE);
    // The test holds one reference and each stored entry holds one more. A dropped push must take
    // none: a count of 7 would mean that all six pushes had kept the string, whether stored or
    // not.
    EXPECT_EQ(text->z.counter.load(), 1 + VSHAPE_OP_STACK_SIZE);
    vshape_op_stack_clear(&h.s);
    EXPECT_EQ(text->z.counter.load(), 1);
    cwu_obj_release(text);
}

TEST(BindingOp, QuoteFormatsTheTop) {
    loaded_op quote(vshape_op_quote_create(), "<quote/>");
    ASSERT_EQ(quote.rc, 2);
    stack_holder h;
    // The number is replaced in place by a string that includes the quote marks, so 42 becomes a
    // text of four characters.
    vshape_op_stack_push_int(&h.s, VPROP_T_INT32, 42);
    ASSERT_TRUE(quote.exec(&h.s));
    EXPECT_EQ(h.top_text(), "\"42\"");
    vshape_op_stack_clear(&h.s);
    vshape_op_stack_push_float(&h.s, 0.5f);
    ASSERT_TRUE(quote.exec(&h.s));
    EXPECT_EQ(h.top_text(), "\"0.5\"");
    vshape_op_stack_clear(&h.s);
    // A null string succeeds but stays null; it does not turn into a pair of quote marks.
    vshape_op_stack_push_string(&h.s, nullptr);
    ASSERT_TRUE(quote.exec(&h.s));
    EXPECT_EQ(h.top_text(), "<none>");
    vshape_op_stack_clear(&h.s);
    // Bools are refused although they are pushed through the same call as integers: the entry's
    // type id decides, not its storage. The empty stack below must fail as well.
    vshape_op_stack_push_int(&h.s, VPROP_T_BOOL, 1);
    EXPECT_FALSE(quote.exec(&h.s));
    vshape_op_stack_clear(&h.s);
    EXPECT_FALSE(quote.exec(&h.s));
}

TEST(BindingOp, SetAlphaClampsBeforeConverting) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Converting a float to an integer type that cannot hold it is undefined in C++, so the range
    // and NaN have to be dealt with while the value is still a float. NaN counts as 0, the
    // infinities go to the nearest end, and the smallest step tried, 1/256, already gives 1.
    const struct {
        float alpha;
        int32_t byte;
    } cases[] = {{1.0f, 255}, {0.5f, 128},   {-0.1f, 0},      {0.0f, 0},     {0.999f, 255},
                 {0.25f, 64}, {1e30f, 255},  {-1e30f, 0},     {nan, 0},      {inf, 255},
                 {-inf, 0},   {0.00390625f, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(vshape_op_alpha_byte(c.alpha), c.byte) << c.alpha;

    // The unknown child element must not stop the load.
    loaded_op setalpha(vshape_op_setalpha_create(), "<setalpha><junk/></setalpha>");
    ASSERT_EQ(setalpha.rc, 2);
    stack_holder h;
    // A colour is packed as red, green, blue, alpha from the high byte down. It is pushed first
    // and the alpha on top of it; the operator consumes the alpha and leaves the colour, hence one
    // entry. With NaN as alpha, the low byte goes from 0x80 to 0.
    vshape_op_stack_push_int(&h.s, VPROP_T_INT32, int32_t(0xff000080));
    vshape_op_stack_push_float(&h.s, nan);
    ASSERT_TRUE(setalpha.exec(&h.s));
    ASSERT_EQ(h.s.index, 1);
    EXPECT_EQ(uint32_t(h.s.entries[0].v.i), 0xff000000u);
    // The colour from the step above is still below this entry, so the failure comes from the type
    // of the alpha and not from a missing operand.
    vshape_op_stack_push_int(&h.s, VPROP_T_INT32, 3); // not a float alpha
    EXPECT_FALSE(setalpha.exec(&h.s));
}

TEST(BindingOp, ToColorTextsReadBackAsTheColour) {
    loaded_op with_alpha(&vshape_op_tocolor_create()->z, "<tocolor alpha='yes'/>");
    loaded_op plain(&vshape_op_tocolor_create()->z, "<tocolor/>");
    loaded_op off(&vshape_op_tocolor_create()->z, "<tocolor alpha='off'/>");
    ASSERT_EQ(with_alpha.rc, 2);
    // Only the form with alpha carries the fourth byte: 0x80 is 128, and 128 / 255 prints as
    // 0.501961. The hex form drops it.
    const struct {
        uint32_t color;
        const char *rgba, *hex;
    } cases[] = {{0xff000080, "rgba(255,0,0,0.501961)", "#FF0000"},
                 {0x0080ffff, "rgba(0,128,255,1)", "#0080FF"},
                 {0x12345600, "rgba(18,52,86,0)", "#123456"}};
    for (const auto &c : cases) {
        // The text 'off' must behave like a missing attribute, so both of those operators expect
        // the hex form.
        for (loaded_op *op : {&with_alpha, &plain, &off}) {
            stack_holder h;
            vshape_op_stack_push_int(&h.s, VPROP_T_INT32, int32_t(c.color));
            ASSERT_TRUE(op->exec(&h.s));
            std::string text = h.top_text();
            EXPECT_EQ(text, op == &with_alpha ? c.rgba : c.hex);
            cwu_sr sr;
            cwu_sr_init(&sr, text.c_str());
            uint32_t back = 0;
            ASSERT_TRUE(cwu_css_read_color(&sr, &back)) << text;
            // Hex text has no alpha, so it reads back as opaque: 0x12345600 returns as 0x123456ff.
            // The rgba text must return every bit, which also shows that six decimals are enough
            // for these alpha bytes.
            uint32_t expected = op == &with_alpha ? c.color : (c.color | 0xFF);
            EXPECT_EQ(back, expected) << text;
        }
    }
    stack_holder h;
    vshape_op_stack_push_float(&h.s, 1.0f);
    EXPECT_FALSE(plain.exec(&h.s));
}

TEST(BindingOp, ToColorUsesTheCLocale) {
    vmix_test::temp_dir dir;
    // With a comma as decimal mark, plain printf formatting would write 0,501961, and the comma
    // would split the alpha into two arguments of rgba().
    bool comma = vmix_test::use_comma_locale(dir);
    loaded_op op(&vshape_op_tocolor_create()->z, "<tocolor alpha='1'/>");
    stack_holder h;
    vshape_op_stack_push_int(&h.s, VPROP_T_INT32, int32_t(0xff000080));
    bool ok = op.exec(&h.s);
    std::string text = h.top_text();
    // The locale is put back before the first ASSERT, since a failing ASSERT returns from the test
    // and would leave the comma locale on for the tests that follow.
    vmix_test::end_comma_locale();
    ASSERT_TRUE(comma) << "no locale with a comma decimal mark";
    ASSERT_TRUE(ok);
    EXPECT_EQ(text, "rgba(255,0,0,0.501961)");
}

TEST(BindingOp, ToDimAddsTheUnit) {
    loaded_op px(&vshape_op_todim_create()->z, "<todim unit='px' multiplier='2' constant='1'/>");
    loaded_op bare(&vshape_op_todim_create()->z, "<todim/>");
    ASSERT_EQ(px.rc, 2);
    // The cast back from the base pointer relies on z being at the start of vshape_op_todim.
    auto *todim = reinterpret_cast<vshape_op_todim *>(px.op);
    EXPECT_EQ(todim->multiplier, 2.0f);
    EXPECT_EQ(todim->constant, 1.0f);
    auto *plain = reinterpret_cast<vshape_op_todim *>(bare.op);
    EXPECT_EQ(plain->multiplier, 1.0f);
    EXPECT_EQ(plain->unit, nullptr);

    stack_holder h;
    // Applying the loaded numbers would turn 12.5 into 26 (12.5 * 2 + 1), so this input tells the
    // two behaviours apart.
    vshape_op_stack_push_float(&h.s, 12.5f);
    ASSERT_TRUE(px.exec(&h.s));
    EXPECT_EQ(h.top_text(), "12.5px"); // the multiplier and constant are not applied
    vshape_op_stack_clear(&h.s);
    vshape_op_stack_push_int(&h.s, VPROP_T_INT32, -3);
    ASSERT_TRUE(bare.exec(&h.s));
    EXPECT_EQ(h.top_text(), "-3");
    cwu_string *s = cwu_string_create("40");
    vshape_op_stack_clear(&h.s);
    vshape_op_stack_push_string(&h.s, s);
    ASSERT_TRUE(px.exec(&h.s));
    EXPECT_EQ(h.top_text(), "40px");
    vshape_op_stack_clear(&h.s);
    vshape_op_stack_push_string(&h.s, s);
    ASSERT_TRUE(bare.exec(&h.s));
    EXPECT_EQ(h.top_text(), "40");
    // Gives up only the test's own reference; each push took one for the stack, which the clear
    // below returns.
    cwu_obj_release(s);
    vshape_op_stack_clear(&h.s);
    vshape_op_stack_push_int(&h.s, VPROP_T_BOOL, 0);
    EXPECT_FALSE(px.exec(&h.s));
}

TEST(BindingOp, ToEnumSelectsAnEntry) {
    // The unknown element takes no index, so the first float is entry 3 and nine children give
    // eight entries. Floats are stored as int32, cut toward zero: 2.7 gives 2 and -2.7 gives -2.
    // NaN becomes 0, and values out of range stop at the int32 limits.
    loaded_op e(&vshape_op_toenum_create()->z,
                "<toenum><string>left</string><null/><int32>7</int32><other/>"
                "<float32>2.7</float32><float32>-2.7</float32><float32>nan</float32>"
                "<float32>1e30</float32><float32>-1e30</float32></toenum>");
    ASSERT_EQ(e.rc, 2);
    auto *toenum = reinterpret_cast<vshape_op_toenum *>(e.op);
    ASSERT_EQ(toenum->count, 8);
    const struct {
        int32_t type, index;
        bool ok;
        int32_t result_type;
        const char *text;
        int32_t value;
    } cases[] = {
        {VPROP_T_BOOL, 0, true, VPROP_T_STRING, "left", 0},
        {VPROP_T_BOOL, 1, true, VPROP_T_STRING, nullptr, 0},
        {VPROP_T_INT32, 2, true, VPROP_T_INT32, nullptr, 7},
        {VPROP_T_INT32, 3, true, VPROP_T_INT32, nullptr, 2},
        {VPROP_T_INT32, 4, true, VPROP_T_INT32, nullptr, -2},
        {VPROP_T_INT32, 5, true, VPROP_T_INT32, nullptr, 0},
        {VPROP_T_INT32, 6, true, VPROP_T_INT32, nullptr, INT32_MAX},
        {VPROP_T_INT32, 7, true, VPROP_T_INT32, nullptr, INT32_MIN},
        {VPROP_T_INT32, 8, false, 0, nullptr, 0},
        {VPROP_T_INT32, -1, false, 0, nullptr, 0},
    };
    for (const auto &c : cases) {
        // A new stack for each case, because exec replaces the index with the selected entry.
        stack_holder h;
        vshape_op_stack_push_int(&h.s, c.type, c.index);
        ASSERT_EQ(e.exec(&h.s), c.ok) << c.index;
        if (!c.ok) continue;
        vshape_op_entry *top = vshape_op_stack_top(&h.s);
        ASSERT_EQ(top->type_id, c.result_type) << c.index;
        if (c.result_type == VPROP_T_INT32)
            EXPECT_EQ(top->v.i, c.value) << c.index;
        else
            EXPECT_EQ(h.top_text(), c.text ? c.text : "<none>");
    }
    stack_holder h;
    vshape_op_stack_push_float(&h.s, 0.0f);
    EXPECT_FALSE(e.exec(&h.s));

    loaded_op empty(&vshape_op_toenum_create()->z, "<toenum/>");
    // An element without entries loads with 1, not with the 2 that a filled one gives.
    EXPECT_EQ(empty.rc, 1);
    loaded_op one(&vshape_op_toenum_create()->z, "<toenum><string>a</string></toenum>");
    stack_holder k;
    // With a single entry, index 1 is the first one past the end.
    vshape_op_stack_push_int(&k.s, VPROP_T_INT32, 1);
    EXPECT_FALSE(one.exec(&k.s));
}

} // namespace
