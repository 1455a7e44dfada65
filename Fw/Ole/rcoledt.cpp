// rcoledt.cpp - kernel entities dropped onto framework control windows: the
// drop target of the control windows' mixin, the effect of the keys, the
// drop menu of drags with the right button, the drop itself, and the drag
// source's cursor over drop zones.

#include "quarnfw/rfoledt.h"

#include <unistd.h>

#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfole.h"

namespace {

constexpr uint32_t NONE = 0;
constexpr uint32_t COPY = RC_DROP_COPY;
constexpr uint32_t MOVE = RC_DROP_MOVE;
constexpr uint32_t LINK = RC_DROP_LINK;
constexpr uint32_t COPY_AND_LINK = COPY | LINK;
constexpr RtStatus NOTHING_DROPPED = 0x2;
constexpr RtStatus REFUSED_BIT = 0x2;

// Attach tests of the session manager (they change nothing).
constexpr RtNat32 TEST_CUT_HERE = 0x30001;   // the same process: a move of the entity itself
constexpr RtNat32 TEST_PASTE = 0x20001;      // another process: a paste of what was read
constexpr RtNat32 TEST_LINK = 0x60001;
constexpr RtNat32 TEST_COPY = 0xA0001;

// The general message that tells the source of a move in another process
// that the entity of an index was taken (its application window destroys
// it).
constexpr uint32_t MOVE_TAKEN = RF_MSG_CUT_PASTED;

// Commands of the drop menu (its Cancel, like no choice, drops nothing).
constexpr uint32_t MENU_COPY = 1000;
constexpr uint32_t MENU_LINK = 1001;
constexpr uint32_t MENU_MOVE = 1079;
constexpr int DROP_MENU = 6;

// Cursors of the library shown over drop zones.
constexpr uintptr_t CURSOR_MOVE = 585;
constexpr uintptr_t CURSOR_COPY = 586;
constexpr uintptr_t CURSOR_LINK = 587;
constexpr intptr_t DROP_ZONE_STYLE = WN_WS_EX_TRANSPARENT | 0x2000;

constexpr const char *SMA_OBJECT = RF_CF_SMA_OBJECT;
constexpr const char *SMA_HEADER = RF_CF_SMA_OBJECT_HEADER;
constexpr const char *OLD_OBJECT = RF_CF_OBJECT;
constexpr const char *OLD_HEADER = RF_CF_OBJECT_HEADER;

bool keyDown(int key) { return (WnGetKeyState(key) & 0x8000) != 0; }

// Both names of the pair are offered.
bool offersPair(WcOleDataObject *data, const char *object, const char *header) {
    const uint32_t a = WnRegisterClipboardFormat(object), b = WnRegisterClipboardFormat(header);
    return a && b && data->IsDataAvailable(a) && data->IsDataAvailable(b);
}

void destroyEntities(RtEntityRef *list) {
    for (RtEntityRef *n = list; n; n = n->next)
        if (n->entity) RiEntityDestroy(n->entity);
}

void deleteObjects(WcObList &objects) {
    while (!objects.IsEmpty()) RfOleDeleteFirstObject(objects);
}

}   // namespace

// ------------------------------------------------------------ the keys' effect

