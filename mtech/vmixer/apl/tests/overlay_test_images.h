// Images for the overlay and shape-composition tests: solid PNG files
// written at test time into a temporary folder and loaded through the video
// context, and a premultiplied picture made by a loader of the test's own.
#pragma once

#include "cwutil_file.h"
#include "gl_test_util.h"
#include "png_test_util.h"
#include "vcontext_glue.h"
#include "vres_image_def.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A temporary folder and the files written into it, removed at the end.
class overlay_test_files {
  public:
    overlay_test_files() : m_dir(gl_test_tmpdir("vfilter-overlays")) {}
    ~overlay_test_files() {
        for (const std::string &f : m_files)
            remove(f.c_str());
        if (!m_dir.empty()) rmdir(m_dir.c_str());
    }
    bool ok() const { return !m_dir.empty(); }

    // A w x h PNG of one RGBA colour; its file URL, empty on failure.
    std::string solid_png(const char *name, int w, int h, const uint8_t rgba[4]) {
        std::vector<uint8_t> px((size_t)w * h * 4);
        for (size_t i = 0; i < px.size(); i += 4)
            memcpy(&px[i], rgba, 4);
        const std::string path = m_dir + "/" + name;
        if (!png_test_write_rgba(path, w, h, px)) return std::string();
        m_files.push_back(path);
        char *url = cwu_apl_path_to_file_url(path.c_str());
        std::string out = url ? url : "";
        free(url);
        return out;
    }

  private:
    std::string m_dir;
    std::vector<std::string> m_files;
};

// Loads the image at the URL through the context: the request (a
// reference), or null.
inline vres_image *overlay_test_load(vcontext *ctx, const std::string &url,
                                     float size[2] = nullptr) {
    vres_image_def *d = vres_image_def_create();
    vres_image_def_set_url(d, url.c_str());
    vres_image_def_make_immutable(d);
    vres *req = vcontext_load_res_sync(ctx, &d->z, nullptr, size);
    cwu_obj_release(d);
    return reinterpret_cast<vres_image *>(req);
}

// The loaded picture of a request, or null.
inline const vcontext_image *overlay_test_image(const vres_image *req) {
    return req ? reinterpret_cast<const vcontext_image *>(req->z.entry.load()) : nullptr;
}

// The colour of the premultiplied picture the loader below makes, as
// straight RGBA.
constexpr uint8_t OVERLAY_TEST_PREMULTIPLIED_RGBA[4] = {255, 0, 0, 128};

// A loader that makes every image a 16 x 9 premultiplied picture of
// OVERLAY_TEST_PREMULTIPLIED_RGBA.
inline void overlay_test_premultiplied_loader(vcontext *ctx, vcontext_image *image, const float *) {
    const uint8_t *c = OVERLAY_TEST_PREMULTIPLIED_RGBA;
    const uint8_t pm[4] = {(uint8_t)((c[0] * c[3] + 127) / 255),
                           (uint8_t)((c[1] * c[3] + 127) / 255),
                           (uint8_t)((c[2] * c[3] + 127) / 255), c[3]};
    std::vector<uint8_t> px(16 * 9 * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        memcpy(&px[i], pm, 4);
    (void)vcontext_upload_image(ctx, image, px.data(), 16, 9, 16 * 4, false, false,
                                VCONTEXT_IMAGE_ALPHA | VCONTEXT_IMAGE_PREMULTIPLIED, 0);
}
