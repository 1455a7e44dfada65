// rctooltip.cpp - a window's own tool-tip control: the window layer's
// "tooltips_class32" control, driven by its classic messages with the
// classic tool record.

#include "quarnfw/rftooltip.h"

#include <new>

#include "quarnfw/rfmodule.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus REFUSED = RI_ERR_FAILURE; // 0x40000002
constexpr RtStatus NO_MEMORY = RI_ERR_ALLOC; // 0x40000006

// The tool-tip control's class, style and messages, with their classic
// values (kept here until the window layer's header names them).
constexpr const char *TOOLTIP_CLASS = "tooltips_class32";
constexpr uint32_t TTS_ALWAYSTIP = 0x01;
constexpr uint32_t TTM_ACTIVATE = WN_WM_USER + 1;
constexpr uint32_t TTM_ADDTOOLA = WN_WM_USER + 4;
constexpr uint32_t TTM_UPDATETIPTEXTA = WN_WM_USER + 12;
constexpr uint32_t TTF_IDISHWND = 0x0001;

// The classic tool record (TTTOOLINFOA), pointer-sized where the original
// holds handles and addresses.
struct ToolTipToolInfo {
    uint32_t size;
    uint32_t flags;
    WnWindow window;  // the window that holds the tool: the tool window's parent
    uintptr_t id;     // with TTF_IDISHWND the tool window itself
    WnRect rect;
    WnInstance instance;
    char *text;
    WnLParam lParam;
};

// The record of a tool that is a whole window, named by its handle.
ToolTipToolInfo toolTipRecord(WnWindow tool, const char *text) {
    ToolTipToolInfo info{};
    info.size = sizeof info;
    info.flags = TTF_IDISHWND;
    info.window = WnGetParent(tool);
    info.id = (uintptr_t)tool;
    info.instance = WcGetResourceHandle();
    info.text = const_cast<char *>(text);
    return info;
}

} // namespace

RcToolTip::RcToolTip() = default;

RcToolTip::~RcToolTip() { ToolTipReset(); }

RtStatus RcToolTip::ToolTipCreate(WcWnd *parent) {
    RcResourceGuard guard;
    if (!parent || !parent->m_hWnd) return REFUSED;
    ToolTipReset();
    WcWnd *made = new (std::nothrow) WcWnd;
    if (!made) return NO_MEMORY;
    if (!made->CreateEx(0, TOOLTIP_CLASS, nullptr, WN_WS_POPUP | TTS_ALWAYSTIP, WN_CW_USEDEFAULT, WN_CW_USEDEFAULT,
                        WN_CW_USEDEFAULT, WN_CW_USEDEFAULT, parent->m_hWnd, 0)) {
        delete made;
        return REFUSED;
    }
    control = made;
    return ToolTipActivate(1);
}

RtStatus RcToolTip::ToolTipAddTool(WcWnd *window, const char *text) {
    RcResourceGuard guard;
    if (!control || !control->m_hWnd || !window || !window->m_hWnd) return REFUSED;
    ToolTipToolInfo info = toolTipRecord(window->m_hWnd, text);
    return WnSendMessage(control->m_hWnd, TTM_ADDTOOLA, 0, (WnLParam)&info) ? RI_OK : REFUSED;
}

RtStatus RcToolTip::ToolTipUpdateText(WcWnd *window, const char *text) {
    RcResourceGuard guard;
    if (!control || !control->m_hWnd || !window || !window->m_hWnd) return REFUSED;
    ToolTipToolInfo info = toolTipRecord(window->m_hWnd, text);
    WnSendMessage(control->m_hWnd, TTM_UPDATETIPTEXTA, 0, (WnLParam)&info);
    return RI_OK;
}

RtStatus RcToolTip::ToolTipActivate(int on) {
    RcResourceGuard guard;
    if (control && control->m_hWnd) WnSendMessage(control->m_hWnd, TTM_ACTIVATE, (WnWParam)on, 0);
    active = on;
    return RI_OK;
}

RtStatus RcToolTip::ToolTipReset() {
    RcResourceGuard guard;
    if (!control) return RI_OK;
    if (control->m_hWnd) control->DestroyWindow();
    delete control;
    control = nullptr;
    return RI_OK;
}
