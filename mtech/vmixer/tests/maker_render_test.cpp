// Filter creation, commits and loads of the maker kinds, through the fake
// renderer that records every call.
#include "fake_render.h"
#include "vmaker.h"
#include "maker_test_util.h"
#include "vmaker_generic.h"
#include "vmaker_image.h"
#include "vmaker_input.h"
#include "vmaker_logo.h"
#include "vmixer_test_util.h"
#include "vres_image_def.h"
#include "vres_shader_def.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fake_render::lines;
using fake_render::log;
using strings = std::vector<std::string>;

using vmix_test::at;
using vmix_test::maker_ref;
using vmix_test::read_props;

namespace {
// Gives each test a fake renderer plus an output and a context of its own. The log and the
// numbering in names such as wipe#1 come from that renderer.
class MakerFilters : public fake_render::with_renderer {
  protected:
    voutput *out = fake_render::make_output();
    vcontext *ctx = fake_render::make_context();
    void TearDown() override {
        // Both objects are let go before the base class tears down, the same order the death test
        // at the end follows by hand.
        cwu_obj_release(out);
        cwu_obj_release(ctx);
        with_renderer::TearDown();
    }
};
} // namespace

TEST(MakersWithoutRenderer, MakeNoFilterAndLoadNothing) {
    maker_ref m("crossfade");
    // A null filter is an ordinary result here, even when linking is requested with the last
    // argument.
    EXPECT_EQ(m.m->create_filter(m.m, nullptr, nullptr, true), nullptr);
    maker_ref logo("logo");
    EXPECT_EQ(logo.m->create_filter(logo.m, nullptr, nullptr, false), nullptr);
    // False tells the caller that nothing was queued, so no completion is to be expected.
    EXPECT_FALSE(logo.m->load_async(logo.m, nullptr, nullptr));
}

TEST_F(MakerFilters, GenericFiltersGetEveryValue) {
    maker_ref pinp("pinp");
    at<float>(pinp.m, "scale") = 0.5f;
    // With false as the last argument the maker does not keep the filter, so the test can release
    // it without unlinking. With true it must first go through unlink_filter.
    vfilter *f = pinp.m->create_filter(pinp.m, out, nullptr, false);
    ASSERT_NE(f, nullptr);
    strings sets = lines("set_prop");
    // A new filter gets the full set of 12 values, not just the modified scale, so duration is
    // sent although it is at its default.
    ASSERT_EQ(sets.size(), 12u);
    EXPECT_EQ(sets[0], "set_prop pinp#1 duration=1");
    EXPECT_EQ(sets[6], "set_prop pinp#1 scale=0.5");
    // A composition runs at progress 1; a transition keeps its own.
    EXPECT_EQ(lines("progress"), strings{"progress pinp#1 1.0"});
    cwu_obj_release(f);

    log().clear();
    maker_ref wipe("wipe");
    f = wipe.m->create_filter(wipe.m, out, nullptr, false);
    EXPECT_TRUE(lines("progress").empty());
    cwu_obj_release(f);

    maker_ref cut("cut");
    // cut has no filter even with a renderer present, and asking for linking leaves the maker's
    // link null.
    EXPECT_EQ(cut.m->create_filter(cut.m, out, nullptr, true), nullptr);
    EXPECT_EQ(reinterpret_cast<vmaker_generic *>(cut.m)->_vfilter, nullptr);

    vmaker_input *in = vmaker_input_create(2);
    // maker_ref takes the base object embedded in the input maker and holds it for the rest of the
    // test.
    maker_ref input(&in->z.z);
    log().clear();
    f = input.m->create_filter(input.m, out, nullptr, false);
    ASSERT_NE(f, nullptr);
    // The index becomes part of the filter name: 2 gives input2, while the maker's own name stays
    // input.
    EXPECT_EQ(*f->name, "input2");
    EXPECT_EQ(lines("set_prop").size(), 3u);
    cwu_obj_release(f);
}

