// Registration of the compositions with their filter types.
#include "vfilter_compositions.h"

namespace {

// Adapts the six typed creators to one signature that answers the embedded vfilter base, and
// stores the adapters in the filter type records.
vfilter *_cockpit(voutput *owner) {
    return &vfilter_cockpit_create(owner)->z.z;
}
vfilter *_flap(voutput *owner) {
    return &vfilter_flap_create(owner)->z.z;
}
vfilter *_slot(voutput *owner) {
    // Flat compositions embed one more struct, so a third z reaches the base.
    return &vfilter_slot_create(owner)->z.z.z;
}
vfilter *_pinp(voutput *owner) {
    return &vfilter_pinp_create(owner)->z.z.z;
}
vfilter *_layout(voutput *owner) {
    return &vfilter_layout_create(owner)->z;
}
vfilter *_preview(voutput *owner) {
    return &vfilter_preview_create(owner)->z;
}

} // namespace

// Repeated calls store the same pointers and change nothing.
void vfilter_compositions_register(void) {
    vfilter_type_cockpit.create = _cockpit;
    vfilter_type_flap.create = _flap;
    vfilter_type_slot.create = _slot;
    vfilter_type_pinp.create = _pinp;
    vfilter_type_layout.create = _layout;
    vfilter_type_preview.create = _preview;
}
