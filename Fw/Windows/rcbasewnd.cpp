// rcbasewnd.cpp - what every container window (container widget, frame,
// dialog) does with framework messages: it keeps the window's entity,
// selection, session and session view, hands its children's update
// messages to the window's handler (or, with style bit 25, on to its
// parent), lays out its widgets while active, and asks whether changes to
// the entity are to be applied before the entity goes.

#include <cstring>
#include <string>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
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
    RtData state{};
    return RiEntityGetVariable(entity, 0x8046u, &state) == 0 && (state.u.n32 & 0x4u);
}

// The catalogue text with its place for a name ("%s", the first) filled and
// "%%" made "%"; nothing else of the text is read as a format.
std::string withName(const char *format, const char *name) {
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
    if (m_entity) RiEntityRefDestroy(m_entity);
    if (m_selected) RiEntityRefDestroy(m_selected);
    m_entity = m_selected = nullptr;
}

// ------------------------------------------------------------ entities

RtEntityRef *RcBaseWnd::SetSelectedEntity(RtEntity *entity) {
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
    RtEntityRef *made = list ? RfEntityRefListDuplicate(list, 0) : nullptr;
    SetSelectedEntity(list);
    if (m_entity) RiEntityRefDestroy(m_entity);
    m_entity = made;
    return m_selected;
}

// -------------------------------------------------------------- layout

RtStatus RcBaseWnd::AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw, double split) {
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
    if (widget && widget->GetBaseType() == KIND_ANY_WINDOW) RFM_DestroyWidget(child);
    return 0;
}

// ------------------------------------------------------------ handlers

RcHandler *RcBaseWnd::GetHandler() {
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
    RcHandler *handler = dynamic_cast<RcHandler *>(owner);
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
    RcHandler *handler = self->GetHandler();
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
    m_mayHaveChanged = 1;
    if (code & CHANGE_QUESTION_BITS) {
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
    if (widget && m_wndMgr) m_wndMgr->RemoveWidget(widget, 0);
    if (widget) app->DestroyWidgetOfWindow(w);
    return 0;
}

// ------------------------------------------------- set, select, delete

RtStatus RcBaseWnd::RFM_SetEntity(RtEntityRef *list, int flag) {
    RcHandler *own = GetSubGroupHandler();
    if (own && own->IsForwarding()) return 0;
    if (flag && m_wndMgr) m_wndMgr->SetEntity(firstOf(list));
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
    if (entity && (listHolds(m_selected, entity) || listHolds(m_entity, entity))) SetEntity((RtEntity *)nullptr);
    RcHandler *handler = GetHandler();
    return handler ? handler->OnEntityDeleted(entity, name) : 0;
}

// -------------------------------------------------------- the rest

RtStatus RcBaseWnd::RFM_SetActive(int active, int flag) {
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
    if (m_statusBar && m_statusBar->m_hWnd && font) m_statusBar->SendMessage(WN_WM_SETFONT, (WnWParam)font->m_hObject, 1);
    RcMsgMap::RFM_SetFont(font);
    if (m_wndMgr) m_wndMgr->SetFont(font);
    return 0;
}

RtStatus RcBaseWnd::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RtStatus status = RcBaseMgr::RFM_ModifyStyle(remove, add);
    if (GetType() == 2) status |= RcMsgMap::RFM_ModifyStyle(remove, add);
    return status;
}

RtStatus RcBaseWnd::RFM_ModifyControl(uint32_t id, void *value, int passOn) {
    return RcBaseMgr::RFM_ModifyControl(id, value, passOn) | RcMsgMap::RFM_ModifyControl(id, value, passOn);
}

RtStatus RcBaseWnd::RFM_EntityChanged(RtEntity *, uint32_t code) {
    if (!(code & CHANGE_KEEPS_TOOLBARS)) UpdateToolBars(nullptr);
    return 0;
}

