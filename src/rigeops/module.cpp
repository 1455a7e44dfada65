// module.cpp - the geometry-operators module's frame (module 22, "rigeops"):
// the query function, the module record with its controls, start, update,
// purge, execute and terminate handlers, the interrupt poll and the
// progress report the operations share.
#include <cmath>
#include <new>

#include "quarn/rigeops.h"
#include "quarn/rimemman.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "rigeops/geopsint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

// Holds the module's single state block and connects the system's handlers to the parts that do
// the geometry. The system reaches the handlers through the description record that the entry
// function answers from. Start must run first: it creates the state and starts each part, and the
// control and execute handlers answer RI_NOT_STARTED without it. Controls write into the state,
// together with values derived from them, while the interrupt poll and the progress report read it
// during long operations.
constexpr RtModuleId MODULE = RI_MODULE_GEOMETRY_OPERATORS;
constexpr RtControlId DRIVER_CHECK_INTERRUPT = 0x1A001Au;
// Degrees in one radian, 180 / pi: dividing by it gives radians, multiplying gives degrees.
constexpr RtDouble DEGREES = 57.29577951308232;

// Null means not started; the handlers test it before they touch a setting.
GeometryOperatorsState *g_state = nullptr;

// Warning 546: a control value was corrected.
void correctionWarning(RtControlId id) {
    RiDiagnosticBegin(0x20000000u, 546, MODULE);
    RiDiagnosticNat32(id);
    RiDiagnosticEnd();
}

// The absolute value of v, then at most max; each correction is reported.
RtDouble corrected(RtControlId id, RtDouble v, RtDouble max) {
    // The sign is corrected before the limit, so one value can be reported twice: -0.05 with a
    // limit of 0.01 becomes 0.05, then 0.01, with two warnings.
    if (v < 0) {
        v = -v;
        correctionWarning(id);
    }
    if (v > max) {
        v = max;
        correctionWarning(id);
    }
    return v;
}

