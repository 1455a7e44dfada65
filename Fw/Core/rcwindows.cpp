// rcwindows.cpp - the framework window objects' common part: the data every
// object keeps, and its operations, most of which are framework messages
// sent to the object's window.

#include "quarnfw/rfwindows.h"

#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfdbgfw.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnwincls.h"

namespace {

// Holds the state shared by the framework's window objects and turns calls on them into messages
// to the window. A typical operation sets the resource guard, checks for a window, sends one
// message and returns its result as the status. ModifyStyle, ModifyControl and MoveWindow can also
// act on the window directly, and FindWidget walks the child windows to find widgets. Until a
// window is created or attached, the message operations only send a notice and return
// NOT_INITIALISED. The object owns its name and entity, while this base part never destroys the
// window.
constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr int32_t NO_WINDOW = 8029;
constexpr uint16_t KIND_ANY_WINDOW = 17;
constexpr uint32_t ATTACH_WINDOW = 0x110000;

RtMessageValue V(const void *p) { return (RtMessageValue)p; }

}   // namespace

// The allocation may fail and leave m_name null, so code using the name must test it first, as
// RcWidget::Create does.
RcBaseWindow::RcBaseWindow(uint16_t kind) : m_name(new (std::nothrow) WcString), m_kind(kind), m_baseKind(kind) {}

RcBaseWindow::~RcBaseWindow() {
    if (m_debugEntity) RiEntityDestroy(m_debugEntity);
    delete m_name;
}

// Takes ownership of entity: the one held before is destroyed, unless the same one is passed
// again, which would otherwise leave a destroyed entity stored. Null just drops the current one.
void RcBaseWindow::SetEntityRep(RtEntity *entity) {
    if (m_debugEntity && m_debugEntity != entity) RiEntityDestroy(m_debugEntity);
    m_debugEntity = entity;
}

bool RcBaseWindow::hasWindow(const char *operation) const {
    if (m_window) return true;
    if (RcApplication *app = RfApp()) app->Notify(NO_WINDOW, (uintptr_t)this, (uintptr_t)operation);
    return false;
}

// ----------------------------------------------- operations sent as messages

#define RC_SEND_GEN(op, id, a, b, c)                                                       \
    RcResourceGuard guard;                                                                 \
    if (!hasWindow("RcBaseWindow::" op)) return NOT_INITIALISED;                           \
    return (RtStatus)RfSendGenMsgToWindow(m_window, id, (RtMessageValue)(a), (RtMessageValue)(b), \
                                          (RtMessageValue)(c), 0)

// Either macro is a whole method body, return included, so nothing placed after it would run. op
// must be a string literal because it is joined to the class prefix at compile time. This form
// carries entities in their own arguments: callers fill list or entity and pass null for the
// other.
#define RC_SEND_ENTITY(op, id, list, entity, b)                                            \
    RcResourceGuard guard;                                                                 \
    if (!hasWindow("RcBaseWindow::" op)) return NOT_INITIALISED;                           \
    return (RtStatus)RfSendEntityMsgToWindow(m_window, id, list, entity, (RtMessageValue)(b), 0, 0)

