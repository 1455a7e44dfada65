// The host's Rendering Manager frame, its connector and its manager pages.
#include "rcexmvmainmgr.h"

#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfapp.h"
#include "quarnwincls.h"

namespace {

// Statuses are tested for this bit rather than compared with 0, so several can be ORed and still
// show a failure. MAINMGR_NO_MEMORY counts as one too: 6 & 2 is 2, so RenderManager takes its
// failure branch for it.
constexpr RtStatus MAINMGR_FAILURE_BIT = 0x2;
constexpr RtStatus MAINMGR_BAD_WINDOW = 2;
constexpr RtStatus MAINMGR_NO_MEMORY = 6;
constexpr uint64_t MAINMGR_FRAME_STYLE = 0xA50060;
constexpr uint64_t MAINMGR_PROPORTIONAL = 0x10000;
constexpr uint64_t MAINMGR_PAGE_STYLE = 609, MAINMGR_MANAGER_PAGE_STYLE = 0x40261;
// The layout's placement bit the single page is shown without.
constexpr uint32_t MAINMGR_PAGE_PLACEMENT_REMOVED = 0x400;
// Sizes remembered from the window: 1 to 2047 pixels.
constexpr int MAINMGR_MAX_SIZE = 2048;
constexpr uint32_t MAINMGR_KIND_SESSION_VIEW = 11;

// A frame without a window counts as not minimised, so callers test the window themselves. The
// screen rectangle of a minimised window is not the placement the user gave it, which is why the
// size and move handlers ask here before they remember anything.
bool mainMgrMinimised(const RcBaseWindow *frame) {
    const WcWnd *w = frame->GetWindow();
    return w && WnIsIconic(w->m_hWnd);
}

} // namespace

// ---------------------------------------------------------------- connector

RcExMVConnector::~RcExMVConnector() = default;

// Looked up afresh on each call and not kept, so the pages follow a change of session or session
// view without being told.
RcExRenderView *RcExMVConnector::GetRenderView() {
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    if (!session) return nullptr;
    RtEntity *current = session->GetCurrentEntity(MAINMGR_KIND_SESSION_VIEW);
    if (!current) return nullptr;
    return session->FindSessionView(current);
}

// ------------------------------------------------------------ manager pages

RcExMVMaterialManager::RcExMVMaterialManager() : RcBaseWindow(12), RcExMaterialManager(REPOS_LIST, 3) {}
RcExMVMaterialManager::~RcExMVMaterialManager() = default;
RtStatus RcExMVMaterialManager::CustomiseWidgets(RcWidget *widget) {
    return RcExMaterialManager::CustomiseWidgets(widget);
}

// RcBaseWindow is a virtual base, so the most derived class has to initialise it; a value passed
// by a class in between is ignored. The same holds for the other pages and the frame.
RcExMVLightStudioManager::RcExMVLightStudioManager()
    : RcBaseWindow(12), RcExLightStudioManager(REPOS_EXPLORER, 6) {}
RcExMVLightStudioManager::~RcExMVLightStudioManager() = default;
RtStatus RcExMVLightStudioManager::CustomiseWidgets(RcWidget *widget) {
    return RcExLightStudioManager::CustomiseWidgets(widget);
}

RcExMVSceneryManager::RcExMVSceneryManager() : RcBaseWindow(12), RcExSceneryManager(REPOS_TREE_LIST_2, 9) {}
RcExMVSceneryManager::~RcExMVSceneryManager() = default;
RtStatus RcExMVSceneryManager::CustomiseWidgets(RcWidget *widget) {
    return RcExSceneryManager::CustomiseWidgets(widget);
}

RcExMVBackgroundManager::RcExMVBackgroundManager() : RcBaseWindow(12), RcExBackgroundManager(REPOS_LIST, 19) {}
RcExMVBackgroundManager::~RcExMVBackgroundManager() = default;
RtStatus RcExMVBackgroundManager::CustomiseWidgets(RcWidget *widget) {
    return RcExBackgroundManager::CustomiseWidgets(widget);
}

// -------------------------------------------------------------------- frame

RcExMVMainManager *RcExMVMainManager::m_render_mgr = nullptr;
int RcExMVMainManager::m_xoffset = RcExMVMainManager::DEFAULT_X;
int RcExMVMainManager::m_yoffset = RcExMVMainManager::DEFAULT_Y;
int RcExMVMainManager::m_xsize = RcExMVMainManager::DEFAULT_WIDTH;
int RcExMVMainManager::m_ysize = RcExMVMainManager::DEFAULT_HEIGHT;

