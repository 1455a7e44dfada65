// rcbasewnd.cpp - what every container window (container widget, frame,
// dialog) does with framework messages: it keeps the window's entity,
// selection, session and session view, hands its children's update
// messages to the window's handler (or, with style bit 25, on to its
// parent), lays out its widgets while active, and asks whether changes to
// the entity are to be applied before the entity goes.

#include <cstring>
#include <string>

#include "quarn/riview.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfwndmgr.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_PREVIEW = 2;
constexpr uint32_t MB_TOPMOST = 0x40000;
constexpr uint16_t KIND_PREVIEW = 7, KIND_DROP_ZONE = 16, KIND_ANY_WINDOW = 17;
constexpr uint32_t SPLITTER_MOVED = 0xC005E;
constexpr uint32_t CHANGE_QUESTION_BITS = 0x60000000, CHANGE_QUESTION_OFF = 0x20000000;
constexpr uint32_t CHANGE_KEEPS_TOOLBARS = 0x20000;

void *V(uintptr_t v) { return reinterpret_cast<void *>(v); }

bool listHolds(const RtEntityRef *list, const RtEntity *entity) {
    for (; list; list = list->next)
        if (list->entity == entity) return true;
    return false;
}

RtEntity *firstOf(const RtEntityRef *list) { return list ? list->entity : nullptr; }

// Bit 0x4 of the entity's state bits (variable 0x8046): changed.
bool stateChanged(RtEntity *entity) {
    // The zeroed value and the status test make an entity that cannot answer count as unchanged.
    RtData state{};
    return RiEntityGetVariable(entity, 0x8046u, &state) == 0 && (state.u.n32 & 0x4u);
}

// The catalogue text with its place for a name ("%s", the first) filled and
// "%%" made "%"; nothing else of the text is read as a format.
std::string withName(const char *format, const char *name) {
    // "%s: 50%% of %s" with the name box becomes "box: 50% of %s": the second %s is copied letter
    // by letter. A null format gives an empty text; name must not be null.
    std::string out;
    bool filled = false;
    for (const char *p = format ? format : ""; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[0] == '%' && p[1] == 's' && !filled) {
            out += name;
            filled = true;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}   // namespace

RcBaseWnd::RcBaseWnd(uint64_t style, uint32_t kind) : RcBaseMgr(style, kind) {
    // Set and select messages with several entities arrive as the list.
    SetEntityMode(2);
}

RcBaseWnd::~RcBaseWnd() {
    // The two reference lists belong to the window and are released here. The session and the
    // session view are kept as plain pointers and are not.
    if (m_entity) RiEntityRefDestroy(m_entity);
    if (m_selected) RiEntityRefDestroy(m_selected);
    m_entity = m_selected = nullptr;
}

// ------------------------------------------------------------ entities

RtEntityRef *RcBaseWnd::SetSelectedEntity(RtEntity *entity) {
    // A single entity is held as a list of one, so the rest of the code reads one form. A null
    // entity gives a null list.
    RtEntityRef *made = entity ? RiEntityRefPrepend(nullptr, entity) : nullptr;
    if (m_selected) RiEntityRefDestroy(m_selected);
    m_selected = made;
    return m_selected;
}

RtEntityRef *RcBaseWnd::SetSelectedEntity(RtEntityRef *list) {
    // The copy first: the list may be the one replaced.
    RtEntityRef *made = list ? RfEntityRefListDuplicate(list, 0) : nullptr;
    if (m_selected) RiEntityRefDestroy(m_selected);
    m_selected = made;
    return m_selected;
}

RtEntityRef *RcBaseWnd::SetEntity(RtEntity *entity) {
    SetSelectedEntity(entity);
    RtEntityRef *made = entity ? RiEntityRefPrepend(nullptr, entity) : nullptr;
    if (m_entity) RiEntityRefDestroy(m_entity);
    m_entity = made;
    return m_entity;
}

RtEntityRef *RcBaseWnd::SetEntity(RtEntityRef *list) {
    // Copied before SetSelectedEntity, which releases m_selected: the list given may be that one,
    // or m_entity, which is released last. The answer is the selection list, where the overload
    // for one entity answers m_entity.
    RtEntityRef *made = list ? RfEntityRefListDuplicate(list, 0) : nullptr;
    SetSelectedEntity(list);
    if (m_entity) RiEntityRefDestroy(m_entity);
    m_entity = made;
    return m_selected;
}

// -------------------------------------------------------------- layout

RtStatus RcBaseWnd::AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw, double split) {
    // Before InitBase has made the layout manager this does nothing and answers 0. With redraw 0
    // several widgets can be added and then laid out by one ReDraw at the end.
    RcResourceGuard guard;
    if (!m_wndMgr) return 0;
    RtStatus status = m_wndMgr->AddWidget(widget, beside, placement, split);
    if (redraw) status |= ReDraw(redraw);
    return status;
}

RtStatus RcBaseWnd::RemoveWidget(RcWidget *widget, int redraw, int hideOnly) {
    RcResourceGuard guard;
    if (!m_wndMgr) return 0;
    RtStatus status = m_wndMgr->RemoveWidget(widget, hideOnly);
    if (redraw) status |= ReDraw(redraw);
    return status;
}

RtStatus RcBaseWnd::ReplaceWidget(RcWidget *oldWidget, RcWidget *newWidget, int redraw) {
    RcResourceGuard guard;
    if (!m_wndMgr) return 0;
    RtStatus status = m_wndMgr->ReplaceWidget(newWidget, oldWidget);
    if (redraw) status |= ReDraw(redraw);
    return status;
}

RtStatus RcBaseWnd::RemoveAllWidgets(int mode, int redraw) {
    RcResourceGuard guard;
    if (!m_wndMgr) return 0;
    RtStatus status = m_wndMgr->RemoveAllWidgets(mode);
    if (redraw) status |= ReDraw(redraw);
    return status;
}

RtStatus RcBaseWnd::SetDropZone(RcWidget *widget, RcWidget *dropZone) {
    RcResourceGuard guard;
    if (!m_wndMgr) return 0;
    // Only a widget of kind 16 can be a drop zone; another kind is refused before the layout is
    // touched.
    if (!widget || !dropZone || dropZone->GetType() != KIND_DROP_ZONE) return REFUSED;
    return m_wndMgr->SetDropZone(widget, dropZone);
}

