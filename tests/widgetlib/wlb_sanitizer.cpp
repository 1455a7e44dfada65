// Leak-checker settings of this test program: the font library keeps its
// configuration caches until the process ends.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
