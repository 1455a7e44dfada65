// Timers of the queues and their clock. A timer is a record, not a posted
// message: a thread's peek finds a due timer of its own only when nothing
// else waits, and taking it starts the next period, so periods that passed
// unserved give one WM_TIMER. The clock is the monotonic clock unless a
// test set its own, which moves only when the test moves it.
#include <atomic>
#include <chrono>

#include "core/wncore.h"

namespace wn {

namespace {
// The classic bounds of a period.
constexpr uint32_t kMinPeriodMs = 10;
constexpr uint32_t kMaxPeriodMs = 0x7FFFFFFF;

struct Timer {
    uintptr_t window;    // 0: a timer of the thread without a window
    uintptr_t id;
    uint32_t thread;     // whose queue it belongs to
    uint32_t period;
    WnTimerProc proc;
    uint64_t due;
    uint64_t order;      // setting order, for timers due at the same time
};

// Guarded by the layer lock.
std::vector<Timer> &timers() {
    static std::vector<Timer> list;
    return list;
}
std::vector<WnTimerProc> &procedures() {
    static std::vector<WnTimerProc> list;
    return list;
}
uintptr_t nextThreadTimerId = 1;
uint64_t nextOrder = 0;

std::atomic<bool> testClock{false};
std::atomic<uint64_t> testNow{0};

uint64_t realNow() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}   // namespace

uint64_t clockNow() { return testClock.load(std::memory_order_acquire) ? testNow.load(std::memory_order_acquire) : realNow(); }

bool timerTake(WnWindow filter, bool remove, WnMessage *msg) {
    Guard g(wnLock());
    uint32_t me = currentThread();
    uint64_t now = clockNow();
    Timer *best = nullptr;
    for (Timer &t : timers()) {
        if (t.thread != me || t.due > now) continue;
        if (filter && (!t.window || !windowMatches(filter, (WnWindow)t.window))) continue;
        if (!best || t.due < best->due || (t.due == best->due && t.order < best->order)) best = &t;
    }
    if (!best) return false;
    if (msg) *msg = WnMessage{(WnWindow)best->window, WN_WM_TIMER, best->id, (WnLParam)(intptr_t)best->proc, (uint32_t)now, cursorGet()};
    if (remove) best->due = now + best->period;
    return true;
}

int timerWaitMs(int cap) {
    // The test clock moves only through its hooks, which wake the waiters.
    if (testClock.load(std::memory_order_acquire)) return cap;
    Guard g(wnLock());
    uint32_t me = currentThread();
    uint64_t now = clockNow();
    int wait = cap;
    for (const Timer &t : timers())
        if (t.thread == me && t.due > now) wait = (int)std::min<uint64_t>((uint64_t)wait, t.due - now);
    return wait;
}

void timersDrop(uintptr_t window) {
    Guard g(wnLock());
    auto &list = timers();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Timer &t) { return t.window == window; }), list.end());
}

bool timerProcKnown(WnTimerProc proc) {
    Guard g(wnLock());
    auto &list = procedures();
    return std::find(list.begin(), list.end(), proc) != list.end();
}

}   // namespace wn

using namespace wn;

extern "C" {

uintptr_t WnSetTimer(WnWindow window, uintptr_t id, uint32_t elapseMs, WnTimerProc procedure) {
    uint32_t period = std::clamp(elapseMs, kMinPeriodMs, kMaxPeriodMs);
    uint32_t thread;
    uintptr_t answer;
    {
        Guard g(wnLock());
        Timer *found = nullptr;
        if (window) {
            Window *w = windowGet(window);
            if (!w || w->stock) {
                WnSetLastError(1400);
                return 0;
            }
            thread = w->thread;
            for (Timer &t : timers())
                if (t.window == (uintptr_t)window && t.id == id) found = &t;
            answer = id ? id : 1;
        } else {
            thread = currentThread();
            for (Timer &t : timers())
                if (!t.window && id && t.id == id && t.thread == thread) found = &t;
            if (!found) {
                // A fresh id, never one a live timer without a window has.
                for (;;) {
                    id = nextThreadTimerId++;
                    if (!nextThreadTimerId) nextThreadTimerId = 1;
                    bool used = false;
                    for (const Timer &t : timers()) used = used || (!t.window && t.id == id);
                    if (id && !used) break;
                }
            }
            answer = id;
        }
        if (procedure && !timerProcKnown(procedure)) procedures().push_back(procedure);
        uint64_t due = clockNow() + period;
        if (found) {
            found->period = period, found->proc = procedure, found->due = due;
        } else {
            timers().push_back(Timer{(uintptr_t)window, id, thread, period, procedure, due, nextOrder++});
        }
    }
    // The owner works out its wait again.
    wakeThread(thread);
    return answer;
}

int WnKillTimer(WnWindow window, uintptr_t id) {
    Guard g(wnLock());
    uint32_t me = currentThread();
    auto &list = timers();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->window == (uintptr_t)window && it->id == id && (window || it->thread == me)) {
            list.erase(it);
            return 1;
        }
    return 0;
}

uint32_t WnGetTickCount(void) { return (uint32_t)clockNow(); }

void WnTestSetClock(uint32_t ms) {
    testNow.store(ms, std::memory_order_release);
    testClock.store(true, std::memory_order_release);
    WnWakeWaiters();
}

void WnTestAdvanceClock(uint32_t ms) {
    {
        Guard g(wnLock());
        uint64_t base = testClock.load(std::memory_order_acquire) ? testNow.load(std::memory_order_acquire) : realNow();
        testNow.store(base + ms, std::memory_order_release);
        testClock.store(true, std::memory_order_release);
    }
    WnWakeWaiters();
}

void WnTestRealClock(void) {
    testClock.store(false, std::memory_order_release);
    WnWakeWaiters();
}

}   // extern "C"
