// rcregistry.cpp - the application's registries of live dialogs, frames and
// widgets, the broadcasts over them, and the built-in menus.

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"
#include "rcappint.h"

using namespace rcapp;

namespace {

// Keeps one record for each live dialog, frame and widget, and uses those records to look objects
// up by window, check pointers, destroy windows and deliver messages. The Add methods fill a
// record and, where the entity belongs in the tree, announce it to the widgets. Broadcasts walk
// the same lists with m_broadcast set. While it is set, a destroyed window only marks its record
// instead of removing it, so the walk never loses its place. Marked widget records go when the
// outermost broadcast ends. CreateMenu stands apart and builds menus from fixed tables, registered
// functions or a menu resource.
constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
// The notification number for a bad argument; Notify gets it together with the name of the method
// that was called.
constexpr int32_t BAD_ARGUMENT = 8021;


// Turns a pointer into the integer form that list records hold, so that look-ups compare identity
// and never read the object behind it.
RcGenListSlot slot(const void *p) { return reinterpret_cast<RcGenListSlot>(p); }

// The records of the window objects as they are stored (the registry's
// slots hold the derived pointer; the look-ups compare those).
RcGenListEntry *findObject(RcGenListHdlr *list, const void *object) {
    // A null list or null object counts as not found, so callers need no test of their own before
    // asking.
    return list && object ? list->Find(slot(object), 0) : nullptr;
}

// AddWidget stores the answer in the record, so a broadcast can pick out the containers without
// touching the widget objects.
bool isContainerWidget(RcWidget *widget) { return dynamic_cast<RcWidgetContainer *>(widget) != nullptr; }

}   // namespace

// ----------------------------------------------------------- registration

RtStatus RcApplication::AddDialog(RcDialogWindow *dialog) {
    // Unlike AddFrame and AddWidget, a call before initialisation is reported as a bad argument
    // and answers REFUSED, not NOT_INITIALISED.
    RcResourceGuard guard;
    if (!m_initialised || !dialog || !dialog->GetWindow()) {
        Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::AddDialog");
        return REFUSED;
    }
    // A dialog has at most one record; a second registration is refused and leaves the first as it
    // was.
    if (findObject(m_dialogs, dialog)) return REFUSED;
    RcGenListEntry *e = m_dialogs->Add();
    if (!e) return NO_MEMORY;
    // The object, its window and the raw handle are stored apart because each serves another
    // look-up: validity starts from the object, DialogFromWinObject from the window, and the
    // handle is set to 0 when the window goes during a broadcast.
    e->data[WIN_OBJECT] = slot(dialog);
    e->data[WIN_WINDOW] = slot(dialog->GetWindow());
    e->data[WIN_HANDLE] = slot(dialog->GetWindow()->m_hWnd);
    // The record is complete before this broadcast starts, so a handler that looks the dialog up
    // while being told of its entity already finds it.
    AddEntity(m_appEntity, dialog->GetEntityRep());
    return 0;
}

// The window must exist before registration, since its pointer and handle are copied into the
// record here. The order is the same as in AddDialog: refuse duplicates, fill the record, then
// announce the entity under the application's.
RtStatus RcApplication::AddFrame(RcFrameWindow *frame) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    if (!frame || !frame->GetWindow()) {
        Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::AddFrame");
        return REFUSED;
    }
    if (findObject(m_frames, frame)) return REFUSED;
    RcGenListEntry *e = m_frames->Add();
    if (!e) return NO_MEMORY;
    e->data[WIN_OBJECT] = slot(frame);
    e->data[WIN_WINDOW] = slot(frame->GetWindow());
    e->data[WIN_HANDLE] = slot(frame->GetWindow()->m_hWnd);
    AddEntity(m_appEntity, frame->GetEntityRep());
    return 0;
}

