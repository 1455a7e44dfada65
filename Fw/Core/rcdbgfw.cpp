// rcdbgfw.cpp - the framework's windows as kernel entities: four user
// classes whose child enumeration answers from the live windows.

#include "quarnfw/rfdbgfw.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"
#include "rcappint.h"

namespace {

// Selects which callback of an entity class makeClass sets: the one that lists an entity's
// children.
constexpr RtNat32 CHILDREN_CALLBACK = 5;
constexpr RtStatus REFUSED = 0x40000002;

// The four classes are null before RfDbgFwInitialise and again after RfDbgFwTerminate. The entity
// creators at the end return null while their class is null.
RtEntityClass *appClass = nullptr;
RtEntityClass *frameClass = nullptr;
RtEntityClass *dialogClass = nullptr;
RtEntityClass *widgetClass = nullptr;

// Prepends the window object's entity, when it has one.
void addEntity(const RcBaseWindow *object, RtEntityRef **list, RtInt32 &count) {
    // Objects that are null or have no entity are skipped without being counted, so callers can
    // pass a lookup result straight in.
    RtEntity *e = object ? object->GetEntityRep() : nullptr;
    if (!e) return;
    // The list head is replaced only after a successful prepend. On failure the list built so far
    // stays intact and the count still matches it.
    RtEntityRef *head = RiEntityRefPrepend(*list, e);
    if (!head) return;
    *list = head;
    ++count;
}

// Children of the application: the registered dialogs and frames, then the
// registered widgets whose window's parent is no framework window.
RtInt32 appChildren(RtEntity *, void *instance, RtEntityMask, RtNat32, RtEntityRef **list) {
    RcApplication *app = static_cast<RcApplication *>(instance);
    // The instance pointer is the one stored by RfAppEntityCreate; it is answered only while it is
    // still the current application object.
    if (!app || !list || app != RfApp()) return 0;
    RtInt32 count = 0;
    rcapp::eachEntry(app->Dialogs(), [&](RcGenListEntry *e) {
        addEntity(reinterpret_cast<RcDialogWindow *>(e->data[rcapp::WIN_OBJECT]), list, count);
        return true;
    });
    rcapp::eachEntry(app->Frames(), [&](RcGenListEntry *e) {
        addEntity(reinterpret_cast<RcFrameWindow *>(e->data[rcapp::WIN_OBJECT]), list, count);
        return true;
    });
    rcapp::eachEntry(app->Widgets(), [&](RcGenListEntry *e) {
        auto *widget = reinterpret_cast<RcWidget *>(e->data[rcapp::WIDGET_OBJECT]);
        auto *w = reinterpret_cast<WcWnd *>(e->data[rcapp::WIDGET_WINDOW]);
        if (!widget || !w || !w->m_hWnd) return true;
        WcWnd *parent = WcWnd::FromHandle(WnGetParent(w->m_hWnd));
        // A widget inside a framework window is listed by windowChildren as a child of that
        // window, so listing it here too would show it twice in the tree.
        if (!(parent && (app->FrameFromWinObject(parent) || app->DialogFromWinObject(parent) ||
                         app->WidgetFromWinObject(parent))))
            addEntity(widget, list, count);
        return true;
    });
    return count;
}

// Children of a frame, dialog or widget: the registered widgets among its
// window's direct children.
RtInt32 windowChildren(RtEntity *, void *instance, RtEntityMask, RtNat32, RtEntityRef **list) {
    // The cast relies on windowEntity having stored a WcWnd pointer as the instance. Passing the
    // framework's own window object there instead would break it.
    WcWnd *w = static_cast<WcWnd *>(instance);
    RcApplication *app = RfApp();
    if (!w || !w->m_hWnd || !app || !list) return 0;
    RtInt32 count = 0;
    WnWindow first = WnGetWindow(w->m_hWnd, WN_GW_CHILD);
    for (WnWindow c = first; c;) {
        // Child windows with no permanent window object are passed over. Those that have one but
        // are not registered widgets give a null lookup, which addEntity ignores.
        WcWnd *object = WcWnd::FromHandlePermanent(c);
        if (object) addEntity(app->WidgetFromWinObject(object), list, count);
        c = WnGetWindow(c, WN_GW_HWNDNEXT);
        // Ends the walk if it comes round to the first child again, which would otherwise list the
        // same widgets repeatedly.
        if (c == first) break;
    }
    return count;
}

RtStatus makeClass(RtEntityClass *&slot, const char *name, RtFunc children) {
    // The slot is filled before the callback is set, so RfDbgFwTerminate can still destroy the
    // class if setting the callback fails.
    slot = RiEntityClassCreate(name);
    if (!slot) return REFUSED;
    return RiEntityClassSetCallBack(slot, CHILDREN_CALLBACK, children);
}

RtEntity *windowEntity(RtEntityClass *cls, WcWnd *window) {
    if (!cls) return nullptr;
    WcString text;
    // The title is read once, when the entity is made; nothing here follows later changes of it.
    // Without a live window the entity gets an empty name.
    if (window && window->m_hWnd) window->GetWindowText(text);
    return RiEntityCreate(text, cls, window);
}

}   // namespace

RtStatus RfDbgFwInitialise() {
    RcResourceGuard guard;
    RtStatus result = 0;
    const struct {
        RtEntityClass *&slot;
        const char *name;
        RtFunc children;
    } steps[] = {
        {appClass, "FW application", (RtFunc)appChildren},
        {frameClass, "Frame", (RtFunc)windowChildren},
        {dialogClass, "Dialog", (RtFunc)windowChildren},
        {widgetClass, "Widget", (RtFunc)windowChildren},
    };
    for (const auto &s : steps) {
        RtStatus st = makeClass(s.slot, s.name, s.children);
        // Stops at the first status with bit 0x2 and leaves the classes made so far in their slots
        // for RfDbgFwTerminate. Other status bits are gathered into the result.
        if (st & 0x2) return st;
        result |= st;
    }
    return result;
}

RtStatus RfDbgFwTerminate() {
    RcResourceGuard guard;
    RtStatus result = 0;
    for (RtEntityClass **slot : {&appClass, &frameClass, &dialogClass, &widgetClass}) {
        // Empty slots are skipped, so this also works after a partial initialisation, and a second
        // call destroys nothing. One failed destruction does not keep the other classes from being
        // destroyed.
        if (*slot) result |= RiEntityClassDestroy(*slot);
        *slot = nullptr;
    }
    return result;
}

RtEntity *RfAppEntityCreate() {
    RcResourceGuard guard;
    // The application object is stored as the instance, which appChildren later compares with
    // RfApp().
    return appClass ? RiEntityCreate("Application", appClass, RfApp()) : nullptr;
}

RtEntity *RfFrameEntityCreate(WcWnd *window) {
    RcResourceGuard guard;
    return windowEntity(frameClass, window);
}

RtEntity *RfDialogEntityCreate(WcWnd *window) {
    RcResourceGuard guard;
    return windowEntity(dialogClass, window);
}

RtEntity *RfWidgetEntityCreate(WcWnd *window) {
    RcResourceGuard guard;
    return windowEntity(widgetClass, window);
}
