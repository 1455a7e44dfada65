// rcmsgmap.cpp - the receiver of framework messages: translation of an id
// into one of the RFM_ handlers, and the handlers' defaults, which pass
// downward messages to the direct children and update messages to the
// parent.

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace {

// Takes a message apart, calls the handler its id stands for and returns that handler's status.
// RFM_MsgMapTranslate strips the delivery bits from the id, lets translateEntity or
// translateGeneral unpack the argument block, and frees what a posted message carries after the
// handler is done. The defaults that forward a message send it synchronously to the next level
// only, where the receiving window's own handler decides whether it goes further. Results come
// back from a parent but are dropped from children.
constexpr RtStatus NO_PARENT = 0x40000000;

// Always 0: what the children answer is lost, so a caller cannot learn from it whether one of them
// handled the message.
RtStatus toChildren(WcWnd *w, uint32_t id, RtMessageValue a = 0, RtMessageValue b = 0, RtMessageValue c = 0) {
    // A missing window is quietly accepted here; the sender itself would raise a bad argument
    // notice for a null one.
    if (!w || !w->m_hWnd) return 0;
    RfSendGenMsgToChildren(w, id, a, b, c, 0);
    return 0;
}

// Callers give either a list or a bare entity. The sender wraps a bare entity in a one-node list
// that lives only until the send returns, so a receiving handler must not keep it.
RtStatus entityToChildren(WcWnd *w, uint32_t id, RtEntityRef *list, RtEntity *entity, RtMessageValue b) {
    if (!w || !w->m_hWnd) return 0;
    RfSendEntityMsgToChildren(w, id, list, entity, b, 0, 0);
    return 0;
}

// The status is the parent handler's own. With no parent to be found, the sender notifies the
// application and the result is 0x40000002.
RtStatus toParent(WcWnd *w, uint32_t id, RtMessageValue a = 0, RtMessageValue b = 0, RtMessageValue c = 0) {
    return (RtStatus)RfSendGenMsgToParent(w, id, a, b, c, 0);
}

RtStatus listToParent(WcWnd *w, uint32_t id, RtEntityRef *list, RtMessageValue b = 0) {
    return (RtStatus)RfSendEntityMsgToParent(w, id, list, nullptr, b, 0, 0);
}

// An empty list gives null.
RtEntityRef *lastNode(RtEntityRef *list) {
    while (list && list->next) list = list->next;
    return list;
}

}   // namespace

RcMsgMap::RcMsgMap() = default;
RcMsgMap::~RcMsgMap() { RfBackgroundDestroy(&m_background); }

WnResult RcMsgMap::RFM_MsgMapTranslate(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    uint32_t id = (uint32_t)lParam;
    const bool posted = (id & RFM_ID_POSTED) != 0;
    // The list bit counts only together with the posted bit: the list of a sent message stays with
    // the sender, which still uses or frees it after the call.
    const bool ownsList = posted && (id & RFM_ID_OWNS_LIST);
    // The cases below compare bare ids, and the user message handlers forward the id they are
    // given. A posted bit left in it would make the next receiver free a block that lies on the
    // sender's stack.
    id &= ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST);
    void *block = (void *)wParam;
    if (!block) return 0x40000002;
    RtStatus status;
    RtEntityRef *list = nullptr;
    if (id & RFM_ID_ENTITY) {
        auto *e = static_cast<RtMessageEntity *>(block);
        // Remembered here because the list can be freed only after the handler has used it.
        list = e->list;
        status = translateEntity(id, e);
    } else {
        status = translateGeneral(id, static_cast<RtMessageGeneral *>(block));
    }
    // A posted block (and a list made for it) is the receiver's to free.
    if (ownsList && list) RiEntityRefDestroy(list);
    // Matches the RiAllocate in deliver. Handlers see the list only up to this point and have to
    // copy what they want to keep.
    if (posted) RiDeallocate(block);
    return (WnResult)status;
}

