// Linux forms of the operating-system services in sysplat.h.
#include "sysplat.h"

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <unordered_set>

// Builds private heaps on malloc by remembering the live blocks in a set, and reads clocks, usage
// times and the executable's path from Linux calls. SysHeapAlloc adds a block, SysHeapFree removes
// it and SysHeapDestroy frees what is left. The first two share the heap's lock; destroying takes
// none, so all other use of the heap must have ended by then.
struct SysHeap {
    std::mutex lock;
    std::unordered_set<void *> blocks;
};

extern "C" SysHeap *SysHeapCreate(void) { return new (std::nothrow) SysHeap; }

extern "C" void *SysHeapAlloc(SysHeap *heap, size_t size) {
    if (!heap) return nullptr;
    // malloc(0) may answer null, which would look like a failure, so an empty request gets one
    // byte.
    void *block = malloc(size ? size : 1);
    if (!block) return nullptr;
    try {
        std::lock_guard<std::mutex> guard(heap->lock);
        // The insertion can throw; the block is then given back, since an unrecorded one would be
        // missed by SysHeapDestroy.
        heap->blocks.insert(block);
    } catch (...) {
        free(block);
        return nullptr;
    }
    return block;
}

extern "C" int SysHeapFree(SysHeap *heap, void *block) {
    if (!heap || !block) return 1;
    std::lock_guard<std::mutex> guard(heap->lock);
    // A block of another heap, or one freed before, is not in the set and does not reach free.
    if (heap->blocks.erase(block) == 0) return 1;
    free(block);
    return 0;
}

extern "C" int SysHeapDestroy(SysHeap *heap) {
    if (!heap) return 1;
    for (void *block : heap->blocks) free(block);
    delete heap;
    return 0;
}

static double timespecSeconds(const struct timespec &t) { return (double)t.tv_sec + (double)t.tv_nsec * 1e-9; }
static double timevalSeconds(const struct timeval &t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }

extern "C" double SysWallSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return timespecSeconds(t);
}

extern "C" double SysProcessUserSeconds(void) {
    struct rusage u;
    return getrusage(RUSAGE_SELF, &u) == 0 ? timevalSeconds(u.ru_utime) : 0.0;
}

extern "C" double SysProcessKernelSeconds(void) {
    struct rusage u;
    return getrusage(RUSAGE_SELF, &u) == 0 ? timevalSeconds(u.ru_stime) : 0.0;
}

extern "C" double SysThreadUserSeconds(void) {
    struct rusage u;
    return getrusage(RUSAGE_THREAD, &u) == 0 ? timevalSeconds(u.ru_utime) : 0.0;
}

extern "C" double SysThreadKernelSeconds(void) {
    struct rusage u;
    return getrusage(RUSAGE_THREAD, &u) == 0 ? timevalSeconds(u.ru_stime) : 0.0;
}

extern "C" int SysExecutableFolder(char *buffer, size_t size) {
    if (!buffer || size == 0) return 1;
    char path[4096];
    // readlink writes no terminator, so one byte is kept for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 1;
    path[n] = '\0';
    char *slash = strrchr(path, '/');
    if (!slash) return 1;
    // Cuts after the last slash: "/opt/app/bin" becomes "/opt/app/", which needs a buffer of 10
    // bytes.
    slash[1] = '\0';
    size_t len = strlen(path);
    if (len + 1 > size) return 1;
    memcpy(buffer, path, len + 1);
    return 0;
}
