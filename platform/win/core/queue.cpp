// Per-thread message queues: posted messages, sends from other threads,
// the quit flag, paint messages made when nothing else waits, and the
// layer's wait, which serves sends (and Qt's events on the GUI thread)
// while it waits.
#include <atomic>
#include <chrono>
#include <map>

#include "core/wncore.h"

namespace wn {

namespace {
// Guards the map alone. The contents of each queue are guarded by that queue's own mutex.
std::mutex &queueMapLock() {
    static std::mutex m;
    return m;
}
std::map<uint32_t, std::shared_ptr<Queue>> &queueMap() {
    static std::map<uint32_t, std::shared_ptr<Queue>> map;
    return map;
}
// These are the layer's own thread numbers, not the system's. They start at 1 because 0 in
// threadId means that none has been given yet.
std::atomic<uint32_t> nextThreadId{1};
thread_local uint32_t threadId = 0;
thread_local std::shared_ptr<Queue> threadQueue;

std::mutex &guiTaskLock() {
    static std::mutex m;
    return m;
}
std::deque<std::function<void()>> &guiTasks() {
    static std::deque<std::function<void()>> tasks;
    return tasks;
}

// Written by setBackend before backendSet becomes true, so code should check that flag before
// using it.
Backend &backendStore() {
    static Backend b;
    return b;
}
std::atomic<bool> backendSet{false};
std::atomic<uint32_t> guiThreadId{0};
const auto startTime = std::chrono::steady_clock::now();

// Only 0 and 0 together mean no limit; a first of 0x200 with a last of 0 matches nothing.
bool inRange(uint32_t message, uint32_t first, uint32_t last) {
    if (first == 0 && last == 0) return true;
    return message >= first && message <= last;
}

}   // namespace

// A null filter matches everything. Otherwise the parent chain is climbed until the filter is met
// or a parent's handle no longer resolves. This takes the layer lock, so peekOnce calls it only
// after leaving the queue lock.
bool windowMatches(WnWindow filter, WnWindow w) {
    if (!filter) return true;
    if (filter == w) return true;
    // Messages of the filter window's descendants match too.
    Guard g(wnLock());
    Window *rec = windowGet(w);
    while (rec && rec->parent) {
        if ((WnWindow)rec->parent == filter) return true;
        rec = windowGet((WnWindow)rec->parent);
    }
    return false;
}

namespace {
// A paint message for a visible window of this thread with an update pending.
bool findPaint(WnWindow filter, WnMessage *msg) {
    // The message is made up on the spot and the update mark is left set, so the same window is
    // found again until its update is cleared elsewhere.
    Guard g(wnLock());
    uint32_t me = currentThread();
    for (uintptr_t h : windowsOfThread(me)) {
        Window *w = windowGet((WnWindow)h);
        if (!w || !w->hasUpdate || !w->visible) continue;
        if (!windowMatches(filter, (WnWindow)h)) continue;
        *msg = WnMessage{(WnWindow)h, WN_WM_PAINT, 0, 0, messageTime(), cursorGet()};
        return true;
    }
    return false;
}
}   // namespace

uint32_t currentThread() {
    if (!threadId) threadId = nextThreadId++;
    return threadId;
}

// Creates the queue on first request from any thread, so messages posted to a thread before it
// first asks for its queue are kept for it.
std::shared_ptr<Queue> queueFor(uint32_t thread) {
    std::lock_guard<std::mutex> g(queueMapLock());
    auto &q = queueMap()[thread];
    if (!q) {
        q = std::make_shared<Queue>();
        q->thread = thread;
    }
    return q;
}

std::shared_ptr<Queue> currentQueue() {
    if (!threadQueue) threadQueue = queueFor(currentThread());
    return threadQueue;
}

uint32_t messageTime() {
    // Milliseconds since startTime, cut to 32 bits, so the value wraps after about 49.7 days.
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime).count();
}

