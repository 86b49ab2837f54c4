// Provider slots: connections, the dispatch pass and a disconnect from
// inside a frame callback.
#include "cwutil_err.h"
#include "gl_test_util.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The source these tests connect. z has to stay first: link.object holds &z, and _fake_frame casts
// that straight back to the whole object.
struct fake_source {
    cwu_obj z;
    vcontext_source link;
    vcontext *ctx;
    int calls = 0;
    // Depth of the lock: 1 while the callback runs, back to 0 after the dispatch.
    int locks = 0;
    bool changed_seen = false;
    fake_source *disconnect_on_call = nullptr; // disconnects this one in its callback
};

// The destructor is called by hand because fake_create builds the object with placement new in
// memory from cwu_obj_alloc.
void _fake_dealloc(void *obj) {
    auto *me = static_cast<fake_source *>(obj);
    me->~fake_source();
    cwu_obj_free(me);
}

void _fake_lock(void *arg) { static_cast<fake_source *>(arg)->locks++; }
void _fake_unlock(void *arg) { static_cast<fake_source *>(arg)->locks--; }

void _fake_frame(vcontext_source *link, int32_t, int32_t, bool changed) {
    auto *me = reinterpret_cast<fake_source *>(link->object);
    EXPECT_EQ(&me->link, link);
    me->calls++;
    me->changed_seen = me->changed_seen || changed;
    EXPECT_EQ(me->locks, 1);
    // The disconnect runs with this source's lock held and the slot's dispatch still under way,
    // and it may name this very source.
    if (me->disconnect_on_call) {
        EXPECT_EQ(me->ctx->disconnect(me->ctx, &me->disconnect_on_call->link), 0);
    }
}

fake_source *fake_create(vcontext *ctx, int input) {
    void *mem = cwu_obj_alloc(sizeof(fake_source), "cannot alloc fake source");
    // The empty parentheses zero the whole object, link included, before the default values go in.
    // cwu_obj_init has to follow, or its header would be wiped.
    auto *me = new (mem) fake_source();
    cwu_obj_init(me);
    me->z.dealloc = _fake_dealloc;
    me->link.object = &me->z;
    me->link.input_index = input;
    me->link.lock = _fake_lock;
    me->link.lock_arg = me;
    me->link.unlock = _fake_unlock;
    me->link.unlock_arg = me;
    me->link.frame_arrived = _fake_frame;
    me->ctx = ctx;
    return me;
}

class Slots : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = gl_test_context();
        ASSERT_NE(ctx, nullptr);
    }
    vcontext *ctx = nullptr;
};

} // namespace

