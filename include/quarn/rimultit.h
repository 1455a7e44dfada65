/*
 * rimultit.h - the multithreading module (module 82, "rimultit"): the job
 * farm that renderers and the surface module use to spread the work of one
 * image region or one list of items.
 *
 * A caller describes its work as a job source (rows of an image region, the
 * elements of a list, or its own six functions), brackets one dispatch with
 * RiMultiThreadBegin / RiMultiThreadEnd and runs its jobs through the worker
 * functions. Workers exist only when a host asks for them (control 0x520001
 * at 1 or more: that many worker threads). Without them a dispatch is never
 * active and every job runs on the calling thread (RiMultiThreadDispatch runs
 * the worker entry once, with a null argument). With them, a dispatch whose
 * source has enough work is active: the calling thread becomes its main
 * thread, hands jobs to the workers and does on their behalf what only it
 * may do (driver output, text, interrupt checks, image files, progress),
 * which workers reach through the relay driver and the module's messages.
 *
 * The whole interface is also published as callback ids 0x520400 to
 * 0x520436 (and 0x520001 to 0x52000E for the relay functions), fetched with
 * RiCallBackGet. Queues, counted stacks and message channels are usable on
 * their own; while workers are asked for and threads run, a get from an
 * empty one (or a put into a full one) waits until another thread changes
 * it; otherwise it answers a failure, since no other thread could.
 */
#ifndef QUARN_RIMULTIT_H
#define QUARN_RIMULTIT_H

#include "quarn/ribase.h"
#include "quarn/risysthread.h"

RI_EXTERN_C_BEGIN

/* ---- Controls (RiControlSet / RiControlGet) ------------------------------------- */

#define RI_CONTROL_MT_THREADS 0x520001u     /* RtInt32, -1: workers (1 or more), or none */
#define RI_CONTROL_MT_QUEUE 0x520002u       /* RtNat32, 16: kept and reported */
#define RI_CONTROL_MT_MIN_ROWS 0x520003u    /* RtNat32, 4: least rows worth workers */
#define RI_CONTROL_MT_REGION_KIND 0x520004u /* RtEnum, 0: which region source renderers make */
#define RI_CONTROL_MT_POLL 0x520005u        /* RtNat32, 16: interrupt polls per relayed check */
#define RI_CONTROL_MT_RELAY 0x520006u       /* RtBoolean, 1: relay scan lines as an extended image */

/* Execute id answered with 2 (any other id: 0x20000012). */
#define RI_EXECUTE_MT 0x520001u

/* Free-list ids of the module: message records and queue nodes. */
#define RI_FREELIST_MT_MESSAGES 0x520001u
#define RI_FREELIST_MT_NODES 0x520002u

/* Progress ids the module reports. */
#define RI_PROGRESS_MT_BEGIN 0x520103u
#define RI_PROGRESS_MT_RESULT 0x520105u
#define RI_PROGRESS_MT_END 0x520109u

/* Kinds of messages; kinds 0 and above are results. */
#define RI_MT_MSG_REQUEST (-2)  /* a worker asks for a job */
#define RI_MT_MSG_FAILED (-3)   /* a worker failed */
#define RI_MT_MSG_STOP (-4)     /* stop / a worker stopped */
#define RI_MT_MSG_JOB (-5)      /* a job; also the kind a job function receives */
#define RI_MT_MSG_TEXT (-6)     /* text output */
#define RI_MT_MSG_POLL (-9)     /* interrupt poll */
#define RI_MT_MSG_READY (-10)   /* a worker is ready */
#define RI_MT_MSG_IMAGE_READ (-11)
#define RI_MT_MSG_REPLY (-12)
#define RI_MT_MSG_IMAGE_DESTROY (-13)

/* ---- Callback ids ----------------------------------------------------------------- */