RcExMVMainManager::RcExMVMainManager() : RcBaseWindow(800), RcFrameWindow(800) {}

RcExMVMainManager::~RcExMVMainManager() {
    // The frame deletes itself when its window goes (auto-delete): the
    // process must not keep its address, which a later frame (or any other
    // object) may take.
    if (m_render_mgr == this) m_render_mgr = nullptr;
}

// Changes only the remembered values: a frame that is open stays where it is, and its next move or
// resize can overwrite them again.
void RcExMVMainManager::ResetPlacement() {
    m_xoffset = DEFAULT_X;
    m_yoffset = DEFAULT_Y;
    m_xsize = DEFAULT_WIDTH;
    m_ysize = DEFAULT_HEIGHT;
}

RtStatus RcExMVMainManager::RenderManager(WnWindow hostWindow) {
    if (!hostWindow) return MAINMGR_BAD_WINDOW;
    RcApplication *framework = RfApp();
    RtStatus status = 0;
    if (!m_render_mgr || !framework || !framework->IsFrameValid(m_render_mgr)) {
        if (framework) framework->RenderCancel();
        // A frame the framework never took (it got no window) is dropped
        // here; one that had its window deleted itself with it.
        if (RcExMVMainManager *stale = m_render_mgr) {
            m_render_mgr = nullptr;
            if (!stale->GetWindow()) delete stale;
        }
        status = CreateRenderManager(hostWindow);
        if (status & MAINMGR_FAILURE_BIT) {
            // The pointer is already null here when the allocation failed or when the window was
            // lost during creation, since the destructor cleared it; there is nothing left to
            // destroy then.
            if (RcExMVMainManager *frame = m_render_mgr) {
                m_render_mgr = nullptr;
                // A registered frame goes with its window (auto-delete);
                // one that never got that far is still ours to delete.
                if (framework && framework->IsFrameValid(frame))
                    framework->DestroyFrame(frame);
                else
                    delete frame;
            }
            return status;
        }
    }
    if (RcExMVMainManager *frame = m_render_mgr)
        if (WcWnd *w = frame->GetWindow()) {
            if (WnIsIconic(w->m_hWnd)) w->ShowWindow(WN_SW_RESTORE);
            WnBringWindowToTop(w->m_hWnd);
        }
    return status;
}

RtStatus RcExMVMainManager::CreateRenderManager(WnWindow hostWindow) {
    auto *frame = new RcExMVMainManager;
    if (!frame) return MAINMGR_NO_MEMORY;
    // Stored before Create runs so that the destructor can clear it: if the frame deletes itself
    // during creation, the comparison below notices without touching the dead object.
    m_render_mgr = frame;
    RtStatus status = frame->Create(WcWnd::FromHandle(hostWindow), "Rendering Manager", MAINMGR_FRAME_STYLE);
    // A creation that made and lost the window has deleted the frame.
    if (m_render_mgr != frame) return status | MAINMGR_FAILURE_BIT;
    if (!(status & MAINMGR_FAILURE_BIT) && frame->GetWindow()) {
        status |= frame->MoveWindow(m_xoffset, m_yoffset, m_xsize, m_ysize, 1);
        // m_currentPage starts at -1, so asking for page 0 is a real change and builds the
        // archives page. The frame is shown only after this, with its page in place.
        status |= frame->Initialise(PAGE_ARCHIVES);
        if (RcApplication *framework = RfApp()) status |= frame->SetFont(framework->GetFont());
        status |= frame->ShowWindow(1);
        status |= frame->SetActive(1, 1);
    }
    return status;
}

RtStatus RcExMVMainManager::Create(WcWnd *parent, const char *title, uint64_t style) {
    // The style CreateRenderManager passes, 0xA50060, already contains 0x10000; the OR matters for
    // callers that pass another one.
    const RtStatus status = RcFrameWindow::Create(parent, title, style | MAINMGR_PROPORTIONAL);
    if (!(status & MAINMGR_FAILURE_BIT) && GetWindow()) {
        // The pages get their connector before Initialise makes their windows. m_connector is
        // declared ahead of the pages and so is destroyed after them; keep that order, since they
        // are given its address.
        m_archives.SetConnector(&m_connector);
        m_basicEditors.SetConnector(&m_connector);
        m_material.SetConnector(&m_connector);
        m_lightStudio.SetConnector(&m_connector);
        m_scenery.SetConnector(&m_connector);
        m_background.SetConnector(&m_connector);
    }
    return status;
}

