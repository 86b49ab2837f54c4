/*
 * Builds small trees of maker nodes and checks how they are frozen, compared, destroyed and turned
 * into graphs of linked filters. Short helpers make nodes from a type name or an input index, and
 * a scoped holder destroys the whole tree when the test body ends. The graph tests run on a fake
 * renderer that logs its calls as text, so they check lines such as "put pinp#1[0]=input3#2"
 * rather than pictures. Where an old tree is given it is frozen first, while the new tree stays
 * live and carries the links to its filters.
 */
#include "fake_render.h"
#include "vmaker_def.h"
#include "vmaker_input.h"
#include "vmaker_logo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

using fake_render::lines;
using fake_render::log;
using strings = std::vector<std::string>;

namespace {
// With owns set, the caller's reference to the maker passes to the node and is given back when the
// node is destroyed. With owns false the caller still has to release the maker. The order of the
// children is their channel order, so the first one is what the tests see as [0].
vmaker_node_def *node(vmaker *m, std::initializer_list<vmaker_node_def *> children = {}, bool owns = true) {
    vmaker_node_def *n = vmaker_node_def_create(int32_t(children.size()));
    n->vmaker = m;
    n->owns = owns;
    int32_t i = 0;
    for (vmaker_node_def *c : children)
        n->children[i++] = c;
    return n;
}
// An unknown type is reported as a failure here, but a node is still made around the null maker.
// The children belong to the new node from then on.
vmaker_node_def *of(const char *type, std::initializer_list<vmaker_node_def *> children = {}) {
    vmaker *m = vmaker_create_by_type(type);
    EXPECT_NE(m, nullptr) << type;
    return node(m, children);
}
// z.z is the vmaker at the base of the input object; the node takes over the reference that the
// create call returned.
vmaker_node_def *input(int32_t i) { return node(&vmaker_input_create(i)->z.z); }

// Owns the root and, through it, the children, so a node that sits in one tree must not be given
// to a second holder. Locals of a test body end before the fixture's TearDown, so the trees are
// gone before the output is released.
struct tree {
    vmaker_node_def *n;
    explicit tree(vmaker_node_def *p) : n(p) {}
    ~tree() { vmaker_node_def_destroy(n); }
};

// Writes straight into the slot. The name must be a float property of this node's maker, because
// the index found is used as it is.
void set_f(vmaker_node_def *n, const char *name, float v) {
    *static_cast<float *>(vmaker_prop_value(n->vmaker, vmaker_find_prop(n->vmaker, name))) = v;
}
} // namespace

namespace {
// Records the order in which makers are destroyed, then runs their own destroy.
std::vector<std::string> &destroyed() {
    // Lives as long as the process, so a test that reads it clears it first.
    static std::vector<std::string> order;
    return order;
}
// Maps an object to its own dealloc function. It has to be kept outside the object, since the hook
// that replaces it is a plain function pointer with no room for state.
std::map<void *, cwu_obj_dealloc_fn> &kept_destroy() {
    static std::map<void *, cwu_obj_dealloc_fn> kept;
    return kept;
}
void track(vmaker *m) {
    kept_destroy()[m] = m->z.dealloc;
    // The lambda captures nothing, which is what lets it convert to a dealloc pointer; it finds
    // all it needs through the two static containers.
    m->z.dealloc = [](void *o) {
        // The name is noted before fn runs, as the maker is gone afterwards.
        destroyed().push_back(static_cast<vmaker *>(o)->name);
        // Copied out before the entry is erased. Erasing keeps a stale entry from standing for a
        // later object at the same address.
        cwu_obj_dealloc_fn fn = kept_destroy()[o];
        kept_destroy().erase(o);
        fn(o);
    };
}
} // namespace