// Only the select and set messages look at m_entityMode; the update messages hand over the list as
// it came. The mode matters once the list has two nodes or more.
RtStatus RcMsgMap::translateEntity(uint32_t id, RtMessageEntity *m) {
    RtEntityRef *list = m->list;
    switch (id) {
    case RFM_ID_SELECTENTITY:
    case RFM_ID_SETENTITY: {
        const bool select = id == RFM_ID_SELECTENTITY;
        // Stays null for an empty list, so the handler is still called, with no entity.
        RtEntity *entity = nullptr;
        bool whole = false;
        if (list && list->next) {
            // For a list A, B, C, mode 0 passes A, mode 1 passes C, and any other mode passes the
            // whole list.
            if (m_entityMode == 0) entity = list->entity;
            else if (m_entityMode == 1) entity = lastNode(list)->entity;
            else whole = true;
        } else if (list) {
            // A single node goes to the entity overload in every mode, so a class that wants whole
            // lists must handle both overloads.
            entity = list->entity;
        }
        if (whole) return select ? RFM_SelectEntity(list, m->b) : RFM_SetEntity(list, (int)m->b);
        return select ? RFM_SelectEntity(entity, m->b) : RFM_SetEntity(entity, (int)m->b);
    }
    case RFM_ID_UPDATESELECTENTITY: return RFM_UpdateSelectEntity(list, m->b);
    case RFM_ID_UPDATESETENTITY: return RFM_UpdateSetEntity(list, m->b);
    case RFM_ID_UPDATEDELETEENTITY: return RFM_UpdateDeleteEntity(list);
    case RFM_ID_UPDATECUTENTITY: return RFM_UpdateCutEntity(list);
    // Entity ids without a case of their own end here, with the list untouched by m_entityMode.
    default: return RFM_EntityUserMsg(id, list, m->b, m->c);
    }
}

