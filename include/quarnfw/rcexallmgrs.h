/*
 * rcexallmgrs.h - the all-managers container and its frame.
 *
 * RcExAllManagers is one container widget that owns a manager for every
 * scene and appearance entity kind, a manager of the pre-defined archive
 * and a basic manager, and shows them either all at once as the pages of a
 * page manager (page mode) or one at a time, chosen with the check buttons
 * of its tool bars 906 (the kinds) and 907 (pre-defined and basic manager)
 * (button mode). RcExAllManagersFrame is a top-level frame (kind 800) whose
 * only widget is one RcExAllManagers. RcExArchiveManager is the manager of
 * archives the container (and the general manager) use.
 *
 * Each embedded manager saves its layout under the application-data id
 * offset + addend (the entity type of its kind; 1 for the pre-defined, 2
 * for the basic manager) once SetManagerIDOffset gave an offset; 27 ids
 * from the offset on are reserved.
 *
 * The managers are embedded members with windows of their own: neither
 * class is copied. User-interface thread only.
 */
#ifndef QUARN_RCEXALLMGRS_H
#define QUARN_RCEXALLMGRS_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcexbasicmgr.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rcexmanager.h"
#include "quarnfw/rcexpagemgr.h"
#include "quarnfw/rfwindows.h"

// The manager of archives (entity type 5): the manager base's behaviour
// under a class of its own.
class RC_API RcExArchiveManager : public RcExManagerBase {
public:
    RC_KERNEL_ALLOCATION
    explicit RcExArchiveManager(RcExManagerBaseReposMode reposMode = REPOS_LIST, unsigned entityType = 5);
    ~RcExArchiveManager() override;
    // Changes nothing: 0.
    RtStatus CustomiseWidgets(RcWidget *widget) override;
};

class RC_API RcExAllManagers : public RcWidgetCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    // Tool bars and their command ids.
    static constexpr int TOOLBAR_KINDS = 906, TOOLBAR_BASIC = 907;
    static constexpr uint32_t CMD_LIGHT_STUDIO = 40000, CMD_MATERIAL = 40001, CMD_SCENERY = 40002,
                              CMD_BACKGROUND = 40003, CMD_RENDER_STYLE = 40004, CMD_FOREGROUND = 40005,
                              CMD_TEXTURE_SPACE = 40006, CMD_RADIOSITY_REF = 40007, CMD_RADIOSITY_CONTROL = 40008,
                              CMD_DECAL = 40009, CMD_SESSION_VIEW = 40010, CMD_ARCHIVE = 40011,
                              CMD_PREDEFINED = 40012, CMD_BASIC = 40013;
    // Basic kinds of AddButtonManager (with type 0).
    static constexpr unsigned BASIC_PREDEFINED = 1, BASIC_MANAGER = 2;
    // Page flags bit 0: the pre-defined and the basic manager are included.
    static constexpr unsigned PAGE_FLAG_BASIC = 1;

    // mode non-zero: page mode, 0: button mode. mask: the kinds that may
    // be shown first in button mode (a null mask counts as all entities;
    // None suppresses the kinds tool bar). Nothing is created on screen.
    RcExAllManagers(int mode, RtEntityMask *mask, unsigned pageFlags);
    // Button mode, all entities, page flags 3.
    RcExAllManagers();
    RcExAllManagers(const RcExAllManagers &) = delete;
    RcExAllManagers &operator=(const RcExAllManagers &) = delete;
    ~RcExAllManagers() override;

    // The container (style 0x50000 added), then the page or button set-up
    // by mode; the container's failure at once, else that set-up's answer.
    RtStatus Create(WcWnd *parent, const char *name, uint64_t style) override;
    // Page mode: the page manager with a page per manager, added to the
    // container; the OR of the failed AddPage statuses, else the addition's.
    virtual RtStatus CreatePropPageManager();
    // Button mode: the tool bars, their check groups and the manager shown
    // first; the status of the last AddButtonManager (0 when none ran).
    virtual RtStatus CreateButtonManager();
    // Shows one manager in place of the one shown (type 0 with basic kind 1
    // the pre-defined, with 2 the basic manager; a non-zero type its kind
    // manager). 18 for a type together with a basic kind; 0 for the one
    // already shown or nothing to show; a manager created here gets its
    // saved layout and the container is activated.
    virtual RtStatus AddButtonManager(unsigned type, unsigned basicKind);
    // Maps the command to its manager (unknown ids: scenery), shows it and
    // ORs in the inherited handling.
    RtStatus OnButtonPress(RcToolBar &bar, uint32_t command) override;
    // With a window: the page manager destroyed and the set-up of the mode
    // run again; 0 without window.
    virtual RtStatus RegenerateManagers();

    void SetManagerIDOffset(int offset);
    int GetManagerIDOffset() const { return m_idOffset; }
    int GetManagerIDNum() const { return 27; }
    // Reaches the kind managers the next time they are created or
    // regenerated.
    void SetConnector(RcExConnector *connector) { m_connector = connector; }
    RcExConnector *GetConnector() const { return m_connector; }

    // Entities set on or selected in the container are not passed on: 0.
    RtStatus OnSetEntity(RtEntity *entity, void *data) override;
    RtStatus OnSelectEntity(RtEntity *entity, void *data) override;
    using RcWidgetCWndContainer::OnSelectEntity;
    using RcWidgetCWndContainer::OnSetEntity;

    int GetMode() const { return m_mode; }
    RtEntityMask GetManagerEntityMask() const { return m_mask; }
    unsigned GetPageFlags() const { return m_pageFlags; }
    unsigned GetShownType() const { return m_shownType; }
    unsigned GetShownBasicKind() const { return m_shownBasic; }
    RcExPageManager *GetPageManager() { return &m_pageManager; }
    RcExPredefinedManager *GetPredefinedManager() { return &m_predefined; }
    RcExBasicManager *GetBasicManager() { return &m_basic; }
    // The kind manager of the entity type (one of the twelve kinds), else
    // null.
    RcExManagerBase *GetKindManager(unsigned type);

