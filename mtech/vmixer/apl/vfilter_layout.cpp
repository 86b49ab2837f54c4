// Layout: each connected input painted into its own rectangle of the output
// (points, times the output's scale), without animation.
#include "vfilter_compositions.h"

#include "cwutil_err.h"
#include "cwutil_obj_list.h"
#include "pbase_log.h"
#include "voutput.h"

#include <atomic>

#include <cstdlib>
#include <cstring>

// Paints connected inputs one after another, narrowing the output's viewport to an input's
// rectangle and passing the matrix on unchanged, so the input needs no knowledge of its placement.
// Rectangles are kept in points in a list that vfilter_layout_set_rect grows under the filter's
// lock; the paint turns them into pixels afresh, so a new output scale needs no update here. The
// list belongs to the filter and is freed before the base dealloc runs.
const cwu_class vfilter_layout_class = {"vfilter_layout", &vfilter_class};

static void _vfilter_layout_paint(vfilter *f, const float *mvp) {
    vfilter_layout *me = reinterpret_cast<vfilter_layout *>(f);
    voutput *out = f->owner;
    bool moved = false;
    // Stops at the shorter of the two lists: an input whose rectangle was never set is not
    // painted.
    for (int32_t k = 0; k < f->channel_count && k < me->rects.count; k++) {
        vfilter *in = f->inputs[k];
        const vcompo_rect r = me->rects.items[k];
        if (!in || r.width <= 0 || r.height <= 0) continue;
        const float scale = out->scale;
        CWU_ASSERT(scale != 0);
        // With scale 2, a rectangle of 100 x 50 points at (10, 20) becomes 200 x 100 pixels at
        // (20, 40).
        const vcompo_rect px = vcompo_rect_scaled(r, scale);
        voutput_set_top_viewport(out, px.x, px.y, px.width, px.height);
        moved = true;
        in->paint(in, mvp);
    }
    // What is painted after the layout (an overlay) covers the whole frame.
    if (moved) voutput_restore_viewport(out);
}

void vfilter_layout_set_rect(vfilter_layout *me, int32_t index, vcompo_rect rect) {
    if (index < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    vfilter *f = &me->z;
    if (index >= f->channel_count) {
        // No channel to paint into it: kept out of the list, which a wild
        // index would otherwise grow without bound.
        static std::atomic<bool> reported{false};
        // exchange returns the previous value, so one call logs even when several threads get here
        // together; the flag is shared by all layouts.
        if (!reported.exchange(true))
            pbase_log(PBASE_LOG_WARNING, "vfilter_layout", "no channel %d for a rectangle", index);
        return;
    }
    f->lock(f);
    vfilter_layout_rects &l = me->rects;
    while (index >= l.capacity)
        l.items =
            static_cast<vcompo_rect *>(cwu_grow_items(l.items, &l.capacity, sizeof(vcompo_rect)));
    // Zeroes the skipped entries, which the paint passes over as empty. With count 1 and index 3,
    // entries 1 and 2 are zeroed and count becomes 4.
    for (int32_t i = l.count; i < index; i++)
        l.items[i] = vcompo_rect{0, 0, 0, 0};
    if (index >= l.count) l.count = index + 1;
    l.items[index] = rect;
    f->unlock(f);
}

static void _vfilter_layout_dealloc(void *obj) {
    vfilter_layout *me = static_cast<vfilter_layout *>(obj);
    free(me->rects.items);
    me->rects = vfilter_layout_rects{nullptr, 0, 0};
    me->super_dealloc(obj);
}

vfilter_layout *vfilter_layout_create(voutput *owner) {
    auto *me = static_cast<vfilter_layout *>(
        cwu_obj_alloc(sizeof(vfilter_layout), "cannot alloc vfilter_layout object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter *f = &me->z;
    vfilter_init(f, owner);
    f->z.clazz = &vfilter_layout_class;
    // Saved before the next line replaces it, since the layout's dealloc ends by calling it.
    me->super_dealloc = f->z.dealloc;
    f->z.dealloc = _vfilter_layout_dealloc;
    for (auto &c : me->channels)
        c = nullptr;
    f->inputs = me->channels;
    f->channel_count = VFILTER_LAYOUT_CHANNELS;
    f->paint = _vfilter_layout_paint;
    me->rects = vfilter_layout_rects{nullptr, 0, 0};
    return me;
}
