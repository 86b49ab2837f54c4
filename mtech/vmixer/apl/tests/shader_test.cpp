// The built-in programs drawn into a framebuffer and read back against
// colours computed on the CPU.
#include "gl_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Draws the context's built-in programs into small framebuffers and checks the pixels read back,
// or the GL state left behind. A drawing test usually clears a gl_target, makes a program current
// with gl_test_use, sets its uniforms and textures, draws a quad and compares the result of
// read(). The order matters because glUniform calls write to the program that is current. Pictures
// come from make_rgba, are wrapped by rgba_tex for binding and are deleted by the test that made
// them. The tests share one GL context, so state such as blending has to be put back at the end.
class Shaders : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = gl_test_context();
        ASSERT_NE(ctx, nullptr);
    }
    const vcontext_shader *program(int i) { return ctx->shaders[i]; }
    vcontext *ctx = nullptr;
};

// Positions in ctx->shaders, used through program(), so they have to follow the order in which the
// context keeps its programs.
enum { TEX = 0, COLOR = 1, TEX_COLOR = 2, IMAGE = 3 };

// An RGBA texture of the given pixels (rows top first, uploaded row 0 first).
GLuint make_rgba(int w, int h, const std::vector<uint8_t> &px) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // The unpack alignment is context state and may hold another value; 1 says the rows of px have
    // no padding. With 8, a picture 3 pixels wide (12 bytes a row) would be read as 16 bytes a
    // row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // Only level 0 is uploaded, and the default minifying filter expects mipmaps, which would
    // leave the texture incomplete. Nearest sampling also returns texels unmixed, so exact
    // comparison is possible.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return t;
}

vcontext_tex rgba_tex(GLuint name) {
    // Zeroed first, so the planes a single RGBA texture does not use have target and name 0.
    vcontext_tex tex = {};
    tex.type = VCONTEXT_TEX_RGB;
    tex.target[0] = GL_TEXTURE_2D;
    tex.name[0] = (int32_t)name;
    return tex;
}

// Compares each channel with the wanted colour. The counter rises only for channels beyond the
// tolerance, so a wholly wrong picture reports its first five mismatches instead of flooding the
// output.
void expect_all(const std::vector<uint8_t> &px, const uint8_t want[4], int tolerance = 1) {
    int bad = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        for (int c = 0; c < 4; c++)
            if (std::abs((int)px[i + c] - (int)want[c]) > tolerance && bad++ < 5)
                ADD_FAILURE() << "pixel " << i / 4 << " channel " << c << ": " << (int)px[i + c]
                              << " want " << (int)want[c];
}

} // namespace

TEST_F(Shaders, ColorDrawsTheUniformColour) {
    gl_target target(ctx, 32, 18);
    ASSERT_TRUE(target.ok());
    const float colours[][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.5f, 0.25f, 0.75f, 1}};
    for (const auto &c : colours) {
        target.clear(0, 0, 0, 0);
        gl_test_use(program(COLOR));
        glUniform4fv(vcontext_shader_location(program(COLOR), VRES_U_COLOR), 1, c);
        glUniform1i(vcontext_shader_location(program(COLOR), VRES_U_MODE), VRES_COLOR_MODE_UNIFORM);
        target.draw_quad();
        // 0.5 x 255 is 127.5, which lround makes 128 while a driver may store 127; the default
        // tolerance of 1 accepts both.
        const uint8_t want[4] = {(uint8_t)std::lround(c[0] * 255), (uint8_t)std::lround(c[1] * 255),
                                 (uint8_t)std::lround(c[2] * 255), 255};
        expect_all(target.read(), want);
    }
}

TEST_F(Shaders, ColorTakesTheVertexColourInVertexMode) {
    gl_target target(ctx, 16, 16);
    ASSERT_TRUE(target.ok());
    target.clear(0, 0, 0, 0);
    gl_test_use(program(COLOR));
    glUniform1i(vcontext_shader_location(program(COLOR), VRES_U_MODE), VRES_COLOR_MODE_VERTEX);
    // One RGBA colour for each of the quad's four corners. All are the same green, so
    // interpolation cannot change it across the quad.
    const float vc[16] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    target.draw_quad(vc, VRES_A_COLOR);
    const uint8_t want[4] = {0, 255, 0, 255};
    expect_all(target.read(), want);
}