// Each case casts the three raw values to the types its handler takes, and nothing checks them, so
// a sender has to pack a, b and c in exactly the order read here. Posting copies the three values
// only; whatever they point to must live until the message is handled.
RtStatus RcMsgMap::translateGeneral(uint32_t id, RtMessageGeneral *m) {
    const RtMessageValue a = m->a, b = m->b, c = m->c;
    auto E = [](RtMessageValue v) { return reinterpret_cast<RtEntity *>(v); };
    switch (id) {
    case RFM_ID_ADDENTITY: return RFM_AddEntity(E(a), E(b));
    case RFM_ID_MOVEENTITY: return RFM_MoveEntity(E(a), E(b));
    case RFM_ID_LINKENTITY: return RFM_LinkEntity(E(a), E(b));
    case RFM_ID_CUTENTITY: return RFM_CutEntity(E(a));
    case RFM_ID_DELETEENTITY: return RFM_DeleteEntity(E(a), reinterpret_cast<const char *>(b));
    case RFM_ID_REMOVEENTITY: return RFM_RemoveEntity(E(a), E(b));
    case RFM_ID_ENTITYCHANGED: return RFM_EntityChanged(E(a), (uint32_t)b);
    case RFM_ID_EXCHANGEENTITY: return RFM_ExchangeEntity(E(a), E(b), (uint32_t)c);
    case RFM_ID_SETACTIVE: return RFM_SetActive((int)a, (int)b);
    case RFM_ID_APPLY: return RFM_Apply((int)a);
    case RFM_ID_CANCEL: return RFM_Cancel((int)a);
    case RFM_ID_SETFONT: return RFM_SetFont(reinterpret_cast<WcFont *>(a));
    case RFM_ID_REFRESH: return RFM_Refresh((uint32_t)a, (uint32_t)b);
    // A null address counts as a mask with no bits set.
    case RFM_ID_MODIFYSTYLE: {
        // The two 64-bit masks come by address.
        uint64_t remove = a ? *reinterpret_cast<const uint64_t *>(a) : 0;
        uint64_t add = b ? *reinterpret_cast<const uint64_t *>(b) : 0;
        return RFM_ModifyStyle(remove, add);
    }
    case RFM_ID_PARENTNOTIFY: return RFM_ParentNotify((uint32_t)a);
    case RFM_ID_MODIFYCONTROL: return RFM_ModifyControl((uint32_t)a, reinterpret_cast<void *>(b), (int)c);
    case RFM_ID_GETCONTROL: return RFM_GetControl((uint32_t)a, reinterpret_cast<void **>(b));
    case RFM_ID_SETSESSION: return RFM_SetSession(E(a), (int)b);
    case RFM_ID_SETSESSIONVIEW: return RFM_SetSessionView(E(a), (int)b);
    // Four values do not fit in a, b and c, so they travel in a struct whose address is a. Without
    // the struct the handler still runs, with empty arguments.
    case RFM_ID_NOTIFY: {
        const auto *n = reinterpret_cast<const RcNotifyMessage *>(a);
        if (!n) return RFM_Notify(nullptr, 0, nullptr, nullptr);
        return RFM_Notify(n->session, (uint32_t)n->id, n->args, n->text);
    }
    case RFM_ID_DESTROYWIDGET: return RFM_DestroyWidget(reinterpret_cast<void *>(a));
    case RFM_ID_STATUSBAR: return RFM_StatusBar((int)a, reinterpret_cast<RcStatusBar **>(b));
    case RFM_ID_TOOLBAR: return RFM_ToolBar((int)a, (int)b, reinterpret_cast<RcBar **>(c));
    case RFM_ID_MENU: return RFM_Menu((int)a, (int)b);
    case RFM_ID_BUTTONPRESS: return RFM_ButtonPress(reinterpret_cast<RcBar *>(a), (uint32_t)b);
    case RFM_ID_MENUPRESS: return RFM_MenuPress((uint32_t)a);
    case RFM_ID_GETVALUE: return RFM_GetValue((uint32_t)a, reinterpret_cast<RtData *>(b));
    case RFM_ID_GETTOOLBAR: return RFM_GetToolBar((int)a, reinterpret_cast<RcBar **>(b));
    case RFM_ID_PROCESSIDLE: return RFM_ProcessIdle();
    case RFM_ID_ONLINEHELP: {
        // Without a point from the sender, help is asked for at 0, 0.
        WnPoint p{0, 0};
        if (a) p = *reinterpret_cast<const WnPoint *>(a);
        return RFM_OnlineHelp(p);
    }
    case RFM_ID_UPDATEADDENTITY: return RFM_UpdateAddEntity(E(a), E(b));
    case RFM_ID_UPDATEPREVIEW: return RFM_UpdatePreview((uint32_t)a);
    case RFM_ID_UPDATEMOVEENTITY: return RFM_UpdateMoveEntity(E(a), E(b));
    case RFM_ID_UPDATELINKENTITY: return RFM_UpdateLinkEntity(E(a), E(b));
    case RFM_ID_UPDATEENTITYCHANGED: return RFM_UpdateEntityChanged(E(a), (uint32_t)b);
    case RFM_ID_UPDATENEWENTITY: return RFM_UpdateNewEntity(E(a), (RtEntityMask)b, reinterpret_cast<void *>(c));
    case RFM_ID_UPDATESAVEENTITY: return RFM_UpdateSaveEntity(E(a), reinterpret_cast<void *>(b));
    case RFM_ID_UPDATESELECTPARENT: return RFM_UpdateSelectParent(E(a));
    case RFM_ID_UPDATEOK: return RFM_UpdateOK();
    case RFM_ID_UPDATECANCEL: return RFM_UpdateCancel();
    case RFM_ID_UPDATEMESSAGE: return RFM_UpdateMessage((uint32_t)a, (intptr_t)b);
    // An id without a case reaches the user handler with its three values uncast.
    default: return RFM_GenUserMsg(id, a, b, c);
    }
}

// ------------------------------------------------------------ the defaults

RtStatus RcMsgMap::RFM_SetActive(int active, int second) {
    // Set before anything is passed on. While it is 0, the select and set defaults below drop
    // their messages instead of handing them to the children.
    m_active = active;
    WcWnd *w = Window();
    toChildren(w, RFM_ID_SETACTIVE, (RtMessageValue)active, (RtMessageValue)second);
    // The window itself follows its children, and any nonzero value enables it.
    if (w && w->m_hWnd) w->EnableWindow(active != 0);
    return 0;
}