RtStatus RcBaseWnd::ModifyWidgetPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add) {
    RcResourceGuard guard;
    if (!widget || !m_wndMgr) return REFUSED;
    return m_wndMgr->ModifyPlacementStyle(widget, remove, add);
}

unsigned RcBaseWnd::FindManagedWidget(uint16_t type, RcWidget **out, unsigned max) const {
    if (!out || !max || !m_wndMgr) return 0;
    unsigned count = 0;
    m_wndMgr->CollectByKind(type, out, max, &count);
    return count;
}

RtStatus RcBaseWnd::PreSetActive() { return 0; }

RtStatus RcBaseWnd::InitBase() { return InitBaseMgr(); }

RtStatus RcBaseWnd::ReDraw(int flag) {
    RcResourceGuard guard;
    WcWnd *w = Window();
    // An inactive window lays nothing out and answers 0, which lets ShowStatusBar, RFM_ModifyStyle
    // and others ask for a redraw without testing the state themselves.
    if (!m_wndMgr || !IsActive() || !w || !w->m_hWnd) return 0;
    WnRect client{};
    w->GetClientRect(&client);
    return m_wndMgr->ReDraw(&client, flag);
}

// The paint pass on a device context of the window; it invalidates
// nothing, so a paint handler may call it.
RtStatus RcBaseWnd::RePaint() {
    RcResourceGuard guard;
    WcWnd *w = Window();
    if (!m_wndMgr || !IsActive() || !w || !w->m_hWnd) return 0;
    WnRect client{};
    w->GetClientRect(&client);
    return m_wndMgr->RePaint(&client);
}

RtStatus RcBaseWnd::ReDrawWidget(RcWidget *widget, int flag) {
    RcResourceGuard guard;
    if (!m_wndMgr || !IsActive()) return 0;
    return m_wndMgr->ReDrawWidget(widget, flag);
}

RtStatus RcBaseWnd::OnSplitter(uint32_t id, long delta) {
    RcResourceGuard guard;
    if (!m_wndMgr || !IsActive()) return 0;
    RtStatus status = m_wndMgr->OnSplitter((int)id, (int)delta);
    return status | ReDraw(1);
}

RtStatus RcBaseWnd::BaseWndOnParentNotify(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    if (WN_LOWORD(wParam) != WN_WM_DESTROY) return 0;
    RcApplication *app = RfApp();
    WcWnd *child = WcWnd::FromHandlePermanent(reinterpret_cast<WnWindow>(lParam));
    RcWidget *widget = app && child ? app->WidgetFromWinObject(child) : nullptr;
    // Only widgets of kind 17 are taken down here. FromHandlePermanent makes no temporary object,
    // so a child without a lasting one is ignored.
    if (widget && widget->GetBaseType() == KIND_ANY_WINDOW) RFM_DestroyWidget(child);
    return 0;
}

// ------------------------------------------------------------ handlers

RcHandler *RcBaseWnd::GetHandler() {
    // A group handler comes before the window's own. It is set up with this window at each call,
    // where GetSubGroupHandler does so only when the handler differs from the last one.
    if (m_groupHandler) {
        m_groupHandler->SetUp(Window());
        return m_groupHandler;
    }
    return GetSubGroupHandler();
}

RcHandler *RcBaseWnd::GetSubGroupHandler() {
    RcApplication *app = RfApp();
    WcWnd *w = Window();
    RcBaseWindow *owner = nullptr;
    if (app && w) {
        if (RcDialogWindow *d = app->DialogFromWinObject(w)) owner = d;
        else if (RcFrameWindow *f = app->FrameFromWinObject(w)) owner = f;
        else if (RcWidget *x = app->WidgetFromWinObject(w)) owner = x;
    }
    // A widget that has let go of its window (it is going) serves no more.
    if (!owner || owner->GetWindow() != w) {
        m_ownHandler = nullptr;
        return nullptr;
    }
    // The owner serves as handler only if its class derives from RcHandler too; otherwise the cast
    // gives null and the window has none.
    RcHandler *handler = dynamic_cast<RcHandler *>(owner);
    // m_ownHandler remembers the last handler, so SetUp is not repeated with each message while
    // the handler stays the same.
    if (handler != m_ownHandler) {
        m_ownHandler = handler;
        if (handler) handler->SetUp(w);
    }
    return m_ownHandler;
}

// ------------------------------------------------ messages of children

namespace {

// The update message goes up (style bit 25) or to the handler.
template <typename Up>
RtStatus passOn(RcBaseWnd *self, Up up, uint32_t id, void *a, void *b, void *c) {
    // The handler is fetched before the style is tested, so it is set up for this window even when
    // the message goes up.
    RcHandler *handler = self->GetHandler();
    // up calls the RcMsgMap version by its full name. A plain call would reach the override in
    // RcBaseWnd again and never end.
    if (self->Style() & RC_BWSTYLE_PASS_UP) return up();
    return handler ? handler->ProcessMessage(id, a, b, c) : 0;
}

}   // namespace

RtStatus RcBaseWnd::RFM_UpdateMessage(uint32_t a, intptr_t b) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateMessage(a, b); }, RFM_ID_UPDATEMESSAGE, V(a), V((uintptr_t)b),
                  nullptr);
}

RtStatus RcBaseWnd::RFM_UpdateNewEntity(RtEntity *entity, RtEntityMask mask, void *value) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateNewEntity(entity, mask, value); }, RFM_ID_UPDATENEWENTITY,
                  entity, V((uintptr_t)mask), value);
}

RtStatus RcBaseWnd::RFM_UpdateSaveEntity(RtEntity *entity, void *value) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateSaveEntity(entity, value); }, RFM_ID_UPDATESAVEENTITY,
                  entity, value, nullptr);
}

RtStatus RcBaseWnd::RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue window) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateSelectEntity(list, window); }, RFM_ID_UPDATESELECTENTITY,
                  list, V(window), nullptr);
}

RtStatus RcBaseWnd::RFM_UpdateDeleteEntity(RtEntityRef *list) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateDeleteEntity(list); }, RFM_ID_UPDATEDELETEENTITY, list,
                  nullptr, nullptr);
}