// The children go from left to right and then the root: crossfade, wipe, slot. A maker released
// twice would show up as a second entry.
TEST(NodeTrees, DestroyReleasesChildrenFirstAndOwnedMakersOnce) {
    destroyed().clear();
    vmaker *a = vmaker_create_by_type("crossfade"), *b = vmaker_create_by_type("wipe");
    vmaker *root = vmaker_create_by_type("slot");
    for (vmaker *m : {a, b, root})
        track(m);
    vmaker_node_def *t = node(root, {node(a), node(b)});
    vmaker_node_def_freeze(t);
    vmaker_node_def_destroy(t); // snapshots go back first: the sanitizer reports a leak otherwise
    EXPECT_EQ(destroyed(), (std::vector<std::string>{"crossfade", "wipe", "slot"}));
}

TEST(NodeTrees, NodesThatDoNotOwnLeaveTheirMaker) {
    vmaker *m = vmaker_create_by_type("crossfade");
    vmaker_node_def *n = node(m, {}, false);
    vmaker_node_def_freeze(n);
    vmaker_node_def_destroy(n);
    // The one reference left is the test's own, released on the next line.
    EXPECT_EQ(m->z.counter.load(), 1);
    cwu_obj_release(m);
    // A negative child count is refused with null instead of a node.
    EXPECT_EQ(vmaker_node_def_create(-1), nullptr);
}

TEST(NodeTrees, NullTreesAreIgnoredByTheVisitors) {
    // These four calls have no result to check; the test passes them by returning.
    vmaker_node_def_bind_context(nullptr, nullptr);
    vmaker_node_def_unbind_context(nullptr);
    vmaker_node_def_load(nullptr);
    vmaker_node_def_destroy(nullptr);
    vcontext *ctx = fake_render::make_context();
    tree t(of("pinp", {input(0), input(1)}));
    vmaker_node_def_bind_context(t.n, ctx);
    // One reference is the test's and three belong to the makers of pinp and its two inputs, so
    // binding reaches the children as well as the root. Unbinding brings the count back to 1.
    EXPECT_EQ(ctx->z.counter.load(), 4);
    EXPECT_EQ(t.n->children[1]->vmaker->_vcontext, ctx);
    vmaker_node_def_load(t.n); // no renderer: nothing to load, nothing happens
    vmaker_node_def_unbind_context(t.n);
    EXPECT_EQ(ctx->z.counter.load(), 1);
    cwu_obj_release(ctx);
}

// One side of a comparison has to be frozen and the other live, but either may come first: the
// loop passes the frozen tree first for the shallow check and second for the deep one.
TEST(NodeTrees, EqualityComparesClassesIndexesValuesAndChildren) {
    tree frozen(of("pinp", {input(2), input(3)}));
    vmaker_node_def_freeze(frozen.n);
    struct row {
        vmaker_node_def *live;
        bool shallow, deep;
    };
    tree same(of("pinp", {input(2), input(3)}));
    tree swapped(of("pinp", {input(3), input(2)}));
    tree fewer(of("pinp", {input(2)}));
    tree other(of("slot", {input(2), input(3)}));
    tree changed(of("pinp", {input(2), input(3)}));
    set_f(changed.n, "scale", 0.5f);
    // A shallow comparison looks at the node's class and values only, so swapped children and even
    // a missing child still count as equal. A different class or a changed scale fails at the
    // root, and therefore fails the deep comparison too.
    row rows[] = {{same.n, true, true}, {swapped.n, true, false}, {fewer.n, true, false},
                  {other.n, false, false}, {changed.n, false, false}};
    for (const row &r : rows) {
        EXPECT_EQ(vmaker_node_def_is_equal(frozen.n, r.live, false), r.shallow);
        EXPECT_EQ(vmaker_node_def_is_equal(r.live, frozen.n, true), r.deep);
    }
    // Input 2 against input 3: unequal, whatever their values.
    EXPECT_FALSE(vmaker_node_def_is_equal(frozen.n->children[1], same.n->children[0], false));
    EXPECT_TRUE(vmaker_node_def_is_equal(nullptr, nullptr, true));
    EXPECT_FALSE(vmaker_node_def_is_equal(frozen.n, nullptr, true));
    // The frozen input 3 is looked up among the live children input 2 and input 3, which gives
    // index 1. The frozen root is a pinp and matches neither, hence -1.
    EXPECT_EQ(vmaker_node_def_find_child(same.n, frozen.n->children[1]), 1);
    EXPECT_EQ(vmaker_node_def_find_child(same.n, frozen.n), -1);
}

