/*
 * rfapp.h - the framework's application object: one RcApplication, reached
 * through RfApp, made by RfInitialise and destroyed by RfTerminate. It is
 * the render control, keeps the registries of creatable kinds and of live
 * dialogs, frames and widgets, the menu functions, twelve metrics, the
 * handlers and the application font, raises the framework's notices and
 * broadcasts framework messages to the registered windows.
 *
 * Everything here runs on the user-interface thread, except what the
 * render thread reads (metrics 3 and 6, WidgetFromWinObject and the
 * handlers), without locks.
 */
#ifndef QUARN_RFAPP_H
#define QUARN_RFAPP_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfgenlist.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfrender.h"

class WcWnd;
class WcFont;
class WcMenu;
class RcBaseWindow;
class RcWidget;
class RcDialogWindow;
class RcFrameWindow;
class RcCallBackHandler;
class RcApplicationData;

// Metric indices.
enum RcMetricIndex {
    RC_METRIC_MARGIN_X = 0,
    RC_METRIC_MARGIN_Y = 1,
    RC_METRIC_OPENGL = 2,           // read-only
    RC_METRIC_PROGRESS = 3,         // bit 0 renders show progress, bit 1 start-up notice dialog
    RC_METRIC_VERBOSE_LOG = 4,
    RC_METRIC_DROP_HANDLED = 5,
    RC_METRIC_RENDER_IN_CALLER = 6,
    RC_METRIC_ONLINE_HELP = 7,
    RC_METRIC_TOOLTIP_RELAY = 8,
    RC_METRIC_LOG = 9,
    RC_METRIC_NO_ENTITY_CHANGED = 10,
    RC_METRIC_NESTED_SHEETS = 11,
    RC_METRIC_COUNT = 12
};

// Kind masks of the registries.
enum : uint32_t { RC_KIND_FRAME = 1, RC_KIND_WIDGET = 2, RC_KIND_DIALOG = 4 };

// Create functions: a dialog's or frame's (window object, parent, name,
// style), a widget's with a control id added.
typedef RtStatus (*RcCreateObjectFunc)(RcBaseWindow *object, WcWnd *parent, const char *name, uint64_t style,
                                       uint32_t controlId);
// A menu function: a new menu of the type, or null.
typedef WcMenu *(*RcMenuFunc)(int menuType);

// One registered kind as GetAvailableObjects lists it.
struct RtWinfo {
    uint32_t id;
    RcCreateObjectFunc create;
    const char *name;
};

// A step of the application's start-up that a later part of the framework
// adds (kinds, the application window, the preview manager, tool bars...):
// run in the order added after the registries exist; its status is ORed
// into the start-up's. The matching stop step runs at Terminate, in the
// reverse order.
struct RcStartupStep {
    const char *name;
    RtStatus (*start)();
    RtStatus (*stop)();
};
RC_API RtStatus RfAddStartupStep(const RcStartupStep *step);

RC_API RtStatus RfInitialise(uint32_t flags);
RC_API RtStatus RfTerminate();
class RcApplication;
RC_API RcApplication *RfApp();
RC_API RtStatus RfIdle();
RC_API WcWnd *RfGetTempWinObject(WnWindow window);
RC_API RtStatus RfSetWindowFont(WcWnd *window, WcFont *font, int children);

class RC_API RcApplication : public RcRender {
public:
    ~RcApplication() override;

    int GetMetrics(int index) const;
    RtStatus SetMetrics(int index, int value);

    RtStatus RegisterObject(uint32_t kindMask, uint16_t id, RcCreateObjectFunc create, const char *name);
    RcCreateObjectFunc GetCreateObjectFunc(uint32_t kindMask, uint16_t id) const;
    const char *GetObjectClassName(uint32_t kindMask, uint16_t id) const;
    // The count; *objects gets a new array (kernel allocator; the caller
    // frees it) newest registration first.
    int GetAvailableObjects(uint32_t kindMask, RtWinfo **objects) const;
    RtStatus RegisterMenuFunc(RcMenuFunc function);
    WcMenu *CreateMenu(int menuType);

