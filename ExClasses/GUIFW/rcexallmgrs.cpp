// The all-managers container (page or button mode), its frame and the
// archive manager.

#include "quarnfw/rcexallmgrs.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rftoolbar.h"

namespace {

// Hosts one set of manager widgets in either of two forms. In page mode each manager becomes a
// page of one page manager. In button mode tool bar commands pass through OnButtonPress to
// AddButtonManager, which swaps a single visible manager and makes its window on first use. Both
// forms draw on kindTable, which ties a manager to its caption, command and type number. The
// managers are members of the container, so swapping them never ends their lives, and the frame
// only wraps such a container in a window of its own.
constexpr RtStatus ALLMGRS_REFUSED = 0x40000002u;
constexpr RtStatus ALLMGRS_CONFLICT = 18;
// Carries no auto-delete style: the widgets created with it are members, and a framework delete on
// them would free memory that was never allocated on its own.
constexpr uint64_t ALLMGRS_CHILD_STYLE = 0x261;
// Two bits: 0x10000 keeps the layout's proportions and 0x40000 shows the widgets' tool bars.
constexpr uint64_t ALLMGRS_CONTAINER_STYLE = 0x50000;
constexpr uint32_t ALLMGRS_SUNKEN_EDGE = 0x400;
constexpr unsigned ALLMGRS_BUTTON_CHECKGROUP = 6;
constexpr unsigned ALLMGRS_ID_PREDEFINED = 1, ALLMGRS_ID_BASIC = 2;

// Both tests are needed, since a creation may report no failure and still leave no window. Callers
// then return the status if it is nonzero and ALLMGRS_REFUSED otherwise, so a zero status is not
// passed on as success.
bool allMgrsCreated(const RcBaseWindow *w, RtStatus status) { return !RI_STATUS_FAILED(status) && w->GetWindow(); }

// The buttons first to last of the bar made one check group.
void allMgrsCheckGroup(RcBar *bar, uint32_t first, uint32_t last) {
    for (uint32_t id = first; id <= last; ++id) {
        const int index = bar->CommandToIndex(id);
        // The low 16 bits hold the button style and are replaced; the high 16 bits hold its state
        // and are kept. A value of 0x00040001 becomes 0x00040006. Commands absent from the bar
        // have a negative index and are skipped.
        if (index >= 0) bar->SetButtonStyle(index, (bar->GetButtonStyle(index) & 0xFFFF0000u) | ALLMGRS_BUTTON_CHECKGROUP);
    }
}

// The button pressed in its check group (first to last): checked, the
// others of the group released, as a click on it leaves them.
void allMgrsPress(RcBar *bar, uint32_t id, uint32_t first, uint32_t last) {
    for (uint32_t other = first; other <= last; ++other)
        if (other != id) bar->SendMessage(WN_TB_CHECKBUTTON, other, 0);
    bar->SendMessage(WN_TB_CHECKBUTTON, id, 1);
}

}   // namespace

// ------------------------------------------------------- archive manager

RcExArchiveManager::RcExArchiveManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcBaseWindow(12), RcExManagerBase(reposMode, entityType) {}

RcExArchiveManager::~RcExArchiveManager() = default;

RtStatus RcExArchiveManager::CustomiseWidgets(RcWidget *) { return 0; }

// ------------------------------------------------------------ container

RcExAllManagers::RcExAllManagers(int mode, RtEntityMask *mask, unsigned pageFlags)
    : RcBaseWindow(12), m_mode(mode), m_mask(mask ? *mask : RI_ENTITY_MASK_ENTITIES), m_pageFlags(pageFlags),
      m_predefined(RcString()), m_basic(RcString(), 1, RcString()), m_material(RcExManagerBase::REPOS_LIST, 3),
      m_lightStudio(RcExManagerBase::REPOS_EXPLORER, 6), m_scenery(RcExManagerBase::REPOS_TREE_LIST_2, 9),
      m_background(RcExManagerBase::REPOS_LIST, 19), m_renderStyle(RcExManagerBase::REPOS_LIST, 17),
      m_foreground(RcExManagerBase::REPOS_LIST, 18), m_textureSpace(RcExManagerBase::REPOS_LIST, 13),
      m_radiosityRef(RcExManagerBase::REPOS_LIST, 16), m_radiosityControl(RcExManagerBase::REPOS_LIST, 20),
      m_decal(RcExManagerBase::REPOS_TREE_LIST_1, 15), m_sessionView(RcExManagerBase::REPOS_LIST, 11),
      m_archive(RcExManagerBase::REPOS_LIST, 5) {}

