// module.cpp - the wireframe renderer's module frame (module 10,
// "rirenwir"): the query function, the controls, start, update, execute and
// terminate, and the by-name binding of the query function.
#include <new>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "rirenwir/wireint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

// Null means not started: the controls and execute answer RI_NOT_STARTED, while update and
// terminate do nothing and return 0. moduleStart sets it and moduleTerminate clears it.
WireframeState *g_state = nullptr;

// The cast is unchecked, so F must be the signature that belongs to the code asked for.
template <class F> F operation(RtControlId code) { return reinterpret_cast<F>(RiCallBackGet(code)); }

// Fetches the current driver's operations and the render-status word again
// (after every callback change: the current driver may be another).
void refreshBindings(WireframeState *s) {
    s->imageBegin = operation<RtDrvOpImageBegin>(RI_DRIVER_IMAGE_BEGIN);
    s->imageEnd = operation<RtDrvOpVoid>(RI_DRIVER_IMAGE_END);
    s->polylineBegin = operation<RtDrvOpPointer>(RI_DRIVER_RESERVED_5);
    s->polylineEnd = operation<RtDrvOpVoid>(RI_DRIVER_PATH_END);
    s->checkInterrupt = operation<RtDrvOpVoid>(RI_DRIVER_CHECK_INTERRUPT);
    s->imageType = operation<RtDrvOpIndex>(RI_DRIVER_IMAGE_TYPE);
    s->imagePrimitive = operation<RtDrvOpPrimitive>(RI_DRIVER_IMAGE_PRIMITIVE);
    s->primGeometry = operation<RtDrvOpPointer>(RI_DRIVER_PRIM_GEOMETRY);
    // Cleared first, so that a failed query or an answer of another type leaves null here and not
    // the pointer of an earlier binding.
    s->statusWord = nullptr;
    RtData word{};
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->statusWord = static_cast<RtNat32 *>(word.u.ptr);
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    WireframeState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    // Any nonzero value is stored as RI_TRUE. The type tag of the value is not looked at, so the
    // caller must have filled the union member that belongs to the control.
    case RI_CONTROL_WIREFRAME_BOXES: s->boxes = value->u.n32 ? RI_TRUE : RI_FALSE; return 0;
    case RI_CONTROL_WIREFRAME_EXPAND_LIMIT: s->expandLimit = value->u.i32; return 0;
    case RI_CONTROL_WIREFRAME_ALL_EDGES: s->allEdges = value->u.n32 ? RI_TRUE : RI_FALSE; return 0;
    default: return RI_ERR_BAD_ARG;
    }
}

// Builds the answer in a local and copies it out at the end, so *value is untouched when an error
// is returned.
RtStatus controlGet(RtControlId id, RtData *value) {
    WireframeState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtData d{};
    switch (id) {
    case RI_CONTROL_WIREFRAME_BOXES: d.type = RI_TYPE_BOOLEAN, d.u.n32 = s->boxes; break;
    case RI_CONTROL_WIREFRAME_EXPAND_LIMIT: d.type = RI_TYPE_INT32, d.u.i32 = s->expandLimit; break;
    case RI_CONTROL_WIREFRAME_ALL_EDGES: d.type = RI_TYPE_BOOLEAN, d.u.n32 = s->allEdges; break;
    default: return RI_ERR_BAD_ARG;
    }
    *value = d;
    return 0;
}

// ---- Execute ----
RtStatus moduleExecute(RtNat32 id) {
    if (!g_state) return RI_NOT_STARTED;
    if (id != RI_EXECUTE_WIREFRAME) return RI_ERR_BAD_ARG;
    return wireRender(g_state);
}

// ---- By-name bindings ----
const vmstub::Binding NAMES[] = {VMSTUB_BIND(RiEntryWireframe)};

// ---- Start, update and terminate ----
RtStatus moduleStart() {
    // A repeated start keeps the running state and its control settings.
    if (g_state) return 0;
    void *block = RiAllocate(sizeof(WireframeState));
    if (!block) return RI_ERR_NO_MEMORY;
    // RiAllocate gives raw memory. The placement new runs the member initialisers, which set the
    // defaults such as expandLimit = -1 and edgeListMask = 0x280.
    WireframeState *s = new (block) WireframeState();
    g_state = s;
    s->window = wireImageWindow();
    refreshBindings(s);
    return 0;
}

// Before start there is no state to bind into, so nothing is registered either and the call still
// succeeds.
RtStatus moduleUpdate() {
    if (!g_state) return 0;
    refreshBindings(g_state);
    return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]);
}

RtStatus moduleTerminate() {
    WireframeState *s = g_state;
    if (!s) return 0;
    // Cleared before the state is destroyed, so wireState() cannot hand out a dying object. The
    // explicit destructor call pairs with the placement new, and the block then goes back to the
    // allocator it came from.
    g_state = nullptr;
    s->~WireframeState();
    RiDeallocate(s);
    return 0;
}

const RtModuleDescription wireframeModule = {
    .id = RI_MODULE_WIREFRAME,
    .name = "rirenwir",
    .buildTag = "rirenwir 7.41.25",
    .buildTime = 0x4017D7A7u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = nullptr,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

WireframeState *wireState() { return g_state; }

// The returned pointer is borrowed from the view and must not be freed here.
const RtNat32 *wireImageWindow() {
    RtData d{};
    if (RiViewParamGet(9, &d) != 0) return nullptr;
    return static_cast<const RtNat32 *>(d.u.ptr);
}

// Needs no started module, because it passes on only the constant description.
extern "C" RtStatus RiEntryWireframe(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&wireframeModule, query, answer);
}
