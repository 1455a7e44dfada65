// The fault hooks of the sweeps (faults.h).
//
// Allocations: the kernel allocator's system functions are replaced (the
// memory manager's test access) and the global operator new is replaced for
// the whole program; operator new counts only calls made from the kernel
// library's own code, found by the caller's address, so that the test's own
// containers never fail.
//
// Streams: an open callback that opens the file itself and hands out a
// stdio cookie stream, unbuffered, whose write, read and seek functions count
// the calls and fail the chosen one. Files the library opens itself (the
// session manager's files, crash-safe saves) are reached too: the program's
// fopen hands the library a counting stream (buffered, as stdio's own) once
// the stream hook is installed, and the program's write, read and lseek
// count the library's own calls on descriptors (a crash-safe save writes its
// temporary file with write).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "faults.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>

#if defined(QUARN_SWEEP_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

#include "quarn/rimemman.h"
#include "quarn/risysfile.h"
#include "quarn/risystem.h"
#include "rimemman/memint.h"

namespace sweep {
namespace {

std::atomic<int> gKind{-1}; // the armed fault, -1 when none
std::atomic<long> gCount{0};
std::atomic<long> gFailAt{0};
std::atomic<bool> gDelivered{false};
std::atomic<bool> gWrong{false};

// True when this call of kind is the one to fail.
bool failNow(Fault kind) {
    if (gKind.load(std::memory_order_relaxed) != (int)kind) return false;
    const long n = ++gCount;
    if (n != gFailAt.load(std::memory_order_relaxed)) return false;
    gDelivered = true;
#if defined(QUARN_SWEEP_ASAN)
    // QUARN_SWEEP_BACKTRACE=1 shows where each fault lands.
    static const bool show = getenv("QUARN_SWEEP_BACKTRACE") != nullptr;
    if (show) __sanitizer_print_stack_trace();
#endif
    return true;
}

// ---- Allocations ---------------------------------------------------------------------------

void *failingAllocate(size_t size) { return failNow(Fault::Allocation) ? nullptr : malloc(size); }
void *failingReallocate(void *block, size_t size) {
    return failNow(Fault::Allocation) ? nullptr : realloc(block, size);
}

// The address range of the kernel library's code.
uintptr_t gLibraryStart = 0, gLibraryEnd = 0;

int findLibrary(struct dl_phdr_info *info, size_t, void *base) {
    if ((void *)info->dlpi_addr != base) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || !(h.p_flags & PF_X)) continue;
        gLibraryStart = info->dlpi_addr + h.p_vaddr;
        gLibraryEnd = gLibraryStart + h.p_memsz;
        return 1;
    }
    return 0;
}

bool fromLibrary(void *caller) {
    const uintptr_t at = (uintptr_t)caller;
    return at >= gLibraryStart && at < gLibraryEnd;
}

// ---- Streams --------------------------------------------------------------------------------

struct Stream {
    int fd;
};