#define RI_CALLBACK_MT_RUN_ONCE_PER_THREAD 0x520400u
#define RI_CALLBACK_MT_ONCE_DESTROY 0x520401u
#define RI_CALLBACK_MT_RUN_ONCE 0x520402u
#define RI_CALLBACK_MT_ONCE_RESET 0x520403u
#define RI_CALLBACK_MT_ONCE_CREATE 0x520404u
#define RI_CALLBACK_MT_JOB_SOURCE_HAS_WORK 0x520405u
#define RI_CALLBACK_MT_NO_OPERATION 0x520406u
#define RI_CALLBACK_MT_JOB_SOURCE_GET_DATA 0x520407u
#define RI_CALLBACK_MT_JOB_SOURCE_IS_EMPTY 0x520408u
#define RI_CALLBACK_MT_JOB_SOURCE_NEXT 0x520409u
#define RI_CALLBACK_MT_JOB_SOURCE_RESET 0x52040Au
#define RI_CALLBACK_MT_JOB_SOURCE_DESTROY 0x52040Bu
#define RI_CALLBACK_MT_LIST_JOBS_CREATE 0x52040Cu
#define RI_CALLBACK_MT_REGION_JOBS_CREATE 0x52040Du
#define RI_CALLBACK_MT_REGION_JOBS_CREATE_ALT 0x52040Eu
#define RI_CALLBACK_MT_JOB_SOURCE_CREATE 0x52040Fu
#define RI_CALLBACK_MT_IS_ACTIVE 0x520410u
#define RI_CALLBACK_MT_SEND_TO_WORKERS 0x520411u
#define RI_CALLBACK_MT_RECEIVE_FROM_WORKERS 0x520412u
#define RI_CALLBACK_MT_SEND_TO_MAIN 0x520413u
#define RI_CALLBACK_MT_RECEIVE_FROM_MAIN 0x520414u
#define RI_CALLBACK_MT_IS_ACTIVE_2 0x520415u
#define RI_CALLBACK_MT_WORKERS_STARTED 0x520416u
#define RI_CALLBACK_MT_DRAIN 0x520417u
#define RI_CALLBACK_MT_END 0x520418u
#define RI_CALLBACK_MT_BEGIN 0x520419u
#define RI_CALLBACK_MT_REQUEST_JOB_AND_PASS 0x52041Au
#define RI_CALLBACK_MT_REQUEST_JOB 0x52041Bu
#define RI_CALLBACK_MT_WORKER_RUN 0x52041Cu
#define RI_CALLBACK_MT_WORKER_END 0x52041Du
#define RI_CALLBACK_MT_WORKER_BEGIN 0x52041Eu
#define RI_CALLBACK_MT_WORKER_STOPPED 0x52041Fu
#define RI_CALLBACK_MT_WORKER_STARTED 0x520420u
#define RI_CALLBACK_MT_DISPATCH 0x520421u
#define RI_CALLBACK_MT_WORKERS_STOP 0x520422u
#define RI_CALLBACK_MT_WORKERS_START 0x520423u
#define RI_CALLBACK_MT_WORKER_OUTPUT_SETUP 0x520424u
#define RI_CALLBACK_MT_SCAN_LINE_WRITE 0x520425u
#define RI_CALLBACK_MT_SCAN_LINE_SETUP 0x520426u
#define RI_CALLBACK_MT_IMAGE_DESTROY 0x520427u
#define RI_CALLBACK_MT_IMAGE_READ 0x520428u
#define RI_CALLBACK_MT_CHANNEL_RECEIVE 0x520429u
#define RI_CALLBACK_MT_CHANNEL_SEND 0x52042Au
#define RI_CALLBACK_MT_CHANNEL_DESTROY 0x52042Bu
#define RI_CALLBACK_MT_CHANNEL_CREATE 0x52042Cu
#define RI_CALLBACK_MT_FIFO_GET_COUNT 0x52042Du
#define RI_CALLBACK_MT_STACK_POP 0x52042Eu
#define RI_CALLBACK_MT_STACK_PUSH 0x52042Fu
#define RI_CALLBACK_MT_STACK_DESTROY 0x520430u
#define RI_CALLBACK_MT_STACK_CREATE 0x520431u
#define RI_CALLBACK_MT_QUEUE_GET_COUNT 0x520432u
#define RI_CALLBACK_MT_QUEUE_GET 0x520433u
#define RI_CALLBACK_MT_QUEUE_PUT 0x520434u
#define RI_CALLBACK_MT_QUEUE_DESTROY 0x520435u
#define RI_CALLBACK_MT_QUEUE_CREATE 0x520436u