uint32_t RfOleDropEffectFromKeys(uint32_t keyState, int sameProcess, uint32_t accepted, int attach, int copyable) {
    const bool ctrl = keyState & WN_MK_CONTROL, shift = keyState & WN_MK_SHIFT, alt = keyState & WN_MK_ALT;
    const bool same = sameProcess != 0;
    uint32_t effect = NONE;
    if (attach == RC_DROP_ATTACH_FULL) {
        if (ctrl && alt && same) effect = COPY_AND_LINK;
        else if (ctrl && shift && !alt && same) effect = LINK;
        else if (ctrl) effect = COPY;
        else if (alt && same) effect = LINK;
        else if (shift) effect = MOVE;
        else effect = same ? MOVE : COPY;
        if ((effect & MOVE) && !(accepted & MOVE)) effect = (effect & ~MOVE) | LINK;
    } else if (attach == RC_DROP_ATTACH_LINK_ONLY) {
        if (ctrl && alt) effect = COPY_AND_LINK;
        else if (ctrl && shift && same) effect = LINK;
        else if (ctrl) effect = COPY;
        else if (alt) effect = same ? LINK : NONE;
        else if (!same) effect = NONE;
        else effect = copyable && (accepted & COPY) ? COPY : LINK;
    } else {
        return NONE;
    }
    if ((effect & LINK) && !(accepted & LINK)) effect = (effect & ~LINK) | COPY;
    if ((effect & COPY) && !(accepted & COPY)) effect &= ~COPY;
    return effect;
}

// ----------------------------------------------------------------- the target

RcOleDropTarget::RcOleDropTarget(RcOLEDT *owner) : m_owner(owner) {}

RcOleDropTarget::~RcOleDropTarget() { discardLists(); }

int RcOleDropTarget::IsSameProcess() const { return m_sourceProcess == (int)getpid() ? 1 : 0; }

void RcOleDropTarget::discardLists() {
    destroyEntities(m_dropList);
    RiEntityRefDestroy(m_dropList);
    m_dropList = nullptr;
    RiEntityRefDestroy(m_handles);
    m_handles = nullptr;
}

RtEntity *RcOleDropTarget::draggedEntity(RtEntity *handle) const {
    // The handle values are what the writer wrote: only a value that names
    // one of the entities this process put in a payload is an entity here.
    if (!handle) return nullptr;
    RtEntityRef one{handle, nullptr};
    RtEntityRef *found = RfOleResolveHandles(&one, nullptr);
    RtEntity *entity = found ? found->entity : nullptr;
    RiEntityRefDestroy(found);
    return entity;
}

int RcOleDropTarget::readPayload(WcOleDataObject *data, int header) {
    if (!m_owner || !m_owner->IsDropEnabled() || !data) return 0;
    if (!offersPair(data, SMA_OBJECT, SMA_HEADER) && !offersPair(data, OLD_OBJECT, OLD_HEADER)) return 0;
    WcObList objects;
    int read = RfOleReadObjects(objects, data, header ? SMA_HEADER : SMA_OBJECT);
    if (!read) {
        deleteObjects(objects);
        read = RfOleReadObjects(objects, data, header ? OLD_HEADER : OLD_OBJECT);
    }
    if (read) {
        int process = 0;
        RtEntityRef *handles = nullptr;
        WnWindow window = nullptr;
        RtEntityRef *entities = RfOleTakeObjectResults(objects, &process, &handles, &window);
        discardLists();
        m_dropList = entities;
        m_handles = handles;
        m_sourceProcess = process;
        m_sourceWindow = window;
    }
    deleteObjects(objects);
    return read ? 1 : 0;
}

uint32_t RcOleDropTarget::handlerEffect(uint32_t chosen) const {
    const uint32_t accepted = m_owner->GetAcceptedEffects();
    if (chosen & MOVE) return (accepted & MOVE) ? MOVE : NONE;
    if (chosen & LINK) return (accepted & LINK) && IsSameProcess() ? LINK : NONE;
    return (accepted & COPY) ? COPY : NONE;
}

uint32_t RcOleDropTarget::decide(int enter, uint32_t keyState, WnPoint point) {
    unsigned chosen = 0;
    const int same = IsSameProcess();
    const unsigned answer = enter ? m_owner->ODTDragEnterOverride(point, &chosen, same)
                                  : m_owner->ODTInDragDropOverride(point, &chosen, same);
    return answer == 0 ? handlerEffect(chosen) : EffectFromKeys(keyState);
}