RtStatus RcBaseWindow::SetSession(RtEntity *session, int flag) {
    RC_SEND_GEN("SetSession", RFM_ID_SETSESSION, session, flag, 0);
}
RtStatus RcBaseWindow::SetSessionView(RtEntity *view, int flag) {
    RC_SEND_GEN("SetSessionView", RFM_ID_SETSESSIONVIEW, view, flag, 0);
}
RtStatus RcBaseWindow::SetActive(int active, int second) {
    RC_SEND_GEN("SetActive", RFM_ID_SETACTIVE, active, second, 0);
}
RtStatus RcBaseWindow::SetEntity(RtEntityRef *list, int flag) {
    RC_SEND_ENTITY("SetEntity", RFM_ID_SETENTITY, list, nullptr, flag);
}
RtStatus RcBaseWindow::SetEntity(RtEntity *entity, int flag) {
    RC_SEND_ENTITY("SetEntity", RFM_ID_SETENTITY, nullptr, entity, flag);
}
RtStatus RcBaseWindow::SelectEntity(RtEntityRef *list, RcWidget *source) {
    RC_SEND_ENTITY("SelectEntity", RFM_ID_SELECTENTITY, list, nullptr, V(source ? source->GetWindow() : nullptr));
}
RtStatus RcBaseWindow::SelectEntity(RtEntity *entity, RcWidget *source) {
    RC_SEND_ENTITY("SelectEntity", RFM_ID_SELECTENTITY, nullptr, entity, V(source ? source->GetWindow() : nullptr));
}
RtStatus RcBaseWindow::SetFont(void *font) { RC_SEND_GEN("SetFont", RFM_ID_SETFONT, font, 0, 0); }
// out travels as an address in a message value, so it must stay valid until the send returns.
RtStatus RcBaseWindow::GetValue(uint32_t id, RtData *out) const {
    RC_SEND_GEN("GetValue", RFM_ID_GETVALUE, id, out, 0);
}
RtStatus RcBaseWindow::GetControl(uint32_t id, void **out) const {
    RC_SEND_GEN("GetControl", RFM_ID_GETCONTROL, id, out, 0);
}
RtStatus RcBaseWindow::UpdateMessage(uint32_t a, long b) {
    RC_SEND_GEN("UpdateMessage", RFM_ID_UPDATEMESSAGE, a, b, 0);
}
RtStatus RcBaseWindow::UpdateNewEntity(RtEntity *parent, RtEntityMask *mask, void *value) {
    RC_SEND_GEN("UpdateNewEntity", RFM_ID_UPDATENEWENTITY, parent, mask, value);
}
RtStatus RcBaseWindow::UpdateSaveEntity(RtEntity *entity, void *value) {
    RC_SEND_GEN("UpdateSaveEntity", RFM_ID_UPDATESAVEENTITY, entity, value, 0);
}
RtStatus RcBaseWindow::UpdateSelectEntity(RtEntityRef *list, void *value) {
    RC_SEND_ENTITY("UpdateSelectEntity", RFM_ID_UPDATESELECTENTITY, list, nullptr, V(value));
}
RtStatus RcBaseWindow::UpdateSetEntity(RtEntityRef *list, void *value) {
    RC_SEND_ENTITY("UpdateSetEntity", RFM_ID_UPDATESETENTITY, list, nullptr, V(value));
}
RtStatus RcBaseWindow::UpdateDeleteEntity(RtEntityRef *list) {
    RC_SEND_ENTITY("UpdateDeleteEntity", RFM_ID_UPDATEDELETEENTITY, list, nullptr, 0);
}
RtStatus RcBaseWindow::UpdateCutEntity(RtEntityRef *list) {
    RC_SEND_ENTITY("UpdateCutEntity", RFM_ID_UPDATECUTENTITY, list, nullptr, 0);
}
// Both entities go as plain message values, not through the list and entity arguments of the other
// macro.
RtStatus RcBaseWindow::UpdateAddEntity(RtEntity *parent, RtEntity *entity) {
    RC_SEND_GEN("UpdateAddEntity", RFM_ID_UPDATEADDENTITY, parent, entity, 0);
}
RtStatus RcBaseWindow::UpdateMoveEntity(RtEntity *entity, RtEntity *other) {
    RC_SEND_GEN("UpdateMoveEntity", RFM_ID_UPDATEMOVEENTITY, entity, other, 0);
}
RtStatus RcBaseWindow::UpdateLinkEntity(RtEntity *entity, RtEntity *other) {
    RC_SEND_GEN("UpdateLinkEntity", RFM_ID_UPDATELINKENTITY, entity, other, 0);
}
RtStatus RcBaseWindow::UpdateEntityChanged(RtEntity *entity, uint32_t code) {
    RC_SEND_GEN("UpdateEntityChanged", RFM_ID_UPDATEENTITYCHANGED, entity, code, 0);
}
RtStatus RcBaseWindow::UpdatePreview(uint32_t flags) { RC_SEND_GEN("UpdatePreview", RFM_ID_UPDATEPREVIEW, flags, 0, 0); }

#undef RC_SEND_GEN
#undef RC_SEND_ENTITY

// -------------------------------------------------------- other operations

RtStatus RcBaseWindow::ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    if (!hasWindow("RcBaseWindow::ModifyStyle")) return NOT_INITIALISED;
    // Removal comes first, so a bit named in both ends up set: style 5 with remove 1 and add 3
    // gives 7.
    m_style = (m_style & ~remove) | add;
    // Bit 1 is visibility. It changes both the window's own style and its shown state, and add
    // wins over remove here too.
    if (add & 1) {
        m_window->ModifyStyle(0, WN_WS_VISIBLE);
        m_window->ShowWindow(WN_SW_SHOW);
    } else if (remove & 1) {
        m_window->ModifyStyle(WN_WS_VISIBLE, 0);
        m_window->ShowWindow(WN_SW_HIDE);
    }
    // The message carries the addresses of this call's parameters, so the receiver may use them
    // only while it handles the message.
    return (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_MODIFYSTYLE, V(&remove), V(&add), 0, 0);
}