TEST_F(Shaders, TexSamplesThePictureThroughItsMatrix) {
    const int w = 8, h = 4;
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &px[((size_t)y * w + x) * 4];
            // Red encodes the column (up to 210) and green the row (up to 180), so every pixel is
            // unique and a wrongly sampled one shows its origin.
            p[0] = (uint8_t)(x * 30);
            p[1] = (uint8_t)(y * 60);
            p[2] = 7;
            p[3] = 255;
        }
    // The target has the picture's size, so each pixel centre falls on a texel centre and the
    // values can be compared without tolerance.
    gl_target target(ctx, w, h);
    ASSERT_TRUE(target.ok());
    GLuint t = make_rgba(w, h, px);
    vcontext_tex tex = rgba_tex(t);
    // Identity (memory row 0 at the bottom), then the picture flip t' = 1 - t
    // and the mirror s' = 1 - s.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Stored column by column, so the offsets are elements 6 and 7. For the bottom row's centre, t
    // = 0.125, the flip gives -0.125 + 1 = 0.875, the centre of the last of four rows.
    const float flip[9] = {1, 0, 0, 0, -1, 0, 0, 1, 1};
    const float mirror[9] = {-1, 0, 0, 0, 1, 0, 1, 0, 1};
    const float *matrices[] = {identity, flip, mirror};
    for (int m = 0; m < 3; m++) {
        target.clear(0, 0, 0, 0);
        gl_test_use(program(TEX), matrices[m]);
        vcontext_shader_bind_textures(program(TEX), &tex);
        target.draw_quad();
        std::vector<uint8_t> out = target.read();
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Output row y (top first) samples picture row sy.
                int sy = m == 1 ? y : h - 1 - y;
                // In the mirrored case column 0 samples column 7 of the 8; the other two matrices
                // leave columns alone.
                int sx = m == 2 ? w - 1 - x : x;
                const uint8_t *got = &out[((size_t)y * w + x) * 4];
                const uint8_t *want = &px[((size_t)sy * w + sx) * 4];
                for (int c = 0; c < 4; c++)
                    ASSERT_EQ(got[c], want[c]) << "matrix " << m << " at " << x << "," << y;
            }
    }
    glDeleteTextures(1, &t);
}

TEST_F(Shaders, TexColorMultipliesByTheModulation) {
    gl_target target(ctx, 8, 8);
    ASSERT_TRUE(target.ok());
    std::vector<uint8_t> px(8 * 8 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 200;
        px[i + 1] = 100;
        px[i + 2] = 50;
        px[i + 3] = 255;
    }
    GLuint t = make_rgba(8, 8, px);
    vcontext_tex tex = rgba_tex(t);
    const float mod[4] = {0.5f, 1.0f, 0.0f, 0.5f};
    target.clear(0, 0, 0, 0);
    gl_test_use(program(TEX_COLOR));
    vcontext_shader_bind_textures(program(TEX_COLOR), &tex);
    glUniform4fv(vcontext_shader_location(program(TEX_COLOR), VRES_U_TEX_MODULATION), 1, mod);
    glUniform1i(vcontext_shader_location(program(TEX_COLOR), VRES_U_MODE), VRES_COLOR_MODE_UNIFORM);
    target.draw_quad();
    // 200 x 0.5, 100 x 1, 50 x 0 and 255 x 0.5, the last rounded up from 127.5.
    const uint8_t want[4] = {100, 100, 0, 128};
    expect_all(target.read(), want);
    // The vertex modulation in vertex mode.
    const float vm[16] = {1, 0.5f, 1, 1, 1, 0.5f, 1, 1, 1, 0.5f, 1, 1, 1, 0.5f, 1, 1};
    // The program is still current and keeps its uniform modulation, whose blue factor is 0. A
    // blue of 50 in the result therefore shows that the vertex values were used instead.
    glUniform1i(vcontext_shader_location(program(TEX_COLOR), VRES_U_MODE), VRES_COLOR_MODE_VERTEX);
    target.draw_quad(vm, VRES_A_TEX_MODULATION);
    const uint8_t want_vertex[4] = {200, 50, 50, 255};
    expect_all(target.read(), want_vertex);
    glDeleteTextures(1, &t);
}

