// memory.cpp - the faceter's module state and memory layer: the registry of
// item sizes of the faceter's free lists, the scratch block that stands in
// for them once kernel memory fails inside a call, the call bracket, the
// outcome report, and the per-thread copies of the state made while the
// surface module facets every surface primitive (execute 0xE0001).
#include <cstring>

#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "rifacet/facetint.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_FACETER;
constexpr RtNat32 FACET_ALL_EXECUTE = 0xE0001u;

// The one module-wide state. Thread copies made by threadCopy hang off the kernel's context, not
// off this pointer, so threadDestroy can compare against it and return a copy's items to its
// lists.
RtFacetState *g_state = nullptr;
// Set when the first item of a run comes from the scratch block.
RtInt32 g_scratchInUse = 0;

// Rounds up to a multiple of 8, so that every carve starts at a multiple of 8 from the start of
// the scratch block: 20 becomes 24, and 24 stays 24.
RtNat32 roundUp8(RtNat32 size) { return (size + 7u) & ~7u; }

// The item size recorded for a list: module registry, then the call
// registry when that is current, else the fallback size.
RtNat32 itemSizeOf(RtFacetMemory &m, RtFreeList *list) {
    // The size itself is stored as the record pointer, so a null result means "not recorded" and a
    // size of 0 cannot be told apart from a missing entry.
    void *rec = m.moduleRegistry ? RiHashTableExtractRecord(m.moduleRegistry, (uintptr_t)list) : nullptr;
    if (rec) return (RtNat32)(uintptr_t)rec;
    // Between calls `current` points at the module registry, which has just been searched; only
    // inside a bracket is there a second table to ask.
    if (m.current && m.current != &m.moduleRegistry && *m.current) {
        rec = RiHashTableExtractRecord(*m.current, (uintptr_t)list);
        if (rec) return (RtNat32)(uintptr_t)rec;
    }
    return m.fallbackSize;
}

// Records list with its size in the current registry; widens the fallback
// size when the record cannot be stored.
void record(RtFacetMemory &m, RtFreeList *list, RtNat32 size) {
    RtHashTable *table = m.current ? *m.current : nullptr;
    // The fallback keeps the largest size that could not be stored, so an item carved for an
    // unrecorded list is big enough for each of those lists. If storing fails for 48, then 112,
    // then 64 bytes, the fallback ends at 112.
    if (!table || RiHashTableStoreRecord(table, (uintptr_t)list, (void *)(uintptr_t)size) != 0) {
        if (size > m.fallbackSize) m.fallbackSize = size;
    }
}

// Bump allocation: items are never given back singly, and the space returns only when the bracket
// resets or frees the block. Null comes back for an unknown size (0), when no bracket holds a
// block, or when the rest of the block is too short.
void *scratchCarve(RtFacetMemory &m, RtNat32 size) {
    if (size == 0) return nullptr;
    size = roundUp8(size);
    if (!m.scratch) return nullptr;
    // The sum is taken in 64 bits so that a large size cannot wrap around and pass the test.
    if ((uint64_t)m.scratchUsed + size > RI_FACET_SCRATCH_SIZE) return nullptr;
    void *p = m.scratch + m.scratchUsed;
    m.scratchUsed += size;
    return p;
}

// Sets the memory bit in the kernel's run-state word, which RiFacetMemoryEnd later turns into the
// call's status, and arms the range check in RiFacetIsScratch.
void markExhausted(RtFacetMemory &m) {
    if (m.runState) *m.runState |= RI_RUN_STATE_MEMORY;
    g_scratchInUse = 1;
}

// Finds the kernel's execute-status word, through which exhaustion is signalled. The result is
// null when the control cannot be read or does not hold a pointer, so each user of runState tests
// it first.
RtNat32 *runStateWord() {
    RtData word;
    std::memset(&word, 0, sizeof word);
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        return static_cast<RtNat32 *>(word.u.ptr);
    return nullptr;
}

// ---- Per-thread copies ----