// The children get the full list, and each map among them applies its own entity mode to it. An
// inactive window answers 0, the same as success.
RtStatus RcMsgMap::RFM_SelectEntity(RtEntityRef *list, RtMessageValue value) {
    return m_active ? entityToChildren(Window(), RFM_ID_SELECTENTITY, list, nullptr, value) : 0;
}
// The entity reaches the children as a one-node list and so comes out at their entity overload
// again. A null entity travels on as an empty list.
RtStatus RcMsgMap::RFM_SelectEntity(RtEntity *entity, RtMessageValue value) {
    return m_active ? entityToChildren(Window(), RFM_ID_SELECTENTITY, nullptr, entity, value) : 0;
}
RtStatus RcMsgMap::RFM_SetEntity(RtEntityRef *list, int flag) {
    return m_active ? entityToChildren(Window(), RFM_ID_SETENTITY, list, nullptr, (RtMessageValue)flag) : 0;
}
RtStatus RcMsgMap::RFM_SetEntity(RtEntity *entity, int flag) {
    return m_active ? entityToChildren(Window(), RFM_ID_SETENTITY, nullptr, entity, (RtMessageValue)flag) : 0;
}

// Cutting and deleting stop here: the children are not told unless a derived handler passes the
// message on.
RtStatus RcMsgMap::RFM_CutEntity(RtEntity *) { return 0; }
RtStatus RcMsgMap::RFM_DeleteEntity(RtEntity *, const char *) { return 0; }

// Update messages climb whether or not the window is active; unlike select and set, they do not
// look at m_active.
RtStatus RcMsgMap::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) {
    return listToParent(Window(), RFM_ID_UPDATESETENTITY, list, value);
}
RtStatus RcMsgMap::RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue value) {
    return listToParent(Window(), RFM_ID_UPDATESELECTENTITY, list, value);
}
RtStatus RcMsgMap::RFM_UpdateDeleteEntity(RtEntityRef *list) {
    return listToParent(Window(), RFM_ID_UPDATEDELETEENTITY, list);
}
RtStatus RcMsgMap::RFM_UpdateCutEntity(RtEntityRef *list) { return listToParent(Window(), RFM_ID_UPDATECUTENTITY, list); }

// Changes this window's flags only; the children are not told.
RtStatus RcMsgMap::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    const struct {
        uint64_t bit;
        int *flag;
    } flags[] = {{0x40, &m_canSetEntity}, {0x200, &m_canSetEntityIndirectly}, {0x80, &m_autoResizable}};
    // A bit in neither mask leaves its flag alone, and a bit in both ends up set. Removing 0x40
    // and adding 0x200 clears m_canSetEntity, sets m_canSetEntityIndirectly and leaves
    // m_autoResizable as it was.
    for (const auto &f : flags)
        if ((removeMask | addMask) & f.bit) *f.flag = (addMask & f.bit) ? 1 : 0;
    return 0;
}

RtStatus RcMsgMap::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    // This id is used up here and goes no further, whatever flag says; the value is read as a C
    // string.
    if (controlId == 0x10005) {
        setBackgroundPicture(static_cast<const char *>(value));
        return 0;
    }
    // With flag 0 the message ends at this window. Otherwise flag travels along, so the same
    // default in the children carries it further down.
    if (flag) toChildren(Window(), RFM_ID_MODIFYCONTROL, controlId, (RtMessageValue)value, (RtMessageValue)flag);
    return 0;
}

RtStatus RcMsgMap::RFM_SetSession(RtEntity *session, int flag) {
    return toChildren(Window(), RFM_ID_SETSESSION, (RtMessageValue)session, (RtMessageValue)flag);
}
RtStatus RcMsgMap::RFM_SetSessionView(RtEntity *view, int flag) {
    return toChildren(Window(), RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, (RtMessageValue)flag);
}

RtStatus RcMsgMap::RFM_SetFont(WcFont *font) {
    // A null font is recorded too, but neither set on the window nor passed to the children.
    m_font = font;
    WcWnd *w = Window();
    if (font && w && w->m_hWnd) {
        // The final 1 asks the window to redraw itself at once with the new font.
        w->SendMessage(WN_WM_SETFONT, (WnWParam)font->GetSafeHandle(), 1);
        toChildren(w, RFM_ID_SETFONT, (RtMessageValue)font);
    }
    return 0;
}