    RtStatus AddDialog(RcDialogWindow *dialog);
    RtStatus AddFrame(RcFrameWindow *frame);
    RtStatus AddWidget(RcWidget *widget);
    RtStatus DestroyDialog(RcDialogWindow *dialog);
    RtStatus DestroyFrame(RcFrameWindow *frame);
    RtStatus DestroyWidget(RcWidget *widget);
    int IsDialogValid(RcDialogWindow *dialog);
    int IsFrameValid(RcFrameWindow *frame);
    int IsWidgetValid(RcWidget *widget);
    RcDialogWindow *DialogFromWinObject(WcWnd *window);
    RcFrameWindow *FrameFromWinObject(WcWnd *window);
    RcWidget *WidgetFromWinObject(WcWnd *window);
    // The window of a widget went: its record is removed (marked, while a
    // broadcast walks the registry, and removed when it ends).
    void WidgetWindowDestroyed(RcWidget *widget);
    // The window of a registered widget is being destroyed: the widget
    // leaves the registry and forgets its window, and a widget with the
    // auto-delete option (style 0x100) is deleted. 0x40000002 when no
    // widget is bound to the window.
    RtStatus DestroyWidgetOfWindow(WcWnd *window);
    void DialogWindowDestroyed(RcDialogWindow *dialog);
    void FrameWindowDestroyed(RcFrameWindow *frame);

    RcCallBackHandler *GetCallBackHandler() const;
    RcCallBackHandler *GetDefCallBackHandler() const { return m_defaultCallBack; }
    RcCallBackHandler *SetCallBackHandler(RcCallBackHandler *handler);
    RcApplicationData *GetApplicationDataHandler() const;
    RcApplicationData *GetDefApplicationDataHandler() const { return m_defaultData; }
    RcApplicationData *SetApplicationDataHandler(RcApplicationData *handler);

    WcFont *SetFont(WcFont *font);
    WcFont *GetFont() const { return m_font; }
    void *GetPreviewManager() const { return m_previewManager; }
    void SetPreviewManager(void *manager) { m_previewManager = manager; }
    WcWnd *GetApplicationWindow() const { return m_applicationWindow; }
    void SetApplicationWindow(WcWnd *window) { m_applicationWindow = window; }
    RtEntity *GetApplicationEntity() const { return m_appEntity; }
    int IsInitialised() const { return m_initialised; }

    // A framework notice: message id as an error-kind message with three
    // values to the current session; 0x40000002 when the reply is non-zero.
    RtStatus Notify(int32_t id, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
    RtStatus UpdateControls();
    RtStatus InitiateOnlineHelp();

    // Broadcasts (the OR of the handlers' results).
    RtStatus AddEntity(RtEntity *parent, RtEntity *entity);
    RtStatus RemoveEntity(RtEntity *parent, RtEntity *entity);
    RtStatus ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code);
    RtStatus DeleteEntity(RtEntity *entity, const char *name);
    RtStatus EntityChanged(RtEntity *entity, uint32_t code);
    RtStatus SendGenMsgToAllOfType(uint32_t mask, uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c);
    RtStatus SendEntityMsgToAllOfType(uint32_t mask, uint32_t id, RtEntityRef *list, RtEntity *entity,
                                      RtMessageValue b, RtMessageValue c);

    // The registries (for the framework's own walks).
    RcGenListHdlr *Dialogs() const { return m_dialogs; }
    RcGenListHdlr *Frames() const { return m_frames; }
    RcGenListHdlr *Widgets() const { return m_widgets; }

private:
    friend class RcApplicationFriend;
    friend RtStatus RfInitialise(uint32_t flags);
    friend RtStatus RfTerminate();
    RcApplication();
    RtStatus Initialise();
    RtStatus Terminate();
    RcGenListHdlr *kindRegistry(uint32_t kindMask) const;
    void endWidgetWalk();

    int32_t *m_metrics = nullptr;
    WcFont *m_font = nullptr;
    RcGenListHdlr *m_dialogKinds = nullptr;
    RcGenListHdlr *m_frameKinds = nullptr;
    RcGenListHdlr *m_widgetKinds = nullptr;
    RcGenListHdlr *m_menuFuncs = nullptr;
    RcGenListHdlr *m_dialogs = nullptr;
    RcGenListHdlr *m_frames = nullptr;
    RcGenListHdlr *m_widgets = nullptr;
    int m_broadcast = 0;
    RtEntity *m_appEntity = nullptr;
    int m_initialised = 0;
    RcCallBackHandler *m_defaultCallBack = nullptr;
    RcCallBackHandler *m_installedCallBack = nullptr;
    RcApplicationData *m_defaultData = nullptr;
    RcApplicationData *m_installedData = nullptr;
    WcWnd *m_applicationWindow = nullptr;
    void *m_previewManager = nullptr;
};

#endif
