// The filter base: wiring, properties, the prepare pass, the transition clock
// and the detach after a finished transition. The GL side (quad, bands,
// texbuf, programs) is in vfilter_gl.cpp.
#include "vfilter.h"

#include "cwutil_err.h"
#include "voutput.h"

#include <cmath>
#include <cstdio>
#include <cstring>

const cwu_class vfilter_class = {"vfilter", &cwu_obj_class};
const cwu_class vfilter_composer_class = {"vfilter_composer", &vfilter_class};

static constexpr float DEFAULT_ASPECT = 16.0f / 9.0f;

static voutput *_vfilter_owner(const vfilter *me) {
    return me->owner;
}

// True for the filter embedded in a voutput, which is its own owner. Such a filter takes no
// reference on the owner, so dealloc must not give one back.
static bool _vfilter_is_output(const vfilter *me) {
    return me->owner && &me->owner->z == me;
}

// Wiring ----------------------------------------------------------------------

void _vfilter_put_input(vfilter *me, int32_t c, vfilter *g) {
    if (c < 0 || c >= me->channel_count)
        CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "channel out of bounds");
    vfilter *h = me->inputs[c];
    const int32_t bit = int32_t(1u << c);
    // Connects before it disconnects: the new input is retained and listed before the old one is
    // dropped, so a filter upstream of both does not fall to zero outputs in between and release
    // its GL objects. Swapping one input for another raises input_count and lowers it again, and
    // the mask bit stays set.
    if (g != h) {
        me->inputs[c] = g;
        if (g) {
            cwu_obj_retain(g);
            me->input_mask |= bit;
            me->input_count++;
            // Inputs list this filter only while it has outputs itself; otherwise the wiring is
            // just recorded and add_output passes it upstream later.
            if (me->output_count > 0) g->add_output(g, me, c);
        }
        if (h) {
            if (me->output_count > 0) h->remove_output(h, me, c);
            cwu_obj_release(h);
            if (!g) me->input_mask &= ~bit;
            me->input_count--;
        }
    }
    if (me->output_count > 0) me->replaced_inputs |= bit;
}

static void _vfilter_clear_input(vfilter *me, int32_t c) {
    me->put_input(me, c, nullptr);
}

void _vfilter_add_output(vfilter *me, vfilter *o, int32_t c) {
    if (me->output_count >= VFILTER_MAX_OUTPUTS)
        CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "too many outputs");
    // An output retains its input through put_input and is retained back here; this cycle lasts
    // until remove_output breaks it.
    cwu_obj_retain(o);
    me->outputs[me->output_count++] = {o, c};
    // Only the step from zero to one output wakes the filter: it lists itself with its inputs,
    // whose own first output wakes them in turn, so activation runs up the graph.
    if (me->output_count != 1) return;
    for (int32_t i = 0; i < me->channel_count; i++) {
        vfilter *in = me->inputs[i];
        if (in) in->add_output(in, me, i);
    }
    me->outputs_changed = true;
    if (me->activate) me->activate(me);
}

void _vfilter_remove_output(vfilter *me, vfilter *o, int32_t c) {
    int32_t k = 0;
    // Filter and channel must both match, as one filter may take this one on several channels.
    while (k < me->output_count && !(me->outputs[k].filter == o && me->outputs[k].channel == c))
        k++;
    if (k == me->output_count) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "removing unexisting output");
    for (int32_t j = k + 1; j < me->output_count; j++)
        me->outputs[j - 1] = me->outputs[j];
    me->output_count--;
    me->outputs[me->output_count] = {nullptr, 0};
    // With the last output gone the filter leaves its inputs' lists, which may put them to sleep
    // the same way, and then gives up its GL objects. Its inputs stay retained, so a later output
    // can wake it again.
    if (me->output_count == 0) {
        for (int32_t i = 0; i < me->channel_count; i++) {
            vfilter *in = me->inputs[i];
            if (in) in->remove_output(in, me, i);
        }
        if (me->release_gl) me->release_gl(me);
    }
    // Released last: the output may hold the only other reference of this
    // filter's graph.
    cwu_obj_release(o);
}

