// The orange outline of the test pattern, drawn with the "color" program.
#include "vcontext.h"
#include "vgl.h"

void vcontext_draw_test_outline(vcontext *ctx, const float *mvp, float w) {
    const float v[] = {-w, -1, w, -1, w, 1, -w, 1,                      // frame
                       0, -1, w, 0, 0, 1, -w, 0,                        // diamond
                       w - 0.1f, -0.9f, 0.1f - w, -0.9f, 0.1f - w, -0.7f}; // corner mark
    const vcontext_shader *s = ctx->shaders[1];
    if (!s || !s->program)
        return;
    // Vertex array objects belong to one context: this one lives for the call.
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STREAM_DRAW);
    glEnableVertexAttribArray(VRES_A_VERTEX);
    glVertexAttribPointer(VRES_A_VERTEX, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glUseProgram((GLuint)s->program);
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    glUniformMatrix4fv(vcontext_shader_location(s, VRES_U_MVP_MATRIX), 1, GL_FALSE, mvp);
    glUniform4fv(vcontext_shader_location(s, VRES_U_COLOR), 1, colour);
    glUniform1i(vcontext_shader_location(s, VRES_U_MODE), VRES_COLOR_MODE_UNIFORM);
    // Lines of width 1: wider ones are not part of a forward-compatible core profile.
    glDrawArrays(GL_LINE_LOOP, 0, 4);
    glDrawArrays(GL_LINE_LOOP, 4, 4);
    glDrawArrays(GL_LINE_STRIP, 8, 3);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    GL_CHECK_ERROR();
}