// Registering a widget again is allowed and refreshes its record, where dialogs and frames refuse
// it. That lets a widget that has a new window keep its one record.
RtStatus RcApplication::AddWidget(RcWidget *widget) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    if (!widget || !widget->GetWindow()) return REFUSED;
    RcGenListEntry *e = findObject(m_widgets, widget);
    // Remembered before the record is made, because the entity is announced for a first
    // registration only.
    const bool added = e == nullptr;
    if (!e && !(e = m_widgets->Add())) return NO_MEMORY;
    WcWnd *w = widget->GetWindow();
    e->data[WIDGET_OBJECT] = slot(widget);
    e->data[WIDGET_WINDOW] = slot(w);
    e->data[WIDGET_CONTAINER] = isContainerWidget(widget) ? 1 : 0;
    // A refreshed record becomes live again too. If its old window went during a broadcast, this
    // takes back the mark, and endWidgetWalk then leaves the record in place.
    e->data[WIDGET_STATE] = STATE_LIVE;
    e->data[WIDGET_HANDLE] = slot(w->m_hWnd);
    // The parent window decides where the entity is announced: below the entity of a parent
    // widget, or below the application's when the parent is no registered widget, frame or dialog.
    // Under a registered frame or dialog nothing is sent from here.
    if (added && w->m_hWnd) {
        if (WnWindow parentHandle = WnGetParent(w->m_hWnd)) {
            WcWnd *parent = WcWnd::FromHandle(parentHandle);
            if (RcWidget *owner = WidgetFromWinObject(parent)) AddEntity(owner->GetEntityRep(), widget->GetEntityRep());
            else if (!FrameFromWinObject(parent) && !DialogFromWinObject(parent))
                AddEntity(m_appEntity, widget->GetEntityRep());
        }
    }
    return 0;
}

// ----------------------------------------------------------- destruction

RtStatus RcApplication::DestroyDialog(RcDialogWindow *dialog) {
    RcResourceGuard guard;
    // IsDialogValid also covers null and unregistered pointers, so the dialog is not read before
    // it is known to be registered.
    if (!m_initialised || !IsDialogValid(dialog)) {
        Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::DestroyDialogA");
        return REFUSED;
    }
    WcWnd *w = dialog->GetWindow();
    // Style bit 0x10 separates the dialogs whose window can be destroyed directly from the modal
    // ones, which are closed through their own command handling.
    if (dialog->GetStyle() & 0x10) {
        w->DestroyWindow();
    } else {
        // A modal dialog closes as if its button 50000 were pressed.
        WnWindow button = WnGetDlgItem(w->m_hWnd, 50000);
        w->SendMessage(WN_WM_COMMAND, 50000, (WnLParam)button);
    }
    return 0;
}

// Only the window is destroyed here. The record goes through FrameWindowDestroyed, which removes
// it, or clears its handle while a broadcast runs. A null frame is reported twice, once by
// IsFrameValid and once here.
RtStatus RcApplication::DestroyFrame(RcFrameWindow *frame) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    if (!IsFrameValid(frame)) {
        Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::DestroyFrameA");
        return REFUSED;
    }
    frame->GetWindow()->DestroyWindow();
    return 0;
}

// The widget leaves its container's layout while its window still exists, because
// leaveContainerLayout finds the container by climbing from that window's handle. With the two
// steps swapped it would find no container.
RtStatus RcApplication::DestroyWidget(RcWidget *widget) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    if (!IsWidgetValid(widget)) return REFUSED;
    rcapp::leaveContainerLayout(widget, 1);
    // A registered widget whose window went already has nothing to destroy.
    if (WcWnd *window = widget->GetWindow()) window->DestroyWindow();
    return 0;
}

