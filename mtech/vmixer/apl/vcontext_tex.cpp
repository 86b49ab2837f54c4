/*
 * Creates, configures, fills and deletes the GL textures of one picture. The type decides the
 * plane count, and the later calls loop over the names by that type, so generation comes first and
 * the type must stay the same until deletion. Everything acts on the current GL context, and
 * textures are bound on whichever unit is active.
 */
#include "vcontext_tex.h"

#include "cwutil_obj.h"
#include "vgl.h"

// An unknown type counts as 0 planes, which turns generation, parameters and deletion into loops
// that do nothing.
static int _vcontext_tex_planes(int32_t type) {
    switch (type) {
    case VCONTEXT_TEX_RGB:
    case VCONTEXT_TEX_YUV422:
        return 1;
    case VCONTEXT_TEX_TWO_PLANES:
        return 2;
    case VCONTEXT_TEX_YUV420:
        return 3;
    default:
        return 0;
    }
}

void vcontext_gen_textures(vcontext_tex *tex, int32_t type) {
    tex->type = type;
    const int planes = _vcontext_tex_planes(type);
    for (int i = 0; i < planes; i++) {
        GLuint name = 0;
        glGenTextures(1, &name);
        tex->name[i] = (int32_t)name;
        tex->target[i] = GL_TEXTURE_2D;
    }
    GL_CHECK_ERROR();
}

void vcontext_set_texture_params(vcontext_tex *tex, int32_t min_filter, int32_t mag_filter,
                                 int32_t wrap_s, int32_t wrap_t) {
    // Counts down so that plane 0 is the one left bound on the active unit.
    for (int i = _vcontext_tex_planes(tex->type) - 1; i >= 0; i--) {
        const GLenum target = (GLenum)tex->target[i];
        glBindTexture(target, (GLuint)tex->name[i]);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min_filter);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag_filter);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap_s);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap_t);
    }
    GL_CHECK_ERROR();
}

static void _vcontext_upload_plane(const vcontext_tex *tex, int plane, GLint internal,
                                   GLenum format, int32_t width, int32_t height,
                                   const void *data) {
    glBindTexture((GLenum)tex->target[plane], (GLuint)tex->name[plane]);
    // glTexImage2D defines the storage anew, so the picture size may differ from one upload to the
    // next.
    glTexImage2D((GLenum)tex->target[plane], 0, internal, width, height, 0, format,
                 GL_UNSIGNED_BYTE, data);
}

void vcontext_write_texture(vcontext_tex *tex, int32_t width, int32_t height, const void *data) {
    if (width <= 0 || height <= 0)
        return;
    // Rows of 3-byte pixels and of odd chroma widths are not 4-byte
    // aligned; the picture rows are exactly `width` pixels apart.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    switch (tex->type) {
    case VCONTEXT_TEX_RGB:
        _vcontext_upload_plane(tex, 0, GL_RGB8, GL_RGB, width, height, data);
        break;
    case VCONTEXT_TEX_YUV420: {
        const void *const *planes = static_cast<const void *const *>(data);
        // Rounded up so an odd edge still has chroma: a 5 x 3 picture has 3 x 2 chroma planes.
        const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
        _vcontext_upload_plane(tex, 0, GL_R8, GL_RED, width, height, planes[0]);
        _vcontext_upload_plane(tex, 1, GL_R8, GL_RED, cw, ch, planes[1]);
        _vcontext_upload_plane(tex, 2, GL_R8, GL_RED, cw, ch, planes[2]);
        break;
    }
    // A width of 5 gives 3 texels, so 12 bytes are read for each row.
    case VCONTEXT_TEX_YUV422:
        // Each RGBA texel is one macropixel U Y0 V Y1; the shader picks the
        // luma by pixel parity.
        _vcontext_upload_plane(tex, 0, GL_RGBA8, GL_RGBA, (width + 1) / 2, height, data);
        break;
    default:
        CWU_ASSERT_FAIL("false");
    }
    GL_CHECK_ERROR();
}

void vcontext_delete_textures(vcontext_tex *tex) {
    for (int i = 0; i < _vcontext_tex_planes(tex->type); i++) {
        GLuint name = (GLuint)tex->name[i];
        if (name)
            glDeleteTextures(1, &name);
        // Cleared so that a second call finds no name to delete.
        tex->name[i] = 0;
    }
    GL_CHECK_ERROR();
}
