// Frame uploads drawn full frame through the slot's texture matrix and read
// back against the picture, or against a CPU BT.709 conversion.
#include "cwutil_err.h"
#include "gl_test_util.h"

#include <algorithm>
#include <cmath>

namespace {

// The fixture doesn't release the context, and each test uploads to an input of its own (1, 6, 7,
// 8 and 9), so a new test should pick an unused one.
class Uploads : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body, so the tests can use ctx without a
    // null check.
    void SetUp() override {
        ctx = gl_test_context();
        ASSERT_NE(ctx, nullptr);
    }
    // Draws what input shows with "tex" at w x h and reads it back.
    std::vector<uint8_t> draw_input(gl_target &target, int input) {
        // Call this only after the upload: param_used and tex_shown are read here to pick the
        // matrix and texture the slot currently shows.
        vcontext_slot *slot = &ctx->slots[input];
        const vcontext_shader *tex = ctx->shaders[0];
        target.clear(0, 0, 0, 0);
        gl_test_use(tex, slot->matrix[slot->param_used]);
        vcontext_shader_bind_textures(tex, &slot->tex[slot->tex_shown]);
        target.draw_quad();
        return target.read();
    }
    vcontext *ctx = nullptr;
};

// BT.709, limited range, as the shaders convert.
void bt709(int y, int u, int v, double out[3]) {
    // Luma 16 maps to 0 and luma 235 to 1.164384 * 219 = 255.0001, which the clamp below brings
    // back to 255. Chroma 128 is neutral and adds nothing.
    const double ys = 1.164384 * (y - 16), us = u - 128, vs = v - 128;
    const double rgb[3] = {ys + 1.792741 * vs, ys - 0.213249 * us - 0.532909 * vs,
                           ys + 2.112402 * us};
    // The result stays fractional; max_error rounds the difference, not the colour.
    for (int c = 0; c < 3; c++)
        out[c] = std::clamp(rgb[c], 0.0, 255.0);
}

// Compares RGBA bytes with RGB doubles, skipping alpha: i = 7 is pixel 2, channel 1, so it reads
// got[9]. Differences are rounded, so 1.4 counts as 1. The first pixel with the largest error goes
// to where, which is left untouched when no error rounds above 0.
int max_error(const std::vector<uint8_t> &got, const std::vector<double> &want, int *where) {
    int worst = 0;
    for (size_t i = 0; i < want.size(); i++) {
        int e = (int)std::lround(std::fabs(got[(i / 3) * 4 + i % 3] - want[i]));
        if (e > worst) {
            worst = e;
            *where = (int)(i / 3);
        }
    }
    return worst;
}

} // namespace

TEST_F(Uploads, TestFrameShowsItsMarksUpright) {
    // The target has the size of the test picture, so pixels can be compared one to one without
    // scaling.
    gl_target target(ctx, 320, 180);
    ASSERT_TRUE(target.ok());
    ASSERT_EQ(vcontext_provide_test_frame(ctx, 1), 0);
    std::vector<uint8_t> out = draw_input(target, 1);
    std::vector<uint8_t> want(320 * 180 * 3);
    vcontext_test_frame_pixels(want.data());
    int wrong = 0;
    for (int i = 0; i < 320 * 180; i++)
        for (int c = 0; c < 3; c++)
            wrong += out[i * 4 + c] != want[i * 3 + c];
    // This counts differing colour channels, not pixels, and must be exactly 0 because no colour
    // conversion is involved.
    EXPECT_EQ(wrong, 0);
    // The marks: the square at the top left, the L at the bottom left.
    EXPECT_EQ(out[0], 255);
    // Row 175, column 20 lies in the L, while row 5 at the same column is already past the square.
    // The pair tells the bottom of the picture from the top.
    EXPECT_EQ(out[(175 * 320 + 20) * 4], 255);
    EXPECT_EQ(out[(5 * 320 + 20) * 4], 0);
}

