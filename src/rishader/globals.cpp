// globals.cpp - the shading globals: the record of the point being shaded,
// the table that maps each global's name to its slot, the free list of
// records that pushes take their copies from, and the reset for isolated
// evaluations.
#include <cstddef>
#include <cstring>

#include "quarn/risystem.h"
#include "rishader/shadint.h"
#include "risystem/sysint.h"

namespace {

// Records are 1024 bytes with 32-bit addresses; wider addresses widen them.
constexpr RtNat32 RECORD_SIZE = sizeof(RtShadingGlobals) > 1024 ? (RtNat32)sizeof(RtShadingGlobals) : 1024;

struct NamedSlot {
    const char *name;
    size_t offset;
};

#define SLOT(n) {#n, offsetof(RtShadingGlobals, n)}
// The names in index order.
const NamedSlot SLOTS[] = {
    SLOT(prim),   SLOT(poly),   SLOT(alpha), SLOT(Cb),     SLOT(Ci),     SLOT(Co),     SLOT(dPds),
    SLOT(dPdt),   SLOT(dPdu),   SLOT(dPdv),  SLOT(ds),     SLOT(dt),     SLOT(du),     SLOT(dv),
    SLOT(E),      SLOT(I),      SLOT(modI),  SLOT(N),      SLOT(Ng),     SLOT(P),      SLOT(Pw),
    SLOT(s),      SLOT(t),      SLOT(Ti),    SLOT(To),     SLOT(u),      SLOT(unitI),  SLOT(v),
    SLOT(xi),     SLOT(yi),     SLOT(xs),    SLOT(ys),     SLOT(kgauss), SLOT(kmean),  SLOT(kabs),
    SLOT(kmin),   SLOT(kmax),   SLOT(phong_power), SLOT(specular_power), SLOT(xp), SLOT(yp),
    SLOT(Bi),     SLOT(Bo),     SLOT(xf),    SLOT(yf),     SLOT(Fwidth), SLOT(Fheight), SLOT(sample_type),
    SLOT(reverse), SLOT(inside_solid), SLOT(inside_shadow), SLOT(glob_kt), SLOT(Pm),
};
#undef SLOT
static_assert(sizeof SLOTS / sizeof SLOTS[0] == 53, "53 global names");

// Names whose use needs a texture space.
const char *const TEXTURE_NAMES[] = {"s", "t", "dPds", "dPdt", "ds", "dt"};

const RtShadingGlobalName *findIn(const RtShadingState *s, const char *name) {
    if (!s || !name || !s->names) return nullptr;
    for (RtNat32 i = s->nameCount; i-- > 0;)
        if (std::strcmp(s->names[i].name, name) == 0) return &s->names[i];
    return nullptr;
}

// Appends one name; 2 when the table is full, 0x20000006 when its text does
// not fit.
RtStatus registerName(RtShadingState *s, const char *name, size_t offset) {
    if (s->nameCount >= SH_GLOBAL_NAMES_MAX) return 2;
    const size_t n = std::strlen(name) + 1;
    if (s->nameTextUsed + n > SH_GLOBAL_TEXT_MAX) return SH_NO_MEMORY;
    char *text = s->nameText + s->nameTextUsed;
    std::memcpy(text, name, n);
    s->nameTextUsed += (RtNat32)n;
    s->names[s->nameCount] = RtShadingGlobalName{(RtNat32)offset, s->nameCount, text, 0};
    s->nameCount++;
    return 0;
}

// Points the reference slots at the record's own stores.
void pointAtStores(RtShadingGlobals *g) {
    g->N = g->NStore;
    g->P = g->PStore;
    g->Pw = g->PStore;
    g->Ci = g->CiStore;
}

RtShadingGlobals *newRecord(RtShadingState *s) {
    if (!s->globalsList) return nullptr;
    auto *g = static_cast<RtShadingGlobals *>(RiFreeListAllocate(s->globalsList));
    if (g) std::memset((void *)g, 0, RECORD_SIZE);
    return g;
}

// A push copies the whole record and its pop copies it back, once per
// secondary ray: 32-byte moves where the processor has them, else memcpy.
__attribute__((target("avx"))) void copyRecordWide(RtShadingGlobals *to, const RtShadingGlobals *from) {
    typedef char Block __attribute__((vector_size(32)));
    constexpr size_t n = sizeof *to;
    char *d = reinterpret_cast<char *>(to);
    const char *f = reinterpret_cast<const char *>(from);
    size_t i = 0;
#pragma GCC unroll 64
    for (; i + sizeof(Block) <= n; i += sizeof(Block)) {
        Block b;
        __builtin_memcpy(&b, f + i, sizeof b);
        __builtin_memcpy(d + i, &b, sizeof b);
    }
    if (i < n) __builtin_memcpy(d + i, f + i, n - i);
}

bool wideMoves() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

void copyRecord(RtShadingGlobals *to, const RtShadingGlobals *from) {
    static const bool wide = wideMoves();
    if (wide)
        copyRecordWide(to, from);
    else
        std::memcpy((void *)to, from, sizeof *to);
}

// Every thread's state shares the one locked free list, and reflected and
// shadow rays push and pop once per ray: a state keeps the records its pops
// give back and its next pushes take them, so the list is only locked while
// a state's nesting grows deeper than it has been.
RtStatus push(RtShadingState *s) {
    if (!s || !s->globals) return SH_REFUSED;
    RtShadingGlobals *copy = s->spareGlobals;
    if (copy)
        s->spareGlobals = copy->savedEnvironment; // the whole record is written below
    else
        copy = newRecord(s);
    if (!copy) return SH_NO_MEMORY;
    copyRecord(copy, s->globals);
    s->globals->savedEnvironment = copy;
    return 0;
}

RtStatus pop(RtShadingState *s) {
    if (!s || !s->globals || !s->globals->savedEnvironment) return SH_REFUSED;
    RtShadingGlobals *saved = s->globals->savedEnvironment;
    copyRecord(s->globals, saved);
    saved->savedEnvironment = s->spareGlobals;
    s->spareGlobals = saved;
    return 0;
}

// Gives a state's spare records back to the free list.
void freeSpares(RtShadingState *s) {
    for (RtShadingGlobals *g = s->spareGlobals; g;) {
        RtShadingGlobals *next = g->savedEnvironment;
        if (s->globalsList) RiFreeListDeallocate(s->globalsList, g);
        g = next;
    }
    s->spareGlobals = nullptr;
}

// Frees the name table of a state.
void freeTable(RtShadingState *s) {
    RiDeallocate(s->names);
    RiDeallocate(s->nameText);
    s->names = nullptr;
    s->nameText = nullptr;
    s->nameCount = s->nameTextUsed = 0;
}

} // namespace

