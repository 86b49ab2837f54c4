// The transitions rendered and read back, against references computed on
// the CPU from their formulas.
#include "gl_test_util.h"
#include "transitions_raster.h"
#include "vfilter_transitions.h"
#include "vtransition_geometry.h"

#include <cmath>
#include <cstring>

namespace {

// One loaded shader request, given back at the end.
struct shader_request {
    vcontext *ctx;
    vres *req;
    shader_request(vcontext *c, vres_shader_def *def)
        : ctx(c), req(vcontext_load_res_sync(c, &def->z, nullptr, nullptr)) {}
    ~shader_request() {
        cwu_obj_release(req);
        vcontext_loader_barrier(ctx);
    }
    const vcontext_shader *shader() const {
        return req ? reinterpret_cast<const vcontext_shader *>(req->entry.load()) : nullptr;
    }
};

} // namespace

TEST(TwistShader, DrawsFrontFacesOnlyShadedByTheVertexFactor) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(vfilter_twist_shader_def(), vfilter_twist_shader_def());
    shader_request twist(ctx, vfilter_twist_shader_def());
    gl_target target(ctx, 32, 16);
    ASSERT_TRUE(target.ok());
    const vcontext_shader *s = twist.shader();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->program, 0);
    for (int slot : {VRES_U_MVP_MATRIX, VRES_U_TEX_MATRIX, VRES_U_TEX_SAMPLER, VRES_U_TEX_MODE})
        EXPECT_GE(vcontext_shader_location(s, slot), 0) << slot;

    // A 1 x 1 picture of (200, 100, 50).
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const uint8_t px[3] = {200, 100, 50};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, px);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    vcontext_tex tex = {};
    tex.type = VCONTEXT_TEX_RGB;
    tex.target[0] = GL_TEXTURE_2D;
    tex.name[0] = (int32_t)name;

    // Left half: a counter-clockwise quad at modulation 0.5; right half: the
    // same quad wound clockwise (a back face), which must not show.
    struct V {
        float m, x, y, z, u, v;
    };
    const V quads[2][4] = {
        {{0.5f, -1, -1, 0, 0, 0}, {0.5f, 0, -1, 0, 1, 0}, {0.5f, -1, 1, 0, 0, 1}, {0.5f, 0, 1, 0, 1, 1}},
        {{0.5f, 0, -1, 0, 0, 0}, {0.5f, 0, 1, 0, 0, 1}, {0.5f, 1, -1, 0, 1, 0}, {0.5f, 1, 1, 0, 1, 1}},
    };
    float data[2 * 4 * 6];
    float *mod = data, *pos = data + 8, *tc = data + 8 + 24;
    for (int q = 0; q < 2; q++)
        for (int k = 0; k < 4; k++) {
            const V &v = quads[q][k];
            mod[q * 4 + k] = v.m;
            pos[(q * 4 + k) * 3] = v.x;
            pos[(q * 4 + k) * 3 + 1] = v.y;
            pos[(q * 4 + k) * 3 + 2] = v.z;
            tc[(q * 4 + k) * 2] = v.u;
            tc[(q * 4 + k) * 2 + 1] = v.v;
        }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindVertexArray(target.vao());
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STREAM_DRAW);
    glEnableVertexAttribArray(VRES_A_TEX_MODULATION);
    glVertexAttribPointer(VRES_A_TEX_MODULATION, 1, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(VRES_A_VERTEX);
    glVertexAttribPointer(VRES_A_VERTEX, 3, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<void *>(8 * sizeof(float)));
    glEnableVertexAttribArray(VRES_A_TEX_COORD);
    glVertexAttribPointer(VRES_A_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<void *>(32 * sizeof(float)));
    target.clear(0, 0, 1, 1);
    gl_test_use(s);
    vcontext_shader_bind_textures(s, &tex);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
    // Swapping the front face shows the second quad instead.
    std::vector<uint8_t> first = target.read();
    target.clear(0, 0, 1, 1);
    glFrontFace(GL_CW);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDrawArrays(GL_TRIANGLE_STRIP, 4, 4);
    glFrontFace(GL_CCW);
    std::vector<uint8_t> second = target.read();
    for (int a : {VRES_A_VERTEX, VRES_A_TEX_COORD, VRES_A_TEX_MODULATION})
        glDisableVertexAttribArray((GLuint)a);
    glBindVertexArray(0);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &name);

    const uint8_t shaded[4] = {100, 50, 25, 255}, blue[4] = {0, 0, 255, 255};
    int bad = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++) {
            const uint8_t *a = &first[(size_t)(y * 32 + x) * 4], *b = &second[(size_t)(y * 32 + x) * 4];
            const uint8_t *wa = x < 16 ? shaded : blue, *wb = x < 16 ? blue : shaded;
            for (int c = 0; c < 4; c++)
                if ((std::abs(a[c] - wa[c]) > 1 || std::abs(b[c] - wb[c]) > 1) && bad++ < 5)
                    ADD_FAILURE() << x << "," << y << " channel " << c << ": " << (int)a[c] << "/"
                                  << (int)b[c];
        }
}