RtStatus RcBaseWnd::RFM_GetValue(uint32_t id, RtData *value) {
    if (id < 5 || id > 10) return RcMsgMap::RFM_GetValue(id, value);
    if (!value) return REFUSED;
    switch (id) {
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
    handler->OnUpdateToolBars();
    return 0;
}

RtStatus RcBaseWnd::UpdateStatusBar() {
    RcResourceGuard guard;
    if (!IsActive() || !m_statusBar || !m_statusBar->m_hWnd) return 0;
    RcHandler *handler = GetHandler();
    if (!handler) return 0;
    static const uint32_t PANE_BITS[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400};
    for (uint32_t bit : PANE_BITS) {
        if (!(m_statusConfig & bit)) continue;
        const char *text = handler->OnUpdateStatusBarPaneText(bit);
        if (m_statusBar && m_statusBar->m_hWnd)
            m_statusBar->SetPaneText(RcStatusBar::PaneOfBit(m_statusConfig, bit), text ? text : "", true);
    }
    return 0;
}

// ------------------------------------------------------------ preview

RcWidget *RcBaseWnd::FindPreview() const { return m_wndMgr ? m_wndMgr->FindByKind(KIND_PREVIEW) : nullptr; }

// The preview widget's own operations (update method, mouse actions,
// percentage size) come with its class; until then a layout has no preview
// to work on and every operation answers as without one.
RtStatus RcBaseWnd::SetUpdateMethod(uint32_t) { return NO_PREVIEW; }
RtStatus RcBaseWnd::DisableUpdateRender(int) { return NO_PREVIEW; }

uint32_t RcBaseWnd::GetUpdateMethod(RtEntity **view) {
    if (view) *view = nullptr;
    return 0;
}

int RcBaseWnd::IsUpdateRenderDisabled() { return 0; }

RtStatus RcBaseWnd::SetOpenGLPreviewing(int on, int) {
    m_openGL = on;
    return NO_PREVIEW;
}

RtStatus RcBaseWnd::IsViewMethodEnabled(uint32_t) { return NO_PREVIEW; }
RtStatus RcBaseWnd::ProcessViewCommand(RcToolBar &, uint32_t) { return NO_PREVIEW; }
RtStatus RcBaseWnd::ProcessPreviewPercentSizeCommand(uint32_t) { return NO_PREVIEW; }

RtStatus RcBaseWnd::ProcessRadiosityCommand(uint32_t command, RcToolBar &) {
    RcResourceGuard guard;
    if (!m_sessionView) {
        RtData current{};
        if (RiEntityGetVariable(nullptr, 0xC0880Bu, &current) == 0) m_sessionView = (RtEntity *)current.u.ptr;
    }
    if (!m_sessionView) return 0;
    if (command != 1101 && command != 1102 && command != 1114) return 0;
    RcApplication *app = RfApp();
    RtData controlValue{};
    RtEntity *control = nullptr;
    if (RiEntityGetVariable(m_sessionView, 0xB08414u, &controlValue) == 0) control = (RtEntity *)controlValue.u.ptr;
    if (app) app->RenderCancel();
    if (command == 1102) {
        RtData bits{};
        bits.type = RI_TYPE_BITFIELD;
        bits.u.n32 = 0x40000040u;
        RiEntitySetVariable(m_sessionView, 0xB0C032u, &bits);
        RFM_GenUserMsg(RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_sessionView, 0x100000, 0);
        return 0;
    }
    // 1101 switches the radiosity solution (setting 0x598), 1114 its
    // display (0x599); the bar's buttons follow with the tool bars.
    const uint32_t setting = command == 1101 ? 0x598u : 0x599u;
    RtData value{};
    if (control && RiEntityAction(control, 10u, setting, 0x170002u, &value) == 0) {
        RtData flipped{};
        flipped.type = RI_TYPE_BOOLEAN;
        flipped.u.n32 = value.u.n32 ? 0 : 1;
        RiEntityAction(control, 0x8009u, setting, &flipped);
    }
    RFM_GenUserMsg(RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)control, 0x20, 0);
    return 0;
}

