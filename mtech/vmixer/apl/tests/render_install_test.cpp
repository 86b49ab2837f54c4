// The renderer behind the template side's seam: after vrender_install, a
// maker tree installed into an output makes real filters, sets their
// properties, runs the transition's clock and detaches it when it ends.
#include "vrender_install.h"
#include "vrender_test_util.h"

#include "vmaker.h"
#include "vmaker_def.h"
#include "vmaker_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

using namespace vrender_test;

namespace {

constexpr int W = 160, H = 90;

// A generator stand-in with the properties of the "gen" type; it paints its
// bg_color.
struct colour_gen {
    // This has to stay the first member: the filter is handed around as a vfilter pointer and cast
    // back to the whole object in the paint function.
    vfilter z;
    vfilter_prop_i32 bg_color, test_pattern, test_angle, reframing_mode, outer_fill_mode,
        outer_fill_color;
    vfilter_prop_obj image_res;
    vfilter_prop *lst[7];
};

void colour_gen_paint(vfilter *f, const float *mvp) {
    colour_gen *me = reinterpret_cast<colour_gen *>(f);
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_COLOR, mvp);
    // A fatal assertion leaves only this paint function; the test that asked for the frame carries
    // on and is marked as failed.
    ASSERT_NE(s, nullptr);
    vfilter_uniform_color(s, me->bg_color.value);
    vfilter_draw_quad(f, false);
}

vfilter *colour_gen_create(voutput *owner) {
    colour_gen *me = static_cast<colour_gen *>(
        cwu_obj_alloc(sizeof(colour_gen), "cannot alloc colour_gen object"));
    // Zeroing comes before vfilter_init, which would otherwise have its work wiped out. It also
    // leaves each property at zero and the image null.
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    // The order has to match vfilter_type_gen.defs, because the two arrays are passed side by side
    // with a single count. The pointers are copied into the object so that the list lives as long
    // as the filter.
    vfilter_prop *lst[] = {&me->bg_color.z,       &me->test_pattern.z,    &me->test_angle.z,
                           &me->reframing_mode.z, &me->outer_fill_mode.z, &me->outer_fill_color.z,
                           &me->image_res.z};
    memcpy(me->lst, lst, sizeof lst);
    vfilter_init_props(&me->z, me->lst, vfilter_type_gen.defs, vfilter_type_gen.def_count);
    me->z.paint = colour_gen_paint;
    return &me->z;
}

// A cut stand-in with the properties of the "crossfade" type: the outside
// channel until its progress reaches 1, then the inside one.
struct cut {
    vfilter z;
    vfilter *channels[2];
    vfilter_prop *lst[1];
};

// The tick must come first, since it moves the progress that picks the channel. With a duration of
// 0.5 s, the frame 250 ms after the start has progress 0.5 and still shows the outside channel;
// the one at 500 ms reaches 1 and shows the inside one.
void cut_paint(vfilter *f, const float *mvp) {
    f->tick(f, vfilter_paint_time(f));
    vfilter_paint_through(f, f->progress >= 1.0f ? f->inside_channel : f->outside_channel, mvp);
}