// The count rises under the queue's mutex, so a waiter that noted an older count sees the change
// even if the notification came before it slept. The GUI thread waits in the backend's event
// processing and not on the condition variable, hence the extra wake. Callers must not hold q.m,
// which is not recursive.
static void wakeQueue(Queue &q) {
    {
        std::lock_guard<std::mutex> g(q.m);
        ++q.wakeCount;
    }
    q.cv.notify_all();
    if (q.thread == guiThreadId.load() && backendSet.load() && backendStore().wake) backendStore().wake();
}

void wakeThread(uint32_t thread) { wakeQueue(*queueFor(thread)); }

void postTo(uint32_t thread, const WnMessage &msg) {
    auto q = queueFor(thread);
    {
        std::lock_guard<std::mutex> g(q->m);
        q->posted.push_back(msg);
    }
    wakeQueue(*q);
}

// ---------------------------------------------------------------- backend

Backend &backend() { return backendStore(); }
bool haveBackend() { return backendSet.load(); }
void setBackend(const Backend &b, uint32_t gui) {
    backendStore() = b;
    guiThreadId = gui;
    // Set last, so that a thread that sees the flag also sees the stored backend and the GUI
    // thread's number.
    backendSet = true;
}
uint32_t guiThread() { return guiThreadId.load(); }
bool onGuiThread() { return backendSet.load() && currentThread() == guiThreadId.load(); }

// Without a backend the task is dropped. On the GUI thread it runs at once, ahead of tasks still
// queued; from another thread it is queued and the caller does not wait.
void guiRun(std::function<void()> task) {
    if (!haveBackend()) return;
    if (onGuiThread()) {
        task();
        return;
    }
    {
        std::lock_guard<std::mutex> g(guiTaskLock());
        guiTasks().push_back(std::move(task));
    }
    wakeThread(guiThread());
}

void runGuiTasks() {
    if (!onGuiThread()) return;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> g(guiTaskLock());
            if (guiTasks().empty()) return;
            // The task is moved out and run without the lock, so other threads can queue more work
            // meanwhile; the loop picks that up too.
            task = std::move(guiTasks().front());
            guiTasks().pop_front();
        }
        task();
    }
}

// Runs fn on the GUI thread and returns when it is finished; without a backend fn is not run at
// all. The caller must not hold wnLock, or a task that needs the lock could never finish.
void guiCall(const std::function<void()> &fn) {
    if (!haveBackend()) return;
    if (onGuiThread()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    uint32_t caller = currentThread();
    guiRun([fn, done, caller] {
        fn();
        // The release store pairs with the acquire load in the wait below, so the caller sees
        // everything fn wrote. The wake follows the store so that the woken caller finds the flag
        // set.
        done->store(true, std::memory_order_release);
        wakeThread(caller);
    });
    // Waits without a time limit but keeps serving sends; otherwise fn sending a message to a
    // window of the calling thread would leave both threads waiting for each other.
    WnWaitServing([](void *d) { return ((std::atomic<bool> *)d)->load(std::memory_order_acquire) ? 1 : 0; }, done.get(),
                  0xFFFFFFFFu);
}

// ---------------------------------------------------------------- sends

WnResult callProc(WnWindow window, uint32_t message, WnWParam wp, WnLParam lp, bool sent) {
    // The procedure is copied under the lock and called after this function lets go of it, as it
    // may run long or wait for other threads. A window that is gone answers 0 and is not logged.
    WnWindowProc proc;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return 0;
        proc = w->proc;
    }
    messageLogAdd(window, message, wp, lp, sent);
    return proc ? proc(window, message, wp, lp) : WnDefWindowProc(window, message, wp, lp);
}

