// The kernel's thread layer: thread records kept in a hash table keyed by
// the thread handle; recursive locks; and the lock, signal, semaphore and
// thread-specific-data cells.
//
// The layer is serial unless a host asks for workers: with the
// multithreading module's thread control (0x520001) at 1 or more, a created
// thread is a real thread that starts at once and is waited for when joined.
// Otherwise a thread's function runs on the caller when it is joined. Locks,
// semaphores and signals block only while real threads run: a take waits
// for a lock that another thread holds, a claim for a semaphore that is not
// free, a wait for the signal. With no real thread there is nobody who
// could release them, so they behave as cells that never block.
//
// The service's state (the thread table, the number of live threads and the
// threads-exist flag) is made by RiSysThreadsStart and freed by
// RiSysThreadsEnd.
//
// Beside the created threads the layer keeps a team of helper threads for
// RiSysThreadTeamRun: started on the first run that asks for more than one
// thread with workers on, asleep between runs, made anew when the number of
// workers changes and joined by RiSysThreadsEnd. A helper counts as a real
// thread only while it runs its part of a run, so that between runs the
// kernel is as serial as it was.

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "quarn/rimemman.h"
#include "quarn/risysclock.h"
#include "quarn/risyshash.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "sysint.h"

// A thread handle: a cell from the runtime heap. Only its address matters.
struct RtThread {
    RtNat32 cell;
};

// A lock's or semaphore's blocking part: taken by one thread at a time
// (re-entrant for its holder), waited for by the others.
struct ThreadGate {
    std::mutex mutex;
    std::condition_variable changed;
    RtThreadId owner = 0; // meaningful while count > 0
    RtNat32 count = 0;    // hold count (a semaphore: claims outstanding)
};

// Plain locks, signals and semaphores: a cell that gives each object an
// identity, and what it blocks on.
struct RtThreadLock {
    RtNat32 cell;
    ThreadGate gate;
};
struct RtThreadSignal {
    RtNat32 cell;
    std::mutex mutex;
    std::condition_variable raised;
    unsigned long generation = 0; // raised so many times
};
struct RtThreadSemaphore {
    RtNat32 cell;
    ThreadGate gate;
};
// A thread-specific-data cell holds one pointer-sized value.
struct RtThreadSpecificData {
    void *value;
};

struct RtRecursiveLock {
    RtNat32 *cell;       // runtime-heap cell
    RtNat32 *secondCell; // runtime-heap cell
    void *buffer;        // optional, freed with the lock
    void *reserved[2];
    ThreadGate gate;
};

namespace {

constexpr RtNat32 THREAD_BUCKETS = 67;
constexpr RtThreadId MAIN_THREAD = 0;

constexpr RtControlId CONTROL_WORKERS = 0x520001u; // the multithreading module's thread control

struct ThreadRecord {
    ThreadRecord *link;
    void *datum;
    RtThreadFunction function;
    void *argument; // kept, not used
    RtNat32 reserved;
    RtThread *handle;
    RtNat32 number;       // live threads when it was made
    RtClockSet *clockSet; // profiling, or null
    RtThreadId id;        // the id the thread answers from RiThreadSelf
    bool running;         // a real thread, started at creation
    pthread_t system;     // while running
    void *stack;          // its kept stack while running, or null (the system's own)
};

struct ThreadState {
    RtHashTable *table;
    RtNat32 live; // also the number of the next thread
    RtThreadId mainId;
};

ThreadState *threads; // null while the system module is stopped
// Guards the thread table and the counts: threads may create and join
// threads of their own.
std::mutex tableMutex;
std::atomic<bool> threadsExist{false};
// Real threads started and not yet joined; locks block only while some run.
std::atomic<int> running{0};
std::atomic<RtThreadId> nextId{1};
thread_local constinit RtThreadId selfId = MAIN_THREAD;

bool realThreadsRun() { return running.load(std::memory_order_acquire) > 0; }

// ---- Kept thread stacks ----

// Created threads run on stacks the layer keeps between them: a render
// starts and joins its workers every frame, and the system's own cache
// keeps only a few of their stacks, mapping and unmapping the others each
// time (with their guard pages, and address-space changes that stop the
// other threads running). A kept stack is as large as the system's default
// with a guard page of the default size below it; it goes back to the pool
// when its thread is joined, and the pool is unmapped when the service ends.
constexpr int KEPT_STACKS = 64; // more joined at once are unmapped

struct StackPool {
    std::mutex mutex;
    void *free[KEPT_STACKS];
    int count = 0;
    size_t size = 0;  // usable bytes of each stack, above the guard
    size_t guard = 0; // bytes of the guard below it
};
StackPool stackPool;

// The default stack and guard sizes, read once (pool mutex held).
void stackSizes(StackPool &pool) {
    if (pool.size) return;
    pthread_attr_t attr;
    size_t size = 0, guard = 0;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_getguardsize(&attr, &guard);
        pthread_attr_destroy(&attr);
    }
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    if (size < (size_t)PTHREAD_STACK_MIN) size = (size_t)PTHREAD_STACK_MIN;
    pool.size = (size + page - 1) / page * page;
    pool.guard = (guard + page - 1) / page * page;
}

