/*
 * rfcwnd.h - the window of a single framework control: a class-framework
 * window that receives framework messages, with a tool tip, an optional
 * painted background, a timer for its widget, and a kernel directory
 * entity that dropped entities are offered to. The window is a drop target
 * for kernel entities from its creation on.
 */
#ifndef QUARN_RFCWND_H
#define QUARN_RFCWND_H

#include "quarnfw/rfbase.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfoledt.h"
#include "quarnwincls.h"

class RcBaseWindow;

class RC_API RcCWnd : public WcWnd, public RcOLEDT, public RcMsgMap {
public:
    RC_KERNEL_ALLOCATION
    RcCWnd();
    ~RcCWnd() override;

    using WcWnd::Create;
    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;
    // A new directory entity (named "dummy drag drop ") of the mask; the old
    // one stays when none can be made (0x40000002).
    RtStatus RegenerateDragDropParent(RtEntityMask mask);
    int AcceptDragDrop() const { return m_acceptDrop; }
    RtEntity *DragDropParent() const { return m_dropParent; }

    // The drop-target hooks: the entity under the point is the drag-drop
    // parent while drops are accepted; the drop itself does nothing here.
    RtEntity *ODTDragEnter(WnPoint point) override;
    RtStatus ODTDragLeave() override { return 0; }
    RtStatus ODTDragDrop() override;
    RtEntity *ODTInDragDrop(WnPoint point) override;
    RtStatus ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) override;

    WcWnd *Window() override { return this; }
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override;
    RtStatus RFM_GetControl(uint32_t id, void **control) override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    void PostNcDestroy() override;

    void SetForwardCommands(int on) { m_forwardCommands = on; }
    void SetForwardQueries(int on) { m_forwardQueries = on; }
    int TimerId() const { return m_timer; }

    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnPaintMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnButtonUp(WnWParam wParam, WnLParam lParam);
    WnResult OnMouseMove(WnWParam wParam, WnLParam lParam);
    WnResult OnTimerMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    // The mouse message goes to the tool tip, then to the default processing.
    WnResult relayMouse(uint32_t message, WnWParam wParam, WnLParam lParam);
    int m_created = 0;
    int m_paintBackground = 0;
    int m_acceptDrop = 0;
    RtEntity *m_dropParent = nullptr;
    int m_forwardCommands = 0;
    int m_forwardQueries = 0;
    uintptr_t m_timer = 0;
};

/* The create function of kind 11 (a plain control window): the widget's
 * window becomes a new RcCWnd child of parent. */
RC_API RtStatus RfCreateControlWindow(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                      uint32_t controlId);

class RcWidget;

/* The window into which a split-tree layout moves a widget whose scroll
 * size does not fit its cell: the widget's window is its child, moved by
 * the window's own scroll bars. */
class RC_API RcScrollWindow : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcScrollWindow();

    // Stores the bars needed (bit 0 horizontal, bit 1 vertical) and the
    // widget, shows the bars needed with their ranges for a cell of the
    // rectangle's size (page 40, position 0) and hides the others.
    void SetUp(int bars, WcWnd *owner, const WnRect &cell, RcWidget *widget);
    int Bars() const { return m_bars; }
    RcWidget *Widget() const { return m_widget; }
    // The widget's window has left: nothing to read of the widget any more.
    void ForgetWidget() { m_widget = nullptr; }

    RtStatus RFM_SetActive(int active, int second) override;
    WnResult OnHScrollMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnVScrollMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnScrollSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnScrollDestroyMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

private:
    // Moves the bar's position for the scroll code and the content with it;
    // answers the position after.
    int scroll(int bar, WnWParam wParam);
    int m_bars = -1;
    RcWidget *m_widget = nullptr;
};

#endif
