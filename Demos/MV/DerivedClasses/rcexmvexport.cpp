// The export window's classes: the frame that ends the export when it
// closes and remembers where it was moved, and the container holding the
// render-to-file panel above a button bar with "Close".
#include "rcexmvexport.h"

#include "quarnfw/rfbuttons.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwincls.h"

namespace {

// The export window's process-wide state.
int hxRunning = 0;
int hxLastLeft = 0, hxLastTop = 0;

constexpr uint64_t HX_CONTAINER_STYLE_BIT = 0x10000;
constexpr uint64_t HX_BAR_STYLE = 609;
constexpr uint64_t HX_PANEL_STYLE = 865;
constexpr RtStatus HX_FAILED_BIT = 0x2;
constexpr int HX_CLOSE_BUTTON = 0;
constexpr uint32_t HX_PLACE_TOP = 4;
constexpr double HX_PANEL_SPLIT = 0.87;
constexpr uint32_t HX_BAR_PLACEMENT_REMOVED = 0x440;
constexpr uint32_t HX_CONTROL_SEPARATION = 0x20000;

} // namespace

int RhExportWindowRunning() { return hxRunning; }
void RhSetExportWindowRunning(int running) { hxRunning = running; }
void RhExportWindowLastPosition(int *left, int *top) {
    if (left) *left = hxLastLeft;
    if (top) *top = hxLastTop;
}
void RhSetExportWindowLastPosition(int left, int top) {
    hxLastLeft = left;
    hxLastTop = top;
}

// ------------------------------------------------------------ options manager

RcWidgetBasicOptionsManager::RcWidgetBasicOptionsManager(RtEntity *entity)
    : RcBaseWindow(12), m_entity(entity) {}

RcWidgetBasicOptionsManager::~RcWidgetBasicOptionsManager() = default;

RtStatus RcWidgetBasicOptionsManager::Create(WcWnd *parent, const char *name, uint64_t style) {
    RtStatus status = RcWidget::Create(parent, name, style | HX_CONTAINER_STYLE_BIT);
    if (RI_STATUS_FAILED(status)) return status;

    m_buttons.SetBGColour((int32_t)WnGetSysColor(WN_COLOR_BTNFACE));
    status = m_buttons.Create(GetWindow(), "", HX_BAR_STYLE);
    if (status & HX_FAILED_BIT) return status;
    RcButtonConfig close;
    RcRect padding{4, 4, 4, 4};
    close.SetPadding(padding);
    close.SetLabel("Close");
    close.SetID(HX_CLOSE_BUTTON);
    m_buttons.AddButton(&close);
    m_buttons.EnableAutoPaint(1);

    auto *panel = new RcWidgetRenderToFile;
    if (!panel) return 0;
    if (panel->Create(GetWindow(), "", HX_PANEL_STYLE) != 0 || !panel->GetWindow()) {
        delete panel;
        return 0;
    }
    // From here the panel deletes itself with its window (auto-delete).
    m_renderToFile = panel;
    panel->EnableAutoResize(1);
    panel->ExposeQTVRControls(0);
    // The widget separation of the container's layout (its control
    // 0x20000): 1 pixel between the panel and the bar.
    ModifyControl(HX_CONTROL_SEPARATION, (void *)(intptr_t)1, 0);
    // The bar keeps a wide left margin: its button sits at the right.
    m_buttons.SetPadding(RcRect{200, 0, 0, 0});

    AddWidget(&m_buttons, nullptr, 0, 0, 0.0);
    ModifyWidgetPlacementStyle(&m_buttons, HX_BAR_PLACEMENT_REMOVED, 0);
    status = AddWidget(panel, &m_buttons, HX_PLACE_TOP, 0, HX_PANEL_SPLIT);
    SetActive(1, 1);
    return status;
}

RtStatus RcWidgetBasicOptionsManager::ProcessMessage(uint32_t id, void *a, void *b, void *c) {
    if (id == RC_BUTTONS_CLICKED && a == (void *)(intptr_t)HX_CLOSE_BUTTON) {
        WcWnd *window = GetWindow();
        WnWindow frame = window && window->m_hWnd ? WnGetParent(window->m_hWnd) : nullptr;
        if (frame) WnPostMessage(frame, WN_WM_CLOSE, 0, 0);
        return 0;
    }
    return RcHandler::ProcessMessage(id, a, b, c);
}

// ------------------------------------------------------------ frame

RcIcOptionsEdit_FrameWindow::RcIcOptionsEdit_FrameWindow(uint16_t kind, RtEntity *sessionView)
    : RcBaseWindow(kind), RcFrameWindow(kind), m_sessionView(sessionView) {}

RcIcOptionsEdit_FrameWindow::~RcIcOptionsEdit_FrameWindow() = default;

RtStatus RcIcOptionsEdit_FrameWindow::OnClose() {
    hxRunning = 0;
    if (m_optionsManager) m_optionsManager->OnSetEntity((RtEntity *)nullptr, nullptr);
    // The export's GetMessage returns and its loop sees the cleared flag.
    WnPostThreadMessage(WnGetCurrentThreadId(), WN_WM_MOUSEMOVE, 0, 0);
    return 0;
}

RtStatus RcIcOptionsEdit_FrameWindow::OnWindowMove(void *, int, int) {
    WcWnd *window = GetWindow();
    WnRect r{};
    if (window && window->m_hWnd && WnGetWindowRect(window->m_hWnd, &r)) {
        hxLastLeft = r.left;
        hxLastTop = r.top;
    }
    return 0;
}