// A stack's base (its lowest usable byte) from the pool or newly mapped;
// null when none could be mapped.
void *takeStack() {
    StackPool &pool = stackPool;
    size_t size, guard;
    {
        std::lock_guard<std::mutex> hold(pool.mutex);
        stackSizes(pool);
        if (pool.count > 0) return pool.free[--pool.count];
        size = pool.size;
        guard = pool.guard;
    }
    void *block = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    if (guard && mprotect(block, guard, PROT_NONE) != 0) {
        munmap(block, guard + size);
        return nullptr;
    }
    return (char *)block + guard;
}

void unmapStack(void *stack, const StackPool &pool) { munmap((char *)stack - pool.guard, pool.guard + pool.size); }

// Keeps the stack of a thread that has been joined (or never started).
void keepStack(void *stack) {
    if (!stack) return;
    StackPool &pool = stackPool;
    {
        std::lock_guard<std::mutex> hold(pool.mutex);
        if (pool.count < KEPT_STACKS) {
            pool.free[pool.count++] = stack;
            return;
        }
    }
    unmapStack(stack, pool);
}

// Unmaps the kept stacks (no created thread runs).
void releaseStacks() {
    StackPool &pool = stackPool;
    std::lock_guard<std::mutex> hold(pool.mutex);
    while (pool.count > 0) unmapStack(pool.free[--pool.count], pool);
}

// Starts the record's thread on a kept stack, or on one of the system's
// when none can be had; false when the thread could not be started.
bool startThread(ThreadRecord *record, void *(*start)(void *)) {
    record->stack = takeStack();
    pthread_attr_t attr;
    bool own = record->stack && pthread_attr_init(&attr) == 0;
    if (own && pthread_attr_setstack(&attr, record->stack, stackPool.size) != 0) {
        pthread_attr_destroy(&attr);
        own = false;
    }
    if (!own) {
        keepStack(record->stack);
        record->stack = nullptr;
    }
    const int started = pthread_create(&record->system, own ? &attr : nullptr, start, record);
    if (own) pthread_attr_destroy(&attr);
    if (started == 0) return true;
    keepStack(record->stack);
    record->stack = nullptr;
    return false;
}

// Waits for the record's thread to end and keeps its stack.
void joinThread(ThreadRecord *record) {
    pthread_join(record->system, nullptr);
    keepStack(record->stack);
    record->stack = nullptr;
    running.fetch_sub(1, std::memory_order_acq_rel);
}

// ---- The helper team ----

// A run's parts: part(datum, 1 + k) for the helpers k below `used`, the
// caller running part 0 (and any parts beyond the helpers) itself. Each
// helper's part is claimed (claimed[k] set to the run's generation) by the
// helper or, once the caller has run its own parts, by the caller: a helper
// that wakes late (its processor busy with other work) finds its part run
// and the run over, instead of the caller waiting for it to wake.
struct Team {
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::atomic<unsigned long> generation{0}; // runs posted
    std::atomic<RtInt32> remaining{0};        // claimed parts of this run not yet done
    std::atomic<unsigned long> *claimed = nullptr; // per helper: the last run whose part was claimed
    bool stop = false;                        // under mutex
    RtInt32 size = 0;                         // helpers
    RtInt32 used = 0;                         // helpers the current run uses
    RtSysTeamPart part = nullptr;
    void *datum = nullptr;
    pthread_t *system = nullptr;
    RtThreadId *ids = nullptr;
};

struct Helper {
    Team *team;
    RtInt32 index; // 0 .. size - 1; runs part index + 1
};

