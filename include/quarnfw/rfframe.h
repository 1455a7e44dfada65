/*
 * rfframe.h - the class-framework window of a framework frame
 * (RcFrameWindow): a WcFrameWnd with the base-window part (tool bars,
 * menus, status bar, split layout). It adds the resizable, top-most and
 * fixed-place states of the frame's style, the owner window that receives
 * the frame's updates, the routing of commands, tool-bar clicks and menu
 * events to the frame's handler, the status-bar prompts, and the order of
 * events when the frame closes and goes. RfCreateFrameBasic is the create
 * function of the basic frame kind (800).
 */
#ifndef QUARN_RFFRAME_H
#define QUARN_RFFRAME_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnwincls.h"
#include "wcbars.h"

class RcBar;
class RcBaseWindow;

class RC_API RcFrameWnd : public WcFrameWnd, public RcBaseWnd {
    WC_DECLARE_DYNCREATE(RcFrameWnd)
public:
    RC_KERNEL_ALLOCATION
    // Framework style word (bits 0x10 top-most, 0x20 resizable, 0x80 fixed
    // place among the base window's bits).
    explicit RcFrameWnd(uint64_t style = 0xA10021);
    ~RcFrameWnd() override;

    WcWnd *Window() override { return this; }
    // Only with a layout and while active: the tool bars and status bar
    // around the client area, then the layout in what is left.
    RtStatus ReDraw(int flag) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    // Control 0x30000 (tool-bar docking sides) goes to the tool-bar
    // manager; every other one to the base-window part.
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int passOn) override;
    // A click delivered by one of the frame's tool bars: to the handler's
    // OnButtonPress through a handle around the bar; 0 without handler.
    virtual RtStatus OnButtonPress(RcBar *bar, uint32_t command);

    void SetOwnerWnd(WcWnd *owner) { m_owner = owner; }
    WcWnd *GetOwnerWnd() const { return m_owner; }
    int IsMovementDisabled() const { return m_movementDisabled; }
    // While set, the end of the window (a creation that failed) leaves the
    // object to whoever is creating it.
    void SetInCreate(int on) { m_inCreate = on; }

    // The handler's OnMenuPress follows the class framework's routing of a
    // menu or accelerator command (lParam 0, code 0).
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    // Tool-bar drop-downs to the handler, tool-tip texts; the rest to the
    // class framework.
    bool OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) override;
    // The handler's OnDestroyFrame, then the object goes.
    void PostNcDestroy() override;

    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnCreateMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnWindowPosChangingMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnMoveMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnFrameSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnFrameMenuSelectMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnInitMenuMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnParentNotifyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnFrameDestroyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSetFocusMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnRButtonDownMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnFrameCloseMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnPaintMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnEraseBkgndMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnFrameSetMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnFramePopMessageString(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    int m_movementDisabled = 0;
    WcWnd *m_owner = nullptr;   // not owned
    int m_inCreate = 0;
};

/* The create function of the basic frame (kind 800): a new RcFrameWnd for
 * frame (an RcFrameWindow). Style 0x400000 loads it from frame resource 500
 * (window style 0xCF8000, no parent) and gives it title; otherwise it is an
 * overlapped window (a child one with style 0x8) under parent. Style
 * 0x80000 shows its status bar. 0x40000002 when the window cannot be made,
 * 0x40000006 without memory. */
RC_API RtStatus RfCreateFrameBasic(RcBaseWindow *frame, WcWnd *parent, const char *title, uint64_t style,
                                   uint32_t controlId);

#endif