RcWidget *RcExMVMainManager::page(int number, const char **title, uint64_t *style) {
    struct Entry {
        RcWidget *widget;
        const char *title;
        uint64_t style;
    };
    // Indexed by page number, so the rows must stay in the order of the Page enum. A new page
    // needs a row here, a higher PAGE_COUNT and its own case in Initialise.
    const Entry pages[PAGE_COUNT] = {{&m_archives, "Archives", MAINMGR_PAGE_STYLE},
                                     {&m_basicEditors, "Basic Editors", MAINMGR_PAGE_STYLE},
                                     {&m_material, "Material Manager", MAINMGR_MANAGER_PAGE_STYLE},
                                     {&m_lightStudio, "Lighting Manager", MAINMGR_MANAGER_PAGE_STYLE},
                                     {&m_scenery, "Scenery Manager", MAINMGR_MANAGER_PAGE_STYLE},
                                     {&m_background, "Background Manager", MAINMGR_MANAGER_PAGE_STYLE}};
    if (number < 0 || number >= PAGE_COUNT) return nullptr;
    *title = pages[number].title;
    *style = pages[number].style;
    return pages[number].widget;
}

RtStatus RcExMVMainManager::Initialise(int number) {
    if (number == m_currentPage) return 0;
    RemoveAllWidgets(0, 0);
    // Stored even when the number names no page. Initialise(9) empties the frame and records 9, so
    // a second Initialise(9) returns at once, while Initialise(0) shows the archives again.
    m_currentPage = number;
    const char *title = nullptr;
    uint64_t style = 0;
    RcWidget *shown = page(number, &title, &style);
    if (!shown) return 0;
    if (!shown->GetWindow()) {
        // A page that cannot be made stays empty.
        shown->Create(GetWindow(), title, style);
        // Done only when the page has just been created, so a mode changed later survives
        // switching pages. The default case can only be the background page, because page() has
        // answered null for numbers outside 0 to 5.
        switch (number) {
        case PAGE_ARCHIVES: m_archives.SetPreviewFlag(0); break;
        case PAGE_BASIC_EDITORS: m_basicEditors.SetFloatMode(0); break;
        case PAGE_MATERIAL: m_material.SetFloatMode(0); break;
        case PAGE_LIGHT_STUDIO: m_lightStudio.SetFloatMode(0); break;
        case PAGE_SCENERY: m_scenery.SetFloatMode(0); break;
        default: m_background.SetFloatMode(0); break;
        }
    }
    AddWidget(shown, nullptr, 0, 0, 0.0);
    ModifyWidgetPlacementStyle(shown, MAINMGR_PAGE_PLACEMENT_REMOVED, 0);
    SetActive(1, 1);
    return 0;
}

RtStatus RcExMVMainManager::OnWindowSize(void *window, int width, int height) {
    if (WcWnd *w = GetWindow(); w && !mainMgrMinimised(this)) {
        WnRect r{};
        w->GetWindowRect(&r);
        const int x = r.right - r.left, y = r.bottom - r.top;
        // Each side is checked on its own: a window of 3000 by 700 keeps the old width and records
        // 700 as the height. The window's screen rectangle is measured, not the width and height
        // passed in.
        if (x > 0 && x < MAINMGR_MAX_SIZE) m_xsize = x;
        if (y > 0 && y < MAINMGR_MAX_SIZE) m_ysize = y;
    }
    return RcFrameWindow::OnWindowSize(window, width, height);
}

RtStatus RcExMVMainManager::OnWindowMove(void *window, int x, int y) {
    if (WcWnd *w = GetWindow(); w && !mainMgrMinimised(this)) {
        WnRect r{};
        w->GetWindowRect(&r);
        // There is no range check here: left and top can be negative on a monitor to the left of
        // or above the primary one, and such a place is remembered too.
        m_xoffset = r.left;
        m_yoffset = r.top;
    }
    return RcFrameWindow::OnWindowMove(window, x, y);
}

RtStatus RcExMVMainManager::OnDestroyFrame() { return RcFrameWindow::OnDestroyFrame(); }

RtStatus RcExMVMainManager::UpdatePickedMaterial() {
    RcExMVMainManager *frame = m_render_mgr;
    RcApplication *framework = RfApp();
    // Null is tested before the framework is asked. If the basic editors page has never been
    // shown, its material editor has no window and UpdateMatEditor leaves it alone.
    if (frame && framework && framework->IsFrameValid(frame) && frame->GetWindow())
        frame->m_basicEditors.UpdateMatEditor();
    return 0;
}
