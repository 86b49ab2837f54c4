// The generator: a colour, a test pattern or a still image, on the slot of
// sources bound to no input.
#include "cwutil_err.h"
#include "vgl.h"
#include "voutput.h"
#include "vsource.h"

#include <cmath>
#include <cstring>

// Paints a background colour, optionally with a test pattern over it, or a loaded image in place
// of both. The size check does the bookkeeping: it uses up the changed flags of the properties,
// builds the square geometry, picks up an image once its request has loaded, and refits the source
// when the size or a fitting mode has changed. Painting and the texbuf then depend on the image
// and square that the check left behind. The image is held by a retained reference, and both it
// and the square are given up on GL release and again, if still there, on dealloc.
const cwu_class vgen_class = {"vgen", &vsource_class};

constexpr int32_t VGEN_TURN_MS = 2000; // one turn of the moving squares

static const float VGEN_SQUARE_RADIUS = 0.8f;

float vgen_pattern_angle(int32_t paint_time_ms) {
    // The remainder keeps the sign of the time, so a negative one is moved up by a turn. For -500
    // ms the remainder is -500, t becomes 1500 and the angle is three quarters of a turn; 2500 ms
    // gives 500 and a quarter turn.
    int32_t t = paint_time_ms % VGEN_TURN_MS;
    if (t < 0)
        t += VGEN_TURN_MS;
    return (float)(t * 2.0 * M_PI / VGEN_TURN_MS);
}

void vgen_square_matrix(const float mvp[16], int32_t paint_time_ms, int32_t k, float out[16]) {
    const float angle = vgen_pattern_angle(paint_time_ms);
    const float c = std::cos(angle), s = std::sin(angle);
    // The two squares sit opposite each other on the circle. At time 0 square 0 is centred at
    // (0.8, 0) and square 1 at (-0.8, 0); at 500 ms they are at (0, 0.8) and (0, -0.8).
    const float d = k == 0 ? VGEN_SQUARE_RADIUS : -VGEN_SQUARE_RADIUS;
    // Rotation about z times the shift (d, 0, 0), column-major.
    const float rt[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, c * d, s * d, 0, 1};
    // The product is collected in a local array, so out may be the same array as mvp.
    float r[16];
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            float v = 0;
            for (int i = 0; i < 4; i++)
                v += mvp[i * 4 + row] * rt[col * 4 + i];
            r[col * 4 + row] = v;
        }
    for (int i = 0; i < 16; i++)
        out[i] = r[i];
}

// The pattern square: a 4-vertex strip at attribute 0.
static const float _vgen_square[8] = {-0.1f, -0.1f, 0.1f, -0.1f, -0.1f, 0.1f, 0.1f, 0.1f};

static const vcontext_frame_params _vgen_pattern_params = {720, 1280, 1.0f};
static const vcontext_frame_params _vgen_default_params = {9, 16, 1.0f};

static void _vgen_build_square(vgen *me) {
    // The vertex array doubles as the mark that the square is built, so calling this again costs
    // nothing.
    if (me->square_vao)
        return;
    glGenBuffers(1, &me->square_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, me->square_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof _vgen_square, _vgen_square, GL_STATIC_DRAW);
    glGenVertexArrays(1, &me->square_vao);
    glBindVertexArray(me->square_vao);
    glEnableVertexAttribArray(VRES_A_VERTEX);
    // The vertex array remembers the buffer bound at this moment, which is why painting needs to
    // bind only the vertex array.
    glVertexAttribPointer(VRES_A_VERTEX, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);
    GL_CHECK_ERROR();
}

// Gives back the square (the vertex array through the owner's deletion
// queue: it belongs to the painting context).
static void _vgen_drop_square(vgen *me) {
    if (me->square_buffer) {
        voutput_gl_scope scope(me->z.z.owner);
        if (scope.ok())
            glDeleteBuffers(1, &me->square_buffer);
        // Clearing the names makes a second drop harmless, as when the dealloc follows a GL
        // release.
        me->square_buffer = 0;
    }
    if (me->square_vao) {
        voutput_delete_vertex_array(me->z.z.owner, me->square_vao);
        me->square_vao = 0;
    }
}

static void _vgen_forget_image(vgen *me) {
    // Gives back the reference taken when the image was cached; with no image held this does
    // nothing.
    if (me->image)
        cwu_obj_release(me->image);
    me->image = nullptr;
}