/* Relay ids of the module (also answered by its callback handler). */
#define RI_CALLBACK_MT_RELAY_ONCE_CREATE 0x520001u
#define RI_CALLBACK_MT_RELAY_RUN_ONCE 0x520002u
#define RI_CALLBACK_MT_RELAY_ONCE_DESTROY 0x520003u
#define RI_CALLBACK_MT_RELAY_IMAGE_READ 0x52000Au
#define RI_CALLBACK_MT_RELAY_IS_ACTIVE 0x52000Bu
#define RI_CALLBACK_MT_RELAY_SCAN_LINE_WRITE 0x52000Cu
#define RI_CALLBACK_MT_RELAY_IS_ACTIVE_2 0x52000Du
#define RI_CALLBACK_MT_RELAY_IMAGE_DESTROY 0x52000Eu

/* ---- Types ------------------------------------------------------------------------ */

typedef struct RtMultiThreadJobSource RtMultiThreadJobSource;
typedef struct RtMultiThreadOnce RtMultiThreadOnce;
typedef struct RtMultiThreadQueue RtMultiThreadQueue;
typedef struct RtMultiThreadStack RtMultiThreadStack;
typedef struct RtMultiThreadChannel RtMultiThreadChannel;

/* A function run with a datum: run-once functions, a worker's initialise
 * function and its close function. */
typedef RtStatus (*RtMultiThreadFunc)(void *datum);
/* A job function (kind -5, the job's bytes, datum), a result function and a
 * drain function (message kind, payload or null, datum). */
typedef RtStatus (*RtMultiThreadJobFunc)(RtInt32 kind, void *job, void *datum);
/* A scan-line writer: (line, pixels). */
typedef RtStatus (*RtMultiThreadScanWriter)(RtInt32 line, void *data);
/* A worker entry has the thread layer's function shape; it runs with a null
 * argument, on each worker thread, or once on the calling thread without
 * workers. */
typedef RtThreadFunction RtMultiThreadWorkerEntry;

/* A job source's six functions, fetched from the source's getter by these
 * ids at creation (a getter may answer null for any of them). */
#define RI_MT_JOB_CREATE_DATA 0x520004u /* RtJobSourceCreateData */
#define RI_MT_JOB_FREE_DATA 0x520005u   /* RtJobSourceFreeData */
#define RI_MT_JOB_IS_EMPTY 0x520006u    /* RtJobSourceIsEmpty */
#define RI_MT_JOB_NEXT 0x520007u        /* RtJobSourceNext */
#define RI_MT_JOB_RESET 0x520008u       /* RtJobSourceReset */
#define RI_MT_JOB_HAS_WORK 0x520009u    /* RtJobSourceHasWork */

typedef RtFunc (*RtJobSourceGetter)(RtControlId id);
/* Makes the source's datum from a copy of the caller's data; a non-zero
 * status refuses the source (the free-data function then gets *datum). */
typedef RtStatus (*RtJobSourceCreateData)(const void *data, RtNat32 byteCount, void **datum);
typedef RtStatus (*RtJobSourceFreeData)(void *datum);
typedef RtInt32 (*RtJobSourceIsEmpty)(void *datum);
/* Points *job at the next job's bytes (owned by the datum, valid until the
 * next call on the source) and sets *byteCount; 2 when no job is left. */
typedef RtStatus (*RtJobSourceNext)(void *datum, void **job, RtNat32 *byteCount);
typedef RtStatus (*RtJobSourceReset)(void *datum);
typedef RtInt32 (*RtJobSourceHasWork)(void *datum);

/* A job of a region source: four unsigned bounds, rows first .. last. */
typedef struct RtMultiThreadRegion {
    RtNat32 x0, x1, y0, y1;
} RtMultiThreadRegion;

/* ---- The module -------------------------------------------------------------------- */

RI_API RtStatus RiEntryMultiThread(RtNat32 query, RtData *answer);

/* ---- Run-once records ---------------------------------------------------------------- */

/* Runs function (datum) - always while no dispatch is active - and answers
 * its status; 0 for a null function. */
