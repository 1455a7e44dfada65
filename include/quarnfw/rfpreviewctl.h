/*
 * rfpreviewctl.h - the window of the preview widget (widget kind 7) and the
 * engine behind it.
 *
 * RcPreviewWindow, the engine, owns a private session view that renders into
 * the control's window through the window display driver. It keeps the
 * camera of the scene (the model view) apart from the camera of the preview
 * geometry (the object view) and switches between them when the previewed
 * object changes, turns mouse gestures into mouse events of the session
 * view by per-button and per-modifier mouse actions (cursors, a rubber band,
 * re-rendering while dragging), sizes the session view's output (window,
 * fixed, percentage of the window, aspect ratio), hands render requests to
 * the application's render control and repaints the kept picture, retrying
 * every 300 ms while a render runs and the left button is held.
 *
 * RcPreview, the control, owns the engine and adds what belongs to the
 * window: layout with an optional progress strip and "Render Now" button,
 * the right-click menu that chooses what is previewed and switches
 * view-style options, the routing of mouse and key messages (callbacks and
 * the widget's hooks first, then the engine), and the framework messages
 * through which the widget's options (controls 0x70000 to 0x70017, style
 * bits 18 to 23) and the render views' refresh requests arrive.
 *
 * User-interface thread only; renders run on the render control's thread
 * unless application metric 6 is set.
 */
#ifndef QUARN_RFPREVIEWCTL_H
#define QUARN_RFPREVIEWCTL_H

#include <cstdint>

#include "quarn/ridriver.h"
#include "quarn/riview.h"
#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfrender.h"
#include "quarnwincls.h"

class RcBaseWindow;
class RcWidgetPreview;

/* Views numbered up to this are the kernel's predefined views: never copied
 * or destroyed. */
enum : uintptr_t { RC_PREVIEW_PREDEFINED_VIEWS = 24 };

class RC_API RcPreviewWindow {
public:
    RC_KERNEL_ALLOCATION
    // An engine for the window (clip-siblings and clip-children added to
    // its style, the engine kept as its user data) with its views and
    // session view; null when memory runs out.
    static RcPreviewWindow *Create(RcRenderer *renderer, WcWnd *window, RtDriver *driver);
    // Clears the window's user data and destroys the own session view and
    // the owned views (a view shared by both slots once). The caller frees
    // the engine afterwards.
    void Destroy();
    RcPreviewWindow(const RcPreviewWindow &) = delete;
    RcPreviewWindow &operator=(const RcPreviewWindow &) = delete;
    ~RcPreviewWindow();

    RtStatus InitialiseViews();
    // 0x40000006 when no session view could be made (renderer busy or the
    // kernel refused).
    RtStatus CreateSessionView();
    // Shows the entity's session view, or the own one again for null.
    void SetSessionView(RtEntity *sessionView);
    RtEntity *SessionView() const { return m_sessionView; }
    RtEntity *OwnSessionView() const { return m_ownSessionView; }
    // Forgets the own session view without destroying it (it was deleted
    // elsewhere).
    void ForgetOwnSessionView();

    RtStatus SetPreviewObject(uint32_t object, int update);
    uint32_t PreviewObject() const { return m_object; }
    // A render (bits 0x1, 0x8, 0x10) or a repaint of the kept picture.
    RtStatus Update(uint32_t flags);
    // 1 when a retry was scheduled, else 0.
    int Paint(int force);
    RtStatus SetViewSize();

    void SetMouseAction(uint32_t action);
    uint32_t GetMouseAction() const { return m_plainAction; }
    uint32_t PreviousMouseAction() const { return m_previousPlainAction; }
    void SetShiftMouseAction(uint32_t a) { m_shiftAction = a; }
    void SetCtrlMouseAction(uint32_t a) { m_ctrlAction = a; }
    void SetCtrlShiftMouseAction(uint32_t a) { m_ctrlShiftAction = a; }
    void SetRButtMouseAction(uint32_t a) { m_rightAction = a; }
    void SetRButtShiftMouseAction(uint32_t a) { m_rightShiftAction = a; }
    void SetRButtCtrlMouseAction(uint32_t a) { m_rightCtrlAction = a; }
    void SetRButtCtrlShiftMouseAction(uint32_t a) { m_rightCtrlShiftAction = a; }
    void SetLeftClickMouseAction(uint32_t a) { m_leftClickAction = a; }
    void SetRightClickMouseAction(uint32_t a) { m_rightClickAction = a; }
    void SetNextMouseAction(uint32_t a) { m_nextAction = a; }
    uint32_t GetShiftMouseAction() const { return m_shiftAction; }
    uint32_t GetCtrlMouseAction() const { return m_ctrlAction; }
    uint32_t GetRButtMouseAction() const { return m_rightAction; }
    uint32_t GetLeftClickMouseAction() const { return m_leftClickAction; }
    uint32_t GetRightClickMouseAction() const { return m_rightClickAction; }
    uint32_t GetNextMouseAction() const { return m_nextAction; }
    // The session view's mouse mode for a preview mouse action.
    static uint32_t MouseModeOfAction(uint32_t action);

