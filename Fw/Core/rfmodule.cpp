// rfmodule.cpp - the library's module instance, set when the library is
// loaded, and the resource guard.
//
// At load the library reads its resources (the kit's "quarnfw.res" beside
// the executable; an empty module when the kit has none), stores that module
// as its instance and adds it to the window layer's resource chain, so that
// searches without a module also find the library's resources. At unload it
// leaves the chain and is freed.

#include "quarnfw/rfmodule.h"

#include <atomic>
#include <climits>
#include <string>

#include <unistd.h>

#include "quarnwincls.h"

namespace {

constexpr RtStatus ALREADY_SET = 16;

std::atomic<WnInstance> instance{nullptr};
// The module the library loaded for itself (freed at unload).
WnInstance ownModule = nullptr;

// The kit folder's resource file of the library.
std::string resourceFile() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string exe(path, (size_t)n);
    return exe.substr(0, exe.rfind('/') + 1) + "Sunmills/quarnfw.res";
}

__attribute__((constructor)) void libraryLoaded() {
    const std::string file = resourceFile();
    WnInstance module = file.empty() || access(file.c_str(), R_OK) != 0
                            ? nullptr
                            : WnLoadResourceModule(file.c_str(), nullptr);
    if (!module) module = WnLoadResourceModuleFromText("", 0, nullptr, nullptr);
    if (!module) return;
    ownModule = module;
    RfSetHINSTANCE(module);
    WnRegisterResourceModule(module);
}

__attribute__((destructor)) void libraryUnloaded() {
    if (!ownModule) return;
    WnUnregisterResourceModule(ownModule);
    WnFreeResourceModule(ownModule);
    ownModule = nullptr;
}

} // namespace

RtStatus RfSetHINSTANCE(WnInstance value) {
    WnInstance none = nullptr;
    return instance.compare_exchange_strong(none, value) ? RI_OK : ALREADY_SET;
}

WnInstance RfGetHINSTANCE(void) { return instance.load(); }

RcResourceGuard::RcResourceGuard() : saved(WcGetResourceHandle()) { WcSetResourceHandle(RfGetHINSTANCE()); }

RcResourceGuard::~RcResourceGuard() { WcSetResourceHandle(saved); }
