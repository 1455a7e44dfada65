// rcmessages.cpp - sending framework messages to a window, its parent and
// its children.

#include <cstring>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr int32_t BAD_ARGUMENT = 8021;

void notice(int position, const char *function) {
    if (RcApplication *app = RfApp()) app->Notify(BAD_ARGUMENT, (uintptr_t)position, (uintptr_t)function, 0);
}

// The argument checks every sender shares; true when the call may go on.
bool checked(WcWnd *window, bool windowMissing, uint32_t id, uint32_t kindBit, const char *function) {
    bool ok = true;
    if (!window || windowMissing) {
        notice(1, function);
        ok = false;
    }
    if (!(id & kindBit)) {
        notice(2, function);
        ok = false;
    }
    return ok;
}

// Sends the block, or posts a copy of it from the kernel allocator.
template <typename Block>
RtMessageValue deliver(WcWnd *target, uint32_t id, const Block &block, int post) {
    WnWindow h = target ? target->m_hWnd : nullptr;
    if (!post) return (RtMessageValue)WnSendMessage(h, RFM_MESSAGE, (WnWParam)&block, (WnLParam)id);
    auto *copy = static_cast<Block *>(RiAllocate(sizeof(Block)));
    if (!copy) return NO_MEMORY;
    std::memcpy(copy, &block, sizeof(Block));
    if (WnPostMessage(h, RFM_MESSAGE, (WnWParam)copy, (WnLParam)(id | RFM_ID_POSTED))) return 1;
    RiDeallocate(copy);
    return 0;
}

// The parent a window's update messages go to: the parent a registered
// framework dialog was created with, else the window's own parent.
WcWnd *parentOf(WcWnd *window) {
    if (!window) return nullptr;
    if (RcApplication *app = RfApp())
        if (RcDialogWindow *dialog = app->DialogFromWinObject(window))
            if (dialog->GetParentWnd()) return dialog->GetParentWnd();
    WnWindow parent = window->m_hWnd ? WnGetParent(window->m_hWnd) : nullptr;
    return parent ? WcWnd::FromHandle(parent) : nullptr;
}

// The window's direct children (or all descendants), by handle: permanent
// and temporary objects alike get the message.
void sendToChildren(WnWindow window, uint32_t id, const void *block, bool all) {
    std::vector<WnWindow> children;
    for (WnWindow c = WnGetWindow(window, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
        if (!children.empty() && c == children.front()) break;
        children.push_back(c);
    }
    for (WnWindow c : children) {
        if (!WnIsWindow(c)) continue;   // gone meanwhile
        WnSendMessage(c, RFM_MESSAGE, (WnWParam)block, (WnLParam)id);
        if (all && WnIsWindow(c)) sendToChildren(c, id, block, true);
    }
}

// A temporary one-node list for a bare entity, freed with the object.
struct TemporaryList {
    RtEntityRef *list = nullptr;
    bool owned = false;
    TemporaryList(RtEntityRef *given, RtEntity *entity) {
        if (given || !entity) {
            list = given;
            return;
        }
        list = RiEntityRefPrepend(nullptr, entity);
        owned = list != nullptr;
    }
    ~TemporaryList() {
        if (owned) RiEntityRefDestroy(list);
    }
    TemporaryList(const TemporaryList &) = delete;
    TemporaryList &operator=(const TemporaryList &) = delete;
};

// Sends an entity message to the target; a posted message given a bare
// entity carries a one-node list of its own, which the receiver frees with
// the block (the message outlives this call).
RtMessageValue deliverEntity(WcWnd *target, uint32_t id, RtEntityRef *list, RtEntity *entity, RtMessageValue b,
                             RtMessageValue c, int post) {
    if (post && !list && entity) {
        RtEntityRef *own = RiEntityRefPrepend(nullptr, entity);
        if (!own) return NO_MEMORY;
        RtMessageValue r = deliver(target, id | RFM_ID_OWNS_LIST, RtMessageEntity{own, b, c}, 1);
        if (r != 1) RiEntityRefDestroy(own);
        return r;
    }
    TemporaryList temp(list, entity);
    return deliver(target, id, RtMessageEntity{temp.list, b, c}, post);
}

}   // namespace

RtMessageValue RfSendGenMsgToWindow(WcWnd *window, uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c,
                                    int post) {
    RcResourceGuard guard;
    if (!checked(window, false, id, RFM_ID_GENERAL, "RfSendGenMsgToWindow")) return REFUSED;
    return deliver(window, id, RtMessageGeneral{a, b, c}, post);
}

RtMessageValue RfSendGenMsgToParent(WcWnd *window, uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c,
                                    int post) {
    RcResourceGuard guard;
    WcWnd *parent = parentOf(window);
    if (!checked(window, !parent, id, RFM_ID_GENERAL, "RfSendGenMsgToParent")) return REFUSED;
    return deliver(parent, id, RtMessageGeneral{a, b, c}, post);
}

RtStatus RfSendGenMsgToChildren(WcWnd *window, uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c,
                                int allDescendants) {
    RcResourceGuard guard;
    if (!checked(window, false, id, RFM_ID_GENERAL, "RfSendGenMsgToChildren")) return REFUSED;
    RtMessageGeneral block{a, b, c};
    if (window->m_hWnd) sendToChildren(window->m_hWnd, id, &block, allDescendants != 0);
    return 0;
}

RtMessageValue RfSendEntityMsgToWindow(WcWnd *window, uint32_t id, RtEntityRef *list, RtEntity *entity,
                                       RtMessageValue b, RtMessageValue c, int post) {
    RcResourceGuard guard;
    if (!checked(window, false, id, RFM_ID_ENTITY, "RfSendEntityMsgToWindow")) return REFUSED;
    return deliverEntity(window, id, list, entity, b, c, post);
}

RtMessageValue RfSendEntityMsgToParent(WcWnd *window, uint32_t id, RtEntityRef *list, RtEntity *entity,
                                       RtMessageValue b, RtMessageValue c, int post) {
    RcResourceGuard guard;
    WcWnd *parent = parentOf(window);
    if (!checked(window, !parent, id, RFM_ID_ENTITY, "RfSendEntityMsgToParent")) return REFUSED;
    return deliverEntity(parent, id, list, entity, b, c, post);
}

RtStatus RfSendEntityMsgToChildren(WcWnd *window, uint32_t id, RtEntityRef *list, RtEntity *entity, RtMessageValue b,
                                   RtMessageValue c, int allDescendants) {
    RcResourceGuard guard;
    if (!checked(window, false, id, RFM_ID_ENTITY, "RfSendEntityMsgToChildren")) return REFUSED;
    TemporaryList temp(list, entity);
    RtMessageEntity block{temp.list, b, c};
    if (window->m_hWnd) sendToChildren(window->m_hWnd, id, &block, allDescendants != 0);
    return 0;
}
