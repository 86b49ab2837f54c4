// Preview: the main picture (channel 0) over the whole output and, while the
// preview's progress is above 0, channels 1 to 4 as thumbnails in the cells
// of a 2 x 2 grid with margins.
#include "vfilter_compositions.h"

#include "voutput.h"

#include <cmath>
#include <cstring>

const cwu_class vfilter_preview_class = {"vfilter_preview", &vfilter_class};

static uint32_t _vfilter_preview_present(const vfilter *f) {
    uint32_t present = 0;
    for (int32_t c = 1; c <= VFILTER_PREVIEW_THUMBNAILS && c < f->channel_count; c++)
        if (f->inputs[c]) present |= 1u << c;
    return present;
}

static void _vfilter_preview_paint(vfilter *f, const float *mvp) {
    vfilter_preview *me = reinterpret_cast<vfilter_preview *>(f);
    voutput *out = f->owner;
    const float scale = out->scale;
    CWU_ASSERT(scale != 0);
    // Nothing else runs its clock: a run started on the preview (or a
    // progress set on it) shows and hides the thumbnails.
    f->tick(f, vfilter_paint_time(f));
    // The framebuffer painted into: the output's base one, or a texbuf of
    // the same size when the preview is another filter's input.
    const voutput_fb_ref *top = voutput_top_framebuffer(out);
    me->width = top->width;
    me->height = top->height;
    me->margin = vcompo_preview_margin(me->width, scale);
    if (f->inputs[0]) f->inputs[0]->paint(f->inputs[0], mvp);
    if (!(f->progress > 0)) return;
    const uint32_t present = _vfilter_preview_present(f);
    bool moved = false;
    for (int32_t c = VFILTER_PREVIEW_THUMBNAILS; c >= 1; c--) {
        vfilter *in = f->inputs[c];
        if (!in) continue;
        const vcompo_rect r = vcompo_preview_cell(me->width, me->height, me->margin,
                                                  vcompo_preview_quadrant(present, c));
        if (r.width <= 0 || r.height <= 0) continue;
        voutput_set_top_viewport(out, r.x, r.y, r.width, r.height);
        moved = true;
        in->paint(in, mvp);
    }
    if (moved) voutput_restore_viewport(out);
}

static int32_t _vfilter_preview_rect(vfilter_preview *me, int32_t index, vcompo_rect *out) {
    *out = vcompo_rect{0, 0, 0, 0};
    const float scale = me->z.owner ? me->z.owner->scale : 0.0f;
    if (index < 0 || index > VFILTER_PREVIEW_THUMBNAILS || !(scale != 0)) return -1;
    auto points = [scale](int32_t v) { return (int32_t)std::lround(v / (double)scale); };
    if (index == 0) {
        *out = {0, 0, points(me->width), points(me->height)};
        return -1;
    }
    const int32_t q = vcompo_preview_quadrant(_vfilter_preview_present(&me->z), index);
    const vcompo_rect r = vcompo_preview_cell(me->width, me->height, me->margin, q);
    *out = {points(r.x), points(r.y), points(r.width), points(r.height)};
    return q;
}

int32_t vfilter_preview_get_rect(vfilter_preview *me, int32_t index, vcompo_rect *out) {
    // The sizes are written by the paint, under the same lock.
    me->z.lock(&me->z);
    const int32_t q = _vfilter_preview_rect(me, index, out);
    me->z.unlock(&me->z);
    return q;
}

vfilter_preview *vfilter_preview_create(voutput *owner) {
    auto *me = static_cast<vfilter_preview *>(
        cwu_obj_alloc(sizeof(vfilter_preview), "cannot alloc vfilter_preview object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter *f = &me->z;
    vfilter_init(f, owner);
    f->z.clazz = &vfilter_preview_class;
    for (auto &c : me->channels)
        c = nullptr;
    f->inputs = me->channels;
    f->channel_count = VFILTER_PREVIEW_CHANNELS;
    f->paint = _vfilter_preview_paint;
    me->width = me->height = me->margin = 0;
    return me;
}
