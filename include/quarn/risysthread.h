/*
 * risysthread.h - the kernel's thread interface: threads, locks, semaphores,
 * signals, thread-specific data and per-module contexts.
 *
 * The interface is serial unless a host asks for workers: a created
 * thread's function runs on the calling thread when the thread is joined,
 * and no lock ever blocks. With the multithreading module's thread control
 * (0x520001) set to 1 or more, a created thread is a real thread that starts
 * at once, and while such threads run, locks, semaphores and signals block.
 * Code written against it must not rely on a created thread running before
 * it is joined.
 */
#ifndef QUARN_RISYSTHREAD_H
#define QUARN_RISYSTHREAD_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* ---- Threads -------------------------------------------------------------------- */

typedef struct RtThread RtThread; /* thread handle */
typedef RtInt32 RtThreadId;       /* the main thread is 0 */
/* A thread's function; it runs with the datum given at creation. */
typedef void (*RtThreadFunction)(void *datum);

/* Records a thread: argument is kept but not used; function (may be null)
 * runs with datum when the thread is joined, or at once on a thread of its
 * own when workers are asked for (control 0x520001 at 1 or more; the join
 * then waits for it to finish). With execute profiling on
 * (control 0x1000C) the thread gets the clock set "thread %d" (its number)
 * with the thread user and kernel timers, started here. Null when memory
 * fails or the system module is not started. */
RI_API RtThread *RiThreadCreate(void *argument, void *datum, RtThreadFunction function);
/* Runs the thread's function (when it has one) on the caller, or waits for
 * a thread started at creation, reports its clock set when it has one,
 * frees the thread and its handle. *result (when
 * result is not null) is set to null. 0, or 0x20000012 for an unknown or
 * already joined handle. */
RI_API RtStatus RiThreadJoin(RtThread *thread, void **result);
/* The main thread's id (0) and the caller's: a thread started by
 * RiThreadCreate has an id of its own, any other thread is the main one. */
RI_API RtThreadId RiThreadMain(void);
RI_API RtThreadId RiThreadSelf(void);
/* Number of processors the kernel uses: the workers asked for with control
 * 0x520001, or 1. */
RI_API RtInt32 RiThreadProcessors(void);

/* ---- Locks, signals, semaphores and thread-specific data ------------------------ */

typedef struct RtThreadLock RtThreadLock;
typedef struct RtThreadSignal RtThreadSignal;
typedef struct RtThreadSemaphore RtThreadSemaphore;
typedef struct RtThreadSpecificData RtThreadSpecificData;

/* Plain locks and signals: cells from the runtime heap (null when it fails);
 * Destroy frees the cell (null accepted) and answers 0. */
RI_API RtThreadLock *RiThreadLockCreate(void);
RI_API RtStatus RiThreadLockDestroy(RtThreadLock *lock);
RI_API RtThreadSignal *RiThreadSignalCreate(void);
RI_API RtStatus RiThreadSignalDestroy(RtThreadSignal *signal);
/* Semaphores and thread-specific-data cells: from kernel memory (null when
 * it fails); Destroy frees the cell (null accepted) and answers 0. */
RI_API RtThreadSemaphore *RiThreadSemaphoreCreate(void);
RI_API RtStatus RiThreadSemaphoreDestroy(RtThreadSemaphore *semaphore);
RI_API RtThreadSpecificData *RiThreadSpecificDataCreate(void);
RI_API RtStatus RiThreadSpecificDataDestroy(RtThreadSpecificData *cell);
/* Stores value in the cell and answers it (null, nothing stored, for a null
 * cell); Get answers the stored value (null for a null cell). */
RI_API void *RiThreadDebugTSDSet(RtThreadSpecificData *cell, void *value);
RI_API void *RiThreadDebugTSDGet(RtThreadSpecificData *cell);