// Takes the widget out of the layout of the nearest container window and does nothing for a widget
// without a window. Callers may therefore use it at any stage of a widget's end.
void rcapp::leaveContainerLayout(RcWidget *widget, int redraw) {
    WcWnd *w = widget ? widget->GetWindow() : nullptr;
    if (!w || !w->m_hWnd) return;
    // The parent, or the grandparent when the layout put the widget into a
    // scroll window.
    WnWindow up = WnGetParent(w->m_hWnd);
    // At most two levels are climbed, and the first window that belongs to a container ends the
    // search. For a widget inside a scroll window, level 0 is the scroll window and level 1 the
    // container.
    for (int level = 0; up && level < 2; ++level, up = WnGetParent(up))
        if (RcBaseWnd *container = RfBaseWndFromWinObject(WcWnd::FromHandlePermanent(up))) {
            container->RemoveWidget(widget, redraw, 0);
            return;
        }
}

// Works from the pointer alone, so the widget itself is not read. An unregistered widget is
// ignored, which makes a second call harmless.
void RcApplication::WidgetWindowDestroyed(RcWidget *widget) {
    RcGenListEntry *e = findObject(m_widgets, widget);
    if (!e) return;
    // A broadcast may be standing on this very record, so it is only marked; endWidgetWalk removes
    // it later.
    if (m_broadcast) e->data[WIDGET_STATE] = STATE_DESTROYED_IN_WALK;
    else m_widgets->Remove(e);
}

// Null is tested first because WidgetFromWinObject would report it as a bad argument. A window
// without a registered widget gives a quiet REFUSED.
RtStatus RcApplication::DestroyWidgetOfWindow(WcWnd *window) {
    RcWidget *widget = window && m_widgets ? WidgetFromWinObject(window) : nullptr;
    if (!widget) return REFUSED;
    return RcApplicationFriend::DestroyWidget(this, window);
}

// Outside a broadcast the record is removed at once. During one it stays in the list with its
// handle set to 0.
void RcApplication::DialogWindowDestroyed(RcDialogWindow *dialog) {
    if (RcGenListEntry *e = findObject(m_dialogs, dialog)) {
        if (m_broadcast) e->data[WIN_HANDLE] = 0;
        else m_dialogs->Remove(e);
    }
}

void RcApplication::FrameWindowDestroyed(RcFrameWindow *frame) {
    if (RcGenListEntry *e = findObject(m_frames, frame)) {
        if (m_broadcast) e->data[WIN_HANDLE] = 0;
        else m_frames->Remove(e);
    }
}

// -------------------------------------------------------------- validity

int RcApplication::IsDialogValid(RcDialogWindow *dialog) {
    RcResourceGuard guard;
    if (!dialog) Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::IsDialogValid");
    if (!m_initialised || !dialog) return 0;
    RcGenListEntry *e = findObject(m_dialogs, dialog);
    // The list is asked before the dialog is read, so a pointer without a record is never
    // followed. The recorded window must also still be the dialog's own; a dialog that has lost or
    // changed its window is not valid.
    return e && dialog->GetWindow() && e->data[WIN_WINDOW] == slot(dialog->GetWindow()) ? 1 : 0;
}

int RcApplication::IsFrameValid(RcFrameWindow *frame) {
    RcResourceGuard guard;
    if (!frame) Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::IsFrameValid");
    if (!m_initialised || !frame) return 0;
    RcGenListEntry *e = findObject(m_frames, frame);
    return e && frame->GetWindow() && e->data[WIN_WINDOW] == slot(frame->GetWindow()) ? 1 : 0;
}

// Judges by the record and the window system only and never reads the widget. It can also change
// the registry, since a record whose window is gone is dropped or marked on the way, so don't call
// it from inside a walk of m_widgets unless m_broadcast is set.
int RcApplication::IsWidgetValid(RcWidget *widget) {
    RcResourceGuard guard;
    if (!widget) Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::IsWidgetValid");
    if (!m_initialised || !widget) return 0;
    RcGenListEntry *e = findObject(m_widgets, widget);
    if (!e) return 0;
    if (e->data[WIDGET_STATE] == STATE_LIVE && WnIsWindow(reinterpret_cast<WnWindow>(e->data[WIDGET_HANDLE])))
        return 1;
    // A registered widget whose window is gone leaves the registry (once
    // the broadcast walking it has ended).
    WidgetWindowDestroyed(widget);
    return 0;
}

