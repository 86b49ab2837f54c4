/*
 * Draws up to four input pictures as flat textured shapes whose placement is left to the hooks of
 * a subclass. A paint ticks the filter, and at progress 0 passes the outside channel straight
 * through. Otherwise it redoes a stale layout, fetches the input pictures, lets the update hook
 * move the items and then draws them in array order, so a later item covers an earlier one. The
 * hooks and the draw loop share the item array. Buffers last from paint to paint until they are
 * released, while the vertex array is tied to the owner's painting context and needs its own way
 * of deletion.
 */
#include "vfilter_flat_compo.h"

#include "vcompo_geometry.h"
#include "vgl.h"
#include "voutput.h"

#include <cstring>

const cwu_class vfilter_flat_compo_class = {"vfilter_flat_compo", &vfilter_composer_class};

// The cast holds because the vfilter is the first member of the composer, which is the first
// member of this struct.
static vfilter_flat_compo *_flat(vfilter *f) {
    return reinterpret_cast<vfilter_flat_compo *>(f);
}

const vgl_geometry *vfilter_flat_compo_item_geometry(const vfilter_flat_compo_item *item) {
    return item->shared ? item->shared : &item->geometry;
}

void vfilter_flat_compo_set_strip(vgl_geometry *g, const float v[8]) {
    // An existing buffer name is reused and only its contents are replaced, so laying out again
    // does not pile up buffers.
    if (!g->buffer) glGenBuffers(1, &g->buffer);
    glBindBuffer(GL_ARRAY_BUFFER, g->buffer);
    glBufferData(GL_ARRAY_BUFFER, 8 * sizeof(float), v, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    g->count = 4;
    g->mode = GL_TRIANGLE_STRIP;
}

void vfilter_flat_compo_draw_geometry(vfilter_flat_compo *me, const vgl_geometry *g,
                                      bool with_tex_coords) {
    // An item whose layout made no geometry has buffer 0 and is skipped here.
    if (!g || !g->buffer || g->count <= 0) return;
    if (!me->vao) glGenVertexArrays(1, &me->vao);
    glBindVertexArray(me->vao);
    glBindBuffer(GL_ARRAY_BUFFER, g->buffer);
    glEnableVertexAttribArray(VRES_A_VERTEX);
    // One vertex array serves geometries in different buffers. The pointer call records the buffer
    // bound at that moment, so it is repeated for every draw.
    glVertexAttribPointer(VRES_A_VERTEX, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (with_tex_coords) {
        // The positions are the texture coordinates; the item's texture
        // matrix maps them onto its picture.
        glEnableVertexAttribArray(VRES_A_TEX_COORD);
        glVertexAttribPointer(VRES_A_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    } else {
        // The vertex array remembers enabled attributes, so an earlier textured draw would
        // otherwise leave this one on.
        glDisableVertexAttribArray(VRES_A_TEX_COORD);
    }
    glDrawArrays((GLenum)g->mode, 0, g->count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

// Numbers the items by the connected channels and lets the subclass lay
// them out.
static void _vfilter_flat_compo_layout(vfilter_flat_compo *me, float progress) {
    vfilter *f = &me->z.z;
    me->item_count = 0;
    me->outside_item = -1;
    for (auto &item : me->items)
        item.input_channel = -1;
    // Empty channels take no item. With inputs on channels 0 and 2 and the outside channel 2,
    // items 0 and 1 show channels 0 and 2, and outside_item is 1. Connected channels beyond the
    // fourth are left out.
    for (int32_t c = 0; c < f->channel_count && me->item_count < VFILTER_FLAT_COMPO_ITEMS; c++) {
        if (!f->inputs[c]) continue;
        if (c == f->outside_channel) me->outside_item = me->item_count;
        me->items[me->item_count++].input_channel = c;
    }
    // Aspect, mask and outside channel are stored before the hook runs, so it can read the current
    // aspect. The paint compares the same three values to find a stale layout.
    me->aspect = vfilter_owner_aspect(f);
    me->layout_mask = f->input_mask;
    me->layout_outside = f->outside_channel;
    if (me->layout) me->layout(me, progress);
    me->layout_done = true;
}

static void _vfilter_flat_compo_paint(vfilter *f, const float *mvp) {
    vfilter_flat_compo *me = _flat(f);
    f->tick(f, vfilter_paint_time(f));
    if (f->progress == 0.0f) {
        vfilter_paint_through(f, f->outside_channel, mvp);
        return;
    }
    if (!me->layout_done || me->layout_mask != f->input_mask ||
        me->layout_outside != f->outside_channel || me->aspect != vfilter_owner_aspect(f))
        _vfilter_flat_compo_layout(me, f->progress);

    float to_tex[9];
    vcompo_position_to_tex(me->aspect, to_tex);
    for (int32_t k = 0; k < me->item_count; k++) {
        vfilter_flat_compo_item &item = me->items[k];
        float matrix[9];
        // An empty texture name marks an item without a picture, and the draw loop skips it.
        // Clearing it first keeps last frame's texture from being drawn for an input that has
        // gone.
        item.tex = vcontext_tex{};
        if (!vfilter_input_texbuf(f, item.input_channel, &item.tex, matrix)) continue;
        // The product takes a position first to the coordinates of a full picture and then through
        // the input's own texture matrix.
        vcompo_m3_mul(matrix, to_tex, item.tex_matrix);
        // Every paint starts again from the plain matrix, so what the update hook does to it does
        // not add up over frames.
        memcpy(item.mvp, mvp, sizeof(item.mvp));
    }
    // A single item has nothing to move against and stays where the layout put it.
    if (me->item_count >= 2 && me->update) me->update(me, f->progress);

    for (int32_t k = 0; k < me->item_count; k++) {
        vfilter_flat_compo_item &item = me->items[k];
        if (!item.tex.name[0]) continue;
        if (me->before_item) me->before_item(me, k);
        const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, item.mvp);
        if (s) {
            vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, item.tex_matrix);
            vcontext_shader_bind_textures(s, &item.tex);
            vfilter_flat_compo_draw_geometry(me, vfilter_flat_compo_item_geometry(&item), true);
        }
        // Runs even when no program was available, so state set in before_item can be undone here
        // in every case.
        if (me->after_item) me->after_item(me, k);
    }
}

void vfilter_compo_drop_vertex_array(vfilter *f, uint32_t *vao) {
    if (!*vao) return;
    voutput_gl_scope scope(f->owner);
    // Vertex arrays are not shared between contexts. Deleting the name in another context of the
    // group would miss this one or hit an unrelated array, hence the owner's queue.
    if (scope.painting())
        glDeleteVertexArrays(1, vao);
    else if (f->owner)
        voutput_delete_vertex_array(f->owner, *vao);
    *vao = 0;
}

void vfilter_flat_compo_release_gl_extra(vfilter *f) {
    vfilter_flat_compo *me = _flat(f);
    {
        voutput_gl_scope scope(f->owner);
        for (auto &item : me->items) {
            vgl_geometry_release(&item.geometry);
            // A shared geometry belongs to someone else, so the pointer is only forgotten.
            item.shared = nullptr;
        }
    }
    vfilter_compo_drop_vertex_array(f, &me->vao);
    // The buffers are gone, so the next paint that needs items has to lay them out again.
    me->layout_done = false;
}

static void _vfilter_flat_compo_dealloc(void *obj) {
    vfilter_flat_compo *me = static_cast<vfilter_flat_compo *>(obj);
    // Painted without being linked (no outputs) it may still hold GL
    // objects, its subclass's too: given back while the owner is there.
    if (me->z.z.release_gl_extra) me->z.z.release_gl_extra(&me->z.z);
    // Last, since the base's dealloc ends the object's life and nothing may touch it afterwards.
    me->super_dealloc(obj);
}

void vfilter_flat_compo_init(vfilter_flat_compo *me, voutput *owner) {
    vfilter_composer_init(&me->z, owner);
    vfilter *f = &me->z.z;
    f->z.clazz = &vfilter_flat_compo_class;
    // The base's dealloc must be saved before the next line replaces it, because the dealloc here
    // chains to it.
    me->super_dealloc = f->z.dealloc;
    f->z.dealloc = _vfilter_flat_compo_dealloc;
    f->paint = _vfilter_flat_compo_paint;
    f->release_gl_extra = vfilter_flat_compo_release_gl_extra;
    me->aspect = vfilter_owner_aspect(f);
    me->outside_item = -1;
    for (auto &item : me->items) {
        item.geometry = vgl_geometry{0, 0, 0};
        item.shared = nullptr;
        item.input_channel = -1;
        vcompo_m3_identity(item.tex_matrix);
        vcompo_m4_identity(item.mvp);
        item.tex = vcontext_tex{};
    }
    me->item_count = 0;
    me->layout_done = false;
    me->layout = nullptr;
    me->update = nullptr;
    me->before_item = nullptr;
    me->after_item = nullptr;
    me->layout_mask = 0;
    me->layout_outside = -1;
    me->vao = 0;
}

vfilter_flat_compo *vfilter_flat_compo_create(voutput *owner) {
    auto *me = static_cast<vfilter_flat_compo *>(
        cwu_obj_alloc(sizeof(vfilter_flat_compo), "cannot alloc vfilter_flat_compo object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vfilter_flat_compo_init(me, owner);
    return me;
}
