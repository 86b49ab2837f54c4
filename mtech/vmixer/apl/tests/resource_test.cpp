// The context's resource list: sharing by definition, use counts, ageing of
// unused pictures and the program build.
#include "gl_test_util.h"
#include "vcontext_render_ops.h"
#include "vmaker_render.h"
#include "vres_image_def.h"
#include "vres_text_def.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <cstdlib>
#include <unistd.h>
#include <string>

namespace {

// Stands in for the platform loader: a 200 x 100 picture without texture.
void fake_loader(vcontext *, vcontext_image *image, const float target[2]) {
    image->width = 200;
    image->height = 100;
    image->pixel_aspect = 1.0f;
    image->text_width = target[0] / 10;
    image->text_height = target[1] / 10;
}

class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = gl_test_context();
        ASSERT_NE(ctx, nullptr);
        vcontext_set_image_loader(fake_loader);
    }
    void TearDown() override { vcontext_set_image_loader(nullptr); }

    vres_def *image_def(const std::string &url, const char *style = nullptr) {
        vres_image_def *d = vres_image_def_create();
        vres_image_def_set_url(d, url.c_str());
        if (style)
            vres_def_set_style(&d->z, style);
        vres_image_def_make_immutable(d);
        return &d->z;
    }
    vres_def *text_def(const char *text) {
        vres_text_def *d = vres_text_def_create();
        vres_text_def_set_text(d, text);
        vres_text_def_make_immutable(d);
        return &d->z;
    }
    int32_t entries_of(vres_def *def) {
        int32_t n = 0;
        for (int32_t i = 0; i < ctx->resources->count; i++) {
            auto *res = static_cast<vcontext_res *>(ctx->resources->items[i]);
            n += res && res->def->equals(res->def, def);
        }
        return n;
    }
    void drop(vres *req) {
        cwu_obj_release(req);
        vcontext_loader_barrier(ctx);
    }
    vcontext *ctx = nullptr;
};

} // namespace

TEST_F(Resources, TwoRequestsForOneImageShareItsEntry) {
    vres_def *def = image_def("file:///shared.png");
    float size[2];
    vres *a = vcontext_load_res_sync(ctx, def, nullptr, size);
    vres *b = vcontext_load_res_sync(ctx, def, nullptr, nullptr);
    ASSERT_NE(a->entry.load(), nullptr);
    EXPECT_EQ(a->entry.load(), b->entry.load());
    EXPECT_EQ(a->index.load(), b->index.load());
    EXPECT_EQ(a->entry.load()->use_count, 2);
    EXPECT_EQ(entries_of(def), 1);
    // No size asked for: the aspect and 1.
    EXPECT_FLOAT_EQ(size[0], 2.0f);
    EXPECT_FLOAT_EQ(size[1], 1.0f);
    vcontext_res *entry = a->entry.load();
    drop(a);
    EXPECT_EQ(entry->use_count, 1);
    drop(b);
    EXPECT_EQ(entry->use_count, 0);
    cwu_obj_release(def);
}

TEST_F(Resources, StyleSizesResolveInMixerUnits) {
    // 50vw at 1920 x 1080 is 50 x 1920/1080 mixer units; the height follows
    // the picture's aspect of 2.
    vres_def *def = image_def("file:///sized.png", "width: 50vw");
    float size[2];
    vres *req = vcontext_load_res_sync(ctx, def, nullptr, size);
    EXPECT_NEAR(size[0], 50.0 * 1920 / 1080, 1e-3);
    EXPECT_NEAR(size[1], 50.0 * 1920 / 1080 / 2, 1e-3);
    drop(req);
    cwu_obj_release(def);
    vres_def *both = image_def("file:///sized.png", "height: 270px; width: 1vh");
    req = vcontext_load_res_sync(ctx, both, nullptr, size);
    EXPECT_FLOAT_EQ(size[0], 1.0f);
    EXPECT_FLOAT_EQ(size[1], 0.5f);
    drop(req);
    cwu_obj_release(both);
    vres_def *bad = image_def("file:///sized.png", "height: tall");
    req = vcontext_load_res_sync(ctx, bad, nullptr, size);
    EXPECT_FLOAT_EQ(size[1], 0.0f);
    drop(req);
    cwu_obj_release(bad);
}