// Answers from the record alone: the window is matched by pointer, and whether it still exists is
// not tested. A null window is reported; an unknown one just gives null.
RcDialogWindow *RcApplication::DialogFromWinObject(WcWnd *window) {
    if (!window) Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::DialogFromWinHandle");
    if (!m_initialised || !window || !m_dialogs) return nullptr;
    RcGenListEntry *e = m_dialogs->Find(slot(window), WIN_WINDOW);
    return e ? reinterpret_cast<RcDialogWindow *>(e->data[WIN_OBJECT]) : nullptr;
}

RcFrameWindow *RcApplication::FrameFromWinObject(WcWnd *window) {
    if (!window) Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::FrameFromWinObject");
    if (!m_initialised || !window || !m_frames) return nullptr;
    RcGenListEntry *e = m_frames->Find(slot(window), WIN_WINDOW);
    return e ? reinterpret_cast<RcFrameWindow *>(e->data[WIN_OBJECT]) : nullptr;
}

// The match is on the exact window, so a child window inside a widget is not found as that widget.
// RcRenderer relies on the null answer to drop previews that are gone.
RcWidget *RcApplication::WidgetFromWinObject(WcWnd *window) {
    if (!window) Notify(BAD_ARGUMENT, 1, (uintptr_t) "RcApplication::WidgetFromWinObject");
    if (!m_initialised || !window || !m_widgets) return nullptr;
    RcGenListEntry *e = m_widgets->Find(slot(window), WIDGET_WINDOW);
    return e ? reinterpret_cast<RcWidget *>(e->data[WIDGET_OBJECT]) : nullptr;
}

// ------------------------------------------------------------- broadcasts

void RcApplication::endWidgetWalk() {
    // The dead records are collected first and removed afterwards, since removing them inside
    // eachEntry would change the list under the walk. Both broadcasting methods call this only
    // once the outermost walk has finished.
    std::vector<RcGenListEntry *> gone;
    eachEntry(m_widgets, [&](RcGenListEntry *e) {
        if (e->data[WIDGET_STATE] == STATE_DESTROYED_IN_WALK) gone.push_back(e);
        return true;
    });
    for (RcGenListEntry *e : gone) m_widgets->Remove(e);
    m_broadcast = 0;
}

namespace {

// Sends one broadcast's block to every target of the mask. `send` delivers
// to one window and answers the handler's status.
template <typename Send>
RtStatus broadcast(RcApplication *app, uint32_t mask, Send send, int &flag) {
    // Statuses are joined with OR, so 0 means that every handler answered 0. Any other value tells
    // only that something failed: 0x40000002 and 0x40000006 together give 0x40000006.
    RtStatus result = 0;
    // Handlers may broadcast in turn. The inner call finds 1 here and puts 1 back, so the flag
    // falls to 0 only when the outermost call ends, and until then no widget record is removed.
    const int outer = flag;
    flag = 1;
    if (mask & (RFM_TO_WIDGETS | RFM_TO_CONTAINERS)) {
        eachEntry(app->Widgets(), [&](RcGenListEntry *e) {
            auto *w = reinterpret_cast<WcWnd *>(e->data[WIDGET_WINDOW]);
            // State and stored handle are tested before the window object is read, because a
            // record marked during this walk may point to an object that has gone.
            if (e->data[WIDGET_STATE] != STATE_LIVE || !WnIsWindow(reinterpret_cast<WnWindow>(e->data[WIDGET_HANDLE])) ||
                !w || !w->m_hWnd)
                return true;
            // With RFM_TO_CONTAINERS alone, plain widgets are passed over. With RFM_TO_WIDGETS
            // every live widget is served, and a container still gets the message once when both
            // bits are set.
            if (!(mask & RFM_TO_WIDGETS) && !e->data[WIDGET_CONTAINER]) return true;
            result |= send(w);
            return true;
        });
    }
    // RFM_TO_CONTAINERS reaches frames and dialogs as well, since they count as containers too;
    // each list is still walked only once per broadcast.
    for (auto [bit, list] : {std::pair<uint32_t, RcGenListHdlr *>{RFM_TO_FRAMES, app->Frames()}, {RFM_TO_DIALOGS, app->Dialogs()}}) {
        if (!(mask & (bit | RFM_TO_CONTAINERS))) continue;
        // The walk's records stay until it ends (a window destroyed meanwhile
        // leaves its record for afterwards).
        std::vector<WcWnd *> windows;
        // The windows are copied out before anything is sent, so handlers that open or close
        // frames and dialogs do not disturb the walk. What is opened meanwhile is not served.
        eachEntry(list, [&](RcGenListEntry *e) {
            windows.push_back(reinterpret_cast<WcWnd *>(e->data[WIN_WINDOW]));
            return true;
        });
        for (WcWnd *w : windows)
            if (w && list->Find(slot(w), WIN_WINDOW) && w->m_hWnd && WnIsWindow(w->m_hWnd)) result |= send(w);
    }
    flag = outer;
    return result;
}

}   // namespace