ssize_t streamWrite(void *cookie, const char *bytes, size_t size) {
    if (failNow(Fault::Write)) {
        errno = EIO;
        return 0;
    }
    const ssize_t n = write(((Stream *)cookie)->fd, bytes, size);
    return n < 0 ? 0 : n;
}
ssize_t streamRead(void *cookie, char *bytes, size_t size) {
    if (failNow(Fault::Read)) {
        errno = EIO;
        return -1;
    }
    return read(((Stream *)cookie)->fd, bytes, size);
}
int streamSeek(void *cookie, off64_t *offset, int whence) {
    if (failNow(Fault::Seek)) {
        errno = EIO;
        return -1;
    }
    const off64_t at = lseek64(((Stream *)cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}
int streamClose(void *cookie) {
    const int r = close(((Stream *)cookie)->fd);
    delete (Stream *)cookie;
    return r;
}

// A counting stream on the file (mode as fopen's); unbuffered unless buffered.
FILE *openCounting(const char *path, int how, const char *mode, bool buffered) {
    const int fd = open(path, how | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    Stream *s = new Stream{fd};
    const cookie_io_functions_t functions = {streamRead, streamWrite, streamSeek, streamClose};
    FILE *f = fopencookie(s, mode, functions);
    if (!f) {
        close(fd);
        delete s;
        return nullptr;
    }
    // Every call of the caller reaches the hooks.
    if (!buffered) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

std::atomic<bool> gLibraryFiles{false};

void *openCallBack(const char *path, RtNat32 flags, RtNat32) {
    if (!path || !*path) return nullptr;
    const bool update = flags & RI_FILE_UPDATE;
    int how = 0;
    const char *mode = nullptr;
    switch (flags & RI_FILE_MODE_MASK) {
    case RI_FILE_READ: how = update ? O_RDWR : O_RDONLY; mode = update ? "r+" : "r"; break;
    case RI_FILE_WRITE: how = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; mode = update ? "w+" : "w"; break;
    case RI_FILE_APPEND: how = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; mode = update ? "a+" : "a"; break;
    default: return nullptr;
    }
    return openCounting(path, how, mode, false);
}

RtStatus closeCallBack(void *file) {
    if (!file) return RI_ERR_BAD_ARG;
    return fclose((FILE *)file) == 0 ? RI_OK : RI_ERR_BAD_ARG;
}

} // namespace

void arm(Fault kind, long failAt) {
    gCount = 0;
    gFailAt = failAt;
    gDelivered = false;
    gWrong = false;
    gKind = (int)kind;
}

long disarm() {
    gKind = -1;
    return gCount.load();
}

long counted() { return gCount.load(); }

bool delivered() { return gDelivered.load(); }

void resultWrong() { gWrong = true; }

bool wasResultWrong() { return gWrong.load(); }

void installAllocatorHook() {
    if (!gLibraryEnd) {
        Dl_info info{};
        if (dladdr((void *)&RiAllocate, &info) && info.dli_fbase) dl_iterate_phdr(findLibrary, info.dli_fbase);
    }
    RiSysMemorySetSystemAllocator(failingAllocate, failingReallocate);
}

RtStatus installStreamHook() {
    gLibraryFiles = true;
    return RiCallBackSet(RI_CALLBACK_FILE_OPEN, (RtFunc)openCallBack) |
           RiCallBackSet(RI_CALLBACK_FILE_CLOSE, (RtFunc)closeCallBack);
}

} // namespace sweep

// ---- The program's operator new ----------------------------------------------------------------
// Only calls from the kernel library count; everything else allocates as usual.
// The caller is the return address, so none of these functions may be
// inlined: inlined into this file's own fopen, the address would be fopen's
// caller in the library, and the program's own allocations would fail.

namespace {
inline bool failFromLibrary(void *caller) {
    return sweep::fromLibrary(caller) &&
           (sweep::failNow(sweep::Fault::Allocation) || sweep::failNow(sweep::Fault::CxxAllocation));
}
} // namespace

__attribute__((noinline)) void *operator new(size_t size) {
    if (failFromLibrary(__builtin_return_address(0))) throw std::bad_alloc();
    void *p = malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
__attribute__((noinline)) void *operator new[](size_t size) {
    if (failFromLibrary(__builtin_return_address(0))) throw std::bad_alloc();
    void *p = malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
__attribute__((noinline)) void *operator new(size_t size, const std::nothrow_t &) noexcept {
    if (failFromLibrary(__builtin_return_address(0))) return nullptr;
    return malloc(size ? size : 1);
}
__attribute__((noinline)) void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    if (failFromLibrary(__builtin_return_address(0))) return nullptr;
    return malloc(size ? size : 1);
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

// ---- The library's own files and descriptors --------------------------------------------------
// Calls from the kernel library only; everything else goes to the C library.
// Not inlined either, for the same reason.

namespace {
template <typename F> F next(const char *name) { return (F)dlsym(RTLD_NEXT, name); }
} // namespace

extern "C" __attribute__((noinline)) FILE *fopen(const char *path, const char *mode) {
    static const auto real = next<FILE *(*)(const char *, const char *)>("fopen");
    if (!sweep::gLibraryFiles || !sweep::fromLibrary(__builtin_return_address(0)) || !path || !mode)
        return real(path, mode);
    const bool update = strchr(mode, '+') != nullptr;
    int how;
    switch (mode[0]) {
    case 'r': how = update ? O_RDWR : O_RDONLY; break;
    case 'w': how = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': how = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return real(path, mode);
    }
    const char *cookieMode = mode[0] == 'r' ? (update ? "r+" : "r") : mode[0] == 'w' ? (update ? "w+" : "w")
                                                                                    : (update ? "a+" : "a");
    return sweep::openCounting(path, how, cookieMode, true);
}

extern "C" __attribute__((noinline)) ssize_t write(int fd, const void *bytes, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    if (sweep::fromLibrary(__builtin_return_address(0)) && sweep::failNow(sweep::Fault::Write)) {
        errno = EIO;
        return -1;
    }
    return real(fd, bytes, size);
}

extern "C" __attribute__((noinline)) ssize_t read(int fd, void *bytes, size_t size) {
    static const auto real = next<ssize_t (*)(int, void *, size_t)>("read");
    if (sweep::fromLibrary(__builtin_return_address(0)) && sweep::failNow(sweep::Fault::Read)) {
        errno = EIO;
        return -1;
    }
    return real(fd, bytes, size);
}

extern "C" __attribute__((noinline)) off64_t lseek64(int fd, off64_t offset, int whence) {
    static const auto real = next<off64_t (*)(int, off64_t, int)>("lseek64");
    if (sweep::fromLibrary(__builtin_return_address(0)) && sweep::failNow(sweep::Fault::Seek)) {
        errno = EIO;
        return -1;
    }
    return real(fd, offset, whence);
}