// Mode 0 selects the button form, and the null mask falls back to RI_ENTITY_MASK_ENTITIES.
RcExAllManagers::RcExAllManagers() : RcExAllManagers(0, nullptr, 3) {}

RcExAllManagers::~RcExAllManagers() = default;

// Rebuilt on each call because the entries point at this object's own members. The order matters:
// it is the page order and the order in which CreateButtonManager tries the kinds. The type
// numbers must agree with those given to the managers in the constructor and with the switch in
// OnButtonPress.
void RcExAllManagers::kindTable(KindEntry (&out)[KIND_COUNT]) {
    const KindEntry table[KIND_COUNT] = {
        {&m_material, "Material", CMD_MATERIAL, 3},
        {&m_lightStudio, "Light Studio", CMD_LIGHT_STUDIO, 6},
        {&m_scenery, "Scenery", CMD_SCENERY, 9},
        {&m_background, "Background", CMD_BACKGROUND, 19},
        {&m_renderStyle, "Render Style", CMD_RENDER_STYLE, 17},
        {&m_foreground, "Foreground", CMD_FOREGROUND, 18},
        {&m_textureSpace, "Texture Space", CMD_TEXTURE_SPACE, 13},
        {&m_radiosityRef, "Radiosity Ref", CMD_RADIOSITY_REF, 16},
        {&m_radiosityControl, "Radiosity Control", CMD_RADIOSITY_CONTROL, 20},
        {&m_decal, "Decal", CMD_DECAL, 15},
        {&m_sessionView, "Session View", CMD_SESSION_VIEW, 11},
        {&m_archive, "Archive", CMD_ARCHIVE, 5},
    };
    for (int i = 0; i < KIND_COUNT; ++i) out[i] = table[i];
}

RcExManagerBase *RcExAllManagers::GetKindManager(unsigned type) {
    KindEntry kinds[KIND_COUNT];
    kindTable(kinds);
    for (const KindEntry &k : kinds)
        if (k.type == type) return k.manager;
    return nullptr;
}

// Type 0 is no entity kind; it hands the choice to basicKind. The result is null for a pair that
// names no manager.
RcWidget *RcExAllManagers::managerFor(unsigned type, unsigned basicKind) {
    if (type == 0) {
        if (basicKind == BASIC_PREDEFINED) return &m_predefined;
        if (basicKind == BASIC_MANAGER) return &m_basic;
        return nullptr;
    }
    return GetKindManager(type);
}

RtStatus RcExAllManagers::connectKindManagers() {
    KindEntry kinds[KIND_COUNT];
    kindTable(kinds);
    for (const KindEntry &k : kinds) k.manager->SetConnector(m_connector);
    return 0;
}

RtStatus RcExAllManagers::Create(WcWnd *parent, const char *name, uint64_t style) {
    const RtStatus status = RcWidgetCWndContainer::Create(parent, name, style | ALLMGRS_CONTAINER_STYLE);
    if (!allMgrsCreated(this, status)) return status ? status : ALLMGRS_REFUSED;
    return m_mode ? CreatePropPageManager() : CreateButtonManager();
}

// A page that fails does not stop the others from being added. Only failing statuses are gathered,
// so warnings are dropped, and after a failure the page manager is not placed in the layout.
RtStatus RcExAllManagers::CreatePropPageManager() {
    RtStatus status = m_pageManager.Create(GetWindow(), "", ALLMGRS_CHILD_STYLE);
    if (!allMgrsCreated(&m_pageManager, status)) return status ? status : ALLMGRS_REFUSED;
    RtStatus failed = 0;
    auto add = [&](RcWidget *manager, const char *caption) {
        const RtStatus s = m_pageManager.AddPage(manager, RcString(caption));
        if (RI_STATUS_FAILED(s)) failed |= s;
    };
    if (m_pageFlags & PAGE_FLAG_BASIC) {
        add(&m_predefined, "Pre-def");
        add(&m_basic, "Basic");
    }
    connectKindManagers();
    KindEntry kinds[KIND_COUNT];
    kindTable(kinds);
    for (const KindEntry &k : kinds) add(k.manager, k.caption);
    if (failed) return failed;
    return AddWidget(&m_pageManager, nullptr, 0, 1, 0.0);
}