    void SetSize(int width, int height, int fixed, int bit11);
    void SetPercentageSize(int percent, int on, int bit11);
    void SetAspectRatio(double ratio, int takeFromView);
    int FixedSize() const { return m_fixedSize; }
    int PercentageSize() const { return m_percentageSize; }
    void SetFixedSizeFlag(int on) { m_fixedSize = on; }
    void ClearSizeRules() { m_fixedSize = m_percentageSize = 0; }
    double AspectRatio() const { return m_aspectRatio; }

    uint32_t GetSessionViewStyle() const;
    RtStatus SetSessionViewStyle(uint32_t value);
    void UseModelView(int on);
    int UsesModelView() const { return m_useModelView; }
    RtStatus SetUpdateMethod(int method);
    void RefreshUpdateMethod();
    int UpdateMethod() const { return m_updateMethod; }

    void SetActiveUpdate(int on) { m_activeUpdate = on; }
    void SetRenderInCallingThread(int on) { m_renderInCallingThread = on; }
    void SetUpdateRenderDisabled(int on) { m_updateRenderDisabled = on; }
    int UpdateRenderDisabled() const { return m_updateRenderDisabled; }
    void SetProgressWindow(WnWindow window) { m_progressWindow = window; }
    void SetProgressStyle(int style) { m_progressStyle = style; }
    int ActionInProgress() const { return m_actionInProgress; }
    RtView ModelView() const { return m_modelView; }
    RtView ObjectView() const { return m_objectView; }

    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    // 1 for a click (the mouse never passed the threshold).
    int OnLButtonUp(int x, int y, int allowClick);
    void OnRButtonDown(int x, int y);
    void OnRButtonUp(int x, int y);
    // Escape ends the gesture without a mouse event.
    void OnKeyDown(unsigned key);
    void OnTimer(uintptr_t timerId);

private:
    RcPreviewWindow() = default;
    uint32_t chooseAction() const;
    void setMouseMode(uint32_t mode);
    void mouseEvent(int x, int y, uint32_t kind);
    void rubberBand(const WnRect *rect);
    // The update-method flag of a render: 1 standard, 0x10 automatic, 8 active.
    uint32_t methodFlag() const;
    // Stops the running render and waits for it.
    void cancelRender();
    int rendererBusy() const;
    // A view for a slot: a copy of an owned view, a predefined number as is.
    static RtView viewCopy(RtView view);
    static void viewDestroy(RtView view);
    // Replaces the model (model 1) or object view by a copy of view; the
    // old one goes when it is owned and not the other slot's.
    void replaceView(int model, RtView view);
    // Sets the shown session view's camera to a copy of view (null: none).
    void setSessionViewView(RtView view);
    void stopRetryTimer();
    WnWindow windowHandle() const;

    int m_updateMethod = 0;
    RtEntity *m_sessionView = nullptr;
    RtEntity *m_ownSessionView = nullptr;
    int m_renderInCallingThread = 0;
    int m_updateRenderDisabled = 0;
    uintptr_t m_retryTimer = 0;
    int m_retryTicks = 0;
    WnWindow m_savedFocus = nullptr;
    int m_pressedNotMoved = 0;
    void *m_timerForward = nullptr;
    WnRect m_band{};
    int m_bandBorderX = 2, m_bandBorderY = 2;
    int m_bandShown = 0;
    uint32_t m_previousPlainAction = 0;
    WnWindow m_progressWindow = nullptr;
    int m_progressStyle = 1;
    RtDriver *m_driver = nullptr;
    WcWnd *m_window = nullptr;
    RtView m_modelView = nullptr;
    RtView m_objectView = nullptr;
    int m_useModelView = 1;
    int m_activeUpdate = 0;
    uint32_t m_plainAction = 1, m_shiftAction = 6, m_ctrlAction = 3, m_rightAction = 0;
    uint32_t m_rightShiftAction = 0, m_rightCtrlAction = 0, m_ctrlShiftAction = 0, m_rightCtrlShiftAction = 0;
    uint32_t m_leftClickAction = 0, m_rightClickAction = 11;
    uint32_t m_nextAction = 0;
    int m_shiftState = 0, m_ctrlState = 0;
    uint32_t m_object = 13;
    RcRenderer *m_renderer = nullptr;
    int m_rightButton = 0;
    int m_actionInProgress = 0;
    int m_currentX = 0, m_currentY = 0, m_startX = 0, m_startY = 0;
    int m_fixedWidth = 0, m_fixedHeight = 0;
    int m_percentage = 100;
    int m_bit11 = 0;
    double m_aspectRatio = 0;
    int m_fixedSize = 0, m_percentageSize = 0;
    WnCursor m_savedCursor = nullptr;
};

