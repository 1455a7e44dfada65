// The render queue: requests to update session views, run at once in the
// caller while threaded rendering is off, else by the render thread.
#ifndef QUARN_SMQUEUE_H
#define QUARN_SMQUEUE_H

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

struct RtRenderQueue {
    RtNat32 mainThread; // 0 while not initialised
    RtGenericReference *list; // the last node; the first request is the one after it
    RtSmMutex *queueMutex;
    RtSmMutex *renderMutex;
    RtSmEvent *wake;
    RtSmThread *thread;
    RtNat32 renderThread;
    RtRenderRequest *current;
    RtFreeList *pool; // free list 0x170046
    RtInt32 holdCount;
    RtInt32 lockNesting;
    RtNat32 flags; // 0x1 held, 0x2 rendering, 0x4 queue mutex owned, 0x8 stop, 0x20 threading off
    RtStatus exitStatus;
};

// The update of a session view, run for each request; and the restart of a
// re-queued request, which clears the view record's pass word. Until the
// session views exist these are set by whoever drives the queue.
typedef RtStatus (*RtRenderQueueUpdateFunc)(void *view, RtNat32 flags);
typedef void (*RtRenderQueueRestartFunc)(void *view);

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
}

#pragma GCC visibility pop

#endif