TEST_F(Resources, AnUnusedImageIsKeptForFourReleasesAndFreedAtTheFifth) {
    vres_def *kept = image_def("file:///kept.png");
    drop(vcontext_load_res_sync(ctx, kept, nullptr, nullptr));
    ASSERT_EQ(entries_of(kept), 1);
    auto churn = [&](int k) {
        vres_def *other = image_def("file:///other-" + std::to_string(k) + ".png");
        drop(vcontext_load_res_sync(ctx, other, nullptr, nullptr));
        cwu_obj_release(other);
    };
    for (int k = 0; k < 4; k++) {
        churn(k);
        EXPECT_EQ(entries_of(kept), 1) << "after " << k + 1;
    }
    // Loading it again in between resets its age.
    drop(vcontext_load_res_sync(ctx, kept, nullptr, nullptr));
    for (int k = 4; k < 8; k++)
        churn(k);
    EXPECT_EQ(entries_of(kept), 1);
    churn(8);
    EXPECT_EQ(entries_of(kept), 0);
    cwu_obj_release(kept);
}

TEST_F(Resources, ATextAtAnotherTargetIsAnotherEntry) {
    vres_def *def = text_def("Camera 1");
    const float hd[2] = {1920, 1080}, small[2] = {1280, 720};
    float size[2];
    vres *a = vcontext_load_res_sync(ctx, def, hd, size);
    EXPECT_FLOAT_EQ(size[0], 192.0f);
    vres *b = vcontext_load_res_sync(ctx, def, small, size);
    EXPECT_FLOAT_EQ(size[0], 128.0f);
    vres *c = vcontext_load_res_sync(ctx, def, hd, nullptr);
    EXPECT_NE(a->entry.load(), b->entry.load());
    EXPECT_EQ(a->entry.load(), c->entry.load());
    EXPECT_EQ(entries_of(def), 2);
    drop(a);
    drop(b);
    drop(c);
    cwu_obj_release(def);
}

TEST_F(Resources, ATextThatRendersToNothingGivesNoEntryAndIsStillReleased) {
    vcontext_set_image_loader(nullptr);
    vres_def *def = text_def("");
    vres *req = vcontext_load_res_sync(ctx, def, nullptr, nullptr);
    EXPECT_EQ(req->entry.load(), nullptr);
    ASSERT_GE(req->index.load(), 0);
    auto *res = static_cast<vcontext_res *>(ctx->resources->items[req->index.load()]);
    EXPECT_EQ(res->use_count, 1);
    drop(req);
    EXPECT_EQ(res->use_count, 0);
    cwu_obj_release(def);
}

TEST_F(Resources, ShaderRequestsShareTheBuiltInPrograms) {
    vres *req = vcontext_load_res_sync(ctx, &vcontext_shader_def_tex()->z, nullptr, nullptr);
    EXPECT_EQ(req->entry.load(), &ctx->shaders[0]->z);
    EXPECT_EQ(ctx->shaders[0]->z.use_count, 2);
    drop(req);
    EXPECT_EQ(ctx->shaders[0]->z.use_count, 1);
    // The same name with another layout is another program.
    vres_shader_def *other =
        vres_shader_def_create("tex", vcontext_shader_def_fb_copy()->layout);
    req = vcontext_load_res_sync(ctx, &other->z, nullptr, nullptr);
    auto *s = reinterpret_cast<vcontext_shader *>(req->entry.load());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s, ctx->shaders[0]);
    EXPECT_NE(s->program, 0);
    // fb_copy's layout names no mode: its slot has no location.
    EXPECT_EQ(vcontext_shader_location(s, VRES_U_TEX_MODE), -1);
    EXPECT_GE(vcontext_shader_location(s, VRES_U_TEX_SAMPLER), 0);
    drop(req);
    // Programs are never aged out.
    EXPECT_EQ(entries_of(&other->z), 1);
    cwu_obj_release(other);
}

TEST_F(Resources, AProgramThatFailsToBuildAnswersProgramZeroOnce) {
    const std::string dir = gl_test_tmpdir("vcontext-shaders");
    ASSERT_FALSE(dir.empty());
    for (const char *ext : {"vsh", "fsh"}) {
        FILE *f = fopen((dir + "/broken." + ext).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("void main() { this is not glsl }\n", f);
        fclose(f);
    }
    char *path = vcontext_shader_file_path("broken", GL_VERTEX_SHADER);
    EXPECT_EQ(path, nullptr); // not in the renderer's folder
    setenv("KV_VMIXER_SHADER_DIR", dir.c_str(), 1);
    path = vcontext_shader_file_path("broken", GL_VERTEX_SHADER);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir + "/broken.vsh");
    free(path);
    EXPECT_EQ(vcontext_shader_file_path("broken", GL_GEOMETRY_SHADER), nullptr);
    EXPECT_EQ(vcontext_shader_file_path("../broken", GL_VERTEX_SHADER), nullptr);
    vres_shader_def *def = vres_shader_def_create("broken", vcontext_shader_def_tex()->layout);
    vres *a = vcontext_load_res_sync(ctx, &def->z, nullptr, nullptr);
    vres *b = vcontext_load_res_sync(ctx, &def->z, nullptr, nullptr);
    unsetenv("KV_VMIXER_SHADER_DIR");
    auto *s = reinterpret_cast<vcontext_shader *>(a->entry.load());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->program, 0);
    EXPECT_EQ(b->entry.load(), a->entry.load());
    drop(a);
    drop(b);
    cwu_obj_release(def);
    for (const char *ext : {"vsh", "fsh"})
        remove((dir + "/broken." + ext).c_str());
    rmdir(dir.c_str());
}