TEST_F(Shaders, TexColorFadeModeScalesOnlyTheAlpha) {
    gl_target target(ctx, 8, 8);
    ASSERT_TRUE(target.ok());
    std::vector<uint8_t> px(8 * 8 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 200;
        px[i + 1] = 100;
        px[i + 2] = 50;
        px[i + 3] = 255;
    }
    GLuint t = make_rgba(8, 8, px);
    vcontext_tex tex = rgba_tex(t);
    target.clear(0, 0, 0, 0);
    gl_test_use(program(TEX_COLOR));
    vcontext_shader_bind_textures(program(TEX_COLOR), &tex);
    glUniform1i(vcontext_shader_location(program(TEX_COLOR), VRES_U_MODE),
                VRES_TEX_COLOR_MODE_FADE);
    // Only the first component counts; the others would darken the colour
    // in vertex mode.
    const float vm[16] = {0.25f, 0, 0, 1, 0.25f, 0, 0, 1, 0.25f, 0, 0, 1, 0.25f, 0, 0, 1};
    target.draw_quad(vm, VRES_A_TEX_MODULATION);
    // Alpha is 255 x 0.25 = 63.75, rounded to 64; the colour stays that of the picture.
    const uint8_t want[4] = {200, 100, 50, 64};
    expect_all(target.read(), want);
    glDeleteTextures(1, &t);
}

TEST_F(Shaders, ImageAlphaModesBlendOverTheBackground) {
    gl_target target(ctx, 8, 8);
    ASSERT_TRUE(target.ok());
    // A picture of colour (200, 100, 40) at alpha 128, straight and
    // premultiplied.
    const int alpha = 128;
    std::vector<uint8_t> straight(8 * 8 * 4), premultiplied(8 * 8 * 4);
    for (size_t i = 0; i < straight.size(); i += 4) {
        const uint8_t c[4] = {200, 100, 40, (uint8_t)alpha};
        for (int k = 0; k < 4; k++) {
            straight[i + k] = c[k];
            // Colour is scaled by alpha and alpha is kept: 200 x 128 / 255 = 100.4 is stored as
            // 100. Dividing that back gives about 199, not 200.
            premultiplied[i + k] = k < 3 ? (uint8_t)std::lround(c[k] * alpha / 255.0) : c[k];
        }
    }
    GLuint ts = make_rgba(8, 8, straight), tp = make_rgba(8, 8, premultiplied);
    // The opaque mode ignores the picture's own alpha of 128, so 0.75 stands alone; the straight
    // mode multiplies both, 0.5 x 128 / 255 = 0.25.
    struct Case {
        int mode;
        GLuint tex;
        float tex_alpha;
        float effective_alpha; // alpha the picture is blended with
    } cases[] = {
        {VRES_ALPHA_OPAQUE, ts, 0.75f, 0.75f},
        {VRES_ALPHA_STRAIGHT, ts, 0.5f, 0.5f * alpha / 255.0f},
        {VRES_ALPHA_PREMULTIPLIED, tp, 1.0f, alpha / 255.0f},
    };
    const float bg[3] = {0.0f, 0.2f, 1.0f};
    glEnable(GL_BLEND);
    // These factors multiply the source colour by its alpha, so the program has to output straight
    // colour even for premultiplied input; otherwise alpha would be applied twice.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (const Case &c : cases) {
        target.clear(bg[0], bg[1], bg[2], 1.0f);
        vcontext_tex tex = rgba_tex(c.tex);
        gl_test_use(program(IMAGE));
        vcontext_shader_bind_textures(program(IMAGE), &tex);
        glUniform1f(vcontext_shader_location(program(IMAGE), VRES_U_TEX_ALPHA), c.tex_alpha);
        glUniform1i(vcontext_shader_location(program(IMAGE), VRES_U_ALPHA_MODE), c.mode);
        target.draw_quad();
        const float fg[3] = {200 / 255.0f, 100 / 255.0f, 40 / 255.0f};
        // In the opaque case red is 200 x 0.75 = 150 over a background of 0, and blue is 40 x 0.75
        // + 255 x 0.25 = 93.75, so 94.
        uint8_t want[4];
        for (int k = 0; k < 3; k++)
            want[k] = (uint8_t)std::lround(
                255.0f * (fg[k] * c.effective_alpha + bg[k] * (1 - c.effective_alpha)));
        // The same blend on alpha: a x a + 1 x (1 - a).
        want[3] = (uint8_t)std::lround(
            255.0f * (c.effective_alpha * c.effective_alpha + (1 - c.effective_alpha)));
        SCOPED_TRACE(c.mode);
        // Premultiplied input loses precision when divided back.
        expect_all(target.read(), want, c.mode == VRES_ALPHA_PREMULTIPLIED ? 2 : 1);
    }
    // Other tests expect a quad to replace what is below it; left on, blending would mix their
    // translucent results with the cleared background.
    glDisable(GL_BLEND);
    glDeleteTextures(1, &ts);
    glDeleteTextures(1, &tp);
}