// Of this group only cancel and apply go on to the children; the entity messages end here with 0.
RtStatus RcMsgMap::RFM_AddEntity(RtEntity *, RtEntity *) { return 0; }
RtStatus RcMsgMap::RFM_ExchangeEntity(RtEntity *, RtEntity *, uint32_t) { return 0; }
RtStatus RcMsgMap::RFM_MoveEntity(RtEntity *, RtEntity *) { return 0; }
RtStatus RcMsgMap::RFM_LinkEntity(RtEntity *, RtEntity *) { return 0; }
RtStatus RcMsgMap::RFM_RemoveEntity(RtEntity *, RtEntity *) { return 0; }
RtStatus RcMsgMap::RFM_Cancel(int flag) { return toChildren(Window(), RFM_ID_CANCEL, (RtMessageValue)flag); }
RtStatus RcMsgMap::RFM_EntityChanged(RtEntity *, uint32_t) { return 0; }
RtStatus RcMsgMap::RFM_Apply(int flag) { return toChildren(Window(), RFM_ID_APPLY, (RtMessageValue)flag); }

RtStatus RcMsgMap::RFM_UpdateMessage(uint32_t a, intptr_t b) {
    return toParent(Window(), RFM_ID_UPDATEMESSAGE, a, (RtMessageValue)b);
}
RtStatus RcMsgMap::RFM_UpdateEntityChanged(RtEntity *entity, uint32_t code) {
    return toParent(Window(), RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)entity, code);
}
RtStatus RcMsgMap::RFM_UpdateSelectParent(RtEntity *entity) {
    WcWnd *w = Window();
    // A window without a parent is normal for this message, so it ends with 0 instead of the
    // sender's notice and refusal. The test asks the platform, not the dialog lookup that parentOf
    // tries first.
    if (!w || !w->m_hWnd || !WnGetParent(w->m_hWnd)) return 0;
    return toParent(w, RFM_ID_UPDATESELECTPARENT, (RtMessageValue)entity);
}
RtStatus RcMsgMap::RFM_UpdateNewEntity(RtEntity *entity, RtEntityMask mask, void *value) {
    return toParent(Window(), RFM_ID_UPDATENEWENTITY, (RtMessageValue)entity, (RtMessageValue)mask,
                    (RtMessageValue)value);
}
RtStatus RcMsgMap::RFM_UpdateSaveEntity(RtEntity *entity, void *value) {
    return toParent(Window(), RFM_ID_UPDATESAVEENTITY, (RtMessageValue)entity, (RtMessageValue)value);
}
RtStatus RcMsgMap::RFM_UpdateAddEntity(RtEntity *parent, RtEntity *entity) {
    return toParent(Window(), RFM_ID_UPDATEADDENTITY, (RtMessageValue)parent, (RtMessageValue)entity);
}
RtStatus RcMsgMap::RFM_UpdateMoveEntity(RtEntity *entity, RtEntity *other) {
    return toParent(Window(), RFM_ID_UPDATEMOVEENTITY, (RtMessageValue)entity, (RtMessageValue)other);
}
RtStatus RcMsgMap::RFM_UpdateLinkEntity(RtEntity *entity, RtEntity *other) {
    return toParent(Window(), RFM_ID_UPDATELINKENTITY, (RtMessageValue)entity, (RtMessageValue)other);
}
// Unlike the other update messages, OK and cancel do not climb by default.
RtStatus RcMsgMap::RFM_UpdateOK() { return 0; }
RtStatus RcMsgMap::RFM_UpdateCancel() { return 0; }
// Destroys nothing itself: the request goes up until a handler in some parent acts on it.
RtStatus RcMsgMap::RFM_DestroyWidget(void *widgetWindow) {
    return toParent(Window(), RFM_ID_DESTROYWIDGET, (RtMessageValue)widgetWindow);
}

// Types 1 and 2 run down the tree, since the children's default repeats them. Type 0 fits this
// window into its parent, and other types are ignored.
RtStatus RcMsgMap::RFM_ParentNotify(uint32_t type) {
    WcWnd *w = Window();
    if (type == 1 || type == 2) return toChildren(w, RFM_ID_PARENTNOTIFY, type);
    if (type != 0) return 0;
    WnWindow parent = w && w->m_hWnd ? WnGetParent(w->m_hWnd) : nullptr;
    // Tested before the resize flag, so a missing parent is reported even when resizing is off. A
    // parent also proves that w is not null, which the move below relies on.
    if (!parent) return NO_PARENT;
    if (!m_autoResizable) return 0;
    RcApplication *app = RfApp();
    // Margins fall back to 3 when there is no application object.
    const int mx = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, my = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    WnRect r{};
    WnGetWindowRect(parent, &r);
    // The rectangle is in screen coordinates, so only its size is used. A parent 200 wide and 100
    // high with margins of 3 puts the window at 3, 3 with a size of 194 by 94.
    w->MoveWindow(mx, my, (r.right - r.left) - 2 * mx, (r.bottom - r.top) - 2 * my, true);
    return 0;
}