// Runs at start and at each update, because the interrupt callback and the status word belong to
// other parts of the system and may have changed. It also puts the process number back to 1 and
// the progress interval to 100, so an interval set through its control lasts only until the next
// update.
void refreshBindings(GeometryOperatorsState *s) {
    s->interruptCheck = RiCallBackGet(DRIVER_CHECK_INTERRUPT);
    // Cleared first, so that a failed query or an answer of another type leaves no stale pointer
    // behind.
    s->statusWord = nullptr;
    RtData word{};
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->statusWord = static_cast<RtNat32 *>(word.u.ptr);
    s->processNumber = 1;
    s->progressInterval = 100;
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    GeometryOperatorsState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_GEOPS_ERR_ARG;
    switch (id) {
    // Zero is raised to 1 without a warning, so the stored interval is at least 1.
    case RI_CONTROL_GEOPS_INTERRUPT_INTERVAL: s->interruptInterval = value->u.n32 ? value->u.n32 : 1; return 0;
    case RI_CONTROL_GEOPS_SELF_INTERSECT: s->selfIntersect = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_GEOPS_CUT_BOTH: s->cutBoth = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_GEOPS_RELATIVE_TOLERANCE: s->relativeTolerance = corrected(id, value->u.d, 0.01); return 0;
    case RI_CONTROL_GEOPS_SNAP_FRACTION:
        s->snapFraction = corrected(id, value->u.d, 0.1);
        // Derived from the fraction and stored beside it, so the two must change together: a
        // fraction of 0.1 gives 0.9.
        s->snapComplement = 1.0 - s->snapFraction;
        return 0;
    case RI_CONTROL_GEOPS_MIN_ANGLE:
        // Arrives in degrees and is limited in degrees, then kept in radians: 30 is cut to 10 with
        // a warning and stored as about 0.1745. The sine is kept too and has to follow each change
        // of the angle.
        s->minAngle = corrected(id, value->u.d, 10.0) / DEGREES;
        s->minAngleSine = std::sin(s->minAngle);
        return 0;
    case RI_CONTROL_GEOPS_STRIP_FAST: s->stripFast = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_GEOPS_STITCH: s->stitch = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_GEOPS_IMPRINT: s->imprint = value->u.n32; return 0;
    case RI_CONTROL_GEOPS_FAST_EAR_LIMIT: s->fastEarLimit = value->u.n32; return 0;
    case RI_CONTROL_GEOPS_MIN_SEGMENT_LENGTH: s->minSegmentLength = value->u.d; return 0;
    case RI_CONTROL_GEOPS_SEGMENTS_ONLY: s->segmentsOnly = value->u.n32 ? 1 : 0; return 0;
    case RI_CONTROL_GEOPS_STRIP_OPTIONS: s->stripOptions = value->u.n32; return 0;
    case RI_CONTROL_GEOPS_MESHING_REFINEMENT:
        if (value->type != RI_TYPE_GENERICPTR) return RI_GEOPS_ERR_ARG;
        // The override belongs to the refinement code, not to this state, so its status is passed
        // on as it is.
        return geopsRefinementSetOverride(value->u.ptr);
    case RI_CONTROL_GEOPS_PROGRESS_INTERVAL: s->progressInterval = value->u.n32; return 0;
    case RI_CONTROL_GEOPS_COPLANAR_ANGLE: {
        RtDouble a = value->u.d;
        if (!(a >= 0.0001)) a = 0.0001; // also a NaN
        if (a > 10.0) a = 10.0;
        s->coplanarCosine = std::cos(a);
        return 0;
    }
    // An unknown control gives 2, here and in controlGet, which sets it apart from a bad argument.
    default: return 2;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    GeometryOperatorsState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_GEOPS_ERR_ARG;
    // The answer is built in a local and copied out only at the end, so an unknown control leaves
    // the caller's value untouched.
    RtData d{};
    auto nat = [&](RtNat32 t, RtNat32 v) { d.type = t; d.u.n32 = v; };
    auto real = [&](RtDouble v) { d.type = RI_TYPE_FLOAT; d.u.d = v; };
    switch (id) {
    case RI_CONTROL_GEOPS_INTERRUPT_INTERVAL: nat(RI_TYPE_NAT32, s->interruptInterval); break;
    case RI_CONTROL_GEOPS_SELF_INTERSECT: nat(RI_TYPE_BOOLEAN, s->selfIntersect); break;
    case RI_CONTROL_GEOPS_CUT_BOTH: nat(RI_TYPE_BOOLEAN, s->cutBoth); break;
    case RI_CONTROL_GEOPS_RELATIVE_TOLERANCE: real(s->relativeTolerance); break;
    case RI_CONTROL_GEOPS_SNAP_FRACTION: real(s->snapFraction); break;
    // Turned back into degrees to match controlSet. The caller reads the value in force: after
    // setting 30 it gets about 10.
    case RI_CONTROL_GEOPS_MIN_ANGLE: real(s->minAngle * DEGREES); break;
    case RI_CONTROL_GEOPS_STRIP_FAST: nat(RI_TYPE_BOOLEAN, s->stripFast); break;
    case RI_CONTROL_GEOPS_STITCH: nat(RI_TYPE_BOOLEAN, s->stitch); break;
    case RI_CONTROL_GEOPS_IMPRINT: nat(RI_TYPE_BITFIELD, s->imprint); break;
    case RI_CONTROL_GEOPS_FAST_EAR_LIMIT: nat(RI_TYPE_NAT32, s->fastEarLimit); break;
    case RI_CONTROL_GEOPS_MIN_SEGMENT_LENGTH: real(s->minSegmentLength); break;
    case RI_CONTROL_GEOPS_SEGMENTS_ONLY: nat(RI_TYPE_BOOLEAN, s->segmentsOnly); break;
    case RI_CONTROL_GEOPS_STRIP_OPTIONS: nat(RI_TYPE_BITFIELD, s->stripOptions); break;
    case RI_CONTROL_GEOPS_MESHING_REFINEMENT:
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = geopsRefinementGetOverride();
        break;
    case RI_CONTROL_GEOPS_PROGRESS_INTERVAL: nat(RI_TYPE_NAT32, s->progressInterval); break;
    case RI_CONTROL_GEOPS_COPLANAR_ANGLE: real(std::acos(s->coplanarCosine)); break;
    default: return 2;
    }
    *value = d;
    return 0;
}

// ---- Execute ----
RtStatus moduleExecute(RtNat32 id) {
    // The operations rely on the state, so none is entered before start.
    if (!g_state) return RI_NOT_STARTED;
    switch (id) {
    case RI_EXECUTE_GEOPS_TRIANGULATE: return geopsExecuteTriangulate();
    case RI_EXECUTE_GEOPS_INTERSECT: return geopsExecuteIntersect();
    case RI_EXECUTE_GEOPS_DUPLICATE_SIDES: return geopsExecuteDuplicateSides();
    default: return RI_GEOPS_ERR_ARG;
    }
}

// Query 20: process 1 is the intersection.
const char *processText(char *) { return "Interpenetration"; }

// ---- Start, update, purge and terminate ----
RtStatus moduleStart() {
    // A second start is refused, as it would lose the running state and the settings in it.
    if (g_state) return RI_GEOPS_ERR_ARG;
    auto *s = static_cast<GeometryOperatorsState *>(RiAllocate(sizeof(GeometryOperatorsState)));
    if (!s) return 2;
    // RiAllocate gives raw memory, so the object is constructed in place; moduleTerminate mirrors
    // this with an explicit destructor call and RiDeallocate.
    new (s) GeometryOperatorsState();
    // Published before the parts start, so that they can already reach it through geopsState.
    g_state = s;
    refreshBindings(s);
    // Statuses are combined by OR and no failure stops the sequence. The result is nonzero if one
    // part failed, but it may mix several codes. The state stays in place either way, so
    // moduleTerminate can still take everything down.
    RtStatus st = 0;
    st |= geopsIntersectStart();
    st |= geopsSegmentsStart();
    st |= geopsStripsStart();
    // Comes before the refinement part, whose records hold counted callbacks records.
    st |= geopsCallBacksStart();
    st |= geopsRefinementStart();
    st |= geopsTopologyStart();
    st |= geopsOrientStart();
    return st;
}

// ---- By-name bindings ----
// In registration order. RiTriMeshGetTriStrip and RiTriStripGetFirstVertex
// share one stub: both answer the first word of their record.
#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {
    B(RiEntryGeometryOperators),
    B(RiMeshingCallBacksCallState),
    B(RiMeshingCallBacksCopy),
    B(RiMeshingCallBacksCreate),
    B(RiMeshingCallBacksDebug),
    B(RiMeshingCallBacksDestroy),
    B(RiMeshingCallBacksGetCall),
    B(RiMeshingCallBacksSetCall),
    B(RiMeshingEdgeSplit),
    B(RiMeshingEdgeSwap),
    B(RiMeshingInsertBridge),
    B(RiMeshingRefinementCopy),
    B(RiMeshingRefinementCreate),
    B(RiMeshingRefinementCriterionState),
    B(RiMeshingRefinementDebug),
    B(RiMeshingRefinementDestroy),
    B(RiMeshingRefinementGetCriterion),
    B(RiMeshingRefinementSetCriterion),
    B(RiMeshingRefinementUnSetCriterion),
    B(RiMeshingTriProperties),
    B(RiPrimitiveConsistentParts),
    B(RiPrimitiveConsistentPolygon),
    B(RiPrimitiveDuplicateSides),
    B(RiPrimitiveGetMeshingRefinement),
    B(RiPrimitiveHierarchicalTriangulate),
    B(RiPrimitiveReferenceConsistentParts),
    B(RiPrimitiveReferenceDuplicateSides),
    B(RiPrimitiveReferenceIntersect),
    B(RiPrimitiveReferenceReverse),
    B(RiPrimitiveReferenceSimplifyMesh),
    B(RiPrimitiveReverse),
    B(RiPrimitiveSetMeshingRefinement),
    B(RiPrimitiveSimplifyMesh),
    B(RiPrimitiveTriMesh),
    B(RiPrimitiveTriangulate),
    B(RiSegmentCreate),
    B(RiSegmentDestroy),
    B(RiSegmentLoopCreate),
    B(RiSegmentLoopDestroy),
    B(RiSegmentLoopTriangulate),
    B(RiTriMeshGetTriStrip),
    {"RiTriStripGetFirstVertex", vmstub::Marshal<RiTriMeshGetTriStrip>::stub},
    B(RiTriStripGetFlags),
    B(RiTriStripGetNext),
    B(RiTriStripGetPolygonDirection),
};
#undef B

