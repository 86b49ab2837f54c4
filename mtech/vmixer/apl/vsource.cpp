// Sources: the connection to a provider slot while the source has outputs,
// the reframing of the picture into the output's aspect, and its paint.
#include "vsource.h"

#include "cwutil_err.h"
#include "pbase_log.h"
#include "voutput.h"

#include <cmath>
#include <cstring>

const cwu_class vsource_class = {"vsource", &vfilter_class};

// Sizes a reframing computes are kept in this range, whatever the picture's
// parameters.
constexpr int32_t VSOURCE_MAX_DIM = 1 << 20;

static int32_t _vsource_round_dim(double v) {
    if (!(v >= 1.0)) // also NaN
        return 1;
    if (v > VSOURCE_MAX_DIM)
        return VSOURCE_MAX_DIM;
    return (int32_t)std::lround(v);
}

// Works out the two frame sizes that have the wanted aspect, one keeping the picture's height and
// one its width, then picks one by mode. For 640 x 480 with square pixels and aspect 16/9, the
// first is 853 x 480 and the second 640 x 360.
void vsource_fit_geometry(const vcontext_frame_params *input, float aspect, int32_t reframing_mode,
                          int32_t outer_fill_mode, vsource_geometry *out) {
    *out = {};
    // These defaults are complete before the first return: the input format unchanged, a quad
    // filling the frame, no bands and a scale of 1.
    out->format = *input;
    out->half_width = aspect;
    out->half_height = 1.0f;
    out->scale_x = out->scale_y = 1.0f;
    // The negated comparisons also reject NaN, which would pass a plain "<= 0" test. Nothing below
    // then divides by zero.
    if (input->width <= 0 || input->height <= 0 || !(input->pixel_aspect > 0.0f) ||
        !std::isfinite(input->pixel_aspect) || !(aspect > 0.0f) || !std::isfinite(aspect))
        return;
    const double w = input->width, h = input->height, pa = input->pixel_aspect, a = aspect;
    // The display width is rounded to a whole pixel before the division, so this value only
    // decides wider or narrower; the sizes below use the unrounded aspect.
    const double as = std::round(pa * w) / h;
    // The picture's width at the frame's aspect for its height, and its
    // height at the frame's aspect for its width.
    const int32_t wf = _vsource_round_dim(h * a / pa);
    const int32_t hf = _vsource_round_dim(pa * w / a);
    // One match is enough. 1366 x 768 at 16/9 gives a wf of 1365 but an hf of 768, so it counts as
    // equal and isn't scaled by a fraction of a pixel.
    if (wf == input->width || hf == input->height)
        return; // the same aspect within rounding
    const bool fill = reframing_mode != 0;
    const bool bands = outer_fill_mode == 1;
    // The pixel aspect absorbs the rounding of the size, so width times pixel aspect over height
    // still gives the frame's aspect: 853 x 480 gets about 1.0004 instead of 1.
    const vcontext_frame_params same_height = {input->height, wf, (float)(h * a / wf)};
    const vcontext_frame_params same_width = {hf, input->width, (float)(a * hf / w)};
    // For 1920 x 1080 in a square frame, wf is 1080 and hf is 1920. Filling gives scale_x 0.5625,
    // bands give half_height 0.5625 with band_height 0.4375, and stretching gives scale_y 1.78,
    // which samples beyond the picture's edges.
    if (as > a) { // wider than the frame
        if (fill) {
            out->format = same_height;
            out->adjusted = true;
            out->scale_x = (float)(wf / w);
        } else if (bands) {
            out->format = same_width;
            out->half_height = (float)(h / hf);
            out->band_height = 1.0f - out->half_height;
            out->outer_fill = true;
        } else {
            out->format = same_width;
            out->adjusted = true;
            out->scale_y = (float)(hf / h);
        }
    } else { // narrower
        // With 640 x 480 at 16/9, filling gives scale_y 0.75, so a quarter of the height is
        // cropped. Bands give a half_width of about 1.334 and a band_width of about 0.444 on
        // either side.
        if (fill) {
            out->format = same_width;
            out->adjusted = true;
            out->scale_y = (float)(hf / h);
        } else if (bands) {
            out->format = same_height;
            out->half_width = (float)(w * a / wf);
            out->band_width = aspect - out->half_width;
            out->outer_fill = true;
        } else {
            out->format = same_height;
            out->adjusted = true;
            out->scale_x = (float)(wf / w);
        }
    }
}