RI_API RtStatus RiMultiThreadRunOncePerThread(RtMultiThreadFunc function, void *datum);
/* 0, or 2 when the record is not one made by RiMultiThreadOnceCreate. */
RI_API RtStatus RiMultiThreadOnceDestroy(RtMultiThreadOnce *once);
RI_API RtStatus RiMultiThreadRunOnce(RtMultiThreadOnce *once, RtMultiThreadFunc function, void *datum);
/* 0, or 2 for an unknown record. */
RI_API RtStatus RiMultiThreadOnceReset(RtMultiThreadOnce *once);
/* A new record (null when memory fails or the module is not running). */
RI_API RtMultiThreadOnce *RiMultiThreadOnceCreate(void);

/* ---- Job sources ------------------------------------------------------------------------ */

/* The has-enough-work flag (0 for null). */
RI_API RtInt32 RiMultiThreadJobSourceHasWork(RtMultiThreadJobSource *source);
/* Copies the source's data (its byte count; 16 bytes for a region, one
 * pointer for a list) to destination. With a null source the current
 * dispatch's source is used, and without one the current view's sub-image
 * (16 bytes); 2 (destination zeroed) when no view module answers. */
RI_API RtStatus RiMultiThreadJobSourceGetData(RtMultiThreadJobSource *source, void *destination);
/* The is-empty flag (1 for null). */
RI_API RtInt32 RiMultiThreadJobSourceIsEmpty(RtMultiThreadJobSource *source);
/* The next job: *job points at its bytes (owned by the source, valid until
 * the next call on it), *byteCount their number. 2 when no job is left or
 * for a null source (then *job is null and *byteCount 0). */
RI_API RtStatus RiMultiThreadJobSourceNext(void **job, RtNat32 *byteCount, RtMultiThreadJobSource *source);
RI_API RtStatus RiMultiThreadJobSourceReset(RtMultiThreadJobSource *source);
/* Frees the datum, the data copy and the source (null accepted). 0. */
RI_API RtStatus RiMultiThreadJobSourceDestroy(RtMultiThreadJobSource *source);
/* A source whose jobs are the elements of a circular generic-reference list
 * named by its last node (one pointer per job, in list order); a null list
 * gives a source without jobs. Null when memory fails. */
RI_API RtMultiThreadJobSource *RiMultiThreadListJobsCreate(void *list);
/* A source over the rows y0 .. y1 of the columns x0 .. x1: one job
 * (RtMultiThreadRegion) covering the whole region; no jobs when y1 < y0.
 * While a dispatch with workers shares it out, its jobs are bands of rows
 * (about eight per worker, at least one row each). It has enough work for
 * workers when it has at least control 0x520003 rows. Null when memory
 * fails. The two functions behave alike. */
RI_API RtMultiThreadJobSource *RiMultiThreadRegionJobsCreate(RtNat32 x0, RtNat32 x1, RtNat32 y0, RtNat32 y1);
RI_API RtMultiThreadJobSource *RiMultiThreadRegionJobsCreateAlt(RtNat32 x0, RtNat32 x1, RtNat32 y0, RtNat32 y1);
/* A source from a getter of the six functions and a copy of byteCount bytes
 * of data; null for a null getter (or data missing), when memory fails or
 * when its create-data function fails. */
RI_API RtMultiThreadJobSource *RiMultiThreadJobSourceCreate(RtJobSourceGetter getter, const void *data,
                                                          RtNat32 byteCount);

/* ---- Dispatch ------------------------------------------------------------------------------ */

/* Non-zero only while a dispatch with workers runs. */
RI_API RtInt32 RiMultiThreadIsActive(void);
/* Exchanges messages with workers over the dispatch's channels; with no
 * dispatch active there are none: 0x20000012 (diagnostic 1860). */
RI_API RtStatus RiMultiThreadSendToWorkers(RtInt32 kind, const void *data, RtNat32 byteCount);
RI_API RtStatus RiMultiThreadReceiveFromWorkers(RtInt32 *kind, void **buffer, RtNat32 *bufferSize);
RI_API RtStatus RiMultiThreadSendToMain(RtInt32 kind, const void *data, RtNat32 byteCount);
RI_API RtStatus RiMultiThreadReceiveFromMain(RtInt32 *kind, void **buffer, RtNat32 *bufferSize);
/* The workers-started flag (1 while the module is not running). */
RI_API RtInt32 RiMultiThreadWorkersStarted(void);
/* Receives every message the channel holds into *buffer (grown as needed,
 * see RiMultiThreadChannelReceive) and calls function (kind, payload or
 * null, datum) for each; the statuses ORed. */