RtStatus RcMsgMap::RFM_UpdatePreview(uint32_t flags) { return toParent(Window(), RFM_ID_UPDATEPREVIEW, flags); }
// 2 instead of 0 tells the asker that no value was supplied; the output is left untouched.
RtStatus RcMsgMap::RFM_GetValue(uint32_t, RtData *) { return 2; }
RtStatus RcMsgMap::RFM_GetControl(uint32_t, void **) { return 2; }
// The status is 0 even though there is no bar, so callers must test the pointer, which is cleared
// here for them. The two tool bar handlers below answer the same way.
RtStatus RcMsgMap::RFM_StatusBar(int, RcStatusBar **bar) {
    if (bar) *bar = nullptr;
    return 0;
}
RtStatus RcMsgMap::RFM_ToolBar(int, int, RcBar **bar) {
    if (bar) *bar = nullptr;
    return 0;
}
RtStatus RcMsgMap::RFM_GetToolBar(int, RcBar **bar) {
    if (bar) *bar = nullptr;
    return 0;
}
RtStatus RcMsgMap::RFM_Menu(int, int) { return 0; }
RtStatus RcMsgMap::RFM_ButtonPress(RcBar *bar, uint32_t buttonId) {
    return toChildren(Window(), RFM_ID_BUTTONPRESS, (RtMessageValue)bar, buttonId);
}
RtStatus RcMsgMap::RFM_MenuPress(uint32_t commandId) { return toChildren(Window(), RFM_ID_MENUPRESS, commandId); }
RtStatus RcMsgMap::RFM_ProcessIdle() { return 0; }
RtStatus RcMsgMap::RFM_Refresh(uint32_t bits, uint32_t value) {
    return toChildren(Window(), RFM_ID_REFRESH, bits, value);
}

// The update bit in the id picks the direction: up to the parent when set, otherwise down to the
// children. The result is 0 in both cases.
RtStatus RcMsgMap::RFM_EntityUserMsg(uint32_t id, RtEntityRef *list, RtMessageValue b, RtMessageValue c) {
    WcWnd *w = Window();
    if (id & RFM_ID_UPDATE) RfSendEntityMsgToParent(w, id, list, nullptr, b, c, 0);
    else if (w && w->m_hWnd) RfSendEntityMsgToChildren(w, id, list, nullptr, b, c, 0);
    return 0;
}

// Same choice of direction as for entity messages. The sender insists on RFM_ID_GENERAL in the id,
// so an id without it gets as far as this handler but is refused on the way to the next window.
RtStatus RcMsgMap::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    WcWnd *w = Window();
    if (id & RFM_ID_UPDATE) RfSendGenMsgToParent(w, id, a, b, c, 0);
    else toChildren(w, id, a, b, c);
    return 0;
}

RtStatus RcMsgMap::RFM_OnlineHelp(WnPoint point) {
    // Help only for a registered widget: its kind's help at the point, with
    // the widget's tool tip as the text when it has one.
    RcApplication *app = RfApp();
    RcWidget *widget = app ? app->WidgetFromWinObject(Window()) : nullptr;
    if (!widget) return 0;
    // The point passed is this call's own copy, so its address is good only until the return. The
    // cast merely fits the parameter type; the text still belongs to the widget.
    RcApplicationFriend::ApplicationHelp(app, &point, widget->GetType(), const_cast<char *>(widget->GetToolTipText()), nullptr,
                                         nullptr);
    return 0;
}

RtStatus RcMsgMap::RFM_Notify(RtEntity *, uint32_t, const void *, const char *) { return 0; }

// 1 tells the platform that the background is already erased; 0 says that it still has to be done.
int RcMsgMap::OnEraseBkgnd(WcDC *dc) { return paintBackgroundPicture(dc) ? 1 : 0; }
