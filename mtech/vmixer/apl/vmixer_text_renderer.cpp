/*
 * Renders a text definition with its parsed style into a cairo image, using Pango for layout. The
 * constructor parses the style against the target size; render then lays the text out, derives the
 * box from text and padding, publishes the box metrics, and paints background and text. A finished
 * image is cached and stays owned by the renderer, so callers must not destroy it or use it after
 * the renderer is gone. Padding is indexed top, right, bottom, left.
 */
#include "vmixer_text_renderer.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

struct _g_free {
    void operator()(void *p) const { g_free(p); }
};
// One deleter for all the cairo and Pango handles: the pointer type picks the overload, so each
// unique_ptr frees its object on every return path.
struct _unref {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
    void operator()(PangoLayout *l) const { g_object_unref(l); }
    void operator()(PangoFontDescription *d) const { pango_font_description_free(d); }
};

std::string _transform(const char *text, vtext_transform t) {
    switch (t) {
    case VTEXT_TRANSFORM_UPPER:
        // GLib returns a newly allocated string; the temporary unique_ptr frees it after the
        // std::string has copied it.
        return std::unique_ptr<char, _g_free>(g_utf8_strup(text, -1)).get();
    case VTEXT_TRANSFORM_LOWER:
        return std::unique_ptr<char, _g_free>(g_utf8_strdown(text, -1)).get();
    case VTEXT_TRANSFORM_CAPITALIZE: {
        std::string out;
        bool start = true;
        for (const char *p = text; *p; p = g_utf8_next_char(p)) {
            gunichar c = g_utf8_get_char(p);
            if (start && g_unichar_isalpha(c))
                c = g_unichar_totitle(c);
            // Only white space starts a new word, and other letters keep their case: "3d big-top"
            // becomes "3d Big-top", because the digit already ended the start of the first word.
            start = g_unichar_isspace(c);
            char buf[8];
            // g_unichar_to_utf8 writes at most 6 bytes and no terminator, so the returned length
            // is what is appended.
            out.append(buf, (size_t)g_unichar_to_utf8(c, buf));
        }
        return out;
    }
    default:
        return text;
    }
}

