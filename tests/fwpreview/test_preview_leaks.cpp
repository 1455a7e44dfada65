// The font library's caches outlive the program on purpose: not reported
// as leaks. Weak, so that another file of this program may say the same.
extern "C" const char *__lsan_default_suppressions();
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