// The scale is applied to the texture coordinate before m. With sx 0.5625 the coordinates 0 and 1
// become 0.21875 and 0.78125, so the centre stays in place.
void vsource_adjust_matrix(const float m[9], float sx, float sy, float out[9]) {
    // Column-major: the scale's columns are (sx, 0, 0), (0, sy, 0) and
    // (0.5 - 0.5 sx, 0.5 - 0.5 sy, 1).
    const float s[9] = {sx, 0, 0, 0, sy, 0, 0.5f - 0.5f * sx, 0.5f - 0.5f * sy, 1};
    // The product is built in a local array, so out may be the same array as m.
    float r[9];
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++)
            r[c * 3 + row] = m[row] * s[c * 3] + m[3 + row] * s[c * 3 + 1] + m[6 + row] * s[c * 3 + 2];
    for (int i = 0; i < 9; i++)
        out[i] = r[i];
}

// Connection ------------------------------------------------------------------

static void _vsource_owner_lock(void *arg) {
    auto *owner = static_cast<voutput *>(arg);
    owner->lock(owner);
}

static void _vsource_owner_unlock(void *arg) {
    auto *owner = static_cast<voutput *>(arg);
    owner->unlock(owner);
}

// The link's object is the address of z.z set in vsource_init; casting it back to a filter relies
// on that base being at the start of the filter.
static void _vsource_frame_arrived(vcontext_source *link, int32_t channel, int32_t time,
                                   bool changed) {
    auto *me = reinterpret_cast<vfilter *>(link->object);
    me->frame_arrived(me, channel, time, changed);
}

// Runs the base's activate each time but connects only once, until _vsource_deactivate clears the
// flag. A failed connection is fatal.
static void _vsource_activate(vfilter *f) {
    vsource *me = reinterpret_cast<vsource *>(f);
    if (me->super_activate)
        me->super_activate(f);
    if (me->connected)
        return;
    vcontext *ctx = f->owner->context;
    // Copied just before connecting, so a later change of the owner's on_demand reaches the link
    // only at the next connection.
    me->link.on_demand = f->owner->on_demand;
    const int32_t result = ctx->connect(ctx, &me->link);
    if (result < 0)
        CWU_FATAL(result, "vsource: cannot connect to vcontext");
    me->connected = true;
}

// The release_gl of sources: leaves the slot, then gives the GL objects back.
static bool _vsource_deactivate(vfilter *f) {
    vsource *me = reinterpret_cast<vsource *>(f);
    if (me->connected) {
        vcontext *ctx = f->owner->context;
        // Cleared before the call and left cleared if disconnecting fails, which is only logged;
        // the next activate therefore connects again.
        me->connected = false;
        if (ctx->disconnect(ctx, &me->link) < 0)
            pbase_log(PBASE_LOG_WARNING, "vsource", "disconnect from input %d failed",
                      me->link.input_index);
    }
    return me->super_release_gl ? me->super_release_gl(f) : false;
}

// The owner is checked before anything is written, since its context supplies the black picture
// and its lock goes into the link.
void vsource_init(vsource *me, voutput *owner) {
    if (!owner || !owner->context)
        CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "missing video context");
    vfilter_init(&me->z, owner);
    me->z.z.clazz = &vsource_class;
    // The base's pointers must be saved after vfilter_init has run and before they are replaced
    // below; saved later, they would hold the source's own functions, which would then call
    // themselves without end.
    me->super_activate = me->z.activate;
    me->super_release_gl = me->z.release_gl;
    me->z.activate = _vsource_activate;
    me->z.release_gl = _vsource_deactivate;
    me->connected = false;
    // Wipes the whole link, so the fields set below must come after it.
    me->link = vcontext_source{};
    me->link.object = &me->z.z;
    me->link.input_index = -1;
    me->link.lock = _vsource_owner_lock;
    me->link.lock_arg = owner;
    me->link.unlock = _vsource_owner_unlock;
    me->link.unlock_arg = owner;
    me->link.frame_arrived = _vsource_frame_arrived;
    // Until a picture is latched the source shows the context's black one.
    vcontext *ctx = owner->context;
    me->tex = ctx->black;
    vcontext_frame_matrix(1.0f, 0, me->tex_matrix);
    memcpy(me->adjusted_matrix, me->tex_matrix, sizeof(me->tex_matrix));
    me->input_params = ctx->black_params;
    me->format = ctx->black_params;
    // From here the filter part points into this same struct, so a source must stay at its address
    // once initialised; a bytewise copy would still point at the old one.
    me->z.input_format = &me->input_params;
    me->z.output_format = &me->format;
    me->reframing_mode = {};
    me->outer_fill_mode = {};
    me->outer_fill_color = {};
    // The base reads the values through these pointers, so a changed property entry is seen
    // without copying it again.
    me->z.reframing_mode = &me->reframing_mode.value;
    me->z.outer_fill_mode = &me->outer_fill_mode.value;
    me->z.outer_fill_color = &me->outer_fill_color.value;
    me->outer_fill = false;
    me->adjusted = false;
    me->tex_scale_x = me->tex_scale_y = 1.0f;
}