class RC_API RcPreview : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcPreview();
    ~RcPreview() override;

    // Progress strip and button, the engine on the "ridrvwin" driver, the
    // context menu, the first size. 0x40000006 when a child window cannot
    // be made, 0x40000002 without driver or engine.
    RtStatus Initialise(int width, int height);
    // Lays out the progress strip and the button; 0x40000000 without parent
    // window or button.
    RtStatus CalcSize(int unused, int refresh);
    RcPreviewWindow *Preview() const { return m_engine; }

    RtStatus RFM_SetActive(int active, int update) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_SetSessionView(RtEntity *view, int refresh) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t flags) override;
    RtStatus RFM_ParentNotify(uint32_t flag) override;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override;
    RtStatus RFM_GetControl(uint32_t id, void **control) override;
    RtStatus RFM_Refresh(uint32_t flags, uint32_t value) override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    WnResult OnPreviewSize(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewPaint(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewTimer(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewLButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewLButtonUp(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewMouseMove(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewRButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewRButtonUp(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewKeyDown(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewKeyUp(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewMouseWheel(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewDestroy(WnWParam wParam, WnLParam lParam);
    WnResult OnPreviewGetDlgCode(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    // What the control holds, for the widget's questions and for tests.
    uint32_t MenuItemMask() const { return m_menuItems; }
    int ScrollEventMode() const { return m_scrollEventMode; }
    int ProgressStripShown() const { return m_progressShown; }
    int IsActive() const { return m_active; }
    WcWnd *ProgressStrip() const { return m_progressStrip; }
    WcWnd *RenderNowButton() const { return m_button; }

private:
    // The widget whose window this is, when it is a preview widget.
    RcWidgetPreview *widget();
    // A mouse message: the callback when set, else the widget's hook (an
    // answer with bit 0x2 ends it there); then the engine's step, the
    // control window's handling and the widget's after-action hook.
    WnResult routeMouse(WnWParam wParam, WnLParam lParam, unsigned (*func)(int, int),
                        unsigned (RcWidgetPreview::*hook)(int, int), void (RcPreviewWindow::*step)(int, int),
                        WnResult (RcCWnd::*base)(WnWParam, WnLParam), unsigned postEvent);
    // The application's records added to the popup for one showing, with
    // the menu position of each (-1 when it could not go in).
    unsigned addApplicationRecords(WnMenu popup, struct rclickmenu **records, int **positions);
    void runApplicationCommand(WnMenu popup, uint32_t command, struct rclickmenu *records, unsigned count,
                               const int *positions);
    // Hands a render or repaint request to the engine, with application
    // metric 6 set meanwhile when the control renders in the calling thread.
    void renderRequest(uint32_t flags);
    // The right-click menu at (x, y); nothing unless its conditions hold.
    void contextMenu(int x, int y);
    void runMenuCommand(uint32_t command);
    void setMenuChecks();

    int m_activeUpdate = 0;
    int m_initialised = 0;
    RcPreviewWindow *m_engine = nullptr;
    RcRenderer *m_renderer = nullptr;
    int m_lastWidth = 0, m_lastHeight = 0;
    WcWnd *m_button = nullptr;
    WcWnd *m_progressStrip = nullptr;
    unsigned (*m_rclickMenuFunc)(struct rclickmenu **, void *) = nullptr;
    uint32_t m_menuItems = 0x1EB;
    int m_scrollEventMode = 1;
    unsigned (*m_lButtonDownFunc)(int, int) = nullptr;
    unsigned (*m_lButtonUpFunc)(int, int) = nullptr;
    unsigned (*m_mouseMoveFunc)(int, int) = nullptr;
    int m_fitToWindow = 1;
    int m_progressShown = 0;
    int m_menuEnabled = 1;
    int m_renderInCallingThread = 0;
    WcMenu *m_menu = nullptr;
    int m_menuTrimmed = 0;
    int m_rDownX = 0, m_rDownY = 0;
    int m_skipEntityChange = 0;
    int m_active = 0;
    RtDriver *m_driver = nullptr;
    // What the control answers as its selection (value 6): the session
    // view on show, as a list of one the control keeps.
    RtEntityRef m_selection{};
};

/* The create function of widget kind 7: the widget's window becomes a new
 * RcPreview child of parent, initialised at 70 x 70. */
RC_API RtStatus RfCreatePreview(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                uint32_t controlId);

#endif
