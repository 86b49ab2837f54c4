// JPEG files with an EXIF orientation, written here with libjpeg.
#include "cwutil_file.h"
#include "gl_test_util.h"
#include "png_test_util.h"
#include "vcontext_jpeg.h"
#include "vcontext_png.h"
#include "vres_image_def.h"

#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// An "Exif" APP1 payload with one IFD entry: the orientation.
std::vector<uint8_t> exif(int orientation, bool big_endian) {
    std::vector<uint8_t> d = {'E', 'x', 'i', 'f', 0, 0};
    // Captures d by reference and appends in the chosen byte order, so the fields below must be
    // written in exactly the order they occupy in the payload.
    auto u16 = [&](uint32_t v) {
        if (big_endian) {
            d.push_back((uint8_t)(v >> 8));
            d.push_back((uint8_t)v);
        } else {
            d.push_back((uint8_t)v);
            d.push_back((uint8_t)(v >> 8));
        }
    };
    // Both the halves and the bytes inside them change order: 8 becomes 0 0 0 8 in big endian and
    // 8 0 0 0 in little endian.
    auto u32 = [&](uint32_t v) {
        if (big_endian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    d.push_back(big_endian ? 'M' : 'I');
    d.push_back(big_endian ? 'M' : 'I');
    u16(42);
    // TIFF offsets count from the byte order mark, not from "Exif", so 8 puts the IFD at payload
    // byte 14.
    u32(8);
    u16(1);
    // The entry is tag 0x0112 (orientation), type 3 (SHORT), count 1. A SHORT sits in the first
    // two bytes of the four-byte value field in either byte order, so the padding follows the
    // value.
    u16(0x0112);
    u16(3);
    u32(1);
    u16((uint32_t)orientation);
    u16(0);
    u32(0);
    return d;
}

// Indexed by quadrant as bottom * 2 + right: top left, top right, bottom left, bottom right.
const uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Writes a picture of four flat quadrants. The orientation goes only into the marker and the
// pixels are never turned; 0 leaves the marker out. The ASSERT needs a void return type, and on
// failure it leaves this function but not the calling test.
void write_jpeg(const std::string &path, int w, int h, int orientation) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be set before jpeg_create_compress, which can already report through
    // it. The default handler exits the process on a fatal error, so the calls below have no
    // status to check.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = (JDIMENSION)w;
    cinfo.image_height = (JDIMENSION)h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space to choose the defaults, so the colour space has to be set first and the
    // quality afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (orientation) {
        std::vector<uint8_t> payload = exif(orientation, true);
        // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, payload.data(), (unsigned)payload.size());
    }
    std::vector<uint8_t> row((size_t)w * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which drives the loop. For a 64x32 picture,
        // x = 40, y = 20 gives index 1 * 2 + 1 = 3, white.
        const int y = (int)cinfo.next_scanline;
        for (int x = 0; x < w; x++)
            memcpy(&row[(size_t)x * 3], kColours[(y >= h / 2) * 2 + (x >= w / 2)], 3);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    // Flushes the remaining data to f, which libjpeg does not close, so fclose has to come after
    // it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fclose(f);
}

} // namespace

TEST(Exif, OrientationIsReadInBothByteOrders) {
    for (bool be : {false, true})
        for (int o = 1; o <= 8; o++) {
            std::vector<uint8_t> d = exif(o, be);
            EXPECT_EQ(vcontext_exif_orientation(d.data(), d.size()), o) << be << " " << o;
        }
    // The payload is 32 bytes and the value occupies bytes 24 and 25. Each cut from 0 to 25
    // therefore loses at least part of it, and the reader must fall back to 1.
    std::vector<uint8_t> d = exif(6, false);
    // The value ends 6 bytes before the payload (padding and the next IFD).
    for (size_t cut = 0; cut < d.size() - 6; cut++)
        EXPECT_EQ(vcontext_exif_orientation(d.data(), cut), 1) << cut;
    // Valid orientations are 1 to 8, so 9 also reads as 1.
    std::vector<uint8_t> bad = exif(9, true);
    EXPECT_EQ(vcontext_exif_orientation(bad.data(), bad.size()), 1);
    std::vector<uint8_t> huge_ifd = exif(6, true);
    // Byte 10 is the top byte of the big-endian offset, which becomes 0xFF000008.
    huge_ifd[10] = 0xFF; // IFD offset far past the end
    EXPECT_EQ(vcontext_exif_orientation(huge_ifd.data(), huge_ifd.size()), 1);
}