// Before start there is nothing to refresh, and that counts as success. Otherwise the bindings are
// read again and the names are registered anew on each update.
RtStatus moduleUpdate() {
    if (!g_state) return 0;
    refreshBindings(g_state);
    RtStatus st = RiGeopsVMRegister();
    st |= geopsStripsUpdate();
    return st;
}

RtStatus modulePurge() { return g_state ? geopsSegmentsPurge() : 0; }

// Terminating a module that isn't running succeeds, unlike a second start, which is an error.
RtStatus moduleTerminate() {
    GeometryOperatorsState *s = g_state;
    if (!s) return 0;
    RtStatus st = 0;
    // The parts end in the reverse of their start order. Refinements go before callbacks because
    // geopsCallBacksRelease can return a record only while the callbacks list exists.
    st |= geopsOrientTerminate();
    st |= geopsTopologyTerminate();
    st |= geopsRefinementTerminate();
    st |= geopsCallBacksTerminate();
    st |= geopsStripsTerminate();
    st |= geopsSegmentsTerminate();
    st |= geopsIntersectTerminate();
    // Cleared only after the parts have ended, since they may still ask for the state, and before
    // the memory is freed, so that geopsState cannot hand out a dead block.
    g_state = nullptr;
    s->~GeometryOperatorsState();
    RiDeallocate(s);
    return st;
}