RtStatus RcBaseWnd::RFM_UpdateCutEntity(RtEntityRef *list) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateCutEntity(list); }, RFM_ID_UPDATECUTENTITY, list, nullptr,
                  nullptr);
}

RtStatus RcBaseWnd::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue window) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateSetEntity(list, window); }, RFM_ID_UPDATESETENTITY, list,
                  V(window), nullptr);
}

RtStatus RcBaseWnd::RFM_UpdateAddEntity(RtEntity *entity, RtEntity *parent) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateAddEntity(entity, parent); }, RFM_ID_UPDATEADDENTITY, entity,
                  parent, nullptr);
}

RtStatus RcBaseWnd::RFM_UpdateMoveEntity(RtEntity *entity, RtEntity *parent) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateMoveEntity(entity, parent); }, RFM_ID_UPDATEMOVEENTITY,
                  entity, parent, nullptr);
}

RtStatus RcBaseWnd::RFM_UpdateLinkEntity(RtEntity *entity, RtEntity *parent) {
    return passOn(this, [&] { return RcMsgMap::RFM_UpdateLinkEntity(entity, parent); }, RFM_ID_UPDATELINKENTITY,
                  entity, parent, nullptr);
}

RtStatus RcBaseWnd::RFM_EntityUserMsg(uint32_t id, RtEntityRef *list, RtMessageValue b, RtMessageValue c) {
    return passOn(this, [&] { return RcMsgMap::RFM_EntityUserMsg(id, list, b, c); }, id, list, V(b), V(c));
}

RtStatus RcBaseWnd::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    // A splitter bar's drag is this window's own business.
    if (id == SPLITTER_MOVED) return OnSplitter((uint32_t)a, (long)(intptr_t)b);
    return passOn(this, [&] { return RcMsgMap::RFM_GenUserMsg(id, a, b, c); }, id, V(a), V(b), V(c));
}

RtStatus RcBaseWnd::RFM_UpdateEntityChanged(RtEntity *entity, uint32_t code) {
    RcHandler *handler = GetHandler();
    if (Style() & RC_BWSTYLE_PASS_UP) return RcMsgMap::RFM_UpdateEntityChanged(entity, code);
    // Not reached when the message is passed up, so with that style this message gives
    // CheckEntityChanged no reason to ask.
    m_mayHaveChanged = 1;
    if (code & CHANGE_QUESTION_BITS) {
        // 0x20000000, alone or with the other bit, sets m_questionOff to 1; 0x40000000 alone sets
        // it to 0. While it is 1, HasEntityChanged and CheckEntityChanged answer 0.
        m_questionOff = (code & CHANGE_QUESTION_OFF) ? 1 : 0;
        return 0;
    }
    return handler ? handler->ProcessMessage(RFM_ID_UPDATEENTITYCHANGED, entity, V(code), nullptr) : 0;
}

RtStatus RcBaseWnd::RFM_UpdatePreview(uint32_t flags) {
    RcHandler *handler = GetHandler();
    if (Style() & RC_BWSTYLE_PASS_UP) return RcMsgMap::RFM_UpdatePreview(flags);
    if (handler) handler->OnUpdatePreview(flags);
    return 0;
}

RtStatus RcBaseWnd::RFM_Refresh(uint32_t bits, uint32_t value) {
    if (RcHandler *handler = GetHandler()) handler->OnRefresh(bits, value);
    return 0;
}

RtStatus RcBaseWnd::RFM_DestroyWidget(void *widgetWindow) {
    if (RcHandler *handler = GetHandler()) {
        handler->OnDestroyWidget(widgetWindow);
        return 0;
    }
    // Without handler the widget still leaves the layout and the
    // application, so that nothing keeps a window that is gone.
    RcApplication *app = RfApp();
    auto *w = static_cast<WcWnd *>(widgetWindow);
    RcWidget *widget = app && w ? app->WidgetFromWinObject(w) : nullptr;
    // The layout lets go of the widget first, while the pointer is known to be good; after
    // DestroyWidgetOfWindow it is not used again.
    if (widget && m_wndMgr) m_wndMgr->RemoveWidget(widget, 0);
    if (widget) app->DestroyWidgetOfWindow(w);
    return 0;
}

// ------------------------------------------------- set, select, delete

RtStatus RcBaseWnd::RFM_SetEntity(RtEntityRef *list, int flag) {
    RcHandler *own = GetSubGroupHandler();
    // While the window's own handler is forwarding, the message is dropped whole: nothing is
    // stored and nothing passed on. The select messages make the same test.
    if (own && own->IsForwarding()) return 0;
    // The layout manager takes one entity, so of a list it gets the first, and null for an empty
    // list.
    if (flag && m_wndMgr) m_wndMgr->SetEntity(firstOf(list));
    // Stored before the message goes on and the bars are updated, because the handler's update
    // hooks may ask the window for its entity.
    SetEntity(list);
    RcMsgMap::RFM_SetEntity(list, flag);
    UpdateToolBars(nullptr);
    UpdateStatusBar();
    return 0;
}

RtStatus RcBaseWnd::RFM_SetEntity(RtEntity *entity, int flag) {
    RcHandler *own = GetSubGroupHandler();
    if (own && own->IsForwarding()) return 0;
    if (flag && m_wndMgr) m_wndMgr->SetEntity(entity);
    SetEntity(entity);
    RcMsgMap::RFM_SetEntity(entity, flag);
    UpdateToolBars(nullptr);
    UpdateStatusBar();
    return 0;
}

