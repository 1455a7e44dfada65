// What the framework's stand-ins share with the threaded test.
#ifndef QUARN_TESTS_TSAN_FW_STANDINS_H
#define QUARN_TESTS_TSAN_FW_STANDINS_H

#include <atomic>
#include <cstdarg>

#include "quarn/risesman.h"
#include "quarnwin.h"

class WcWnd;

// A window of the starting thread that each render step sends to (null: none).
extern std::atomic<WnWindow> fwStandInNotifyWindow;
// Renders begun, and renders that stopped on an interrupt.
extern std::atomic<int> fwStandInRenders;
extern std::atomic<int> fwStandInInterrupted;

// ---- The preview's session views (fwpreview_standins.cpp).
// A session view of the preview engine: its variables, and an update
// action that renders into its window from whichever thread runs it.
bool FwPreviewIsView(RtEntity *entity);
RtStatus FwPreviewViewGet(RtEntity *view, RtNat32 id, RtData *value);
RtStatus FwPreviewViewSet(RtEntity *view, RtNat32 id, const RtData *value);
RtStatus FwPreviewViewAction(RtEntity *view, RtNat32 action, va_list args);
// Windows the application's registry answers as widgets.
void FwPreviewRegisterWidgetWindow(WcWnd *window, int on);
// The object answered for them (fwpreview_widgets.cpp).
void *FwPreviewStandInWidget();
// What the scene holds: the drops write it, the renders read it.
extern int fwPreviewScene;
// Renders begun and ended on interrupt, repaints (of any thread), the
// repaints of waiting previews done on the render thread.
extern std::atomic<int> fwPreviewRenders;
extern std::atomic<int> fwPreviewInterrupted;
extern std::atomic<int> fwPreviewRepaints;
extern std::atomic<int> fwPreviewRenderThreadRepaints;

#endif
