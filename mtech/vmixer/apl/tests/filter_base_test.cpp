// The filter base without GL: wiring (links follow the presence of
// outputs), the prepare pass, properties, the transition clock and the
// composer's output format.
#include "vfilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A filter of up to four channels that counts activations and releases.
struct counting {
    // Must stay the first member: the hooks below cast the vfilter pointer they get back to
    // counting, and refs() and cwu_obj_release() take the same address as the object header.
    vfilter z;
    // Storage for the input channels, which z.inputs points at. It has four slots, so
    // counting_create() must not be given more than four channels.
    vfilter *channels[4];
    int activations;
    int releases;
    // The answer counting_size_changed() gives. It starts false through the memset, so a test that
    // installs the hook and sets nothing reports no change.
    bool report_size_change;
    int size_changes;
    bool last_force;
};

void counting_activate(vfilter *f) {
    reinterpret_cast<counting *>(f)->activations++;
}
// Counts the call and then hands over to the base release, whose result it passes on, so the
// filter still goes through the normal release.
bool counting_release_gl(vfilter *f) {
    reinterpret_cast<counting *>(f)->releases++;
    return _vfilter_release_gl(f);
}
bool counting_size_changed(vfilter *f, bool force) {
    counting *me = reinterpret_cast<counting *>(f);
    me->size_changes++;
    me->last_force = force;
    return me->report_size_change;
}