void _vfilter_bypass(vfilter *me, int32_t c) {
    cwu_obj_retain(me);
    vfilter *in = c >= 0 && c < me->channel_count ? me->inputs[c] : nullptr;
    // Each put_input ends in remove_output on this filter, which shifts the list down, so entry 0
    // is the next output until none is left. With no filter on channel c the outputs get a null
    // input.
    while (me->output_count > 0) {
        vfilter_output o = me->outputs[0];
        cwu_obj_retain(o.filter);
        o.filter->put_input(o.filter, o.channel, in);
        cwu_obj_release(o.filter);
    }
    cwu_obj_release(me);
}

static void _vfilter_set_channel(vfilter *me, int32_t v) {
    me->channel = v;
}

static void _vfilter_frame_arrived(vfilter *, int32_t, int32_t, bool) {}

// Prepare ---------------------------------------------------------------------

bool _vfilter_prepare(vfilter *me) {
    // Inputs go first, so their formats are up to date before size_changed reads them. The bits
    // add up across passes until a size_changed clears them.
    for (int32_t i = 0; i < me->channel_count; i++) {
        vfilter *in = me->inputs[i];
        if (in && in->prepare(in)) me->changed_inputs |= int32_t(1u << i);
    }
    bool changed = me->outputs_changed;
    // A size_changed hook replaces the answer: outputs_changed then reaches it only as the force
    // argument. Without a hook, a fresh activation is the only change reported.
    if (me->size_changed) {
        changed = me->size_changed(me, me->outputs_changed);
        if (changed) me->texbuf_resize = true;
    }
    me->outputs_changed = false;
    return changed;
}

// Locking ---------------------------------------------------------------------

static void _vfilter_lock(vfilter *me) {
    voutput *o = _vfilter_owner(me);
    if (o) o->lock(o);
}

static void _vfilter_unlock(vfilter *me) {
    voutput *o = _vfilter_owner(me);
    if (o) o->unlock(o);
}

// The clock -------------------------------------------------------------------

void _vfilter_tick(vfilter *me, int32_t t) {
    // t is in milliseconds, the duration in seconds. The duration is read again on each tick, so
    // changing it during a run moves the progress: 500 ms into 2 s is 0.25, but 0.5 once the
    // duration becomes 1 s.
    const float d = me->duration.value;
    // A start during a run stays pending until that run has ended. The direction is fixed here, so
    // set_direction does not turn a running transition.
    if (me->start_requested && !me->running) {
        me->forward = me->want_forward;
        const float p = me->forward ? me->progress : 1.0f - me->progress;
        // Places the start in the past so the run resumes from the current progress. At 0.25 of 2
        // s, forward gives 500 ms and e = 0.25; backward gives p = 0.75, 1500 ms, and 1 - e = 0.25
        // again.
        const double ms = d > 0 ? std::trunc(double(p) * double(d) * 1000.0) : 0.0;
        me->start_time = t - int32_t(ms);
        me->start_requested = false;
        me->running = true;
    } else if (!me->running) {
        return;
    }
    // A duration of 0 or less has no time to run: straight to the end.
    if (!(d > 0)) {
        me->progress = me->forward ? 1.0f : 0.0f;
        me->running = false;
        return;
    }
    double e = double(t - me->start_time) / (double(d) * 1000.0);
    if (e < 0) // the paint time went back before the start
        e = 0;
    if (me->forward) {
        me->progress = float(e);
        // Pinned to exactly 1, since a late tick can overshoot: 2100 ms into 2 s gives 1.05.
        if (e >= 1.0) {
            me->progress = 1.0f;
            me->running = false;
        }
    } else {
        me->progress = float(1.0 - e);
        if (1.0 - e <= 0.0) {
            me->progress = 0.0f;
            me->running = false;
        }
    }
}

namespace {
// Takes the filter's lock for a scope.
class _locked {
  public:
    explicit _locked(vfilter *f) : m_f(f) { m_f->lock(m_f); }
    ~_locked() { m_f->unlock(m_f); }
    _locked(const _locked &) = delete;
    _locked &operator=(const _locked &) = delete;

  private:
    vfilter *m_f;
};
} // namespace

// Only leaves a request; the next tick that finds no run in progress turns it into one.
static void _vfilter_start(vfilter *me) {
    _locked l(me);
    me->start_requested = true;
}

