// Qt's font set-up keeps its fontconfig objects to the end of the process,
// and Mesa's software driver keeps its own: they are not the locators' to
// free.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\nleak:swrast_dri.so\n"; }
