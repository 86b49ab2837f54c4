// The overlay: a list of images with rectangles over the picture of its
// channel, faded in and out by its transition clock. The logo maker drives
// it through the seam's overlay entries.
#include "vfilter_overlays.h"

#include "cwutil_err.h"
#include "cwutil_obj_list.h"
#include "vgl.h"
#include "voverlay_geometry.h"

#include <cstring>

// Paints the channel's picture, then draws the loaded images of its item list over it in index
// order, with the clock's progress as their opacity. The setters create items on demand and hold a
// reference to each image, which dealloc gives back. They take no lock themselves, so a caller on
// another thread must hold the filter's lock, as the paint walks the same array. The output format
// is a copy of the input's, refreshed by the size_changed hook.
const cwu_class vfilter_overlay_class = {"vfilter_overlay", &vfilter_class};

// Looks through the request to its cache entry on each call, so an image that finishes loading
// later appears without being set again. An entry whose first texture name is 0 has no GL texture
// to draw and counts as not loaded.
const vcontext_image *_vfilter_overlays_image_of(const vres_image *request) {
    if (!request) return nullptr;
    const vcontext_res *entry = request->z.entry.load();
    if (!entry || !vcontext_is_kind(entry, &vcontext_image_class)) return nullptr;
    const vcontext_image *image = reinterpret_cast<const vcontext_image *>(entry);
    return image->tex.name[0] ? image : nullptr;
}

