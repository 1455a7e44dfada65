// The general manager: a frame with one manager per entity kind.

#include "quarnfw/rcexgenmgr.h"

#include "quarnfw/rcexallmgrs.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rfapp.h"

namespace {

// Keeps one frame per entity type and fills it on request with the manager made for that type. A
// type gets the next free slot at its first request and keeps it, so the slot limit counts the
// types ever asked for, not the frames open now. CreateManager is the single path that builds a
// frame, and RegenerateManagers goes through it again after destroying the frames that have a
// window.
constexpr uint64_t GENMGR_FRAME_STYLE = 0xA10020;
// Visible, splittable, set entity, auto delete, set entity indirectly,
// auto scaling.
constexpr uint64_t GENMGR_MANAGER_STYLE = 0x10361;
constexpr uint32_t GENMGR_SUNKEN_EDGE = 0x400;
constexpr int GENMGR_MANAGER_ID_ADDEND = 25;
constexpr RtStatus GENMGR_NOTHING_SAVED = 0x2;


// The manager of the type (the caller's) and its frame title; null and ""
// for a type without manager.
RcExManagerBase *genMgrMake(unsigned type, const char **title) {
    // The manager comes back without a window. Until it has one, CreateManager must delete it on
    // every early exit.
    switch (type) {
    case 3: *title = "General Material Manager"; return new RcExMaterialManager(RcExManagerBase::REPOS_LIST, 3);
    case 5: *title = "General Archive Manager"; return new RcExArchiveManager(RcExManagerBase::REPOS_LIST, 5);
    case 6:
        *title = "General Light Studio Manager";
        return new RcExLightStudioManager(RcExManagerBase::REPOS_EXPLORER, 6);
    case 7: *title = "General Light Manager"; return new RcExLightManager(RcExManagerBase::REPOS_LIST, 7);
    case 8: *title = "General Scene Manager"; return new RcExSceneManager(RcExManagerBase::REPOS_TREE_LIST_2, 8);
    case 9: *title = "General Scenery Manager"; return new RcExSceneryManager(RcExManagerBase::REPOS_TREE_LIST_2, 9);
    case 10:
        *title = "General Primitive Manager";
        return new RcExPrimitiveManager(RcExManagerBase::REPOS_TREE_LIST_1, 10);
    case 11:
        *title = "General Session View Manager";
        return new RcExSessionViewManager(RcExManagerBase::REPOS_LIST, 11);
    case 13:
        *title = "General Texture Space Manager";
        return new RcExTextureSpaceManager(RcExManagerBase::REPOS_LIST, 13);
    case 15: *title = "General Decal Manager"; return new RcExDecalManager(RcExManagerBase::REPOS_TREE_LIST_1, 15);
    case 16:
        *title = "General Radiosity Ref Manager";
        return new RcExRadiosityRefManager(RcExManagerBase::REPOS_LIST, 16);
    case 17:
        *title = "General Render Style Manager";
        return new RcExRenderStyleManager(RcExManagerBase::REPOS_LIST, 17);
    case 18:
        *title = "General Foreground Manager";
        return new RcExForegroundManager(RcExManagerBase::REPOS_LIST, 18);
    case 19:
        *title = "General Background Manager";
        return new RcExBackgroundManager(RcExManagerBase::REPOS_LIST, 19);
    case 20:
        *title = "General Radiosity Control Manager";
        return new RcExRadiosityControlManager(RcExManagerBase::REPOS_LIST, 20);
    case 22:
        *title = "General RPC Object Manager";
        return new RcExRPCObjectManager(RcExManagerBase::REPOS_LIST, 22);
    case 23: *title = "General View Manager"; return new RcExViewManager(RcExManagerBase::REPOS_LIST, 23);
    default: *title = ""; return nullptr;
    }
}

}   // namespace

RcExGeneralManagerFrame::RcExGeneralManagerFrame() : RcBaseWindow(800), RcFrameWindow(800) {}

RcExGeneralManagerFrame::~RcExGeneralManagerFrame() = default;

RcExGeneralManager::RcExGeneralManager() = default;

RcExGeneralManager::~RcExGeneralManager() = default;

// The slot follows the order of first requests, not the entity type, and the frame returned may
// have no window.
RcExGeneralManagerFrame *RcExGeneralManager::GetFrame(unsigned slot) {
    return slot < m_used ? &m_frames[slot] : nullptr;
}

RcFrameWindow *RcExGeneralManager::CreateManager(void *parent, unsigned entityType) {
    // Requests for types 7, 3 and 7 again give slots 0, 1 and 0.
    unsigned slot = 0;
    while (slot < m_used && m_kinds[slot] != entityType) ++slot;
    if (slot == m_used) {
        // Every slot is taken by another kind: nothing to put this one in.
        if (m_used == SLOT_COUNT) return nullptr;
        // Recorded before anything is built, so a type whose creation fails still holds its slot,
        // and a later request tries again there.
        m_kinds[m_used++] = entityType;
    }
    RcExGeneralManagerFrame &frame = m_frames[slot];
    // An open frame is returned as it is, which keeps a second manager from being added to it.
    if (frame.GetWindow()) return &frame;

    const char *title = "";
    RcExManagerBase *manager = genMgrMake(entityType, &title);
    const RtStatus created = frame.Create(static_cast<WcWnd *>(parent), title, GENMGR_FRAME_STYLE);
    if (m_idOffset >= 0) frame.SetContainerID(m_idOffset + (int)entityType);
    // The frame is returned even on failure, so a caller has to check its window rather than the
    // pointer.
    if (RI_STATUS_FAILED(created) || !frame.GetWindow()) {
        delete manager;
        return &frame;
    }
    if (!manager) return &frame;

    if (m_connector) manager->SetConnector(m_connector);
    // With an offset of 100, type 7 gives frame id 107 and manager id 132. The types of genMgrMake
    // run from 3 to 23, so their frame ids end at 123 and their manager ids start at 128, without
    // overlap. A negative offset sets neither id.
    if (m_idOffset >= 0) manager->SetContainerID(m_idOffset + (int)entityType + GENMGR_MANAGER_ID_ADDEND);
    // The status is dropped; whether a window exists decides if the manager is kept.
    manager->Create(frame.GetWindow(), "", GENMGR_MANAGER_STYLE);
    if (!manager->GetWindow()) {
        // Without a window the framework never deletes it.
        delete manager;
        return &frame;
    }
    manager->ApplySavedAppData();
    frame.AddWidget(manager, nullptr, 0, 0, 0.0);
    frame.ModifyWidgetPlacementStyle(manager, GENMGR_SUNKEN_EDGE, 0);

    frame.SetActive(1, 0);
    if (RcApplication *app = RfApp()) frame.SetFont(app->GetFont());
    // The default place and size apply only when the returned status has this bit.
    if (frame.ApplySavedAppData() & GENMGR_NOTHING_SAVED) frame.MoveWindow(0, 0, 500, 400, 1);
    frame.SetActive(1, 1);
    frame.ShowWindow(1);
    return &frame;
}

RtStatus RcExGeneralManager::RegenerateManagers(void *parent) {
    RcApplication *app = RfApp();
    // CreateManager finds each recorded type in its old slot, so m_used does not grow during the
    // loop.
    for (unsigned slot = 0; slot < m_used; ++slot) {
        if (!m_frames[slot].GetWindow()) continue;
        // The frame must have no window after this call, or CreateManager returns early and
        // rebuilds nothing.
        if (app) app->DestroyFrame(&m_frames[slot]);
        CreateManager(parent, m_kinds[slot]);
    }
    return 0;
}