RI_API RtStatus RiMultiThreadDrain(RtMultiThreadJobFunc function, void **buffer, RtNat32 *bufferSize,
                                   RtMultiThreadChannel *channel, void *datum);
/* Ends the dispatch: stops workers still running, frees the channels,
 * forgets its source, gives the kernel its progress callback back, clears
 * the run-once flags and reports progress 0x520109. */
RI_API RtStatus RiMultiThreadEnd(void);
/* Begins a dispatch over source (kept until RiMultiThreadEnd) and clears the
 * run-once flags; without workers (or a source without enough work) the
 * dispatch stays inactive. With them it reports progress 0x520103, makes
 * the relay driver (once), the channels and a progress callback that
 * forwards only on the main thread. 0, 0x20000006 when the channels cannot
 * be made, or 0x20000012 for a null source. */
RI_API RtStatus RiMultiThreadBegin(RtMultiThreadJobSource *source);
/* Ask for the next job from inside a job function on a worker (with
 * another pass over every job when the source runs dry); on the calling
 * thread there is nothing to ask: 0. */
RI_API RtStatus RiMultiThreadRequestJobAndPass(void);
RI_API RtStatus RiMultiThreadRequestJob(void);
/* Without workers: calls job function (-5, job, datum) for every job left in
 * the dispatch's source; the statuses ORed. On a worker: runs every job the
 * main thread sends until told to stop (a failing job, or an interrupt seen
 * by the relayed check, ends it early); its statuses ORed with the kernel's
 * status word. */
RI_API RtStatus RiMultiThreadWorkerRun(RtMultiThreadJobFunc jobFunction, void *datum);
/* Keeps status for the dispatch's answer; 0. On a worker: runs the close
 * function, reports the stop to the main thread, destroys the worker's
 * context copy and answers the close function's status. */
RI_API RtStatus RiMultiThreadWorkerEnd(RtMultiThreadFunc closeFunction, void *argument, RtStatus status);
/* On the calling (main) thread: 0 at once. On a worker: copies the context,
 * draws through the relay driver, runs the initialise function and reports
 * ready or failed to the main thread; answers the set-up's status. */
RI_API RtStatus RiMultiThreadWorkerBegin(RtMultiThreadFunc initialiseFunction, void *datum);
/* Flags of the calling worker: 0 on the main thread. */
RI_API RtInt32 RiMultiThreadWorkerStopped(void);
RI_API RtInt32 RiMultiThreadWorkerStarted(void);
/* Without workers: calls the worker entry once with a null argument and
 * answers the statuses its workers kept with RiMultiThreadWorkerEnd. With
 * them: hands out jobs and serves the workers' messages until the jobs are
 * done (0), a worker failed (its status), or an interrupt (0x40); results
 * go to resultFunction (kind, payload, datum). With control 0x520006 and
 * the relay set up it begins an extended image on the current driver over
 * the source's region (0x20000012 for an output setting without a pixel
 * layout). */
RI_API RtStatus RiMultiThreadDispatch(RtMultiThreadJobFunc resultFunction, void *datum);
RI_API RtStatus RiMultiThreadWorkersStop(void);
/* Keeps the worker entry; 0x20000012 for a null entry. With workers: starts
 * them and waits until each is ready, then hands out two jobs per worker;
 * a worker that cannot be made answers 2, one that failed its set-up its
 * status (every worker is then told to stop). */
RI_API RtStatus RiMultiThreadWorkersStart(RtMultiThreadWorkerEntry entry);
/* Keeps the renderer's output setting for a worker's relay; 0. */
RI_API RtStatus RiMultiThreadWorkerOutputSetup(RtEnum outputSetting);
/* Without an active dispatch: writer (line, data) and its status
 * (0x20000012 for a null writer). On the main thread of an active dispatch
 * whose extended image was begun (control 0x520006): the line goes through
 * the driver's extended image, and to the writer too when a screen buffer
 * was current at begin. */