// Index -1 is accepted and lands in the dummy slot, while -2 and 11 are refused. Disconnecting a
// source that is in no slot is an error too, be it refused earlier or already disconnected.
TEST_F(Slots, ConnectsByInputIndexAndRefusesOthers) {
    fake_source *none = fake_create(ctx, -1);
    fake_source *eleven = fake_create(ctx, 11);
    fake_source *low = fake_create(ctx, -2);
    EXPECT_EQ(ctx->connect(ctx, &none->link), 0);
    EXPECT_NE(ctx->slots[VCONTEXT_DUMMY_SLOT].connections, nullptr);
    EXPECT_EQ(ctx->connect(ctx, &eleven->link), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(ctx->connect(ctx, &low->link), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(ctx->disconnect(ctx, &low->link), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(ctx->disconnect(ctx, &none->link), 0);
    EXPECT_EQ(ctx->disconnect(ctx, &none->link), CWU_ERR_ILLEGAL_ARGUMENT);
    cwu_obj_release(none);
    cwu_obj_release(eleven);
    cwu_obj_release(low);
}

TEST_F(Slots, ConnectingTwiceLeavesOneConnection) {
    fake_source *s = fake_create(ctx, 3);
    EXPECT_EQ(ctx->connect(ctx, &s->link), 0);
    EXPECT_EQ(ctx->connect(ctx, &s->link), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(vcontext_input_is_connected(ctx, 3));
    // A new connection points at the set the slot shows now, before any frame has arrived.
    EXPECT_EQ(s->link.pending_tex, &ctx->slots[3].tex[ctx->slots[3].tex_shown]);
    // One reference is the creator's and one the connection's. Had the refused second connect
    // taken one as well, this would be 3.
    EXPECT_EQ(s->z.counter.load(), 2);
    EXPECT_EQ(ctx->disconnect(ctx, &s->link), 0);
    EXPECT_FALSE(vcontext_input_is_connected(ctx, 3));
    EXPECT_EQ(s->z.counter.load(), 1);
    cwu_obj_release(s);
}

TEST_F(Slots, ASourceDisconnectsItselfAndAnotherDuringTheDispatch) {
    // Newest first: c is called first and disconnects b (the next one),
    // then a is called and disconnects itself.
    fake_source *a = fake_create(ctx, 2), *b = fake_create(ctx, 2), *c = fake_create(ctx, 2);
    ASSERT_EQ(ctx->connect(ctx, &a->link), 0);
    ASSERT_EQ(ctx->connect(ctx, &b->link), 0);
    ASSERT_EQ(ctx->connect(ctx, &c->link), 0);
    c->disconnect_on_call = b;
    a->disconnect_on_call = a;
    // The context's references are the only ones left on a: it is freed
    // after its own callback returns.
    cwu_obj_release(a);
    // From here the slot holds the last references to a and b, so neither may be touched after the
    // dispatch. c keeps its creator's reference and can be inspected.
    cwu_obj_release(b);
    vcontext_provide_empty_frame(ctx, 2);
    EXPECT_EQ(c->calls, 1);
    EXPECT_TRUE(c->changed_seen);
    EXPECT_EQ(c->locks, 0);
    vcontext_slot *slot = &ctx->slots[2];
    ASSERT_NE(slot->connections, nullptr);
    EXPECT_EQ(slot->connections->source, &c->link);
    EXPECT_EQ(slot->connections->next, nullptr);
    // Nothing may stay on the deferred list once the pass is over.
    EXPECT_EQ(slot->deferred, nullptr);
    EXPECT_EQ(ctx->disconnect(ctx, &c->link), 0);
    cwu_obj_release(c);
}

TEST_F(Slots, FramesFlipTheSetsAndPointSourcesAtThem) {
    fake_source *s = fake_create(ctx, 4);
    ASSERT_EQ(ctx->connect(ctx, &s->link), 0);
    vcontext_slot *slot = &ctx->slots[4];
    const vcontext_tex *first = s->link.pending_tex;
    // This counts on slot 4 still showing set 0, so an odd number of earlier frames into it would
    // break the test.
    EXPECT_EQ(first, &slot->tex[0]);
    {
        gl_target target(ctx, 4, 4); // the test thread holds a context of its own
        ASSERT_TRUE(target.ok());
        // Each frame goes into the set not being shown and then flips: set 0 at the start, 1 after
        // this frame, 0 after the next.
        ASSERT_EQ(vcontext_provide_test_frame(ctx, 4), 0);
        EXPECT_EQ(s->link.pending_tex, &slot->tex[1]);
        EXPECT_EQ(s->link.pending_params, &slot->params[1]);
        EXPECT_TRUE(s->link.params_changed);
        ASSERT_EQ(vcontext_provide_test_frame(ctx, 4), 0);
        EXPECT_EQ(s->link.pending_tex, &slot->tex[0]);
        EXPECT_EQ(s->link.pending_params, &slot->params[0]);
    }
    EXPECT_EQ(s->calls, 2);
    vcontext_frame_params params;
    vcontext_get_input_params(ctx, 4, &params);
    EXPECT_EQ(params.width, 320);
    EXPECT_EQ(params.height, 180);
    // For an input that does not exist the old 320 must be overwritten with 0, not left standing.
    vcontext_get_input_params(ctx, 12, &params);
    EXPECT_EQ(params.width, 0);
    EXPECT_EQ(ctx->disconnect(ctx, &s->link), 0);
    cwu_obj_release(s);
}

TEST_F(Slots, FrameInputsOutsideTheProvidersAreRefused) {
    uint8_t px[3] = {0, 0, 0};
    const void *planes[] = {px};
    // The description takes width before height, the params height before width. So wide below is
    // 2 pixels across in a buffer of 1, and empty has no rows.
    const vcontext_frame_desc desc = {VCONTEXT_BUFFER_RGB, 1, 1, 0};
    const vcontext_frame_params params = {1, 1, 1.0f};
    // A source may connect with -1, but no frame can be provided for it.
    for (int input : {-1, 11, 12})
        EXPECT_EQ(vcontext_provide_frame(ctx, input, &desc, &params, planes),
                  CWU_ERR_ILLEGAL_ARGUMENT)
            << input;
    // Sizes are checked against the buffer rows before anything is read.
    const vcontext_frame_params wide = {1, 2, 1.0f}, empty = {0, 1, 1.0f};
    EXPECT_EQ(vcontext_provide_frame(ctx, 5, &desc, &wide, planes), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(vcontext_provide_frame(ctx, 5, &desc, &empty, planes), CWU_ERR_ILLEGAL_ARGUMENT);
    // Sources divide by the pixel aspect: only a finite positive one enters.
    for (float aspect : {0.0f, -1.0f, INFINITY, NAN}) {
        const vcontext_frame_params bad = {1, 1, aspect};
        EXPECT_EQ(vcontext_provide_frame(ctx, 5, &desc, &bad, planes), CWU_ERR_ILLEGAL_ARGUMENT)
            << aspect;
    }
    // All else is valid here, so the different error code comes from the buffer type alone.
    const vcontext_frame_desc odd = {2, 1, 1, 0};
    EXPECT_EQ(vcontext_provide_frame(ctx, 5, &odd, &params, planes), CWU_ERR_NOT_SUPPORTED);
}

TEST(FrameMatrix, CropsToThePictureWidthAndFlips) {
    float m[9];
    // Matrices are column-major, with scales in m[0] and m[4] and offsets in m[6] and m[7]. A
    // picture 1920 wide in a 2048 wide texture ends at s = 0.9375.
    vcontext_frame_matrix(1920.0f / 2048.0f, 0, m);
    EXPECT_FLOAT_EQ(m[0], 0.9375f);
    // s' = a s, t' = 1 - t
    EXPECT_FLOAT_EQ(m[4], -1.0f);
    EXPECT_FLOAT_EQ(m[7], 1.0f);
    // Turned by 180, s = 0 samples 0.5 and s = 1 samples 0, so the crop still holds.
    vcontext_frame_matrix(0.5f, 180, m);
    // s' = a - a s, t' = t
    EXPECT_FLOAT_EQ(m[0], -0.5f);
    EXPECT_FLOAT_EQ(m[6], 0.5f);
    EXPECT_FLOAT_EQ(m[4], 1.0f);
    EXPECT_FLOAT_EQ(m[7], 0.0f);
}
