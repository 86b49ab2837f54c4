// Image records loaded from files and texts, and the placeholders, drawn
// back through the "tex" program.
#include "cwutil_file.h"
#include "gl_test_util.h"
#include "png_test_util.h"
#include "vcontext_glue.h"
#include "vres_image_def.h"
#include "vres_text_def.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Fixture that gives each test the GL context and a temporary directory. Tests take file paths
// from file(), get a request from load(), read the image through the request's entry and hand the
// request back to drop().
class ImageLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = gl_test_context();
        ASSERT_NE(ctx, nullptr);
        dir = gl_test_tmpdir("vcontext-images");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // The files go first because rmdir removes only an empty directory: a file written under a
        // path that did not come from file() would leave the directory behind. The result of
        // remove is ignored, so a path that was named but never written does no harm.
        for (const std::string &f : files)
            remove(f.c_str());
        rmdir(dir.c_str());
    }
    // Only names and registers the path; creating the file is left to the caller.
    std::string file(const char *name) {
        files.push_back(dir + "/" + name);
        return files.back();
    }
    // Loads an image by URL, without a target size. `size` may be null when the caller doesn't
    // need the display size. The caller owns the returned request and ends it with drop().
    vres *load(const std::string &url, float size[2]) {
        vres_image_def *d = vres_image_def_create();
        vres_image_def_set_url(d, url.c_str());
        vres_image_def_make_immutable(d);
        vres *req = vcontext_load_res_sync(ctx, &d->z, nullptr, size);
        // Only the local reference to the definition ends here; the request is returned and used
        // afterwards.
        cwu_obj_release(d);
        return req;
    }
    void drop(vres *req) {
        cwu_obj_release(req);
        vcontext_loader_barrier(ctx);
    }
    vcontext *ctx = nullptr;
    std::string dir;
    std::vector<std::string> files;
};

// A w x h RGBA picture whose quadrants are red, green, blue and white
// (top left, top right, bottom left, bottom right).
std::vector<uint8_t> quadrants(int w, int h) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                   {255, 255, 255, 255}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            memcpy(&px[((size_t)y * w + x) * 4], colours[(y >= h / 2) * 2 + (x >= w / 2)], 4);
    return px;
}

void write_png(const std::string &path, int w, int h, const std::vector<uint8_t> &px) {
    ASSERT_TRUE(png_test_write_rgba(path, w, h, px));
}

// A PNG signature and header that announce w x h, and nothing after them.
void write_png_header(const std::string &path, uint32_t w, uint32_t h) {
    // Four bytes of chunk type and 13 of data. The last three bytes stay zero: compression, filter
    // and interlace methods.
    uint8_t chunk[17] = {'I', 'H', 'D', 'R'};
    const uint32_t dims[2] = {w, h};
    // PNG numbers are big-endian, so the highest byte is stored first: 100000 becomes 00 01 86 a0.
    for (int i = 0; i < 2; i++)
        for (int b = 0; b < 4; b++)
            chunk[4 + i * 4 + b] = (uint8_t)(dims[i] >> (24 - 8 * b));
    chunk[12] = 8; // bit depth
    chunk[13] = 6; // RGBA
    // The checksum covers the type and the data but not the length field, which counts the 13 data
    // bytes alone.
    const uint32_t crc = (uint32_t)crc32(0, chunk, sizeof(chunk));
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const uint8_t len[4] = {0, 0, 0, 13};
    const uint8_t crc_be[4] = {(uint8_t)(crc >> 24), (uint8_t)(crc >> 16), (uint8_t)(crc >> 8),
                               (uint8_t)crc};
    fwrite(sig, 1, 8, f);
    fwrite(len, 1, 4, f);
    fwrite(chunk, 1, sizeof(chunk), f);
    fwrite(crc_be, 1, 4, f);
    fclose(f);
}

std::string url_of(const std::string &path) {
    // The returned string is released with free, so it is copied first.
    char *url = cwu_apl_path_to_file_url(path.c_str());
    std::string out = url;
    free(url);
    return out;
}

} // namespace

TEST(ImageMatrix, RotationsMapTheQuadCornersOntoThePicture) {
    // (s, t) of the quad's top-left corner (0, 1) lands on the picture's
    // first row and column (0, 0) without rotation.
    struct Case {
        int rotation;
        float s, t; // where the quad's top-left corner samples
    } cases[] = {{0, 0, 0}, {90, 0, 1}, {180, 1, 1}, {270, 1, 0}, {45, 0, 0}};
    for (const Case &c : cases) {
        float m[9];
        vcontext_image_matrix(c.rotation, m);
        // The matrix is stored by columns: for the point (0, 1, 1), s is m[3] + m[6] and t is m[4]
        // + m[7]. An angle that is no quarter turn, such as 45, is expected to act like 0.
        EXPECT_FLOAT_EQ(m[0] * 0 + m[3] * 1 + m[6], c.s) << c.rotation;
        EXPECT_FLOAT_EQ(m[1] * 0 + m[4] * 1 + m[7], c.t) << c.rotation;
    }
    // Indexed by orientation; entry 0 is padding because the loop starts at 1. Only 3, 6 and 8
    // turn the picture, and a value beyond 8 gives 0.
    const int rotations[9] = {0, 0, 0, 180, 0, 0, 90, 0, 270};
    for (int o = 1; o <= 8; o++)
        EXPECT_EQ(vcontext_rotation_of_orientation(o), rotations[o]) << o;
    EXPECT_EQ(vcontext_rotation_of_orientation(9), 0);
}

