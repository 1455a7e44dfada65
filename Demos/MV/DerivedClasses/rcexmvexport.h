/*
 * rcexmvexport.h - the host's image export: the modal export window (a
 * frame holding the widget library's render-to-file panel above a button
 * bar with "Close") and the export of a session view straight into an
 * image file.
 *
 * The export window's state is process-wide: whether an export window runs
 * and where the last one was moved to (it reopens there). User-interface
 * thread only.
 */
#ifndef QUARN_DEMOS_MV_RCEXMVEXPORT_H
#define QUARN_DEMOS_MV_RCEXMVEXPORT_H

#include <cstdint>

#include "quarn/ra.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"

class RcExSessionView;
class RcWidgetRenderToFile;

// The container of the export window: a button bar with one button,
// "Close" (id 0), below the render-to-file panel. A press of "Close" posts
// WM_CLOSE to the window the container sits in.
class RA_API RcWidgetBasicOptionsManager : public RcWidgetCWndContainer {
public:
    explicit RcWidgetBasicOptionsManager(RtEntity *entity);
    RcWidgetBasicOptionsManager(const RcWidgetBasicOptionsManager &) = delete;
    RcWidgetBasicOptionsManager &operator=(const RcWidgetBasicOptionsManager &) = delete;
    ~RcWidgetBasicOptionsManager() override;

    // The container (its style ORed with 0x10000), its button bar and the
    // render-to-file panel laid out above the bar. A failing status of the
    // container or a bar status with bit 0x2 is answered; 0 when the panel
    // cannot be made (the container then holds the bar alone); otherwise
    // the status of the panel's addition to the layout.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    // The bar's press of "Close" posts WM_CLOSE to the parent window and
    // answers 0; everything else goes to the framework.
    RtStatus ProcessMessage(uint32_t id, void *a, void *b, void *c) override;

    RtEntity *GetOptionsEntity() const { return m_entity; }
    RcWidgetButtons *GetButtonBar() { return &m_buttons; }
    // The render-to-file panel, null until Create has made it.
    RcWidgetRenderToFile *GetRenderToFile() const { return m_renderToFile; }

private:
    RtEntity *m_entity;
    RcWidgetButtons m_buttons;
    // Owned by the layout once created (it deletes itself with its window).
    RcWidgetRenderToFile *m_renderToFile = nullptr;
};

// The export window's frame (kind 800): it holds the options manager and
// the kernel session view being exported. Closing it ends the running
// export; moving it records where the next one opens.
class RA_API RcIcOptionsEdit_FrameWindow : public RcFrameWindow {
public:
    RC_KERNEL_ALLOCATION
    RcIcOptionsEdit_FrameWindow(uint16_t kind, RtEntity *sessionView);
    RcIcOptionsEdit_FrameWindow(const RcIcOptionsEdit_FrameWindow &) = delete;
    RcIcOptionsEdit_FrameWindow &operator=(const RcIcOptionsEdit_FrameWindow &) = delete;
    ~RcIcOptionsEdit_FrameWindow() override;

    // Clears the running flag, the options manager's entity, and wakes the
    // export's message loop with a message posted to the thread.
    RtStatus OnClose() override;
    // The window's top-left corner becomes the last position; 0.
    RtStatus OnWindowMove(void *window, int x, int y) override;

    RcWidgetBasicOptionsManager *GetOptionsManager() const { return m_optionsManager; }
    void SetOptionsManager(RcWidgetBasicOptionsManager *manager) { m_optionsManager = manager; }
    RtEntity *GetExportSessionView() const { return m_sessionView; }

private:
    RcWidgetBasicOptionsManager *m_optionsManager = nullptr;
    RtEntity *m_sessionView;
};

// The export window's process-wide state: the running flag and the last
// position (0, 0 until a window has been moved).
RA_API int RhExportWindowRunning();
RA_API void RhSetExportWindowRunning(int running);
RA_API void RhExportWindowLastPosition(int *left, int *top);
RA_API void RhSetExportWindowLastPosition(int left, int top);

// Output devices of the file export (the session manager's numbers).
enum : int { RH_EXPORT_TIFF = 2, RH_EXPORT_TARGA = 3, RH_EXPORT_BMP = 4, RH_EXPORT_JPEG = 5 };

// The save dialog's default extension (".tif" ...) and its filter in the
// '|' form for a device; both empty for any other device number.
RA_API const char *RhExportDefaultExtension(int device);
RA_API const char *RhExportFilter(int device);

// Renders a copy of the view into a file chosen in a save dialog, through
// the device's file driver, in the calling thread; width and height of 0
// keep the view's own size. Nothing is written (and nothing shown for the
// first two) when there is no view, the device is not one of the four file
// devices, the dialog is cancelled, the file cannot be opened or the view
// not copied. Always 2.
RA_API unsigned RhExportViewToFile(RcExSessionView *view, int device, uint32_t width, uint32_t height);

#endif