// ------------------------------------------------------ entity change

int RcBaseWnd::HasEntityChanged() {
    RcResourceGuard guard;
    if (m_questionOff || !m_entity || m_entity->next || !m_entity->entity) return 0;
    RtEntity *entity = m_entity->entity;
    if (!RfEntityHaveReadAccess(entity)) return 0;
    if (RiEntityIsType(entity, 3) || RiEntityIsType(entity, 8)) {
        RtEntityRef *children = nullptr;
        RiEntityGetChildren(entity, RI_ENTITY_MASK_ENTITIES, 0, &children);
        int answer = 0;
        for (RtEntityRef *c = children; c && !answer; c = c->next)
            if (c->entity && RfEntityHaveReadAccess(c->entity) && stateChanged(c->entity)) answer = 1;
        if (children) RiEntityRefDestroy(children);
        return answer;
    }
    if (RiEntityGetVariable(entity, 0x18045u, nullptr) != 0) return 0;
    return stateChanged(entity) ? 1 : 0;
}

void RcBaseWnd::PrepareClose() {
    ActiveSet(0);
    if (RcApplication *app = RfApp()) app->RenderCancel();
    CheckEntityChanged();
    if (WcWnd *w = Window()) RfSendEntityMsgToWindow(w, RFM_ID_SETENTITY, nullptr, nullptr, 0, 0, 0);
}

WnResult RcBaseWnd::ToolTipText(WnLParam lParam) {
    auto *info = reinterpret_cast<WnNmTtDispInfo *>(lParam);
    if (!info) return 0;
    uintptr_t id = info->hdr.idFrom;
    if (info->uFlags & WN_TTF_IDISHWND) id = (uintptr_t)WnGetDlgCtrlID(reinterpret_cast<WnWindow>(id));
    if (!id) return 0;
    char text[256] = {};
    RfAfxLoadString((int)id, text, (int)sizeof text);
    const char *nl = std::strchr(text, '\n');
    std::strncpy(info->szText, nl ? nl + 1 : text, sizeof info->szText - 1);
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
    WnDc dc = WnBeginPaint(w->m_hWnd, &ps);
    if (!dc) return 0;
    WnRect client{};
    w->GetClientRect(&client);
    if (fillFace) WnFillRect(dc, &client, (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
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
    if (m_questionOff || !m_mayHaveChanged || !HasEntityChanged()) return 0;
    RcHandler *handler = GetHandler();
    if (!handler) return 0;
    std::string question;
    RtData name{};
    if (RiEntityGetVariable(m_entity->entity, 0x8001u, &name) == 0 && name.u.str) {
        WcString format;
        RfGetNotifyResourceString(8117, format);
        question = withName(format, name.u.str);
        RiGStringDestroy(name.u.str);
    }
    WcString tail, caption;
    RfGetNotifyResourceString(8118, tail);
    RfGetNotifyResourceString(8104, caption);
    question += (const char *)tail;
    WcWnd *w = Window();
    const int answer = RfMessageBox(w ? w->m_hWnd : nullptr, question.c_str(), caption,
                                    WN_MB_YESNO | WN_MB_ICONQUESTION | MB_TOPMOST, 1);
    return answer == WN_IDYES ? handler->OnApply() : handler->OnCancel();
}

// ------------------------------------------------------------- look-up

RcBaseWnd *RfBaseWndFromWinObject(WcWnd *window) {
    RcApplication *app = RfApp();
    if (!window || !app) return nullptr;
    if (app->DialogFromWinObject(window) || app->FrameFromWinObject(window)) return dynamic_cast<RcBaseWnd *>(window);
    RcWidget *widget = app->WidgetFromWinObject(window);
    if (!widget || widget->GetWindow() != window) return nullptr;
    const uint16_t base = widget->GetBaseType();
    return base == 12 || base == 13 ? dynamic_cast<RcBaseWnd *>(window) : nullptr;
}