RtStatus RcApplication::SendGenMsgToAllOfType(uint32_t mask, uint32_t id, RtMessageValue a, RtMessageValue b,
                                              RtMessageValue c) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    RtStatus r = broadcast(this, mask, [&](WcWnd *w) { return (RtStatus)RfSendGenMsgToWindow(w, id, a, b, c, 0); },
                           m_broadcast);
    // Still set when this call came from a handler inside another broadcast; the outer call then
    // does the clean-up.
    if (!m_broadcast) endWidgetWalk();
    return r;
}

RtStatus RcApplication::SendEntityMsgToAllOfType(uint32_t mask, uint32_t id, RtEntityRef *list, RtEntity *entity,
                                                 RtMessageValue b, RtMessageValue c) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    RtEntityRef *own = nullptr;
    // A single entity is wrapped in a list of one for the handlers. A list given by the caller
    // wins, and the entity is then ignored.
    if (!list && entity) list = own = RiEntityRefPrepend(nullptr, entity);
    RtStatus r = broadcast(
        this, mask, [&](WcWnd *w) { return (RtStatus)RfSendEntityMsgToWindow(w, id, list, nullptr, b, c, 0); },
        m_broadcast);
    if (!m_broadcast) endWidgetWalk();
    // Only the list made here is freed, and only after every handler has seen it; the caller's own
    // list stays the caller's.
    if (own) RiEntityRefDestroy(own);
    return r;
}

// The change is sent to widgets only, containers among them. Frames and dialogs are not told, as
// their mask bits are not set.
RtStatus RcApplication::AddEntity(RtEntity *parent, RtEntity *entity) {
    return SendGenMsgToAllOfType(RFM_TO_WIDGETS, RFM_ID_ADDENTITY, (RtMessageValue)parent, (RtMessageValue)entity, 0);
}

RtStatus RcApplication::RemoveEntity(RtEntity *parent, RtEntity *entity) {
    return SendGenMsgToAllOfType(RFM_TO_WIDGETS, RFM_ID_REMOVEENTITY, (RtMessageValue)parent, (RtMessageValue)entity,
                                 0);
}

RtStatus RcApplication::ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    return SendGenMsgToAllOfType(RFM_TO_WIDGETS, RFM_ID_EXCHANGEENTITY, (RtMessageValue)entity, (RtMessageValue)other,
                                 code);
}