RtStatus shGlobalsResetIn(RtShadingState *s) {
    if (!s || !s->globals) return SH_REFUSED;
    RtShadingGlobals *g = s->globals;
    pointAtStores(g);
    g->dPds = g->dPdsStore;
    g->dPdt = g->dPdtStore;
    std::memcpy(g->dPdsStore, s->defaultdPds, sizeof g->dPdsStore);
    std::memcpy(g->dPdtStore, s->defaultdPdt, sizeof g->dPdtStore);
    g->dPdu = s->defaultdPdu;
    g->dPdv = s->defaultdPdv;
    g->du = g->dv = 1;
    g->s = g->t = g->u = g->v = 0;
    std::memset(g->PStore, 0, sizeof g->PStore);
    const RtDouble up[3] = {0, 0, 1};
    std::memcpy(g->NStore, up, sizeof up);
    g->alpha = 1;
    std::memset(g->CiStore, 0, sizeof g->CiStore);
    std::memset(g->Co, 0, sizeof g->Co);
    std::memset(g->To, 0, sizeof g->To);
    g->kgauss = g->kmean = g->kabs = g->kmin = g->kmax = 0;
    std::memset(g->Pm, 0, sizeof g->Pm);
    g->reverse = 0;
    g->transform = nullptr;
    g->prim = nullptr;
    g->poly = nullptr;
    g->primitiveTag = 0;
    return 0;
}