// The loaded image of the image_res request, when it has finished loading.
static vcontext_image *_vgen_loaded_image(vgen *me) {
    auto *req = static_cast<vres *>(me->image_res.value);
    if (!req || !vcontext_is_kind(req, &vres_class))
        return nullptr;
    vcontext_res *entry = req->entry.load();
    if (!entry || !vcontext_is_kind(entry, &vcontext_image_class))
        return nullptr;
    auto *image = reinterpret_cast<vcontext_image *>(entry);
    // Written as a negated test so that a NaN size is refused too, since comparisons with NaN are
    // false. An image without a texture name counts as not loaded.
    if (!(image->width >= 1.0f && image->height >= 1.0f) || !image->tex.name[0])
        return nullptr;
    return image;
}

// Caches the request's loaded image and takes it as the current picture;
// false while it has not loaded.
static bool _vgen_take_image(vgen *me, vcontext_frame_params *size) {
    vcontext_image *image = _vgen_loaded_image(me);
    if (!image)
        return false;
    // Retained before the old one is released: if both are the same image, releasing first could
    // free it.
    cwu_obj_retain(image);
    _vgen_forget_image(me);
    me->image = image;
    vsource_set_picture(&me->z, &image->tex, image->tex_matrix);
    // The size is written only on success, so the caller's preset size stands when this answers
    // false. A width of 639.6 is rounded to 640.
    size->width = (int32_t)std::lround(image->width);
    size->height = (int32_t)std::lround(image->height);
    size->pixel_aspect = image->pixel_aspect > 0.0f ? image->pixel_aspect : 1.0f;
    return true;
}

static bool _vgen_size_changed(vfilter *f, bool force) {
    vgen *me = reinterpret_cast<vgen *>(f);
    vsource *src = &me->z;
    const int32_t pattern = me->test_pattern.value;
    bool change = force;
    // A forced call takes this branch without a property change, which also builds the square
    // again if it was dropped while the pattern stayed the same.
    if (me->test_pattern.z.changed || force) {
        me->test_pattern.z.changed = false;
        // The moving squares repaint every frame; the other pictures once.
        f->texbuf_static = pattern != VGEN_PATTERN_SQUARES;
        if (pattern == VGEN_PATTERN_SQUARES)
            _vgen_build_square(me);
        change = true;
    }
    // Without an image the picture has the pattern's size: the patterns are
    // drawn at 1280 x 720 (also into the texbuf), a colour needs no more
    // than 16 x 9.
    const bool drawn = pattern == VGEN_PATTERN_SQUARES || pattern == VGEN_PATTERN_OUTLINE;
    vcontext_frame_params size = drawn ? _vgen_pattern_params : _vgen_default_params;
    bool has_size = false;
    if (me->image_res.z.changed) {
        me->image_res.z.changed = false;
        // The old image goes at once, even if the new request has not loaded. has_size is set
        // either way, so the size falls back to the pattern's until the image arrives.
        _vgen_forget_image(me);
        has_size = true;
        _vgen_take_image(me, &size);
    } else if (!me->image && _vgen_take_image(me, &size)) {
        has_size = true;
    }
    vcontext_frame_params *p = &src->input_params;
    const bool same = size.width == p->width && size.height == p->height &&
                      size.pixel_aspect == p->pixel_aspect;
    if (has_size && same) {
        f->texbuf_dirty = true; // another picture of the same size
    } else if (!same && (has_size || !me->image)) {
        *p = size;
        change = true;
    }
    // Colours are painted as they are: a static texbuf paints again.
    if (me->bg_color.z.changed || src->outer_fill_color.z.changed) {
        me->bg_color.z.changed = false;
        src->outer_fill_color.z.changed = false;
        f->texbuf_dirty = true;
    }
    // These modes alter how the picture is fitted, not its size, so they lead to a new fit with
    // the input size unchanged.
    if (src->reframing_mode.z.changed || src->outer_fill_mode.z.changed) {
        src->reframing_mode.z.changed = false;
        src->outer_fill_mode.z.changed = false;
        change = true;
    }
    if (!change)
        return false;
    vsource_fit(src);
    return true;
}