// The message goes out in two rounds. The first reaches container widgets, frames and dialogs, the
// second all widgets, frames and dialogs. A container, frame or dialog is thus told twice and its
// handler must bear that, while a plain widget hears of it once, after the containers.
RtStatus RcApplication::DeleteEntity(RtEntity *entity, const char *name) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    if (!entity) return 0;
    // An entity on the clipboard leaves it with the clipboard's contents.
    RfEntityDeleteFromClipboard(entity, RfOleClipboardWindow());
    RtStatus r = SendGenMsgToAllOfType(RFM_TO_CONTAINERS | RFM_TO_FRAMES | RFM_TO_DIALOGS, RFM_ID_DELETEENTITY,
                                       (RtMessageValue)entity, (RtMessageValue)name, 0);
    r |= SendGenMsgToAllOfType(RFM_TO_FRAMES | RFM_TO_WIDGETS | RFM_TO_DIALOGS, RFM_ID_DELETEENTITY,
                               (RtMessageValue)entity, (RtMessageValue)name, 0);
    return r;
}

RtStatus RcApplication::EntityChanged(RtEntity *entity, uint32_t code) {
    RcResourceGuard guard;
    if (!m_initialised) return NOT_INITIALISED;
    // A metric above 0 silences these messages for the whole application; the caller still gets 0,
    // as if they had been sent.
    if (GetMetrics(RC_METRIC_NO_ENTITY_CHANGED) > 0) return 0;
    return SendGenMsgToAllOfType(RFM_TO_FRAMES | RFM_TO_WIDGETS | RFM_TO_DIALOGS, RFM_ID_ENTITYCHANGED,
                                 (RtMessageValue)entity, code, 0);
}

// ------------------------------------------------------------------ menus

namespace {

struct MenuItem {
    int text;      // catalogue message, 0: a separator
    int command;
};

// A built-in pop-up: its title and items (a nested pop-up for type 0).
struct BuiltInMenu {
    int title;
    std::vector<MenuItem> items;
};

const BuiltInMenu *builtIn(int type) {
    // The tables are built on the first call and live until the program ends, so the pointers
    // handed out stay valid.
    static const BuiltInMenu nested{8221,
                                    {{8200, 1049}, {8315, 1153}, {8201, 1050}, {8317, 1164}, {8202, 1051}, {8203, 1062},
                                     {8204, 1063}, {8205, 1064}, {8206, 1065}, {8207, 1066}, {8208, 1067}, {8211, 1052},
                                     {8212, 1053}, {8213, 1054}, {8214, 1055}, {8215, 1056}, {8216, 1057}, {8217, 1058},
                                     {8218, 1059}, {8219, 1060}, {8220, 1061}, {8234, 1098}, {8248, 1100}, {8249, 1113},
                                     {8316, 1154}, {8318, 1165}}};
    // The index is the menu type, so the order matters. The empty entry at 7 only keeps the later
    // types in their places.
    static const BuiltInMenu menus[12] = {
        {8231, {{8222, 1035}, {8223, 1036}, {8233, 1072}, {0, 0}, {8224, 1006}, {8225, 1007}, {8226, 1008}, {0, 0},
                {8227, 1012}, {0, 0}, {8228, 1029}, {0, 0}, {8229, 1046}, {8232, 1071}, {8230, 1045}}},
        {8235, {{8236, 1037}, {8237, 1070}, {8246, 1096}, {8299, 1103}, {8238, 1038}, {8239, 1039}, {8240, 1040},
                {8241, 1041}, {8242, 1044}, {0, 0}, {8244, 1043}, {8243, 1042}, {8245, 1080}, {8247, 1099}}},
        {8250, {{8251, 57600}, {8252, 57603}}},
        {8255, {{8256, 1006}, {8257, 1007}, {8258, 1008}, {0, 0}, {8259, 1012}}},
        {8260, {{8261, 1024}, {8262, 1025}, {8263, 1033}}},
        {8265, {{8266, 1019}, {8267, 1020}, {8268, 1021}, {8269, 1022}, {8270, 1023}}},
        {8275, {{8279, 1079}, {8276, 1000}, {8277, 1001}, {0, 0}, {8278, 1002}}},
        {0, {}},
        {8235, {{8290, 1089}, {0, 0}, {8291, 1090}, {0, 0}, {8292, 1091}, {8293, 1092}, {8294, 1093}, {8295, 1094},
                {0, 0}, {8296, 1095}}},
        {8298, {{8298, 1097}}},
        {8301, {{8302, 1119}, {8303, 1120}, {8304, 1121}, {8305, 1122}, {8306, 1123}, {8307, 1124}}},
        {8301, {{8309, 1127}, {8310, 1128}, {8311, 1129}, {8312, 1130}, {8313, 1131}, {8314, 1132}}},
    };
    if (type == -1) return &nested;
    // Type 7 is turned away like a number outside 0 to 11, which sends it on to the registered
    // functions and the resource in CreateMenu.
    if (type < 0 || type > 11 || type == 7) return nullptr;
    return &menus[type];
}

void appendItems(WnMenu popup, const std::vector<MenuItem> &items) {
    for (const MenuItem &it : items) {
        if (!it.text) {
            WnAppendMenu(popup, WN_MF_SEPARATOR, 0, nullptr);
            continue;
        }
        WcString text;
        // An item whose text cannot be fetched is left out, so that no blank entry with a live
        // command appears.
        if (RfGetNotifyResourceString(it.text, text) == 0) WnAppendMenu(popup, WN_MF_STRING, (uintptr_t)it.command, text);
    }
}

}   // namespace