Team *team;                // null until a run needs it
std::mutex teamRunMutex;   // one run at a time; guards `team`
bool teamBusy = false;     // a run is under way (under tableMutex)
thread_local constinit bool inTeam = false; // the caller is a helper

// Spins a little before sleeping: a run's parts follow one another closely.
constexpr int TEAM_SPINS = 4000;
// A helper that spun through TEAM_SPINS without a new run keeps watching for
// one this long, giving its processor to any other thread that wants it
// between looks, before it sleeps: a run posted to a sleeping helper can wait
// milliseconds for it (the processor it slept on may have been handed to
// others), far longer than the main thread's steps between a build's runs.
constexpr long TEAM_WATCH_NS = 1000000;

long monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000000000L + t.tv_nsec;
}

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes the team's mutex for a helper. The helpers that spun through a new
// run's start all take it at once, each for a few reads: a short spin on it
// lets them pass one after another without each going to sleep on it and
// being woken again.
constexpr int TEAM_LOCK_SPINS = 200;
void lockTeam(std::mutex &mutex) {
    for (int k = 0; k < TEAM_LOCK_SPINS; ++k) {
        if (mutex.try_lock()) return;
        spinPause();
    }
    mutex.lock();
}

void *helperStart(void *datum) {
    Helper *h = (Helper *)datum;
    Team *t = h->team;
    selfId = t->ids[h->index];
    inTeam = true;
    unsigned long seen = 0;
    for (;;) {
        for (int k = 0; k < TEAM_SPINS && t->generation.load(std::memory_order_acquire) == seen; ++k) spinPause();
        if (t->generation.load(std::memory_order_acquire) == seen) {
            const long until = monotonicNs() + TEAM_WATCH_NS;
            while (t->generation.load(std::memory_order_acquire) == seen && monotonicNs() < until) sched_yield();
        }
        RtSysTeamPart part;
        void *partDatum;
        bool mine;
        {
            lockTeam(t->mutex);
            std::unique_lock<std::mutex> hold(t->mutex, std::adopt_lock);
            t->wake.wait(hold, [&] { return t->stop || t->generation.load(std::memory_order_relaxed) != seen; });
            if (t->stop) break;
            seen = t->generation.load(std::memory_order_relaxed);
            part = t->part;
            partDatum = t->datum;
            mine = h->index < t->used;
        }
        if (!mine) continue;
        // The part is left alone when the caller took it (the run may be
        // over, and its datum gone).
        unsigned long last = t->claimed[h->index].load(std::memory_order_relaxed);
        if (last >= seen || !t->claimed[h->index].compare_exchange_strong(last, seen, std::memory_order_acq_rel))
            continue;
        part(partDatum, h->index + 1);
        running.fetch_sub(1, std::memory_order_acq_rel);
        if (t->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> hold(t->mutex);
            t->finished.notify_one();
        }
    }
    delete h;
    return nullptr;
}

// Stops and joins the team's helpers and frees it (teamRunMutex held).
void teamEnd() {
    if (!team) return;
    {
        std::lock_guard<std::mutex> hold(team->mutex);
        team->stop = true;
        team->wake.notify_all();
    }
    for (RtInt32 k = 0; k < team->size; ++k) pthread_join(team->system[k], nullptr);
    delete[] team->system;
    delete[] team->ids;
    delete[] team->claimed;
    delete team;
    team = nullptr;
}

// A child process has none of its parent's helpers: it forgets their team
// (kept reachable, not freed: its locks may be in any state) and makes one
// of its own when it needs one.
Team *forkedTeam;
void forgetTeamInChild() {
    if (team) forkedTeam = team;
    team = nullptr;
}

