// The render queue and the render thread. While threaded rendering is off a
// push runs the session view's update at once in the caller. Once it is on,
// the first push from the main thread starts the render thread, which takes
// the queued requests one at a time and runs each update holding the render
// mutex; the main thread cancels, holds and releases the queue around its
// changes and stops the running render through the interrupt flag.
//
// Locks: the queue mutex guards the list, the request pool and the taking of
// requests; the render mutex is held by whoever runs a queued render. The
// queue mutex is always taken first, and the render thread never waits for it
// while it holds the render mutex. A thread that stops the current request
// decides about it (and puts it back in the queue) while it holds both, so a
// request is never in the list and being rendered at the same time.

#include "risesman/core/smint.h"

namespace {

constexpr RtControlId REQUEST_POOL = 0x170046u;

// A request with the list node that queues it: re-queueing a stopped request
// moves this record back into the list and cannot fail.
struct QueueItem {
    RtRenderRequest request;
    RtGenericReference node;
};

std::atomic<RtRenderQueueUpdateFunc> updateFunc{nullptr};
std::atomic<RtRenderQueueRestartFunc> restartFunc{nullptr};

// The area, once initialised.
RtRenderQueue *area() {
    RtSessionManagerState *s = smState;
    return s && s->renderQueue.mainThread ? &s->renderQueue : nullptr;
}

bool onMainThread(const RtRenderQueue *q) { return RiThreadCurrentId() == q->mainThread; }
bool threadingOff(const RtRenderQueue *q) { return (q->flags.load() & RI_RQ_THREADING_OFF) != 0; }

QueueItem *itemOf(RtRenderRequest *r) { return reinterpret_cast<QueueItem *>(r); }

void freeRequest(RtRenderQueue *q, RtRenderRequest *r) {
    if (r && q->pool) RiFreeListDeallocate(q->pool, itemOf(r));
}

RtStatus runUpdate(void *view, RtNat32 flags) {
    RtRenderQueueUpdateFunc update = updateFunc.load();
    return update ? update(view, flags) : RI_ERR_BAD_ARG;
}

// ---- The request list (queue mutex held) ------------------------------------------

void enqueue(RtRenderQueue *q, RtRenderRequest *r) {
    QueueItem *item = itemOf(r);
    item->node.next = &item->node;
    item->node.datum = r;
    if (r->flags & RI_RQ_FRONT)
        q->list = RiGenericReferenceAppend(&item->node, q->list);
    else
        q->list = RiGenericReferenceAppend(q->list, &item->node);
}

// Drops the queued requests of the view (of every view for none) whose flags
// share a bit with the mask, or every queued request; the rest keep their order.
void drop(RtRenderQueue *q, const void *view, RtNat32 mask, bool every = false) {
    RtGenericReference *rest = q->list;
    RtGenericReference *kept = nullptr;
    q->list = nullptr;
    while (rest) {
        RtGenericReference *node = nullptr;
        rest = RiGenericReferenceRemove(rest, &node);
        RtRenderRequest *r = static_cast<RtRenderRequest *>(node->datum);
        if (every || ((!view || r->view == view) && (r->flags & mask)))
            freeRequest(q, r);
        else
            kept = RiGenericReferenceAppend(kept, node);
    }
    q->list = kept;
}

void dropEvery(RtRenderQueue *q) { drop(q, nullptr, 0, true); }

// The view's earlier work that a request with these flags replaces.
void dropReplaced(RtRenderQueue *q, const void *view, RtNat32 flags) {
    if (flags & RI_RQ_SUPERSEDE)
        drop(q, view, RI_RQ_DROP_MASK);
    else if (!(flags & RI_RQ_REFRESH))
        drop(q, view, RI_RQ_REDISPLAY);
}

// Puts the current request back in the queue (queue and render mutex held).
void requeue(RtRenderQueue *q, RtRenderRequest *r, bool restart) {
    void *view = r->view;
    dropReplaced(q, view, r->flags);
    r->flags &= ~(RI_RQ_INTERRUPT | RI_RQ_CLEAR);
    q->current.store(nullptr);
    enqueue(q, r);
    if (restart) {
        RtRenderQueueRestartFunc f = restartFunc.load();
        if (f) f(view);
    }
}

// ---- Locking the queue ----------------------------------------------------------------

// Nested locks of the thread that owns the queue mutex count; any other
// thread waits for the mutex.
RtStatus lockQueue(RtRenderQueue *q) {
    const RtNat32 me = RiThreadCurrentId();
    if ((q->flags.load() & RI_RQ_LOCKED) && q->lockOwner.load() == me) {
        ++q->lockNesting;
        return RI_OK;
    }
    if (RiMutexLock(q->queueMutex) != RI_OK) return RI_FAILED_BIT;
    q->lockOwner.store(me);
    q->lockNesting = 1;
    q->flags.fetch_or(RI_RQ_LOCKED);
    return RI_OK;
}

RtStatus unlockQueue(RtRenderQueue *q) {
    if (!(q->flags.load() & RI_RQ_LOCKED) || q->lockOwner.load() != RiThreadCurrentId()) return RI_OK;
    if (--q->lockNesting > 0) return RI_OK;
    q->lockNesting = 0;
    q->flags.fetch_and(~RI_RQ_LOCKED);
    q->lockOwner.store(0);
    return RiMutexUnlock(q->queueMutex) == RI_OK ? RI_OK : RI_FAILED_BIT;
}

// Waits for the running render to end (interrupting it unless told to wait)
// and, holding the render mutex, re-queues the current request when it is
// still current (its render was interrupted or has not begun). Queue locked.
RtStatus stopAndRequeue(RtRenderQueue *q, bool interrupt, bool requeueIt, bool restart, bool dropAll) {
    if (interrupt) RiSesmanInterruptSet(1);
    RtStatus status = RiMutexLock(q->renderMutex) == RI_OK ? RI_OK : RI_FAILED_BIT;
    if (status == RI_OK) {
        if (dropAll) dropEvery(q);
        RtRenderRequest *r = q->current.load();
        if (r && requeueIt) requeue(q, r, restart);
        if (RiMutexUnlock(q->renderMutex) != RI_OK) status = RI_FAILED_BIT;
    }
    if (interrupt) RiSesmanInterruptSet(0);
    return status;
}

// Stops the current request for a push.
RtStatus stopCurrent(RtRenderQueue *q) {
    RtRenderRequest *r = q->current.load();
    if (!r) return RI_OK;
    return stopAndRequeue(q, !(r->flags & RI_RQ_KEPT), true, false, false);
}

// ---- Making and destroying the queue ---------------------------------------------

RtNat32 renderThreadMain(void *argument);

RtStatus destroyQueue(RtRenderQueue *q) {
    RtStatus status = RI_OK;
    const RtNat32 me = RiThreadCurrentId();
    // A hold of the calling thread ends with the queue: its mutex is released
    // before the render thread is waited for, and before it is closed.
    if ((q->flags.load() & RI_RQ_LOCKED) && q->lockOwner.load() == me) {
        q->lockNesting = 0;
        q->flags.fetch_and(~RI_RQ_LOCKED);
        q->lockOwner.store(0);
        if (RiMutexUnlock(q->queueMutex) != RI_OK) status |= RI_FAILED_BIT;
    }
    if (me == q->mainThread) {
        q->holdCount = 0;
        q->flags.fetch_and(~RI_RQ_HELD);
    }
    if (RtSmThread *t = q->thread.exchange(nullptr)) {
        if (q->flags.load() & RI_RQ_STOP) {
            RiEventSet(q->wake);
            RtNat32 exitCode = 0;
            if (RiRenderThreadClose(t, &exitCode) != RI_OK) status |= RI_FAILED_BIT;
        } else {
            RiRenderThreadRelease(t);
        }
    }
    freeRequest(q, q->current.exchange(nullptr));
    freeRequest(q, q->finished);
    q->finished = nullptr;
    if (q->wake && RiEventDestroy(q->wake) != RI_OK) status |= RI_FAILED_BIT;
    if (q->queueMutex && RiMutexDestroy(q->queueMutex) != RI_OK) status |= RI_FAILED_BIT;
    if (q->renderMutex && RiMutexDestroy(q->renderMutex) != RI_OK) status |= RI_FAILED_BIT;
    q->wake = nullptr;
    q->queueMutex = nullptr;
    q->renderMutex = nullptr;
    if (q->pool) {
        dropEvery(q);
        if (RiFreeListDestroy(q->pool) & RI_FAILED_BIT) status |= RI_FAILED_BIT;
        q->pool = nullptr;
    }
    q->list = nullptr;
    q->renderThread.store(0);
    return status;
}

// The first threaded push of the main thread: the pool, the locks, the wake
// event and the render thread.
RtStatus createQueue(RtRenderQueue *q) {
    q->list = nullptr;
    q->current.store(nullptr);
    q->finished = nullptr;
    q->holdCount = 0;
    q->lockNesting = 0;
    q->lockOwner.store(0);
    q->flags.store(0);
    q->exitStatus = RI_OK;
    q->pool = RiFreeListCreate(REQUEST_POOL, sizeof(QueueItem));
    if (!q->pool) return RI_ERR_NO_MEMORY;
    q->queueMutex = RiMutexCreate();
    q->renderMutex = RiMutexCreate();
    q->wake = RiEventCreate();
    RtSmThread *t = q->queueMutex && q->renderMutex && q->wake ? RiRenderThreadCreate(renderThreadMain, q) : nullptr;
    if (!t) {
        destroyQueue(q);
        return RI_ERR_THREAD;
    }
    q->thread.store(t);
    return RI_OK;
}

// Stops threaded rendering: interrupts the running render, drops every
// queued request, ends the render thread and destroys the queue.
RtStatus shutDown(RtRenderQueue *q) {
    RiSesmanInterruptSet(1);
    RtStatus status = lockQueue(q);
    if (status == RI_OK) {
        if (RiMutexLock(q->renderMutex) == RI_OK) {
            if (RiMutexUnlock(q->renderMutex) != RI_OK) status |= RI_FAILED_BIT;
        } else {
            status |= RI_FAILED_BIT;
        }
        dropEvery(q);
        // Set before the render thread can look again: a request it took but
        // has not begun is not rendered.
        q->flags.fetch_or(RI_RQ_STOP);
        status |= unlockQueue(q);
    }
    RiSesmanInterruptSet(0);
    q->flags.fetch_or(RI_RQ_STOP);
    return status | destroyQueue(q);
}

// ---- The render thread ----------------------------------------------------------------

RtNat32 renderThreadMain(void *argument) {
    RtRenderQueue *q = static_cast<RtRenderQueue *>(argument);
    q->renderThread.store(RiThreadCurrentId());
    RtStatus exitStatus = RI_OK;
    bool failed = false;
    auto stopping = [q] { return (q->flags.load() & RI_RQ_STOP) != 0; };
    for (;;) {
        if (RiMutexLock(q->queueMutex) != RI_OK) {
            failed = true;
            break;
        }
        freeRequest(q, q->finished);
        q->finished = nullptr;
        bool end = false;
        while (!q->list) {
            if (stopping()) {
                end = true;
                break;
            }
            if (RiMutexUnlock(q->queueMutex) != RI_OK || RiEventWait(q->wake) != RI_OK) {
                failed = true;
                break;
            }
            if (RiMutexLock(q->queueMutex) != RI_OK) {
                failed = true;
                break;
            }
        }
        if (failed) break;
        if (end || stopping()) {
            if (RiMutexUnlock(q->queueMutex) != RI_OK) failed = true;
            break;
        }
        // An interrupted request that no one put back is given up.
        freeRequest(q, q->current.exchange(nullptr));
        RtGenericReference *node = nullptr;
        q->list = RiGenericReferenceRemove(q->list, &node);
        RtRenderRequest *r = static_cast<RtRenderRequest *>(node->datum);
        q->current.store(r);
        if (RiMutexUnlock(q->queueMutex) != RI_OK || RiMutexLock(q->renderMutex) != RI_OK) {
            failed = true;
            break;
        }
        // A thread that stopped the request before its render began has put
        // it back in the queue.
        if (q->current.load() == r && !stopping()) {
            q->flags.fetch_or(RI_RQ_RENDERING);
            const RtStatus status = runUpdate(r->view, r->flags);
            if (!(status & RI_INTERRUPTED)) {
                q->current.store(nullptr);
                q->finished = r;
            }
            q->flags.fetch_and(~RI_RQ_RENDERING);
        }
        if (RiMutexUnlock(q->renderMutex) != RI_OK) {
            failed = true;
            break;
        }
        if (stopping()) break;
    }
    if (failed) exitStatus = RI_FAILED_BIT;
    q->exitStatus = exitStatus;
    if (failed && !stopping()) destroyQueue(q);
    return exitStatus;
}

} // namespace

