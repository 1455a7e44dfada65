/*
 * rfappwnd.h - two objects the application makes once at its start and
 * destroys at its end:
 *
 * - the preview manager, owner of the one floating frame (kind 800) that
 *   holds the shared preview widget (kind 7). The frame and its widget are
 *   reused while requests come with the same parent window, and made anew
 *   for another parent, after the user closed the frame, or after the
 *   preview widget alone was destroyed. Both are made with their
 *   auto-delete styles: the application deletes them when their windows go
 *   and tells the manager, which then forgets them.
 *
 * - the application window, a hidden top-level control window. It owns the
 *   clipboard for the framework, runs the what's-this help mode (the mouse
 *   captured, the stock help cursor shown, the framework window under the
 *   cursor filled red; the click sends that window the online-help message)
 *   and completes a move whose entities were cut in this process: a paste
 *   elsewhere sends it message RF_MSG_CUT_PASTED once per entity taken.
 *
 * Everything runs on the user-interface thread.
 */
#ifndef QUARN_RFAPPWND_H
#define QUARN_RFAPPWND_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"

class RcFrameWindow;
class RcWidget;
class RcWidgetPreview;

class RC_API RcPreviewManager {
public:
    RC_KERNEL_ALLOCATION
    RcPreviewManager();
    // Destroys the preview widget and the floating frame that are left.
    virtual ~RcPreviewManager();
    RcPreviewManager(const RcPreviewManager &) = delete;
    RcPreviewManager &operator=(const RcPreviewManager &) = delete;

    // The floating frame under parent and, through preview, its preview
    // widget: the frame kept is answered while its parent is parent and its
    // widget lives; otherwise a new frame (empty title, style 0xA90061) with
    // a new preview widget (style 0x361, fitted to the window) is made,
    // placed and made active. Null (and a null preview) when either cannot
    // be made.
    RcFrameWindow *GetPreviewFrame(RcWidgetPreview **preview, WcWnd *parent);
    // The application destroys a frame or a widget: the manager forgets it
    // when it is its frame or one of its widgets. Both answer 0.
    int OnFrameDestroyed(RcFrameWindow *frame);
    int OnWidgetDestroyed(RcWidget *widget);

    RcFrameWindow *GetFrame() const { return m_frame; }
    RcWidgetPreview *GetPreview() const { return m_preview; }
    // The widget kind of the preview widgets made from now on (7 unless
    // set; a program or a test may register a kind of its own).
    void SetPreviewKind(uint16_t kind) { m_previewKind = kind; }
    uint16_t GetPreviewKind() const { return m_previewKind; }

    enum : uint16_t { FRAME_KIND = 800, PREVIEW_KIND = 7 };
    static constexpr uint64_t FRAME_STYLE = 0xA90061, PREVIEW_STYLE = 0x361;

private:
    RcWidget *m_widget = nullptr;        // a widget the manager was given
    RcFrameWindow *m_frame = nullptr;    // the floating frame
    RcWidgetPreview *m_preview = nullptr;   // the preview widget in the frame
    WnWindow m_parent = nullptr;         // the parent the frame was made under
    uint16_t m_previewKind = PREVIEW_KIND;
};

class RC_API RcApplicationWindow : public RcCWnd {
public:
    RcApplicationWindow();
    ~RcApplicationWindow() override;

    // Makes the hidden top-level window (a class without cursor, brush or
    // icon, no styles, empty title and rectangle). False when it fails.
    bool CreateApplicationWindow();
    // Captures the mouse, turns the help mode on, clears the windows found
    // and marked, shows the stock help cursor and keeps the one it
    // replaces. Answers 0.
    RtStatus StartHelpMode();
    int InHelpMode() const { return m_helpMode; }
    // The window marked red (null when none or gone).
    WcWnd *GetMarkedWindow() const;

    // RF_MSG_CUT_PASTED with a zero first value destroys the entity of the
    // cut at the second value's position; answers 0. Other ids answer
    // 0x40000002.
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    WnResult OnHelpMouseMove(WnWParam wParam, WnLParam lParam);
    WnResult OnHelpButtonDown(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

private:
    // Windows are kept by handle: one may go while the mode runs.
    int m_helpMode = 0;
    WnWindow m_foundContainer = nullptr;   // frame or dialog under the cursor
    WnWindow m_foundWidget = nullptr;      // widget window under the cursor
    WnWindow m_marked = nullptr;           // the window filled red
    WnCursor m_savedCursor = nullptr;
};

/* The innermost framework widget window at the screen point inside window:
 * the first child that is a registered widget's window and holds the point
 * is searched the same way; window itself when no child qualifies; null
 * for a null window. */
RC_API WcWnd *RfFindWidgetWindowAt(WcWnd *window, int x, int y);

/* The application's preview manager and application window (null without
 * an application or before they are made). */
RC_API RcPreviewManager *RfGetPreviewManager(void);
RC_API RcApplicationWindow *RfGetApplicationWindow(void);

#endif
