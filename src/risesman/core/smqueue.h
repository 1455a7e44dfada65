// The render queue: requests to update session views, run at once in the
// caller while threaded rendering is off, else by the render thread.
#ifndef QUARN_SMQUEUE_H
#define QUARN_SMQUEUE_H

#include <atomic>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "quarn/risysref.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtSmThread;
struct RtSmMutex;
struct RtSmEvent;

struct RtRenderRequest {
    void *view; // the session view's instance record
    RtNat32 flags;
};

// Request flags the queue itself interprets (the low bits are the update
// method, read by the session view's update).
#define RI_RQ_SUPERSEDE 0x19u      // standard, active or automatic: replaces the view's earlier work
#define RI_RQ_REFRESH 0x2u         // removes nothing
#define RI_RQ_REDISPLAY 0x4u       // replaced by every later request of its view but a refresh
#define RI_RQ_DROP_MASK 0x1Du      // what a superseding request or a cancel removes
#define RI_RQ_FRONT 0x20000u       // queued ahead of every other request
#define RI_RQ_INTERRUPT 0x40000u   // stop the running render first; not stored
#define RI_RQ_CLEAR 0x80000u       // drop every queued request first; not stored
#define RI_RQ_KEPT 0x200000u       // a stop waits for this render instead of interrupting it
#define RI_RQ_SYNCHRONOUS 0x800000u // runs in the calling thread after the running render

// Queue flags.
#define RI_RQ_HELD 0x1u
#define RI_RQ_RENDERING 0x2u
#define RI_RQ_LOCKED 0x4u
#define RI_RQ_STOP 0x8u
#define RI_RQ_THREADING_OFF 0x20u

// The render-queue area. The render thread and the threads that push share
// it: the fields that are read outside the queue mutex are atomic.
struct RtRenderQueue {
    RtNat32 mainThread; // the thread that initialised the area; 0 while not initialised
    RtGenericReference *list; // the last node; the first request is the one after it (queue mutex)
    RtSmMutex *queueMutex;
    RtSmMutex *renderMutex;
    RtSmEvent *wake;
    std::atomic<RtSmThread *> thread;
    std::atomic<RtNat32> renderThread; // set by the render thread when it starts
    // The request the render thread took and has not finished. Set under the
    // queue mutex; the render thread clears it under the render mutex after
    // an uninterrupted render, a stopping thread under both.
    std::atomic<RtRenderRequest *> current;
    // A finished request, returned to the pool by the render thread the next
    // time it holds the queue mutex (the pool is only used under that mutex).
    RtRenderRequest *finished;
    RtFreeList *pool; // free list 0x170046
    RtInt32 holdCount; // main thread only
    RtInt32 lockNesting; // changed only by the thread that owns the queue mutex through it
    std::atomic<RtNat32> lockOwner; // that thread, 0 for none
    std::atomic<RtNat32> flags; // RI_RQ_HELD ... RI_RQ_THREADING_OFF
    RtStatus exitStatus; // the render thread's: 0, or 2 after a failed wait or release
};

// The update of a session view, run for each request; and the restart of a
// re-queued request, which clears the view record's pass word. Until the
// session views exist these are set by whoever drives the queue.
typedef RtStatus (*RtRenderQueueUpdateFunc)(void *view, RtNat32 flags);
typedef void (*RtRenderQueueRestartFunc)(void *view);

// The platform layer of the render queue: threads, mutexes owned recursively
// by the thread that waits for them (released only by their owner), and
// auto-reset events. Creators answer none on failure, the others 2.
typedef RtNat32 (*RtRenderThreadRoutine)(void *argument);

extern "C" {
RtStatus RiRenderQueueInitialise(RtRenderQueue *queue);
RtStatus RiRenderQueueTerminate(RtRenderQueue *queue);
RtStatus RiRenderQueuePush(void *view, RtNat32 flags);
RtStatus RiRenderQueueCancel(void *view);
RtStatus RiRenderQueueHold(RtNat32 holdFlags);
RtStatus RiRenderQueueRelease(void);
RtInt32 RiRenderQueueIsThreaded(void);
RtStatus RiRenderQueueActionBody(RtInt32 action, const RtData *argument);
RtInt32 RiApplicationGetThreadIDBody(void);
void RiRenderQueueSetUpdate(RtRenderQueueUpdateFunc update, RtRenderQueueRestartFunc restart);

// A thread started at once running routine(argument).
RtSmThread *RiRenderThreadCreate(RtRenderThreadRoutine routine, void *argument);
// Waits for the thread to end, stores its exit code (when exitCode is given)
// and frees the holder; 2 when it cannot wait (a null holder, or the thread
// itself), the holder then being freed without waiting.
RtStatus RiRenderThreadClose(RtSmThread *thread, RtNat32 *exitCode);
// Frees the holder without waiting; the thread runs on to its end.
RtStatus RiRenderThreadRelease(RtSmThread *thread);
RtSmMutex *RiMutexCreate(void);
RtStatus RiMutexDestroy(RtSmMutex *mutex);
RtStatus RiMutexLock(RtSmMutex *mutex);
RtStatus RiMutexUnlock(RtSmMutex *mutex);
RtSmEvent *RiEventCreate(void);
RtStatus RiEventDestroy(RtSmEvent *event);
RtStatus RiEventSet(RtSmEvent *event);
RtStatus RiEventWait(RtSmEvent *event);
// The calling thread's id: unique in the process while the thread lives, never 0.
RtNat32 RiThreadCurrentId(void);
}

#pragma GCC visibility pop

#endif
