// GL contexts of the renderer over EGL: one display and configuration per
// process (the "pixel format"), contexts of OpenGL 3.2 core that share with a
// given one, and a scope that makes a context current on the calling thread
// and puts back what was current before.
//
// A context can be current on one thread only. Code that needs a context
// takes it for a scope and gives it back at the end, so that another thread
// (the loader queue, a provider) can take it next.
#pragma once

#include "cwutil_obj.h"

#include <atomic>

struct vgl_context_factory;
typedef void (*vgl_debug_fn)(const char *message);

struct vgl_context {
    cwu_obj z;
    vgl_context_factory *factory;
    void *egl_context; // EGLContext
    vgl_debug_fn debug;
    std::atomic<bool> debug_installed;
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vgl_context_class;

// The process-wide factory: the surfaceless EGL display (a real GPU where
// EGL offers one on that platform, Mesa's software rasteriser otherwise)
// and its configuration. Made once; null when EGL offers no OpenGL 3.2 core
// configuration (recorded in the error trace).
vgl_context_factory *vcontext_create_gl_pixel_format(void);
// Asks for debug contexts from now on: every context made afterwards
// reports its GL errors (and other debug messages of high severity) to the
// function, synchronously on the thread that caused them. The tests use this
// to fail on any GL error.
void vgl_context_factory_set_debug(vgl_debug_fn fn);
// A new 3.2 core context sharing with `share` (or founding a share group).
// Null with the EGL error recorded when the driver refuses.
vgl_context *vcontext_create_gl_context(vgl_context_factory *factory, vgl_context *share);
// Makes the context current on the calling thread (null releases the
// current one); false with the EGL error recorded when it cannot, for
// example because the context is current on another thread.
[[nodiscard]] bool vgl_context_make_current(vgl_context *context);
void vgl_context_release(vgl_context *context);
// The context current on the calling thread, as the EGL handle.
void *vgl_context_current_handle(void);

// Makes a context current for the life of the scope and restores the
// calling thread's previous context (or none) at its end.
class vgl_context_scope {
  public:
    explicit vgl_context_scope(vgl_context *context);
    ~vgl_context_scope();
    vgl_context_scope(const vgl_context_scope &) = delete;
    vgl_context_scope &operator=(const vgl_context_scope &) = delete;
    // False when the context could not be made current.
    bool ok() const { return m_ok; }

  private:
    void *m_display;
    void *m_saved_context;
    void *m_saved_draw;
    void *m_saved_read;
    bool m_ok;
};