TEST(NodeTreesDeath, FrozenTreesRefuseChanges) {
    tree t(of("pinp", {input(0)}));
    vmaker_node_def_freeze(t.n);
    // The statement runs in a child process, so t is still frozen once, and usable, in this one.
    EXPECT_DEATH(vmaker_node_def_freeze(t.n), "snapshot");
    tree u(of("pinp", {input(0)}));
    vmaker_node_def_freeze(u.n);
    // Comparing two trees of the same state ends the process with exit code 1, whether both are
    // frozen or both are live.
    EXPECT_EXIT(vmaker_node_def_is_equal(t.n, u.n, true), testing::ExitedWithCode(1),
                "cannot compare two frozen vmaker_node");
    tree a(of("pinp")), b(of("pinp"));
    EXPECT_EXIT(vmaker_node_def_is_equal(a.n, b.n, false), testing::ExitedWithCode(1),
                "cannot compare two unfrozen vmaker_node");
}

// Adds an output to the renderer fixture. The output is released before the base class tears the
// renderer down.
class NodeGraphs : public fake_render::with_renderer {
  protected:
    voutput *out = fake_render::make_output();
    void TearDown() override {
        cwu_obj_release(out);
        with_renderer::TearDown();
    }
    // Hands its argument back so that a tree can be frozen while it is passed to its holder.
    vmaker_node_def *frozen(vmaker_node_def *n) {
        vmaker_node_def_freeze(n);
        return n;
    }
};

TEST_F(NodeGraphs, UnchangedTreeReusesTheStructure) {
    tree old(frozen(of("pinp", {input(0), input(1)})));
    tree now(of("pinp", {input(0), input(1)}));
    tree tran(of("crossfade"));
    // Starts at -1 so that the expected 0 must have been written by the call.
    float d = -1;
    vfilter *f = vmaker_node_def_create_filter(out, true, old.n, now.n, tran.n, &d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*f->name, "pinp");
    EXPECT_EQ(d, 0.0f);
    EXPECT_TRUE(lines("new crossfade").empty()) << "no transition filter";
    // Both inputs go into the one pinp filter, which means the old tree adds no filters of its own
    // when nothing has changed.
    EXPECT_EQ(lines("put"), (strings{"put pinp#1[0]=input0#2", "put pinp#1[1]=input1#3"}));
    EXPECT_EQ(now.n->linked_filter, f);
    EXPECT_NE(now.n->children[1]->linked_filter, nullptr);
    cwu_obj_release(f);
    vmaker_node_def_unlink(now.n);
    EXPECT_EQ(now.n->linked_filter, nullptr);
}

TEST_F(NodeGraphs, TransitionFromTheOldTreeToTheNew) {
    tree old(frozen(input(0)));
    tree now(input(1));
    tree tran(of("wipe"));
    // This is a global of the fake renderer. It is put back to 1 right after the call and ahead of
    // the ASSERT, which would leave the test and carry the 2 seconds into the next one.
    fake_render::duration_of_new() = 2.0f;
    float d = 0;
    vfilter *f = vmaker_node_def_create_filter(out, false, old.n, now.n, tran.n, &d);
    fake_render::duration_of_new() = 1.0f;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*f->name, "wipe");
    EXPECT_EQ(d, 2.0f);
    EXPECT_EQ(lines("forward"), strings{"forward wipe#2"});
    EXPECT_EQ(lines("detach"), strings{"detach wipe#2 on"});
    // Channel 0 of the transition is the old picture and channel 1 the new one. The duration
    // reported is that of the wipe.
    EXPECT_EQ(lines("put"), (strings{"put wipe#2[0]=input0#3", "put wipe#2[1]=input1#1"}));
    cwu_obj_release(f);
}