RtStatus RcBaseWindow::ModifyControl(uint32_t id, void *value, int flag) {
    RcResourceGuard guard;
    if (m_kind == KIND_ANY_WINDOW) {
        // A wrapper of an existing window: only the attachment is a control.
        if (id != ATTACH_WINDOW) return 0;
        m_window = static_cast<WcWnd *>(value);
        // The entity of the window held before goes first, so a failure below leaves none that
        // stands for the old window.
        SetEntityRep(nullptr);
        RtEntity *e = RfWidgetEntityCreate(m_window);
        if (!e) return NO_MEMORY;
        m_debugEntity = e;
        if (m_window && m_window->m_hWnd) {
            const intptr_t ex = WnGetWindowLongPtr(m_window->m_hWnd, WN_GWL_EXSTYLE);
            // With this flag set a child window does not tell its parent when it is created or
            // destroyed. Clearing it lets those notices through; the other extended bits stay as
            // they were.
            WnSetWindowLongPtr(m_window->m_hWnd, WN_GWL_EXSTYLE, ex & ~(intptr_t)WN_WS_EX_NOPARENTNOTIFY);
        }
        return 0;
    }
    if (!hasWindow("RcBaseWindow::ModifyControl")) return NOT_INITIALISED;
    return (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_MODIFYCONTROL, id, V(value), (RtMessageValue)flag, 0);
}

RtStatus RcBaseWindow::MoveWindow(int x, int y, int width, int height, int repaint) const {
    RcResourceGuard guard;
    if (!hasWindow("RcBaseWindow::MoveWindow")) return NOT_INITIALISED;
    m_window->MoveWindow(x, y, width, height, repaint != 0);
    return 0;
}

// Goes through ModifyStyle so that bit 1 of m_style follows the shown state.
RtStatus RcBaseWindow::ShowWindow(int show) { return show ? ModifyStyle(0, 1) : ModifyStyle(1, 0); }

// Forgets the window without destroying it, but does destroy the entity.
void RcBaseWindow::Reset() {
    m_window = nullptr;
    SetEntityRep(nullptr);
}

int RcBaseWindow::EntityInMask(RtEntity *entity) const {
    RcResourceGuard guard;
    if (!m_window) return 0;
    if (!entity) return 1;
    const RtNat32 type = RiEntityGetType(entity, nullptr);
    return RiEntityMaskFlagOperation(m_entityMask, 4, (RtInt32)type) == m_entityMask ? 1 : 0;
}

// depth counts the levels below the direct children: 0 looks at those alone, 1 at their children
// too. The starting window itself is not tested. The result is the number of entries written to
// out, at most capacity; entries beyond it are untouched.
unsigned RcBaseWindow::FindWidget(uint16_t kind, RcWidget **out, unsigned capacity, unsigned depth) const {
    RcResourceGuard guard;
    if (!hasWindow("RcBaseWindow::FindWidget")) return 0;
    RcApplication *app = RfApp();
    if (!out || !capacity || !app || !m_window->m_hWnd) return 0;
    unsigned found = 0;
    // Each level: the matching children first, then down into each child.
    auto walk = [&](auto &self, WnWindow node, unsigned level) -> void {
        std::vector<WnWindow> children;
        const WnWindow first = WnGetWindow(node, WN_GW_CHILD);
        for (WnWindow c = first; c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
            // Stops if the sibling chain leads back to its first window, which would otherwise
            // loop for ever.
            if (!children.empty() && c == first) break;
            children.push_back(c);
        }
        for (WnWindow c : children) {
            if (found >= capacity) return;
            WcWnd *object = WcWnd::FromHandlePermanent(c);
            RcWidget *w = object ? app->WidgetFromWinObject(object) : nullptr;
            // The capacity test above keeps found inside out. With depth 1, if siblings A and B
            // match and A has a matching child A1, out receives A, B, A1.
            if (w && w->GetType() == kind) out[found++] = w;
        }
        if (level >= depth) return;
        for (WnWindow c : children) {
            if (found >= capacity) return;
            // Children are entered even when they are not widgets, so widgets under plain windows
            // are found as well. The lambda is handed to itself because it cannot use its own name
            // inside its body.
            self(self, c, level + 1);
        }
    };
    walk(walk, m_window->m_hWnd, 0);
    return found;
}

// ------------------------------------------------------------ the classes
//
// The base-window part is a virtual base, made by the most derived class:
// each constructor sets the kinds itself so that they hold whichever class
// comes last.

RcContainerWindow::RcContainerWindow(uint16_t kind) : RcBaseWindow(kind) { m_kind = m_baseKind = kind; }
RcContainerWindow::~RcContainerWindow() = default;

// RcBaseWindow is built once, by this class when it is the most derived one; the base initialisers
// in the two parents' constructors are then ignored.
RcWidgetContainer::RcWidgetContainer(uint16_t kind) : RcBaseWindow(kind), RcWidget(kind), RcContainerWindow(kind) {
    m_kind = m_baseKind = kind;
}
RcWidgetContainer::~RcWidgetContainer() = default;