RtStatus RcExAllManagers::CreateButtonManager() {
    connectKindManagers();
    RtStatus status = 0;
    bool shown = false;
    // With any page flag set, a basic manager is shown first and the kind bar below gets no
    // pressed button.
    if (m_pageFlags) {
        if (RcToolBar *wrapper = ToolBar(TOOLBAR_BASIC, 1, 0)) {
            RcBar *bar = wrapper->GetWindow();
            if (bar && bar->m_hWnd) allMgrsCheckGroup(bar, CMD_PREDEFINED, CMD_BASIC);
            const bool predefined = (m_pageFlags & PAGE_FLAG_BASIC) != 0;
            status = AddButtonManager(0, predefined ? BASIC_PREDEFINED : BASIC_MANAGER);
            if (bar && bar->m_hWnd) allMgrsPress(bar, predefined ? CMD_PREDEFINED : CMD_BASIC, CMD_PREDEFINED, CMD_BASIC);
            // The wrapper belongs to this function, so the bar reached through it is used only
            // before this delete.
            delete wrapper;
            shown = true;
        }
    }
    if (m_mask == RI_ENTITY_MASK_NONE) return status;
    RcToolBar *wrapper = ToolBar(TOOLBAR_KINDS, 1, 0);
    if (!wrapper) return status;
    RcBar *bar = wrapper->GetWindow();
    const bool live = bar && bar->m_hWnd;
    if (live) allMgrsCheckGroup(bar, CMD_LIGHT_STUDIO, CMD_ARCHIVE);
    if (!shown) {
        KindEntry kinds[KIND_COUNT];
        kindTable(kinds);
        for (const KindEntry &k : kinds) {
            // A kind is taken only if operation 4 with its type gives the mask back unchanged. The
            // loop does not stop at the first such kind: each one replaces the one before it, so
            // the last in table order stays.
            if (RiEntityMaskFlagOperation(m_mask, 4, (RtInt32)k.type) != m_mask) continue;
            status = AddButtonManager(k.type, 0);
            if (live) allMgrsPress(bar, k.command, CMD_LIGHT_STUDIO, CMD_ARCHIVE);
        }
    }
    delete wrapper;
    return status;
}

RtStatus RcExAllManagers::AddButtonManager(unsigned type, unsigned basicKind) {
    // A request names either an entity kind or a basic kind: (3, 0) shows the material manager,
    // (3, BASIC_MANAGER) is refused with 18, and (0, 0) returns 0 and leaves the display alone.
    if (type && basicKind) return ALLMGRS_CONFLICT;
    if (type && type == m_shownType) return 0;
    if (!type && (!basicKind || basicKind == m_shownBasic)) return 0;
    m_shownType = type;
    m_shownBasic = basicKind;
    // The old manager leaves the layout before the new one enters, so that one at a time fills the
    // container.
    RemoveAllWidgets(0, 1);
    RcWidget *manager = managerFor(type, basicKind);
    if (!manager) return 0;
    // managerFor returns a plain widget, so the casts find out which setup steps below apply; a
    // null result skips that step.
    auto *kindManager = dynamic_cast<RcExManagerBase *>(manager);
    auto *container = dynamic_cast<RcContainerWindow *>(manager);
    // Saved data, connector and activation are applied only when the window is made here. A
    // manager that still has its window is just placed again.
    const bool created = manager->GetWindow() == nullptr;
    if (created) {
        const RtStatus status = manager->Create(GetWindow(), "", ALLMGRS_CHILD_STYLE);
        if (!allMgrsCreated(manager, status)) return status ? status : ALLMGRS_REFUSED;
        if (container) container->ApplySavedAppData();
        if (kindManager) kindManager->SetConnector(m_connector);
    }
    RtStatus status = AddWidget(manager, nullptr, 0, 1, 0.0);
    status |= ModifyWidgetPlacementStyle(manager, ALLMGRS_SUNKEN_EDGE, 0);
    if (created) status |= SetActive(1, 1);
    return status;
}

