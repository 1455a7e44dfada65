/*
 * snapshot.cpp - scene snapshots of the re-rendering cache (model states of
 * the shading module), the geometry test between two snapshots, and the
 * test by which the render style decides that an image may be regenerated
 * instead of rendered again.
 */
#include "cacheint.h"

#include "quarn/rigeom.h"
#include "quarn/rimodelstate.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"

namespace {

constexpr RtInt32 DIAG_NO_REGENERATION = 1174;
constexpr RtStatus STATUS_NOT_POSSIBLE = 0x28000002u;
constexpr RtStatus STATUS_CAUSE = 0x20000002u;
constexpr RtControlId CONTRACT_GEOMETRY = 0x2000Bu;
constexpr RtControlId TAG_SHARE = 0x2000Au;

bool unchanged(const RtData &answer) {
    return answer.u.n32 == RI_MODELSTATE_MODE_FULL || answer.u.n32 == RI_MODELSTATE_MODE_STRUCTURE;
}

RtStatus readBoolean(RtControlId id, RtBoolean *out) {
    RtData d{};
    RtStatus st = RiControlGet(id, &d);
    if (st == 0) *out = d.u.n32 ? 1 : 0;
    return st;
}

} // namespace

RtModelState *riIIRSnapshot(RtStatus *status) {
    RtStatus st = 0;
    RtModelState *state = RiModelStateCreate();
    if (!state) st = RI_IIR_STATUS_NO_MEMORY;
    else st = RiModelStateStore(state, RI_MODELSTATE_MODE_FULL, nullptr);
    if (st && state && RI_STATUS_FAILED(st)) {
        RiModelStateDestroy(state);
        state = nullptr;
    }
    if (status) *status = st;
    return state;
}

/* Compares the geometry of two snapshots and the geometry controls with the
 * values of the cache render: 0, or 0x20000002 with diagnostic 1174 naming
 * the cause, or the status of a failed comparison or read. */
RtStatus riIIRGeometryTest(RtIIRObject *object, RtModelState *previous, RtModelState *next) {
    RtData mode{};
    mode.type = RI_TYPE_ENUM;
    mode.u.n32 = RI_MODELSTATE_MODE_STRUCTURE;
    RtData answer{};
    RtStatus failure = RiModelStateCompare(previous, next, RI_MODELSTATE_GEOMETRY, 0, &mode, &answer);
    RtNat32 cause = 0;
    if (!failure && !unchanged(answer)) cause |= 1;
    RtBoolean contract = 0, share = 0;
    if (!failure) failure = readBoolean(CONTRACT_GEOMETRY, &contract);
    if (!failure) failure = readBoolean(TAG_SHARE, &share);
    if (!failure) {
        if (contract != object->contractGeometry) cause |= 4;
        if (share != object->groupPrimitiveTagShare) cause |= 2;
    }
    if (!cause && !failure) return 0;
    RiDiagnosticBegin(0x20000000u, DIAG_NO_REGENERATION, RI_MODULE_IIR);
    RiDiagnosticString((cause & 1)   ? "Primitive list"
                       : (cause & 2) ? "RI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE"
                       : (cause & 4) ? "RI_CONTROL_CONTRACT_GEOMETRY"
                                     : "Unknown");
    RiDiagnosticEnd();
    return cause ? STATUS_CAUSE : failure;
}

RtStatus riIIRRegenerationTest(RtIIRObject *object) {
    RtIIRState *s = iir::state();
    if (!object && s) object = s->current;
    if (!object) return RI_IIR_STATUS_BAD;
    const RtBitfield flags = s ? s->regenerateFlags : 0;
    if (!(flags & 0x1u)) {
        if (!object->previousState) return STATUS_NOT_POSSIBLE;
        RtStatus st = 0;
        RtModelState *next = riIIRSnapshot(&st);
        if (!next) return STATUS_NOT_POSSIBLE;
        st = riIIRGeometryTest(object, object->previousState, next);
        if (st) {
            RiModelStateDestroy(next);
            return st;
        }
        /* The view: what the cache was rendered with against the current. */
        RtData answer{};
        RtStatus cmp = RiModelStateCompare(object->previousState, next, RI_MODELSTATE_VIEW, 0, nullptr, &answer);
        RiModelStateDestroy(next);
        if (cmp) return cmp;
        if (!unchanged(answer)) return STATUS_NOT_POSSIBLE;
    }
    /* The picture size must still be the cache's. */
    RtView view = RiViewGet();
    RtNat32 width = 0, height = 0;
    RtDouble aspect = 0;
    if (!view || RiViewGetResolution(view, &width, &height, &aspect) != 0) return STATUS_NOT_POSSIBLE;
    if (width != object->width || height != object->height) return STATUS_NOT_POSSIBLE;
    return 0;
}
