// module.cpp - the polygons module's entry (module 3, "ripoly"): the query
// function, the module record with its start, update and terminate
// handlers, the three controls, the callback table of the builders, their
// by-name bindings and the cache of builder contents.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/ripoly.h"
#include "quarn/risystem.h"
#include "risystem/vmstub.h"
#include "ripoly/polymod.h"
#include "risystem/modentry.h"

namespace {

constexpr RtControlId LOOP_LIST_ID = 0x30001u;
constexpr RtNat32 KEY_BUCKETS = 1999;

// Null means the module is not started. moduleStart sets this only after the record is filled in,
// and moduleTerminate clears it before freeing the record, so callers test polyState() or this
// pointer for null first.
PolyState *g_state = nullptr;

#define F(f) ((RtFunc)(f))

struct Entry {
    RtControlId id;
    RtFunc function;
};

const Entry TABLE[] = {
    {0x30400, F(RiPolygonalAddVertexData)},   {0x30401, F(RiPolygonalAddVertexRef)},
    {0x30402, F(RiPolygonalAddNewVertex)},    {0x30403, F(RiPolygonalEndLoop)},
    {0x30404, F(RiPolygonalBeginLoop)},       {0x30405, F(RiPolygonalEndAddVertices)},
    {0x30406, F(RiPolygonalBeginAddVertices)}, {0x30407, F(RiPolygonalEndPolygon)},
    {0x30408, F(RiPolygonalBeginPolygon)},    {0x30409, F(RiPolygonalSetProperties)},
    {0x3040A, F(RiPrimitiveEndPolygonal)},    {0x3040B, F(RiPrimitiveBeginPolygonal)},
    {0x3040C, F(RiPrimitiveCreatePolyLineSet)}, {0x3040D, F(RiPrimitiveCreatePolyLine)},
    {0x3040E, F(RiPrimitiveCreateMesh)},      {0x3040F, F(RiPrimitiveCreatePolygon)},
};

// Looks the id up by a linear scan of TABLE, so entries may stand in any order; 0x3040F, the last
// one, yields RiPrimitiveCreatePolygon. An unknown id stores null as well as returning an error,
// while a refused mode leaves *function untouched.
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    if (mode == 1) return RI_ERR_BAD_ARG; // the builders cannot be replaced
    for (const Entry &e : TABLE)
        if (e.id == id) {
            *function = e.function;
            return 0;
        }
    *function = nullptr;
    return RI_ERR_BAD_ARG;
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    PolyState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    // The union member is picked by the id alone, without looking at value->type: the caller must
    // fill u.d for the tolerance and u.n32 for the two flag words. An unknown id changes nothing
    // and returns 2.
    switch (id) {
    case RI_CONTROL_POLYGONS_TOLERANCE: s->tolerance = value->u.d; return 0;
    case RI_CONTROL_POLYGONS_CHECK_FLAGS: s->checkFlags = value->u.n32; return 0;
    case RI_CONTROL_POLYGONS_ERROR_FLAGS: s->errorFlags = value->u.n32; return 0;
    default: return 2;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    PolyState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    // The answer is assembled in a local and copied out only for a known id, so the caller's
    // record stays as it was on every error return.
    RtData d{};
    switch (id) {
    case RI_CONTROL_POLYGONS_TOLERANCE: d.type = RI_TYPE_FLOAT; d.u.d = s->tolerance; break;
    case RI_CONTROL_POLYGONS_CHECK_FLAGS: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->checkFlags; break;
    case RI_CONTROL_POLYGONS_ERROR_FLAGS: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->errorFlags; break;
    default: return 2;
    }
    *value = d;
    return 0;
}

// ---- By-name bindings ----
#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {
    B(RiEntryPolygons),           B(RiPolygonalAddNewVertex),      B(RiPolygonalAddVertexData),
    B(RiPolygonalAddVertexRef),   B(RiPolygonalBeginAddVertices),  B(RiPolygonalBeginLoop),
    B(RiPolygonalBeginPolygon),   B(RiPolygonalEndAddVertices),    B(RiPolygonalEndLoop),
    B(RiPolygonalEndPolygon),     B(RiPolygonalSetProperties),     B(RiPrimitiveBeginPolygonal),
    B(RiPrimitiveCreateMesh),     B(RiPrimitiveCreatePolyLine),    B(RiPrimitiveCreatePolyLineSet),
    B(RiPrimitiveCreatePolygon),  B(RiPrimitiveEndPolygonal),
};
#undef B

RtStatus moduleUpdate() {
    // A restarted geometry module may hand out new contents at old addresses:
    // the builder contents are derived again on next use.
    if (g_state) g_state->cachedDefault = nullptr;
    // The names are registered whether or not the module is started. The count comes from the
    // array itself, so a new binding needs only a new row.
    return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]);
}

