// module.cpp - the geometry module's entry (module 2, "rigeom"): the query
// function, the module record with its start, update and terminate
// handlers, the module controls and the callback table through which other
// modules reach the module's functions by id.
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/risurfprop.h"
#include "quarn/risystem.h"
#include "quarn/riunits.h"
#include "quarn/rivm.h"
#include "quarn/rixform.h"
#include "rigeom/edgeint.h"
#include "rigeom/geomint.h"
#include "rigeom/procint.h"
#include "risystem/modentry.h"

// Keeps the whole of the module's state in one heap block, reached through g_state, which exists
// only between a successful start and the matching terminate. Start zeroes the block, sets
// defaults and hands it to the subsystems one after another; update then fills its hook arrays
// with functions of other modules, or with the local replacements where a lookup gives nothing.
// The control and callback handlers read and write that same block and answer RI_NOT_STARTED while
// it is absent. The handlers are reached through one constant record, which the exported entry at
// the end passes on with each query.
RtStatus geomPrimStart(GeomState *s);
void geomPrimEnd(GeomState *s);

namespace {

constexpr const char *MODULE_NAME = "rigeom";
constexpr const char *BUILD_TAG = "rigeom 7.41.25";
constexpr RtNat32 BUILD_TIME = 0x4017D7A2u;

// Null means not started. It is set before the subsystems start and cleared after they have ended,
// so geomState() works for them in both phases.
GeomState *g_state = nullptr;
// Lives outside GeomState so that the count survives a terminate and the next run gets a different
// number.
RtNat32 g_runs = 0; // runs of the module started so far

// Fills the NOOP slots of the table, so a caller asking for one of those ids gets a callable
// function that reports success instead of a null pointer.
RtStatus doNothing() { return 0; }

// Replacements of module 156's render-pass hooks while that module is absent,
// each of the type its hook is called through (GeomPassClassifyFunc, ...).
RtStatus passClassifyNone(RtPrim *, void **) { return 0; }
// Ignores its arguments and answers 0 for anything it is asked about.
RtStatus passTestNone(void *, RtNat32) { return 0; }
RtStatus passAnswer16(void *, RtNat32, RtData *) { return 16; }
// Accepts only 0 and 1 for which. A null out is allowed and turns the call into a plain check of
// whether that value is supported.
RtStatus passClassify(RtNat32 which, RtData *out) {
    if (which > 1) return RI_ERR_UNSUPPORTED;
    if (out) {
        *out = RtData{};
        out->type = RI_TYPE_BITFIELD;
        // Bits 0 and 1 are both set (1 + 2 = 3), and the answer is the same for either value of
        // which.
        out->u.n32 = 3;
    }
    return 0;
}

// Stand-ins for the transform module's point, normal and bounds transforms
// (destination, source, transform): the values pass unchanged. Each has the
// type of the transform function it stands in for.
RtStatus copyPoint(RtPoint out, const RtPoint in, RtTransform *) {
    // A null on either side leaves out untouched and still returns 0. Equal pointers need no copy,
    // and memmove keeps the result right if the two arrays overlap in part.
    if (in && out && in != out) std::memmove(out, in, 3 * sizeof(double));
    return 0;
}
// The unnamed second argument is a point that the hook's type requires; an unchanged normal does
// not depend on it.
RtStatus copyNormal(RtVector out, const RtPoint, const RtVector in, RtTransform *) {
    if (in && out && in != out) std::memmove(out, in, 3 * sizeof(double));
    return 0;
}
// Same rules as copyPoint, but for the six doubles of a bounds.
RtStatus copyBounds(RtBounds out, const RtBounds in, RtTransform *) {
    if (in && out && in != out) std::memmove(out, in, 6 * sizeof(double));
    return 0;
}

// ---- Callback table ----
struct Entry {
    RtControlId id;
    RtFunc function; // null: specified, but the function is not part of this build yet
};

// Functions of many signatures share one pointer type here. Whoever fetches one must cast it back
// to its real type before calling it, so the signature behind an id is part of the contract with
// other modules.
#define F(f) ((RtFunc)(f))
#define NONE nullptr
#define NOOP F(doNothing)

// Ids are what other modules hold on to, so an entry must keep its number. Several ids may share
// one function: 0x2046A and 0x20471 both give RiPrimitiveReferenceRemove. 0x20002 and 0x204C4 are
// left out because moduleCallBack handles them as replaceable hooks. Callback ids are separate
// from control ids even where the numbers agree: 0x20001 is RiPropertyEnquire here but the
// expansion contents in controlSet.
const Entry TABLE[] = {
    {0x20001, F(RiPropertyEnquire)},
    {0x20400, NOOP}, {0x20401, NOOP}, {0x20402, NOOP}, {0x20403, NOOP}, {0x20404, NOOP},
    // Geometry state, elements, queries, results and subscribers.
    {0x20405, F(RiSubscriberNotifyChange)}, {0x20406, F(RiSubscriberDestroy)}, {0x20407, F(RiSubscriberCreate)},
    {0x20408, F(RiQueryResultAddDependent)}, {0x20409, F(RiGeometryQueryRemoveDependent)},
    {0x2040A, F(RiGeometryQueryRemoveDependent)}, {0x2040B, F(RiGeometryQueryAddDependent)},
    {0x2040C, F(RiQueryResultNotifyChange)}, {0x2040D, F(RiQueryResultSetResult)},
    {0x2040E, F(RiQueryResultGetResult)}, {0x2040F, F(RiQueryResultSetFlags)}, {0x20410, F(RiQueryResultGetFlags)},
    {0x20411, F(RiQueryResultDestroy)}, {0x20412, F(RiQueryResultCreate)},
    {0x20413, F(RiGeometryQueryRemoveDependent)}, {0x20414, F(RiGeometryQueryAddDependent)},
    {0x20415, F(RiGeometryQueryNotifyChange)}, {0x20416, F(RiGeometryQueryAddResult)},
    {0x20417, F(RiGeometryQueryGetResult)}, {0x20418, F(RiGeometryQuerySetClass)},
    {0x20419, F(RiGeometryQueryGetCallBack)}, {0x2041A, F(RiGeometryQuerySetCallBack)},
    {0x2041B, F(RiGeometryQueryExecute)}, {0x2041C, F(RiGeometryQueryClear)}, {0x2041D, F(RiGeometryQueryDestroy)},
    {0x2041E, F(RiGeometryQueryCreate)}, {0x2041F, F(RiGeometryQueryDefinitionDestroy)},
    {0x20420, F(RiGeometryQueryDefinitionCreate)}, {0x20421, F(RiGeometryElementNotifyChange)},
    {0x20422, F(RiGeometryElementGetQuery)}, {0x20423, F(RiGeometryElementAddQuery)},
    {0x20424, F(RiGeometryElementQueryClear)}, {0x20425, F(RiGeometryElementQuery)},
    {0x20426, F(RiGeometryElementSetData)}, {0x20427, F(RiGeometryElementDestroy)},
    {0x20428, F(RiGeometryElementCreate)}, {0x20429, F(RiGeometryQueryRemoveDependent)},
    {0x2042A, F(RiGeometryQueryRemoveDependent)}, {0x2042B, F(RiGeometryStateGetContext)},
    {0x2042C, F(RiGeometryStateSetContext)}, {0x2042D, F(RiGeometryQueryRemoveDependent)},
    {0x2042E, F(RiGeometryStateElementSetData)}, {0x2042F, F(RiGeometryStateGetInputList)},
    {0x20430, F(RiGeometryStateSetInputList)}, {0x20431, F(RiGeometryStateQueryClear)},
    {0x20432, F(RiGeometryStateQuery)}, {0x20433, F(RiGeometryQueryRemoveDependent)},
    {0x20434, F(RiGeometryQueryRemoveDependent)}, {0x20435, F(RiGeometryStateRemoveElement)},
    {0x20436, F(RiGeometryStateGetElement)}, {0x20437, F(RiGeometryStateAddElement)},
    {0x20438, F(RiGeometryStateGet)}, {0x20439, F(RiGeometryStateSet)}, {0x2043A, F(RiGeometryStateDestroy)},
    {0x2043B, F(RiGeometryStateCreate)},
    // Units.
    {0x2043C, F(RiUnitsInverseSquareScale)}, {0x2043D, F(RiUnitsSquareScale)},
    {0x2043E, F(RiUnitsInverseLinearScale)}, {0x2043F, F(RiUnitsLinearScale)},
    // Procedural primitives.
    {0x20440, F(RiPrimitiveCreateProcedural)}, {0x20441, F(RiProceduralClassSetName)},
    {0x20442, F(RiProceduralClassSetCallBack)}, {0x20443, F(RiProceduralClassDestroy)},
    {0x20444, F(RiProceduralClassCreate)},
    // Ancestry, groups, attributes, tags, bounds.
    {0x20445, F(RiPrimitiveIsAncestor)}, {0x20446, F(RiPrimitiveGetAncestors)},
    {0x20447, F(RiPrimitiveGetRootParent)}, {0x20448, F(RiPrimitiveCreateInstance)},
    {0x20449, F(RiPrimitiveCreateGroup)},
    {0x2044A, F(RiPrimTypeGetDefaultContents)}, {0x2044B, F(RiPrimitiveGetBackDrop)},
    {0x2044C, F(RiPrimitiveSetBackDrop)}, {0x2044D, F(RiPrimitiveGetShadowReceive)},
    {0x2044E, F(RiPrimitiveSetShadowReceive)}, {0x2044F, F(RiPrimitiveGetShadowCast)},
    {0x20450, F(RiPrimitiveSetShadowCast)}, {0x20451, F(RiPrimitiveTagSetSeed)}, {0x20452, F(RiPrimitiveTagReset)}, {0x20453, F(RiPrimitiveTagGenerate)},
    {0x20454, F(RiPrimitiveSetTag)}, {0x20455, F(RiPrimitiveGetTag)}, {0x20456, F(RiPrimitiveGetFlags)}, {0x20457, F(RiPrimitiveSetFlags)},
    {0x20458, F(RiPrimitiveGetContents)}, {0x20459, F(RiPrimitiveSetContents)}, {0x2045A, F(RiPrimitiveGetSidedness)},
    {0x2045B, F(RiPrimitiveSetSidedness)}, {0x2045C, F(RiPrimitiveSetBounds)}, {0x2045D, F(RiPrimitiveGetBounds)},
    {0x2045E, F(RiBoundsReset)}, {0x2045F, F(RiBoundsGet)}, {0x20460, F(RiBoundsSet)},
    // Primitive lists.
    {0x20461, F(RiPrimitiveListExpandBase)}, {0x20462, F(RiRenderPrimitiveListRelease)},
    {0x20463, F(RiRenderPrimitiveListGet)}, {0x20464, F(RiPrimitiveListSet)}, {0x20465, F(RiPrimitiveListGet)},
    {0x20466, F(RiLightGroupReferenceListCreate)},
    // Reference lists.
    {0x20467, F(RiPrimitiveReferenceContractRetained)}, {0x20468, F(RiPrimitiveReferenceContract)},
    {0x20469, F(RiPrimitiveReferenceExpand)}, {0x2046A, F(RiPrimitiveReferenceRemove)},
    {0x2046B, F(RiPrimitiveReferenceAppend)}, {0x2046C, F(RiPrimitiveReferenceDestroy)},
    {0x2046D, F(RiPrimitiveReferenceCopy)}, {0x2046E, F(RiPrimitiveReferenceCreate)}, {0x2046F, F(RiEdgeReferenceDestroy)}, {0x20470, F(RiEdgeReferenceCreate)},
    {0x20471, F(RiPrimitiveReferenceRemove)}, {0x20472, F(RiPrimitiveReferenceAppend)},
    {0x20473, F(RiVertexReferenceDestroy)}, {0x20474, F(RiVertexReferenceCreate)},
    // Surface properties.
    {0x20475, F(RiSurfPropertySetCallBack)}, {0x20476, F(RiFaceLoopDeclareSurfProperty)},
    {0x20477, F(RiFaceEdgeDeclareSurfProperty)},
    // Vertices.
    {0x20478, F(RiVertexIncrement)}, {0x20479, F(RiVertexAssign)}, {0x2047A, F(RiVertexInterpolate)},
    {0x2047B, NOOP}, {0x2047C, F(RiVertexResetProperty)}, {0x2047D, F(RiVertexGetProperty)},
    {0x2047E, F(RiVertexSetProperty)}, {0x2047F, F(RiVertexDestroy)}, {0x20480, F(RiVertexCopy)},
    {0x20481, F(RiVertexCreate)}, {0x20482, NOOP},
    // Edges.
    {0x20483, F(RiEdgeResetProperty)}, {0x20484, F(RiEdgeGetProperty)}, {0x20485, F(RiEdgeSetProperty)}, {0x20486, F(RiEdgeDestroy)}, {0x20487, F(RiEdgeCopy)}, {0x20488, F(RiEdgeCreate)},
    {0x20489, NOOP},
    // Polygons.
    {0x2048A, F(RiPolygonResetProperty)}, {0x2048B, F(RiPolygonGetProperty)}, {0x2048C, F(RiPolygonSetProperty)},
    {0x2048D, F(RiPolygonDestroy)}, {0x2048E, F(RiPolygonCopy)}, {0x2048F, F(RiPolygonCreate)},
    // Primitives.
    {0x20490, F(RiPrimitiveWrite)}, {0x20491, F(RiPrimitiveRead)}, {0x20492, F(RiPrimitiveExpandBase)},
    {0x20493, F(RiPrimitiveExpandUpdateProcedural)}, {0x20494, F(RiPrimitiveExpandUpdate)},
    {0x20495, F(RiPrimitiveContractRetained)}, {0x20496, F(RiPrimitiveContract)}, {0x20497, F(RiPrimitiveExpand)}, {0x20498, NOOP}, {0x20499, NOOP}, {0x2049A, F(RiPrimitiveResetProperty)},
    {0x2049B, F(RiPrimitiveGetProperty)}, {0x2049C, F(RiPrimitiveSetProperty)}, {0x2049D, F(RiPrimitiveDestroy)},
    {0x2049E, F(RiPrimitiveCopy)}, {0x2049F, F(RiPrimitiveCreate)},
    // Contents.
    {0x204A0, F(RiContentsThreadMerge)}, {0x204A1, F(RiContentsGetEntitySize)},
    {0x204A2, F(RiContentsGetVertexInterpolateFunc)}, {0x204A3, F(RiContentsUnionContents)},
    {0x204A4, F(RiContentsIsSubset)}, {0x204A5, F(RiContentsGetDefault)}, {0x204A6, F(RiContentsSetDefault)},
    {0x204A7, F(RiContentsFindOffset)}, {0x204A8, F(RiContentsSubtract)}, {0x204A9, F(RiContentsUnion)},
    {0x204AA, F(RiPropertiesMatch)}, {0x204AB, F(RiContentsMatch)}, {0x204AC, NOOP}, {0x204AD, F(RiContentsGetId)},
    // Surface contents and objects.
    {0x204AE, F(RiSurfPropertyEnquire)}, {0x204AF, F(RiPrimitiveGetSurfContents)},
    {0x204B0, F(RiPrimitiveSetSurfContents)}, {0x204B1, F(RiSurfContentsFindOffset)}, {0x204B2, NOOP},
    {0x204B3, F(RiSurfObjDestroy)}, {0x204B4, F(RiSurfObjCreate)}, {0x204B5, F(RiSurfObjDestroyEntityProperty)},
    {0x204B6, F(RiSurfObjSetEntityProperty)}, {0x204B7, F(RiSurfObjGetEntityProperty)},
    {0x204B8, F(RiSurfObjResetSurfProperty)}, {0x204B9, F(RiSurfContentsSubtract)},
    {0x204BA, F(RiSurfContentsUnion)}, {0x204BB, F(RiSurfPropertiesMatch)}, {0x204BC, F(RiSurfContentsMatch)},
    {0x204BD, NOOP},
    // Declarations.
    {0x204BF, F(RiPropertySetCallBack)}, {0x204C0, F(RiVertexDeclareProperty)},
    {0x204C1, F(RiEdgeDeclareProperty)}, {0x204C2, F(RiPolygonDeclareProperty)},
    {0x204C3, F(RiPrimitiveDeclareProperty)},
    // Procedural class name.
    {0x204C5, F(RiProceduralClassGetName)},
};

// Scans from the top and returns the first match, so the table need not be sorted, but a repeated
// id would hide the later entry. The result points into the static table, so nobody has to free
// it.
const Entry *findEntry(RtControlId id) {
    for (const Entry &e : TABLE)
        if (e.id == id) return &e;
    return nullptr;
}

// Uses function in both directions: when setting, *function is the new hook; when getting, it
// receives the answer. On an error *function is left as it was.
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    GeomState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    // Any mode other than 1 is treated as a get.
    const bool set = mode == 1;
    // These two ids name slots in the state, not fixed functions. They start out null, so a get
    // may return 0 with a null function, and setting a null function removes the hook.
    if (id == 0x20002u || id == 0x204C4u) {
        RtFunc &hook = id == 0x20002u ? s->expansionFilter : s->postUpdateHook;
        if (set) hook = *function;
        else *function = hook;
        return 0;
    }
    // Functions in the table are constant; only the two hooks above can be replaced.
    if (set) return RI_ERR_BAD_ARG;
    const Entry *e = findEntry(id);
    if (!e) return RI_ERR_BAD_ARG;
    *function = e->function;
    return 0;
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    GeomState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    // The id alone decides which member of the union is read; value->type is not looked at. The
    // caller must fill the member that controlGet reports for the same id.
    switch (id) {
    // Only the pointer is stored here, not what it points to.
    case 0x20001: s->expansionContents = value->u.ptr; return 0;
    case 0x20002: s->tolerance1 = value->u.d; return 0;
    case 0x20003: s->tolerance2 = value->u.d; return 0;
    case 0x20006: {
        // Kept in 0 to 180; a value that is not a number becomes 0.
        double a = value->u.d;
        // The test is written as !(a >= 0) and not a < 0 because each comparison with a NaN is
        // false, so this form catches NaN together with the negatives. For example -5 gives 0, 80
        // stays 80 and 200 gives 180.
        s->creaseAngle = !(a >= 0) ? 0 : a > 180 ? 180 : a;
        return 0;
    }
    case 0x20007: s->normalFlags = value->u.n32; return 0;
    case 0x20008: s->mirrorReverse = value->u.n32; return 0;
    case 0x20009: s->expansionFlags = value->u.n32; return 0;
    case 0x2000A: s->groupTag = value->u.n32; return 0;
    case 0x2000B: s->retainedRelease = value->u.n32; return 0;
    case 0x2000C: s->writeFilter = value->u.ptr; return 0;
    case 0x2000D: s->expansionOptions = value->u.n32; return 0;
    case 0x2000E: s->archiveWriteMode = value->u.n32; return 0;
    default: return geomUnitsControlSet(id, value); // units; 18 for any other id
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    GeomState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    // The answer is built in a local and copied out after the switch, so for the ids handled here
    // the caller gets type and value together. Unit ids bypass it and are answered straight into
    // value.
    RtData d{};
    switch (id) {
    case 0x20001: d.type = RI_TYPE_GENERICPTR; d.u.ptr = s->expansionContents; break;
    case 0x20002: d.type = RI_TYPE_DOUBLE; d.u.d = s->tolerance1; break;
    case 0x20003: d.type = RI_TYPE_DOUBLE; d.u.d = s->tolerance2; break;
    case 0x20006: d.type = RI_TYPE_DOUBLE; d.u.d = s->creaseAngle; break;
    case 0x20007: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->normalFlags; break;
    case 0x20008: d.type = RI_TYPE_BOOLEAN; d.u.n32 = s->mirrorReverse; break;
    case 0x20009: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->expansionFlags; break;
    case 0x2000A: d.type = RI_TYPE_BOOLEAN; d.u.n32 = s->groupTag; break;
    case 0x2000B: d.type = RI_TYPE_BOOLEAN; d.u.n32 = s->retainedRelease; break;
    case 0x2000C: d.type = RI_TYPE_GENERICPTR; d.u.ptr = s->writeFilter; break;
    case 0x2000D: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->expansionOptions; break;
    case 0x2000E: d.type = RI_TYPE_BITFIELD; d.u.n32 = s->archiveWriteMode; break;
    // Returns at once, so the copy of d below must not be expected for these ids; it would
    // overwrite the units answer with an empty one.
    default: return geomUnitsControlGet(id, value); // units; 18 for any other id
    }
    *value = d;
    return 0;
}

// Declared early because moduleStart uses it to clean up after a failed start.
RtStatus moduleTerminate();

// Starting a module that already runs succeeds and changes nothing, so controls set since the
// first start are kept.
RtStatus moduleStart() {
    if (g_state) return 0;
    auto *s = (GeomState *)RiAllocate(sizeof(GeomState));
    if (!s) return RI_ERR_NO_MEMORY;
    // No constructor runs, so GeomState must stay a type for which all-zero bytes are a valid
    // start. Fields not set below, such as the two replaceable hooks, rely on this to begin as
    // null or 0.
    std::memset((void *)s, 0, sizeof *s);
    s->tolerance1 = 1e-15;
    s->tolerance2 = 0.0001;
    // Must lie within the 0 to 180 that controlSet enforces, since this assignment does not pass
    // through the clamp.
    s->creaseAngle = 80;
    s->normalFlags = 1;
    s->expansionFlags = 0x1400;
    s->retainedRelease = 1;
    s->archiveWriteMode = 2;
    // The first run gets 1. If the unsigned count wraps from 0xFFFFFFFF to 0, it is stepped once
    // more to 1.
    if (!++g_runs) ++g_runs; // 0 stands for no run
    s->run = g_runs;
    // Published before the subsystems start, both so that they can use geomState() and because
    // moduleTerminate finds the block to free through g_state.
    g_state = s;
    // Each step runs only if those before it succeeded, so st ends up holding the first failure.
    RtStatus st = geomDeclStart(s);
    if (!st) st = geomContentsStart(s);
    if (!st) st = geomPrimStart(s);
    if (!st) st = geomStateStart(s);
    if (!st) st = geomEdgesStart(s);
    if (!st) st = geomUnitsStart(s);
    if (!st) st = geomSurfStart(s);
    if (!st) st = geomProcStart(s);
    // Calls the End function of subsystems whose Start was skipped as well, so each End must cope
    // with fields that are still zero. The status is held in a local and outlives the freed state.
    if (st) moduleTerminate();
    return st;
}

// Looks up the functions of other modules afresh on each call, so a hook follows a module that has
// appeared or gone since the last update. Without a started module it returns 0, unlike the
// control and callback handlers, which report RI_NOT_STARTED.
RtStatus moduleUpdate() {
    GeomState *s = g_state;
    if (!s) return 0;
    // The position in this list, not the id, is the index into transformHooks, so reordering it
    // changes which function each user of the array gets. The first three must stay in step with
    // xformFallbacks.
    static const RtControlId xformIds[7] = {0xF0001u, 0xF000Bu, 0xF0002u, 0xF0004u, 0xF0007u, 0xF0005u, 0xF0006u};
    static const RtFunc xformFallbacks[3] = {F(copyPoint), F(copyNormal), F(copyBounds)};
    for (int i = 0; i < 7; ++i) {
        RtFunc f = RiCallBackGet(xformIds[i]);
        // Slots 0 to 2 always end up callable: if the lookup of 0xF000B fails, slot 1 becomes
        // copyNormal. Slots 3 to 6 have no replacement and may be null, so their users must test
        // them first.
        s->transformHooks[i] = f ? f : i < 3 ? xformFallbacks[i] : nullptr;
    }
    // Module 156 is not part of this system: its render-pass hooks take
    // replacements that leave every primitive in both passes.
    static const RtControlId ids[4] = {0x9C0405u, 0x9C0408u, 0x9C0407u, 0x9C0410u};
    // Paired with ids by position: 0x9C0408 at index 1 falls back to passTestNone. The upper half
    // of an id is the module number, here 0x9C = 156. Each replacement must match the type its
    // hook is called through, as the cast hides a mismatch.
    static const RtFunc fallbacks[4] = {F(passClassifyNone), F(passTestNone), F(passAnswer16), F(passClassify)};
    for (int i = 0; i < 4; ++i) {
        RtFunc f = RiCallBackGet(ids[i]);
        // Each of the four has a replacement, so after an update passHooks can be called without a
        // null test.
        s->passHooks[i] = f ? f : fallbacks[i];
    }
    // Object-stream types when the object I/O manager runs, archive types
    // when the archive module runs (each once per run of that module).
    RiPrimitiveTypesRegister();
    // Geometry compression (module 70) is not part of this system either:
    // primitives are kept and written uncompressed.
    return RiGeometryVMRegister();
}

// Does nothing when the module is not running, so a second call is harmless. It also serves as the
// cleanup of a failed start.
RtStatus moduleTerminate() {
    GeomState *s = g_state;
    if (!s) return 0;
    // The order is close to the reverse of the start order, with declarations, started first,
    // ending last. The exception is the procedural part, which starts last but ends after the
    // geometry state.
    geomSurfEnd(s);
    geomUnitsEnd(s);
    geomStateEnd(s);
    geomProcEnd(s);
    geomPrimEnd(s);
    geomContentsEnd(s);
    geomDeclEnd(s);
    // Cleared after the End calls, which may still need geomState(), and before the block is
    // released, so that g_state does not point at freed memory.
    g_state = nullptr;
    RiDeallocate(s);
    return 0;
}

// Constant and static, so its address stays valid for the whole program. The handlers are internal
// to this unit and are reached from outside through these pointers.
const RtModuleDescription geometryModule = {
    .id = RI_MODULE_GEOMETRY,
    .name = MODULE_NAME,
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
};

} // namespace

// Returns null before a start and after a terminate. The pointer should not be kept across a
// terminate, since the next start allocates a new block.
GeomState *geomState() { return g_state; }

// C linkage gives the entry a plain symbol name. It does no work of its own and needs no started
// module, as it only hands over the constant record with the query.
extern "C" RtStatus RiEntryGeometry(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&geometryModule, query, answer);
}