// Runs every send waiting for this thread and returns how many it served. The queue lock is
// dropped around the procedure, which may itself send, post or serve.
int serveSends() {
    auto q = currentQueue();
    int served = 0;
    for (;;) {
        SendRecord *rec;
        {
            std::lock_guard<std::mutex> g(q->m);
            if (q->sends.empty()) return served;
            rec = q->sends.front();
            q->sends.pop_front();
        }
        WnResult r = callProc(rec->window, rec->message, rec->wParam, rec->lParam, true);
        // The record lies on the sender's stack and may vanish as soon as done is seen. The shared
        // pointer is copied first so that the mutex and the wake below don't depend on the record.
        std::shared_ptr<Queue> sender = rec->sender;
        {
            std::lock_guard<std::mutex> g(sender->m);
            rec->result = r;
            rec->done = true;
        }
        wakeQueue(*sender);
        ++served;
    }
}

// Sleeps until the queue is woken or timeoutMs passes; serves Qt's events
// on the GUI thread.
static void waitWake(uint64_t seen, int timeoutMs) {
    // The caller takes seen with wakeMark before looking for work. Anything that arrives between
    // that look and this call has changed the count, so the wait ends at once instead of sleeping
    // through it.
    auto q = currentQueue();
    if (onGuiThread()) {
        {
            std::lock_guard<std::mutex> g(q->m);
            if (q->wakeCount != seen) return;
        }
        backend().processEvents(true, timeoutMs);
        return;
    }
    std::unique_lock<std::mutex> l(q->m);
    q->cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return q->wakeCount != seen; });
}

static uint64_t wakeMark() {
    auto q = currentQueue();
    std::lock_guard<std::mutex> g(q->m);
    return q->wakeCount;
}

// Does nothing off the GUI thread. Tasks are run a second time to catch those queued while events
// were being processed.
static void pumpGui() {
    if (!onGuiThread()) return;
    runGuiTasks();
    backend().processEvents(false, 0);
    runGuiTasks();
}

}   // namespace wn

using namespace wn;

extern "C" {

uint32_t WnGetCurrentThreadId(void) { return currentThread(); }

// A null window posts to the calling thread's own queue. A window that is gone answers 0, and
// nothing is queued.
int WnPostMessage(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    uint32_t thread;
    if (!window) {
        thread = currentThread();
    } else {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return 0;
        thread = w->thread;
    }
    postTo(thread, WnMessage{window, message, wParam, lParam, messageTime(), cursorGet()});
    return 1;
}

// The parameter hides the thread-local of the same name. A number without a queue gets one through
// queueFor, so only 0 is refused.
int WnPostThreadMessage(uint32_t threadId, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (!threadId) return 0;
    postTo(threadId, WnMessage{nullptr, message, wParam, lParam, messageTime(), cursorGet()});
    return 1;
}

void WnPostQuitMessage(int exitCode) {
    auto q = currentQueue();
    {
        std::lock_guard<std::mutex> g(q->m);
        // Quit is a flag and not a queued message, so peekOnce hands it out only after matching
        // posted messages. A second call before it is taken just replaces the code.
        q->quit = true;
        q->quitCode = exitCode;
    }
    wakeQueue(*q);
}

WnResult WnSendMessage(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    uint32_t thread;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return 0;
        thread = w->thread;
    }
    // A send within one thread is a plain call and passes by the queue, so it overtakes messages
    // posted earlier.
    if (thread == currentThread()) return callProc(window, message, wParam, lParam, true);
    struct {
        SendRecord rec;
    } cross;
    // The target's queue gets a pointer to this local record, so the function may return only when
    // the record is done or has been taken back out of that queue.
    cross.rec = SendRecord{window, message, wParam, lParam};
    cross.rec.sender = currentQueue();
    auto target = queueFor(thread);
    {
        std::lock_guard<std::mutex> g(target->m);
        target->sends.push_back(&cross.rec);
    }
    wakeQueue(*target);
    for (;;) {
        // Taken before done is tested, so an answer arriving just after the test still ends the
        // wait.
        uint64_t seen = wakeMark();
        {
            std::lock_guard<std::mutex> g(cross.rec.sender->m);
            if (cross.rec.done) return cross.rec.result;
        }
        // Serving here keeps two threads that send to each other from waiting forever.
        serveSends();
        pumpGui();
        // A window that went away while its owner had not served the send:
        // take the record back and answer 0.
        bool alive;
        {
            Guard g(wnLock());
            alive = windowGet(window) != nullptr;
        }
        // If the record is no longer in the queue, the target is already serving it and will still
        // write to it, so the loop goes on until done is set.
        if (!alive) {
            std::lock_guard<std::mutex> g(target->m);
            for (auto it = target->sends.begin(); it != target->sends.end(); ++it)
                if (*it == &cross.rec) {
                    target->sends.erase(it);
                    return 0;
                }
        }
        // The short limit makes the loop check again whether the window is alive, even when
        // nothing wakes this queue.
        waitWake(seen, 10);
    }
}