// A team of `size` helpers (teamRunMutex held); the one there when it has
// that size, else made anew. Null when no helper could be started.
Team *teamOf(RtInt32 size) {
    if (team && team->size == size) return team;
    teamEnd();
    static bool forkWatched = false;
    if (!forkWatched) forkWatched = pthread_atfork(nullptr, nullptr, forgetTeamInChild) == 0;
    Team *t = new (std::nothrow) Team;
    if (!t) return nullptr;
    t->system = new (std::nothrow) pthread_t[(size_t)size];
    t->ids = new (std::nothrow) RtThreadId[(size_t)size];
    t->claimed = new (std::nothrow) std::atomic<unsigned long>[(size_t)size];
    if (!t->system || !t->ids || !t->claimed) {
        delete[] t->system;
        delete[] t->ids;
        delete[] t->claimed;
        delete t;
        return nullptr;
    }
    for (RtInt32 k = 0; k < size; ++k) t->claimed[k].store(0, std::memory_order_relaxed);
    for (RtInt32 k = 0; k < size; ++k) {
        t->ids[k] = nextId.fetch_add(1, std::memory_order_relaxed);
        Helper *h = new (std::nothrow) Helper{t, k};
        if (!h || pthread_create(&t->system[k], nullptr, helperStart, h) != 0) {
            delete h;
            break;
        }
        t->size = k + 1;
    }
    if (t->size == 0) {
        delete[] t->system;
        delete[] t->ids;
        delete[] t->claimed;
        delete t;
        return nullptr;
    }
    team = t;
    return t;
}

// The team's helpers and the kept stacks go when the library does, should
// a host unload it without stopping the kernel.
struct TeamReaper {
    ~TeamReaper() {
        {
            std::lock_guard<std::mutex> hold(teamRunMutex);
            teamEnd();
        }
        releaseStacks();
    }
} teamReaper;

// The number of workers the host asked for (the multithreading module's
// thread control), 0 when it asked for none or the module is absent.
RtInt32 workersAsked() {
    // Asked only of a running module: a control of an absent one is reported.
    if (RiModuleIsInitialised(RI_ID_MODULE(CONTROL_WORKERS), 0) != RI_OK) return 0;
    RtData value;
    memset(&value, 0, sizeof value);
    if (RiControlGet(CONTROL_WORKERS, &value) != RI_OK || value.type != RI_TYPE_INT32) return 0;
    return value.u.i32 >= 1 ? value.u.i32 : 0;
}

void *threadStart(void *datum) {
    ThreadRecord *record = (ThreadRecord *)datum;
    selfId = record->id;
    record->function(record->datum);
    return nullptr;
}

// Takes the gate for the caller: waits while another thread holds it and
// real threads run (with none, nobody could let it go: it is taken over).
// With no real thread running only the caller can touch the gate (a thread
// it starts sees what it did), so the mutex is left alone.
void gateTake(ThreadGate &gate) {
    const RtThreadId self = selfId;
    if (!realThreadsRun()) {
        if (gate.count > 0 && gate.owner != self) gate.count = 0;
        gate.owner = self;
        gate.count++;
        return;
    }
    std::unique_lock<std::mutex> hold(gate.mutex);
    while (gate.count > 0 && gate.owner != self && realThreadsRun()) gate.changed.wait(hold);
    if (gate.count > 0 && gate.owner != self) gate.count = 0;
    gate.owner = self;
    gate.count++;
}

// Lets the gate go once; false when it is not held, or (unless any thread
// may let it go, as for a semaphore) when another thread holds it.
bool gateRelease(ThreadGate &gate, bool anyThread = false) {
    if (!realThreadsRun()) {
        if (gate.count == 0) return false;
        gate.count--;
        return true;
    }
    std::lock_guard<std::mutex> hold(gate.mutex);
    if (gate.count == 0) return false;
    if (!anyThread && gate.owner != selfId && realThreadsRun()) return false;
    if (--gate.count == 0) gate.changed.notify_all();
    return true;
}

// Lets go of every hold the caller has on the gate; answers how many.
RtNat32 gateReleaseAll(ThreadGate &gate) {
    std::lock_guard<std::mutex> hold(gate.mutex);
    if (gate.count == 0 || gate.owner != selfId) return 0;
    RtNat32 count = gate.count;
    gate.count = 0;
    gate.changed.notify_all();
    return count;
}

template <class T> T *makeCell(void *block) {
    if (!block) return nullptr;
    T *cell = new (block) T();
    cell->cell = 0;
    return cell;
}

uintptr_t keyOf(const RtThread *handle) { return (uintptr_t)handle; }

bool profilingOn() {
    RtData value;
    memset(&value, 0, sizeof value);
    return RiControlGet(RI_CONTROL_EXECUTE_PROFILE, &value) == RI_OK && value.u.n32 != 0;
}