// The item at index, adding zeroed items up to it.
static vfilter_overlay_item *_vfilter_overlay_item(vfilter_overlay *me, int32_t index) {
    if (index < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    // The count becomes index + 1, which would overflow for this one value.
    if (index == INT32_MAX) CWU_FATAL(CWU_ERR_OVERFLOW, "cannot resize array memory");
    while (index >= me->items.max)
        me->items.items = static_cast<vfilter_overlay_item *>(
            cwu_grow_items(me->items.items, &me->items.max, sizeof(vfilter_overlay_item)));
    if (index >= me->items.count) {
        // Grown memory is not assumed to be zero. With count 2 and index 4, items 2 to 4 are
        // cleared, so their image pointers are null before a setter tests or releases them.
        memset(static_cast<void *>(me->items.items + me->items.count), 0,
               size_t(index + 1 - me->items.count) * sizeof(vfilter_overlay_item));
        me->items.count = index + 1;
    }
    return &me->items.items[index];
}

void vfilter_overlay_set_image(vfilter_overlay *me, int32_t index, vres_image *image) {
    vfilter_overlay_item *item = _vfilter_overlay_item(me, index);
    // Retained before the old one is released: setting the same image again must not drop its last
    // reference in between.
    if (image) cwu_obj_retain(image);
    if (item->image) cwu_obj_release(item->image);
    item->image = image;
}

void vfilter_overlay_set_rect(vfilter_overlay *me, int32_t index, vfilter_overlay_rect rect) {
    vfilter_overlay_item *item = _vfilter_overlay_item(me, index);
    item->x = rect.x;
    item->y = rect.y;
    item->width = rect.width;
    item->height = rect.height;
}

// Follows the input's format when the input is exchanged or its format
// changed.
static bool _vfilter_overlay_size_changed(vfilter *f, bool force) {
    vfilter_overlay *me = reinterpret_cast<vfilter_overlay *>(f);
    if (force) {
        vfilter_set_quad_size(f, 1.0f, 1.0f, 0.0f, 0.0f);
        // The aspect is read again on a forced call alone; other calls keep the stored one.
        me->aspect = vfilter_owner_aspect(f);
    }
    const bool replaced = force || f->replaced_inputs != 0;
    // Bit 0 stands for channel 0, the one input. With neither a replaced nor a changed input the
    // stored format stands.
    if (!replaced && !(f->changed_inputs & 1)) return false;
    const vcontext_frame_params before = me->format;
    vfilter *in = me->channels[0];
    // With the input gone, or without a format of its own, the last known format is kept.
    if (in && in->output_format) me->format = *in->output_format;
    f->replaced_inputs = 0;
    f->changed_inputs = 0;
    // A replaced input reports a change even when its format equals the old one; a mere format
    // notice has to differ in its bytes.
    return replaced || memcmp(&before, &me->format, sizeof before) != 0;
}

static void _vfilter_overlay_paint(vfilter *f, const float *mvp) {
    vfilter_overlay *me = reinterpret_cast<vfilter_overlay *>(f);
    // The clock is advanced first, so that the tests and the opacity below use this paint's
    // progress.
    f->tick(f, vfilter_paint_time(f));
    // At progress 0 the images would be fully transparent, so the input is passed through and the
    // item loop is skipped.
    if (f->progress == 0.0f && me->channels[0]) {
        vfilter_paint_through(f, 0, mvp);
        return;
    }
    if (me->channels[0]) me->channels[0]->paint(me->channels[0], mvp);
    if (me->items.count == 0) return;
    // The quad drawn for every item has half extents (1, 1).
    if (f->quad_hw != 1.0f || f->quad_hh != 1.0f) vfilter_set_quad_size(f, 1.0f, 1.0f, 0.0f, 0.0f);
    const vcontext_shader *s = nullptr;
    for (int32_t i = 0; i < me->items.count; i++) {
        const vfilter_overlay_item &item = me->items.items[i];
        const vcontext_image *image = _vfilter_overlays_image_of(item.image);
        if (!image) continue;
        // The program is selected at the first drawable image and kept for the rest, so a list
        // without loaded images costs no program switch.
        if (!s) s = vfilter_use_program(f, VFILTER_PROGRAM_IMAGE, nullptr);
        if (!s) return;
        const int32_t both = VCONTEXT_IMAGE_ALPHA | VCONTEXT_IMAGE_PREMULTIPLIED;
        // Both flags are needed: a picture marked premultiplied but without alpha is handled as
        // straight.
        const bool premultiplied = (image->flags & both) == both;
        // The "image" program turns a premultiplied picture back to straight
        // alpha, so both kinds blend by their alpha.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        vfilter_uniform_i1(s, VRES_U_ALPHA_MODE,
                           premultiplied ? VRES_ALPHA_PREMULTIPLIED : VRES_ALPHA_STRAIGHT);
        vfilter_uniform_f1(s, VRES_U_TEX_ALPHA, f->progress);
        float m[16];
        // The rectangle is built from the item's position and height, the owner's aspect and the
        // image's display aspect, which includes its pixel aspect, so the picture is not distorted
        // by the stored width.
        voverlay_rect_matrix(mvp,
                             voverlay_item_rect(item.x, item.y, item.height, me->aspect,
                                                voverlay_display_aspect(image->width, image->height,
                                                                        image->pixel_aspect)),
                             m);
        vfilter_uniform_m4(s, VRES_U_MVP_MATRIX, m);
        vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, image->tex_matrix);
        vcontext_shader_bind_textures(s, &image->tex);
        vfilter_draw_quad(f, true);
        glDisable(GL_BLEND);
    }
}

static void _vfilter_overlay_dealloc(void *obj) {
    vfilter_overlay *me = static_cast<vfilter_overlay *>(obj);
    // The references go first, while the array that holds them still exists.
    for (int32_t i = 0; i < me->items.count; i++)
        if (me->items.items[i].image) cwu_obj_release(me->items.items[i].image);
    free(me->items.items);
    me->items.items = nullptr;
    me->items.count = me->items.max = 0;
    me->super_dealloc(obj);
}

vfilter *vfilter_overlay_create(voutput *owner) {
    vfilter_overlay *me = static_cast<vfilter_overlay *>(
        cwu_obj_alloc(sizeof(vfilter_overlay), "cannot alloc vfilter_overlay object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &vfilter_overlay_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _vfilter_overlay_dealloc;
    me->z.inputs = me->channels;
    me->z.channel_count = 1;
    // Points into the object itself, so a reader of output_format sees each update of format
    // without a new assignment.
    me->z.output_format = &me->format;
    me->aspect = vfilter_owner_aspect(&me->z);
    vfilter_set_quad_size(&me->z, 1.0f, 1.0f, 0.0f, 0.0f);
    me->z.frame_arrived = [](vfilter *, int32_t, int32_t, bool) {};
    me->z.size_changed = _vfilter_overlay_size_changed;
    me->z.paint = _vfilter_overlay_paint;
    return &me->z;
}
