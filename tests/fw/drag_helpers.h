// Helpers of the tests that drag entities through the layer's scripted drag
// loop and use the clipboard: a drop target standing for another process,
// the one-move drag script, entity names and parents, reference lists, and
// serving posted messages.
#ifndef QUARN_TESTS_FW_DRAG_HELPERS_H
#define QUARN_TESTS_FW_DRAG_HELPERS_H

#include <string>
#include <vector>

#include "quarn/risesman.h"
#include "quarnfw/rfole.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace draghelp {

// A drop target that stands for a window of another process: it takes
// every drop as a move without touching this process's drop-handled metric.
class ElsewhereTarget : public WcOleDropTarget {
public:
    uint32_t OnDragEnter(WcWnd *, WcOleDataObject *, uint32_t, WnPoint) override { return WN_DROPEFFECT_MOVE; }
    uint32_t OnDragOver(WcWnd *, WcOleDataObject *, uint32_t, WnPoint) override { return WN_DROPEFFECT_MOVE; }
    bool OnDrop(WcWnd *, WcOleDataObject *, uint32_t, WnPoint) override { return true; }
};

// The drag script: to a point of a window, the keys, then the drop.
struct Plan {
    WnWindow window;
    WnPoint point;
    uint32_t keys;
};
inline int planStep(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context) {
    const Plan *plan = static_cast<const Plan *>(context);
    if (info->call == 0) {
        step->window = plan->window;
        step->point = plan->point;
        return WN_DRAG_MOVE;
    }
    if (info->call == 1) {
        step->keyState = plan->keys;
        return WN_DRAG_KEYS;
    }
    return WN_DRAG_DROP;
}

// The entity's parent (null when it has none).
inline RtEntity *parentOf(RtEntity *e) {
    RtData v{};
    return RI_STATUS_FAILED(RiEntityGetVariable(e, 2, &v)) ? nullptr : (RtEntity *)v.u.ptr;
}

// The entity's name ("" when it has none).
inline std::string nameOf(RtEntity *e) {
    RtData v{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(e, 0x8001u, &v)) || !v.u.str) return "";
    std::string s = v.u.str;
    RiGStringDestroy((RtGString)v.u.str);
    return s;
}

// A new reference list of the entities, in order (the caller destroys it).
inline RtEntityRef *listOf(const std::vector<RtEntity *> &entities) {
    RtEntityRef *list = nullptr;
    for (size_t i = entities.size(); i-- > 0;) list = RiEntityRefPrepend(list, entities[i]);
    return list;
}

// Serves what was posted (the clipboard's change notices).
inline void serve() {
    WnMessage m{};
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

}   // namespace draghelp

#endif