/* Operations with nothing to do; they answer 0. */
RI_API RtStatus RiThreadBegin(void);
RI_API RtStatus RiThreadEnd(void);
RI_API RtStatus RiThreadLockNameSet(RtThreadLock *lock, const char *name);
/* A semaphore admits one holder (re-entrant for it): a claim waits while
 * another thread holds it and real threads run; any thread may release it.
 * Both answer 0. */
RI_API RtStatus RiThreadSemaphoreClaim(RtThreadSemaphore *semaphore);
RI_API RtStatus RiThreadSemaphoreRelease(RtThreadSemaphore *semaphore);
/* No effect. */
RI_API void RiThreadExit(void *result);
/* Raises the signal: every thread waiting for it goes on. */
RI_API void RiThreadSignal(RtThreadSignal *signal);
/* Takes the lock (re-entrant for its holder; waits while another thread
 * holds it and real threads run) and lets it go. */
RI_API void RiThreadDebugLock(RtThreadLock *lock);
RI_API void RiThreadDebugUnlock(RtThreadLock *lock);
/* Lets the caller's holds on the lock go, waits for the signal to be
 * raised and takes them again; no wait while no real thread runs. */
RI_API void RiThreadDebugWait(RtThreadSignal *signal, RtThreadLock *lock);

/* ---- Recursive locks ------------------------------------------------------------- */

typedef struct RtRecursiveLock RtRecursiveLock;

/* Recursive locks: a record from the runtime heap; null when that fails.
 * Destroy frees it (null accepted) and answers 0. */
RI_API RtRecursiveLock *RiThreadLockRecursiveCreate(void);
RI_API RtStatus RiThreadLockRecursiveDestroy(RtRecursiveLock *lock);
/* Take: the caller becomes the owner and the hold count grows by one; a
 * take of a lock that another thread holds waits while real threads run.
 * Release: the count falls by one. 0, or 0x20000012 for a null lock or a
 * release of a lock not held (or held by another thread). */
RI_API RtStatus RiThreadLockRecursive(RtRecursiveLock *lock);
RI_API RtStatus RiThreadUnlockRecursive(RtRecursiveLock *lock);

/* ---- Per-module contexts ----------------------------------------------------------- */

/* Makes the record for a new context from record; stores it in *copy. */
typedef RtStatus (*RtContextCopyFunc)(void *record, void **copy);
/* Frees a record made by the copy callback. */
typedef RtStatus (*RtContextDestroyFunc)(void *record);
/* Kept with the registration for its module; the context service never calls it. */
typedef RtStatus (*RtContextMergeFunc)(void *record, void *copy);

/* Registers record as module id's context (ids 0 to 0xFFFF); registering an
 * id again replaces its record and callbacks in place. 0, 0x20000006 when
 * memory fails, 0x20000012 for an id above 0xFFFF, 0x20000082 when the
 * system module is not started. */
RI_API RtStatus RiContextRegister(RtModuleId id, void *record, RtContextCopyFunc copy, RtContextDestroyFunc destroy,
                                  RtContextMergeFunc merge);
/* The record registered under id; null when none is. On a thread other
 * than the main one that made a copy (RiContextCopy), the latest copy's
 * record for id (the registered one when the copy has none). */
RI_API void *RiContext(RtModuleId id);
/* Forgets id's registration (nothing for an id without one). 0. */
RI_API RtStatus RiContextUnregister(RtModuleId id);
/* Makes a context for the calling thread: a new table whose slots the copy
 * callbacks fill, in order of registration. The table is kept (a stack of
 * them per thread) until RiContextDestroy on that thread. Answers the OR of
 * the callbacks' statuses, 0x20000006 when the table cannot be had. */
RI_API RtStatus RiContextCopy(void);
/* Destroys the latest context made by RiContextCopy on the calling thread:
 * the destroy callbacks
 * run from the last registration to the first on its non-empty slots, then
 * the table is freed. Answers the OR of their statuses (0 when no copied
 * context exists). The registered records themselves are never destroyed. */
RI_API RtStatus RiContextDestroy(void);

RI_EXTERN_C_END

#endif