RtStatus threadCopy(void *record, void **copy) {
    if (!copy) return RI_FACET_REFUSED;
    *copy = nullptr;
    auto *running = static_cast<RtFacetState *>(record);
    if (!running) return RI_FACET_REFUSED;
    RtNat32 execute = 0;
    RiExecuteGet(&execute);
    // Outside the facet-all execute no copy is made: the same record is handed back, and its
    // isThreadCopy of 0 is what keeps threadDestroy from freeing it.
    if (execute != FACET_ALL_EXECUTE) {
        // Threads share the running state; the quadtree lists then lock.
        if (running->quad.quads) RiFreeListThreadSafetySet(running->quad.quads, 1);
        if (running->quad.edges) RiFreeListThreadSafetySet(running->quad.edges, 1);
        *copy = running;
        return 0;
    }
    auto *made = static_cast<RtFacetState *>(RiAllocate(sizeof(RtFacetState)));
    if (!made) return RI_FACET_NO_MEMORY;
    // A shallow copy: each pointer still refers to the running state's objects until it is
    // replaced, so whatever a thread must own has to be given its own block or list afterwards.
    std::memcpy(made, running, sizeof *made);
    made->isThreadCopy = 1;
    // Failures are gathered rather than returned at once, so the copy is handed out even when
    // parts are missing; those parts are null, which threadDestroy tests for in the lists.
    RtStatus status = 0;
    // Facet context: a new block, not busy.
    made->driver.context = static_cast<RtFacetContext *>(RiAllocate(sizeof(RtFacetContext)));
    if (made->driver.context) std::memset(made->driver.context, 0, sizeof(RtFacetContext));
    else status |= RI_FACET_NO_MEMORY;
    made->driver.busy = 0;
    // Facet references and surface vertices from child lists of the module's.
    made->output.refList = nullptr;
    if (running->output.refList) {
        made->output.refList = RiFreeListChildCreate(running->output.refList);
        if (made->output.refList) RiFreeListThreadSafetySet(made->output.refList, 1);
        else status |= RI_FACET_NO_MEMORY;
    }
    made->vertices.allocList = nullptr;
    made->vertices.current = made->vertices.saved = nullptr;
    if (running->vertices.moduleList) {
        // The size is passed explicitly, so no lookup of the parent is needed. It is recorded in
        // the state of the thread running this code, not in `made`.
        made->vertices.allocList =
            RiFacetFreeListChildCreate(running->vertices.moduleList, (RtNat32)sizeof(RtFacetSurfaceVertex));
        if (made->vertices.allocList) RiFreeListThreadSafetySet(made->vertices.allocList, 1);
        else status |= RI_FACET_NO_MEMORY;
    }
    // Own generator output block.
    made->generators.output = static_cast<RtFacetOutput *>(RiAllocate(sizeof(RtFacetOutput)));
    if (made->generators.output) std::memset(made->generators.output, 0, sizeof(RtFacetOutput));
    else status |= RI_FACET_NO_MEMORY;
    // Quadtree, coverage, segment and callback pools.
    status |= RiFacetQuadThreadSetUp(made);
    made->curve.pending = 0;
    made->curve.reserved = 0;
    *copy = made;
    return status;
}

RtStatus threadDestroy(void *record) {
    auto *copy = static_cast<RtFacetState *>(record);
    // The shared state must survive the end of a thread, so only a record marked as a copy goes
    // further.
    if (!copy || !copy->isThreadCopy || copy == g_state) return 0;
    RtStatus status = 0;
    status |= RiFacetQuadThreadRelease(copy);
    // Items go to the module's list before the child list is destroyed, because facets and
    // vertices made by the thread can outlive it. The other order would lose them with the child.
    if (copy->output.refList && copy->output.refList != g_state->output.refList) {
        status |= RiFreeListAppend(g_state->output.refList, copy->output.refList);
        status |= RiFreeListChildDestroy(copy->output.refList);
    }
    if (copy->vertices.allocList && copy->vertices.allocList != copy->vertices.moduleList) {
        status |= RiFreeListAppend(copy->vertices.moduleList, copy->vertices.allocList);
        status |= RiFreeListChildDestroy(copy->vertices.allocList);
    }
    RiDeallocate(copy->generators.output);
    RiDeallocate(copy->driver.context);
    RiDeallocate(copy);
    return status;
}

} // namespace

