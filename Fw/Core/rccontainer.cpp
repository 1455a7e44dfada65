// rccontainer.cpp - what a container window object asks of its window, and
// the saving and restoring of its layout and placement.

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfappdata.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"
#include "quarnwincls.h"

namespace {
// These statuses all carry bit 0x2, the bit that the Create methods of dialogs and frames test to
// recognise a failure; 0x40000006 & 0x2 gives 2, for instance.
constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
}   // namespace

// Null when there is no window and also when the lookup finds no RcBaseWnd for it, so callers
// check the result even after hasWindow has passed.
RcBaseWnd *RcContainerWindow::containerPart() const {
    return m_window ? RfBaseWndFromWinObject(m_window) : nullptr;
}

RcStatusBar *RcContainerWindow::StatusBar(int show) {
    RcResourceGuard guard;
    if (!m_window) return nullptr;
    RcStatusBar *bar = nullptr;
    // The answer comes back through the address of the local bar. It stays null when nothing
    // handles the message, which the caller sees as no status bar.
    RfSendGenMsgToWindow(m_window, RFM_ID_STATUSBAR, (RtMessageValue)show, (RtMessageValue)&bar, 0, 0);
    return bar;
}

RcToolBar *RcContainerWindow::ToolBar(int id, int show, int flat) {
    RcResourceGuard guard;
    if (!m_window) return nullptr;
    RcBar *bar = nullptr;
    RfSendGenMsgToWindow(m_window, RFM_ID_TOOLBAR, (RtMessageValue)id, (RtMessageValue)show, (RtMessageValue)&bar, 0);
    // Without a bar no handle is made, so a null result covers both a missing window and a missing
    // bar. FindToolBar differs here.
    if (!bar) return nullptr;
    bar->SetFlatLook(flat);
    // The caller's, to delete.
    return new RcToolBar(bar);
}

RcToolBar *RcContainerWindow::FindToolBar(int id) {
    RcResourceGuard guard;
    if (!m_window) return nullptr;
    RcBar *bar = nullptr;
    // A non-null handle from this method does not prove that the toolbar exists; null is returned
    // only when there is no window.
    RfSendGenMsgToWindow(m_window, RFM_ID_GETTOOLBAR, (RtMessageValue)id, (RtMessageValue)&bar, 0, 0);
    // Also around no bar: the caller deletes it either way.
    return new RcToolBar(bar);
}

RtStatus RcContainerWindow::Menu(int id, int show) {
    RcResourceGuard guard;
    if (!hasWindow("RcContainerWindow::Menu")) return NOT_INITIALISED;
    return (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_MENU, (RtMessageValue)id, (RtMessageValue)show, 0, 0);
}

// Shared reader for the numeric and yes/no queries below. A missing window, a failed GetValue and
// a true answer of 0 all come back as 0, so callers cannot tell them apart.
uint32_t RcContainerWindow::question(uint32_t valueId, const char *operation) const {
    RcResourceGuard guard;
    if (!hasWindow(operation)) return 0;
    RtData value{};
    if (GetValue(valueId, &value) != 0) return 0;
    return value.u.n32;
}

RtEntityRef *RcContainerWindow::GetEntity() const {
    RcResourceGuard guard;
    if (!hasWindow("RcContainer::GetEntity")) return nullptr;
    RtData value{};
    // Value 5 is read through the pointer member of RtData, where question reads the 32-bit
    // number. Any non-zero status from GetValue counts as no entity.
    return GetValue(5, &value) == 0 ? static_cast<RtEntityRef *>(value.u.ptr) : nullptr;
}

RtEntityRef *RcContainerWindow::GetSelectedEntity() const {
    RcResourceGuard guard;
    if (!hasWindow("RcContainerWindow::GetSelectedEntity")) return nullptr;
    RtData value{};
    return GetValue(6, &value) == 0 ? static_cast<RtEntityRef *>(value.u.ptr) : nullptr;
}

// This and the three queries after it differ only in the value id, 7 to 10, and in the operation
// name handed to hasWindow.
int RcContainerWindow::IsAutoRendering() const { return (int)question(7, "RcContainerWindow::IsAutoRendering"); }
int RcContainerWindow::IsEntityModified() const { return (int)question(8, "RcContainerWindow::IsEntityModified"); }
int RcContainerWindow::IsOpenGLPreviewing() const {
    return (int)question(9, "RcContainerWindow::IsOpenGLPreviewing");
}
uint32_t RcContainerWindow::GetEntityViewMode() const {
    return question(10, "RcContainerWindow::GetEntityViewMode");
}