// Reframing -------------------------------------------------------------------

static void _vsource_update_adjusted(vsource *me) {
    // Without adjustment the adjusted matrix may be out of date, which does no harm because
    // _vsource_matrix then picks tex_matrix.
    if (me->adjusted)
        vsource_adjust_matrix(me->tex_matrix, me->tex_scale_x, me->tex_scale_y,
                              me->adjusted_matrix);
}

// Reuses the scales of the last vsource_fit. If the new picture also has other input parameters,
// vsource_fit has to run afterwards to bring format, quad and scales in line.
void vsource_set_picture(vsource *me, const vcontext_tex *tex, const float matrix[9]) {
    me->tex = *tex;
    memcpy(me->tex_matrix, matrix, sizeof(me->tex_matrix));
    _vsource_update_adjusted(me);
}

bool vsource_fit(vsource *me) {
    vfilter *f = &me->z;
    vsource_geometry g;
    vsource_fit_geometry(&me->input_params, vfilter_owner_aspect(f), me->reframing_mode.value,
                         me->outer_fill_mode.value, &g);
    // Compared before any field is overwritten. Exact float comparison works here because the same
    // inputs compute the same values, so an unchanged picture reports false and its quad isn't
    // rewritten.
    const bool quad_changed = g.half_width != f->quad_hw || g.half_height != f->quad_hh ||
                              g.band_width != f->band_w || g.band_height != f->band_h;
    const bool changed = quad_changed || g.format.width != me->format.width ||
                         g.format.height != me->format.height ||
                         g.format.pixel_aspect != me->format.pixel_aspect ||
                         g.outer_fill != me->outer_fill || g.adjusted != me->adjusted ||
                         g.scale_x != me->tex_scale_x || g.scale_y != me->tex_scale_y;
    me->format = g.format;
    me->outer_fill = g.outer_fill;
    me->adjusted = g.adjusted;
    me->tex_scale_x = g.scale_x;
    me->tex_scale_y = g.scale_y;
    // Needs the adjusted flag and scales stored just above.
    _vsource_update_adjusted(me);
    // A picture whose aspect changes gets its quad and bands written again.
    if (quad_changed)
        vfilter_set_quad_size(f, g.half_width, g.half_height, g.band_width, g.band_height);
    return changed;
}

// Painting --------------------------------------------------------------------

static const float *_vsource_matrix(const vsource *me) {
    return me->adjusted ? me->adjusted_matrix : me->tex_matrix;
}

// Draws the picture quad first and the bands second, each with its own program. If a program isn't
// available, the paint ends there.
void vsource_paint(vfilter *f, const float *mvp) {
    vsource *me = reinterpret_cast<vsource *>(f);
    const vcontext_shader *s = vfilter_use_program(f, VFILTER_PROGRAM_TEX, mvp);
    if (!s)
        return;
    vfilter_uniform_m3(s, VRES_U_TEX_MATRIX, _vsource_matrix(me));
    vcontext_shader_bind_textures(s, &me->tex);
    vfilter_draw_quad(f, true);
    if (!me->outer_fill)
        return;
    // Replaces the texture program, so the picture's uniforms and quad must be finished before
    // this point.
    s = vfilter_use_program(f, VFILTER_PROGRAM_COLOR, mvp);
    if (!s)
        return;
    vfilter_uniform_color(s, me->outer_fill_color.value);
    vfilter_draw_bands(f);
}

void vsource_texbuf(vfilter *f, vcontext_tex *tex, float matrix[9]) {
    vsource *me = reinterpret_cast<vsource *>(f);
    // With bands the picture covers only part of the frame, so frame and bands must be rendered
    // together. Cropping and stretching need no rendering, as they are carried by the matrix
    // alone.
    if (me->outer_fill) {
        vfilter_texbuf_paint(f, tex, matrix);
        return;
    }
    // No bands: the picture itself, so that a source costs no copy.
    *tex = me->tex;
    // The size comes from the member because the matrix parameter is really a pointer, whose
    // sizeof would be that of a pointer.
    memcpy(matrix, _vsource_matrix(me), sizeof(me->tex_matrix));
}