TEST_F(MakerFilters, SnapshotValuesAreUsedWhenGiven) {
    maker_ref m("crossfade");
    at<float>(m.m, "duration") = 2.0f;
    // The snapshot freezes duration at 2. The live value then moves to 3, so the value sent shows
    // which of the two was read.
    vmaker_snapshot *snap = m.m->create_snapshot(m.m);
    at<float>(m.m, "duration") = 3.0f;
    vfilter *f = m.m->create_filter(m.m, out, snap, false);
    EXPECT_EQ(lines("set_prop"), strings{"set_prop crossfade#1 duration=2"});
    cwu_obj_release(f);
    m.m->destroy_snapshot(m.m, snap);
}

TEST_F(MakerFilters, GenericCommitSendsChangedPropertiesUnderTheLock) {
    maker_ref m("wipe");
    vfilter *f = m.m->create_filter(m.m, out, nullptr, true);
    ASSERT_NE(f, nullptr);
    log().clear();
    // With an empty mask the commit does not even take the filter's lock.
    m.m->commit_props(m.m);
    EXPECT_TRUE(log().empty()) << "nothing changed";
    ASSERT_EQ(read_props(m.m, "<props><pblob>02000000040000000000b442</pblob></props>"), 1);
    m.m->commit_props(m.m);
    // Only direction is sent, since duration has no change bit. The value is set between lock and
    // unlock, and the mask is empty afterwards.
    EXPECT_EQ(log(), (strings{"lock wipe#1", "set_prop wipe#1 direction=90", "unlock wipe#1"}));
    EXPECT_FALSE(vprop_mask_any(&m.m->changed_mask));
    // A linked filter is detached before its reference is dropped, otherwise the maker would still
    // point to it.
    m.m->unlink_filter(m.m, f);
    cwu_obj_release(f);
}

TEST_F(MakerFilters, ImageCommitKeepsTheExtraGroupsBit) {
    maker_ref m("image");
    ASSERT_EQ(read_props(m.m, "<props><key>image</key><image src=\"a.png\"/></props>"), 1);
    // image follows the seven properties shared with the gen type, at index 7. Its bit is cleared
    // by loading the image, not by a commit.
    int32_t image = vmaker_find_prop(m.m, "image");
    EXPECT_TRUE(vprop_mask_test(&m.m->changed_mask, image));
    m.m->commit_props(m.m);
    EXPECT_TRUE(vprop_mask_test(&m.m->changed_mask, image)) << "the extra group is not committed";
}


TEST_F(MakerFilters, LogoFilterAndCommit) {
    maker_ref logo("logo");
    at<float>(logo.m, "x") = 0.5f;
    vfilter *f = logo.m->create_filter(logo.m, out, nullptr, true);
    ASSERT_NE(f, nullptr);
    // Creation sends the rectangle even where values are defaults: x is 0.5 and the last number is
    // the default height 0.2. The image is none because no resource has been loaded.
    EXPECT_EQ(log(), (strings{"new overlay#1", "progress overlay#1 1.0", "rect overlay#1 0 0.5 0 0 0.2",
                              "image overlay#1 0 none"}));
    log().clear();
    ASSERT_EQ(read_props(logo.m, "<props><key>y</key><real>-0.5</real><key>image</key><image src=\"l.png\"/></props>"),
              1);
    logo.m->commit_props(logo.m);
    // The new y sends the whole rectangle again in one call. No image line appears, because only
    // the definition was read and there is no loaded resource yet.
    EXPECT_EQ(log(), strings{"rect overlay#1 0 0.5 -0.5 0 0.2"});
    for (int32_t i : {VMAKER_LOGO_X, VMAKER_LOGO_Y, VMAKER_LOGO_HEIGHT, VMAKER_LOGO_IMAGE_RES})
        EXPECT_FALSE(vprop_mask_test(&logo.m->changed_mask, i));
    // The definition's bit survives the commit and stays until the image is loaded.
    EXPECT_TRUE(vprop_mask_test(&logo.m->changed_mask, VMAKER_LOGO_IMAGE));

    // Loading the image gives the overlay the new image at the next commit.
    logo.m->bind_context(logo.m, ctx);
    log().clear();
    logo.m->load_sync(logo.m);
    EXPECT_EQ(log(), strings{"load sync"});
    // Loading turns a change of the definition into a change of the resource: one bit is cleared
    // and the other set, which is what the next commit looks at.
    EXPECT_FALSE(vprop_mask_test(&logo.m->changed_mask, VMAKER_LOGO_IMAGE));
    EXPECT_TRUE(vprop_mask_test(&logo.m->changed_mask, VMAKER_LOGO_IMAGE_RES));
    EXPECT_NE(at<void *>(logo.m, "image_res"), nullptr);
    log().clear();
    logo.m->commit_props(logo.m);
    // The rectangle's bits were cleared by the earlier commit, so this one sends the image alone.
    EXPECT_EQ(log(), strings{"image overlay#1 0 res"});
    logo.m->unlink_filter(logo.m, f);
    cwu_obj_release(f);
    logo.m->unbind_context(logo.m);
}