static void _vgen_paint(vfilter *f, const float *mvp) {
    vgen *me = reinterpret_cast<vgen *>(f);
    // An image takes the place of both the colour and the pattern.
    if (me->image) {
        vsource_paint(f, mvp);
        return;
    }
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_COLOR, mvp);
    if (!s)
        return;
    vfilter_uniform_color(s, me->bg_color.value);
    vfilter_draw_quad(f, false);
    const int32_t pattern = me->test_pattern.value;
    if (pattern == VGEN_PATTERN_SQUARES && me->square_vao) {
        static const float red[4] = {1, 0, 0, 1};
        vfilter_uniform_f4(s, VRES_U_COLOR, red);
        glBindVertexArray(me->square_vao);
        for (int32_t k = 0; k < 2; k++) {
            float m[16];
            vgen_square_matrix(mvp, vfilter_paint_time(f), k, m);
            // The colour program is still in use, so a square needs just a new matrix; red has
            // already replaced the background colour.
            vfilter_uniform_m4(s, VRES_U_MVP_MATRIX, m);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glBindVertexArray(0);
    } else if (pattern == VGEN_PATTERN_OUTLINE) {
        vcontext_draw_test_outline(f->owner->context, mvp, vfilter_owner_aspect(f));
    }
}

static void _vgen_texbuf(vfilter *f, vcontext_tex *tex, float matrix[9]) {
    vgen *me = reinterpret_cast<vgen *>(f);
    // The source's own texbuf serves an image with no pattern chosen. A colour or pattern has no
    // ready texture, so it is painted into one.
    if (!me->image || me->test_pattern.value != VGEN_PATTERN_NONE)
        vfilter_texbuf_paint(f, tex, matrix);
    else
        vsource_texbuf(f, tex, matrix);
}

static void _vgen_release_gl_extra(vfilter *f) {
    vgen *me = reinterpret_cast<vgen *>(f);
    _vgen_forget_image(me);
    _vgen_drop_square(me);
}

static void _vgen_dealloc(void *obj) {
    vgen *me = static_cast<vgen *>(obj);
    _vgen_forget_image(me);
    _vgen_drop_square(me);
    // The base dealloc comes last, because dropping the square still needs the owner.
    me->super_dealloc(obj);
}

void vgen_init(vgen *me, voutput *owner) {
    vsource_init(&me->z, owner);
    vfilter *f = &me->z.z;
    f->z.clazz = &vgen_class;
    // Saved after the source's init has set it and before it is overridden, so the chain ends in
    // the base dealloc.
    me->super_dealloc = f->z.dealloc;
    f->z.dealloc = _vgen_dealloc;
    f->texbuf_static = true;
    me->z.input_params = _vgen_default_params;
    me->image = nullptr;
    me->square_vao = me->square_buffer = 0;
    me->bg_color = {};
    me->test_pattern = {};
    me->test_angle = {};
    me->image_res = {};
    // The order has to match the type's definitions, as the entries are paired with them by
    // position; the asserts on the ids below catch a mismatch. The list is copied into the object
    // because this local array ends with the function.
    vfilter_prop *props[7] = {&me->bg_color.z,
                              &me->test_pattern.z,
                              &me->test_angle.z,
                              &me->z.reframing_mode.z,
                              &me->z.outer_fill_mode.z,
                              &me->z.outer_fill_color.z,
                              &me->image_res.z};
    memcpy(me->props, props, sizeof props);
    CWU_ASSERT(vfilter_type_gen.def_count == 7);
    vfilter_init_props(f, me->props, vfilter_type_gen.defs, vfilter_type_gen.def_count);
    static const int32_t ids[7] = {VFILTER_P_BG_COLOR,        VFILTER_P_TEST_PATTERN,
                                   VFILTER_P_TEST_ANGLE,      VFILTER_P_REFRAMING_MODE,
                                   VFILTER_P_OUTER_FILL_MODE, VFILTER_P_OUTER_FILL_COLOR,
                                   VFILTER_P_IMAGE_RES};
    for (int32_t k = 0; k < 7; k++)
        CWU_ASSERT(me->props[k]->def->prop_id == ids[k]);
    // Set after the source's init, so that the generator's functions are the ones that stay in
    // place.
    f->size_changed = _vgen_size_changed;
    f->paint = _vgen_paint;
    f->texbuf = _vgen_texbuf;
    f->release_gl_extra = _vgen_release_gl_extra;
}

vgen *vgen_create(voutput *owner) {
    auto *me = static_cast<vgen *>(cwu_obj_alloc(sizeof(vgen), "cannot alloc vgen object"));
    memset(static_cast<void *>(me), 0, sizeof(*me));
    vgen_init(me, owner);
    return me;
}