TEST_F(Shaders, BindingAThreePlanePictureLeavesUnitZeroActive) {
    gl_target target(ctx, 4, 4);
    ASSERT_TRUE(target.ok());
    vcontext_tex tex;
    vcontext_gen_textures(&tex, VCONTEXT_TEX_YUV420);
    gl_test_use(program(TEX));
    vcontext_shader_bind_textures(program(TEX), &tex);
    // Read before the loop below selects units itself. A unit other than 0 left active would make
    // later glBindTexture calls land on the wrong unit.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    for (int i = 0; i < 3; i++) {
        // The 2-D binding query answers for the active unit, so each plane's unit is selected
        // before asking.
        glActiveTexture(GL_TEXTURE0 + i);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, tex.name[i]) << i;
    }
    glActiveTexture(GL_TEXTURE0);
    vcontext_delete_textures(&tex);
}

TEST_F(Shaders, TestOutlineDrawsTheDiamondInOrange) {
    gl_target target(ctx, 64, 64);
    ASSERT_TRUE(target.ok());
    target.clear(0, 0, 0, 1);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    vcontext_draw_test_outline(ctx, identity, 1.0f);
    std::vector<uint8_t> out = target.read();
    auto at = [&](int x, int y) { return &out[((size_t)y * 64 + x) * 4]; };
    EXPECT_EQ(at(32, 32)[0], 0); // the centre is left alone
    // The diamond's upper right edge crosses row 16 near column 48.
    int orange = 0;
    // The exact column depends on how the driver rasterizes the line, so one orange pixel among
    // nine columns is enough. Green may be 127 to 129, as half intensity falls between two steps.
    for (int x = 44; x <= 52; x++) {
        const uint8_t *p = at(x, 16);
        orange += p[0] == 255 && std::abs(p[1] - 128) <= 1 && p[2] == 0;
    }
    EXPECT_GE(orange, 1);
}

namespace {
// A program of two samplers of different types, both on texture unit 0
// until the 3-D one is moved.
GLuint two_sampler_program() {
    const char *vs = "#version 150 core\nin vec2 a_vertex;\n"
                     "void main() { gl_Position = vec4(a_vertex, 0.0, 1.0); }\n";
    // Both samplers contribute to the output; an unused one could be dropped by the linker, and
    // the clash would vanish with it.
    const char *fs = "#version 150 core\nuniform sampler2D u_flat;\nuniform sampler3D u_volume;\n"
                     "out vec4 colour;\n"
                     "void main() { colour = texture(u_flat, vec2(0.5)) + "
                     "texture(u_volume, vec3(0.5)); }\n";
    GLuint program = glCreateProgram();
    for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // An attached shader is only marked for deletion and goes with the program, so the caller
        // has just the program to delete.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Sampler units are not part of linking, so the program links despite the clash, which only
    // validation or a draw finds.
    EXPECT_EQ(linked, GL_TRUE);
    return program;
}
} // namespace

// Validation answers the program's status in the current state and writes
// the driver's log: the built-in programs are valid, two samplers of
// different types on one unit are not until one moves, and a program that
// failed to build (name 0) is not valid without a GL call (which would be
// a GL error).
TEST_F(Shaders, ValidationAnswersTheStatusAndWritesTheLog) {
    gl_target target(ctx, 4, 4);
    ASSERT_TRUE(target.ok());
    // Validation judges a program against the current GL state, so a vertex array is bound as for
    // a draw.
    glBindVertexArray(target.vao());
    for (int i = 0; i < VCONTEXT_DEFAULT_SHADERS; i++)
        EXPECT_TRUE(vcontext_validate_program((uint32_t)program(i)->program)) << i;
    GLuint program = two_sampler_program();
    // Has to be current for the glUniform1i call further down, which moves a sampler.
    glUseProgram(program);
    testing::internal::CaptureStderr();
    const bool clash = vcontext_validate_program(program);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(clash);
    EXPECT_NE(log.find("Program validate log:\n  "), std::string::npos) << log;
    // The compared text is the message with an empty driver log, so a longer one proves that the
    // driver's own words were written.
    EXPECT_GT(log.size(), strlen("vcontext: WARNING: Program validate log:\n  \n")) << log;
    glUniform1i(glGetUniformLocation(program, "u_volume"), 1);
    EXPECT_TRUE(vcontext_validate_program(program));
    EXPECT_FALSE(vcontext_validate_program(0));
    // Deleting a program that is still current would only be deferred until another replaces it.
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteProgram(program);
}