// No transition maker is given here. Input 1 is found as child 1 of the old pinp, so the old
// multiview itself is animated, and the 0.75 comes from its filter.
TEST_F(NodeGraphs, ZoomOutRunsTheOldMultiviewBackward) {
    tree old(frozen(of("pinp", {input(0), input(1)})));
    tree now(input(1));
    fake_render::duration_of_new() = 0.75f;
    float d = 0;
    vfilter *f = vmaker_node_def_create_filter(out, false, old.n, now.n, nullptr, &d);
    fake_render::duration_of_new() = 1.0f;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*f->name, "pinp");
    EXPECT_EQ(d, 0.75f);
    EXPECT_EQ(lines("outside"), strings{"outside pinp#2 1"});
    EXPECT_EQ(lines("backward"), strings{"backward pinp#2"});
    EXPECT_EQ(lines("detach"), strings{"detach pinp#2 on"});
    // The new tree's own input takes the child's channel: it stays on air
    // once the multiview has left.
    EXPECT_EQ(lines("put").back(), "put pinp#2[1]=input1#1");
    cwu_obj_release(f);
}

// Zooming out of a multiview whose child is itself a multiview: the outer
// one keeps the old pictures in its other channels and shrinks into the new
// tree, built whole (the inner multiview over its own inputs).
TEST_F(NodeGraphs, ZoomOutIntoANestedMultiviewKeepsTheOtherChannels) {
    tree old(frozen(of("pinp", {of("pinp", {input(0), input(1)}), input(2)})));
    tree now(of("pinp", {input(0), input(1)}));
    float d = 0;
    vfilter *f = vmaker_node_def_create_filter(out, true, old.n, now.n, nullptr, &d);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f, now.n->linked_filter) << "the old multiview is on top";
    // The inner pinp is child 0 of the old outer one, so the outer one zooms on channel 0.
    EXPECT_EQ(lines("outside"), strings{"outside pinp#2 0"});
    const strings puts = lines("put");
    // The new inner multiview gets its own inputs, then replaces the old
    // inner one in channel 0; channel 1 keeps the old input 2.
    EXPECT_EQ(std::count(puts.begin(), puts.end(), "put pinp#2[1]=input2#6"), 1) << ::testing::PrintToString(puts);
    EXPECT_EQ(puts.back(), "put pinp#2[0]=pinp#1");
    EXPECT_NE(now.n->children[0]->linked_filter, nullptr);
    cwu_obj_release(f);
    vmaker_node_def_unlink(now.n);
}

// The mirror case of zooming out: the old input 1 is child 1 of the new slot, so the new multiview
// runs forward from channel 1. Two puts are enough, since its own two inputs already contain the
// old picture.
TEST_F(NodeGraphs, ZoomInRunsTheNewMultiviewForward) {
    tree old(frozen(input(1)));
    tree now(of("slot", {input(0), input(1)}));
    float d = 0;
    vfilter *f = vmaker_node_def_create_filter(out, false, old.n, now.n, nullptr, &d);
    EXPECT_EQ(d, 1.0f);
    EXPECT_EQ(lines("forward"), strings{"forward slot#1"});
    EXPECT_EQ(lines("outside"), strings{"outside slot#1 1"});
    EXPECT_EQ(lines("put").size(), 2u);
    cwu_obj_release(f);
}

// The tree's transition duration is the largest of its children's, not the
// last child's.
TEST_F(NodeGraphs, DurationIsTheLargestOfTheChildren) {
    // Child 0 changes from input 0 to input 2 and gets a crossfade of 1.5; child 1 is input 1 in
    // both trees and needs none. Taking the last child's duration would give 0 here.
    tree old(frozen(of("cockpit", {input(0), input(1)})));
    tree now(of("cockpit", {input(2), input(1)}));
    tree tran(of("crossfade"));
    fake_render::duration_of_new() = 1.5f;
    float d = 0;
    vfilter *f = vmaker_node_def_create_filter(out, false, old.n, now.n, tran.n, &d);
    fake_render::duration_of_new() = 1.0f;
    EXPECT_EQ(d, 1.5f);
    EXPECT_EQ(lines("new crossfade").size(), 1u);
    cwu_obj_release(f);
}

