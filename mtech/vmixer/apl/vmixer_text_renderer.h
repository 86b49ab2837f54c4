// Renders a text definition into an image for a render target with Pango
// and Cairo, and reports the laid-out box in units where the target's full
// height is 2. Layout and drawing need no main thread: Pango's font map is
// per thread.
#pragma once

#include "vmixer_text_style.h"
#include "vres_text_def.h"

#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

// Largest side of a text image (the GL texture limit of the software
// rasteriser) and the largest pixel count; larger styles give no image.
constexpr int VTEXT_MAX_SIDE = 16384;
constexpr int VTEXT_MAX_PIXELS = 64 * 1024 * 1024;

class VMixerTextRenderer {
  public:
    VMixerTextRenderer(vres_text_def *def, float target_width, float target_height);
    ~VMixerTextRenderer();
    VMixerTextRenderer(const VMixerTextRenderer &) = delete;
    VMixerTextRenderer &operator=(const VMixerTextRenderer &) = delete;

    // The rendered image (CAIRO_FORMAT_RGB24 for an opaque background
    // without radii, else premultiplied CAIRO_FORMAT_ARGB32), or null for a
    // zero-sized or oversized layout; valid while the renderer lives.
    cairo_surface_t *render();
    float liWidth() const { return m_li_width; }
    float liHeight() const { return m_li_height; }
    float liAscender() const { return m_li_ascender; }
    // The font size and paddings in pixels after the style was read.
    const vtext_style &style() const { return m_style; }

  private:
    vres_text_def *m_def;
    float m_target[2];
    vtext_style m_style;
    cairo_surface_t *m_image = nullptr;
    float m_li_width = 0, m_li_height = 0, m_li_ascender = 0;
};