// Returns a filter with one reference, owned by the caller. The memset has to come before
// vfilter_init(), or it would wipe what init has set up, and the hooks are set after init so that
// they are the ones in force.
counting *counting_create(int32_t channels = 2) {
    counting *me =
        static_cast<counting *>(cwu_obj_alloc(sizeof(counting), "cannot alloc counting object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, nullptr);
    me->z.inputs = me->channels;
    me->z.channel_count = channels;
    me->z.activate = counting_activate;
    me->z.release_gl = counting_release_gl;
    return me;
}

// The cast from void relies on the cwu_obj header lying at offset 0, which holds for a counting
// and for its z alike.
int32_t refs(const void *f) {
    return static_cast<const cwu_obj *>(f)->counter.load();
}

// Holds test filters and releases them at the end.
struct pool {
    std::vector<counting *> items;
    counting *make(int32_t channels = 2) {
        items.push_back(counting_create(channels));
        return items.back();
    }
    // Gives up only the pool's own reference. A linked pair holds each other, the channel its
    // input and the output link its user, so tests must undo their links before this runs or
    // neither count reaches zero.
    ~pool() {
        for (counting *c : items)
            cwu_obj_release(c);
    }
};

// Compares the channel as well as the filter, since one filter can be listed several times with
// different channels.
bool has_output(const vfilter *f, const vfilter *o, int32_t c) {
    for (int32_t i = 0; i < f->output_count; i++)
        if (f->outputs[i].filter == o && f->outputs[i].channel == c) return true;
    return false;
}

} // namespace

TEST(FilterWiring, LinksIntoInputsOnlyWhileItHasOutputs) {
    pool p;
    counting *a = p.make(), *b = p.make(), *top = p.make(), *top2 = p.make();
    // The channel is filled although b is unused: input_count becomes 1 and input_mask gets bit 1,
    // so 1 << 1 = 2. Only the link back from a is put off until b has an output.
    b->z.put_input(&b->z, 1, &a->z);
    EXPECT_EQ(a->z.output_count, 0) << "b has no outputs yet";
    EXPECT_EQ(b->z.input_count, 1);
    EXPECT_EQ(b->z.input_mask, 2);
    EXPECT_EQ(b->activations, 0);

    top->z.put_input(&top->z, 0, &b->z); // top has no outputs: nothing links
    EXPECT_EQ(b->z.output_count, 0);
    // The output is added by hand because put_input() of the unused top did not do it. As b's
    // first output it activates b and makes b enter itself in a as channel 1, which in turn is a's
    // first output and activates a.
    b->z.add_output(&b->z, &top->z, 0);
    EXPECT_TRUE(has_output(&a->z, &b->z, 1));
    EXPECT_EQ(b->activations, 1);
    EXPECT_EQ(a->activations, 1) << "the first output reaches down the chain";
    EXPECT_TRUE(b->z.outputs_changed);

    // The output list takes the channel as a plain number: 3 is accepted although top2 has only
    // two channels. With an output already there, b is neither activated nor linked into a again.
    b->z.add_output(&b->z, &top2->z, 3);
    EXPECT_EQ(b->activations, 1) << "activated once";
    EXPECT_EQ(a->z.output_count, 1);

    b->z.remove_output(&b->z, &top->z, 0);
    EXPECT_EQ(b->releases, 0);
    EXPECT_TRUE(has_output(&a->z, &b->z, 1));
    // The removed entry was at index 0, so the later one has moved down; entries 0 to output_count
    // - 1 stay contiguous, which has_output() relies on.
    EXPECT_EQ(b->z.outputs[0].filter, &top2->z) << "the gap is closed";
    // Removing the last output runs the first one in reverse: b is released and takes its link out
    // of a, which then has no outputs either and is released too.
    b->z.remove_output(&b->z, &top2->z, 3);
    EXPECT_EQ(b->releases, 1);
    EXPECT_EQ(a->releases, 1);
    EXPECT_EQ(a->z.output_count, 0);
    // Going out of use removed only the output links; the channels still hold their inputs, so
    // these references are returned here.
    top->z.clear_input(&top->z, 0);
    b->z.clear_input(&b->z, 1);
}

TEST(FilterWiring, PutInputRetainsAndExchangesWhileLinked) {
    pool p;
    counting *f = p.make(), *g = p.make(), *h = p.make(), *user = p.make();
    // Gives f an output first, so that each put_input() below links at once. The counts are read
    // after this, which is why user already stands at 2: the pool and f's output link.
    f->z.add_output(&f->z, &user->z, 0);
    const int32_t g_refs = refs(g), f_refs = refs(f), user_refs = refs(user);
    EXPECT_EQ(user_refs, 2) << "the output link holds its filter";

    f->z.put_input(&f->z, 0, &g->z);
    EXPECT_EQ(refs(g), g_refs + 1) << "held by the channel";
    EXPECT_EQ(refs(f), f_refs + 1) << "held by g's output link";
    EXPECT_TRUE(has_output(&g->z, &f->z, 0));
    EXPECT_EQ(g->activations, 1);
    EXPECT_EQ(f->z.replaced_inputs, 1);

    // Exchanging takes g out completely: the channel drops its reference to g, and g's output link
    // drops its one to f. The new link from h takes one again, so f's count ends where it was.
    f->z.put_input(&f->z, 0, &h->z);
    EXPECT_EQ(refs(g), g_refs);
    EXPECT_EQ(refs(f), f_refs + 1) << "now held by h's output link";
    EXPECT_EQ(g->z.output_count, 0);
    EXPECT_EQ(g->releases, 1);
    EXPECT_TRUE(has_output(&h->z, &f->z, 0));
    EXPECT_EQ(f->z.input_count, 1);
    EXPECT_EQ(f->z.input_mask, 1);

    // Cleared by hand so that the next check can only see a mark set by the call that follows.
    f->z.replaced_inputs = 0;
    f->z.put_input(&f->z, 0, &h->z);
    EXPECT_EQ(f->z.replaced_inputs, 1) << "the same filter again still marks the channel";
    // Putting null into an already empty channel counts as a replacement too: bit 1 joins bit 0, 1
    // | 2 = 3, while no input is added.
    f->z.put_input(&f->z, 1, nullptr);
    EXPECT_EQ(f->z.replaced_inputs, 3);

    f->z.clear_input(&f->z, 0);
    EXPECT_EQ(f->z.input_count, 0);
    EXPECT_EQ(f->z.input_mask, 0);
    EXPECT_EQ(h->z.output_count, 0);
    f->z.remove_output(&f->z, &user->z, 0);
    EXPECT_EQ(refs(user), 1);

    // Without outputs nothing is marked.
    f->z.replaced_inputs = 0;
    f->z.put_input(&f->z, 0, &g->z);
    EXPECT_EQ(f->z.replaced_inputs, 0);
    EXPECT_EQ(g->z.output_count, 0);
    f->z.clear_input(&f->z, 0);
}

TEST(FilterWiring, BypassPutsTheInputInPlaceOfTheFilterEverywhere) {
    pool p;
    counting *src = p.make(), *mid = p.make(), *top1 = p.make(), *top2 = p.make(), *root = p.make();
    mid->z.put_input(&mid->z, 1, &src->z);
    // With root in use, the put_input() calls below link top1 and top2 straight away, and these
    // then link mid, which finally enters itself in src.
    root->z.add_output(&root->z, &root->z,
                       0); // a used root; the link to itself stands for an output
    root->z.put_input(&root->z, 0, &top1->z);
    root->z.put_input(&root->z, 1, &top2->z);
    top1->z.put_input(&top1->z, 0, &mid->z);
    top2->z.put_input(&top2->z, 1, &mid->z);
    ASSERT_EQ(mid->z.output_count, 2);
    EXPECT_EQ(refs(mid), 4) << "the pool, two channels and src's output link";

    // Replaces mid by its input of channel 1, src, in each channel that used mid. The last
    // replacement leaves mid without outputs, so it is released and its link in src goes.
    mid->z.bypass(&mid->z, 1);
    EXPECT_EQ(top1->channels[0], &src->z);
    EXPECT_EQ(top2->channels[1], &src->z);
    EXPECT_EQ(mid->z.output_count, 0);
    EXPECT_EQ(mid->releases, 1);
    EXPECT_TRUE(has_output(&src->z, &top1->z, 0));
    EXPECT_TRUE(has_output(&src->z, &top2->z, 1));
    EXPECT_FALSE(has_output(&src->z, &mid->z, 1));
    EXPECT_EQ(refs(mid), 1) << "only the pool holds it now";

    // A channel out of range takes the filter out and leaves nothing.
    top1->z.bypass(&top1->z, 7);
    // Channel 7 of top1 has no input to hand on, so its user root gets null in that place.
    EXPECT_EQ(root->channels[0], nullptr);

    root->z.clear_input(&root->z, 0);
    root->z.clear_input(&root->z, 1);
    top2->z.clear_input(&top2->z, 1);
    top1->z.clear_input(&top1->z, 0);
    // The bypass left src in mid's own channel 1, so mid still holds it until this call.
    mid->z.clear_input(&mid->z, 1);
    // The link to itself is a reference root holds on itself; left in place, the pool's release
    // could not bring the count to zero.
    root->z.remove_output(&root->z, &root->z, 0);
}

TEST(FilterWiring, SetChannelStoresTheNumber) {
    pool p;
    counting *f = p.make();
    // Init has to set this explicitly, as the memset alone would leave 0, a valid channel number.
    EXPECT_EQ(f->z.channel, -1);
    f->z.set_channel(&f->z, 3);
    EXPECT_EQ(f->z.channel, 3);
}

TEST(FilterWiringDeathTest, ProgrammingErrorsStop) {
    pool p;
    counting *f = p.make(2), *g = p.make();
    // EXPECT_DEATH runs its statement in a child process, so f and g keep their state here and can
    // be used further. Channel 2 is the first one past the end for a filter of two channels.
    EXPECT_DEATH(f->z.put_input(&f->z, 2, &g->z), "channel out of bounds");
    EXPECT_DEATH(f->z.put_input(&f->z, -1, &g->z), "channel out of bounds");
    EXPECT_DEATH(f->z.remove_output(&f->z, &g->z, 0), "removing unexisting output");
    // Fills the output table with one filter under different channels; each pair of filter and
    // channel takes an entry and a reference of its own.
    for (int i = 0; i < VFILTER_MAX_OUTPUTS; i++)
        f->z.add_output(&f->z, &g->z, i);
    EXPECT_DEATH(f->z.add_output(&f->z, &g->z, 16), "too many outputs");
    // Filter g is in the table, but not with this channel: an output is found only if both match.
    EXPECT_DEATH(f->z.remove_output(&f->z, &g->z, 16), "removing unexisting output");
    for (int i = 0; i < VFILTER_MAX_OUTPUTS; i++)
        f->z.remove_output(&f->z, &g->z, i);
    EXPECT_EQ(refs(g), 1);
    const int32_t two[2] = {0, 1};
    EXPECT_DEATH(f->z._set_inside_channels(&f->z, two, 2),
                 "set_inside_channels\\(\\) not implemented");
    // Zero channels stop the base version just as two do; it handles exactly one, as the two calls
    // further down show.
    EXPECT_DEATH(f->z._set_outside_channels(&f->z, two, 0),
                 "set_outside_channels\\(\\) not implemented");
    // Passing two + 1 with a count of 1 hands over just the second element, so inside_channel
    // becomes 1.
    f->z._set_inside_channels(&f->z, two + 1, 1);
    f->z._set_outside_channels(&f->z, two, 1);
    EXPECT_EQ(f->z.inside_channel, 1);
    EXPECT_EQ(f->z.outside_channel, 0);
    f->z._replacement_channel = -1;
    // The additional reference spans the death check and is given back after it, so the pool's own
    // release still balances.
    cwu_obj_retain(f);
    EXPECT_DEATH(_vfilter_post_painting_detach(f), "me->_replacement_channel >= 0");
    cwu_obj_release(f);
}

TEST(FilterPrepare, CollectsChangedInputsAndAsksForTheSize) {
    pool p;
    counting *f = p.make(3), *a = p.make(), *b = p.make();
    a->z.size_changed = counting_size_changed;
    a->report_size_change = true;
    b->z.size_changed = counting_size_changed;
    f->z.put_input(&f->z, 0, &a->z);
    f->z.put_input(&f->z, 2, &b->z);
    // Set directly because f has no outputs here; add_output() would normally raise it.
    f->z.outputs_changed = true;
    EXPECT_TRUE(f->z.prepare(&f->z)) << "no size_changed: the answer is outputs_changed";
    EXPECT_FALSE(f->z.outputs_changed);
    // The mask has one bit per channel: a in channel 0 gives 1, and b in channel 2 would have
    // added 4. The empty channel 1 is passed over.
    EXPECT_EQ(f->z.changed_inputs, 1) << "only channel 0 reported a change";
    EXPECT_TRUE(a->z.texbuf_resize);
    EXPECT_FALSE(b->z.texbuf_resize);
    // The input a still reports a change, but without a size_changed of its own f answers from
    // outputs_changed alone, which the first call consumed.
    EXPECT_FALSE(f->z.prepare(&f->z));

    f->z.size_changed = counting_size_changed;
    f->z.outputs_changed = true;
    f->report_size_change = false;
    EXPECT_FALSE(f->z.prepare(&f->z));
    EXPECT_TRUE(f->last_force) << "size_changed is forced by new outputs";
    // Being forced does not decide the outcome: the hook returned false, so no resize is asked
    // for.
    EXPECT_FALSE(f->z.texbuf_resize);
    f->z.clear_input(&f->z, 0);
    f->z.clear_input(&f->z, 2);
}

// The clock -------------------------------------------------------------------

namespace {
struct clock_case {
    const char *name;
    float duration;
    bool backward;
    // Times are in milliseconds while the duration is in seconds. The first tick after a start
    // fixes the start time, so its progress is still the initial one.
    std::vector<std::pair<int32_t, float>> ticks; // time, expected progress
    bool running_at_end;
};
} // namespace

TEST(FilterClock, RunsOverDurationSecondsOfOwnerTime) {
    // Progress is elapsed time over duration, held within 0 and 1, and counted down when backward.
    // For the forward case, 1500 gives (1500 - 1000) / 2000 = 0.25. A duration of zero or less
    // ends at the first tick.
    const clock_case cases[] = {
        {"forward",
         2.0f,
         false,
         {{1000, 0.0f}, {1500, 0.25f}, {2000, 0.5f}, {2999, 0.9995f}, {3000, 1.0f}, {4000, 1.0f}},
         false},
        {"backward", 2.0f, true, {{1000, 1.0f}, {2000, 0.5f}, {3000, 0.0f}, {3500, 0.0f}}, false},
        {"beyond the end", 0.5f, false, {{0, 0.0f}, {700, 1.0f}}, false},
        {"still running", 1.0f, false, {{0, 0.0f}, {400, 0.4f}}, true},
        {"zero duration", 0.0f, false, {{100, 1.0f}}, false},
        {"zero duration backward", 0.0f, true, {{100, 0.0f}}, false},
        {"negative duration", -1.0f, false, {{100, 1.0f}}, false},
    };
    for (const clock_case &c : cases) {
        SCOPED_TRACE(c.name);
        counting *f = counting_create();
        f->z.set_duration(&f->z, c.duration);
        if (c.backward)
            f->z.run_backward(&f->z);
        else
            f->z.run_forward(&f->z);
        // Starting only files a request; the run begins in the next tick(), which also clears the
        // flag.
        EXPECT_TRUE(f->z.start_requested);
        for (auto [t, p] : c.ticks) {
            f->z.tick(&f->z, t);
            // Guards the cases without a duration, where dividing zero elapsed time by zero would
            // give NaN.
            EXPECT_FALSE(std::isnan(f->z.progress));
            EXPECT_NEAR(f->z.progress, p, 1e-5) << "at " << t;
        }
        EXPECT_EQ(f->z.running, c.running_at_end);
        EXPECT_FALSE(f->z.start_requested);
        EXPECT_EQ(f->z.forward, !c.backward);
        cwu_obj_release(f);
    }
}

TEST(FilterClock, AStartResumesFromTheCurrentProgress) {
    counting *f = counting_create();
    f->z.set_duration(&f->z, 1.0f);
    f->z.set_progress(&f->z, 0.5f);
    f->z.tick(&f->z, 10);
    EXPECT_FLOAT_EQ(f->z.progress, 0.5f) << "no start: nothing moves";
    f->z.set_direction(&f->z, true);
    f->z.start(&f->z);
    f->z.tick(&f->z, 1000);
    EXPECT_FLOAT_EQ(f->z.progress, 0.5f);
    // The start time is moved back by the part already done: 1000 - 0.5 * 1000 = 500. The ordinary
    // formula then goes on without a jump: (1250 - 500) / 1000 = 0.75.
    EXPECT_EQ(f->z.start_time, 500);
    f->z.tick(&f->z, 1250);
    EXPECT_FLOAT_EQ(f->z.progress, 0.75f);
    f->z.tick(&f->z, 1500);
    EXPECT_FLOAT_EQ(f->z.progress, 1.0f);
    EXPECT_FALSE(f->z.running);

    // Backward from 0.25 of the way.
    f->z.set_progress(&f->z, 0.25f);
    f->z.set_direction(&f->z, false);
    f->z.start(&f->z);
    f->z.tick(&f->z, 2000);
    // Backward, a progress of 0.25 means 0.75 of the run is over, so 750 ms are taken off. At 2125
    // this gives 1 - (2125 - 1250) / 1000 = 0.125.
    EXPECT_EQ(f->z.start_time, 2000 - 750);
    f->z.tick(&f->z, 2125);
    EXPECT_FLOAT_EQ(f->z.progress, 0.125f);
    f->z.tick(&f->z, 2250);
    EXPECT_FLOAT_EQ(f->z.progress, 0.0f);
    EXPECT_FALSE(f->z.running);
    cwu_obj_release(f);
}

TEST(FilterClock, AStartDuringARunWaitsForItsEnd) {
    counting *f = counting_create();
    // No duration is set, so this uses the one from init; 0.5 after 500 ms shows it to be one
    // second.
    f->z.run_backward(&f->z);
    f->z.tick(&f->z, 0);
    f->z.tick(&f->z, 500);
    ASSERT_FLOAT_EQ(f->z.progress, 0.5f);
    // The direction is taken over when a run begins, so changing it now affects only the waiting
    // start.
    f->z.set_direction(&f->z, true);
    f->z.start(&f->z);
    f->z.tick(&f->z, 750);
    EXPECT_FLOAT_EQ(f->z.progress, 0.25f) << "still running backward";
    f->z.tick(&f->z, 1000);
    EXPECT_FLOAT_EQ(f->z.progress, 0.0f);
    EXPECT_FALSE(f->z.running);
    EXPECT_TRUE(f->z.start_requested);
    // The tick that ended the run did not begin the next one; this one does, from progress 0 at
    // time 2000, hence 600 / 1000 = 0.6 at 2600.
    f->z.tick(&f->z, 2000);
    EXPECT_TRUE(f->z.running);
    EXPECT_TRUE(f->z.forward);
    f->z.tick(&f->z, 2600);
    EXPECT_FLOAT_EQ(f->z.progress, 0.6f);

    // The earlier request was used up when the forward run began, so this has nothing to drop. The
    // next pair shows a fresh request being withdrawn before any tick sees it.
    f->z.cancel_start(&f->z);
    f->z.start(&f->z);
    f->z.cancel_start(&f->z);
    EXPECT_FALSE(f->z.start_requested);
    f->z.set_auto_detach(&f->z, true);
    EXPECT_TRUE(f->z.auto_detach);
    cwu_obj_release(f);
}

TEST(FilterClock, StaggeredItems) {
    counting *f = counting_create();
    struct {
        float progress;
        int32_t i, n;
        // Works against its name: 1 runs the items one after another and 0 all together. The
        // values fit c = 1 / (1 + (n - 1) * overlap) as each item's share and (progress - i * c *
        // overlap) / c, clamped, as its progress. With n = 1 the share is 1 whatever the overlap.
        float overlap;
        float expected;
    } cases[] = {
        {0.5f, 0, 2, 1.0f, 1.0f}, // strictly one after another: c = 1/2
        {0.5f, 1, 2, 1.0f, 0.0f}, {0.75f, 1, 2, 1.0f, 0.5f},
        {0.3f, 0, 3, 0.0f, 0.3f},                           // all at once
        {0.3f, 2, 3, 0.0f, 0.3f}, {0.5f, 1, 3, 0.5f, 0.5f}, // c = 1/2: (0.5 - 0.25) / 0.5
        {0.0f, 0, 1, 0.7f, 0.0f}, {1.0f, 0, 1, 0.7f, 1.0f},
        {1.0f, 2, 4, 1.0f, 1.0f}, // clamped
    };
    for (const auto &c : cases) {
        f->z.progress = c.progress;
        EXPECT_NEAR(vfilter_stagger_progress(&f->z, c.i, c.n, c.overlap), c.expected, 1e-6)
            << c.progress << " " << c.i << "/" << c.n << " overlap " << c.overlap;
    }
    cwu_obj_release(f);
}

// Properties ---------------------------------------------------------------------

namespace {
struct with_props {
    vfilter z;
    vfilter_prop_f32 scale;
    vfilter_prop_list margins;
    vfilter_prop_i32 color;
    // The property list that vfilter_init_props() is given. It points into this same object, so
    // both live equally long.
    vfilter_prop *lst[4];
};

// Entry i of lst is paired with defs[i], so both must be in the same order, by ascending id. That
// is why color precedes margins here, unlike in the struct. The list must be filled before
// vfilter_init_props() reads it.
with_props *with_props_create(const vprop_def *const *defs, int32_t n) {
    with_props *me =
        static_cast<with_props *>(cwu_obj_alloc(sizeof(with_props), "cannot alloc props object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, nullptr);
    me->lst[0] = &me->z.duration.z;
    me->lst[1] = &me->scale.z;
    me->lst[2] = &me->color.z;
    me->lst[3] = &me->margins.z;
    vfilter_init_props(&me->z, me->lst, defs, n);
    return me;
}

// Copies type, format and name from the identity row, so the definition passes the checks at init.
// The id indexes the table directly and must therefore be that of an existing row.
vprop_def def_of(int32_t id) {
    vprop_def d{};
    d.prop_id = id;
    d.type_id = vfilter_prop_type_lst[id].type_id;
    d.fmt_id = vfilter_prop_type_lst[id].fmt_id;
    d.name = vfilter_prop_type_lst[id].name;
    return d;
}
} // namespace

TEST(FilterProperties, SetFindsTheEntryByIdAndMarksItChanged) {
    vprop_def duration = def_of(VFILTER_P_DURATION), scale = def_of(VFILTER_P_SCALE),
              color = def_of(VFILTER_P_OUTER_FILL_COLOR), margins = def_of(VFILTER_P_MARGIN_LST),
              other = def_of(VFILTER_P_GAP);
    duration.default_value.f = 2.5f;
    scale.default_value.f = 0.75f;
    color.default_value.i = 0x112233ff;
    margins.default_value.lst.item = 0.1f;
    margins.default_value.lst.count = 3;
    const vprop_def *defs[] = {&duration, &scale, &color, &margins};
    with_props *f = with_props_create(defs, 4);
    EXPECT_FLOAT_EQ(vfilter_get_duration(&f->z), 2.5f) << "defaults are the definitions'";
    EXPECT_FLOAT_EQ(f->scale.value, 0.75f);
    EXPECT_EQ(f->color.value, 0x112233ff);
    EXPECT_EQ(f->margins.value.count, 3);

    const float half = 0.5f;
    // The value is passed by address and has to be of the definition's type, here a float.
    vfilter_set_prop(&f->z, &scale, &half);
    EXPECT_FLOAT_EQ(f->scale.value, 0.5f);
    EXPECT_TRUE(f->scale.z.changed);
    EXPECT_FALSE(f->z.duration.z.changed);
    vprop_float_list l{};
    vprop_list_resize(&l, 1);
    l.items[0] = 9.0f;
    vfilter_set_prop(&f->z, &margins, &l);
    // The local list is released before the filter's value is read, so the checks below also prove
    // that set_prop made a copy. That copy has taken the place of the default list of three.
    vprop_release(&margins, &l);
    ASSERT_EQ(f->margins.value.count, 1);
    EXPECT_FLOAT_EQ(f->margins.value.items[0], 9.0f);

    const float gap = 3.0f;
    // An id the filter does not have is ignored without an error, so a caller need not ask first.
    vfilter_set_prop(&f->z, &other, &gap); // not a property of this filter
    EXPECT_EQ(vfilter_find_prop(&f->z, VFILTER_P_GAP), nullptr);
    EXPECT_EQ(vfilter_find_prop(&f->z, VFILTER_P_OUTER_FILL_COLOR), &f->color.z);
    cwu_obj_release(f); // the list's storage goes with it (the leak checker watches)
}

TEST(FilterPropertiesDeathTest, DefinitionsMustMatchTheirIdentityRow) {
    vprop_def duration = def_of(VFILTER_P_DURATION), scale = def_of(VFILTER_P_SCALE),
              color = def_of(VFILTER_P_OUTER_FILL_COLOR), margins = def_of(VFILTER_P_MARGIN_LST);
    {
        // Color and scale are swapped, so the ascending order first breaks at index 2, which is
        // the index the expected message names.
        const vprop_def *unsorted[] = {&duration, &color, &scale, &margins};
        EXPECT_DEATH(with_props_create(unsorted, 4),
                     "me->_prop_lst\\[2\\]->def->prop_id > me->_prop_lst\\[2-1\\]->def->prop_id");
    }
    // Each of these copies differs from a valid definition in one field, so just the check for
    // that field can stop it.
    vprop_def renamed = scale;
    renamed.name = "zoom";
    vprop_def retyped = scale;
    retyped.type_id = VPROP_T_INT32;
    vprop_def reformatted = color;
    reformatted.fmt_id = VPROP_FMT_NONE;
    struct {
        const vprop_def *defs[4];
        const char *message;
    } cases[] = {
        {{&duration, &renamed, &color, &margins}, "def->name"},
        {{&duration, &retyped, &color, &margins},
         "def->type_id == vfilter_prop_type_lst\\[id\\].type_id"},
        {{&duration, &scale, &reformatted, &margins},
         "def->fmt_id == vfilter_prop_type_lst\\[id\\].fmt_id"},
    };
    for (const auto &c : cases)
        EXPECT_DEATH(with_props_create(c.defs, 4), c.message);

    // A definition of no identity row (negative id) is not checked.
    vprop_def own = scale;
    // The order by id still applies: -1 is below the table's ids, so this definition has to come
    // first in defs.
    own.prop_id = -1;
    own.name = "shader";
    const vprop_def *defs[] = {&own, &duration, &scale, &color};
    with_props *f = with_props_create(defs, 4);
    EXPECT_EQ(vfilter_find_prop(&f->z, -1), f->lst[0]);
    cwu_obj_release(f);
}

// The composer's format ------------------------------------------------------------

TEST(ComposerFormat, PicksTheWidestInputAndSquaresMixedPixelAspects) {
    // The fields are height, width, pixel aspect, in that order: hd is 1280 wide and 720 high.
    const vcontext_frame_params hd = {720, 1280, 1.0f}, pal = {576, 720, 1.4222f},
                                sd = {480, 640, 1.0f}, anamorphic = {1080, 1440, 1.3333f},
                                empty = {0, 0, 0.0f};
    // Inputs are compared by width times pixel aspect, so pal counts as 720 * 1.4222 = 1023.98 and
    // beats sd with 640. If the aspects differ, the winner gets that width cut to an integer and
    // an aspect of 1, hence 1023; its height stays. Null entries are skipped.
    struct {
        const char *name;
        std::vector<const vcontext_frame_params *> inputs;
        vcontext_frame_params expected;
    } cases[] = {
        {"hd and pal", {&hd, &pal}, {720, 1280, 1.0f}},
        {"pal and hd", {&pal, &hd}, {720, 1280, 1.0f}},
        {"pal alone keeps its pixel aspect", {&pal}, {576, 720, 1.4222f}},
        {"two pal", {nullptr, &pal, &pal}, {576, 720, 1.4222f}},
        {"pal wider than sd", {&sd, &pal}, {576, 1023, 1.0f}},
        {"anamorphic and hd", {&hd, &anamorphic}, {1080, 1919, 1.0f}},
        {"ties go to the first", {&sd, &hd, &hd}, {720, 1280, 1.0f}},
        {"no formats", {nullptr, nullptr}, {0, 0, 0.0f}},
        {"nothing", {}, {0, 0, 0.0f}},
        {"empty format", {&empty}, {0, 0, 0.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vcontext_frame_params f =
            vfilter_composer_pick_format(c.inputs.data(), (int32_t)c.inputs.size());
        EXPECT_EQ(f.width, c.expected.width);
        EXPECT_EQ(f.height, c.expected.height);
        EXPECT_FLOAT_EQ(f.pixel_aspect, c.expected.pixel_aspect);
    }
}

TEST(ComposerFormat, RecomputesOnlyWhenInputsChanged) {
    vfilter_composer *c = static_cast<vfilter_composer *>(
        cwu_obj_alloc(sizeof(vfilter_composer), "cannot alloc vfilter_composer object"));
    memset(static_cast<void *>(c), 0, sizeof(*c));
    vfilter_composer_init(c, nullptr);
    EXPECT_EQ(c->z.z.clazz, &vfilter_composer_class);
    EXPECT_EQ(c->z.channel_count, 4);
    // The composer publishes a pointer to its own format field, so recomputing that field in place
    // updates what readers of output_format see.
    EXPECT_EQ(c->z.output_format, &c->format);

    counting *a = counting_create(), *b = counting_create(), *user = counting_create();
    vcontext_frame_params fa = {720, 1280, 1.0f}, fb = {576, 720, 1.4222f};
    // Only the address of the local is stored, so fa and fb must outlive the composer's use of
    // these inputs.
    a->z.output_format = &fa;
    b->z.output_format = &fb;
    c->z.put_input(&c->z, 0, &b->z);
    EXPECT_FALSE(c->z.size_changed(&c->z, false)) << "no outputs: the channel is not marked";
    // Force computes the format without any mark, and the result is true because it differs from
    // the zeroed one left by the memset.
    EXPECT_TRUE(c->z.size_changed(&c->z, true));
    EXPECT_EQ(c->format.width, 720);

    c->z.add_output(&c->z, &user->z, 0);
    c->z.put_input(&c->z, 2, &a->z);
    EXPECT_NE(c->z.replaced_inputs, 0);
    // Now b and a are both inputs: 1280 is wider than pal's 1023, and the mixed pixel aspects give
    // 1. The pass also consumes the mark of channel 2.
    EXPECT_TRUE(c->z.prepare(&c->z));
    EXPECT_EQ(c->z.replaced_inputs, 0);
    EXPECT_EQ(c->format.width, 1280);
    EXPECT_FLOAT_EQ(c->format.pixel_aspect, 1.0f);
    EXPECT_FALSE(c->z.prepare(&c->z)) << "nothing changed since";

    // Bit 2 stands for channel 2, as if a had reported a change. The format is computed again, but
    // the answer is true only for a different result; the mask is cleared either way.
    c->z.changed_inputs = 4;
    EXPECT_FALSE(c->z.size_changed(&c->z, false)) << "same format again";
    EXPECT_EQ(c->z.changed_inputs, 0);

    // The output goes first, which unlinks the composer from its inputs; then the channels let go
    // of them, so the releases below drop the last references.
    c->z.remove_output(&c->z, &user->z, 0);
    c->z.clear_input(&c->z, 0);
    c->z.clear_input(&c->z, 2);
    cwu_obj_release(a);
    cwu_obj_release(b);
    cwu_obj_release(user);
    cwu_obj_release(c);
}
