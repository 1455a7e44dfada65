// Helpers the application model's sources share.
#include "rcexint.h"

#include <cstring>

#include "quarn/rixform.h"
#include "quarnfw/rcexapp.h"

namespace {

constexpr RtNat32 SESSION_EDIT_LISTS = 0xC08007u;

struct SessionListEdit {
    RtNat32 operation;
    RtNat32 geometryId;
    void *list;
};

} // namespace

void RcExCancelRender() {
    // Without an application object there is nothing to cancel, and the call does nothing.
    if (RcExApp *app = RcExApp::GetRcExApp()) app->RenderCancel();
}

RtStatus RcExEditSessionLists(RtEntity *session, RtNat32 operation, RtNat32 geometryId, RtGeomReference *list) {
    // The request lives on this stack frame, so its address is valid only until this function
    // returns.
    SessionListEdit edit{operation, geometryId, list};
    return RiEntityAction(session, SESSION_EDIT_LISTS, &edit);
}

bool RcExPrimitiveBox(RtPrim *prim, double box[6]) {
    if (!prim || RI_STATUS_FAILED(RiPrimitiveGetBounds(prim, box))) return false;
    if (RtTransform *transform = RiPrimitiveGetTransform(prim)) {
        RtBounds moved;
        // The moved box is built separately, so a failed transformation leaves the untransformed
        // bounds in place and the result is still true.
        if (!RI_STATUS_FAILED(RiTransformBounds(moved, box, transform))) std::memcpy(box, moved, sizeof moved);
    }
    return true;
}