// Sets the order of retrieval: sends are served first, then come posted messages, quit, paint and
// timers. Answers 1 with a message or 0 without one; msg may be null when only the presence
// matters.
static int peekOnce(WnMessage *msg, WnWindow window, uint32_t first, uint32_t last, uint32_t remove) {
    serveSends();
    pumpGui();
    auto q = currentQueue();
    {
        std::lock_guard<std::mutex> g(q->m);
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (!inRange(it->message, first, last)) continue;
            // Messages posted to the thread itself have no window and are passed over when a
            // filter window is given.
            if (window && !it->window) continue;
            if (window && it->window != window) {
                // Descendant check needs the layer lock: leave the queue lock first.
                continue;
            }
            if (msg) *msg = *it;
            if (remove & WN_PM_REMOVE) q->posted.erase(it);
            return 1;
        }
    }
    if (window) {
        // Messages of descendants of the filter window.
        std::vector<WnMessage> copy;
        {
            std::lock_guard<std::mutex> g(q->m);
            // Works on a copy because windowMatches needs the layer lock. The message is then
            // found again by its contents under the queue lock, as iterators don't survive posts
            // made in between.
            copy.assign(q->posted.begin(), q->posted.end());
        }
        for (size_t i = 0; i < copy.size(); ++i) {
            if (!inRange(copy[i].message, first, last) || !copy[i].window || !windowMatches(window, copy[i].window)) continue;
            std::lock_guard<std::mutex> g(q->m);
            for (auto it = q->posted.begin(); it != q->posted.end(); ++it)
                if (it->window == copy[i].window && it->message == copy[i].message && it->wParam == copy[i].wParam &&
                    it->lParam == copy[i].lParam && it->time == copy[i].time) {
                    if (msg) *msg = *it;
                    if (remove & WN_PM_REMOVE) q->posted.erase(it);
                    return 1;
                }
        }
    }
    {
        std::lock_guard<std::mutex> g(q->m);
        // The message range applies to quit but the window filter does not, so a loop reading for
        // one window still gets it.
        if (q->quit && inRange(WN_WM_QUIT, first, last)) {
            if (msg) *msg = WnMessage{nullptr, WN_WM_QUIT, (WnWParam)q->quitCode, 0, messageTime(), cursorGet()};
            if (remove & WN_PM_REMOVE) q->quit = false;
            return 1;
        }
    }
    // WN_PM_REMOVE has no effect on paint, which goes on being reported while the window's update
    // is pending.
    if (inRange(WN_WM_PAINT, first, last)) {
        WnMessage paint;
        if (findPaint(window, &paint)) {
            if (msg) *msg = paint;
            return 1;
        }
    }
    // Timers last, like paint only when nothing else waits.
    if (inRange(WN_WM_TIMER, first, last) && timerTake(window, (remove & WN_PM_REMOVE) != 0, msg)) return 1;
    return 0;
}

