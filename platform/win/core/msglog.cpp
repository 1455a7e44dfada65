// The message log for tests: every call of a window procedure the layer
// makes for a send or a dispatch, in the order the calls start, from every
// thread. Bounded: past kMaxEntries calls are no longer recorded.
#include <atomic>
#include <cstring>

#include "core/wncore.h"

namespace wn {

namespace {
constexpr size_t kMaxEntries = 1u << 20;
std::atomic<bool> recording{false};
std::mutex &logLock() {
    static std::mutex m;
    return m;
}
std::vector<WnLoggedMessage> &entries() {
    static std::vector<WnLoggedMessage> list;
    return list;
}
}   // namespace

void messageLogAdd(WnWindow window, uint32_t message, WnWParam wp, WnLParam lp, bool sent) {
    if (!recording.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(logLock());
    if (!recording.load(std::memory_order_relaxed) || entries().size() >= kMaxEntries) return;
    entries().push_back(WnLoggedMessage{window, message, sent ? 1u : 0u, wp, lp});
}

}   // namespace wn

using namespace wn;

extern "C" {

void WnTestMessageLogStart(void) {
    std::lock_guard<std::mutex> g(logLock());
    entries().clear();
    recording.store(true, std::memory_order_release);
}

void WnTestMessageLogStop(void) {
    std::lock_guard<std::mutex> g(logLock());
    recording.store(false, std::memory_order_release);
}

int WnTestMessageLogGet(WnWindow window, WnLoggedMessage *out, int capacity) {
    std::lock_guard<std::mutex> g(logLock());
    int n = 0;
    for (const WnLoggedMessage &e : entries()) {
        if (window && e.window != window) continue;
        if (out && n < capacity) out[n] = e;
        ++n;
    }
    return n;
}

}   // extern "C"