// Withdraws a start no tick has taken up yet; a run in progress goes on.
static void _vfilter_cancel_start(vfilter *me) {
    _locked l(me);
    me->start_requested = false;
}

// During a run the next tick overwrites this value; between runs it is where the next start picks
// up.
static void _vfilter_set_progress(vfilter *me, float p) {
    _locked l(me);
    me->progress = p;
}

static void _vfilter_set_duration(vfilter *me, float d) {
    _locked l(me);
    me->duration.value = d;
}

static void _vfilter_set_direction(vfilter *me, bool forward) {
    _locked l(me);
    me->want_forward = forward;
}

static void _vfilter_set_auto_detach(vfilter *me, bool flag) {
    _locked l(me);
    me->auto_detach = flag;
}

static void _vfilter_run_forward(vfilter *me) {
    _locked l(me);
    me->progress = 0.0f;
    me->want_forward = true;
    me->start_requested = true;
}

// Begins at 1, which tick turns into p = 0, so the whole duration is still to run.
static void _vfilter_run_backward(vfilter *me) {
    _locked l(me);
    me->progress = 1.0f;
    me->want_forward = false;
    me->start_requested = true;
}

static void _vfilter_set_inside_channel(vfilter *me, int32_t c) {
    me->inside_channel = c;
}
static void _vfilter_set_outside_channel(vfilter *me, int32_t c) {
    me->outside_channel = c;
}

// The base handles exactly one channel and stops on any other count, an empty list included. The
// value goes through the replaceable set_inside_channel, so a subclass's version also serves
// lists.
static void _vfilter_set_inside_channels(vfilter *me, const int32_t *list, int32_t n) {
    if (n != 1) CWU_FATAL(CWU_ERR_NOT_IMPLEMENTED, "set_inside_channels() not implemented");
    me->set_inside_channel(me, list[0]);
}

static void _vfilter_set_outside_channels(vfilter *me, const int32_t *list, int32_t n) {
    if (n != 1) CWU_FATAL(CWU_ERR_NOT_IMPLEMENTED, "set_outside_channels() not implemented");
    me->set_outside_channel(me, list[0]);
}

float vfilter_get_duration(const vfilter *me) {
    return me->duration.value;
}

// Spreads the progress over n items that each run for a share c of the whole; item i starts at i x
// c x overlap. For n = 3 and overlap 0.5, c is 0.5 and the items start at 0, 0.25 and 0.5, so at
// progress 0.5 they stand at 1, 0.5 and 0. An overlap of 0 runs them all together, 1 strictly one
// after another.
float vfilter_stagger_progress(const vfilter *me, int32_t i, int32_t n, float overlap) {
    const float c = 1.0f / (float(n - 1) * (overlap - 1.0f) + float(n));
    const float p = (me->progress - float(i) * c * overlap) / c;
    return p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
}

// Detach ----------------------------------------------------------------------

void _vfilter_post_painting_detach(void *arg) {
    vfilter *me = static_cast<vfilter *>(arg);
    CWU_ASSERT(me->_replacement_channel >= 0);
    // Joins each output to the replacement channel's input, which cuts this filter out of the
    // graph. The release pairs with the retain in vfilter_paint_through.
    me->bypass(me, me->_replacement_channel);
    cwu_obj_release(me);
}

void vfilter_paint_through(vfilter *me, int32_t c, const float *mvp) {
    vfilter *in = c >= 0 && c < me->channel_count ? me->inputs[c] : nullptr;
    if (in) in->paint(in, mvp);
    // With the transition over and no start pending, the filter can leave. The detach waits until
    // painting is done, since bypass rewires the graph and may release GL objects this paint still
    // uses. The extra reference keeps the filter alive for the callback.
    if (me->auto_detach && !me->running && !me->start_requested && me->owner) {
        me->_replacement_channel = c;
        cwu_obj_retain(me);
        voutput_invoke_once_painted(me->owner, _vfilter_post_painting_detach, me);
    }
}

// Properties ------------------------------------------------------------------

// Stops with the failed comparison as the assertion text.
[[noreturn]] static void _vfilter_prop_check_failed(const char *format, int32_t k) {
    static char text[160];
    snprintf(text, sizeof text, format, k, k);
    CWU_ASSERT_FAIL(text);
}