// Finds or makes the clock set "thread <number>" with the thread user and
// kernel timers, and starts it; null when clocks are not available.
RtClockSet *startProfile(RtNat32 number) {
    char name[32];
    snprintf(name, sizeof name, "thread %u", number);
    RtClockSet *set = RiClockSetFind(name, nullptr);
    if (!set) return nullptr;
    RiClockSetAddTimer(set, RiClockTimerTemplate(RI_TIMER_THREAD_USER));
    RiClockSetAddTimer(set, RiClockTimerTemplate(RI_TIMER_THREAD_KERNEL));
    RiClockSetStart(set);
    return set;
}

void freeThread(ThreadRecord *record) {
    free(record->handle);
    RiDeallocate(record);
}

} // namespace

extern "C" {

// ---- Lifecycle -------------------------------------------------------------------

int RiSysThreadsExist(void) { return threads && threadsExist.load(std::memory_order_acquire); }

void RiSysThreadTeamRun(RtInt32 parts, RtSysTeamPart part, void *datum) {
    if (!part || parts <= 0) return;
    // Serial: with one part, without workers or the service, on a helper,
    // or beside another run.
    const RtInt32 workers = parts > 1 && threads && !inTeam ? workersAsked() : 0;
    std::unique_lock<std::mutex> run(teamRunMutex, std::defer_lock);
    Team *t = nullptr;
    if (workers > 1 && run.try_lock()) t = teamOf(workers - 1);
    if (!t) {
        for (RtInt32 k = 0; k < parts; ++k) part(datum, k);
        return;
    }
    const RtInt32 used = std::min(parts - 1, t->size);
    {
        std::lock_guard<std::mutex> hold(tableMutex);
        teamBusy = true;
        threadsExist.store(true, std::memory_order_release);
    }
    // Counted before they start, so that the locks they take already block.
    running.fetch_add(used, std::memory_order_acq_rel);
    t->remaining.store(used, std::memory_order_relaxed);
    unsigned long generation;
    {
        std::lock_guard<std::mutex> hold(t->mutex);
        t->part = part;
        t->datum = datum;
        t->used = used;
        generation = t->generation.fetch_add(1, std::memory_order_release) + 1;
        t->wake.notify_all();
    }
    part(datum, 0);
    for (RtInt32 k = used + 1; k < parts; ++k) part(datum, k);
    // The helpers' parts not begun yet are run here (a part that shares
    // out its work finds none left by now).
    for (RtInt32 k = 0; k < used; ++k) {
        unsigned long last = t->claimed[k].load(std::memory_order_relaxed);
        if (last >= generation || !t->claimed[k].compare_exchange_strong(last, generation, std::memory_order_acq_rel))
            continue;
        part(datum, k + 1);
        running.fetch_sub(1, std::memory_order_acq_rel);
        t->remaining.fetch_sub(1, std::memory_order_acq_rel);
    }
    for (int k = 0; k < TEAM_SPINS && t->remaining.load(std::memory_order_acquire) > 0; ++k) spinPause();
    if (t->remaining.load(std::memory_order_acquire) > 0) {
        std::unique_lock<std::mutex> hold(t->mutex);
        t->finished.wait(hold, [&] { return t->remaining.load(std::memory_order_acquire) == 0; });
    }
    std::lock_guard<std::mutex> hold(tableMutex);
    teamBusy = false;
    threadsExist.store(threads && threads->live > 0, std::memory_order_release);
}

RtStatus RiSysThreadsStart(void) {
    if (threads) return RI_OK;
    ThreadState *state = (ThreadState *)RiAllocate(sizeof(ThreadState));
    if (!state) return RI_ERR_NO_MEMORY;
    memset(state, 0, sizeof *state);
    state->table = RiHashTableCreate(THREAD_BUCKETS);
    if (!state->table) {
        RiDeallocate(state);
        return RI_ERR_NO_MEMORY;
    }
    state->live = 0;
    state->mainId = MAIN_THREAD;
    threads = state;
    return RI_OK;
}

// Threads never joined are freed without running their functions; real
// threads still running are waited for first, since their records go.
RtStatus RiSysThreadsEnd(void) {
    if (!threads) return RI_OK;
    {
        std::lock_guard<std::mutex> hold(teamRunMutex);
        teamEnd();
    }
    uintptr_t key;
    void *record;
    for (RtInt32 more = RiHashTableGetFirst(threads->table, &key, &record); more;
         more = RiHashTableGetNext(threads->table, &key, &record)) {
        if (!record) continue;
        ThreadRecord *r = (ThreadRecord *)record;
        if (r->running) joinThread(r);
        freeThread(r);
    }
    releaseStacks();
    RiHashTableDestroy(threads->table);
    RiDeallocate(threads);
    threads = nullptr;
    threadsExist.store(false, std::memory_order_release);
    return RI_OK;
}

// ---- Threads ---------------------------------------------------------------------

RtThread *RiThreadCreate(void *argument, void *datum, RtThreadFunction function) {
    if (!threads || !threads->table) return nullptr;
    // Asked before the table is held: the control goes through the kernel.
    const bool start = function && workersAsked() > 0;
    RtThread *handle = (RtThread *)malloc(sizeof(RtThread));
    ThreadRecord *record = (ThreadRecord *)RiAllocate(sizeof(ThreadRecord));
    if (!handle || !record) {
        free(handle);
        RiDeallocate(record);
        return nullptr;
    }
    handle->cell = 0;
    memset(record, 0, sizeof *record);
    record->datum = datum;
    record->function = function;
    record->argument = argument;
    record->handle = handle;
    record->id = nextId.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(tableMutex);
        record->number = threads->live;
        if (RiHashTableStoreRecord(threads->table, keyOf(handle), record) != RI_OK) {
            freeThread(record);
            return nullptr;
        }
        threads->live++;
        threadsExist.store(true, std::memory_order_release);
    }
    if (profilingOn()) record->clockSet = startProfile(record->number);
    if (start) {
        // Counted before it starts, so that the locks it takes already block.
        record->running = true;
        running.fetch_add(1, std::memory_order_acq_rel);
        if (!startThread(record, threadStart)) {
            running.fetch_sub(1, std::memory_order_acq_rel);
            record->running = false;
            record->function = nullptr; // not run: the join only forgets the record
            RiThreadJoin(handle, nullptr);
            return nullptr;
        }
    }
    return handle;
}

