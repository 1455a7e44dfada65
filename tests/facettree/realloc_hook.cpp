// Lets a test make the kernel's RiReallocate fail: this program's
// definition stands in front of the library's and forwards to it otherwise.
#include <dlfcn.h>

#include <cstddef>

bool g_failReallocate = false;

extern "C" void *RiReallocate(void *memory, size_t size) {
    using Func = void *(*)(void *, size_t);
    static Func real = reinterpret_cast<Func>(dlsym(RTLD_NEXT, "RiReallocate"));
    if (g_failReallocate || !real) return nullptr;
    return real(memory, size);
}