void vfilter_init_props(vfilter *me, vfilter_prop **lst, const vprop_def *const *defs,
                        int32_t count) {
    // The arrays are kept by pointer, not copied, and dealloc still walks them, so they must live
    // as long as the filter.
    me->_prop_lst = lst;
    me->_prop_defs = defs;
    me->prop_count = count;
    for (int32_t k = 0; k < count; k++) {
        lst[k]->def = defs[k];
        lst[k]->changed = false;
    }
    for (int32_t k = 0; k < count; k++) {
        const vprop_def *def = me->_prop_lst[k]->def;
        // Ids must rise strictly, which also rules out duplicates.
        if (k > 0 && !(def->prop_id > me->_prop_lst[k - 1]->def->prop_id))
            _vfilter_prop_check_failed(
                "me->_prop_lst[%d]->def->prop_id > me->_prop_lst[%d-1]->def->prop_id", k);
        const int32_t id = def->prop_id;
        // Ids from 0 up index the shared type table and must agree with its row in name, type,
        // format and size. Negative ids skip these checks.
        if (id >= 0) {
            if (id >= VFILTER_PROP_TYPE_COUNT)
                _vfilter_prop_check_failed(
                    "me->_prop_lst[%d]->def->prop_id < VFILTER_PROP_TYPE_COUNT", k);
            const vfilter_prop_type &row = vfilter_prop_type_lst[id];
            if (!def->name || strcmp(def->name, row.name) != 0)
                _vfilter_prop_check_failed(
                    "!strcmp(me->_prop_lst[%d]->def->name, vfilter_prop_type_lst[id].name)", k);
            if (def->type_id != row.type_id)
                _vfilter_prop_check_failed(
                    "me->_prop_lst[%d]->def->type_id == vfilter_prop_type_lst[id].type_id", k);
            if (def->fmt_id != row.fmt_id)
                _vfilter_prop_check_failed(
                    "me->_prop_lst[%d]->def->fmt_id == vfilter_prop_type_lst[id].fmt_id", k);
            if (vprop_type_size(def->type_id) != row.size)
                _vfilter_prop_check_failed("vprop_type_size(me->_prop_lst[%d]->def->type_id) == "
                                           "vfilter_prop_type_lst[id].size",
                                           k);
        }
        vprop_init(def, vfilter_prop_value(me->_prop_lst[k]));
    }
}

void vfilter_set_prop(vfilter *me, const vprop_def *def, const void *value) {
    const int32_t id = def->prop_id;
    const int32_t idx = vfilter_prop_index(me->_prop_defs, me->prop_count, id);
    // A property this filter does not have is ignored without an error.
    if (idx < 0) return;
    CWU_ASSERT(id == me->_prop_lst[idx]->def->prop_id);
    vfilter_prop *entry = me->_prop_lst[idx];
    // The copy follows the filter's own definition, not the caller's, so value must point to data
    // of that type. The entry counts as changed even when the value is equal.
    vprop_copy(entry->def, value, vfilter_prop_value(entry));
    entry->changed = true;
}

vfilter_prop *vfilter_find_prop(vfilter *me, int32_t prop_id) {
    const int32_t idx = vfilter_prop_index(me->_prop_defs, me->prop_count, prop_id);
    return idx < 0 ? nullptr : me->_prop_lst[idx];
}

// Life ------------------------------------------------------------------------

int32_t vfilter_paint_time(const vfilter *me) {
    return me->owner ? me->owner->paint_time : 0;
}

float vfilter_owner_aspect(const vfilter *me) {
    return me->owner ? me->owner->aspect : DEFAULT_ASPECT;
}

static void _vfilter_dealloc(void *obj) {
    vfilter *me = static_cast<vfilter *>(obj);
    // A filter without outputs holds GL objects only when it was painted
    // directly; give the base's back while the owner is still there (the
    // subclass has already let go of its own).
    _vfilter_release_gl_at_destroy(me);
    for (int32_t i = 0; i < me->channel_count; i++) {
        vfilter *in = me->inputs[i];
        // The slot is emptied before the release so that nothing finds a dying input here.
        // remove_output is not needed: an input that still listed this filter would hold a
        // reference to it, and dealloc would not be running.
        me->inputs[i] = nullptr;
        if (in) cwu_obj_release(in);
    }
    for (int32_t k = 0; k < me->prop_count; k++)
        vprop_release(me->_prop_lst[k]->def, vfilter_prop_value(me->_prop_lst[k]));
    if (me->owner && !_vfilter_is_output(me)) cwu_obj_release(me->owner);
    me->super_dealloc(obj);
}