extern "C" {

RtStatus RiShadingGlobalsRegisterNames(RtShadingGlobals *record) {
    RtShadingState *s = record ? record->state : nullptr;
    if (!s || !s->names || !s->nameText) return SH_REFUSED;
    s->nameCount = 0;
    s->nameTextUsed = 0;
    pointAtStores(record);
    RtStatus st = 0;
    for (const NamedSlot &n : SLOTS) st |= registerName(s, n.name, n.offset);
    return st;
}

RtStatus RiShadingGlobalsCreate(void) {
    RtShadingState *s = shMainState();
    if (!s) return SH_REFUSED;
    if (s->globals) return 0; // made already
    s->globalsList = RiFreeListCreateVariable(SH_FREELIST_GLOBALS, RECORD_SIZE, 1); // one record per block
    if (!s->globalsList) return SH_NO_MEMORY;
    // Every thread's shading state allocates its records and pushes from
    // this one list, so it keeps its lock: a list declared thread-safe is
    // used without one.
    s->globals = newRecord(s);
    s->nameText = static_cast<char *>(RiAllocate(SH_GLOBAL_TEXT_MAX));
    s->names = static_cast<RtShadingGlobalName *>(RiAllocate(sizeof(RtShadingGlobalName) * SH_GLOBAL_NAMES_MAX));
    if (!s->globals || !s->nameText || !s->names) {
        freeTable(s);
        RiFreeListDestroy(s->globalsList);
        s->globalsList = nullptr;
        s->globals = nullptr;
        return SH_NO_MEMORY;
    }
    s->globals->state = s;
    RtStatus st = RiShadingGlobalsRegisterNames(s->globals);
    s->globals->unitScale = 1;
    s->globals->transform = nullptr;
    s->globals->inside_shadow = 0;
    if (const RtShadingGlobalName *e = findIn(s, "s")) s->sIndex = e->index;
    if (const RtShadingGlobalName *e = findIn(s, "t")) s->tIndex = e->index;
    for (const char *n : TEXTURE_NAMES)
        for (RtNat32 i = 0; i < s->nameCount; ++i)
            if (std::strcmp(s->names[i].name, n) == 0) s->names[i].texCoord = 1;
    return st;
}

RtStatus RiShadingGlobalsTerminate(void) {
    RtShadingState *s = shMainState();
    if (!s) return 0;
    freeSpares(s);
    if (s->globals && s->globalsList) RiFreeListDeallocate(s->globalsList, s->globals);
    s->globals = nullptr;
    if (s->globalsList) RiFreeListDestroy(s->globalsList);
    s->globalsList = nullptr;
    freeTable(s);
    return 0;
}

RtShadingGlobals *RiShadingContextGlobalsCreate(RtShadingState *state) {
    if (!state) return nullptr;
    RtShadingState *main = shMainState();
    const RtShadingGlobals *from = main ? main->globals : nullptr;
    RtShadingGlobals *g = newRecord(state);
    if (!g) return nullptr;
    if (from) std::memcpy((void *)g, from, sizeof *g);
    g->savedEnvironment = nullptr;
    g->state = state;
    // The copy shares the main state's name table (written once at start,
    // read only afterwards); the stores it points at are its own.
    pointAtStores(g);
    g->dPds = g->dPdsStore;
    g->dPdt = g->dPdtStore;
    return g;
}

RtShadingGlobals *RiShaderGetGlobals(void) {
    RtShadingState *s = shState();
    return s ? s->globals : nullptr;
}

RtNat32 RiShaderFindGlobalOffset(const char *name) {
    const RtShadingGlobalName *e = findIn(shState(), name);
    return e ? e->offset : 0;
}

void *RiShaderFindGlobalAddress(const char *name) {
    RtShadingState *s = shState();
    if (!s || !s->globals) return nullptr;
    const RtShadingGlobalName *e = findIn(s, name);
    return reinterpret_cast<char *>(s->globals) + (e ? e->offset : 0);
}

RtStatus RiShaderAddGlobal(RtShader *, const char *) {
    shDiagnostic(1, 101);
    return 1;
}

RtStatus RiShaderPushEnvironment(void) { return push(shStateInPlace()); }
RtStatus RiShaderPopEnvironment(void) { return pop(shStateInPlace()); }
RtStatus RiShadingPushEnvironmentContext(RtShadingState *state) { return push(state); }
RtStatus RiShadingPopEnvironmentContext(RtShadingState *state) { return pop(state); }

RtStatus RiShaderGlobalsReset(void) { return shGlobalsResetIn(shState()); }

const RtShadingGlobalName *RiShadingGlobalFind(const char *name) { return findIn(shState(), name); }

RtNat32 RiShadingGlobalCount(void) {
    if (!shMainState()) {
        // Without the module installed there is no state to make (nothing
        // would end it): the count is that of the names it registers.
        const RtSysModule *m = RiSysModuleGet(RI_MODULE_SHADER);
        if (!m || !m->installed) return sizeof SLOTS / sizeof SLOTS[0];
        // Prototypes defined before the module started: the state and the
        // globals are made now (start finds them made).
        if (RI_STATUS_FAILED(shStateCreate())) return 0;
        RiShadingGlobalsCreate();
    }
    RtShadingState *s = shState();
    if (s && !s->globals) RiShadingGlobalsCreate();
    return s ? s->nameCount : 0;
}

} // extern "C"

void shGlobalsFreeRecord(RtShadingState *s) {
    if (!s) return;
    freeSpares(s);
    if (!s->globals || !s->globalsList) return;
    // A copy's pushes still outstanding go back too.
    for (RtShadingGlobals *g = s->globals->savedEnvironment; g;) {
        RtShadingGlobals *older = g->savedEnvironment;
        RiFreeListDeallocate(s->globalsList, g);
        g = older;
    }
    RiFreeListDeallocate(s->globalsList, s->globals);
    s->globals = nullptr;
}