private:
    // The twelve kind managers in page order, with their captions, command
    // ids and entity types.
    struct KindEntry {
        RcExManagerBase *manager;
        const char *caption;
        uint32_t command;
        unsigned type;
    };
    static constexpr int KIND_COUNT = 12;
    void kindTable(KindEntry (&out)[KIND_COUNT]);
    // The widget shown for type and basic kind, or null.
    RcWidget *managerFor(unsigned type, unsigned basicKind);
    RtStatus connectKindManagers();

    int m_mode;
    RtEntityMask m_mask;
    unsigned m_pageFlags;
    unsigned m_shownType = 0;
    unsigned m_shownBasic = 0;
    RcExConnector *m_connector = nullptr;
    int m_idOffset = -1;
    RcExPredefinedManager m_predefined;
    RcExBasicManager m_basic;
    RcExMaterialManager m_material;
    RcExLightStudioManager m_lightStudio;
    RcExSceneryManager m_scenery;
    RcExBackgroundManager m_background;
    RcExRenderStyleManager m_renderStyle;
    RcExForegroundManager m_foreground;
    RcExTextureSpaceManager m_textureSpace;
    RcExRadiosityRefManager m_radiosityRef;
    RcExRadiosityControlManager m_radiosityControl;
    RcExDecalManager m_decal;
    RcExSessionViewManager m_sessionView;
    RcExArchiveManager m_archive;
    // Last: its window (and the pages holding the managers) goes first.
    RcExPageManager m_pageManager;
};

// A top-level frame (kind 800) holding one all-managers container.
class RC_API RcExAllManagersFrame : public RcFrameWindow {
public:
    RC_KERNEL_ALLOCATION
    RcExAllManagersFrame(int mode, RtEntityMask *mask, unsigned pageFlags);
    RcExAllManagersFrame();
    RcExAllManagersFrame(const RcExAllManagersFrame &) = delete;
    RcExAllManagersFrame &operator=(const RcExAllManagersFrame &) = delete;
    ~RcExAllManagersFrame() override;

    // The frame, then the container in it (name "", style 0x261) filling
    // it without sunken edge: the first failure, or the OR of the addition
    // and the placement change.
    RtStatus Create(WcWnd *parent, const char *title, uint64_t style) override;
    RcExAllManagers *GetAllManagersContainer() { return &m_container; }
    void SetConnector(RcExConnector *connector) { m_container.SetConnector(connector); }

private:
    RcExAllManagers m_container;
};

#endif
