// The renderer side of the template seam: the filter and output operations
// the makers call, forwarded to the filters' own operations.
#include "vrender_install.h"

#include "vcontext_render_ops.h"
#include "vfilter.h"
#include "vfilter_compositions.h"
#include "vfilter_overlays.h"
#include "vfilter_transitions.h"
#include "vmaker_render.h"
#include "voutput.h"
#include "vsource.h"

namespace {

// Goes through the shared vfilter_set_prop, as _get_duration goes through vfilter_get_duration;
// the other filter forwarders call the function pointer held by the filter itself, so a subclass
// that replaced its pointer gets its own version run.
void _set_prop(vfilter *f, const vprop_def *def, const void *value) {
    vfilter_set_prop(f, def, value);
}
void _lock(vfilter *f) {
    f->lock(f);
}
void _unlock(vfilter *f) {
    f->unlock(f);
}
void _set_progress(vfilter *f, float p) {
    f->set_progress(f, p);
}
void _run_forward(vfilter *f) {
    f->run_forward(f);
}
void _run_backward(vfilter *f) {
    f->run_backward(f);
}
void _set_auto_detach(vfilter *f, bool detach) {
    f->set_auto_detach(f, detach);
}
void _set_outside_channel(vfilter *f, int32_t c) {
    f->set_outside_channel(f, c);
}
// Channel and input are passed on unchecked, so whatever a null input or an unusual channel means
// is decided by the filter's own put_input.
void _put_input(vfilter *f, int32_t c, vfilter *input) {
    f->put_input(f, c, input);
}
float _get_duration(vfilter *f) {
    return vfilter_get_duration(f);
}
void _output_lock(voutput *o) {
    o->lock(o);
}
void _output_unlock(voutput *o) {
    o->unlock(o);
}
// An output carries its filter part in the member z, and put_input is a filter operation, so both
// the pointer and the self argument come from z; lock and unlock above belong to the output
// itself.
void _output_put_input(voutput *o, int32_t c, vfilter *input) {
    o->z.put_input(&o->z, c, input);
}

} // namespace

// The operations are stored first, then the loaders are installed, and the filter families
// register last. Each store is a plain overwrite of the global vmaker_render.
void vrender_install(void) {
    vmaker_render.set_prop = _set_prop;
    vmaker_render.lock = _lock;
    vmaker_render.unlock = _unlock;
    vmaker_render.set_progress = _set_progress;
    vmaker_render.run_forward = _run_forward;
    vmaker_render.run_backward = _run_backward;
    vmaker_render.set_auto_detach = _set_auto_detach;
    vmaker_render.set_outside_channel = _set_outside_channel;
    vmaker_render.put_input = _put_input;
    vmaker_render.get_duration = _get_duration;
    vmaker_render.output_lock = _output_lock;
    vmaker_render.output_unlock = _output_unlock;
    vmaker_render.output_put_input = _output_put_input;
    vcontext_install_loaders();
    // Each filter family registers its create functions here.
    vfilter_transitions_register();
    vfilter_compositions_register();
    vfilter_overlays_register();
    vsources_register();
}
