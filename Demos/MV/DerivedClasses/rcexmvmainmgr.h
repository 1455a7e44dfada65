/*
 * rcexmvmainmgr.h - the host's Rendering Manager: one floating frame,
 * titled "Rendering Manager" and owned by the host's window, that shows one
 * page at a time: the archives (0), the basic editors (1), or the manager
 * of materials (2), light studios (3), sceneries (4) or backgrounds (5).
 *
 * There is one frame per process (RcExMVMainManager::GetRenderManager). It
 * deletes itself when its window goes (the user closed it, or the
 * framework stopped): the frame object is forgotten then, and the next
 * RenderManager makes a new one. Its position and size are remembered in
 * static members for as long as the library is loaded.
 *
 * Each page is a member of the frame, made on its first display and kept
 * (out of the layout) while another page is shown. The pages act on the
 * render view of the session view the current session last made current,
 * through the frame's connector (RcExMVConnector).
 *
 * User-interface thread only.
 */
#ifndef QUARN_DEMOS_MV_RCEXMVMAINMGR_H
#define QUARN_DEMOS_MV_RCEXMVMAINMGR_H

#include <cstdint>

#include "quarn/ra.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rcexmanager.h"
#include "quarnfw/rfwindows.h"
#include "rcexmvpages.h"

// The frame's connector: the render view of the current session's current
// session view.
class RA_API RcExMVConnector : public RcExConnector {
public:
    RC_KERNEL_ALLOCATION
    RcExMVConnector() : RcExConnector(nullptr, nullptr) {}
    ~RcExMVConnector() override;
    // The current session's current session view (entity kind 11) as the
    // render view of its wrapper; null when any of them is missing.
    RcExRenderView *GetRenderView() override;
};

// The manager pages: the application layer's managers with the repository
// view and entity type of the page.
class RA_API RcExMVMaterialManager : public RcExMaterialManager {
public:
    RC_KERNEL_ALLOCATION
    RcExMVMaterialManager();
    ~RcExMVMaterialManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RA_API RcExMVLightStudioManager : public RcExLightStudioManager {
public:
    RC_KERNEL_ALLOCATION
    RcExMVLightStudioManager();
    ~RcExMVLightStudioManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RA_API RcExMVSceneryManager : public RcExSceneryManager {
public:
    RC_KERNEL_ALLOCATION
    RcExMVSceneryManager();
    ~RcExMVSceneryManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RA_API RcExMVBackgroundManager : public RcExBackgroundManager {
public:
    RC_KERNEL_ALLOCATION
    RcExMVBackgroundManager();
    ~RcExMVBackgroundManager() override;
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RA_API RcExMVMainManager : public RcFrameWindow {
public:
    RC_KERNEL_ALLOCATION
    // Page numbers of Initialise.
    enum Page : int {
        PAGE_ARCHIVES = 0,
        PAGE_BASIC_EDITORS = 1,
        PAGE_MATERIAL = 2,
        PAGE_LIGHT_STUDIO = 3,
        PAGE_SCENERY = 4,
        PAGE_BACKGROUND = 5,
        PAGE_COUNT = 6
    };
    // The placement the frame starts with in a process.
    static constexpr int DEFAULT_X = 0, DEFAULT_Y = 0, DEFAULT_WIDTH = 450, DEFAULT_HEIGHT = 350;

    RcExMVMainManager();
    // The process forgets the frame when it is this one.
    ~RcExMVMainManager() override;
    RcExMVMainManager(const RcExMVMainManager &) = delete;
    RcExMVMainManager &operator=(const RcExMVMainManager &) = delete;

    // The frame of the process, made (on the host window) when there is
    // none or the framework no longer holds it, restored when minimised and
    // brought to the top. 2 for a null window; a failed creation's status
    // (the half-made frame destroyed and forgotten); else the creation's
    // status, 0 when the frame existed.
    static RtStatus RenderManager(WnWindow hostWindow);
    // A new frame on the host window at the remembered placement, on the
    // archives page, with the application's font, shown and active. 6
    // without memory, else the statuses of the creation and the set-up
    // ORed.
    static RtStatus CreateRenderManager(WnWindow hostWindow);
    // Shows the page (0 to 5) as the frame's only widget, made on its first
    // display; the page already shown changes nothing, a number outside 0
    // to 5 leaves the frame empty. Always 0.
    RtStatus Initialise(int page);
    int GetCurrentPage() const { return m_currentPage; }

    // The frame (style | 0x10000); once made, the frame's connector is the
    // connector of every page. The frame's status.
    RtStatus Create(WcWnd *parent, const char *title, uint64_t style) override;
    // Not minimised: a width and a height between 1 and 2047 pixels of the
    // window's screen rectangle are remembered. The default's answer.
    RtStatus OnWindowSize(void *window, int width, int height) override;
    // Not minimised: the screen rectangle's left and top are remembered.
    // The default's answer.
    RtStatus OnWindowMove(void *window, int x, int y) override;
    // The frame's window went: the framework's default, which deletes the
    // frame (the destructor makes the process forget it).
    RtStatus OnDestroyFrame() override;

    // After a pick in the host's view: the material editor of the basic
    // editors page shows the current material again, when the frame
    // exists, the framework still holds it and it has its window. 0.
    static RtStatus UpdatePickedMaterial();

    static RcExMVMainManager *GetRenderManager() { return m_render_mgr; }
    RcExMVArchives *GetArchives() { return &m_archives; }
    RcExMVBasicEditors *GetBasicEditors() { return &m_basicEditors; }
    RcExMVMaterialManager *GetMaterialManager() { return &m_material; }
    RcExMVLightStudioManager *GetLightStudioManager() { return &m_lightStudio; }
    RcExMVSceneryManager *GetSceneryManager() { return &m_scenery; }
    RcExMVBackgroundManager *GetBackgroundManager() { return &m_background; }
    RcExMVConnector *GetConnector() { return &m_connector; }
    static int GetXOffset() { return m_xoffset; }
    static int GetYOffset() { return m_yoffset; }
    static int GetXSize() { return m_xsize; }
    static int GetYSize() { return m_ysize; }
    // The remembered placement back to the one a process starts with.
    static void ResetPlacement();

private:
    // The page widget of the number and its title and style, or null.
    RcWidget *page(int number, const char **title, uint64_t *style);

    RcExMVConnector m_connector;
    RcExMVArchives m_archives;
    RcExMVBasicEditors m_basicEditors;
    RcExMVMaterialManager m_material;
    RcExMVLightStudioManager m_lightStudio;
    RcExMVSceneryManager m_scenery;
    RcExMVBackgroundManager m_background;
    int m_currentPage = -1;

    static RcExMVMainManager *m_render_mgr;
    static int m_xoffset;
    static int m_yoffset;
    static int m_xsize;
    static int m_ysize;
};

#endif