// ---- Start and terminate ----
RtStatus moduleStart() {
    // A repeated start keeps the running state, with its controls and any build in progress, and
    // reports success.
    if (g_state) return 0;
    auto *s = (PolyState *)RiAllocate(sizeof(PolyState));
    if (!s) return RI_ERR_NO_MEMORY;
    // Zeroing gives the starting values the rest relies on: builder state 0 (no build), null
    // pointers, and a null cachedDefault that makes the first contents request fill the cache.
    std::memset((void *)s, 0, sizeof *s);
    // polyCoincide scales this by |a| + |b| + 1 per coordinate: two values near 0 must differ by
    // less than about 1e-15, two values near 1 by less than about 3e-15.
    s->tolerance = 1e-15;
    RtStatus st = 0;
    s->loopRecords = RiFreeListCreate(LOOP_LIST_ID, sizeof(RtPolygonLoop));
    if (!s->loopRecords) st |= RI_ERR_ALLOC;
    s->builder.keys = RiHashTableCreate(KEY_BUCKETS);
    if (!s->builder.keys) st |= RI_ERR_ALLOC;
    // The record is published even if the free list or key table could not be made. The status
    // reports the failure, and moduleTerminate can still release whatever was created, as it tests
    // both pointers.
    g_state = s;
    return st;
}

RtStatus moduleTerminate() {
    PolyState *s = g_state;
    if (!s) return 0;
    // The build is discarded first, while the key table, the loop free list and g_state all still
    // exist, so that clean-up reaching the record through polyState() still finds it.
    RtStatus st = polyBuilderDiscard(&s->builder);
    if (s->builder.keys) RiHashTableDestroy(s->builder.keys);
    else st |= RI_ERR_FAILURE;
    if (s->loopRecords) RiFreeListDestroy(s->loopRecords);
    g_state = nullptr;
    RiDeallocate(s);
    return st;
}

const RtModuleDescription polygonsModule = {
    .id = RI_MODULE_POLYGONS,
    .name = "ripoly",
    .buildTag = "ripoly 7.41.25",
    .buildTime = 0x4017D7A2u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
};

} // namespace

PolyState *polyState() { return g_state; }

RtStatus polySetPrimPtr(RtPrim *prim, RtPropertyId id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    // This is the address of the by-value parameter, which is gone once the function returns, so
    // it serves only for the duration of the call below.
    d.u.ptr = &value;
    return RiPrimitiveSetProperty(prim, id, &d);
}

void polyAddFlags(RtPrim *prim, RtPrimFlag bits) { RiPrimitiveSetFlags(prim, RiPrimitiveGetFlags(prim) | bits); }

void polyNoMemory(const char *function) {
    RiDiagnosticBegin(RI_ERR_NO_MEMORY, 104, RI_MODULE_POLYGONS);
    RiDiagnosticString(function);
    RiDiagnosticEnd();
}

extern "C" RtStatus RiEntryPolygons(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&polygonsModule, query, answer);
}

// Works in two steps: a cache of four base contents, rebuilt when the default contents pointer
// changes, then a union with the caller's properties. Null means the module is not started or some
// contents could not be had.
extern "C" RtContents *RiPolygonsGetBuildContents(RtBoolean polygonal, RtBoolean second, RtNat32 count,
                                                  const RtPropertyId *ids) {
    PolyState *s = g_state;
    if (!s) return nullptr;
    RtContents *def = RiContentsGetDefault();
    if (!def) return nullptr;
    if (def != s->cachedDefault) {
        static const RtPrimFlag types[4] = {RI_PRIM_POLYGON, RI_PRIM_MESH, RI_PRIM_POLYLINE, RI_PRIM_POLYLINESET};
        for (int i = 0; i < 4; ++i) {
            // A type whose own contents cannot be had gives no builder
            // contents (the default alone lacks the type's properties).
            RtContents *own = RiPrimTypeGetDefaultContents(types[i]);
            s->builderContents[i] = own ? RiContentsUnionContents(def, own, RI_KINDS_ALL) : nullptr;
        }
        s->cachedDefault = def;
    }
    // The index must follow the order of types above: polygonal alone gives 0 (polygon), both
    // flags give 1 (mesh), neither gives 2 (polyline), and second alone gives 3 (polyline set).
    const int which = polygonal ? (second ? 1 : 0) : (second ? 3 : 2);
    RtContents *c = s->builderContents[which];
    if (!c) {
        // Forgetting the default makes the next call derive all four entries again; otherwise the
        // null would be served for as long as the default stayed the same.
        s->cachedDefault = nullptr; // try again next time
        return nullptr;
    }
    // Without extra properties the cached contents themselves are returned, not a copy.
    if (count == 0 || !ids) return c;
    return RiContentsUnion(c, count, ids);
}
