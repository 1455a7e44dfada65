// Sanitizer settings every test program starts with (ASAN_OPTIONS from the
// environment still apply on top).
//
// intercept_tls_get_addr=0: the leak checker of this toolchain records the
// dynamic TLS blocks of libraries loaded later (Mesa's driver stack) from
// __tls_get_addr, and with this C library it can record a block with a
// garbage start; the final leak scan then faults inside the sanitizer. The
// kernel's own thread-local data is in static TLS, which is still scanned.
extern "C" const char *__asan_default_options();
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