extern "C" {

void RiRenderQueueSetUpdate(RtRenderQueueUpdateFunc update, RtRenderQueueRestartFunc restart) {
    updateFunc.store(update);
    restartFunc.store(restart);
}

RtStatus RiRenderQueueInitialise(RtRenderQueue *q) {
    if (!q || q->mainThread) return RI_ERR_BAD_ARG;
    const RtNat32 id = RiThreadCurrentId();
    if (!id) return RI_ERR_BAD_ARG;
    q->list = nullptr;
    q->queueMutex = nullptr;
    q->renderMutex = nullptr;
    q->wake = nullptr;
    q->thread.store(nullptr);
    q->renderThread.store(0);
    q->current.store(nullptr);
    q->finished = nullptr;
    q->pool = nullptr;
    q->holdCount = 0;
    q->lockNesting = 0;
    q->lockOwner.store(0);
    q->flags.store(RI_RQ_THREADING_OFF);
    q->exitStatus = RI_OK;
    q->mainThread = id;
    return RI_OK;
}

RtStatus RiRenderQueueTerminate(RtRenderQueue *q) {
    if (!q || !q->mainThread) return RI_ERR_BAD_ARG;
    if (!q->thread.load()) return RI_OK;
    // The area goes whatever happens; a failed wait is still reported.
    return shutDown(q);
}

RtStatus RiRenderQueuePush(void *view, RtNat32 flags) {
    RtRenderQueue *q = area();
    if (!q || !updateFunc.load()) return RI_ERR_BAD_ARG;
    if (threadingOff(q)) return runUpdate(view, flags);
    if (onMainThread(q)) {
        if (!q->thread.load()) {
            const RtStatus made = createQueue(q);
            if (made != RI_OK) return made;
        }
    } else {
        flags |= RI_RQ_SYNCHRONOUS;
        if (!q->thread.load()) return runUpdate(view, flags);
    }
    RtStatus status = lockQueue(q);
    if (status != RI_OK) return status;
    if (flags & RI_RQ_INTERRUPT) {
        status |= stopCurrent(q);
        flags |= RI_RQ_FRONT;
    }
    if (flags & RI_RQ_CLEAR) dropEvery(q);
    if (flags & RI_RQ_SUPERSEDE) {
        RtRenderRequest *r = q->current.load();
        if (r && (!view || r->view == view)) status |= stopCurrent(q);
        drop(q, view, RI_RQ_DROP_MASK);
    } else if (!(flags & RI_RQ_REFRESH)) {
        drop(q, view, RI_RQ_REDISPLAY);
    }
    RtStatus result;
    if (flags & RI_RQ_SYNCHRONOUS) {
        if (RiMutexLock(q->renderMutex) != RI_OK || RiMutexUnlock(q->renderMutex) != RI_OK)
            status |= RI_FAILED_BIT;
        result = runUpdate(view, flags);
    } else if (QueueItem *item = static_cast<QueueItem *>(RiFreeListAllocate(q->pool))) {
        item->request.view = view;
        item->request.flags = flags & ~(RI_RQ_INTERRUPT | RI_RQ_CLEAR);
        enqueue(q, &item->request);
        result = RI_OK;
    } else {
        // Nothing was queued: the caller learns that its update will not run.
        result = RI_ERR_NO_MEMORY;
    }
    if (q->list) RiEventSet(q->wake);
    return result | (status & RI_FAILED_BIT) | unlockQueue(q);
}

RtStatus RiRenderQueueCancel(void *view) {
    RtRenderQueue *q = area();
    if (!q || !q->thread.load() || threadingOff(q)) return RI_OK;
    const RtStatus status = lockQueue(q);
    if (status != RI_OK) return status;
    if (view)
        drop(q, view, RI_RQ_DROP_MASK);
    else
        dropEvery(q);
    return unlockQueue(q);
}

RtStatus RiRenderQueueHold(RtNat32 holdFlags) {
    RtRenderQueue *q = area();
    if (!q || !onMainThread(q) || !q->thread.load() || threadingOff(q)) return RI_OK;
    ++q->holdCount;
    if (q->flags.load() & RI_RQ_HELD) return RI_OK;
    RtStatus status = lockQueue(q);
    if (status == RI_OK) {
        q->flags.fetch_or(RI_RQ_HELD);
        // A request taken but not yet rendered is decided under the render
        // mutex too, so that its render cannot begin meanwhile.
        if ((q->flags.load() & RI_RQ_RENDERING) || q->current.load()) {
            status = stopAndRequeue(q, !(holdFlags & 0x1), !(holdFlags & 0x4), (holdFlags & 0x8) != 0,
                                    (holdFlags & 0x2) != 0);
        } else if (holdFlags & 0x2) {
            dropEvery(q);
        }
    }
    if (status & RI_FAILED_BIT) {
        if (--q->holdCount <= 0) {
            q->holdCount = 0;
            q->flags.fetch_and(~RI_RQ_HELD);
            status |= unlockQueue(q);
        }
    }
    return status;
}

RtStatus RiRenderQueueRelease(void) {
    RtRenderQueue *q = area();
    if (!q || !onMainThread(q) || !q->thread.load() || threadingOff(q)) return RI_OK;
    if (!(q->flags.load() & RI_RQ_HELD) || q->holdCount <= 0) return RI_ERR_BAD_ARG;
    if (--q->holdCount > 0) return RI_OK;
    q->flags.fetch_and(~RI_RQ_HELD);
    return unlockQueue(q);
}

RtInt32 RiRenderQueueIsThreaded(void) {
    RtRenderQueue *q = area();
    return q && !threadingOff(q) ? 1 : 0;
}

RtStatus RiRenderQueueActionBody(RtInt32 action, const RtData *argument) {
    RtRenderQueue *q = area();
    if (!q) return RI_ERR_BAD_ARG;
    switch (action) {
    case 0:
        q->flags.fetch_and(~RI_RQ_THREADING_OFF);
        return RI_OK;
    case 1:
        if (threadingOff(q)) return RI_ERR_BAD_ARG;
        // The render thread cannot end itself from inside a render.
        if (q->renderThread.load() == RiThreadCurrentId()) return RI_ERR_BAD_ARG;
        q->flags.fetch_or(RI_RQ_THREADING_OFF);
        return q->thread.load() ? shutDown(q) : RI_OK;
    case 2:
        if (threadingOff(q)) return RI_ERR_BAD_ARG;
        return RiRenderQueueHold(argument ? argument->u.n32 : 0);
    case 3:
        if (threadingOff(q)) return RI_ERR_BAD_ARG;
        return RiRenderQueueRelease();
    case 4: {
        RiSesmanInterruptSet(1);
        // Without a render thread the render runs in a calling thread and
        // stops at its next interrupt check; the next progress begin clears
        // the flag.
        if (threadingOff(q) || !q->thread.load()) return RI_OK;
        RtStatus status = RI_OK;
        if (RiMutexLock(q->renderMutex) != RI_OK || RiMutexUnlock(q->renderMutex) != RI_OK)
            status = RI_FAILED_BIT;
        RiSesmanInterruptSet(0);
        return status;
    }
    default:
        return RI_ERR_BAD_ARG;
    }
}

RtInt32 RiApplicationGetThreadIDBody(void) {
    RtSessionManagerState *s = smState;
    if (!s) return 2;
    const RtNat32 me = RiThreadCurrentId();
    if (me == s->renderQueue.mainThread) return 0;
    if (me == s->renderQueue.renderThread.load()) return 1;
    return 2;
}

} // extern "C"
