/*
 * Turns text and image definitions into textures held by an image record. Text is drawn with
 * cairo; image files are decoded as PNG first and as JPEG second, and both kinds end in one upload
 * function. That function takes the locks and the loader context itself and fills in the texture,
 * size, flags and matrix only once GL has accepted the pixels. When a picture cannot be had, a
 * short red text is drawn into the same record along the text path, so a failed load is visible on
 * screen.
 */
#include "vcontext_glue.h"

#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "pbase_log.h"
#include "vcontext_jpeg.h"
#include "vcontext_png.h"
#include "vgl.h"
#include "vmixer_text_renderer.h"
#include "vres_image_def.h"
#include "vres_text_def.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Nine values in the column order of vcontext_frame_matrix. For 90, the drawn top left corner (s =
// 0, t = 1) reads s' = 0, t' = 1, the stored bottom left, which is a clockwise quarter turn.
void vcontext_image_matrix(int rotation, float out[9]) {
    static const float table[4][9] = {
        {1, 0, 0, 0, -1, 0, 0, 1, 1},  // s' = s, t' = 1 - t
        {0, -1, 0, -1, 0, 0, 1, 1, 1}, // s' = 1 - t, t' = 1 - s
        {-1, 0, 0, 0, 1, 0, 1, 0, 1},  // s' = 1 - s, t' = t
        {0, 1, 0, 1, 0, 0, 0, 0, 1},   // s' = t, t' = s
    };
    // An angle outside these three, -90 or 450 for example, takes the unrotated row.
    const int row = rotation == 90 ? 1 : rotation == 180 ? 2 : rotation == 270 ? 3 : 0;
    memcpy(out, table[row], sizeof(table[row]));
}

// Maps the Exif orientation of a JPEG to the clockwise turn that sets it upright; other values, 1
// included, give 0.
int vcontext_rotation_of_orientation(int orientation) {
    switch (orientation) {
    case 3:
        return 180;
    case 6:
        return 90;
    case 8:
        return 270;
    default:
        return 0;
    }
}

// The cast relies on z being the first member of vcontext_image. No context is taken here, so the
// caller must have one of the share group current.
static void _vcontext_image_release_gl(vcontext_res *res) {
    auto *image = reinterpret_cast<vcontext_image *>(res);
    vcontext_delete_textures(&image->tex);
}

