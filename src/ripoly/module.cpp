// module.cpp - the polygons module's entry (module 3, "ripoly"): the query
// function, the module record with its start, update and terminate
// handlers, the three controls, the callback table of the builders, their
// by-name bindings and the cache of builder contents.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/ripoly.h"
#include "quarn/risystem.h"
#include "ripoly/polymod.h"
#include "risystem/modentry.h"

namespace {

constexpr RtControlId LOOP_LIST_ID = 0x30001u;
constexpr RtNat32 KEY_BUCKETS = 1999;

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
// A stub takes the bound function's arguments as elements of the RtData
// array in order and answers the function's result in *result (type word 0).
typedef RtNat32 (*VMStub)(const RtData *args, const char *name, RtData *result);
typedef RtStatus (*VMRegister)(const char *name, VMStub stub);
typedef VMStub (*VMFind)(const char *name);

RtNat32 answerStatus(RtData *result, RtStatus st) {
    if (result) {
        *result = RtData{};
        result->u.n32 = st;
    }
    return 0;
}
RtNat32 answerPtr(RtData *result, void *p) {
    if (result) {
        *result = RtData{};
        result->u.ptr = p;
    }
    return 0;
}
const RtNat32 *nats(const RtData &d) { return (const RtNat32 *)d.u.ptr; }

RtNat32 stubEntry(const RtData *a, const char *, RtData *r) {
    return answerStatus(r, RiEntryPolygons(a[0].u.n32, (RtData *)a[1].u.ptr));
}
RtNat32 stubAddNewVertex(const RtData *a, const char *, RtData *r) {
    return answerStatus(r, RiPolygonalAddNewVertex(a[0].u.ptr, (const RtDouble *)a[1].u.ptr,
                                                   (const RtDouble *)a[2].u.ptr));
}
RtNat32 stubAddVertexData(const RtData *a, const char *, RtData *r) {
    return answerStatus(r, RiPolygonalAddVertexData(a[0].u.ptr, a[1].u.n32, (const RtData *)a[2].u.ptr));
}
RtNat32 stubAddVertexRef(const RtData *a, const char *, RtData *r) {
    return answerStatus(r, RiPolygonalAddVertexRef(a[0].u.ptr));
}
RtNat32 stubBeginAddVertices(const RtData *, const char *, RtData *r) {
    return answerStatus(r, RiPolygonalBeginAddVertices());
}
RtNat32 stubBeginLoop(const RtData *, const char *, RtData *r) { return answerStatus(r, RiPolygonalBeginLoop()); }
RtNat32 stubBeginPolygon(const RtData *, const char *, RtData *r) {
    return answerStatus(r, RiPolygonalBeginPolygon());
}
RtNat32 stubEndAddVertices(const RtData *, const char *, RtData *r) {
    return answerStatus(r, RiPolygonalEndAddVertices());
}
RtNat32 stubEndLoop(const RtData *, const char *, RtData *r) { return answerStatus(r, RiPolygonalEndLoop()); }
RtNat32 stubEndPolygon(const RtData *, const char *, RtData *r) { return answerStatus(r, RiPolygonalEndPolygon()); }
RtNat32 stubSetProperties(const RtData *a, const char *, RtData *r) {
    return answerStatus(r, RiPolygonalSetProperties(a[0].u.n32, nats(a[1])));
}
RtNat32 stubBeginPolygonal(const RtData *a, const char *, RtData *r) {
    return answerStatus(r, RiPrimitiveBeginPolygonal(a[0].u.n32));
}
RtNat32 stubCreateMesh(const RtData *a, const char *, RtData *r) {
    return answerPtr(r, RiPrimitiveCreateMesh(a[0].u.n32, nats(a[1]), nats(a[2]), nats(a[3]), a[4].u.n32,
                                              nats(a[5]), (const RtData *)a[6].u.ptr));
}
RtNat32 stubCreatePolyLine(const RtData *a, const char *, RtData *r) {
    return answerPtr(r, RiPrimitiveCreatePolyLine(a[0].u.n32, a[1].u.n32, nats(a[2]), (const RtData *)a[3].u.ptr));
}
RtNat32 stubCreatePolyLineSet(const RtData *a, const char *, RtData *r) {
    return answerPtr(r, RiPrimitiveCreatePolyLineSet(a[0].u.n32, nats(a[1]), nats(a[2]), a[3].u.n32, nats(a[4]),
                                                     (const RtData *)a[5].u.ptr));
}
RtNat32 stubCreatePolygon(const RtData *a, const char *, RtData *r) {
    return answerPtr(r, RiPrimitiveCreatePolygon(a[0].u.n32, a[1].u.n32, nats(a[2]), (const RtData *)a[3].u.ptr));
}
RtNat32 stubEndPolygonal(const RtData *, const char *, RtData *r) { return answerPtr(r, RiPrimitiveEndPolygonal()); }

struct Binding {
    const char *name;
    VMStub stub;
};

const Binding NAMES[] = {
    {"RiEntryPolygons", stubEntry},
    {"RiPolygonalAddNewVertex", stubAddNewVertex},
    {"RiPolygonalAddVertexData", stubAddVertexData},
    {"RiPolygonalAddVertexRef", stubAddVertexRef},
    {"RiPolygonalBeginAddVertices", stubBeginAddVertices},
    {"RiPolygonalBeginLoop", stubBeginLoop},
    {"RiPolygonalBeginPolygon", stubBeginPolygon},
    {"RiPolygonalEndAddVertices", stubEndAddVertices},
    {"RiPolygonalEndLoop", stubEndLoop},
    {"RiPolygonalEndPolygon", stubEndPolygon},
    {"RiPolygonalSetProperties", stubSetProperties},
    {"RiPrimitiveBeginPolygonal", stubBeginPolygonal},
    {"RiPrimitiveCreateMesh", stubCreateMesh},
    {"RiPrimitiveCreatePolyLine", stubCreatePolyLine},
    {"RiPrimitiveCreatePolyLineSet", stubCreatePolyLineSet},
    {"RiPrimitiveCreatePolygon", stubCreatePolygon},
    {"RiPrimitiveEndPolygonal", stubEndPolygonal},
};

RtStatus moduleUpdate() {
    // A restarted geometry module may hand out new contents at old addresses:
    // the builder contents are derived again on next use.
    if (g_state) g_state->cachedDefault = nullptr;
    auto reg = (VMRegister)RiCallBackGet(0x9A0014u);
    if (!reg) return 0;
    auto find = (VMFind)RiCallBackGet(0x9A0016u);
    if (find && find(NAMES[0].name)) return 0;
    RtStatus st = 0;
    for (const Binding &b : NAMES) st |= reg(b.name, b.stub);
    return st;
}

// ---- Start and terminate ----
RtStatus moduleStart() {
    if (g_state) return 0;
    auto *s = (PolyState *)RiAllocate(sizeof(PolyState));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memset((void *)s, 0, sizeof *s);
    s->tolerance = 1e-15;
    RtStatus st = 0;
    s->loopRecords = RiFreeListCreate(LOOP_LIST_ID, sizeof(RtPolygonLoop));
    if (!s->loopRecords) st |= RI_ERR_ALLOC;
    s->builder.keys = RiHashTableCreate(KEY_BUCKETS);
    if (!s->builder.keys) st |= RI_ERR_ALLOC;
    g_state = s;
    return st;
}

RtStatus moduleTerminate() {
    PolyState *s = g_state;
    if (!s) return 0;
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

extern "C" RtContents *RiPolygonsGetBuildContents(RtBoolean polygonal, RtBoolean second, RtNat32 count,
                                                  const RtPropertyId *ids) {
    PolyState *s = g_state;
    if (!s) return nullptr;
    RtContents *def = RiContentsGetDefault();
    if (!def) return nullptr;
    if (def != s->cachedDefault) {
        static const RtPrimFlag types[4] = {RI_PRIM_POLYGON, RI_PRIM_MESH, RI_PRIM_POLYLINE, RI_PRIM_POLYLINESET};
        for (int i = 0; i < 4; ++i)
            s->builderContents[i] = RiContentsUnionContents(def, RiPrimTypeGetDefaultContents(types[i]), RI_KINDS_ALL);
        s->cachedDefault = def;
    }
    const int which = polygonal ? (second ? 1 : 0) : (second ? 3 : 2);
    RtContents *c = s->builderContents[which];
    if (!c) {
        s->cachedDefault = nullptr; // try again next time
        return nullptr;
    }
    if (count == 0 || !ids) return c;
    return RiContentsUnion(c, count, ids);
}