extern "C" {

// Gives the calling thread's own record when the kernel has one, else the module state. Without a
// module state the kernel is not asked at all, so callers must expect null before creation and
// after destruction.
RtFacetState *RiFacetState(void) {
    if (!g_state) return nullptr;
    auto *s = static_cast<RtFacetState *>(RiContext(MODULE));
    return s ? s : g_state;
}

// ---- Module-state life cycle ----

RtStatus RiFacetStateCreate(void) {
    if (g_state) {
        // If the kernel still knows this very state, the module is already running and a second
        // creation is refused.
        if (RiContext(MODULE) == g_state) return RI_FACET_REFUSED;
        g_state = nullptr; // left by a kernel that stopped without terminating us
    }
    auto *s = static_cast<RtFacetState *>(RiAllocate(sizeof(RtFacetState)));
    if (!s) return RI_FACET_NO_MEMORY;
    std::memset(s, 0, sizeof *s);
    s->paramEpsilon = 1e-8;
    // Set before registration, so the state can be found through RiFacetState as soon as the
    // kernel knows of it. A failed registration or lock is reported in the status, but the state
    // stays in place for RiFacetStateDestroy.
    g_state = s;
    RtStatus status = RiContextRegister(MODULE, s, threadCopy, threadDestroy, nullptr);
    s->lock = RiThreadLockRecursiveCreate();
    if (!s->lock) status |= RI_FACET_NO_MEMORY;
    return status;
}

RtStatus RiFacetStateDestroy(void) {
    RtFacetState *s = g_state;
    if (!s) return RI_FACET_REFUSED;
    RtStatus status = 0;
    if (s->lock) status |= RiThreadLockRecursiveDestroy(s->lock);
    g_state = nullptr;
    g_scratchInUse = 0;
    RiDeallocate(s);
    status |= RiContextUnregister(MODULE);
    return status;
}

RtStatus RiFacetMemoryStart(RtFacetMemory *m) {
    if (!m || m->started) return RI_FACET_REFUSED;
    m->moduleRegistry = RiHashTableCreate(RI_FACET_REGISTRY_BUCKETS);
    if (!m->moduleRegistry) return RI_FACET_NO_MEMORY;
    m->callRegistry = nullptr;
    // `current` is a pointer to the registry field, not to the table, so it follows the field when
    // the table is replaced.
    m->current = &m->moduleRegistry;
    m->scratch = nullptr;
    m->scratchUsed = 0;
    m->fallbackSize = 0;
    m->interrupted = 0;
    m->runState = nullptr;
    g_scratchInUse = 0;
    m->started = 1;
    return 0;
}

RtStatus RiFacetMemoryPurge(RtFacetMemory *m) { return (!m || !m->started) ? RI_FACET_REFUSED : 0; }

RtStatus RiFacetMemoryStop(RtFacetMemory *m) {
    if (!m || !m->started) return RI_FACET_REFUSED;
    RiHashTableDestroy(m->moduleRegistry);
    m->moduleRegistry = nullptr;
    RiHashTableDestroy(m->callRegistry);
    m->callRegistry = nullptr;
    m->current = nullptr;
    RiDeallocate(m->scratch);
    m->scratch = nullptr;
    m->scratchUsed = 0;
    m->started = 0;
    return 0;
}

// ---- Memory layer ----

RtFreeList *RiFacetFreeListCreate(RtControlId id, RtNat32 itemSize) {
    RtFreeList *list = RiFreeListCreate(id, itemSize);
    RtFacetState *s = RiFacetState();
    // A list created inside a bracket is recorded in the call registry, which goes away at the
    // outermost end; after that its size is found only through the fallback.
    if (list && s && s->memory.started) record(s->memory, list, itemSize);
    return list;
}

RtFreeList *RiFacetFreeListChildCreate(RtFreeList *parent, RtNat32 itemSize) {
    if (!parent) return nullptr;
    RtFreeList *child = RiFreeListChildCreate(parent);
    if (!child) return nullptr;
    RtFacetState *s = RiFacetState();
    if (!s || !s->memory.started) return child;
    RtFacetMemory &m = s->memory;
    // A size of 0 means "same items as the parent". If the parent is unknown too, nothing is
    // recorded, since a stored 0 would read back as missing.
    RtNat32 size = itemSize ? itemSize : itemSizeOf(m, parent);
    if (size) record(m, child, size);
    return child;
}

void *RiFacetFreeListAllocate(RtFreeList *list) {
    if (!list) return nullptr;
    void *item = RiFreeListAllocate(list);
    if (item) return item;
    RtFacetState *s = RiFacetState();
    if (!s || !s->memory.started) return nullptr;
    RtFacetMemory &m = s->memory;
    RtNat32 size = itemSizeOf(m, list);
    // Marked even if the carve then fails, so the call reports exhaustion whether or not the
    // scratch block could cover the item.
    markExhausted(m);
    return scratchCarve(m, size);
}

void RiFacetFreeListDeallocate(RtFreeList *list, void *item) {
    if (!list || !item) return;
    // A scratch item never belonged to the list; handing it over would leave the list holding
    // memory that is freed with the block.
    if (RiFacetIsScratch(item)) return; // dies with the scratch block
    RiFreeListDeallocate(list, item);
}

void *RiFacetScratchAllocate(RtNat32 size) {
    RtFacetState *s = RiFacetState();
    if (!s || !s->memory.started) return nullptr;
    RtFacetMemory &m = s->memory;
    markExhausted(m);
    return scratchCarve(m, size);
}

RtInt32 RiFacetIsScratch(const void *address) {
    // Quick way out for the usual case, as this runs on every deallocation. The flag may stay set
    // after a bracket ends, but the block is null by then and the next test answers 0.
    if (!g_scratchInUse) return 0;
    RtFacetState *s = RiFacetState();
    if (!s || !s->memory.scratch) return 0;
    auto *p = static_cast<const unsigned char *>(address);
    // Only the carved part counts, with the end excluded: with 24 bytes used, offsets 0 to 23 are
    // scratch and 24 is not.
    return (p >= s->memory.scratch && p < s->memory.scratch + s->memory.scratchUsed) ? 1 : 0;
}

RtStatus RiFacetMemoryExhausted(void) {
    g_scratchInUse = 1;
    RtFacetState *s = RiFacetState();
    if (s && s->memory.runState) *s->memory.runState |= RI_RUN_STATE_MEMORY;
    return RI_FACET_NO_MEMORY;
}

// Opens the bracket in which scratch memory is available. Each successful call needs one
// RiFacetMemoryEnd; on failure the depth stays 0 and there is nothing to end.
RtStatus RiFacetMemoryBegin(RtFacetMemory *m, void *object, const char *name) {
    if (!m || !m->started) return RI_FACET_REFUSED;
    // A call made from inside a running call joins its bracket: the outer
    // call keeps its scratch block (whose items are still in use) and its
    // registry; only the outermost end releases them.
    if (m->depth > 0) {
        ++m->depth;
        return 0;
    }
    bool madeBlock = false;
    if (!m->scratch) {
        m->scratch = static_cast<unsigned char *>(RiAllocate(RI_FACET_SCRATCH_SIZE));
        madeBlock = m->scratch != nullptr;
    }
    m->scratchUsed = 0;
    RiHashTableDestroy(m->callRegistry);
    m->callRegistry = RiHashTableCreate(RI_FACET_REGISTRY_BUCKETS);
    m->object = object;
    m->name = name;
    m->interrupted = 0;
    m->runState = runStateWord();
    // Both the block and the registry are needed; with either missing the call is not opened and
    // what was made here is undone.
    if (m->scratch && m->callRegistry) {
        m->current = &m->callRegistry;
        g_scratchInUse = 0;
        // The call reports its own exhaustion only: a memory bit left by an
        // earlier call is set aside and put back at the end.
        m->priorRunState = m->runState ? (*m->runState & RI_RUN_STATE_MEMORY) : 0;
        if (m->runState) *m->runState &= ~RI_RUN_STATE_MEMORY;
        m->depth = 1;
        return 0;
    }
    if (madeBlock) {
        RiDeallocate(m->scratch);
        m->scratch = nullptr;
    }
    RiHashTableDestroy(m->callRegistry);
    m->callRegistry = nullptr;
    return RiFacetReportStatus(RI_FACET_OUTCOME_MEMORY, object);
}

RtStatus RiFacetMemoryEnd(RtFacetMemory *m) {
    if (!m || !m->started) return RI_FACET_REFUSED;
    // An inner end reports exhaustion seen so far but leaves the bit set, so the outer end reports
    // it as well. Two begins take the depth to 2; the first end lowers it to 1 and the second
    // releases everything.
    if (m->depth > 1) {
        --m->depth;
        return (m->runState && (*m->runState & RI_RUN_STATE_MEMORY)) ? RiFacetReportStatus(RI_FACET_OUTCOME_MEMORY, m->object)
                                                                      : 0;
    }
    m->depth = 0;
    RiDeallocate(m->scratch);
    m->scratch = nullptr;
    m->scratchUsed = 0;
    RiHashTableDestroy(m->callRegistry);
    m->callRegistry = nullptr;
    m->current = &m->moduleRegistry;
    RtStatus status = 0;
    // Must come before the earlier bit is put back, or a call that had enough memory would report
    // the failure of a previous one.
    if (m->runState && (*m->runState & RI_RUN_STATE_MEMORY)) status = RiFacetReportStatus(RI_FACET_OUTCOME_MEMORY, m->object);
    if (m->runState) *m->runState |= m->priorRunState;
    m->priorRunState = 0;
    return status;
}

// ---- Outcome report ----

RtStatus RiFacetReportStatus(RtNat32 code, void *object) {
    RtFacetState *s = RiFacetState();
    // Without a state only the 0x40 and 0x80 outcomes are let through.
    RtNat32 mask = s ? s->controls.reportMask : 0xC0u;
    bool failed = (code & 0x80000000u) != 0;
    if (!failed && (code & mask) == 0) return 0;
    RtNat32 bits = code & mask;
    RtStatus result = 0;
    auto diag = [object](RtStatus st, RtInt32 number) {
        RiDiagnosticBegin(st, number, MODULE);
        RiDiagnosticGenericPtr(object);
        RiDiagnosticEnd();
    };
    // Each bit that passes the mask raises its own diagnostic, but one status is returned, that of
    // the last. With code 0x80000005 and both low bits in the mask, 947 and 948 are raised and the
    // result is 0x20000012.
    if (bits & 0x2u) {
        diag(0x20000012u, 855);
        result = 0x20000012u;
    }
    if (failed) {
        if (bits & 0x1u) {
            diag(0x20000022u, 947);
            result = 0x20000022u;
        }
        if (bits & 0x4u) {
            diag(0x20000012u, 948);
            result = 0x20000012u;
        }
        if (bits & 0x8u) {
            diag(0x20000012u, 949);
            result = 0x20000012u;
        }
        if (bits & 0x10u) {
            diag(0x20000012u, 950);
            result = 0x20000012u;
        }
    }
    if (bits & 0x20u) {
        diag(0x20000012u, 951);
        result = 0x20000012u;
    }
    // Memory and interrupt outcomes override any diagnostic status, and memory wins when both are
    // set, because callers unwind on these two values.
    if (bits & 0x80u) return RI_FACET_NO_MEMORY;
    if (bits & 0x40u) return RI_FACET_INTERRUPT;
    return result;
}

} // extern "C"