TEST_F(Resources, AnAsynchronousLoadCompletesOnTheLoaderQueue) {
    vres_def *def = image_def("file:///async.png");
    vres *req = vcontext_load_res_async(ctx, def, nullptr, nullptr, nullptr);
    vcontext_loader_barrier(ctx);
    ASSERT_NE(req->entry.load(), nullptr);
    EXPECT_EQ(req->entry.load()->use_count, 1);
    drop(req);
    cwu_obj_release(def);
}

namespace {
// Where and how often the GL release of the images of a context ran.
std::atomic<int> g_released{0};
std::atomic<pthread_t> g_released_on{};

void record_release(vcontext_res *) {
    g_released_on.store(pthread_self());
    g_released.fetch_add(1);
}

// While set, loads wait (the loader's job keeps its request meanwhile).
std::atomic<bool> g_hold_loads{false};

void recording_loader(vcontext *ctx, vcontext_image *image, const float target[2]) {
    for (int i = 0; i < 500 && g_hold_loads.load(); i++)
        usleep(10000);
    fake_loader(ctx, image, target);
    image->z.release_gl = record_release;
}

// The threads of the process named "gl-res-load".
int loader_threads() {
    int n = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        n += std::getline(comm, name) && name == "gl-res-load";
    }
    return n;
}
} // namespace

// A context is destroyed after the releases queued for it, on the thread
// that gives its last reference back (never on the loader's thread while the
// process exits); when that last reference goes inside a loader job, the
// destruction runs after it on the loader's thread, and the thread ends.
TEST_F(Resources, ReleasingAContextFinishesItsQueuedReleasesFirst) {
    vcontext_set_image_loader(recording_loader);
    vres_def *def = image_def("file:///released-with-its-context.png");
    // The test context's loader thread is the only one before.
    ASSERT_EQ(loader_threads(), 1);

    for (bool last_in_a_job : {false, true}) {
        SCOPED_TRACE(last_in_a_job ? "last reference in a loader job" : "released by its owner");
        g_released.store(0);
        g_released_on.store(pthread_t{});
        vcontext *own = vcontext_create();
        ASSERT_NE(own, nullptr);
        if (!last_in_a_job) {
            vres *req = vcontext_load_res_sync(own, def, nullptr, nullptr);
            ASSERT_NE(req->entry.load(), nullptr);
            cwu_obj_release(req); // queues its release step
            cwu_obj_release(own);
            EXPECT_EQ(g_released.load(), 1);
            EXPECT_TRUE(pthread_equal(g_released_on.load(), pthread_self()));
        } else {
            // The job keeps the request, which keeps the context, until the
            // load it holds back ends.
            g_hold_loads.store(true);
            vres *req = vcontext_load_res_async(own, def, nullptr, nullptr, nullptr);
            cwu_obj_release(req);
            cwu_obj_release(own);
            g_hold_loads.store(false);
            for (int i = 0; i < 500 && g_released.load() == 0; i++)
                usleep(10000);
            EXPECT_EQ(g_released.load(), 1);
            EXPECT_FALSE(pthread_equal(g_released_on.load(), pthread_self()));
        }
        // Only the test context's loader thread is left.
        int threads = loader_threads();
        for (int i = 0; i < 500 && threads != 1; i++) {
            usleep(10000);
            threads = loader_threads();
        }
        EXPECT_EQ(threads, 1);
    }
    cwu_obj_release(def);
}

TEST_F(Resources, TheTemplateSideLoadsThroughTheSeam) {
    vcontext_install_loaders();
    ASSERT_NE(vmaker_render.load_sync, nullptr);
    vres_def *def = image_def("file:///seam.png");
    const float target[2] = {1280, 720};
    float w = 0, h = 0;
    void *res = vmaker_render.load_sync(ctx, def, target, &w, &h);
    ASSERT_NE(res, nullptr);
    // Property values compare loaded resources by the definition after the
    // object header.
    EXPECT_EQ(reinterpret_cast<vres_head *>(res)->def, def);
    EXPECT_FLOAT_EQ(w, 2.0f);
    EXPECT_FLOAT_EQ(h, 1.0f);
    EXPECT_FLOAT_EQ(reinterpret_cast<vres_image *>(res)->target[0], 1280);
    drop(static_cast<vres *>(res));
    cwu_obj_release(def);
}