TEST_F(MakerFilters, LogoWithoutFilterKeepsItsMask) {
    maker_ref logo("logo");
    ASSERT_EQ(read_props(logo.m, "<props><key>x</key><real>0.1</real></props>"), 1);
    // Without a linked filter there is nowhere to send the value, so the commit leaves the bit set
    // and the change is not lost.
    logo.m->commit_props(logo.m);
    EXPECT_TRUE(vprop_mask_test(&logo.m->changed_mask, VMAKER_LOGO_X));
}

TEST_F(MakerFilters, ImageMakerLoadsItsImageOnce) {
    maker_ref m("image");
    m.m->bind_context(m.m, ctx);
    m.m->load_sync(m.m);
    EXPECT_TRUE(log().empty()) << "no image: no load";
    ASSERT_EQ(read_props(m.m, "<props><key>image</key><image src=\"a.png\"/></props>"), 1);
    m.m->load_sync(m.m);
    EXPECT_EQ(log(), strings{"load sync"});
    int32_t res = vmaker_find_prop(m.m, "image_res"), image = vmaker_find_prop(m.m, "image");
    // The load hands the change over from image to image_res, so the following commit knows to
    // send the resource.
    EXPECT_TRUE(vprop_mask_test(&m.m->changed_mask, res));
    EXPECT_FALSE(vprop_mask_test(&m.m->changed_mask, image));
    fake_render::resource *r = at<fake_render::resource *>(m.m, "image_res");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(reinterpret_cast<vres_image_def *>(r->h.def)->url->str, "a.png");
    // The generator filter receives the loaded image through the commit.
    vfilter *f = m.m->create_filter(m.m, out, nullptr, true);
    log().clear();
    m.m->commit_props(m.m);
    // Creating the filter did not clear the bit set by the load, so the commit sends the image
    // again. The filter is a gen one, as the image maker has no filter type of its own.
    EXPECT_EQ(log(), (strings{"lock gen#1", "set_prop gen#1 image_res=obj", "unlock gen#1"}));
    m.m->unlink_filter(m.m, f);
    cwu_obj_release(f);
    m.m->unbind_context(m.m);
}

TEST_F(MakerFilters, DefaultResourcesLoadOncePerBinding) {
    maker_ref twist("twist");
    twist.m->bind_context(twist.m, ctx);
    twist.m->load_sync(twist.m);
    twist.m->load_sync(twist.m);
    // The second call finds the shader already loaded and does nothing.
    EXPECT_EQ(log(), strings{"load sync"});
    fake_render::resource *r = at<fake_render::resource *>(twist.m, "shader");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(reinterpret_cast<vres_shader_def *>(r->h.def)->name, "twist");
    EXPECT_EQ(r->h.z.counter.load(), 1) << "the property holds the only reference";
    EXPECT_TRUE(vprop_mask_test(&twist.m->changed_mask, 0));
    twist.m->unbind_context(twist.m);
    twist.m->bind_context(twist.m, ctx);
    twist.m->load_sync(twist.m);
    // Unbinding ends the validity of the earlier load, so the new binding loads once more. The log
    // was not cleared, hence two entries in total.
    EXPECT_EQ(lines("load").size(), 2u);
    twist.m->unbind_context(twist.m);
}