uint32_t RcOleDropTarget::EffectFromKeys(uint32_t keyState) {
    if (!m_owner || !m_target) return NONE;
    const int same = IsSameProcess();
    if (!m_dropList && !(same && m_handles)) return NONE;
    // An entity dragged onto itself stays where it is, unless a copy is asked for.
    if (same && m_handles && draggedEntity(m_handles->entity) == m_target && !m_rightDrag &&
        !((keyState & WN_MK_CONTROL) && !(keyState & WN_MK_ALT)))
        return NONE;
    RtEntityRef *candidates = same ? m_handles : m_dropList;
    const RtNat32 test = same ? TEST_CUT_HERE : TEST_PASTE;
    int attach = RC_DROP_ATTACH_NONE, copyable = 0;
    for (RtEntityRef *n = candidates; n && attach == RC_DROP_ATTACH_NONE; n = n->next) {
        RtEntity *e = same ? draggedEntity(n->entity) : n->entity;
        if (!e) continue;
        if (RiEntitySetEntity(m_target, e, nullptr, test) == 0) {
            attach = RC_DROP_ATTACH_FULL;
        } else if (RiEntitySetEntity(m_target, e, nullptr, TEST_LINK) == 0) {
            attach = RC_DROP_ATTACH_LINK_ONLY;
            copyable = (RiEntitySetEntity(m_target, e, nullptr, TEST_COPY) & REFUSED_BIT) ? 0 : 1;
        }
    }
    return RfOleDropEffectFromKeys(keyState, same, m_owner->GetAcceptedEffects(), attach, copyable);
}

uint32_t RcOleDropTarget::OnDragEnter(WcWnd *, WcOleDataObject *data, uint32_t keyState, WnPoint point) {
    RcResourceGuard guard;
    if (!m_owner) return NONE;
    m_target = m_owner->ODTDragEnter(point);
    discardLists();
    m_rightDrag = (keyState & WN_MK_RBUTTON) ? 1 : 0;
    if (readPayload(data, 1)) {
        const int same = IsSameProcess();
        RtEntity *first = nullptr;
        bool record = false;
        if (same && m_handles) {
            first = draggedEntity(m_handles->entity);
            record = true;
        } else if (!same && m_dropList) {
            first = m_dropList->entity;
            record = true;
        } else if (same && m_dropList) {
            record = true;   // headers without handles: no type
        }
        if (record) {
            RtNat32 own = 0;
            RtNat32 type = first ? RiEntityGetType(first, &own) : 0;
            // An entity that stands for others by a class of its own (not
            // the plain reference) counts with that class's type.
            if (first && own != 0 && own != 2) type = own;
            m_owner->SetDraggedEntityType(type);
        }
    }
    return decide(1, keyState, point);
}

uint32_t RcOleDropTarget::OnDragOver(WcWnd *, WcOleDataObject *, uint32_t keyState, WnPoint point) {
    RcResourceGuard guard;
    if (!m_owner) return NONE;
    m_target = m_owner->ODTInDragDrop(point);
    return decide(0, keyState, point);
}

void RcOleDropTarget::OnDragLeave(WcWnd *wnd) {
    RcResourceGuard guard;
    if (m_owner) m_owner->ODTDragLeave();
    discardLists();
    m_target = nullptr;
    m_rightDrag = 0;
    WcOleDropTarget::OnDragLeave(wnd);
}

