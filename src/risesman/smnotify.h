// Notification of the application and progress: one notification callback
// for every message of the kernel to the application, the console handler,
// per-thread progress stacks and the kernel's progress callback.
#ifndef QUARN_SMNOTIFY_H
#define QUARN_SMNOTIFY_H

#include <atomic>
#include <stdarg.h>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include <mutex>

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtProgressRecord {
    RtProgressRecord *parent;
    RtInt32 depth;
    RtNat32 owner;
    RtNat32 flags;
    RtDouble value;
    RtDouble scale;
    RtDouble share;
    RtNat8 reserved[8];
    void *name;
    void *file;
};

#define RI_PROGRESS_QUIET 0x10000u
#define RI_PROGRESS_FILE 0x1000000u

struct RtSmNotifyState {
    RtInt32 started;
    RtNotifyCallback callback; // the global callback; the console handler by default
    RtInt32 warnMissing;       // the missing-message warning switch
    RtProgressRecord *stacks[3]; // per thread class: 0 main, 1 render, 2 other
    RtFreeList *pool;            // free list 0x170004
    std::mutex *lock; // progress lock (real: the render thread shares the pool)
    std::atomic<RtInt32> interrupt; // read by the render thread's interrupt checks
    RtFunc savedKernelProgress;     // (RtFunc)1 until taken over
};

extern "C" {
RtInt32 RiSessionNotify(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, va_list arguments);
// RiSessionNotify with the arguments given directly.
RtInt32 RiSesmanNotify(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, ...);
RtInt32 RiSessionNotifyConsole(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtConstGString text,
                               RtData *reply, va_list arguments);
RtStatus RiSesmanNotifySetCallback(RtNotifyCallback *slot, RtNotifyCallback callback);
RtNotifyCallback RiSesmanNotifyGetCallback(RtNotifyCallback *slot);
RtInt32 RiSesmanInterruptGet(void);
void RiSesmanInterruptSet(RtInt32 value);
RtStatus RiSesmanProgressInitialise(RtSmNotifyState *state);
RtStatus RiSesmanProgressTakeOver(void);
RtStatus RiSesmanProgressTerminate(RtSmNotifyState *state);
RtStatus RiSesmanProgressPurge(RtSmNotifyState *state);
RtStatus RiSesmanProgressBegin(RtEntity *session, RtNat32 owner, RtNat32 flags, RtInt32 extraMessage, ...);
RtStatus RiSesmanProgressValue(RtNat32 owner, RtDouble value, RtInt32 extraMessage, ...);
RtStatus RiSesmanProgressCount(RtNat32 owner, RtInt32 count, RtInt32 extraMessage, ...);
RtStatus RiSesmanProgressTick(RtNat32 owner, RtInt32 extraMessage, ...);
RtStatus RiSesmanProgressEnd(RtEntity *session, RtNat32 owner);
RtStatus RiSesmanProgressFileBegin(const void *name, RtInt32 marker, void *file, long size);
RtStatus RiSesmanProgressFileUpdate(long position, const void *text);
RtStatus RiSesmanProgressFileEnd(void);
RtStatus RiSesmanKernelProgress(RtNat32 flags, const RtData *value);
}

#pragma GCC visibility pop

#endif
