/*
 * mtint.h - internal interface between the files of the multithreading
 * module: the module record, the run-once record, the job source record and
 * the helpers the files share. Nothing here is part of the public interface.
 */
#ifndef QUARN_MTINT_H
#define QUARN_MTINT_H

#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/risysprogress.h"
#include "quarn/risysthread.h"

RI_EXTERN_C_BEGIN

struct RtMultiThreadOnce {
    RtMultiThreadOnce *next; // link of the module's list
    RtInt32 done;
    RtInt32 perThread; // a thread's own record, made with the context
};

struct RtMultiThreadJobSource {
    RtJobSourceCreateData createData;
    RtJobSourceFreeData freeData;
    RtJobSourceIsEmpty isEmpty;
    RtJobSourceNext next;
    RtJobSourceReset reset;
    RtJobSourceHasWork hasWork;
    void *data; // copy of the caller's data (RiAllocate), or null
    RtNat32 byteCount;
    void *datum; // made by createData
};

// A message record (from the module's free list 0x520001): kinds below 0 are
// protocol messages, 0 and above results.
struct MtMessage {
    RtInt32 kind;
    void *payload; // RiAllocate, or null
    RtNat32 length;
    RtNat32 capacity;
};

// A queue node (from the module's free list 0x520002).
struct MtQueueNode {
    MtQueueNode *link;
    void *item;
};

// The module record: one per kernel, registered as module 82's context.
// A copy made for another thread shares everything but its own run-once
// record and its worker flags.
struct MtState {
    MtState *origin; // the registered record (itself for the registered one)

    // Controls 0x520001 to 0x520006.
    RtInt32 threads;
    RtNat32 queueSize;
    RtNat32 minRows;
    RtEnum regionKind;
    RtNat32 poll;
    RtBoolean relay;

    RtNat32 *statusWord;    // the kernel's execute status word (control 0x10007)
    RtFreeList *messages;   // message records (free list 0x520001)
    RtFreeList *nodes;      // queue nodes (free list 0x520002)
    RtThreadLock *waitLock; // the module's three wait cells
    RtThreadSignal *waitPut;
    RtThreadSignal *waitGet;

    // Dispatch state.
    RtMultiThreadJobSource *source; // from RiMultiThreadBegin to RiMultiThreadEnd
    RtMultiThreadChannel *requests; // the three channels (only with workers)
    RtMultiThreadChannel *jobs;
    RtMultiThreadChannel *replies;
    RtInt32 active;
    RtInt32 workersStarted;
    RtNat32 workerCount;
    RtMultiThreadWorkerEntry entry;
    RtStatus workerStatus; // ORed statuses kept by RiMultiThreadWorkerEnd
    RtInt32 workerBegun;   // this thread is a worker that began
    RtInt32 workerStopped; // this thread is a worker that stopped
    RtEnum workerOutput;   // the output setting kept for a worker's relay

    // Scan-line relay.
    size_t bytesPerScanLine;
    RtNat32 pixelsPerScanLine;
    RtNat32 scanLines;
    RtEnum outputSetting; // renderer control 0xC000F at set-up (0 when absent)
    RtInt32 relaySetUp;
    RtInt32 relayWriting;

    RtNat32 pollCountdown;
    RtNat32 interruptBits; // the interrupt bits the main thread last saw (atomic)

    RtMultiThreadOnce *onceList;   // every run-once record
    RtMultiThreadOnce *threadOnce; // this thread's own record

    // A dispatch with workers (main thread's fields).
    RtDriver *relayDriver;           // made at the first such dispatch
    void *screenBuffer;              // the screen buffer current at begin
    RtProgressCallBack savedProgress; // the kernel's progress callback
    RtInt32 progressReplaced;
    RtFunc savedInterrupt; // the current driver's interrupt check at start
    RtFunc savedText;      // the current driver's text output at start
    RtThread **handles;    // worker threads
    RtNat32 created;       // threads made
    RtNat32 stopsSent;     // stop messages sent to workers
    RtNat32 stopped;       // stop reports received
    RtNat32 requestsReceived;
    RtNat32 jobsSent;
    RtInt32 passWanted; // a worker asked for another pass
    RtMultiThreadJobFunc resultFunction;
    void *resultDatum;
    double progressStep;
    double progressSum;
    RtImageLayout layout; // the extended image of the relay
    RtInt32 extBegun;
    void *receiveBuffer;
    RtNat32 receiveSize;

    // A worker's own fields (in its copy of the record).
    RtInt32 requested; // the running job function asked for the next job
};

// Diagnostic numbers of the module.
enum {
    MT_DIAG_NO_DISPATCH = 1860, // %s needs a dispatch with workers, and none is active
    MT_DIAG_WOULD_WAIT = 1861,  // the %s is %s; no other thread can change it
    MT_DIAG_NULL_ARG = 1862,    // %s was given no %s
    MT_DIAG_NOT_RUNNING = 1863  // the module is not running: %s refused
};

// The module record of the calling thread (null while the module is stopped).
MtState *riMtState(void);
// Diagnostics of the module (module 82).
RtStatus riMtNullArgument(const char *function, const char *argument);
RtStatus riMtNotRunning(const char *function);
RtStatus riMtWouldWait(const char *what, const char *state);
// Frees every run-once record of the list.
void riMtOnceFreeAll(MtState *state);
// Guards what threads of a dispatch share besides the queues: the module's
// free lists, the channels' spare buffers and the run-once list.
void riMtLock(void);
void riMtUnlock(void);
// True when a queue may wait for another thread: workers are asked for and
// threads exist.
int riMtWaitAllowed(void);
// The relayed interrupt check (the relay driver's 0x1A001A).
RtStatus riMtRelayCheckInterrupt(void);
// Receives one message (waiting for it while workers run): its kind, its
// payload copied into *buffer (grown as needed) and the payload's length
// (0 without payload).
RtStatus riMtChannelReceive(RtMultiThreadChannel *channel, RtInt32 *kind, void **buffer, RtNat32 *bufferSize,
                            RtNat32 *length);
// Cuts a region source's jobs for so many workers (0: one job over the
// whole region again) and starts its jobs over; other sources are left alone.
void riMtRegionShare(RtMultiThreadJobSource *source, RtNat32 workers);
// Sends a message that the other side waits for, trying again for a while
// when no message record or queue node can be had.
RtStatus riMtSendSure(RtInt32 kind, const void *data, RtNat32 byteCount, RtMultiThreadChannel *channel);
// Sends a message that wakes no receiver waiting on the channel: it is
// received, in its order, once a later message wakes the receiver. For
// messages the receiver need not see at once, from a sender whose later
// messages (a job's request, its stop) are sure to follow.
RtStatus riMtSendQuiet(RtInt32 kind, const void *data, RtNat32 byteCount, RtMultiThreadChannel *channel);
// The number of messages the channel holds.
RtNat32 riMtChannelCount(RtMultiThreadChannel *channel);
// Atomic access to words threads share.
RtNat32 riMtLoad(const RtNat32 *word);
void riMtOr(RtNat32 *word, RtNat32 bits);

RI_EXTERN_C_END

#endif