TEST_F(Uploads, PlanarFramesOfOddSizesMatchTheCpuConversion) {
    // A row longer than the width leaves padding columns that must not show. Row 323 with height 7
    // also rounds both chroma sizes up, to 162 x 4.
    struct Case {
        int row, width, height;
    } cases[] = {{330, 322, 180}, {1366, 1366, 6}, {323, 321, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        const int cw = (c.row + 1) / 2, ch = (c.height + 1) / 2;
        std::vector<uint8_t> y((size_t)c.row * c.height), u((size_t)cw * ch), v((size_t)cw * ch);
        // Luma stays within 16 to 235, and the slope differs across and down, so shifted rows or
        // columns change the values.
        for (int j = 0; j < c.height; j++)
            for (int i = 0; i < c.row; i++)
                y[(size_t)j * c.row + i] = (uint8_t)(16 + (i * 7 + j * 3) % 220);
        // Chroma linear in both directions, so that the GPU's bilinear
        // filter of the half-size planes is the same line.
        for (int j = 0; j < ch; j++)
            for (int i = 0; i < cw; i++) {
                // U starts over every 180 columns to stay within 40 to 219.
                u[(size_t)j * cw + i] = (uint8_t)(40 + i % 180);
                // V reaches at most 60 + 2 * 89 = 238 for the 90 chroma rows of the tallest case,
                // so it never wraps a byte.
                v[(size_t)j * cw + i] = (uint8_t)(60 + 2 * j);
            }
        // The description carries the stored row length and the params the visible width; the
        // params take height before width.
        const vcontext_frame_desc desc = {VCONTEXT_BUFFER_YUV420, c.row, c.height, 0};
        const vcontext_frame_params params = {c.height, c.width, 1.0f};
        const void *planes[] = {y.data(), u.data(), v.data()};
        gl_target target(ctx, c.width, c.height);
        ASSERT_TRUE(target.ok());
        ASSERT_EQ(vcontext_provide_frame(ctx, 6, &desc, &params, planes), 0);
        std::vector<uint8_t> out = draw_input(target, 6);
        std::vector<double> want((size_t)c.width * c.height * 3);
        auto chroma = [&](const std::vector<uint8_t> &plane, double x, double yy) {
            // Bilinear at chroma texel coordinates, clamped to the edge.
            x = std::clamp(x, 0.0, cw - 1.0);
            yy = std::clamp(yy, 0.0, ch - 1.0);
            // After the clamp x and yy are not negative, so the cast rounds down. Capping x1 and
            // y1 keeps the last column and row from reading past the plane.
            int x0 = (int)x, y0 = (int)yy, x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
            double fx = x - x0, fy = yy - y0;
            auto at = [&](int i, int j) { return (double)plane[(size_t)j * cw + i]; };
            return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                   (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        };
        for (int j = 0; j < c.height; j++)
            for (int i = 0; i < c.width; i++) {
                // Output pixel centres fall on luma texel centres; chroma
                // texels cover two luma texels of rows of `row` pixels.
                const double sx = (i + 0.5) * cw / c.row - 0.5;
                // Chroma rows are scaled by ch / height, which is 4/7 and not 1/2 for height 7.
                // There j = 6 gives 6.5 * 4 / 7 - 0.5 = 3.21, which chroma() clamps to row 3.
                const double sy = (j + 0.5) * ch / c.height - 0.5;
                double uu = chroma(u, sx, sy), vv = chroma(v, sx, sy);
                double rgb[3];
                // Luma is stepped by row, not width. The conversion is written out because bt709
                // takes whole chroma values and would drop the interpolated fraction.
                const double ys = 1.164384 * (y[(size_t)j * c.row + i] - 16);
                const double us = uu - 128, vs = vv - 128;
                const double r[3] = {ys + 1.792741 * vs, ys - 0.213249 * us - 0.532909 * vs,
                                     ys + 2.112402 * us};
                for (int k = 0; k < 3; k++)
                    rgb[k] = std::clamp(r[k], 0.0, 255.0);
                for (int k = 0; k < 3; k++)
                    want[((size_t)j * c.width + i) * 3 + k] = rgb[k];
            }
        int where = -1;
        // Two levels are allowed here, against one in the packed test, where no chroma is
        // interpolated.
        EXPECT_LE(max_error(out, want, &where), 2) << "at pixel " << where;
    }
}

TEST_F(Uploads, PackedFramesMatchTheCpuConversion) {
    struct Case {
        int width, height;
    } cases[] = {{322, 180}, {66, 30}, {1366, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        // One group of four bytes holds two pixels, so width 66 takes 33 groups, or 132 bytes a
        // row.
        const int macro = (c.width + 1) / 2;
        std::vector<uint8_t> px((size_t)macro * 4 * c.height);
        for (int j = 0; j < c.height; j++)
            for (int m = 0; m < macro; m++) {
                uint8_t *p = &px[((size_t)j * macro + m) * 4];
                p[0] = (uint8_t)(16 + (m * 5 + j) % 224);       // U
                p[1] = (uint8_t)(16 + (m * 11 + j * 2) % 219);  // Y0
                p[2] = (uint8_t)(16 + (m * 3 + j * 7) % 224);   // V
                p[3] = (uint8_t)(16 + (m * 13 + j * 5) % 219);  // Y1
            }
        const vcontext_frame_desc desc = {VCONTEXT_BUFFER_UYVY, c.width, c.height, 0};
        const vcontext_frame_params params = {c.height, c.width, 1.0f};
        const void *planes[] = {px.data()};
        gl_target target(ctx, c.width, c.height);
        ASSERT_TRUE(target.ok());
        ASSERT_EQ(vcontext_provide_frame(ctx, 7, &desc, &params, planes), 0);
        std::vector<uint8_t> out = draw_input(target, 7);
        std::vector<double> want((size_t)c.width * c.height * 3);
        for (int j = 0; j < c.height; j++)
            for (int i = 0; i < c.width; i++) {
                // Pixels 4 and 5 both read group 2 and share its U and V; the even one takes Y0
                // and the odd one Y1.
                const uint8_t *p = &px[((size_t)j * macro + i / 2) * 4];
                bt709(i % 2 ? p[3] : p[1], p[0], p[2], &want[((size_t)j * c.width + i) * 3]);
            }
        int where = -1;
        EXPECT_LE(max_error(out, want, &where), 1) << "at pixel " << where;
    }
}

TEST_F(Uploads, EmptyFrameShowsBlack) {
    gl_target target(ctx, 16, 9);
    ASSERT_TRUE(target.ok());
    // A real picture goes in first, so that the black result must come from the empty frame
    // replacing it.
    ASSERT_EQ(vcontext_provide_test_frame(ctx, 8), 0);
    vcontext_provide_empty_frame(ctx, 8);
    vcontext_frame_params params;
    vcontext_get_input_params(ctx, 8, &params);
    EXPECT_EQ(params.width, 16);
    EXPECT_EQ(params.height, 9);
    std::vector<uint8_t> out = draw_input(target, 8);
    // The bytes add up as int, so the sum is 0 only when all three channels are. Alpha is not
    // checked.
    for (size_t i = 0; i < out.size(); i += 4)
        ASSERT_EQ(out[i] + out[i + 1] + out[i + 2], 0) << i / 4;
}

// Pictures wider or taller than the context's textures are refused before
// any GL call (a GL error would fail the test) and the input keeps what it
// showed; at the limit they upload. The packed 4:2:2 texture is half as wide
// as its picture.
TEST_F(Uploads, PicturesBeyondTheTextureLimitAreRefused) {
    const int32_t limit = ctx->max_texture_size;
    GLint queried = 0;
    {
        // glGetIntegerv needs a current GL context, so the query runs while a target exists; the
        // block ends that target before the uploads.
        gl_target target(ctx, 1, 1);
        ASSERT_TRUE(target.ok());
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &queried);
    }
    ASSERT_GT(limit, 0);
    EXPECT_EQ(limit, queried);
    // Sizes sit on both sides of the limit. With a limit of 16384, a packed width of 32768 needs
    // 16384 texels and passes, while 32769 needs 16385 and is refused. The fixed 20000 and 40000
    // rows rely on a limit below 20000.
    const struct {
        int32_t type, width, height;
        bool accepted;
    } cases[] = {
        {VCONTEXT_BUFFER_RGB, limit, 1, true},
        {VCONTEXT_BUFFER_RGB, limit + 1, 1, false},
        {VCONTEXT_BUFFER_RGB, 20000, 2, false},
        {VCONTEXT_BUFFER_RGB, 1, limit + 1, false},
        {VCONTEXT_BUFFER_YUV420, limit, 2, true},
        {VCONTEXT_BUFFER_YUV420, limit + 1, 2, false},
        {VCONTEXT_BUFFER_YUV420, 2, limit + 1, false},
        {VCONTEXT_BUFFER_UYVY, 2 * limit, 1, true},
        {VCONTEXT_BUFFER_UYVY, 2 * limit + 1, 1, false},
        {VCONTEXT_BUFFER_UYVY, 40000, 2, false},
        {VCONTEXT_BUFFER_UYVY, 2, limit + 1, false},
    };
    const int input = 9;
    for (const auto &c : cases) {
        // Every round starts from the test frame, so an accepted upload of the round before can't
        // pass for the kept picture.
        ASSERT_EQ(vcontext_provide_test_frame(ctx, input), 0);
        vcontext_frame_params before;
        vcontext_get_input_params(ctx, input, &before);
        const vcontext_tex shown = ctx->slots[input].tex[ctx->slots[input].tex_shown];
        // A refused picture is never read: one byte stands for its planes.
        std::vector<uint8_t> data(c.accepted ? (size_t)c.width * c.height * 3 : 1, 40);
        // All three planes share one buffer; width * height * 3 bytes are enough for whichever
        // format is accepted.
        const void *planes[] = {data.data(), data.data(), data.data()};
        const vcontext_frame_desc desc = {c.type, c.width, c.height, 0};
        const vcontext_frame_params params = {c.height, c.width, 1.0f};
        const int32_t rc = vcontext_provide_frame(ctx, input, &desc, &params, planes);
        vcontext_frame_params after;
        vcontext_get_input_params(ctx, input, &after);
        // tex_shown is read again because an upload may change which texture is shown.
        const vcontext_tex now = ctx->slots[input].tex[ctx->slots[input].tex_shown];
        if (c.accepted) {
            EXPECT_EQ(rc, 0) << c.type << " " << c.width << "x" << c.height;
            EXPECT_EQ(after.width, c.width);
        } else {
            EXPECT_EQ(rc, CWU_ERR_ILLEGAL_ARGUMENT) << c.type << " " << c.width << "x" << c.height;
            EXPECT_EQ(after.width, before.width);
            EXPECT_EQ(after.height, before.height);
            EXPECT_EQ(now.type, shown.type);
            EXPECT_EQ(now.name[0], shown.name[0]);
        }
    }
}