uint32_t RcOleDropTarget::chooseFromMenu(WcWnd *wnd, WnPoint) {
    RcApplication *app = RfApp();
    WcMenu *menu = app ? app->CreateMenu(DROP_MENU) : nullptr;
    if (!menu) return NONE;
    uint32_t chosen = NONE;
    if (WcMenu *popup = menu->GetSubMenu(0)) {
        const uint32_t accepted = m_owner->GetAcceptedEffects();
        if (!(accepted & COPY)) popup->DeleteMenu(MENU_COPY, WN_MF_BYCOMMAND);
        if (!(accepted & MOVE)) popup->DeleteMenu(MENU_MOVE, WN_MF_BYCOMMAND);
        if (!(accepted & LINK) || !IsSameProcess()) popup->DeleteMenu(MENU_LINK, WN_MF_BYCOMMAND);
        std::vector<uint32_t> choices;
        for (int i = 0, n = popup->GetMenuItemCount(); i < n; ++i) {
            const uint32_t id = popup->GetMenuItemID(i);
            if (id == MENU_COPY || id == MENU_MOVE || id == MENU_LINK) choices.push_back(id);
        }
        uint32_t command = 0;
        if (choices.size() == 1) {
            command = choices[0];
        } else if (choices.size() > 1) {
            WnPoint at{};
            WnGetCursorPos(&at);
            command = (uint32_t)popup->TrackPopupMenu(WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, at.x,
                                                      at.y, WcGetSafeHwnd(wnd));
        }
        chosen = command == MENU_COPY ? COPY : command == MENU_MOVE ? MOVE : command == MENU_LINK ? LINK : NONE;
    }
    delete menu;
    return chosen;
}

uint32_t RcOleDropTarget::OnDropEx(WcWnd *wnd, WcOleDataObject *data, uint32_t, uint32_t, WnPoint point) {
    if (!m_owner) return (uint32_t)-1;
    m_owner->ODTDragDrop();
    if (!m_target || (!m_dropList && !m_handles) || !m_rightDrag) return (uint32_t)-1;
    const uint32_t chosen = chooseFromMenu(wnd, point);
    if (chosen == NONE) {
        // Cancelled: the drag ends here with nothing dropped.
        discardLists();
        return NONE;
    }
    const RtStatus result = PerformDrop(data, chosen);
    return (result & NOTHING_DROPPED) ? NONE : chosen;
}

bool RcOleDropTarget::OnDrop(WcWnd *, WcOleDataObject *data, uint32_t effect, WnPoint point) {
    RcResourceGuard guard;
    if (!m_owner) return false;
    unsigned chosen = 0;
    if (m_owner->ODTInDragDropOverride(point, &chosen, IsSameProcess()) == 0)
        effect = (chosen & MOVE) ? MOVE : (chosen & LINK) ? LINK : COPY;
    if (!m_target || (!m_dropList && !m_handles)) {
        discardLists();
        return false;
    }
    return !(PerformDrop(data, effect) & NOTHING_DROPPED);
}

// -------------------------------------------------------------------- the drop

namespace {

// One entity of a drop: the dragged entity (this process only) and the
// entity made here, as the override handler gets them; the standard add
// gets the made entity, or the dragged one when none was made.
struct DropItem {
    RtEntity *source;
    RtEntity *entity;
    RtMessageValue position = 0;   // the entity's place in the payload read
};

// Overrides first: every entity goes to the override handler; only when it
// declined every one do the standard adds run. A link in this process makes
// its references only then. With a window to complete moves, each entity
// the window's add took is reported to it with its place in the payload.
// Answers how many entities the standard adds did not take (an override
// that handled the drop answers for all of them: 0).
size_t runDrop(RcOLEDT *owner, RtEntity *target, const std::vector<DropItem> &items, unsigned effect, unsigned flags,
               int sameProcess, bool makeReferences, WnWindow completeMoves) {
    const size_t n = items.size();
    auto flagsAt = [&](size_t i) { return effect | flags | (i + 1 < n ? RC_DROP_MORE_FOLLOW : 0u); };
    bool standard = true;
    for (size_t i = 0; i < n; ++i)
        if (owner->ODTOverrideStandardDrop(target, items[i].source, items[i].entity, flagsAt(i), sameProcess) == 0)
            standard = false;
    if (!standard) return 0;
    size_t refused = 0;
    for (size_t i = 0; i < n; ++i) {
        RtEntity *added = items[i].entity ? items[i].entity : items[i].source;
        if (makeReferences) {
            added = RiEntityCreateReference(nullptr, items[i].source);
            if (!added) {
                ++refused;
                continue;
            }
        }
        if (RI_STATUS_FAILED(owner->ODTAddRcObjects(target, added, flagsAt(i)))) {
            ++refused;
            continue;
        }
        if (completeMoves && WnIsWindow(completeMoves))
            if (WcWnd *source = WcWnd::FromHandle(completeMoves))
                RfSendGenMsgToWindow(source, MOVE_TAKEN, 0, items[i].position, 0, 0);
    }
    return refused;
}

}   // namespace

