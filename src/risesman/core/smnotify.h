// Notification of the application and progress: one notification callback
// for every message of the kernel to the application, the console handler,
// per-thread progress stacks and the kernel's progress callback.
#ifndef QUARN_SMNOTIFY_H
#define QUARN_SMNOTIFY_H

#include <atomic>
#include <stdarg.h>
#include <stddef.h>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include <mutex>

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

// A record of a progress stack (items of free list 0x170004).
struct RtProgressRecord {
    RtProgressRecord *parent; // the record below on the same stack
    RtInt32 depth;            // 0 for a bottom record
    RtNat32 owner;            // ends find records by it
    RtNat32 flags;            // the caller's bits, RI_PROGRESS_QUIET, RI_PROGRESS_FILE
    RtDouble value;           // current value, 0.0 at begin
    RtDouble scale;           // factor of new values, 1.0 at begin (0.0: unscaled)
    RtDouble share;           // share of the parent this record stands for, 0.0 at begin
    RtNat8 reserved[8];
    const void *name; // file progress: the file's name (the caller's text)
    void *file;       // file progress: the file
};

#define RI_PROGRESS_QUIET 0x10000u
#define RI_PROGRESS_FILE 0x1000000u

// Progress owners of the session manager's own progress.
#define RI_PROGRESS_OWNER_RENDER 0x170200u
#define RI_PROGRESS_OWNER_FILE 0x170300u
#define RI_PROGRESS_OWNER_RADIOSITY 0x170600u

// Thread classes of the progress stacks (RiApplicationGetThreadIDBody).
#define RI_THREAD_MAIN 0
#define RI_THREAD_RENDER 1
#define RI_THREAD_OTHER 2

// A session's notification record (part of the session's instance record).
struct RtSessionNotifyRecord {
    RtNotifyCallback callback; // the session's callback; the global one at creation, and after it every
                               // global one set until the session is given its own
    void *text;                // 1542-byte text buffer, current encoding, empty at creation
};

#define RI_SESSION_NOTIFY_TEXT_BYTES 1542

// The argument signatures of the messages (defined in notify.cpp).
struct RtSmSignatureTable;

struct RtSmNotifyState {
    RtInt32 started;
    std::atomic<RtNotifyCallback> callback; // the global callback; the console handler by default
    RtInt32 warnMissing;                    // the missing-message warning switch
    RtSmSignatureTable *signatures;         // signatures declared by RiSesmanMessageSignatureSet
    RtProgressRecord *stacks[3];            // per thread class: 0 main, 1 render, 2 other
    RtFreeList *pool;                       // free list 0x170004
    std::mutex *lock;               // progress lock: guards the pool and the stacks
    std::atomic<RtInt32> interrupt; // read by the render thread's interrupt checks
    RtFunc savedKernelProgress;     // (RtFunc)1 until taken over
};

// Argument signature letters, one per argument in order:
//   'd' int, 'u' unsigned int (any of %d %i %u %o %x %X %c, with h or hh)
//   'l' 64-bit integer (%ld %lld %lu %lx %zu %jd ...)
//   'f' double (%f %F %e %E %g %G %a %A, with l or nothing)
//   's' text in the current encoding (%s)
//   'p' pointer (%p, or a 64-bit integer conversion)
// A '*' width or precision takes an int argument of its own.

extern "C" {
RtInt32 RiSessionNotify(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, va_list arguments);
// RiSessionNotify with the arguments given directly.
RtInt32 RiSesmanNotify(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, ...);
RtInt32 RiSessionNotifyConsole(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtConstGString text,
                               RtData *reply, va_list arguments);
RtStatus RiSesmanNotifySetCallback(RtNotifyCallback *slot, RtNotifyCallback callback);
RtNotifyCallback RiSesmanNotifyGetCallback(RtNotifyCallback *slot);
RtStatus RiSessionNotifyRecordInit(RtSessionNotifyRecord *record);
RtStatus RiSessionNotifyRecordRelease(RtSessionNotifyRecord *record);
// 1 when every conversion of the text (current encoding) takes an argument
// of the signature in turn, 0 when the text cannot be formatted safely.
RtInt32 RiSesmanFormatFits(RtConstGString text, const char *signature);
// Trace of one typed argument to the trace sink; the Format form writes the
// traced line into a buffer and returns its length.
void RiMessageArgDebug(const RtData *argument);
RtInt32 RiMessageArgDebugFormat(const RtData *argument, char *buffer, size_t size);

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
// The kernel's progress callback (slot 0x1000C) while the session manager runs.
RtStatus RiSesmanKernelProgress(RtNat32 flags, const RtData *value);
}

// Made and freed with the notification area (notify.cpp).
RtSmSignatureTable *smSignatureTableCreate();
void smSignatureTableDestroy(RtSmSignatureTable *table);

#pragma GCC visibility pop

#endif