// ---- parent notification: a button press is told to the window's
// ancestors when it is taken from the queue, before it is dispatched (as in
// the original, during the message's retrieval).
static void notifyPress(const WnMessage *msg) {
    if (msg->message == WN_WM_LBUTTONDOWN || msg->message == WN_WM_RBUTTONDOWN || msg->message == WN_WM_MBUTTONDOWN)
        parentNotify(msg->window, msg->message, msg->pt);
}
// ---- end of parent notification

int WnPeekMessage(WnMessage *msg, WnWindow window, uint32_t first, uint32_t last, uint32_t remove) {
    int r = peekOnce(msg, window, first, last, remove);
    // Only a press that is really taken is told, so one that is first peeked and then removed is
    // not told twice.
    if (r && msg && (remove & WN_PM_REMOVE)) notifyPress(msg);
    return r;
}

// Answers 0 for quit, 1 for other messages and -1 for a null msg, so a loop that merely tests for
// non-zero would run on after -1.
int WnGetMessage(WnMessage *msg, WnWindow window, uint32_t first, uint32_t last) {
    if (!msg) return -1;
    for (;;) {
        uint64_t seen = wakeMark();
        if (peekOnce(msg, window, first, last, WN_PM_REMOVE)) {
            notifyPress(msg);   // parent notification
            return msg->message == WN_WM_QUIT ? 0 : 1;
        }
        waitWake(seen, timerWaitMs(50));
    }
}

int WnWaitMessage(void) {
    uint64_t seen = wakeMark();
    // Only looks, so the message stays for the next peek or get.
    if (peekOnce(nullptr, nullptr, 0, 0, WN_PM_NOREMOVE)) return 1;
    for (;;) {
        waitWake(seen, timerWaitMs(50));
        // Any wake ends the wait, even one caused by a send that leaves no message behind. A
        // caller must therefore be ready to find nothing.
        if (wakeMark() != seen) break;
        if (peekOnce(nullptr, nullptr, 0, 0, WN_PM_NOREMOVE)) break;
    }
    serveSends();
    return 1;
}

WnResult WnDispatchMessage(const WnMessage *msg) {
    if (!msg) return 0;
    if (msg->message == WN_WM_TIMER && msg->lParam) {
        // The timer's procedure instead of the window's: only one a timer
        // was set with, never an address a posted message made up.
        auto proc = (WnTimerProc)msg->lParam;
        if (timerProcKnown(proc)) {
            messageLogAdd(msg->window, msg->message, msg->wParam, msg->lParam, false);
            proc(msg->window, WN_WM_TIMER, (uintptr_t)msg->wParam, msg->time);
            return 0;
        }
    }
    // A timer message whose procedure is not known falls through to here and goes to the window's
    // own procedure like any other.
    if (!msg->window) return 0;
    return callProc(msg->window, msg->message, msg->wParam, msg->lParam, false);
}

// Answers 1 once ready says so and 0 when the time is up. With a null ready it serves one round
// and answers 1. The test comes before the time check, so a timeout of 0 still serves and tests
// once.
int WnWaitServing(int (*ready)(void *), void *arg, uint32_t timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        uint64_t seen = wakeMark();
        serveSends();
        pumpGui();
        if (!ready || ready(arg)) return 1;
        int waitMs = 10;
        if (timeoutMs != 0xFFFFFFFFu) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (spent >= (long long)timeoutMs) return 0;
            // The wait is cut to the time left: with a limit of 25 and 18 ms spent it asks for 7
            // instead of 10.
            waitMs = (int)std::min<long long>(10, timeoutMs - spent);
        }
        waitWake(seen, timerWaitMs(waitMs));
    }
}

void WnWakeWaiters(void) {
    // The queues are collected under the map lock and woken after it is released, so that no wake,
    // including the backend's, runs while other threads are kept from looking up their queues.
    std::vector<std::shared_ptr<Queue>> all;
    {
        std::lock_guard<std::mutex> g(queueMapLock());
        for (auto &kv : queueMap()) all.push_back(kv.second);
    }
    for (auto &q : all) wakeQueue(*q);
}

}   // extern "C"
