// A fake renderer for the template-side tests: filters, outputs, contexts and
// resources are small objects, and every operation a maker calls is recorded
// as one line of a log ("new crossfade#1", "set_prop crossfade#1 duration=1",
// "put crossfade#1[0]=input#2" ...). Installing it fills the render seam and
// the create functions of the filter types; removing it empties them again.
#pragma once

#include "vfilter_type.h"
#include "vmaker_render.h"
#include "vprop.h"
#include "vres_def.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

// The name and the inputs are held by pointer because the memory comes from cwu_obj_alloc, not
// from new, so no member constructor runs. The object head comes first, which lets the same
// address serve as object and as filter.
struct vfilter {
    cwu_obj z;
    int id;
    std::string *name;
    std::map<int, vfilter *> *inputs;
};

struct voutput {
    cwu_obj z;
};

struct vcontext {
    cwu_obj z;
};

namespace fake_render {

// A static inside an inline function is one object for the whole program, so every test source
// that includes this header sees the same log. The other counters below work the same way.
inline std::vector<std::string> &log() {
    static std::vector<std::string> l;
    return l;
}
inline int &next_id() {
    static int n = 0;
    return n;
}
// Raised by make_filter and lowered by filter_dealloc; the fixture compares it with zero at the
// end of a test.
inline int &live_filters() {
    static int n = 0;
    return n;
}
// The duration reported for every fake filter. install() does not reset it, so a test that changes
// it has to restore it.
inline float &duration_of_new() {
    static float d = 1.0f;
    return d;
}

inline std::string label(const vfilter *f) { return f ? *f->name + "#" + std::to_string(f->id) : "null"; }

// Runs when the last reference goes. Releasing the inputs first may free a whole chain of filters
// through this same function; the heap members and the object's own memory follow.
inline void filter_dealloc(void *obj) {
    vfilter *f = static_cast<vfilter *>(obj);
    for (auto &kv : *f->inputs)
        cwu_obj_release(kv.second);
    delete f->inputs;
    delete f->name;
    live_filters()--;
    cwu_obj_free(obj);
}

// The id is raised before use, so after install() the first filter is #1. All filter names share
// the one sequence: a crossfade made after a gen is "crossfade#2".
inline vfilter *make_filter(const std::string &name) {
    vfilter *f = static_cast<vfilter *>(cwu_obj_alloc(sizeof(vfilter), "fake filter"));
    cwu_obj_init(f);
    f->z.dealloc = filter_dealloc;
    f->id = ++next_id();
    f->name = new std::string(name);
    f->inputs = new std::map<int, vfilter *>();
    live_filters()++;
    log().push_back("new " + label(f));
    return f;
}

// Turns a value into log text according to the type in its definition. A bool is read as a 32-bit
// integer, a float list of 1 and 0.5 becomes "[1,0.5]", and the remaining types are treated as
// pointers, of which only presence is shown.
inline std::string value_text(const vprop_def *def, const void *v) {
    char buf[64];
    switch (def->type_id) {
    case VPROP_T_FLOAT32:
        snprintf(buf, sizeof buf, "%g", double(*static_cast<const float *>(v)));
        return buf;
    case VPROP_T_BOOL:
    case VPROP_T_INT32:
        return std::to_string(*static_cast<const int32_t *>(v));
    case VPROP_T_FLOAT_LIST: {
        const vprop_float_list *l = static_cast<const vprop_float_list *>(v);
        std::string out = "[";
        for (int32_t i = 0; i < l->count; i++) {
            snprintf(buf, sizeof buf, "%s%g", i ? "," : "", double(l->items[i]));
            out += buf;
        }
        return out + "]";
    }
    default:
        return *static_cast<void *const *>(v) ? "obj" : "none";
    }
}

// A loaded resource: the definition it came from.
struct resource {
    vres_head h;
};
inline void resource_dealloc(void *obj) {
    resource *r = static_cast<resource *>(obj);
    if (r->h.def) cwu_obj_release(r->h.def);
    cwu_obj_free(obj);
}
// Takes its own reference on the definition, which resource_dealloc gives back; the caller's
// reference is left alone.
inline resource *make_resource(vres_def *def) {
    resource *r = static_cast<resource *>(cwu_obj_alloc(sizeof(resource), "fake resource"));
    cwu_obj_init(r);
    r->h.z.dealloc = resource_dealloc;
    cwu_obj_retain(def);
    r->h.def = def;
    return r;
}

// A queued load owns one reference on its definition, taken in load_async and dropped in
// finish_one_load, so the definition outlives a caller that releases it in the meantime.
struct pending_load {
    vres_def *def;
    vmaker_load_done_fn done;
    void *arg;
};
inline std::deque<pending_load> &pending() {
    static std::deque<pending_load> p;
    return p;
}
// Finishes the oldest asynchronous load, as the main queue would.
inline bool finish_one_load() {
    if (pending().empty()) return false;
    pending_load p = pending().front();
    // Taken off the queue before the callback runs, so a callback that starts another load, or
    // finishes one, never meets this entry again.
    pending().pop_front();
    resource *r = make_resource(p.def);
    // Safe to drop only now, since the new resource already holds a reference of its own.
    cwu_obj_release(p.def);
    // The size differs from the 320 x 180 of load_sync, so a test can tell from the numbers which
    // path delivered the resource.
    p.done(p.arg, r, 640, 360);
    return true;
}

inline vfilter *create_named(const char *name) { return make_filter(name); }

// The create hook receives only an output and no name, so the name is a template argument and each
// filter type gets a function of its own.
template <const char *Name> vfilter *create_type(voutput *) { return make_filter(Name); }

// Template arguments of pointer type need objects with static storage; a string literal can't be
// passed directly.
inline constexpr char n_gen[] = "gen", n_crossfade[] = "crossfade", n_wipe[] = "wipe", n_cube[] = "cube",
                      n_twist[] = "twist", n_cockpit[] = "cockpit", n_flap[] = "flap", n_slot[] = "slot",
                      n_pinp[] = "pinp";

// Clears the log and restarts the ids, so expected lines can be written with fixed numbers, then
// fills the hooks. The lambdas capture nothing; what they record goes through the function statics
// above.
inline void install() {
    log().clear();
    next_id() = 0;
    vmaker_render.set_prop = [](vfilter *f, const vprop_def *def, const void *v) {
        log().push_back("set_prop " + label(f) + " " + def->name + "=" + value_text(def, v));
    };
    vmaker_render.lock = [](vfilter *f) { log().push_back("lock " + label(f)); };
    vmaker_render.unlock = [](vfilter *f) { log().push_back("unlock " + label(f)); };
    vmaker_render.set_progress = [](vfilter *f, float p) {
        // Keeps three characters without rounding: 0.5 is logged as "0.5", and 0.25 as "0.2".
        log().push_back("progress " + label(f) + " " + std::to_string(p).substr(0, 3));
    };
    vmaker_render.run_forward = [](vfilter *f) { log().push_back("forward " + label(f)); };
    vmaker_render.run_backward = [](vfilter *f) { log().push_back("backward " + label(f)); };
    vmaker_render.set_auto_detach = [](vfilter *f, bool d) {
        log().push_back("detach " + label(f) + (d ? " on" : " off"));
    };
    vmaker_render.set_outside_channel = [](vfilter *f, int32_t c) {
        log().push_back("outside " + label(f) + " " + std::to_string(c));
    };
    vmaker_render.put_input = [](vfilter *f, int32_t c, vfilter *input) {
        log().push_back("put " + label(f) + "[" + std::to_string(c) + "]=" + label(input));
        // The new input is retained before the old one is released. In the other order, putting
        // the same filter into its channel again could free it while it is being stored.
        if (input) cwu_obj_retain(input);
        auto it = f->inputs->find(c);
        if (it != f->inputs->end()) cwu_obj_release(it->second);
        (*f->inputs)[c] = input;
    };
    vmaker_render.get_duration = [](vfilter *) { return duration_of_new(); };
    // The channel index becomes part of the name, ahead of the running id: index 2 may appear as
    // "input2#5".
    vmaker_render.input_create = [](voutput *, int32_t index) { return make_filter("input" + std::to_string(index)); };
    vmaker_render.overlay_create = [](voutput *) { return make_filter("overlay"); };
    vmaker_render.overlay_set_item_rect = [](vfilter *f, int32_t item, float x, float y, float w, float h) {
        char buf[128];
        snprintf(buf, sizeof buf, "rect %s %d %g %g %g %g", label(f).c_str(), item, double(x), double(y),
                 double(w), double(h));
        log().push_back(buf);
    };
    vmaker_render.overlay_set_item_image = [](vfilter *f, int32_t item, void *image) {
        log().push_back("image " + label(f) + " " + std::to_string(item) + (image ? " res" : " none"));
    };
    vmaker_render.output_lock = [](voutput *) { log().push_back("output lock"); };
    vmaker_render.output_unlock = [](voutput *) { log().push_back("output unlock"); };
    vmaker_render.output_put_input = [](voutput *, int32_t c, vfilter *f) {
        log().push_back("output[" + std::to_string(c) + "]=" + label(f));
    };
    vmaker_render.load_sync = [](vcontext *, vres_def *def, const float *, float *w, float *h) -> void * {
        log().push_back("load sync");
        *w = 320;
        *h = 180;
        return make_resource(def);
    };
    vmaker_render.load_async = [](vcontext *, vres_def *def, const float *, vmaker_load_done_fn done, void *arg) {
        log().push_back("load async");
        cwu_obj_retain(def);
        pending().push_back({def, done, arg});
    };
    vfilter_type_gen.create = create_type<n_gen>;
    vfilter_type_crossfade.create = create_type<n_crossfade>;
    vfilter_type_wipe.create = create_type<n_wipe>;
    vfilter_type_cube.create = create_type<n_cube>;
    vfilter_type_twist.create = create_type<n_twist>;
    vfilter_type_cockpit.create = create_type<n_cockpit>;
    vfilter_type_flap.create = create_type<n_flap>;
    vfilter_type_slot.create = create_type<n_slot>;
    vfilter_type_pinp.create = create_type<n_pinp>;
}

// Empties the hooks first and then finishes the loads still queued, which returns their references
// on the definitions. The callbacks therefore run with no renderer installed and can't queue
// further loads through it.
inline void remove() {
    vmaker_render = vmaker_render_ops{};
    for (vfilter_type *t : {&vfilter_type_gen, &vfilter_type_crossfade, &vfilter_type_wipe, &vfilter_type_cube,
                            &vfilter_type_twist, &vfilter_type_cockpit, &vfilter_type_flap, &vfilter_type_slot,
                            &vfilter_type_pinp})
        t->create = nullptr;
    while (finish_one_load()) {
    }
}

inline vcontext *make_context() {
    vcontext *c = static_cast<vcontext *>(cwu_obj_alloc(sizeof(vcontext), "fake context"));
    cwu_obj_init(c);
    return c;
}
inline voutput *make_output() {
    voutput *o = static_cast<voutput *>(cwu_obj_alloc(sizeof(voutput), "fake output"));
    cwu_obj_init(o);
    return o;
}

// The log lines that start with the prefix.
inline std::vector<std::string> lines(const std::string &prefix = "") {
    std::vector<std::string> out;
    for (const std::string &l : log())
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// A test fixture with the fake renderer installed; it checks that every fake
// filter was released at the end.
class with_renderer : public testing::Test {
  protected:
    void SetUp() override {
        install();
        live_filters() = 0;
    }
    void TearDown() override {
        // Comes before the count, because a queued load's callback may still have something to let
        // go of. Filters held by the test body must be released by the time it returns.
        remove();
        EXPECT_EQ(live_filters(), 0) << "fake filters left alive";
    }
};

} // namespace fake_render