RtStatus RcBaseWnd::RFM_SelectEntity(RtEntityRef *list, RtMessageValue window) {
    RcHandler *own = GetSubGroupHandler();
    if (own && own->IsForwarding()) return 0;
    SetSelectedEntity(list);
    m_selectWindow = V(window);
    RcMsgMap::RFM_SelectEntity(list, window);
    UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcBaseWnd::RFM_SelectEntity(RtEntity *entity, RtMessageValue window) {
    RcHandler *own = GetSubGroupHandler();
    if (own && own->IsForwarding()) return 0;
    SetSelectedEntity(entity);
    m_selectWindow = V(window);
    RcMsgMap::RFM_SelectEntity(entity, window);
    UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcBaseWnd::RFM_DeleteEntity(RtEntity *entity, const char *name) {
    if (m_wndMgr) m_wndMgr->DeleteEntity(entity);
    // A hit in either list drops both, also when they hold other entities: a reference to a
    // deleted entity must not stay. The cast picks the overload, as a bare nullptr fits both.
    if (entity && (listHolds(m_selected, entity) || listHolds(m_entity, entity))) SetEntity((RtEntity *)nullptr);
    RcHandler *handler = GetHandler();
    return handler ? handler->OnEntityDeleted(entity, name) : 0;
}

// -------------------------------------------------------- the rest

RtStatus RcBaseWnd::RFM_SetActive(int active, int flag) {
    // The second 1 makes this a query: m_openGL is read back from the preview's session view and
    // no renderer is changed. With no preview it is left at 1.
    SetOpenGLPreviewing(1, 1);
    RcHandler *handler = GetHandler();
    return handler ? handler->ProcessMessage(RFM_ID_SETACTIVE, V((uintptr_t)active), V((uintptr_t)flag), nullptr) : 0;
}

RtStatus RcBaseWnd::RFM_SetSession(RtEntity *session, int flag) {
    m_session = session;
    RcMsgMap::RFM_SetSession(session, flag);
    return 0;
}

RtStatus RcBaseWnd::RFM_SetSessionView(RtEntity *view, int flag) {
    m_sessionView = view;
    RcMsgMap::RFM_SetSessionView(view, flag);
    return 0;
}

RtStatus RcBaseWnd::RFM_SetFont(WcFont *font) {
    // The lParam of 1 asks the bar to redraw at once. The bar is no widget of the layout, so it
    // needs the message by itself.
    if (m_statusBar && m_statusBar->m_hWnd && font) m_statusBar->SendMessage(WN_WM_SETFONT, (WnWParam)font->m_hObject, 1);
    RcMsgMap::RFM_SetFont(font);
    if (m_wndMgr) m_wndMgr->SetFont(font);
    return 0;
}

RtStatus RcBaseWnd::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RtStatus status = RcBaseMgr::RFM_ModifyStyle(remove, add);
    // Kind 2, the container widget, passes the change on to the message map as well; the other
    // kinds keep it to themselves.
    if (GetType() == 2) status |= RcMsgMap::RFM_ModifyStyle(remove, add);
    return status;
}

RtStatus RcBaseWnd::RFM_ModifyControl(uint32_t id, void *value, int passOn) {
    // Both get each control. RcBaseMgr answers 0 for ids it does not know, so the result is then
    // the message map's alone.
    return RcBaseMgr::RFM_ModifyControl(id, value, passOn) | RcMsgMap::RFM_ModifyControl(id, value, passOn);
}

RtStatus RcBaseWnd::RFM_EntityChanged(RtEntity *, uint32_t code) {
    if (!(code & CHANGE_KEEPS_TOOLBARS)) UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcBaseWnd::RFM_GetValue(uint32_t id, RtData *value) {
    // Values 5 to 10 are this window's; all others are left to the message map, a null value
    // included.
    if (id < 5 || id > 10) return RcMsgMap::RFM_GetValue(id, value);
    if (!value) return REFUSED;
    switch (id) {
    // Values 5 and 6 hand out the window's own lists, not copies. They are good until the next
    // set, select or delete message replaces them, and the caller must not release them.
    case 5: value->type = RI_TYPE_GENERICPTR, value->u.ptr = m_entity; break;
    case 6: value->type = RI_TYPE_GENERICPTR, value->u.ptr = m_selected; break;
    case 7: value->type = RI_TYPE_BOOLEAN, value->u.n32 = m_autoRender ? 1 : 0; break;
    case 8: value->type = RI_TYPE_BOOLEAN, value->u.n32 = (uint32_t)HasEntityChanged(); break;
    case 9: value->type = RI_TYPE_BOOLEAN, value->u.n32 = m_openGL ? 1 : 0; break;
    default: value->type = RI_TYPE_BITFIELD, value->u.n32 = m_viewMode; break;
    }
    return 0;
}

RtStatus RcBaseWnd::RFM_StatusBar(int show, RcStatusBar **bar) {
    RcStatusBar *shown = ShowStatusBar(show);
    if (bar) *bar = shown;
    return 0;
}

RtStatus RcBaseWnd::RFM_ToolBar(int id, int show, RcBar **bar) {
    RcBar *shown = ShowToolBar(id, show);
    if (bar) *bar = shown;
    return 0;
}

RtStatus RcBaseWnd::RFM_GetToolBar(int id, RcBar **bar) { return GetToolBar(id, bar); }
RtStatus RcBaseWnd::RFM_Menu(int id, int show) { return ShowMenu(id, show); }

RtStatus RcBaseWnd::RFM_ProcessIdle() {
    UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcBaseWnd::UpdateToolBars(RcToolBar *bar) {
    RcResourceGuard guard;
    if (!IsActive()) return 0;
    RcHandler *handler = GetHandler();
    if (!handler) return 0;
    if (bar) {
        handler->UpdateStandardToolBar(*bar);
    } else {
        // Every standard bar, a missing one as an empty wrapper.
        static const int STANDARD_BARS[] = {512, 511, 513, 551, 558, 562, 570, 552, 553, 554, 559};
        for (int id : STANDARD_BARS) {
            RcToolBar wrapper(static_cast<void *>(FindToolBar(id)));
            handler->UpdateStandardToolBar(wrapper);
        }
    }
    // Follows the standard bars in both cases, so this hook of the handler has the last word.
    handler->OnUpdateToolBars();
    return 0;
}

RtStatus RcBaseWnd::UpdateStatusBar() {
    RcResourceGuard guard;
    if (!IsActive() || !m_statusBar || !m_statusBar->m_hWnd) return 0;
    RcHandler *handler = GetHandler();
    if (!handler) return 0;
    // The bits of the pane table, in the same order. The first pane has no bit and is not written
    // here; ShowPromptText uses it.
    static const uint32_t PANE_BITS[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400};
    for (uint32_t bit : PANE_BITS) {
        if (!(m_statusConfig & bit)) continue;
        const char *text = handler->OnUpdateStatusBarPaneText(bit);
        // Looked at again in each round because the handler's hook runs in between and may have
        // taken the bar away or replaced it.
        if (m_statusBar && m_statusBar->m_hWnd)
            m_statusBar->SetPaneText(RcStatusBar::PaneOfBit(m_statusConfig, bit), text ? text : "", true);
    }
    return 0;
}

// ------------------------------------------------------------ preview

namespace {

constexpr uint32_t INTERACTION_OPTIONS = 0x170032u;
constexpr uint32_t VIEW_OF_SESSION_VIEW = 0xB00027u, SESSION_VIEW_VIEW = 0xB0800Du, VIEW_FLAGS = 0xB0800Bu;
constexpr uint32_t TB_GETRECT = 0x433u;
constexpr uint32_t TPM_RETURNCMD = 0x100u, TPM_NONOTIFY = 0x80u;

void cancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

RtStatus setBits(RtEntity *entity, uint32_t variable, uint32_t bits) {
    // Bits in this form carry their order at the top: 0x80000000 clears the bits named below it,
    // 0x40000000 sets them. This lets one bit be changed without reading the others first.
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = bits;
    return RiEntitySetVariable(entity, variable, &value);
}

// Clearing and setting bit 0x4 of the view's flags makes it start again.
RtStatus restartView(RtEntity *view) {
    RtStatus status = setBits(view, VIEW_FLAGS, 0x80000004u);
    if (!view) return status;
    return status | setBits(view, VIEW_FLAGS, 0x40000004u);
}

RtView viewOf(RtEntity *sessionView) {
    RtData value{};
    if (!sessionView || RiEntityGetVariable(sessionView, VIEW_OF_SESSION_VIEW, &value) != 0) return nullptr;
    return static_cast<RtView>(value.u.ptr);
}

// The view becomes the one the session view shows (the entity keeps it).
RtStatus storeView(RtEntity *entity, uint32_t variable, RtView view) {
    // After success the entity owns the view; after failure the caller still does and has to
    // destroy it.
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = view;
    return RiEntitySetVariable(entity, variable, &value);
}

// The mouse action of a view command, or 0 for a command that sets none.
uint32_t mouseActionOf(uint32_t command) {
    switch (command) {
    // Two commands share action 1 and are told apart by bit 0x1 of the interaction options: clear
    // for 1104, set for 1109.
    case 1104: case 1109: return 1;
    case 1108: return 2;
    case 1105: return 4;
    case 1106: return 3;
    case 1107: return 12;
    case 1110: return 8;
    case 1133: return 6;
    case 1155: return 15;
    case 1156: return 16;
    case 1157: return 17;
    case 1158: return 18;
    default: return 0;
    }
}

uint32_t interactionOptions() {
    RtData value{};
    return RiControlGet(INTERACTION_OPTIONS, &value) == 0 ? value.u.n32 : 0;
}

RtStatus setInteractionBits(uint32_t bits) {
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    value.u.n32 = bits;
    return RiControlSet(INTERACTION_OPTIONS, &value);
}

}   // namespace

// The first managed preview widget whose window is shown.
RcWidget *RcBaseWnd::FindPreview() const {
    if (!m_wndMgr) return nullptr;
    RcWidget *found[64];
    unsigned count = 0;
    m_wndMgr->CollectByKind(KIND_PREVIEW, found, 64, &count);
    for (unsigned i = 0; i < count; ++i) {
        WcWnd *window = found[i]->GetWindow();
        // A hidden preview is passed over, so a command does not act on one the user cannot see.
        if (window && window->m_hWnd && (window->GetStyle() & WN_WS_VISIBLE)) return found[i];
    }
    return nullptr;
}

namespace {

RcWidgetPreview *previewOf(RcWidget *widget) { return dynamic_cast<RcWidgetPreview *>(widget); }

}   // namespace

RtStatus RcBaseWnd::SetUpdateMethod(uint32_t method) {
    RcResourceGuard guard;
    RcWidgetPreview *preview = previewOf(FindPreview());
    return preview ? preview->SetUpdateMethod(method) : NO_PREVIEW;
}

RtStatus RcBaseWnd::DisableUpdateRender(int disable) {
    RcResourceGuard guard;
    RcWidgetPreview *preview = previewOf(FindPreview());
    return preview ? preview->DisableUpdateRender(disable) : NO_PREVIEW;
}

uint32_t RcBaseWnd::GetUpdateMethod(RtEntity **view) {
    RcResourceGuard guard;
    RcWidgetPreview *preview = previewOf(FindPreview());
    // view is set to null when there is no preview, so the caller does not read an old pointer.
    // The result is then 0 and not NO_PREVIEW, as it is a method and not a status.
    if (view) *view = preview ? preview->GetSessionView() : nullptr;
    return preview ? preview->GetUpdateMethod() : 0;
}

int RcBaseWnd::IsUpdateRenderDisabled() {
    RcResourceGuard guard;
    RcWidgetPreview *preview = previewOf(FindPreview());
    return preview && (preview->GetStyle() & RcWidgetPreview::STYLE_NO_UPDATE_RENDER) ? 1 : 0;
}

RtStatus RcBaseWnd::SetOpenGLPreviewing(int on, int query) {
    RcResourceGuard guard;
    // Stored before the preview is looked for, so the wish stays known to RFM_GetValue (value 9)
    // even with no preview.
    m_openGL = on;
    RcWidgetPreview *preview = previewOf(FindPreview());
    RtEntity *view = preview ? preview->GetSessionView() : nullptr;
    // A preview without a session view is no failure and answers 0; no preview at all answers 2.
    if (!view) return preview ? 0 : NO_PREVIEW;
    RcApplication *app = RfApp();
    if (query) {
        RtData state{};
        // Bit 0x1 of the view's variable overrides the value just stored; if it cannot be read, on
        // stays.
        if (RiEntityGetVariable(view, 0xB00038u, &state) == 0) m_openGL = (int)(state.u.n32 & 1u);
        if (app) app->EntityChanged(view, 0x100000);
        UpdateToolBars(nullptr);
        return 0;
    }
    constexpr uint32_t OPENGL = 0x6F0001u, ADVANCED = 0x200001u;
    // Remembered once, before the first switch, so that switching off can go back. A view already
    // at OPENGL has no earlier renderer to tell, and ADVANCED is taken instead; otherwise off
    // would set OPENGL again.
    if (!m_savedRenderer) {
        RtData renderer{};
        if (RiEntityGetVariable(view, 0xB08014u, &renderer) == 0)
            m_savedRenderer = renderer.u.n32 == OPENGL ? ADVANCED : renderer.u.n32;
    }
    RtData renderer{};
    renderer.type = RI_TYPE_ENUM;
    renderer.u.n32 = on ? OPENGL : m_savedRenderer;
    const RtStatus status = RiEntitySetVariable(view, 0xB08014u, &renderer);
    if (app) app->EntityChanged(view, 0x100000);
    return status;
}

RtStatus RcBaseWnd::IsViewMethodEnabled(uint32_t command) {
    RcResourceGuard guard;
    RcWidgetPreview *preview = previewOf(FindPreview());
    if (!preview) return NO_PREVIEW;
    // The answers are 1 for the mode in force, 0 for another, and 2 (NO_PREVIEW) without a
    // preview, so a caller must test for 1 and not for nonzero.
    const uint32_t action = preview->GetMouseAction();
    switch (command) {
    case 1104: return action == 1 && !(interactionOptions() & 1u) ? 1 : 0;
    case 1109: return action == 1 && (interactionOptions() & 1u) ? 1 : 0;
    case 1108: return action == 2 && (interactionOptions() & 2u) ? 1 : 0;
    default: {
        const uint32_t wanted = mouseActionOf(command);
        // wanted > 2 shuts out commands without an action (0), which would otherwise match a mouse
        // action of 0, and leaves 1 and 2 to the cases above. 1105 gives 4 and answers 1 when the
        // mouse action is 4.
        return wanted > 2 && action == wanted ? 1 : 0;
    }
    }
}

namespace {

// The camera commands: 1125 snaps the up direction to the nearest axis,
// 1119 to 1124 set it to one axis, 1127 to 1132 look at the origin along
// an axis.
RtStatus viewChoice(RcBaseWnd &self, uint32_t command, RcWidgetPreview *preview) {
    RtEntity *view = preview->GetSessionView();
    cancelRender();
    RtView current = viewOf(view);
    if (!current) return 0;
    RtStatus status = 0;
    if (command >= 1127) {
        static const RtPoint FROM[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        const RtPoint origin = {0, 0, 0};
        // z is up, except for the two views along z, where x is taken: an up vector parallel to
        // the line of sight would leave the roll undefined.
        const RtVector up = {command >= 1131 ? 1.0f : 0.0f, 0.0f, command >= 1131 ? 0.0f : 1.0f};
        RtView made = RiViewCreate();
        if (!made) return 0;
        // The index follows the command: 1129 takes the third entry and looks from (0, 1, 0) at
        // the origin.
        RiViewSetPinhole(made, FROM[command - 1127], origin, up, 2, 60.0);
        if (RI_STATUS_FAILED(storeView(view, SESSION_VIEW_VIEW, made))) RiViewDestroy(made);
        status = restartView(view);
    } else {
        static const RtInt32 UP[] = {4, 2, 16, 8, 64, 32};
        RtView copy = RiViewCopy(current);
        if (!copy) return 0;
        const RtVector none = {0, 0, 0};
        // 1125 passes 0x7F; the other six take their value by position: 1119 gives UP[0] = 4 and
        // 1124 gives UP[5] = 32.
        RiViewSetViewUp(copy, command == 1125 ? 0x7F : UP[command - 1119], none);
        status = storeView(view, SESSION_VIEW_VIEW, copy);
        if (RI_STATUS_FAILED(status)) RiViewDestroy(copy);
        if (command != 1125) {
            RtEntity *session = RiSessionGet();
            RtView again = RiViewCopy(copy);
            if (session && again && RI_STATUS_FAILED(storeView(session, 0xC0800Du, again))) RiViewDestroy(again);
            else if (!session && again) RiViewDestroy(again);
            RtPoint from{}, to{};
            RtVector up{};
            RtEnum projection = 0;
            RtDouble dimension = 0;
            if (session && RiViewGetPinhole(current, from, to, up, &projection, &dimension) == 0) {
                RtData direction{};
                direction.type = RI_TYPE_DOUBLEVECTOR;
                for (int i = 0; i < 3; ++i) direction.u.dv[i] = to[i] - from[i];
                RiEntitySetVariable(session, 0xC08012u, &direction);
            }
        }
    }
    if (RcHandler *handler = self.GetHandler()) handler->OnUpdatePreview(0);
    return status;
}

// The menu of up directions (1118) or of axis views (1126) under the
// pressed button; the chosen command is carried out.
RtStatus viewMenu(RcBaseWnd &self, RcToolBar &bar, uint32_t command, RcWidgetPreview *preview) {
    cancelRender();
    RcApplication *app = RfApp();
    RcBar *control = bar.GetWindow();
    if (!app || !control || !control->m_hWnd) return 0;
    WnRect rect{};
    // The button is named by its command, and its rectangle comes in the bar's own coordinates,
    // hence the conversion of the lower left corner to the screen.
    WnSendMessage(control->m_hWnd, TB_GETRECT, command, (WnLParam)&rect);
    WnPoint corner{rect.left, rect.bottom};
    WnClientToScreen(control->m_hWnd, &corner);
    WcMenu *made = app->CreateMenu(command == 1118 ? 10 : 11);
    if (!made) return 0;
    // Detached so that deleting the wrapper leaves the menu alive; from here WnDestroyMenu has to
    // release it.
    const WnMenu menu = made->Detach();
    delete made;
    // A popup can be tracked but not the loaded menu around it, so the first submenu is used; it
    // goes with its parent menu.
    const WnMenu popup = menu ? WnGetSubMenu(menu, 0) : nullptr;
    // With TPM_RETURNCMD the chosen command is the result, 0 when the menu is closed without a
    // choice, and TPM_NONOTIFY keeps menu messages from the bar.
    const int chosen = popup ? WnTrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY, corner.x, corner.y, 0,
                                                control->m_hWnd, nullptr)
                             : 0;
    if (menu) WnDestroyMenu(menu);
    const bool known = (command == 1118 && chosen >= 1119 && chosen <= 1124) ||
                       (command == 1126 && chosen >= 1127 && chosen <= 1132);
    return known ? viewChoice(self, (uint32_t)chosen, preview) : 0;
}

}   // namespace

RtStatus RcBaseWnd::ProcessViewCommand(RcToolBar &bar, uint32_t command) {
    RcResourceGuard guard;
    RcWidgetPreview *preview = previewOf(FindPreview());
    if (!preview) return NO_PREVIEW;
    RtEntity *view = preview->GetSessionView();
    RcHandler *handler = GetHandler();
    RtStatus status = 0;
    // Commands with a mouse action, and 1159 to 1161, go on to the bar update at the end; the
    // others return in their branch.
    if (const uint32_t action = mouseActionOf(command)) {
        preview->SetMouseAction(action);
        // Clears or sets bit 0x1 of the options, the part that tells 1104 from 1109 and that
        // IsViewMethodEnabled reads back.
        if (command == 1104) setInteractionBits(0x80000001u);
        else if (command == 1109) setInteractionBits(0x40000001u);
        else if (command == 1108) setInteractionBits(0x40000002u);
        else if (command == 1155 && view) RiEntityAction(view, 0xB08007u, 1, 2, 3);
    } else if (command >= 1159 && command <= 1161) {
        if (view) RiEntityAction(view, 0xB08008u, 2, command - 1158);
    } else if (command == 1112) {
        cancelRender();
        status = restartView(view);
        if (handler) handler->OnUpdatePreview(0);
        return status;
    } else if (command == 1118 || command == 1126) {
        return viewMenu(*this, bar, command, preview);
    } else if (command == 1125 || (command >= 1119 && command <= 1124) || (command >= 1127 && command <= 1132)) {
        return viewChoice(*this, command, preview);
    } else {
        return 0;
    }
    // Bars 562 and 573 are brought up to date after the change; a bar not found is handed over as
    // an empty wrapper.
    if ((handler = GetHandler())) {
        for (int id : {562, 573}) {
            RcToolBar wrapper(static_cast<void *>(FindToolBar(id)));
            handler->UpdateStandardToolBar(wrapper);
        }
    }
    return 0;
}


RtStatus RcBaseWnd::ProcessPreviewPercentSizeCommand(uint32_t command) {
    RcResourceGuard guard;
    RcWidgetPreview *preview = previewOf(FindPreview());
    if (!preview) return NO_PREVIEW;
    cancelRender();
    if (command == 1115) {
        // The size in force is remembered, so choosing it again leaves the preview alone, though
        // the render is cancelled in any case.
        if (m_percentSize != 100) {
            preview->FitToWindow(1);
            m_percentSize = 100;
        }
    } else if (command == 1116 || command == 1117) {
        const uint32_t size = command == 1116 ? 50 : 25;
        if (m_percentSize != size) {
            preview->FitToWindow(1);
            // The size is set between FitToWindow(1) and FitToWindow(0); command 1115 stops after
            // the first and stays fitted.
            preview->SetPercentageSize((unsigned short)size);
            preview->FitToWindow(0);
            m_percentSize = size;
        }
    }
    if (RcHandler *handler = GetHandler()) {
        RcToolBar wrapper(static_cast<void *>(FindToolBar(570)));
        handler->UpdateStandardToolBar(wrapper);
    }
    return 0;
}

RtStatus RcBaseWnd::ProcessRadiosityCommand(uint32_t command, RcToolBar &bar) {
    RcResourceGuard guard;
    if (!m_sessionView) {
        RtData current{};
        // Without a session view of its own the window takes the current one from variable
        // 0xC0880B and keeps it for later calls.
        if (RiEntityGetVariable(nullptr, 0xC0880Bu, &current) == 0) m_sessionView = (RtEntity *)current.u.ptr;
    }
    if (!m_sessionView) return 0;
    if (command != 1101 && command != 1102 && command != 1114) return 0;
    RtData controlValue{};
    RtEntity *control = nullptr;
    if (RiEntityGetVariable(m_sessionView, 0xB08414u, &controlValue) == 0) control = (RtEntity *)controlValue.u.ptr;
    cancelRender();
    // A kernel that refuses the radiosity settings gets nothing changed:
    // its answer is the command's.
    if (command == 1102) {
        const RtStatus status = setBits(m_sessionView, 0xB0C032u, 0x40000040u);
        if (RI_STATUS_FAILED(status)) return status;
        RFM_GenUserMsg(RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_sessionView, 0x100000, 0);
    } else {
        // 1101 switches the radiosity solution (setting 0x598), 1114 its
        // display (0x599).
        const uint32_t setting = command == 1101 ? 0x598u : 0x599u;
        RtData value{};
        // Action 10 reads the setting and 0x8009 writes it. The new value is the opposite of the
        // one read, made exactly 0 or 1.
        RtStatus status = RiEntityAction(control, 10u, setting, 0x170002u, &value);
        if (RI_STATUS_FAILED(status)) return status;
        RtData flipped{};
        flipped.type = RI_TYPE_BOOLEAN;
        flipped.u.n32 = value.u.n32 ? 0 : 1;
        status = RiEntityAction(control, 0x8009u, setting, &flipped);
        if (RI_STATUS_FAILED(status)) return status;
        if (command == 1101) {
            bar.EnableButton(1114, value.u.n32 ? 1 : 0);
            bar.EnableButton(1102, value.u.n32 ? 1 : 0);
        } else {
            bar.CheckButton(1114, (int)flipped.u.n32);
        }
        // Told after the write, so the receiver finds the new value. With style bit 25 the message
        // goes up like other update messages.
        RFM_GenUserMsg(RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)control, 0x20, 0);
    }
    if (RcHandler *handler = GetHandler()) {
        RcToolBar wrapper(static_cast<void *>(FindToolBar(559)));
        handler->UpdateStandardToolBar(wrapper);
    }
    return 0;
}

// ------------------------------------------------------ entity change

int RcBaseWnd::HasEntityChanged() {
    RcResourceGuard guard;
    // The question concerns exactly one entity: an empty list, a list of several or a null entry
    // answers 0.
    if (m_questionOff || !m_entity || m_entity->next || !m_entity->entity) return 0;
    RtEntity *entity = m_entity->entity;
    if (!RfEntityHaveReadAccess(entity)) return 0;
    // For types 3 and 8 the children count and the entity's own state is not asked. The search
    // ends at the first changed child, and children without read access are passed over.
    if (RiEntityIsType(entity, 3) || RiEntityIsType(entity, 8)) {
        RtEntityRef *children = nullptr;
        RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &children);
        int answer = 0;
        for (RtEntityRef *c = children; c && !answer; c = c->next)
            if (c->entity && RfEntityHaveReadAccess(c->entity) && stateChanged(c->entity)) answer = 1;
        // The child list was made for this call, so it is released on the way out, whatever the
        // answer.
        if (children) RiEntityRefDestroy(children);
        return answer;
    }
    // With no place for a value this just asks whether the variable can be read; an entity that
    // fails here is not reported as changed.
    if (RiEntityGetVariable(entity, 0x18045u, nullptr) != 0) return 0;
    return stateChanged(entity) ? 1 : 0;
}

void RcBaseWnd::PrepareClose() {
    // The order counts. Inactive comes first, so that what follows causes no redraw or bar update;
    // then the render stops; then the question is asked, while the window still holds the entity;
    // at last a null set message lets go of it.
    ActiveSet(0);
    if (RcApplication *app = RfApp()) app->RenderCancel();
    CheckEntityChanged();
    if (WcWnd *w = Window()) RfSendEntityMsgToWindow(w, RFM_ID_SETENTITY, nullptr, nullptr, 0, 0, 0);
}

WnResult RcBaseWnd::ToolTipText(WnLParam lParam) {
    auto *info = reinterpret_cast<WnNmTtDispInfo *>(lParam);
    if (!info) return 0;
    uintptr_t id = info->hdr.idFrom;
    // With this flag idFrom is the control's window handle, and the id has to be fetched from it.
    if (info->uFlags & WN_TTF_IDISHWND) id = (uintptr_t)WnGetDlgCtrlID(reinterpret_cast<WnWindow>(id));
    if (!id) return 0;
    char text[256] = {};
    RfAfxLoadString((int)id, text, (int)sizeof text);
    // The strings have the form "Opens a scene\nOpen": the part after the newline is the tip, and
    // ShowPromptText takes the part before it. Without a newline both use the whole text.
    const char *nl = std::strchr(text, '\n');
    std::strncpy(info->szText, nl ? nl + 1 : text, sizeof info->szText - 1);
    // strncpy leaves no terminator when the text fills the field, so the last place is set by
    // hand.
    info->szText[sizeof info->szText - 1] = '\0';
    info->lpszText = info->szText;
    if (info->hdr.hwndFrom)
        WnSetWindowPos(info->hdr.hwndFrom, WN_HWND_TOP, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOACTIVATE);
    return 1;
}

WnResult RcBaseWnd::PaintContainer(bool fillFace) {
    WcWnd *w = Window();
    if (!w || !w->m_hWnd) return 0;
    WnPaint ps{};
    // Beginning the paint also validates the region, so the paint message does not come again at
    // once. Once dc exists, the way out leads through WnEndPaint.
    WnDc dc = WnBeginPaint(w->m_hWnd, &ps);
    if (!dc) return 0;
    WnRect client{};
    w->GetClientRect(&client);
    // Windows takes a system colour number plus 1 in place of a brush.
    if (fillFace) WnFillRect(dc, &client, (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
    // ArrangeToolBars first takes the bars off client, so that the widgets are painted in what is
    // left; if it fails they are not painted.
    if (m_wndMgr && ArrangeToolBars(&client, 0) == 0) m_wndMgr->RePaint(&client, dc);
    WnEndPaint(w->m_hWnd, &ps);
    return 0;
}

void RcBaseWnd::ShowPromptText(uint32_t id) {
    if (!id || !m_statusBar || !m_statusBar->m_hWnd) return;
    char text[256] = {};
    RfAfxLoadString((int)id, text, (int)sizeof text);
    if (char *nl = std::strchr(text, '\n')) *nl = '\0';
    m_statusBar->SetPaneText(0, text, true);
}

RtStatus RcBaseWnd::CheckEntityChanged() {
    RcResourceGuard guard;
    // The flags are tested before HasEntityChanged, which has to ask the entities. Its yes also
    // guarantees that m_entity holds one entity that is not null, which the code below relies on.
    if (m_questionOff || !m_mayHaveChanged || !HasEntityChanged()) return 0;
    RcHandler *handler = GetHandler();
    if (!handler) return 0;
    std::string question;
    RtData name{};
    if (RiEntityGetVariable(m_entity->entity, 0x8001u, &name) == 0 && name.u.str) {
        WcString format;
        RfGetNotifyResourceString(8117, format);
        question = withName(format, name.u.str);
        // The name came as a string for this caller to release, which is done once it has been
        // copied into question.
        RiGStringDestroy(name.u.str);
    }
    WcString tail, caption;
    RfGetNotifyResourceString(8118, tail);
    RfGetNotifyResourceString(8104, caption);
    question += (const char *)tail;
    WcWnd *w = Window();
    const int answer = RfMessageBox(w ? w->m_hWnd : nullptr, question.c_str(), caption,
                                    WN_MB_YESNO | WN_MB_ICONQUESTION | MB_TOPMOST, 1);
    // An answer other than yes counts as cancel, and the handler's status becomes the result.
    return answer == WN_IDYES ? handler->OnApply() : handler->OnCancel();
}

// ------------------------------------------------------------- look-up

RcBaseWnd *RfBaseWndFromWinObject(WcWnd *window) {
    RcApplication *app = RfApp();
    if (!window || !app) return nullptr;
    // The cast crosses from the window class to RcBaseWnd, another base of the same object, and
    // gives null if the object has none.
    if (app->DialogFromWinObject(window) || app->FrameFromWinObject(window)) return dynamic_cast<RcBaseWnd *>(window);
    RcWidget *widget = app->WidgetFromWinObject(window);
    if (!widget || widget->GetWindow() != window) return nullptr;
    const uint16_t base = widget->GetBaseType();
    // The windows of other widgets give null: a base kind of 12 or 13 is required before the cast.
    return base == 12 || base == 13 ? dynamic_cast<RcBaseWnd *>(window) : nullptr;
}