// Radii run clockwise from the top left: r[0] top left, r[1] top right, r[2] bottom right, r[3]
// bottom left. A zero radius skips its arc and leaves a square corner. The radii must already fit
// the box.
void _rounded_path(cairo_t *cr, double w, double h, const float r[4]) {
    cairo_new_path(cr);
    cairo_move_to(cr, r[0], 0);
    cairo_line_to(cr, w - r[1], 0);
    if (r[1] > 0)
        cairo_arc(cr, w - r[1], r[1], r[1], -M_PI / 2, 0);
    cairo_line_to(cr, w, h - r[2]);
    if (r[2] > 0)
        cairo_arc(cr, w - r[2], h - r[2], r[2], 0, M_PI / 2);
    cairo_line_to(cr, r[3], h);
    if (r[3] > 0)
        cairo_arc(cr, r[3], h - r[3], r[3], M_PI / 2, M_PI);
    cairo_line_to(cr, 0, r[0]);
    if (r[0] > 0)
        cairo_arc(cr, r[0], r[0], r[0], M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void _set_rgba(cairo_t *cr, uint32_t c) {
    // Colours are packed with red in the top byte and alpha in the lowest: 0xFF000080 is red at
    // alpha 128/255, about 0.5.
    cairo_set_source_rgba(cr, ((c >> 24) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0,
                          ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

} // namespace

VMixerTextRenderer::VMixerTextRenderer(vres_text_def *def, float target_width, float target_height)
    : m_def(def), m_target{target_width, target_height} {
    // The definition's text is read only in render, so the object has to stay alive until then.
    cwu_obj_retain(def);
    m_style = vtext_style_parse(def->z.style ? def->z.style->str : nullptr, target_width,
                                target_height);
}

VMixerTextRenderer::~VMixerTextRenderer() {
    if (m_image)
        cairo_surface_destroy(m_image);
    cwu_obj_release(m_def);
}

cairo_surface_t *VMixerTextRenderer::render() {
    if (m_image)
        return m_image;
    vtext_style &s = m_style;
    // Layout on a scratch surface; the font size is in pixels.
    std::unique_ptr<cairo_surface_t, _unref> scratch(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    std::unique_ptr<cairo_t, _unref> scratch_cr(cairo_create(scratch.get()));
    std::unique_ptr<PangoLayout, _unref> layout(pango_cairo_create_layout(scratch_cr.get()));
    std::unique_ptr<PangoFontDescription, _unref> font(pango_font_description_new());
    std::string families;
    // Pango takes a comma-separated list and tries the families in order.
    for (const std::string &f : s.families)
        families += (families.empty() ? "" : ",") + f;
    pango_font_description_set_family(font.get(), families.c_str());
    pango_font_description_set_absolute_size(font.get(), s.font_size * PANGO_SCALE);
    // A trait left to the font sets no field in the description, so nothing is forced on the
    // family's own choice.
    if (s.bold != VTEXT_TRAIT_FONT)
        pango_font_description_set_weight(font.get(), s.bold == VTEXT_TRAIT_ON ? PANGO_WEIGHT_BOLD
                                                                               : PANGO_WEIGHT_NORMAL);
    if (s.italic != VTEXT_TRAIT_FONT)
        pango_font_description_set_style(font.get(), s.italic == VTEXT_TRAIT_ON ? PANGO_STYLE_ITALIC
                                                                                : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    const PangoAlignment aligns[] = {PANGO_ALIGN_LEFT, PANGO_ALIGN_CENTER, PANGO_ALIGN_RIGHT,
                                     PANGO_ALIGN_LEFT};
    // Indexed by the style's align value, so the array must keep the order of that enum.
    // Justifying is a separate switch in Pango and is set next.
    pango_layout_set_alignment(layout.get(), aligns[s.align]);
    pango_layout_set_justify(layout.get(), s.align == VTEXT_ALIGN_JUSTIFY);
    if (s.line_height > 0) {
        // Line height is a multiple of the font size: 1.5 at 20 pixels gives 10 extra. Pango puts
        // spacing only between lines, so half of it, 5, is added above the first line and below
        // the last. A height that gives no extra leaves the layout as it is.
        const float spacing = s.line_height * s.font_size - s.font_size;
        if (spacing > 0) {
            pango_layout_set_spacing(layout.get(), (int)std::lround(spacing * PANGO_SCALE));
            s.padding[0] += spacing / 2;
            s.padding[2] += spacing / 2;
        }
    }
    const char *raw = m_def->text && m_def->text->str ? m_def->text->str : "";
    const std::string text = _transform(raw, s.transform);
    pango_layout_set_text(layout.get(), text.c_str(), -1);

    float text_w, text_h;
    // NaN means the size is taken from the text. A given width includes the padding: 200 with 10
    // on each side leaves 180 for wrapping. The bounds also keep the value sensible before it is
    // scaled to Pango's integer units.
    if (!std::isnan(s.width)) {
        text_w = s.width - s.padding[3] - s.padding[1];
        if (text_w > 0 && text_w < VTEXT_MAX_SIDE) {
            pango_layout_set_width(layout.get(), (int)(text_w * PANGO_SCALE));
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        }
    }
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    // Pango gives an empty layout the height of one line, so empty text is set to 0 explicitly and
    // only padding or a fixed size can give it a box.
    text_w = std::isnan(s.width) ? (text.empty() ? 0.0f : (float)logical.width)
                                 : s.width - s.padding[3] - s.padding[1];
    text_h = std::isnan(s.height) ? (text.empty() ? 0.0f : (float)logical.height)
                                  : s.height - s.padding[2] - s.padding[0];
    const float w = text_w + s.padding[3] + s.padding[1];
    const float h = text_h + s.padding[0] + s.padding[2];
    const float th = m_target[1];
    // Both sides are divided by half the target height, giving units in which the target is 2 high
    // and keeping the aspect ratio: 540 pixels on a 1080 target become 1. The metrics are set
    // before the size check, so they are filled in even when no image results.
    m_li_width = w * 2 / th;
    m_li_height = h * 2 / th;
    const float ascender = (float)pango_layout_get_baseline(layout.get()) / PANGO_SCALE;
    m_li_ascender = (ascender + s.padding[0]) * 2 / th;

    const double W = std::round(w), H = std::round(h);
    // Written as a negated test so that NaN is refused too. The product is taken in double, where
    // it cannot overflow as an int would.
    if (!(W > 0 && H > 0) || W > VTEXT_MAX_SIDE || H > VTEXT_MAX_SIDE || W * H > VTEXT_MAX_PIXELS)
        return nullptr;
    // Rounded corners leave pixels outside the path uncovered, so they need an alpha channel even
    // with an opaque style.
    const bool alpha = !s.opaque() || s.has_radius();
    std::unique_ptr<cairo_surface_t, _unref> image(cairo_image_surface_create(
        alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, (int)W, (int)H));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    std::unique_ptr<cairo_t, _unref> cr(cairo_create(image.get()));
    if (s.background) {
        _set_rgba(cr.get(), s.background);
        if (s.has_radius()) {
            // Normalised in a copy, so the style keeps the radii as they were parsed.
            float r[4] = {s.radius[0], s.radius[1], s.radius[2], s.radius[3]};
            vtext_normalize_radii(r, (float)W, (float)H);
            _rounded_path(cr.get(), W, H, r);
            cairo_fill(cr.get());
        } else {
            cairo_paint(cr.get());
        }
    }
    if (s.has_color)
        _set_rgba(cr.get(), s.color);
    else
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    // The layout was created for the scratch context and must be matched to this one before it is
    // shown.
    pango_cairo_update_layout(cr.get(), layout.get());
    cairo_move_to(cr.get(), s.padding[3], s.padding[0]);
    pango_cairo_show_layout(cr.get(), layout.get());
    // Pending drawing has to reach the pixels before anyone reads the image data directly.
    cairo_surface_flush(image.get());
    m_image = image.release();
    return m_image;
}
