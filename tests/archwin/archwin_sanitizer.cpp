// The font configuration library keeps its caches for the process's life;
// the widgets' text measuring loads them.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
