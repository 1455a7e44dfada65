// Qt's font set-up keeps its fontconfig objects to the end of the process;
// they are not the managers' to free.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
