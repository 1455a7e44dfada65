// rcappfriend.cpp - the removal of dialogs, frames and widgets from the
// application's registries when their windows go, the accessors of the
// application's private state, and the online-help pop-up.

#include "quarnfw/rfappfriend.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfappwnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnwincls.h"
#include "rcappint.h"

using namespace rcapp;

namespace {

constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus REFUSED = 0x40000002;
constexpr int32_t BAD_ARGUMENT = 8021;
constexpr uint64_t DIALOG_AUTO_DELETE = 0x100, FRAME_AUTO_DELETE = 0x40, WIDGET_AUTO_DELETE = 0x100;
constexpr uint64_t HELP_STYLE = 0xB10001;
constexpr uint64_t OUTLINES = 0x100000;
constexpr int HELP_SIZE = 200;

// Set while a record of that kind is being removed: the deletion of an
// auto-delete object runs its destructor, which may ask again.
bool removingDialog = false, removingFrame = false, removingWidget = false;

RcGenListSlot slot(const void *p) { return reinterpret_cast<RcGenListSlot>(p); }

// Clears the flag on every way out.
struct Removing {
    bool &flag;
    explicit Removing(bool &f) : flag(f) { flag = true; }
    ~Removing() { flag = false; }
    Removing(const Removing &) = delete;
    Removing &operator=(const Removing &) = delete;
};

// The dialog and frame removal: the record of the window, its object reset
// and deleted with the auto-delete bit, the record removed.
template <typename Object, typename Forget>
RtStatus destroyWindowObject(RcApplication *app, RcGenListHdlr *list, void *window, bool &flag, uint64_t autoDelete,
                             const char *operation, Forget forget) {
    RcResourceGuard guard;
    if (!app || !app->IsInitialised()) return NOT_INITIALISED;
    if (!window || !list) {
        app->Notify(BAD_ARGUMENT, 1, (uintptr_t)operation);
        return REFUSED;
    }
    if (flag) return 0;
    RcGenListEntry *e = list->Find(slot(window), WIN_WINDOW);
    if (!e) return 0;
    Removing removing(flag);
    if (auto *object = reinterpret_cast<Object *>(e->data[WIN_OBJECT])) {
        forget(app, object);
        object->Reset();
        if (object->GetStyle() & autoDelete) delete object;
    }
    // The object's destruction may have changed the list: the record is
    // looked up again.
    if ((e = list->Find(slot(window), WIN_WINDOW))) list->Remove(e);
    return 0;
}

// The preview manager forgets a frame or widget of its own that goes.
RcPreviewManager *managerOf(RcApplication *app) { return static_cast<RcPreviewManager *>(app->GetPreviewManager()); }
void forgetNothing(RcApplication *, RcDialogWindow *) {}
void forgetFrame(RcApplication *app, RcFrameWindow *frame) {
    if (RcPreviewManager *m = managerOf(app)) m->OnFrameDestroyed(frame);
}

}   // namespace

RcGenListHdlr *RcApplicationFriend::GetDialogs(RcApplication *app) { return app->m_dialogs; }
RcGenListHdlr *RcApplicationFriend::GetFrames(RcApplication *app) { return app->m_frames; }
RcGenListHdlr *RcApplicationFriend::GetWidgets(RcApplication *app) { return app->m_widgets; }
RcGenListHdlr *RcApplicationFriend::GetMenuFuncRegister(RcApplication *app) { return app->m_menuFuncs; }
RtEntity *RcApplicationFriend::GetEntityRep(RcApplication *app) { return app->m_appEntity; }
WcWnd *RcApplicationFriend::GetApplicationWindow(RcApplication *app) { return app->m_applicationWindow; }

RtStatus RcApplicationFriend::DestroyDialog(RcApplication *app, void *window) {
    return destroyWindowObject<RcDialogWindow>(app, app ? app->m_dialogs : nullptr, window, removingDialog,
                                               DIALOG_AUTO_DELETE, "RcApplicationFriend::DestroyDialog", forgetNothing);
}

RtStatus RcApplicationFriend::DestroyFrame(RcApplication *app, void *window) {
    return destroyWindowObject<RcFrameWindow>(app, app ? app->m_frames : nullptr, window, removingFrame,
                                              FRAME_AUTO_DELETE, "RcApplicationFriend::DestroyFrame", forgetFrame);
}

RtStatus RcApplicationFriend::DestroyWidget(RcApplication *app, void *window) {
    RcResourceGuard guard;
    if (!app || !app->m_initialised) return NOT_INITIALISED;
    RcGenListHdlr *list = app->m_widgets;
    if (!window || !list) return REFUSED;
    if (removingWidget) return 0;
    RcGenListEntry *e = list->Find(slot(window), WIDGET_WINDOW);
    if (!e) return 0;
    Removing removing(removingWidget);
    e->data[WIDGET_STATE] = STATE_DESTROYING;
    if (auto *widget = reinterpret_cast<RcWidget *>(e->data[WIDGET_OBJECT])) {
        if (RcPreviewManager *m = managerOf(app)) m->OnWidgetDestroyed(widget);
        widget->Reset();
        if (widget->GetStyle() & WIDGET_AUTO_DELETE) delete widget;
    }
    if (!(e = list->Find(slot(window), WIDGET_WINDOW))) return 0;
    // A broadcast walking the registry keeps the record until it ends.
    if (app->m_broadcast) e->data[WIDGET_STATE] = STATE_DESTROYED_IN_WALK;
    else list->Remove(e);
    return 0;
}

// ------------------------------------------------------------ online help

RtStatus RcApplicationFriend::ApplicationHelp(RcApplication *app, WnPoint *point, unsigned kind, void *text, void *,
                                              void *) {
    RcResourceGuard guard;
    const char *shown = text ? static_cast<const char *>(text) : RfGetWidgetHelpString(kind, -1);
    RcHelp_DialogWindow help(shown, point ? point->x : 0, point ? point->y : 0);
    if (help.Create(app ? app->m_applicationWindow : nullptr, "", HELP_STYLE) == 0) help.SetActive(1, 1);
    return 0;
}

RcHelp_DialogWindow::RcHelp_DialogWindow(const char *text, int x, int y)
    : RcBaseWindow(600), RcDialogWindow(600), m_text(text ? text : ""), m_x(x), m_y(y) {}

RcHelp_DialogWindow::~RcHelp_DialogWindow() = default;

RtStatus RcHelp_DialogWindow::AddModalWidgets() {
    WcWnd *dialog = m_window;
    if (!dialog || !dialog->m_hWnd) return REFUSED;
    // The text fills the dialog above its button row (the text-and-image
    // widget of the layout is not there to show it).
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3;
    const int m1 = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    if (!m_textControl.Create(m_text, WN_SS_LEFT, WnRect{0, 0, 0, 0}, dialog, ID_TEXT)) return REFUSED;
    if (WcFont *font = app ? app->GetFont() : nullptr)
        m_textControl.SendMessage(WN_WM_SETFONT, (WnWParam)font->m_hObject, 1);
    ModifyStyle(OUTLINES, 0);
    SetButtonConf(RcDialogWnd::BUTTON_OK);
    dialog->MoveWindow(m_x, m_y, HELP_SIZE, HELP_SIZE, true);
    WnRect client{}, button{};
    dialog->GetClientRect(&client);
    if (WcWnd *ok = dialog->GetDlgItem(RcDialogWnd::ID_OK)) ok->GetWindowRect(&button);
    const int row = button.bottom - button.top + 2 * m1;
    m_textControl.MoveWindow(m0, m1, client.right - 2 * m0, client.bottom - row - 2 * m1, true);
    return 0;
}