RtStatus RiThreadJoin(RtThread *thread, void **result) {
    if (!threads || !thread) return RI_ERR_BAD_ARG;
    ThreadRecord *record;
    {
        std::lock_guard<std::mutex> hold(tableMutex);
        record = (ThreadRecord *)RiHashTableExtractRecord(threads->table, keyOf(thread));
        if (!record) return RI_ERR_BAD_ARG;
        // The table has no removal; an empty entry marks the handle as
        // joined, so a second join (or a join from inside the function) is
        // refused.
        RiHashTableStoreRecord(threads->table, keyOf(thread), nullptr);
    }
    if (RtClockSet *set = record->clockSet) {
        RiClockSetStop(set);
        RiClockSetReport(set);
        RiClockSetReset(set);
    }
    if (result) *result = nullptr;
    if (record->running) {
        joinThread(record);
    } else if (record->function) {
        record->function(record->datum);
    }
    freeThread(record);
    // The function may have created and joined threads, or the system may
    // have stopped meanwhile.
    std::lock_guard<std::mutex> hold(tableMutex);
    if (threads) {
        if (threads->live) threads->live--;
        if (threads->live == 0) {
            RiHashTableReset(&threads->table, THREAD_BUCKETS);
            threadsExist.store(teamBusy, std::memory_order_release);
        }
    }
    return RI_OK;
}

RtThreadId RiThreadMain(void) { return threads ? threads->mainId : MAIN_THREAD; }
// Threads this layer started answer their own ids; every other thread is
// the main thread.
RtThreadId RiThreadSelf(void) { return selfId; }
// The workers the host asked for, or 1.
RtInt32 RiThreadProcessors(void) {
    RtInt32 workers = workersAsked();
    return workers > 0 ? workers : 1;
}

RtStatus RiThreadBegin(void) { return RI_OK; }
RtStatus RiThreadEnd(void) { return RI_OK; }
RtStatus RiThreadLockNameSet(RtThreadLock *, const char *) { return RI_OK; }

// A semaphore admits one holder at a time.
RtStatus RiThreadSemaphoreClaim(RtThreadSemaphore *semaphore) {
    if (semaphore) gateTake(semaphore->gate);
    return RI_OK;
}
RtStatus RiThreadSemaphoreRelease(RtThreadSemaphore *semaphore) {
    if (semaphore) gateRelease(semaphore->gate, true);
    return RI_OK;
}
void RiThreadExit(void *) {}

void RiThreadSignal(RtThreadSignal *signal) {
    if (!signal) return;
    std::lock_guard<std::mutex> hold(signal->mutex);
    signal->generation++;
    signal->raised.notify_all();
}

