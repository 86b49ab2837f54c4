// Sanitizer defaults of this test program, which draws through the GL
// driver (options given in ASAN_OPTIONS or LSAN_OPTIONS still take
// precedence). The driver keeps thread-local state in dynamic TLS that the
// leak check may crash scanning with __tls_get_addr intercepted, and it and
// the font stack keep allocations for the life of the process: those are
// suppressed by library, so the program needs no environment of its own.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options() {
    return "intercept_tls_get_addr=0";
}

extern "C" __attribute__((used, visibility("default"))) const char *__lsan_default_suppressions() {
    return "leak:libEGL_mesa.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n"
           "leak:libgallium\n"
           "leak:libglapi.so\n"
           "leak:libEGL.so\n"
           "leak:libOpenGL.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n";
}
