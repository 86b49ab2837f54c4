/*
 * Turns GL error and framebuffer states into log lines that carry the caller's file and line, and
 * handles small column-major matrix jobs. Both checks only report and return true on trouble, so
 * the caller decides whether to go on. They read the state of the context current on the calling
 * thread; the matrix functions need no context.
 */
#include "vgl_check.h"

#include "pbase_log.h"
#include "vgl.h"

#include <cstdio>

static const char *_gl_error_name(GLenum error) {
    switch (error) {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    default:
        return nullptr;
    }
}

bool gl_check_error(const char *file, int line) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return false;
    // A code outside the switch gives a null name and is logged in hex, so
    // GL_INVALID_FRAMEBUFFER_OPERATION appears as 0x00000506.
    const char *name = _gl_error_name(error);
    if (name)
        pbase_log(PBASE_LOG_ERROR, "vcontext", "OpenGL error in %s (%d):\n%s", file, line, name);
    else
        pbase_log(PBASE_LOG_ERROR, "vcontext", "OpenGL error in %s (%d):\n0x%08x", file, line,
                  error);
    return true;
}

bool gl_check_framebuffer(const char *file, int line) {
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return false;
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        pbase_log(PBASE_LOG_ERROR, "vcontext", "OpenGL error in %s (%d): %s", file, line,
                  "incomplete frame buffer");
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        pbase_log(PBASE_LOG_ERROR, "vcontext", "OpenGL error in %s (%d): %s", file, line,
                  "missing attachment in frame buffer");
        break;
    case GL_FRAMEBUFFER_UNSUPPORTED:
        pbase_log(PBASE_LOG_ERROR, "vcontext", "OpenGL error in %s (%d): %s", file, line,
                  "unsupported frame buffer");
        break;
    default:
        pbase_log(PBASE_LOG_ERROR, "vcontext", "OpenGL error in %s (%d): frame buffer status %04x",
                  file, line, status);
        break;
    }
    return true;
}

static void _cwu_gl_print_rows(const float *m, int n) {
    for (int row = 0; row < n; row++) {
        char line[256];
        int used = 0;
        // The loop walks along a row of column-major storage: row 1 of a 3 x 3 matrix is m[1],
        // m[4], m[7]. As snprintf returns the length it wanted, the test on used keeps the
        // remaining size from going negative.
        for (int col = 0; col < n && used < (int)sizeof(line); col++)
            used += snprintf(line + used, sizeof(line) - used, col ? "\t%f" : "%f", m[col * n + row]);
        pbase_log(PBASE_LOG_DEBUG, "vcontext", "%s", line);
    }
}

void cwu_gl_m3_print(const float *m) { _cwu_gl_print_rows(m, 3); }

void cwu_gl_m4_print(const float *m) { _cwu_gl_print_rows(m, 4); }

void cwu_gl_m4_print_values(const float *m) {
    for (int i = 0; i < 16; i += 4)
        pbase_log(PBASE_LOG_DEBUG, "vcontext", "%f,\t%f,\t%f,\t%f,", m[i], m[i + 1], m[i + 2],
                  m[i + 3]);
}

void cwu_gl_m4_perspective_step(float *m, float d, float s) {
    for (int col = 0; col < 4; col++) {
        // Row 3 needs the unscaled row 2, so it is saved before scaling. With d = 2, s = 0.5, row
        // 2 = 4 and row 3 = 1, row 3 becomes -1 and row 2 becomes 2. d must not be 0.
        float row2 = m[col * 4 + 2];
        m[col * 4 + 3] += (-1.0f / d) * row2;
        m[col * 4 + 2] = row2 * s;
    }
}