// The stride is in bytes. The record must hold no texture on entry, because tex is overwritten
// without being deleted. On false the record is unchanged, which lets the caller upload a
// placeholder into it.
bool vcontext_upload_image(vcontext *ctx, vcontext_image *image, const uint8_t *pixels, int width,
                           int height, int stride, bool bgra, bool opaque, int32_t flags,
                           int rotation) {
    // The size test comes first, so width is bounded before it is multiplied by 4.
    if (!vcontext_texture_size_ok(ctx, width, height) || stride < width * 4)
        return false;
    // Lock order is res_lock, then loader_lock; code that needs both must keep it or risk a
    // deadlock. The first is recursive, so a caller may already hold it.
    cwu_cs_enter(ctx->res_lock);
    cwu_cs_enter(ctx->loader_lock);
    bool ok = false;
    {
        vgl_context_scope scope(ctx->loader_context);
        if (scope.ok()) {
            vcontext_tex tex = {};
            vcontext_gen_textures(&tex, VCONTEXT_TEX_RGB);
            vcontext_set_texture_params(&tex, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                        GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // GL counts the row length in pixels: a stride of 448 bytes gives 112, so a picture
            // 100 wide skips 12 pixels after each row. The value stays with the context, hence the
            // reset to 0 after the upload.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / 4);
            // GL_RGB8 drops the fourth byte, which cairo leaves undefined in RGB24 surfaces and
            // which would otherwise be read as alpha.
            glTexImage2D(GL_TEXTURE_2D, 0, opaque ? GL_RGB8 : GL_RGBA8, width, height, 0,
                         bgra ? GL_BGRA : GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            ok = !GL_CHECK_ERROR();
            if (ok) {
                // The texture is complete before another context draws it.
                GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
                glDeleteSync(fence);
                image->tex = tex;
                image->z.release_gl = _vcontext_image_release_gl;
            } else {
                // Deleted while the loader context is still current.
                vcontext_delete_textures(&tex);
            }
        }
    }
    cwu_cs_leave(ctx->loader_lock);
    cwu_cs_leave(ctx->res_lock);
    if (!ok)
        return false;
    // The record gives the size as drawn while the texture stays as stored: 4000 x 3000 turned by
    // 90 is recorded as 3000 x 4000.
    const bool turned = rotation == 90 || rotation == 270;
    image->width = (float)(turned ? height : width);
    image->height = (float)(turned ? width : height);
    image->pixel_aspect = 1.0f;
    image->flags = flags;
    vcontext_image_matrix(rotation, image->tex_matrix);
    return true;
}

// Renders the text definition into the record; false when an image came out
// and could not become a texture.
static bool _vcontext_load_text(vcontext *ctx, vcontext_image *image, vres_text_def *def,
                                const float target[2]) {
    VMixerTextRenderer renderer(def, target[0], target[1]);
    cairo_surface_t *surface = renderer.render();
    image->text_width = renderer.liWidth();
    image->text_height = renderer.liHeight();
    image->text_ascender = renderer.liAscender();
    image->target[0] = target[0];
    image->target[1] = target[1];
    // No surface counts as success: the record keeps its measurements without a texture, and no
    // placeholder replaces it.
    if (!surface)
        return true;
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    // Cairo's ARGB32 is premultiplied, in native-endian words: BGRA bytes.
    return vcontext_upload_image(ctx, image, cairo_image_surface_get_data(surface),
                                 cairo_image_surface_get_width(surface),
                                 cairo_image_surface_get_height(surface),
                                 cairo_image_surface_get_stride(surface), true, opaque,
                                 opaque ? 0 : VCONTEXT_IMAGE_ALPHA | VCONTEXT_IMAGE_PREMULTIPLIED,
                                 0);
}

// Goes straight to the text loader, so a failure here is logged and does not lead to another
// placeholder. The record's target and text measurements become those of the placeholder.
static void _vcontext_placeholder(vcontext *ctx, vcontext_image *image, const char *text) {
    vres_text_def *def = vres_text_def_create();
    vres_text_def_set_text(def, text);
    vres_def_set_style(&def->z, "font-size: .25vh; color:#ff0000; background-color:#000000;"
                                "padding-left:.25vh; padding-right:.25vh");
    vres_text_def_make_immutable(def);
    const float target[2] = {455, 256};
    if (!_vcontext_load_text(ctx, image, def, target))
        pbase_log(PBASE_LOG_ERROR, "vcontext", "cannot upload the placeholder \"%s\"", text);
    cwu_obj_release(def);
}

// Decodes a PNG file and uploads it; false when it is no readable PNG or
// announces more pixels than a picture may have.
static bool _vcontext_load_png(vcontext *ctx, vcontext_image *image, const char *path) {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    bool alpha = false;
    if (!vcontext_decode_png(path, VCONTEXT_MAX_IMAGE_PIXELS, &rgba, &width, &height, &alpha))
        return false;
    // The alpha is passed on as straight, without the premultiplied flag that cairo's text
    // pictures carry.
    return vcontext_upload_image(ctx, image, rgba.data(), width, height, width * 4, false, !alpha,
                                 alpha ? VCONTEXT_IMAGE_ALPHA : 0, 0);
}

static bool _vcontext_load_file(vcontext *ctx, vcontext_image *image, vres_image_def *def) {
    if (!def->url || !def->url->str)
        return false;
    // The holder frees the string in both cases, so a resolver must return an allocated string
    // that it gives up; null from it fails the load.
    cwu_unique_text url(ctx->url_resolver
                            ? ctx->url_resolver(ctx->url_resolver_user, def->url->str)
                            : strdup(def->url->str));
    if (!url || strncmp(url.get(), "file:", 5) != 0)
        return false;
    cwu_unique_text path(cwu_apl_url_to_path(url.get()));
    if (!path || !cwu_is_regular_file(path.get()))
        return false;
    // The content decides, not the file extension: whatever fails as PNG, even at the upload, is
    // tried as JPEG next.
    if (_vcontext_load_png(ctx, image, path.get()))
        return true;
    std::vector<uint8_t> rgba;
    int width = 0, height = 0, orientation = 1;
    if (!vcontext_decode_jpeg(path.get(), VCONTEXT_MAX_IMAGE_PIXELS, &rgba, &width, &height,
                              &orientation))
        return false;
    return vcontext_upload_image(ctx, image, rgba.data(), width, height, width * 4, false, true, 0,
                                 vcontext_rotation_of_orientation(orientation));
}

// The target size matters to text alone; image files are uploaded at their stored size. "Missing"
// stands for every failure of an image: no URL, one that is not "file:", no regular file,
// undecodable data or a refused upload.
void _vcontext_private_load_image(vcontext *ctx, vcontext_image *image, const float target[2]) {
    vres_def *def = image->z.def;
    if (vcontext_is_kind(def, &vres_text_def_class)) {
        if (!_vcontext_load_text(ctx, image, reinterpret_cast<vres_text_def *>(def), target))
            _vcontext_placeholder(ctx, image, "Error");
        return;
    }
    CWU_ASSERT(vcontext_is_kind(def, &vres_image_def_class));
    if (!_vcontext_load_file(ctx, image, reinterpret_cast<vres_image_def *>(def)))
        _vcontext_placeholder(ctx, image, "Missing");
}