void RiThreadDebugLock(RtThreadLock *lock) {
    if (lock) gateTake(lock->gate);
}
void RiThreadDebugUnlock(RtThreadLock *lock) {
    if (lock) gateRelease(lock->gate);
}

// Lets the lock go, waits until the signal is raised and takes the lock
// again. With no real thread running nothing could raise it: no wait.
void RiThreadDebugWait(RtThreadSignal *signal, RtThreadLock *lock) {
    if (!signal || !realThreadsRun()) return;
    std::unique_lock<std::mutex> hold(signal->mutex);
    const unsigned long seen = signal->generation;
    // Let go only once the signal's own lock is held, so that a raise after
    // the lock is free cannot be missed.
    RtNat32 holds = lock ? gateReleaseAll(lock->gate) : 0;
    signal->raised.wait(hold, [&] { return signal->generation != seen || !realThreadsRun(); });
    hold.unlock();
    for (; holds > 0; holds--) gateTake(lock->gate);
}

// ---- Cells -----------------------------------------------------------------------

RtThreadLock *RiThreadLockCreate(void) { return makeCell<RtThreadLock>(malloc(sizeof(RtThreadLock))); }
RtStatus RiThreadLockDestroy(RtThreadLock *lock) {
    if (!lock) return RI_OK;
    lock->~RtThreadLock();
    free(lock);
    return RI_OK;
}

RtThreadSignal *RiThreadSignalCreate(void) { return makeCell<RtThreadSignal>(malloc(sizeof(RtThreadSignal))); }
RtStatus RiThreadSignalDestroy(RtThreadSignal *signal) {
    if (!signal) return RI_OK;
    signal->~RtThreadSignal();
    free(signal);
    return RI_OK;
}

RtThreadSemaphore *RiThreadSemaphoreCreate(void) {
    return makeCell<RtThreadSemaphore>(RiAllocate(sizeof(RtThreadSemaphore)));
}
RtStatus RiThreadSemaphoreDestroy(RtThreadSemaphore *semaphore) {
    if (!semaphore) return RI_OK;
    semaphore->~RtThreadSemaphore();
    RiDeallocate(semaphore);
    return RI_OK;
}

RtThreadSpecificData *RiThreadSpecificDataCreate(void) {
    RtThreadSpecificData *cell = (RtThreadSpecificData *)RiAllocate(sizeof(RtThreadSpecificData));
    if (cell) cell->value = nullptr;
    return cell;
}
RtStatus RiThreadSpecificDataDestroy(RtThreadSpecificData *cell) {
    RiDeallocate(cell);
    return RI_OK;
}

void *RiThreadDebugTSDSet(RtThreadSpecificData *cell, void *value) {
    if (!cell) return nullptr;
    cell->value = value;
    return value;
}

void *RiThreadDebugTSDGet(RtThreadSpecificData *cell) { return cell ? cell->value : nullptr; }

// ---- Recursive locks ---------------------------------------------------------------

RtRecursiveLock *RiThreadLockRecursiveCreate(void) {
    void *block = malloc(sizeof(RtRecursiveLock));
    if (!block) return nullptr;
    RtRecursiveLock *lock = new (block) RtRecursiveLock();
    lock->cell = (RtNat32 *)calloc(1, sizeof(RtNat32));
    lock->secondCell = (RtNat32 *)calloc(1, sizeof(RtNat32));
    if (!lock->cell || !lock->secondCell) {
        RiThreadLockRecursiveDestroy(lock);
        return nullptr;
    }
    return lock;
}

RtStatus RiThreadLockRecursiveDestroy(RtRecursiveLock *lock) {
    if (!lock) return RI_OK;
    free(lock->cell);
    free(lock->secondCell);
    free(lock->buffer);
    lock->~RtRecursiveLock();
    free(lock);
    return RI_OK;
}

// A take by the holder (or of a free lock) adds one to the hold count; a
// take of a lock another thread holds waits until it is let go.
RtStatus RiThreadLockRecursive(RtRecursiveLock *lock) {
    if (!lock) return RI_ERR_BAD_ARG;
    gateTake(lock->gate);
    return RI_OK;
}

RtStatus RiThreadUnlockRecursive(RtRecursiveLock *lock) {
    if (!lock || !gateRelease(lock->gate)) return RI_ERR_BAD_ARG;
    return RI_OK;
}

} // extern "C"
