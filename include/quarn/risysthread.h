/*
 * risysthread.h - the kernel's thread interface: threads, locks, semaphores,
 * signals, thread-specific data and per-module contexts.
 *
 * The interface is serial: a created thread's function runs on the calling
 * thread when the thread is joined, and no lock ever blocks.
 */
#ifndef QUARN_RISYSTHREAD_H
#define QUARN_RISYSTHREAD_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtRecursiveLock RtRecursiveLock;

/* Recursive locks: a record from the runtime heap; null when that fails. */
RI_API RtRecursiveLock *RiThreadLockRecursiveCreate(void);
RI_API RtStatus RiThreadLockRecursiveDestroy(RtRecursiveLock *lock);
RI_API RtStatus RiThreadLockRecursive(RtRecursiveLock *lock);
RI_API RtStatus RiThreadUnlockRecursive(RtRecursiveLock *lock);

RI_EXTERN_C_END

#endif
