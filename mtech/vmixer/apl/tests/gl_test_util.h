// The GL harness of the renderer tests: a video context on a debug EGL
// context where every GL error fails the running test, and a drawing
// context of the share group with a colour framebuffer that is read back.
#pragma once

#include "vcontext.h"
#include "vgl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

inline void gl_test_debug_message(const char *message) {
    ADD_FAILURE() << "GL error: " << message;
}

// A drawing context sharing with the video context, current on the test's
// thread while the harness lives, with an RGBA8 framebuffer, a VAO and a
// streaming vertex buffer.
class gl_target {
  public:
    gl_target(vcontext *ctx, int width, int height)
        : m_width(width), m_height(height),
          m_context{vcontext_create_gl_context(ctx->factory, ctx->main_context)},
          m_scope(m_context) {
        glGenFramebuffers(1, &m_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glGenTextures(1, &m_color);
        glBindTexture(GL_TEXTURE_2D, m_color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_color, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
        glViewport(0, 0, width, height);
        glGenVertexArrays(1, &m_vao);
        glGenBuffers(1, &m_vbo);
    }
    ~gl_target() {
        glDeleteBuffers(1, &m_vbo);
        glDeleteVertexArrays(1, &m_vao);
        glDeleteTextures(1, &m_color);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &m_fbo);
        glFinish();
    }
    bool ok() const { return m_context.context && m_scope.ok(); }
    GLuint vao() const { return m_vao; }

    void clear(float r, float g, float b, float a) {
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // A full-frame quad: positions -1..1 at attribute 0, texture
    // coordinates 0..1 at attribute 2, an optional colour at attribute 1 or 4.
    void draw_quad(const float *vertex_colors = nullptr, GLuint color_location = 1) {
        const float v[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
        std::vector<float> data(v, v + 16);
        if (vertex_colors)
            data.insert(data.end(), vertex_colors, vertex_colors + 16);
        glBindVertexArray(m_vao);
        glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * sizeof(float)), data.data(),
                     GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              reinterpret_cast<void *>(2 * sizeof(float)));
        if (vertex_colors) {
            glEnableVertexAttribArray(color_location);
            glVertexAttribPointer(color_location, 4, GL_FLOAT, GL_FALSE, 0,
                                  reinterpret_cast<void *>(16 * sizeof(float)));
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        if (vertex_colors)
            glDisableVertexAttribArray(color_location);
        glBindVertexArray(0);
    }

    // RGBA rows, row 0 at the top of the picture.
    std::vector<uint8_t> read() {
        std::vector<uint8_t> px((size_t)m_width * m_height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        std::vector<uint8_t> top(px.size());
        for (int y = 0; y < m_height; y++)
            std::copy(px.begin() + (size_t)(m_height - 1 - y) * m_width * 4,
                      px.begin() + (size_t)(m_height - y) * m_width * 4,
                      top.begin() + (size_t)y * m_width * 4);
        return top;
    }

  private:
    int m_width, m_height;
    struct context_holder {
        vgl_context *context;
        ~context_holder() { vgl_context_release(context); }
        operator vgl_context *() const { return context; }
    } m_context;
    vgl_context_scope m_scope;
    GLuint m_fbo = 0, m_color = 0, m_vao = 0, m_vbo = 0;
};

// One video context for the test program, made on a debug EGL context.
// Mesa's shader disk cache stays off: tests write nothing to the user's
// cache, and its writer thread, stopped while the process exits, would race
// the leak checker's scan of the threads. The program gives the context back
// when it exits (in the process that made it, not in a death test's child),
// after the releases still queued for it: no loader job runs while the GL
// driver is taken down.
inline vcontext *&gl_test_context_slot() {
    static vcontext *ctx = nullptr;
    return ctx;
}

inline void gl_test_context_release_at_exit() {
    static const pid_t owner = getpid();
    atexit([] {
        vcontext *&ctx = gl_test_context_slot();
        if (getpid() != owner || !ctx) return;
        vcontext_loader_barrier(ctx);
        cwu_obj_release(ctx);
        ctx = nullptr;
    });
}

inline vcontext *gl_test_context() {
    static vcontext *ctx = [] {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        vgl_context_factory_set_debug(gl_test_debug_message);
        vcontext *made = vcontext_create();
        gl_test_context_slot() = made;
        if (made) gl_test_context_release_at_exit();
        return made;
    }();
    return ctx;
}

// Sets the common uniforms of a program: identity model-view-projection and
// texture matrices.
inline void gl_test_use(const vcontext_shader *s, const float *tex_matrix = nullptr) {
    static const float identity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static const float identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    glUseProgram((GLuint)s->program);
    glUniformMatrix4fv(vcontext_shader_location(s, VRES_U_MVP_MATRIX), 1, GL_FALSE, identity4);
    glUniformMatrix3fv(vcontext_shader_location(s, VRES_U_TEX_MATRIX), 1, GL_FALSE,
                       tex_matrix ? tex_matrix : identity3);
}

// A new folder under TMPDIR for one test's files.
inline std::string gl_test_tmpdir(const char *prefix) {
    std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" +
                          prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return std::string();
    return buf.data();
}
