/*
 * rfcontrolbar.h - the framework's resizable control bar.
 *
 * RcControlBar is a dockable, floatable class-framework bar that hosts
 * framework widgets and keeps two sizes of its own: the one it takes while
 * docked and the one it takes while floating. Whenever the bar is resized,
 * docked or floated, the hosted widgets with the stretch style (0x80) are
 * laid over it again.
 *
 * RcWidgetControlBar is the widget (kind 21) whose window is such a bar:
 * its control ids change the bar's sizes and flags, and BarFloated tells a
 * derived widget the floating state after each resize, dock or float.
 * RfCreateControlBar is the create function of the kind.
 */
#ifndef QUARN_RFCONTROLBAR_H
#define QUARN_RFCONTROLBAR_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfvalues.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"
#include "wcbars.h"

class RC_API RcControlBar : public WcControlBar, public RcMsgMap {
    WC_DECLARE_DYNAMIC(RcControlBar)
public:
    RC_KERNEL_ALLOCATION
    // Control-bar flags: a floating width (bit 0) or height (bit 1) change
    // also sets the docked width or height.
    static constexpr uint32_t FLAG_FLOAT_WIDTH_DOCKS = 0x1, FLAG_FLOAT_HEIGHT_DOCKS = 0x2;

    RcControlBar();
    ~RcControlBar() override;

    using WcWnd::Create;
    // Both sizes become 250 by 600; the bar style is style & 0x40FFFF; the
    // window (a class with double clicks, the arrow cursor and the button
    // face) is made at 0,0 80 by 80 with style (style & 0xFFBF0000) and
    // clipped children, under parent with the id.
    bool Create(WcWnd *parent, uint32_t style, uint32_t id);
    // 1 while the bar stands in no dock bar; otherwise its floating bit.
    int IsProbablyFloating() const;
    // Lays the hosted widgets with the stretch style over the bar: floating,
    // over the whole cx by cy; docked, at 3,10 down to the height the
    // docking frame leaves after its bars up to this bar's id (which becomes
    // the docked height). Then the bar's widget hears BarFloated. how: 1
    // the size changed, 2 the floating state, 3 both.
    void OnSizedOrDocked(int cx, int cy, int floating, int how);

    // Docked: the docked size (32767 along the dock with stretch); floating
    // with the most-recently-used mode: the floating size; floating
    // otherwise: length becomes the floating height (length-is-height mode)
    // or width, and with the matching flag the docked one too.
    WnSize CalcDynamicLayout(int length, uint32_t mode) override;
    // The bar has no commands of its own to update.
    void OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler) override;

    WnSize GetFloatingSize() const { return m_floatingSize; }
    void SetFloatingSize(WnSize size) { m_floatingSize = size; }
    WnSize GetDockingSize() const { return m_dockedSize; }
    void SetDockingSize(WnSize size) { m_dockedSize = size; }
    uint32_t GetControlBarFlags() const { return m_flags; }
    void SetControlBarFlags(uint32_t flags) { m_flags = flags; }
    // Lays the hosted widgets out again with the last size and state.
    void ResizeToWindow();

    WcWnd *Window() override { return this; }
    // Controls 0x150000 to 0x150003 of the bar's widget; others as usual.
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    // A hosted widget's window is going: the message goes on to the nearest
    // framework window above the bar (the dock bars and small floating
    // frames between them do not take framework messages).
    RtStatus RFM_DestroyWidget(void *widgetWindow) override;

    WnResult OnWindowPosChangedMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnBarDestroyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    WnSize m_floatingSize{250, 600};
    WnSize m_dockedSize{250, 600};
    WnSize m_lastSize{0xFFFF, 0};
    int m_lastFloating = 3;   // 3: no position seen yet
    uint32_t m_flags = 0;
};

class RC_API RcWidgetControlBar : public RcWidget {
public:
    // Control ids of the kind (21 << 16 | n).
    static constexpr uint32_t CONTROL_RESIZE_TO_WINDOW = 0x150000, CONTROL_BAR_FLAGS = 0x150001,
                              CONTROL_DOCKING_SIZE = 0x150002, CONTROL_FLOATING_SIZE = 0x150003;
    // The bar's id and style unless set otherwise before Create: an id in
    // the frames' control-bar range just past their dock bars; a visible
    // child bar of dynamic size that docks on the left.
    static constexpr int DEFAULT_BAR_ID = 0xE820;
    static constexpr int DEFAULT_BAR_STYLE = (int)(WN_WS_CHILD | WN_WS_VISIBLE | WC_CBRS_ALIGN_LEFT |
                                                   WC_CBRS_SIZE_DYNAMIC);

    RcWidgetControlBar();
    ~RcWidgetControlBar() override;

    void SetControlBarID(int id) { m_barId = id; }
    int GetControlBarID() const { return m_barId; }
    void SetControlBarStyle(int style) { m_barStyle = style; }
    int GetControlBarStyle() const { return m_barStyle; }

    // The controls above sent to the bar; their status. 0x40000002 for a
    // null size; without window notice 8029 and 0x40000082.
    RtStatus ResizeToWindow();
    RtStatus SetControlBarFlags(unsigned flags);
    RtStatus SetDockingSize(RcSize &size);
    RtStatus SetFloatingSize(RcSize &size);

    // After each resize, dock or float of the bar, with its floating state
    // (IsProbablyFloating); does nothing here.
    virtual void BarFloated(int floating);

protected:
    int m_barId = DEFAULT_BAR_ID;
    int m_barStyle = DEFAULT_BAR_STYLE;
};

/* The create function of kind 21: the widget's base type becomes 21 and its
 * window a new RcControlBar under parent (the widget's bar style and id),
 * titled name. 0x40000002 for a null widget or a failed creation,
 * 0x40000006 without memory. */
RC_API RtStatus RfCreateControlBar(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                   uint32_t controlId);

#endif
