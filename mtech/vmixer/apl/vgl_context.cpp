/*
 * Creates and switches OpenGL contexts over EGL, without any window or surface of its own. The
 * factory, made on first use, supplies the display and configuration for each context; contexts
 * are reference-counted objects whose dealloc hook destroys the EGL handle. A scope object saves
 * the thread's current context, switches through vgl_context_make_current and switches back in its
 * destructor. The debug function is process-wide until a context is created, which then keeps its
 * own copy and hooks it up the first time it becomes current.
 */
#include "vgl_context.h"

#include "cwutil_err.h"
#include "vgl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>

struct vgl_context_factory {
    EGLDisplay display;
    EGLConfig config;
};

const cwu_class vgl_context_class = {"vgl_context", &cwu_obj_class};

// Atomic because it may be set on one thread while another creates a context. A context copies the
// value at creation, so a later change does not reach contexts that already exist.
static std::atomic<vgl_debug_fn> _vgl_debug{nullptr};

void vgl_context_factory_set_debug(vgl_debug_fn fn) { _vgl_debug.store(fn); }

// The debug output of GL_KHR_debug; its entry points and names are outside
// the 3.2 core header, so they are looked up here.
typedef void(APIENTRY *_vgl_debug_proc)(GLenum source, GLenum type, GLuint id, GLenum severity,
                                        GLsizei length, const GLchar *message,
                                        const void *user);
typedef void(APIENTRY *_vgl_debug_callback_fn)(_vgl_debug_proc callback, const void *user);
enum : GLenum {
    VGL_DEBUG_OUTPUT = 0x92E0,
    VGL_DEBUG_OUTPUT_SYNCHRONOUS = 0x8242,
    VGL_DEBUG_TYPE_ERROR = 0x824C,
    VGL_DEBUG_SEVERITY_HIGH = 0x9146,
    VGL_DEBUG_SOURCE_SHADER_COMPILER = 0x8248,
};

// Errors of the API; a shader that does not compile is reported through its
// compile log and status instead.
static void APIENTRY _vgl_debug_message(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei,
                                        const GLchar *message, const void *user) {
    if (source == VGL_DEBUG_SOURCE_SHADER_COMPILER)
        return;
    // A message passes if it is an error or has high severity; an error of low severity is
    // therefore still reported.
    if (type != VGL_DEBUG_TYPE_ERROR && severity != VGL_DEBUG_SEVERITY_HIGH)
        return;
    // The user pointer is the debug function itself, put there by _vgl_install_debug, so no lookup
    // of the context is needed.
    auto fn = reinterpret_cast<vgl_debug_fn>(const_cast<void *>(user));
    fn(message);
}

static void _vgl_install_debug(vgl_context *me) {
    // Set before the lookup, so that a driver without the entry point is asked once and not at
    // every later switch to this context.
    me->debug_installed.store(true);
    auto install = reinterpret_cast<_vgl_debug_callback_fn>(
        eglGetProcAddress("glDebugMessageCallback"));
    if (!install)
        return;
    glEnable(VGL_DEBUG_OUTPUT);
    // Without synchronous output the driver may call back later or from another thread, and the
    // message could no longer be tied to the GL call that caused it.
    glEnable(VGL_DEBUG_OUTPUT_SYNCHRONOUS);
    install(_vgl_debug_message, reinterpret_cast<const void *>(me->debug));
}

static EGLDisplay _vgl_open_display(void) {
    // The surfaceless platform needs no window system; without it the
    // default display tries X11 and fails on a machine with no display.
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = EGL_NO_DISPLAY;
    if (get_platform_display)
        display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Reached both when the extension's entry point is missing and when the surfaceless platform
    // gives no display.
    if (display == EGL_NO_DISPLAY)
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    return display;
}

static vgl_context_factory *_vgl_factory_make(void) {
    EGLDisplay display = _vgl_open_display();
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        (void)CWU_ERR(CWU_ERR_SYSTEM, "no EGL display (EGL error 0x%04x)", eglGetError());
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        (void)CWU_ERR(CWU_ERR_NOT_SUPPORTED, "EGL offers no desktop OpenGL");
        return nullptr;
    }
    // The surface type must be given: its default (window) has no config on
    // the surfaceless platform. Rendering goes to framebuffer objects.
    const EGLint attribs[] = {EGL_SURFACE_TYPE,
                              EGL_PBUFFER_BIT,
                              EGL_RENDERABLE_TYPE,
                              EGL_OPENGL_BIT,
                              EGL_RED_SIZE,
                              8,
                              EGL_GREEN_SIZE,
                              8,
                              EGL_BLUE_SIZE,
                              8,
                              EGL_ALPHA_SIZE,
                              8,
                              EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed and still match nothing, so the count has to be tested as well
    // as the result.
    if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) {
        (void)CWU_ERR(CWU_ERR_NOT_SUPPORTED, "no EGL config for OpenGL");
        return nullptr;
    }
    auto *factory = static_cast<vgl_context_factory *>(
        cwu_obj_alloc(sizeof(vgl_context_factory), "cannot alloc vgl_context_factory object"));
    factory->display = display;
    factory->config = config;
    return factory;
}