RtStatus RcOleDropTarget::PerformDrop(WcOleDataObject *data, uint32_t effect) {
    if (!m_owner) return NOTHING_DROPPED;
    // The header entities have served.
    destroyEntities(m_dropList);
    RiEntityRefDestroy(m_dropList);
    m_dropList = nullptr;
    const unsigned flags = (unsigned)m_dropFlags & RC_DROP_FLAGS_MASK;
    RtStatus result = NOTHING_DROPPED;
    if (effect & COPY) result = dropCopies(data, flags);
    else if (effect & MOVE) result = dropMoves(data, flags);
    else if (effect & LINK) result = dropLinks(data, flags);
    RiEntityRefDestroy(m_handles);
    m_handles = nullptr;
    // What is left in the drop list belongs to the target now.
    RiEntityRefDestroy(m_dropList);
    m_dropList = nullptr;
    return result;
}


RtStatus RcOleDropTarget::dropCopies(WcOleDataObject *data, unsigned flags) {
    const int same = IsSameProcess();
    std::vector<DropItem> items;
    if (same) {
        // Copies of the dragged entities, each beside its original.
        RtEntityRef *copies = nullptr;
        for (RtEntityRef *n = m_handles; n; n = n->next) {
            RtEntity *dragged = draggedEntity(n->entity);
            RtEntityRef one{dragged, nullptr};
            RtEntityRef *copy = dragged ? RfEntityRefListDuplicate(&one, 2) : nullptr;
            if (!copy) continue;
            items.push_back(DropItem{dragged, copy->entity});
            copy->next = copies;
            copies = copy;
        }
        // The drop list holds the copies in the order of the drag.
        RtEntityRef *ordered = nullptr;
        while (copies) {
            RtEntityRef *next = copies->next;
            copies->next = ordered;
            ordered = copies;
            copies = next;
        }
        m_dropList = ordered;
    } else {
        RiEntityRefDestroy(m_handles);
        m_handles = nullptr;
        if (!readPayload(data, 0)) return NOTHING_DROPPED;
        for (RtEntityRef *n = m_dropList; n; n = n->next)
            if (n->entity) items.push_back(DropItem{nullptr, n->entity});
    }
    if (items.empty()) return NOTHING_DROPPED;
    runDrop(m_owner, m_target, items, COPY, flags, same, false, nullptr);
    return 0;
}

RtStatus RcOleDropTarget::dropMoves(WcOleDataObject *data, unsigned flags) {
    std::vector<DropItem> items;
    if (IsSameProcess()) {
        // The source sees that the target took the entities.
        if (RcApplication *app = RfApp()) app->SetMetrics(RC_METRIC_DROP_HANDLED, 1);
        for (RtEntityRef *n = m_handles; n; n = n->next)
            if (RtEntity *dragged = draggedEntity(n->entity)) items.push_back(DropItem{dragged, nullptr});
        if (items.empty()) return NOTHING_DROPPED;
        runDrop(m_owner, m_target, items, MOVE, flags, 1, false, nullptr);
        return 0;
    }
    // From another process the entities arrive as copies; the source's
    // application window removes its own ones as they are taken.
    RiEntityRefDestroy(m_handles);
    m_handles = nullptr;
    if (!readPayload(data, 0) || !m_dropList) return NOTHING_DROPPED;
    RtMessageValue position = 0;
    for (RtEntityRef *n = m_dropList; n; n = n->next, ++position)
        if (n->entity) items.push_back(DropItem{nullptr, n->entity, position});
    if (items.empty()) return NOTHING_DROPPED;
    // The answer is what the source goes by: it destroys its own entities
    // on a move. Unless every entity was taken here the drop is reported as
    // nothing dropped, so that the source keeps them all.
    if (runDrop(m_owner, m_target, items, COPY, flags, 0, false, m_sourceWindow) != 0) return NOTHING_DROPPED;
    return 0;
}