// Answers a new menu object, or null for a negative type or when something cannot be made. A
// built-in type gives an outer menu holding one titled pop-up, and the items sit in that pop-up.
WcMenu *RcApplication::CreateMenu(int menuType) {
    RcResourceGuard guard;
    // Negative types name no menu (a widget without menu has -1).
    if (menuType < 0) return nullptr;
    const BuiltInMenu *menu = builtIn(menuType);
    if (!menu) {
        // Other types: the registered menu functions, newest first, then the
        // menu resource of that number.
        WcMenu *made = nullptr;
        eachEntry(m_menuFuncs, [&](RcGenListEntry *e) {
            made = reinterpret_cast<RcMenuFunc>(e->data[0])(menuType);
            // The walk stops at the first function that makes a menu, so a newer function hides an
            // older one for the same type.
            return made == nullptr;
        });
        if (made) return made;
        auto *wrapper = new (std::nothrow) WcMenu;
        if (wrapper && menuType >= 0) wrapper->LoadMenu((uintptr_t)menuType);
        return wrapper;
    }
    WnMenu outer = WnCreateMenu();
    if (!outer) return nullptr;
    WnMenu popup = WnCreatePopupMenu();
    if (!popup) {
        WnDestroyMenu(outer);
        return nullptr;
    }
    // Type 0 alone has a nested pop-up, and it is added before the plain items so that it stands
    // at the top. If it cannot be created, the menu is built without it.
    if (menuType == 0) {
        const BuiltInMenu *nested = builtIn(-1);
        if (WnMenu inner = WnCreatePopupMenu()) {
            appendItems(inner, nested->items);
            WcString title;
            RfGetNotifyResourceString(nested->title, title);
            WnAppendMenu(popup, WN_MF_POPUP, (uintptr_t)inner, title);
        }
    }
    appendItems(popup, menu->items);
    WcString title;
    RfGetNotifyResourceString(menu->title, title);
    WnAppendMenu(outer, WN_MF_POPUP, (uintptr_t)popup, title);
    auto *wrapper = new (std::nothrow) WcMenu;
    if (!wrapper) {
        // The pop-up already hangs below the outer menu here, so the outer handle is the one to
        // destroy.
        WnDestroyMenu(outer);
        return nullptr;
    }
    wrapper->Attach(outer);
    return wrapper;
}