void vfilter_init(vfilter *me, voutput *owner) {
    cwu_obj_init(me);
    me->z.clazz = &vfilter_class;
    // Saves the dealloc set by cwu_obj_init before putting its own in place, so that
    // _vfilter_dealloc can end by calling it.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vfilter_dealloc;
    me->lock = _vfilter_lock;
    me->unlock = _vfilter_unlock;
    me->put_input = _vfilter_put_input;
    me->clear_input = _vfilter_clear_input;
    me->add_output = _vfilter_add_output;
    me->remove_output = _vfilter_remove_output;
    me->frame_arrived = _vfilter_frame_arrived;
    me->prepare = _vfilter_prepare;
    me->activate = nullptr;
    me->release_gl = _vfilter_release_gl;
    me->bypass = _vfilter_bypass;
    me->set_channel = _vfilter_set_channel;
    me->release_gl_extra = nullptr;

    me->duration.z.def = nullptr;
    me->duration.z.changed = false;
    me->duration.value = 1.0f;
    me->progress = 0.0f;
    me->start_time = 0;
    me->start_requested = false;
    me->running = false;
    me->forward = true;
    me->want_forward = true;
    me->tick = _vfilter_tick;
    me->start = _vfilter_start;
    me->cancel_start = _vfilter_cancel_start;
    me->set_progress = _vfilter_set_progress;
    me->set_duration = _vfilter_set_duration;
    me->set_direction = _vfilter_set_direction;
    me->set_auto_detach = _vfilter_set_auto_detach;
    me->auto_detach = false;
    me->run_forward = _vfilter_run_forward;
    me->run_backward = _vfilter_run_backward;
    me->set_inside_channel = _vfilter_set_inside_channel;
    me->set_outside_channel = _vfilter_set_outside_channel;
    me->_set_inside_channels = _vfilter_set_inside_channels;
    me->_set_outside_channels = _vfilter_set_outside_channels;
    me->outside_channel = 0;
    me->inside_channel = 1;
    me->prop_count = 0;
    me->_prop_lst = nullptr;
    me->_prop_defs = nullptr;

    me->size_changed = nullptr;
    // paint is called without a null test, unlike activate or size_changed, so the base needs one
    // that draws nothing.
    me->paint = [](vfilter *, const float *) {};
    me->texbuf = vfilter_texbuf_paint;
    me->output_format = nullptr;
    me->input_format = nullptr;
    me->replaced_inputs = 0;
    me->changed_inputs = 0;
    me->outputs_changed = false;
    me->reframing_mode = nullptr;
    me->outer_fill_mode = nullptr;
    me->outer_fill_color = nullptr;

    me->owner = owner;
    // An output's own filter does not retain the output it is part of; that self-reference would
    // keep the count from reaching zero.
    if (owner && &owner->z != me) cwu_obj_retain(owner);
    // A subclass points inputs at its own array and sets channel_count to match, as
    // vfilter_composer_init does; until then put_input rejects every channel.
    me->inputs = nullptr;
    me->channel_count = 0;
    for (auto &o : me->outputs)
        o = {nullptr, 0};
    me->input_count = 0;
    me->output_count = 0;
    me->channel = -1;
    me->input_mask = 0;
    me->_replacement_channel = -1;

    me->quad_vao = 0;
    me->quad_buffer = 0;
    me->quad_hw = owner && &owner->z != me ? owner->aspect : DEFAULT_ASPECT;
    me->quad_hh = 1.0f;
    me->band_w = 0.0f;
    me->band_h = 0.0f;
    me->quad_built = false;

    me->_texbuf_fb = 0;
    me->_texbuf_ms_fb = 0;
    me->_texbuf_ms_rb = 0;
    me->_texbuf_depth_rb = 0;
    me->texbuf_static = false;
    me->texbuf_dirty = false;
    me->texbuf_resize = false;
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(me->texbuf_matrix, identity, sizeof(identity));
    me->texbuf_tex = vcontext_tex{};
    me->texbuf_width = 0;
    me->texbuf_height = 0;
}

