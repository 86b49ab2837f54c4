// Frames per second of 1080p 4:2:0 frames uploaded into a provider slot and
// drawn into an RGBA image, side by side with FFmpeg's swscale converting
// the same frames to RGBA on the CPU. Prints both rates and their ratio.
//   vmixer_apl_upload_bench [frames]
#include "vbench_util.h"
#include "vcontext.h"
#include "vgl.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

// Measures two routes from one fixed picture to RGBA bytes in memory. The first runs inside a
// context scope: each step provides the picture to slot 0, draws it as a full-frame quad into a
// texture-backed framebuffer and copies the result back. The second passes the same planes to
// sws_scale. Both run the same number of steps under vbench_time, so the ratio, GL over swscale,
// is above 1 when the GL route is faster.
enum { W = 1920, H = 1080 };

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 120;
    const vbench_yuv_picture picture = vbench_make_picture(W, H, 0);
    vcontext *ctx = vcontext_create();
    if (!ctx) vbench_fail("no GL context");
    // The draw below uses the shader program and slot textures of ctx while this second context is
    // current, so it depends on the two contexts sharing those objects.
    vgl_context *out = vcontext_create_gl_context(ctx->factory, ctx->main_context);
    double gl_fps = 0;
    {
        vgl_context_scope scope(out);
        GLuint fbo, color, vao, vbo;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        glViewport(0, 0, W, H);
        // Four vertices of x, y, s, t in strip order: lower left, lower right, upper left, upper
        // right. One vertex is 16 bytes, and its texture coordinates start at byte 8.
        const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void *>(8));
        const vcontext_shader *tex = ctx->shaders[0];
        // The identity is enough because the quad is already given in clip coordinates.
        const float mvp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::vector<uint8_t> rgba((size_t)W * H * 4);
        const double seconds = vbench_time(0, frames, [&](int) {
            vbench_provide(ctx, 0, picture);
            vcontext_slot *slot = &ctx->slots[0];
            glUseProgram((GLuint)tex->program);
            glUniformMatrix4fv(vcontext_shader_location(tex, VRES_U_MVP_MATRIX), 1, GL_FALSE, mvp);
            // The matrix and texture indices are read from the slot after the picture has been
            // provided, so the draw follows whatever the slot selects in this step.
            glUniformMatrix3fv(vcontext_shader_location(tex, VRES_U_TEX_MATRIX), 1, GL_FALSE,
                               slot->matrix[slot->param_used]);
            vcontext_shader_bind_textures(tex, &slot->tex[slot->tex_shown]);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            // The output image is read back, as a CPU conversion would give it.
            glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        });
        gl_fps = frames / seconds;
        // Deleted inside the scope, since GL does not share framebuffers and vertex arrays between
        // contexts.
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
        glDeleteTextures(1, &color);
        glDeleteFramebuffers(1, &fbo);
    }
    // Released after the block, once the scope that used the context has ended.
    vgl_context_release(out);

    // Source and destination have the same size, so the work timed is the colour conversion with
    // its chroma upsampling, not a resize.
    SwsContext *sws = sws_getContext(W, H, AV_PIX_FMT_YUV420P, W, H, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    std::vector<uint8_t> rgba((size_t)W * H * 4);
    const uint8_t *src[] = {picture.y.data(), picture.u.data(), picture.v.data()};
    const int src_stride[] = {W, W / 2, W / 2};
    uint8_t *dst[] = {rgba.data()};
    const int dst_stride[] = {W * 4};
    const double sws_fps = frames / vbench_time(0, frames, [&](int) {
                               sws_scale(sws, src, src_stride, 0, H, dst, dst_stride);
                           });
    sws_freeContext(sws);
    printf("vcontext upload+draw: %.1f fps\nswscale to RGBA: %.1f fps\nratio: %.2f\n", gl_fps,
           sws_fps, gl_fps / sws_fps);
    cwu_obj_release(ctx);
    return 0;
}
