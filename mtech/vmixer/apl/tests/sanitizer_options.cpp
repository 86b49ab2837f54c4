// Address sanitizer defaults of the renderer's test program (options given
// in ASAN_OPTIONS still take precedence). The GL driver is loaded at run
// time and keeps thread-local state in dynamic TLS; with __tls_get_addr
// intercepted, the leak check can crash scanning a driver thread's TLS
// ("Tracer caught signal 11"), also when it runs before the exit. The
// driver's allocations are suppressed by library (lsan.supp), so its TLS
// needs no scan.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options() {
    return "intercept_tls_get_addr=0";
}

// The leak checker's suppressions when LSAN_OPTIONS names none (the program
// run by itself, not by the test driver): the checked-in file beside the
// tests.
extern "C" __attribute__((used, visibility("default"))) const char *__lsan_default_options() {
    return "suppressions=" KV_VMIXER_LSAN_SUPPRESSIONS;
}