RtStatus RcContainerWindow::SetStatusBarSpacing(const int *widths, unsigned count) {
    RcResourceGuard guard;
    auto *block = static_cast<int32_t *>(RiAllocate(sizeof(int32_t) * (count + 1)));
    if (!block) return NO_MEMORY;
    // The first element holds the length of the whole block, itself included: widths {100, 50}
    // with count 2 become {3, 100, 50}. Null widths still give a full block, with zeros for the
    // widths.
    block[0] = (int32_t)(count + 1);
    for (unsigned i = 0; i < count; ++i) block[i + 1] = widths ? widths[i] : 0;
    const RtStatus st = ModifyControl(0x20002, block, 0);
    // The block is freed whatever the status, so whoever handles the control must be done with it,
    // or have copied it, when ModifyControl returns.
    RiDeallocate(block);
    return st;
}

int RcContainerWindow::IsUpdateRendering() const {
    RcResourceGuard guard;
    if (!hasWindow("RcContainerWindow::IsUpdateRendering")) return 0;
    RcBaseWnd *part = containerPart();
    // A window without an RcBaseWnd part counts as updating, since nothing there can have disabled
    // it. Only a missing window or a disabled part gives 0.
    return !part || !part->IsUpdateRenderDisabled() ? 1 : 0;
}

unsigned RcContainerWindow::FindManagedWidget(uint16_t kind, RcWidget **out, unsigned capacity) const {
    RcResourceGuard guard;
    if (!hasWindow("RcContainer::FindManagedWidget")) return 0;
    // A null array or zero capacity skips the lookup altogether, so the part is never asked to
    // write into a buffer that cannot hold a result.
    RcBaseWnd *part = out && capacity ? containerPart() : nullptr;
    return part ? part->FindManagedWidget(kind, out, capacity) : 0;
}

RcContainerHistory *RcContainerWindow::GetContainerHistory() {
    RcResourceGuard guard;
    if (!hasWindow("RcContainer::GetContainerHistory")) return nullptr;
    RcBaseWnd *part = containerPart();
    RcWndMgr *layout = part ? part->GetWndMgr() : nullptr;
    // Each successful call makes a new history object, which then belongs to the caller;
    // OnPreDestroyWindow deletes it when it cannot be handed on.
    return layout ? layout->CreateHistory() : nullptr;
}

RtStatus RcContainerWindow::SetContainerHistory(RcContainerHistory *history) {
    RcResourceGuard guard;
    // A missing window, a null history and a window without a layout manager all return 0, so 0
    // does not prove that a layout was applied.
    if (!hasWindow("RcContainer::SetContainerHistory")) return 0;
    RcBaseWnd *part = history ? containerPart() : nullptr;
    RcWndMgr *layout = part ? part->GetWndMgr() : nullptr;
    return layout ? layout->ApplyHistory(history) : 0;
}

// Must run while the window still exists, because both the layout and the placement are read from
// the live window. A negative container id means the container's layout and placement are not
// kept, and the method leaves early with 0.
RtStatus RcContainerWindow::OnPreDestroyWindow() {
    RcResourceGuard guard;
    RcApplication *app = RfApp();
    RcApplicationData *data = app ? app->GetApplicationDataHandler() : nullptr;
    if (m_containerId < 0 || !data) return 0;
    if (RcContainerHistory *history = GetContainerHistory())
        if (data->AddContainerHistory(history, (uint32_t)m_containerId) != 0) delete history;
    if (m_window && m_window->m_hWnd) {
        WnWindowPlacement wp{};
        // The structure's size has to be filled in before the call, as the windowing interface
        // uses it to check which structure it was given.
        wp.length = sizeof wp;
        if (WnGetWindowPlacement(m_window->m_hWnd, &wp)) {
            RcWindowPlacement placement(&wp);
            data->AddContainerWindowPlacement(&placement, (uint32_t)m_containerId);
        }
    }
    return 0;
}

RtStatus RcContainerWindow::ApplySavedAppData() {
    RcResourceGuard guard;
    RcApplication *app = RfApp();
    RcApplicationData *data = app ? app->GetApplicationDataHandler() : nullptr;
    // Unlike the saving side, which quietly returns 0, restoring reports a missing id or data
    // handler as REFUSED.
    if (m_containerId < 0 || !data) return REFUSED;
    // The layout goes in before the placement and is optional: a missing history is no error. If
    // the placement is then missing, its status is returned although the layout has already been
    // applied.
    if (RcContainerHistory *history = data->GetContainerHistory((uint32_t)m_containerId)) SetContainerHistory(history);
    RcWindowPlacement placement;
    const RtStatus st = data->GetContainerWindowPlacement(&placement, (uint32_t)m_containerId);
    if (st != 0) return st;
    WnWindowPlacement wp{};
    wp.length = sizeof wp;
    placement.AssignToHandle(&wp);
    // Without a live window the placement has been read but is not applied, and the result is
    // still 0.
    if (m_window && m_window->m_hWnd) WnSetWindowPlacement(m_window->m_hWnd, &wp);
    return 0;
}