// Composers -------------------------------------------------------------------

vcontext_frame_params vfilter_composer_pick_format(const vcontext_frame_params *const *inputs,
                                                   int32_t n) {
    // Picks the input that is widest in square pixels; a tie keeps the earlier one. Take 1440 x
    // 1080 at 4/3 and 1280 x 720 at 1: the widths are 1920 and 1280 and the aspects differ, so the
    // result is 1920 x 1080 at 1. Were both at 4/3, it would stay 1440 x 1080 at 4/3.
    const vcontext_frame_params *first = nullptr;
    const vcontext_frame_params *chosen = nullptr;
    float common = 0.0f;
    int32_t largest = 0;
    for (int32_t i = 0; i < n; i++) {
        const vcontext_frame_params *f = inputs[i];
        if (!f) continue;
        if (!first) {
            first = f;
            common = f->pixel_aspect;
        } else if (f->pixel_aspect != first->pixel_aspect) {
            common = 1.0f;
        }
        const int32_t w = int32_t(std::trunc(double(f->width) * double(f->pixel_aspect)));
        if (!chosen || w > largest) {
            chosen = f;
            largest = w;
        }
    }
    // Without a usable input the format is 0 x 0 with aspect 0.
    if (!chosen) return vcontext_frame_params{0, 0, 0.0f};
    vcontext_frame_params out = *chosen;
    if (common == 1.0f) {
        out.width = largest;
        out.pixel_aspect = 1.0f;
    }
    return out;
}

bool vfilter_composer_update_size(vfilter *f, bool force) {
    vfilter_composer *me = reinterpret_cast<vfilter_composer *>(f);
    if (me->follow_output) {
        const voutput *o = f->owner;
        const int32_t w = o ? o->base_fb.width : 0;
        const int32_t h = o ? o->base_fb.height : 0;
        // The pixel aspect that stretches the framebuffer to the output's aspect: 1440 x 1080 at
        // 16/9 gives 1080 x 1.778 / 1440 = 1.333. A width of 0 gives 0 instead of a division by
        // zero.
        const float pa = w > 0 ? float(h) * vfilter_owner_aspect(f) / float(w) : 0.0f;
        const bool changed = force || w != me->format.width || h != me->format.height ||
                             pa != me->format.pixel_aspect;
        me->format = {h, w, pa};
        return changed;
    }
    // The pending bits are used up here, so the format is worked out once per change. Force only
    // gets past this test; the answer still depends on whether the format differs.
    if (!f->changed_inputs && !f->replaced_inputs && !force) return false;
    f->changed_inputs = 0;
    f->replaced_inputs = 0;
    const vcontext_frame_params *formats[VFILTER_COMPOSER_CHANNELS] = {};
    int32_t n = 0;
    for (int32_t i = 0; i < f->channel_count && n < VFILTER_COMPOSER_CHANNELS; i++)
        if (f->inputs[i] && f->inputs[i]->output_format) formats[n++] = f->inputs[i]->output_format;
    const vcontext_frame_params next = vfilter_composer_pick_format(formats, n);
    // The aspect is compared by its bytes, so a NaN equals itself and does not report a change
    // each time.
    const bool changed = next.height != me->format.height || next.width != me->format.width ||
                         memcmp(&next.pixel_aspect, &me->format.pixel_aspect, sizeof(float)) != 0;
    me->format = next;
    return changed;
}

void vfilter_composer_init(vfilter_composer *me, voutput *owner) {
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &vfilter_composer_class;
    me->follow_output = false;
    me->super_dealloc = me->z.z.dealloc;
    for (auto &c : me->channels)
        c = nullptr;
    // Must follow vfilter_init, which clears these fields. Other filters read output_format
    // through the pointer, so they see a new size as soon as it is stored.
    me->z.inputs = me->channels;
    me->z.channel_count = VFILTER_COMPOSER_CHANNELS;
    me->format = {0, 0, 0.0f};
    me->z.output_format = &me->format;
    me->z.size_changed = vfilter_composer_update_size;
}