TEST(Jpeg, OrientationSixLoadsTurnedAndDrawsUpright) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    const std::string dir = gl_test_tmpdir("vcontext-jpeg"), path = dir + "/turned.jpg";
    ASSERT_FALSE(dir.empty());
    write_jpeg(path, 64, 32, 6);
    char *url = cwu_apl_path_to_file_url(path.c_str());
    vres_image_def *d = vres_image_def_create();
    vres_image_def_set_url(d, url);
    // The test owns the URL string and frees it here, so url must not be used below.
    free(url);
    vres_image_def_make_immutable(d);
    vres *req = vcontext_load_res_sync(ctx, &d->z, nullptr, nullptr);
    auto *image = reinterpret_cast<vcontext_image *>(req->entry.load());
    ASSERT_NE(image, nullptr);
    // The stored picture is 64x32; orientation 6 swaps the sides in the size the loaded image
    // reports.
    EXPECT_FLOAT_EQ(image->width, 32);
    EXPECT_FLOAT_EQ(image->height, 64);
    {
        // The inner block destroys the target before the request holding the image is released.
        gl_target target(ctx, 32, 64);
        ASSERT_TRUE(target.ok());
        target.clear(0, 0, 0, 0);
        // Drawing goes through the image's own tex_matrix, so the probes check the pixels and the
        // matrix together.
        gl_test_use(ctx->shaders[0], image->tex_matrix);
        vcontext_shader_bind_textures(ctx->shaders[0], &image->tex);
        target.draw_quad();
        std::vector<uint8_t> out = target.read();
        // Turned a quarter clockwise: the stored top left (red) shows at the
        // top right, stored bottom left (blue) at the top left, stored top
        // right (green) at the bottom right, white at the bottom left.
        struct Probe {
            // Each probe is the centre of a 16x32 quadrant, away from the edges where JPEG
            // compression blends colours. The tolerance of 8 allows for the remaining loss. Probe
            // (24, 16) reads from byte (16 * 32 + 24) * 4 = 2144.
            int x, y, colour;
        } probes[] = {{24, 16, 0}, {8, 16, 2}, {24, 48, 1}, {8, 48, 3}};
        for (const Probe &p : probes)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(out[((size_t)p.y * 32 + p.x) * 4 + c], kColours[p.colour][c], 8)
                    << p.x << "," << p.y;
    }
    cwu_obj_release(req);
    vcontext_loader_barrier(ctx);
    cwu_obj_release(d);
    // rmdir removes only an empty directory, so the file goes first.
    remove(path.c_str());
    rmdir(dir.c_str());
}

// The decoders of files and of bytes in memory give the same picture (the
// fuzz target drives the latter); an empty buffer and a picture beyond the
// pixel budget give none.
TEST(Jpeg, FilesAndBytesInMemoryDecodeAlike) {
    const std::string dir = gl_test_tmpdir("vcontext-decode");
    ASSERT_FALSE(dir.empty());
    const std::string jpeg = dir + "/turned.jpg", png = dir + "/alpha.png";
    write_jpeg(jpeg, 24, 16, 6);
    std::vector<uint8_t> rgba_in((size_t)20 * 10 * 4);
    // The bytes wrap at 256 (index 37 gives 259, stored as 3), so neighbouring channels and rows
    // differ and alpha varies. The first pixel is 0, 7, 14, 21.
    for (size_t i = 0; i < rgba_in.size(); i++)
        rgba_in[i] = uint8_t(i * 7);
    ASSERT_TRUE(png_test_write_rgba(png, 20, 10, rgba_in));
    // Reads raw bytes without skipping whitespace. A file that cannot be opened yields an empty
    // vector, which the asserts below catch.
    auto bytes_of = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    };
    const std::vector<uint8_t> jpeg_bytes = bytes_of(jpeg), png_bytes = bytes_of(png);
    ASSERT_FALSE(jpeg_bytes.empty());
    ASSERT_FALSE(png_bytes.empty());

    std::vector<uint8_t> from_file, from_memory;
    int w1 = 0, h1 = 0, o1 = 0, w2 = 0, h2 = 0, o2 = 0;
    ASSERT_TRUE(vcontext_decode_jpeg(jpeg.c_str(), 1000, &from_file, &w1, &h1, &o1));
    ASSERT_TRUE(vcontext_decode_jpeg_memory(jpeg_bytes.data(), jpeg_bytes.size(), 1000,
                                            &from_memory, &w2, &h2, &o2));
    // Unlike the loaded image above, the decoder reports the stored size, 24x16, and hands the
    // orientation back separately.
    EXPECT_EQ(w2, 24);
    EXPECT_EQ(h2, 16);
    EXPECT_EQ(o2, 6);
    EXPECT_EQ(o1, o2);
    EXPECT_TRUE(from_file == from_memory);
    // The budget counts pixels: 383 is one short of the 384 in this picture.
    EXPECT_FALSE(vcontext_decode_jpeg_memory(jpeg_bytes.data(), jpeg_bytes.size(), 24 * 16 - 1,
                                             &from_memory, &w2, &h2, &o2));
    EXPECT_FALSE(vcontext_decode_jpeg_memory(nullptr, 0, 1000, &from_memory, &w2, &h2, &o2));

    bool a1 = false, a2 = false;
    ASSERT_TRUE(vcontext_decode_png(png.c_str(), 1000, &from_file, &w1, &h1, &a1));
    ASSERT_TRUE(vcontext_decode_png_memory(png_bytes.data(), png_bytes.size(), 1000,
                                           &from_memory, &w2, &h2, &a2));
    EXPECT_EQ(w2, 20);
    EXPECT_EQ(h2, 10);
    EXPECT_TRUE(a2);
    // PNG is lossless, so the bytes must match exactly, which also shows that the colours are not
    // premultiplied by alpha.
    EXPECT_TRUE(from_memory == rgba_in);
    EXPECT_TRUE(from_file == from_memory);
    // One pixel short of 20 * 10 = 200.
    EXPECT_FALSE(vcontext_decode_png_memory(png_bytes.data(), png_bytes.size(), 199,
                                            &from_memory, &w2, &h2, &a2));
    EXPECT_FALSE(vcontext_decode_png_memory(nullptr, 0, 1000, &from_memory, &w2, &h2, &a2));
    remove(jpeg.c_str());
    remove(png.c_str());
    rmdir(dir.c_str());
}
