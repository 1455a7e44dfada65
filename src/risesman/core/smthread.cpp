// The render queue's platform layer: threads, mutexes and auto-reset events
// over std::thread, std::mutex and std::condition_variable. The mutexes
// behave as the system expects of its platform's: the thread that owns one may
// wait for it again (each wait needing its own release), and only the owner
// can release it. Every call answers 2 (creators: none) instead of throwing.

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "risesman/core/smqueue.h"

struct RtSmThread {
    std::thread thread;
    // The exit code outlives a holder freed without waiting.
    std::shared_ptr<std::atomic<RtNat32>> exitCode;
};

struct RtSmMutex {
    std::mutex lock;
    std::condition_variable freed;
    RtNat32 owner = 0; // thread id, 0 when not owned
    RtNat32 count = 0; // waits of the owner not yet released
};

struct RtSmEvent {
    std::mutex lock;
    std::condition_variable set;
    bool signalled = true; // created signalled
};

extern "C" {

RtNat32 RiThreadCurrentId(void) { return (RtNat32)gettid(); }

RtSmThread *RiRenderThreadCreate(RtRenderThreadRoutine routine, void *argument) {
    if (!routine) return nullptr;
    RtSmThread *t = new (std::nothrow) RtSmThread;
    if (!t) return nullptr;
    try {
        t->exitCode = std::make_shared<std::atomic<RtNat32>>(0u);
        t->thread = std::thread([routine, argument, code = t->exitCode] { code->store(routine(argument)); });
    } catch (const std::exception &) {
        delete t;
        return nullptr;
    }
    return t;
}

RtStatus RiRenderThreadClose(RtSmThread *t, RtNat32 *exitCode) {
    if (!t) return RI_FAILED_BIT;
    RtStatus status = RI_OK;
    if (t->thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot wait for its own end.
        t->thread.detach();
        status = RI_FAILED_BIT;
    } else {
        try {
            t->thread.join();
            if (exitCode) *exitCode = t->exitCode->load();
        } catch (const std::system_error &) {
            if (t->thread.joinable()) t->thread.detach();
            status = RI_FAILED_BIT;
        }
    }
    delete t;
    return status;
}

RtStatus RiRenderThreadRelease(RtSmThread *t) {
    if (!t) return RI_FAILED_BIT;
    if (t->thread.joinable()) t->thread.detach();
    delete t;
    return RI_OK;
}

RtSmMutex *RiMutexCreate(void) { return new (std::nothrow) RtSmMutex; }

RtStatus RiMutexDestroy(RtSmMutex *m) {
    if (!m) return RI_FAILED_BIT;
    delete m;
    return RI_OK;
}

RtStatus RiMutexLock(RtSmMutex *m) {
    if (!m) return RI_FAILED_BIT;
    const RtNat32 me = RiThreadCurrentId();
    try {
        std::unique_lock<std::mutex> guard(m->lock);
        if (m->owner != me) {
            m->freed.wait(guard, [m] { return m->count == 0; });
            m->owner = me;
        }
        ++m->count;
    } catch (const std::system_error &) {
        return RI_FAILED_BIT;
    }
    return RI_OK;
}

RtStatus RiMutexUnlock(RtSmMutex *m) {
    if (!m) return RI_FAILED_BIT;
    const RtNat32 me = RiThreadCurrentId();
    bool wake = false;
    try {
        std::lock_guard<std::mutex> guard(m->lock);
        if (m->owner != me || m->count == 0) return RI_FAILED_BIT;
        if (--m->count == 0) {
            m->owner = 0;
            wake = true;
        }
    } catch (const std::system_error &) {
        return RI_FAILED_BIT;
    }
    if (wake) m->freed.notify_one();
    return RI_OK;
}

RtSmEvent *RiEventCreate(void) { return new (std::nothrow) RtSmEvent; }

RtStatus RiEventDestroy(RtSmEvent *e) {
    if (!e) return RI_FAILED_BIT;
    delete e;
    return RI_OK;
}

RtStatus RiEventSet(RtSmEvent *e) {
    if (!e) return RI_FAILED_BIT;
    try {
        std::lock_guard<std::mutex> guard(e->lock);
        e->signalled = true;
    } catch (const std::system_error &) {
        return RI_FAILED_BIT;
    }
    e->set.notify_one();
    return RI_OK;
}

RtStatus RiEventWait(RtSmEvent *e) {
    if (!e) return RI_FAILED_BIT;
    try {
        std::unique_lock<std::mutex> guard(e->lock);
        e->set.wait(guard, [e] { return e->signalled; });
        e->signalled = false; // auto-reset: one set wakes one wait
    } catch (const std::system_error &) {
        return RI_FAILED_BIT;
    }
    return RI_OK;
}

} // extern "C"