TEST_F(ImageLoad, APngIsDrawnUprightWithItsAspect) {
    const int w = 40, h = 20;
    const std::string path = file("quad.png");
    write_png(path, w, h, quadrants(w, h));
    float size[2];
    vres *req = load(url_of(path), size);
    auto *image = reinterpret_cast<vcontext_image *>(req->entry.load());
    ASSERT_NE(image, nullptr);
    EXPECT_FLOAT_EQ(image->width, 40);
    EXPECT_FLOAT_EQ(image->height, 20);
    // Without a target the height is 1 and the width is the aspect, 40 / 20 = 2.
    EXPECT_FLOAT_EQ(size[0], 2.0f);
    EXPECT_FLOAT_EQ(size[1], 1.0f);
    EXPECT_EQ(image->flags, VCONTEXT_IMAGE_ALPHA);
    {
        // The target has the picture's own size, so each texel falls on one pixel and the bytes
        // can be compared exactly.
        gl_target target(ctx, w, h);
        ASSERT_TRUE(target.ok());
        target.clear(0, 0, 0, 0);
        gl_test_use(ctx->shaders[0], image->tex_matrix);
        vcontext_shader_bind_textures(ctx->shaders[0], &image->tex);
        target.draw_quad();
        std::vector<uint8_t> out = target.read();
        std::vector<uint8_t> want = quadrants(w, h);
        int wrong = 0;
        // Differences are counted so that a bad picture gives one failure instead of one per byte.
        for (size_t i = 0; i < out.size(); i++)
            wrong += out[i] != want[i];
        EXPECT_EQ(wrong, 0);
    }
    drop(req);
}

TEST_F(ImageLoad, UnreachableImagesShowTheMissingPlaceholder) {
    const std::string bomb = file("bomb.png");
    write_png_header(bomb, 100000, 100000);
    const std::string garbage = file("garbage.png");
    FILE *f = fopen(garbage.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a picture", f);
    fclose(f);
    // The absent file is named without file(), as nothing is created there to clean up.
    const std::string urls[] = {"http://example.com/a.png", url_of(dir + "/absent.png"),
                                url_of(bomb), url_of(garbage), ""};
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        vres *req = load(url, nullptr);
        auto *image = reinterpret_cast<vcontext_image *>(req->entry.load());
        // A failed load still yields an image, so callers have something to draw.
        ASSERT_NE(image, nullptr);
        EXPECT_FLOAT_EQ(image->target[0], 455);
        EXPECT_FLOAT_EQ(image->target[1], 256);
        EXPECT_GT(image->width, 64); // the text and its two 32-pixel paddings
        EXPECT_GT(image->text_height, 0);
        EXPECT_EQ(image->flags, 0); // opaque black background
        drop(req);
    }
}

TEST_F(ImageLoad, ATextBecomesAPremultipliedTexture) {
    vres_text_def *d = vres_text_def_create();
    vres_text_def_set_text(d, "Camera");
    vres_def_set_style(&d->z, "font-size: 40px; color: #ffffff");
    vres_text_def_make_immutable(d);
    const float target[2] = {320, 180};
    float size[2];
    vres *req = vcontext_load_res_sync(ctx, &d->z, target, size);
    auto *image = reinterpret_cast<vcontext_image *>(req->entry.load());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->flags, VCONTEXT_IMAGE_ALPHA | VCONTEXT_IMAGE_PREMULTIPLIED);
    // Both sides are divided by the target's height, in units where that height is 2, which keeps
    // the aspect: an image of 90 x 45 pixels would give 1.0 x 0.5.
    EXPECT_NEAR(size[1], image->height * 2 / 180, 1e-4);
    EXPECT_NEAR(size[0], image->width * 2 / 180, 1e-4);
    {
        // White text on transparent: drawn with the premultiplied mode over
        // black, some pixels are white and none is coloured.
        const int w = (int)image->width, h = (int)image->height;
        gl_target out(ctx, w, h);
        ASSERT_TRUE(out.ok());
        out.clear(0, 0, 0, 1);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl_test_use(ctx->shaders[3], image->tex_matrix);
        vcontext_shader_bind_textures(ctx->shaders[3], &image->tex);
        // Uniforms are written to the program in use, so these calls come after gl_test_use.
        glUniform1f(vcontext_shader_location(ctx->shaders[3], VRES_U_TEX_ALPHA), 1.0f);
        glUniform1i(vcontext_shader_location(ctx->shaders[3], VRES_U_ALPHA_MODE),
                    VRES_ALPHA_PREMULTIPLIED);
        out.draw_quad();
        // Blending is context state that outlasts this draw, so it is switched off for whatever is
        // drawn next.
        glDisable(GL_BLEND);
        std::vector<uint8_t> px = out.read();
        int white = 0;
        // Steps by whole RGBA pixels. Grey means equal red, green and blue, with 2 levels of slack
        // for rounding; the white count proves that something was drawn, since an all-black
        // picture would pass the grey checks.
        for (size_t i = 0; i < px.size(); i += 4) {
            EXPECT_LE(std::abs(px[i] - px[i + 1]), 2);
            EXPECT_LE(std::abs(px[i] - px[i + 2]), 2);
            white += px[i] > 250;
        }
        EXPECT_GT(white, 20);
    }
    drop(req);
    cwu_obj_release(d);
}