RtStatus RcOleDropTarget::dropLinks(WcOleDataObject *data, unsigned flags) {
    std::vector<DropItem> items;
    if (IsSameProcess()) {
        for (RtEntityRef *n = m_handles; n; n = n->next)
            if (RtEntity *dragged = draggedEntity(n->entity)) items.push_back(DropItem{dragged, nullptr});
        if (items.empty()) return NOTHING_DROPPED;
        runDrop(m_owner, m_target, items, LINK, flags, 1, true, nullptr);
        return 0;
    }
    RiEntityRefDestroy(m_handles);
    m_handles = nullptr;
    if (!readPayload(data, 0)) return NOTHING_DROPPED;
    // References to what was read; the read entities themselves go again.
    RtEntityRef *references = RfEntityRefListDuplicate(m_dropList, 1);
    for (RtEntityRef *n = references; n; n = n->next) items.push_back(DropItem{nullptr, n->entity});
    if (!items.empty()) runDrop(m_owner, m_target, items, LINK, flags, 0, false, nullptr);
    RiEntityRefDestroy(references);
    destroyEntities(m_dropList);
    RiEntityRefDestroy(m_dropList);
    m_dropList = nullptr;
    return items.empty() ? NOTHING_DROPPED : 0;
}

// ------------------------------------------------------------------- the mixin

RcOLEDT::RcOLEDT() : m_dropTarget(new RcOleDropTarget(this)) {}

RcOLEDT::~RcOLEDT() { delete m_dropTarget; }

int RcOLEDT::Register(WcWnd *window) { return m_dropTarget && m_dropTarget->Register(window) ? 1 : 0; }

void RcOLEDT::Revoke() {
    if (m_dropTarget) m_dropTarget->Revoke();
}

void RcOLEDT::SetDragSource(int on) {
    if (m_dropTarget) m_dropTarget->SetDragSource(on);
}

int RcOLEDT::IsDragSource() const { return m_dropTarget ? m_dropTarget->IsDragSource() : 0; }

void RcOLEDT::SetDropFlags(int flags) {
    if (m_dropTarget) m_dropTarget->SetDropFlags(flags);
}

int RcOLEDT::GetDropFlags() const { return m_dropTarget ? m_dropTarget->GetDropFlags() : 0; }

unsigned RcOLEDT::ODTDragEnterOverride(WnPoint, unsigned *, int) { return 2; }
unsigned RcOLEDT::ODTInDragDropOverride(WnPoint, unsigned *, int) { return 2; }
unsigned RcOLEDT::ODTOverrideStandardDrop(RtEntity *, RtEntity *, RtEntity *, unsigned, int) { return 2; }

// ------------------------------------------------------------------ the source

WnHResult RcOleDropSource::GiveFeedback(uint32_t effect) {
    WnPoint at{};
    WnGetCursorPos(&at);
    WnWindow under = WnWindowFromPoint(at);
    if (under && effect != NONE && (WnGetWindowLongPtr(under, WN_GWL_EXSTYLE) & DROP_ZONE_STYLE) == DROP_ZONE_STYLE) {
        const bool ctrl = keyDown(WN_VK_CONTROL), shift = keyDown(WN_VK_SHIFT);
        const uintptr_t id = ctrl && shift ? CURSOR_LINK : ctrl ? CURSOR_COPY : CURSOR_MOVE;
        WnSetCursor(WnLoadCursor(RfGetHINSTANCE(), id));
        return WN_S_OK;
    }
    return WN_DRAGDROP_S_USEDEFAULTCURSORS;
}