// One constant record serves the module for its whole life. The entry function passes its address
// on, so it needs static storage.
const RtModuleDescription geometryOperatorsModule = {
    .id = MODULE,
    .name = "rigeops",
    .buildTag = "rigeops 7.41.25",
    .buildTime = 0x4017D7A7u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = modulePurge,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = geopsCallBack,
    .processText = processText,
};

} // namespace

// Gives null before start and after terminate, so callers that can run then must test it.
GeometryOperatorsState *geopsState() { return g_state; }

// The count is taken from the table itself, so a new binding needs only its own row.
RtStatus RiGeopsVMRegister() { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

// Answers 0 to go on and 64 when the callback asks to stop. That is the same bit, 0x40, that is
// added to the status word; the OR leaves the other bits there alone. Without a state or a
// callback there is nothing to ask, and the work goes on.
RtStatus RiGeopsCheckInterrupt() {
    GeometryOperatorsState *s = g_state;
    if (!s || !s->interruptCheck) return 0;
    using Check = RtInt32 (*)(void *);
    if (reinterpret_cast<Check>(s->interruptCheck)(nullptr) == 0) return 0;
    if (s->statusWord) *s->statusWord |= 0x40u;
    return 64;
}

void RiGeopsReportProgress(RtDouble percent) {
    GeometryOperatorsState *s = g_state;
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = percent;
    // The process number sits above the low byte of the progress code: process 1 gives 0x100 |
    // 0x160005 = 0x160105. Without a state, process 1 is assumed, so a report still has a valid
    // number.
    RiProgress(((s ? s->processNumber : 1u) << 8) | 0x160005u, &v);
}

// Needs no state, as it answers from the constant record; the system can therefore query the
// module before starting it.
extern "C" RtStatus RiEntryGeometryOperators(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&geometryOperatorsModule, query, answer);
}