TEST_F(MakerFilters, AsynchronousLoadsResumeAndComplete) {
    static int completions;
    completions = 0;
    maker_ref nothing("crossfade");
    nothing.m->bind_context(nothing.m, ctx);
    // With nothing to load the result is false and the callback is never called, so a caller must
    // carry on by itself.
    EXPECT_FALSE(nothing.m->load_async(nothing.m, [](void *) { completions++; }, nullptr));
    EXPECT_EQ(completions, 0);
    nothing.m->unbind_context(nothing.m);

    maker_ref logo("logo");
    logo.m->bind_context(logo.m, ctx);
    EXPECT_FALSE(logo.m->load_async(logo.m, nullptr, nullptr)) << "no image yet";
    ASSERT_EQ(read_props(logo.m, "<props><key>image</key><image src=\"l.png\"/></props>"), 1);
    // Noted after the image is read, so that the comparisons below see only what the queue adds
    // and gives back.
    int before = logo.m->z.counter.load();
    EXPECT_TRUE(logo.m->load_async(logo.m, [](void *) { completions++; }, nullptr));
    EXPECT_GT(logo.m->z.counter.load(), before) << "queued entries hold the owner";
    EXPECT_EQ(completions, 0);
    // Queuing alone changes no property; the resource appears when the load finishes.
    EXPECT_EQ(at<void *>(logo.m, "image_res"), nullptr);
    ASSERT_TRUE(fake_render::finish_one_load());
    // Finishing the load stores the image, calls back once and drops the queue's hold, which
    // brings the counter back to its earlier value.
    EXPECT_EQ(completions, 1);
    EXPECT_NE(at<void *>(logo.m, "image_res"), nullptr);
    EXPECT_EQ(logo.m->z.counter.load(), before);
    logo.m->unbind_context(logo.m);
}

TEST_F(MakerFilters, ResourceListsNameImageDefinitions) {
    maker_ref logo("logo");
    EXPECT_EQ(logo.m->list_resources(logo.m), nullptr);
    ASSERT_EQ(read_props(logo.m, "<props><key>image</key><image src=\"l.png\"/></props>"), 1);
    // The list belongs to the caller, who frees it. An image that was read but not loaded gives
    // one node marked as changed.
    vmaker_res_node *list = logo.m->list_resources(logo.m);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->changed);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_STREQ(reinterpret_cast<vres_image_def *>(list->def)->url->str, "l.png");
    vmaker_res_list_free(list);
}

// EXPECT_DEATH runs its statement in a child process, so the makers here are unaffected by each
// failure and the sequence can go on. The text is matched against the error output to show which
// check stopped it.
TEST(MakerFiltersDeathTest, BrokenInvariantsStop) {
    fake_render::install();
    voutput *out = fake_render::make_output();
    vcontext *ctx = fake_render::make_context();
    maker_ref m("crossfade");
    vfilter *f = m.m->create_filter(m.m, out, nullptr, true);
    // The filter made above is still linked, and a maker accepts only one at a time.
    EXPECT_DEATH(m.m->create_filter(m.m, out, nullptr, true), "_vfilter");
    vmaker_snapshot *snap = m.m->create_snapshot(m.m);
    // Snapshot values are for unlinked filters; combining them with linking is refused.
    EXPECT_DEATH(m.m->create_filter(m.m, out, snap, true), "snapshot");
    m.m->destroy_snapshot(m.m, snap);
    EXPECT_DEATH(m.m->unlink_filter(m.m, nullptr), "_vfilter");
    m.m->unlink_filter(m.m, f);
    cwu_obj_release(f);
    maker_ref logo("logo");
    EXPECT_DEATH(logo.m->unlink_filter(logo.m, f), "_vfilter");
    // Loads need a bound context, and this maker has none.
    EXPECT_DEATH(logo.m->load_sync(logo.m) ; logo.m->enqueue_loads(logo.m, nullptr), "_vcontext");
    m.m->bind_context(m.m, ctx);
    EXPECT_DEATH(m.m->bind_context(m.m, ctx), "_vcontext");
    // A maker must be unbound before its last reference goes. The next lines unbind it in this
    // process, after which a second unbind is refused too.
    EXPECT_DEATH(cwu_obj_release(m.m), "_vcontext");
    m.m->unbind_context(m.m);
    EXPECT_DEATH(m.m->unbind_context(m.m), "_vcontext");
    cwu_obj_release(out);
    cwu_obj_release(ctx);
    fake_render::remove();
}