// A node whose maker makes no filter ("cut" as a destination) is passed
// through: its first input stands in for it, and unlinking passes it over.
TEST_F(NodeGraphs, NodesWithoutFilterArePassedThrough) {
    tree now(of("pinp", {of("cut", {input(3)}), of("cut")}));
    float d = 0;
    vfilter *f = vmaker_node_def_create_filter(out, true, nullptr, now.n, nullptr, &d);
    ASSERT_NE(f, nullptr);
    // The first cut is replaced by its input 3 in channel 0. The second has no input to offer, so
    // channel 1 gets no put at all.
    EXPECT_EQ(lines("put"), strings{"put pinp#1[0]=input3#2"});
    EXPECT_EQ(now.n->children[0]->linked_filter, nullptr);
    EXPECT_NE(now.n->children[0]->children[0]->linked_filter, nullptr);
    vmaker_node_def_unlink(now.n);
    EXPECT_EQ(now.n->children[0]->children[0]->linked_filter, nullptr);
    cwu_obj_release(f);

    // With neither a filter nor a child nothing can be built. Install then puts null on the
    // output, still between lock and unlock, and reports a duration of 0.
    tree alone(of("cut"));
    EXPECT_EQ(vmaker_node_def_create_filter(out, true, nullptr, alone.n, nullptr, &d), nullptr);
    log().clear();
    EXPECT_EQ(vmaker_node_def_install(out, 0, false, nullptr, alone.n, nullptr), 0.0f);
    EXPECT_EQ(log(), (strings{"output lock", "output[0]=null", "output unlock"}));
}

TEST_F(NodeGraphs, InstallFadesOverlaysInAndOut) {
    vmaker_node_def *old_logo = of("logo", {input(0)});
    tree old(frozen(old_logo));
    // The same logo stays (no fade), a second logo fades in above it.
    vmaker_node_def *new_logo = of("logo", {of("logo", {input(1)})});
    // Makes the outer logo differ from the old one, so the inner logo with its default values is
    // the one that matches and stays.
    set_f(new_logo, "x", 0.5f);
    tree now(new_logo);
    tree tran(of("crossfade"));
    float d = vmaker_node_def_install(out, 2, true, old.n, now.n, tran.n);
    EXPECT_EQ(d, 1.0f);
    EXPECT_EQ(lines("forward"), (strings{"forward overlay#1", "forward crossfade#4"}));
    EXPECT_TRUE(lines("backward").empty());
    strings puts = lines("put");
    // Read from the output down: overlay#1 is the new logo, it lies over overlay#2, the logo that
    // stays, and that lies over crossfade#4, which goes from input 0 to input 1.
    EXPECT_EQ(puts, (strings{"put overlay#1[0]=overlay#2", "put crossfade#4[0]=input0#5",
                             "put crossfade#4[1]=input1#3", "put overlay#2[0]=crossfade#4"}));
    EXPECT_EQ(lines("output["), strings{"output[2]=overlay#1"});
    vmaker_node_def_unlink(now.n);

    // Going back to no overlay at all fades both out.
    log().clear();
    // Builds the tree just installed once more as an old tree, with x set before the freeze so
    // that the frozen values include it.
    tree old2(of("logo", {of("logo", {input(1)})}));
    set_f(old2.n, "x", 0.5f);
    vmaker_node_def_freeze(old2.n);
    tree plain(input(1));
    vmaker_node_def_install(out, 0, false, old2.n, plain.n, nullptr);
    // Two logos leave, so two filters run backward, even without a transition maker. The picture
    // below is input 1 before and after.
    EXPECT_EQ(lines("backward").size(), 2u);
    EXPECT_EQ(lines("detach").size(), 2u);
}
