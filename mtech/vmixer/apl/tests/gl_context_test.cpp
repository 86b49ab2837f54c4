// GL contexts over EGL: the 3.2 core context, the debug output that makes
// GL errors visible, and the rule that a context is current on one thread.
#include "gl_test_util.h"

#include <EGL/egl.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {
// Atomic because a GL driver may call the debug callback from a thread of its own.
std::atomic<int> g_errors{0};
void count_error(const char *) { g_errors++; }
} // namespace

TEST(GlContext, IsA32CoreContextWithTheBuiltInPrograms) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    vgl_context *c = vcontext_create_gl_context(ctx->factory, ctx->main_context);
    ASSERT_NE(c, nullptr);
    {
        vgl_context_scope scope(c);
        ASSERT_TRUE(scope.ok());
        GLint major = 0, minor = 0, mask = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        // Version 3.2 gives 32 and 4.6 gives 46, so a newer context passes too.
        EXPECT_GE(major * 10 + minor, 32);
        EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
        for (int i = 0; i < VCONTEXT_DEFAULT_SHADERS; i++) {
            ASSERT_NE(ctx->shaders[i], nullptr);
            // Program objects are shared within the share group, so the ones built by the video
            // context have to be visible in this new context.
            EXPECT_TRUE(glIsProgram((GLuint)ctx->shaders[i]->program)) << i;
        }
    }
    EXPECT_EQ(vgl_context_current_handle(), nullptr);
    vgl_context_release(c);
    // Mesa has no Apple extension.
    EXPECT_FALSE(ctx->has_rgb_422);
    EXPECT_FALSE(ctx->has_ycbcr_422);
}

TEST(GlContext, DebugOutputReportsAGlError) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    vgl_context_factory_set_debug(count_error);
    vgl_context *c = vcontext_create_gl_context(ctx->factory, ctx->main_context);
    // The counting callback is in place only while this context is created, and the context keeps
    // it. Contexts made later report to the failing callback again, while the error provoked below
    // is merely counted.
    vgl_context_factory_set_debug(gl_test_debug_message);
    ASSERT_NE(c, nullptr);
    {
        vgl_context_scope scope(c);
        ASSERT_TRUE(scope.ok());
        // Drops whatever was counted while the context was being set up.
        g_errors = 0;
        // Drawing with no vertex array object is an error in a core profile.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        EXPECT_GE(g_errors.load(), 1);
        // The first call finds the pending error and clears it, so the second finds none.
        EXPECT_TRUE(gl_check_error(__FILE__, __LINE__));
        EXPECT_FALSE(gl_check_error(__FILE__, __LINE__));
    }
    vgl_context_release(c);
}

TEST(GlContext, ScopeRestoresTheThreadsContext) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    vgl_context *a = vcontext_create_gl_context(ctx->factory, ctx->main_context);
    vgl_context *b = vcontext_create_gl_context(ctx->factory, ctx->main_context);
    {
        vgl_context_scope outer(a);
        ASSERT_TRUE(outer.ok());
        {
            vgl_context_scope inner(b);
            ASSERT_TRUE(inner.ok());
            EXPECT_EQ(vgl_context_current_handle(), b->egl_context);
        }
        // Leaving the inner scope brings back the outer context, not just an empty thread.
        EXPECT_EQ(vgl_context_current_handle(), a->egl_context);
    }
    EXPECT_EQ(vgl_context_current_handle(), nullptr);
    vgl_context_release(a);
    vgl_context_release(b);
}

TEST(GlContext, AContextCurrentOnAnotherThreadIsRefused) {
    vcontext *ctx = gl_test_context();
    ASSERT_NE(ctx, nullptr);
    vgl_context *a = vcontext_create_gl_context(ctx->factory, ctx->main_context);
    vgl_context_scope scope(a);
    ASSERT_TRUE(scope.ok());
    // Starts as true, the opposite of the expected result, so the test fails if the thread never
    // stores its answer.
    bool other_ok = true;
    std::thread other([&] {
        // EGL lets a context be current on one thread at a time, and this one is still held by the
        // scope of the test's thread.
        vgl_context_scope theirs(a);
        other_ok = theirs.ok();
    });
    // The join orders the thread's write before the read below, so a plain bool is enough.
    other.join();
    EXPECT_FALSE(other_ok);
    // The video context's own contexts are all free after start-up, so
    // another thread can take the loader context.
    bool loader_ok = false;
    std::thread loader([&] {
        vgl_context_scope theirs(ctx->loader_context);
        loader_ok = theirs.ok();
    });
    loader.join();
    EXPECT_TRUE(loader_ok);
    (void)eglGetError();
    vgl_context_release(a);
}