vgl_context_factory *vcontext_create_gl_pixel_format(void) {
    static cwu_once once;
    static vgl_context_factory *factory;
    if (cwu_once_enter(&once)) {
        // The result is kept even when it is null: a failed first attempt is not repeated, and
        // later callers get null too. Nothing here frees the factory, so contexts can hold a plain
        // pointer to it.
        factory = _vgl_factory_make();
        cwu_once_done(&once);
    }
    return factory;
}

static void _vgl_context_dealloc(void *obj) {
    auto *me = static_cast<vgl_context *>(obj);
    if (me->egl_context) {
        // Only the calling thread's binding can be undone here. EGL puts off the real destruction
        // of a context that is still current on another thread until it is let go there.
        if (eglGetCurrentContext() == me->egl_context)
            eglMakeCurrent(me->factory->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(me->factory->display, static_cast<EGLContext>(me->egl_context));
    }
    // Goes last, because the inherited dealloc ends the object and the lines above still read its
    // fields.
    me->super_dealloc(me);
}

vgl_context *vcontext_create_gl_context(vgl_context_factory *factory, vgl_context *share) {
    // Lets the result of vcontext_create_gl_pixel_format be passed in unchecked; its failure has
    // already been recorded.
    if (!factory)
        return nullptr;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                              3,
                              EGL_CONTEXT_MINOR_VERSION,
                              2,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_CONTEXT_OPENGL_DEBUG,
                              _vgl_debug.load() ? EGL_TRUE : EGL_FALSE,
                              EGL_NONE};
    EGLContext context =
        eglCreateContext(factory->display, factory->config,
                         share ? static_cast<EGLContext>(share->egl_context) : EGL_NO_CONTEXT,
                         attribs);
    if (context == EGL_NO_CONTEXT) {
        (void)CWU_ERR(CWU_ERR_NOT_SUPPORTED, "no OpenGL 3.2 core context (EGL error 0x%04x)",
                      eglGetError());
        return nullptr;
    }
    auto *me = static_cast<vgl_context *>(
        cwu_obj_alloc(sizeof(vgl_context), "cannot alloc vgl_context object"));
    cwu_obj_init(me);
    me->z.clazz = &vgl_context_class;
    // The inherited dealloc must be saved before the hook replaces it. In the other order
    // _vgl_context_dealloc would call itself without end.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vgl_context_dealloc;
    me->factory = factory;
    me->egl_context = context;
    me->debug = _vgl_debug.load();
    me->debug_installed.store(false);
    return me;
}

bool vgl_context_make_current(vgl_context *context) {
    // The display comes from the factory and not from the context, because a null context, which
    // means release, has none to offer.
    vgl_context_factory *factory = vcontext_create_gl_pixel_format();
    if (!factory)
        return false;
    EGLContext handle = context ? static_cast<EGLContext>(context->egl_context) : EGL_NO_CONTEXT;
    if (!eglMakeCurrent(factory->display, EGL_NO_SURFACE, EGL_NO_SURFACE, handle)) {
        (void)CWU_ERR(CWU_ERR_ILLEGAL_STATE, "cannot make the GL context current (EGL error 0x%04x)",
                      eglGetError());
        return false;
    }
    // The callback belongs to the GL context, so it can be installed only now that the context is
    // current. The flag keeps later switches from installing it again.
    if (context && context->debug && !context->debug_installed)
        _vgl_install_debug(context);
    return true;
}

void vgl_context_release(vgl_context *context) {
    if (context)
        cwu_obj_release(context);
}

void *vgl_context_current_handle(void) { return eglGetCurrentContext(); }

vgl_context_scope::vgl_context_scope(vgl_context *context)
    : m_display(eglGetCurrentDisplay()), m_saved_context(eglGetCurrentContext()),
      m_saved_draw(eglGetCurrentSurface(EGL_DRAW)), m_saved_read(eglGetCurrentSurface(EGL_READ)),
      m_ok(false) {
    // A nested scope on the same context costs no switch, and its destructor then finds nothing to
    // restore, so the outer scope keeps its context.
    if (context && m_saved_context == context->egl_context) {
        m_ok = true;
        return;
    }
    m_ok = vgl_context_make_current(context);
}

vgl_context_scope::~vgl_context_scope() {
    // Compares what is really current now and not m_ok. After a failed switch the old context is
    // normally still in place, and the destructor leaves it alone.
    EGLContext current = eglGetCurrentContext();
    if (current == m_saved_context)
        return;
    // Everything this thread did in the scope's context is handed on to the
    // GL before the context is let go.
    if (current != EGL_NO_CONTEXT)
        glFlush();
    // With no saved context there was no current display either, so m_display cannot be used for
    // the release and the factory's display stands in.
    if (m_saved_context == EGL_NO_CONTEXT) {
        vgl_context_factory *factory = vcontext_create_gl_pixel_format();
        eglMakeCurrent(factory->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    } else {
        // The draw and read surfaces go back together with the context, since the saved one may
        // belong to other code that renders to a window.
        eglMakeCurrent(static_cast<EGLDisplay>(m_display), static_cast<EGLSurface>(m_saved_draw),
                       static_cast<EGLSurface>(m_saved_read),
                       static_cast<EGLContext>(m_saved_context));
    }
}