RI_API RtStatus RiMultiThreadScanLineWrite(RtInt32 line, void *data, RtMultiThreadScanWriter writer);
/* Sets up the scan-line relay; 0. */
RI_API RtStatus RiMultiThreadScanLineSetup(RtNat32 bytesPerPixel, RtNat32 pixelsPerScanLine, RtNat32 scanLines);
/* On the main thread these call the driver module's image functions
 * directly: the image read (null when the driver module is absent), and the
 * destroy's status (2 when the driver module is absent). On a worker the
 * main thread does it for them. */
RI_API RtStatus RiMultiThreadImageDestroy(void *image);
RI_API void *RiMultiThreadImageRead(const char *name);

/* ---- Channels, queues and counted stacks ----------------------------------------------------- */
/* Queues and channels take their nodes and message records from the
 * module's free lists: destroy them before the module stops. */

/* Receives the oldest message (waiting for one while workers run): *kind
 * its kind; a payload is copied into
 * *buffer, which is grown with RiReallocate when *bufferSize is smaller
 * (the caller's buffer must come from RiAllocate; *bufferSize is updated).
 * 0x20000012 when the channel is empty, 0x20000006 when the buffer cannot
 * grow (the message is consumed). */
RI_API RtStatus RiMultiThreadChannelReceive(RtInt32 *kind, void **buffer, RtNat32 *bufferSize,
                                            RtMultiThreadChannel *channel);
/* Queues a message with a copy of byteCount bytes of data; 6 when no message
 * record can be had, 0x20000006 when the payload cannot be copied (the
 * message then goes without payload). */
RI_API RtStatus RiMultiThreadChannelSend(RtInt32 kind, const void *data, RtNat32 byteCount,
                                         RtMultiThreadChannel *channel);
/* Frees the channel with every message it still holds. */
RI_API RtStatus RiMultiThreadChannelDestroy(RtMultiThreadChannel *channel);
/* A new channel (the name is copied, up to 31 characters); null when memory
 * fails or the module is not running. */
RI_API RtMultiThreadChannel *RiMultiThreadChannelCreate(const char *name);

/* The number of values on the stack (0 for null). */
RI_API RtNat32 RiMultiThreadFifoGetCount(RtMultiThreadStack *stack);
/* 0; 0x20000012 for an empty stack with no thread to fill it (diagnostic
 * 1861) or a null argument. */
RI_API RtStatus RiMultiThreadStackPop(RtNat32 *value, RtMultiThreadStack *stack);
/* 0, 6 when no node can be had, 0x20000012 for a full stack with no thread
 * to empty it (diagnostic 1861) or a null stack. */
RI_API RtStatus RiMultiThreadStackPush(RtNat32 value, RtMultiThreadStack *stack);
RI_API RtStatus RiMultiThreadStackDestroy(RtMultiThreadStack *stack);
/* capacity 0: unbounded. Null when memory fails. */
RI_API RtMultiThreadStack *RiMultiThreadStackCreate(RtNat32 capacity);

RI_API RtNat32 RiMultiThreadQueueGetCount(RtMultiThreadQueue *queue);
/* 0; 0x20000012 for an empty queue with no thread to fill it (diagnostic
 * 1861) or a null argument. */
RI_API RtStatus RiMultiThreadQueueGet(void **item, RtMultiThreadQueue *queue);
/* 0, 6 when no node can be had, 0x20000012 for a full queue with no thread
 * to empty it (diagnostic 1861) or a null queue. */
RI_API RtStatus RiMultiThreadQueuePut(void *item, RtMultiThreadQueue *queue);
/* Frees the queue and its nodes (not the items). */
RI_API RtStatus RiMultiThreadQueueDestroy(RtMultiThreadQueue *queue);
/* capacity 0: unbounded. Null when memory fails or the module is not
 * running (the nodes come from the module's free list 0x520002). */
RI_API RtMultiThreadQueue *RiMultiThreadQueueCreate(RtNat32 capacity);

RI_EXTERN_C_END

#endif
