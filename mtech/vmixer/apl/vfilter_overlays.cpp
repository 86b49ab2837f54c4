// Registration of the overlay family: the create functions of the banner,
// overlay, scale and shape-composition types, and the seam entries through
// which the logo and shape-composition makers reach their filters. The seam
// entries take the filter's lock: makers call them from their own thread
// while the output paints.
#include "vfilter_overlays.h"

#include "vfilter_shape_compo.h"
#include "vmaker_render.h"
#include "vmaker_shape_compo.h"

namespace {

vfilter_overlay *_overlay(vfilter *f) {
    CWU_ASSERT(f->z.clazz == &vfilter_overlay_class);
    return reinterpret_cast<vfilter_overlay *>(f);
}

void _set_item_rect(vfilter *f, int32_t item, float x, float y, float width, float height) {
    vfilter_overlay *me = _overlay(f);
    f->lock(f);
    vfilter_overlay_set_rect(me, item, vfilter_overlay_rect{x, y, width, height});
    f->unlock(f);
}

// The resource is a loaded request; anything but an image request shows no
// image.
void _set_item_image(vfilter *f, int32_t item, void *resource) {
    vfilter_overlay *me = _overlay(f);
    vres_image *image = resource && vcontext_is_kind(resource, &vres_image_class)
                            ? static_cast<vres_image *>(resource)
                            : nullptr;
    f->lock(f);
    vfilter_overlay_set_image(me, item, image);
    f->unlock(f);
}

void _set_content(vfilter *f, vshape_compo *compo, vshape_resources *resources) {
    CWU_ASSERT(f->z.clazz == &vfilter_shape_compo_class);
    f->lock(f);
    vfilter_shape_compo_set_compo(reinterpret_cast<vfilter_shape_compo *>(f), compo, resources);
    f->unlock(f);
}

} // namespace

void vfilter_overlays_register(void) {
    vfilter_type_banner.create = vfilter_banner_create;
    vfilter_type_overlay.create = vfilter_overlay_create;
    vfilter_type_scale.create = vfilter_scale_create;
    vfilter_type_shape_compo.create = vfilter_shape_compo_create;
    vmaker_render.overlay_create = vfilter_overlay_create;
    vmaker_render.overlay_set_item_rect = _set_item_rect;
    vmaker_render.overlay_set_item_image = _set_item_image;
    vmaker_shape_compo_filter.set_content = _set_content;
}