RtStatus RcExAllManagers::OnButtonPress(RcToolBar &bar, uint32_t command) {
    // Starts as scenery, so CMD_SCENERY needs no case, and a command without a case also ends
    // there.
    unsigned type = 9, basicKind = 0;
    switch (command) {
    case CMD_LIGHT_STUDIO: type = 6; break;
    case CMD_MATERIAL: type = 3; break;
    case CMD_BACKGROUND: type = 19; break;
    case CMD_RENDER_STYLE: type = 17; break;
    case CMD_FOREGROUND: type = 18; break;
    case CMD_TEXTURE_SPACE: type = 13; break;
    case CMD_RADIOSITY_REF: type = 16; break;
    case CMD_RADIOSITY_CONTROL: type = 20; break;
    case CMD_DECAL: type = 15; break;
    case CMD_SESSION_VIEW: type = 11; break;
    case CMD_ARCHIVE: type = 5; break;
    case CMD_PREDEFINED: type = 0; basicKind = BASIC_PREDEFINED; break;
    case CMD_BASIC: type = 0; basicKind = BASIC_MANAGER; break;
    default: break;   // scenery
    }
    const RtStatus status = AddButtonManager(type, basicKind);
    // The base class handles the command too, even when the switch of managers failed; both
    // statuses are merged.
    return status | RcWidgetCWndContainer::OnButtonPress(bar, command);
}

RtStatus RcExAllManagers::RegenerateManagers() {
    if (!GetWindow()) return 0;
    // Only a page manager that has a window has anything to destroy.
    if (m_pageManager.GetWindow()) RfApp()->DestroyWidget(&m_pageManager);
    return m_mode ? CreatePropPageManager() : CreateButtonManager();
}

// Each ID is the offset plus a fixed number: offset 100 gives 101 for the pre-defined manager, 102
// for the basic one, 103 for material and 120 for radiosity control. The kinds start at 3, so they
// cannot collide with 1 and 2.
void RcExAllManagers::SetManagerIDOffset(int offset) {
    m_idOffset = offset;
    m_predefined.SetContainerID(offset + (int)ALLMGRS_ID_PREDEFINED);
    m_basic.SetContainerID(offset + (int)ALLMGRS_ID_BASIC);
    KindEntry kinds[KIND_COUNT];
    kindTable(kinds);
    for (const KindEntry &k : kinds) k.manager->SetContainerID(offset + (int)k.type);
}

// Answers 0 without calling the base class, as does the selection handler below.
RtStatus RcExAllManagers::OnSetEntity(RtEntity *, void *) { return 0; }
RtStatus RcExAllManagers::OnSelectEntity(RtEntity *, void *) { return 0; }

// ---------------------------------------------------------------- frame

RcExAllManagersFrame::RcExAllManagersFrame(int mode, RtEntityMask *mask, unsigned pageFlags)
    : RcBaseWindow(800), RcFrameWindow(800), m_container(mode, mask, pageFlags) {}

RcExAllManagersFrame::RcExAllManagersFrame() : RcExAllManagersFrame(0, nullptr, 3) {}

RcExAllManagersFrame::~RcExAllManagersFrame() = default;

// The frame's window must exist first, since it is the parent of the container's window. The
// container then builds its managers inside its own Create, before it is placed in the frame's
// layout.
RtStatus RcExAllManagersFrame::Create(WcWnd *parent, const char *title, uint64_t style) {
    RtStatus status = RcFrameWindow::Create(parent, title, style);
    if (!allMgrsCreated(this, status)) return status ? status : ALLMGRS_REFUSED;
    status = m_container.Create(GetWindow(), "", ALLMGRS_CHILD_STYLE);
    if (RI_STATUS_FAILED(status) || !m_container.GetWindow()) return status ? status : ALLMGRS_REFUSED;
    return AddWidget(&m_container, nullptr, 0, 1, 0.0) | ModifyWidgetPlacementStyle(&m_container, ALLMGRS_SUNKEN_EDGE, 0);
}