vfilter *cut_create(voutput *owner) {
    cut *me = static_cast<cut *>(cwu_obj_alloc(sizeof(cut), "cannot alloc cut object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    // The filter uses the two slots inside this object as its inputs, and they start out null from
    // the zeroing above.
    me->z.inputs = me->channels;
    me->z.channel_count = 2;
    // The single property is the duration that every vfilter already carries, so a value set
    // through the property is the one the clock uses.
    me->lst[0] = &me->z.duration.z;
    vfilter_init_props(&me->z, me->lst, vfilter_type_crossfade.defs,
                       vfilter_type_crossfade.def_count);
    me->z.paint = cut_paint;
    return &me->z;
}

vmaker_node_def *node(const char *type) {
    vmaker_node_def *n = vmaker_node_def_create(0);
    n->vmaker = vmaker_create_by_type(type);
    // The check is not fatal because GoogleTest's fatal assertions need a function that returns
    // void.
    EXPECT_NE(n->vmaker, nullptr) << type;
    n->owns = true;
    return n;
}

// The value is written straight into the maker's storage with no check of its type, so T must be
// the property's exact type. Callers name it explicitly: int32_t for colours, float for the
// duration.
template <typename T> void set(vmaker_node_def *n, const char *name, T v) {
    const int32_t i = vmaker_find_prop(n->vmaker, name);
    ASSERT_GE(i, 0) << name;
    *static_cast<T *>(vmaker_prop_value(n->vmaker, i)) = v;
}

// Destroys the maker tree at the end of the scope, also when a fatal assertion leaves the test
// early.
struct tree {
    vmaker_node_def *n;
    explicit tree(vmaker_node_def *p) : n(p) {}
    ~tree() { vmaker_node_def_destroy(n); }
};

class RenderInstall : public testing::Test {
  protected:
    void SetUp() override {
        vrender_install();
        vfilter_type_gen.create = colour_gen_create;
        vfilter_type_crossfade.create = cut_create;
    }
    void TearDown() override {
        vfilter_type_gen.create = nullptr;
        vfilter_type_crossfade.create = nullptr;
    }
};

} // namespace

TEST_F(RenderInstall, FillsTheFilterOutputAndLoaderOperations) {
    EXPECT_NE(vmaker_render.set_prop, nullptr);
    EXPECT_NE(vmaker_render.lock, nullptr);
    EXPECT_NE(vmaker_render.unlock, nullptr);
    EXPECT_NE(vmaker_render.set_progress, nullptr);
    EXPECT_NE(vmaker_render.run_forward, nullptr);
    EXPECT_NE(vmaker_render.run_backward, nullptr);
    EXPECT_NE(vmaker_render.set_auto_detach, nullptr);
    EXPECT_NE(vmaker_render.set_outside_channel, nullptr);
    EXPECT_NE(vmaker_render.put_input, nullptr);
    EXPECT_NE(vmaker_render.get_duration, nullptr);
    EXPECT_NE(vmaker_render.output_lock, nullptr);
    EXPECT_NE(vmaker_render.output_unlock, nullptr);
    EXPECT_NE(vmaker_render.output_put_input, nullptr);
    EXPECT_NE(vmaker_render.load_sync, nullptr);
    EXPECT_NE(vmaker_render.load_async, nullptr);
}

TEST_F(RenderInstall, AMakerTreeRunsARealTransitionAndDetachesIt) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    tree old(node("gen"));
    set<int32_t>(old.n, "bg_color", color(255, 0, 0));
    vmaker_node_def_freeze(old.n);
    tree now(node("gen"));
    set<int32_t>(now.n, "bg_color", color(0, 0, 255));
    tree tran(node("crossfade"));
    set<float>(tran.n, "duration", 0.5f);

    const float d = vmaker_node_def_install(o.out(), 0, false, old.n, now.n, tran.n);
    EXPECT_FLOAT_EQ(d, 0.5f) << "the duration the maker set, read back through the seam";
    vfilter *x = o.out()->input;
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(x->start_requested) << "run forward";
    EXPECT_TRUE(x->auto_detach);
    ASSERT_NE(x->inputs[1], nullptr);
    // The incoming filter is remembered now, because the transition that leads to it leaves the
    // graph later.
    vfilter *incoming = x->inputs[1];

    // The first frame starts the clock, whatever its time, so 10000 is progress 0. The frame at
    // 10250 is halfway through the 500 ms and still red, as the cut does not blend.
    EXPECT_EQ(o.paint_and_read(10000).count_off(0, 0, W, H, {255, 0, 0, 255}), 0);
    EXPECT_EQ(o.paint_and_read(10250).count_off(0, 0, W, H, {255, 0, 0, 255}), 0);
    // This has to be read before the next frame, which ends the transition and detaches it; `x` is
    // not touched after that.
    EXPECT_FLOAT_EQ(x->progress, 0.5f);
    EXPECT_EQ(o.paint_and_read(10500).count_off(0, 0, W, H, {0, 0, 255, 255}), 0);
    EXPECT_EQ(o.out()->input, incoming) << "the finished transition left the graph";

    // A changed property reaches the filter at the maker's commit, under the
    // filter's lock.
    vfilter_prop *bg = vfilter_find_prop(incoming, VFILTER_P_BG_COLOR);
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(reinterpret_cast<vfilter_prop_i32 *>(bg)->value, color(0, 0, 255));
    const int32_t green = color(0, 255, 0);
    vmaker_render.lock(incoming);
    // The value is passed by address. Setting it marks the property as changed, and the paint
    // function reads it on the next frame, so the picture turns green without a new install.
    vmaker_render.set_prop(incoming, bg->def, &green);
    vmaker_render.unlock(incoming);
    EXPECT_TRUE(bg->changed);
    EXPECT_EQ(o.paint_and_read(11000).count_off(0, 0, W, H, {0, 255, 0, 255}), 0);
    o.clear_source();
}

TEST_F(RenderInstall, ClockOperationsReachTheFilter) {
    output o(W, H);
    ASSERT_TRUE(o.ok());
    vfilter *f = cut_create(o.out());
    // The definition is a copy at another address, so the property must be found by what the
    // definition says and not by which object it is.
    vprop_def duration = *vfilter_type_crossfade.defs[0];
    const float two = 2.0f;
    vmaker_render.set_prop(f, &duration, &two);
    EXPECT_FLOAT_EQ(vmaker_render.get_duration(f), 2.0f);
    vmaker_render.set_progress(f, 0.25f);
    EXPECT_FLOAT_EQ(f->progress, 0.25f);
    // Running backward starts from the far end: the progress jumps from 0.25 to 1 at once, before
    // any frame is painted.
    vmaker_render.run_backward(f);
    EXPECT_FLOAT_EQ(f->progress, 1.0f);
    EXPECT_FALSE(f->want_forward);
    vmaker_render.set_outside_channel(f, 1);
    EXPECT_EQ(f->outside_channel, 1);
    vmaker_render.set_auto_detach(f, true);
    EXPECT_TRUE(f->auto_detach);
    vfilter *g = colour_gen_create(o.out());
    vmaker_render.put_input(f, 0, g);
    EXPECT_EQ(f->inputs[0], g);
    // From here on the cut's channel keeps the generator alive, which the check of its output
    // count below relies on.
    cwu_obj_release(g);
    vmaker_render.output_lock(o.out());
    vmaker_render.output_put_input(o.out(), 0, f);
    vmaker_render.output_unlock(o.out());
    EXPECT_EQ(o.out()->input, f);
    EXPECT_EQ(g->output_count, 1) << "linked at once under the output";
    // The output still holds the cut, so clearing the source is what lets go of the whole graph.
    cwu_obj_release(f);
    o.clear_source();
}
