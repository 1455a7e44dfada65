// rwscenerybasic2.cpp - the basic scenery editor 2 (kind 77): the list of
// the session's sceneries, whose pick gives the current scenery its type,
// above the scenery scaling page of the current scenery.

#include "quarnfw/rwscenerybasic.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwwidgets.h"

namespace {

constexpr RtStatus SB2_REFUSED = 0x40000002;
constexpr RtStatus SB2_NO_MEMORY = 0x40000006;
constexpr uint16_t SB2_KIND_CONTAINER = 12;
constexpr uint64_t SB2_OBJECT_STYLE = 0x10261;
constexpr uint64_t SB2_LIST_STYLE = 0x261, SB2_PAGE_STYLE = 0x361;
// Bit 31 of the 64-bit style word. The factory and RFM_ModifyStyle both turn it into
// m_addDefaults.
constexpr uint64_t SB2_ADD_DEFAULTS = 1ull << 31;
constexpr RtNat32 SB2_TYPE_SCENERY = 9;
constexpr RtNat32 SB2_VAR_REPOSITORY = 0xC08409u, SB2_VAR_CURRENT = 0xC08809u, SB2_VAR_TYPE = 0x908002u;
constexpr RtNat32 SB2_ATTACH = 0x30000u;
constexpr uint32_t SB2_PLACE_BELOW = 8;

// The current session's entity of a session variable read with no entity.
RtEntity *sb2SessionEntity(RtNat32 variable) {
    // A refused read and a variable that holds no entity both come back as null, so callers test
    // only the pointer.
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(nullptr, variable, &value))) return nullptr;
    return static_cast<RtEntity *>(value.u.ptr);
}

// Leaves *type as it was when it returns false, so the result has to be tested before the type is
// used. A null scenery counts as unreadable.
bool sb2Type(RtEntity *scenery, RtNat32 *type) {
    RtData value{};
    if (!scenery || RI_STATUS_FAILED(RiEntityGetVariable(scenery, SB2_VAR_TYPE, &value))) return false;
    *type = value.u.n32;
    return true;
}

}   // namespace

RcSceneryEditorBasic2::RcSceneryEditorBasic2() : RcCWndContainer(SB2_OBJECT_STYLE) {}

RcSceneryEditorBasic2::~RcSceneryEditorBasic2() = default;

// Builds the window, then the list, then the scaling page below it. Without a repository the
// editor still counts as created, but its list is not bound and it has no scaling page, so
// m_scaling must not be relied on after a true result.
bool RcSceneryEditorBasic2::Create(const char *className, const char *windowName, uint32_t style,
                                   const WnRect &rect, WcWnd *parent, uint32_t id, void *createParams) {
    RcResourceGuard guard;
    if (!WcWnd::Create(className, windowName, style, rect, parent, id, createParams)) return false;
    RcCWndContainer::RFM_ModifyStyle(0, RC_BWSTYLE_PASS_UP);
    auto *list = new RcWidgetListCtrl;
    if (!list) return false;
    // Bit 0x2 of the result marks a failure, and a list without a window is refused too. Up to
    // this point the list belongs to this function, which is why it is deleted by hand.
    if ((list->Create(this, "", SB2_LIST_STYLE) & 0x2) || !list->GetWindow()) {
        delete list;
        return false;
    }
    m_list = list;
    // The list goes with its window from here on, also when the building
    // ends early (no repository) or fails later.
    list->EnableAutoDelete(1);
    m_repository = sb2SessionEntity(SB2_VAR_REPOSITORY);
    if (!m_repository) return true;
    // The defaults go into the repository before the list is bound to it, so the list is bound to
    // the complete set.
    if (m_addDefaults) AddDefaultSceneries();
    list->SetActive(1, 0);
    list->SetEntity(m_repository, 1);
    list->AllowSetEntity(0);
    AddWidget(list, nullptr, 0, 0, 0.0);

    auto *page = new RcWidgetSceneryScaling;
    if (!page) return false;
    // On failure only the page is deleted here; the list already goes with its window.
    if ((page->Create(this, "Scenery Scaling", SB2_PAGE_STYLE) & 0x2) || !page->GetWindow()) {
        delete page;
        return false;
    }
    m_scaling = page;
    AddWidget(page, list, SB2_PLACE_BELOW, 0, 0.75);
    page->SetActive(1, 0);
    if (RtEntity *scenery = sb2SessionEntity(SB2_VAR_CURRENT)) page->SetEntity(scenery, 1);
    return true;
}

// May be called repeatedly: a default is made only when the repository has no match for its name,
// so the calls from Create and RFM_ModifyStyle do not pile up copies.
void RcSceneryEditorBasic2::AddDefaultSceneries() {
    RcResourceGuard guard;
    if (!m_repository) m_repository = sb2SessionEntity(SB2_VAR_REPOSITORY);
    if (!m_repository) return;
    const RtEntityMask mask = RiEntityMaskFlagOperation(RI_ENTITY_MASK_ALL, 1, (RtInt32)SB2_TYPE_SCENERY);
    const char *const names[4] = {"None", "Box", "Cyclorama", "Spherical"};
    // Types count from 1 and the name table from 0: type 2 takes names[1], "Box". A default that
    // cannot be made is skipped and the remaining ones are still tried.
    for (RtNat32 type = 1; type <= 4; ++type) {
        const char *name = names[type - 1];
        if (RiEntityFind(m_repository, (RtConstGString)name, mask, nullptr, 0, 2, 1, nullptr) > 0) continue;
        RtEntity *scenery = RiEntityCreateScenery((RtConstGString)name, type);
        if (!scenery) continue;
        RfEntityRegenerateImage(scenery);
        // A scenery the repository did not take has no owner, so it is destroyed here rather than
        // leaked.
        if (RiEntitySetEntity(m_repository, scenery, nullptr, SB2_ATTACH) & 2) RiEntityDestroy(scenery);
    }
}

// Copies only the type of the picked scenery to the current one; the picked scenery itself does
// not become current. A pick that cannot be used is ignored, and the answer is 0 in every case.
RtStatus RcSceneryEditorBasic2::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue) {
    RcResourceGuard guard;
    RtEntity *picked = list ? list->entity : nullptr;
    if (!picked || !RiEntityIsType(picked, SB2_TYPE_SCENERY)) return 0;
    RtNat32 type = 0, currentType = 0;
    if (!sb2Type(picked, &type)) return 0;
    RtEntity *current = sb2SessionEntity(SB2_VAR_CURRENT);
    // Picking a scenery of the type already in use ends here, so it neither stops a running render
    // nor rebuilds anything.
    if (!current || !sb2Type(current, &currentType) || currentType == type) return 0;
    // A new type rebuilds the scenery's parts: no render may be using them.
    if (RcApplication *app = RfApp()) app->RenderCancel();
    RtData value{};
    value.type = RI_TYPE_ENUM;
    value.u.n32 = type;
    if (RI_STATUS_FAILED(RiEntitySetVariable(current, SB2_VAR_TYPE, &value))) return 0;
    // The editor is set to the current scenery, not to the picked one, and the preview is asked
    // for last, when the new type is already stored.
    RFM_SetEntity(current, 1);
    RFM_UpdatePreview(0);
    return 0;
}

// Selecting a row has the same effect as setting it: the type changes at once.
RtStatus RcSceneryEditorBasic2::RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue window) {
    return RFM_UpdateSetEntity(list, window);
}

// The flag changes only when the bit is named in one of the masks, and add wins if it is in both.
// With a window the defaults are added right away; before that the flag just waits for Create. The
// full masks still go on to the container.
RtStatus RcSceneryEditorBasic2::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    if ((remove | add) & SB2_ADD_DEFAULTS) {
        m_addDefaults = (add & SB2_ADD_DEFAULTS) ? 1 : 0;
        if (m_addDefaults && m_hWnd) AddDefaultSceneries();
    }
    return RcCWndContainer::RFM_ModifyStyle(remove, add);
}

RtStatus RfCreateSceneryEditorBasic2(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                     uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return SB2_REFUSED;
    widget->SetBaseType(SB2_KIND_CONTAINER);
    auto *editor = new RcSceneryEditorBasic2;
    if (!editor) return SB2_NO_MEMORY;
    // Has to come before Create, which reads the flag while it builds the list.
    editor->SetAddDefaults((style & SB2_ADD_DEFAULTS) ? 1 : 0);
    editor->SetInCreate(1);
    if (!editor->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent,
                        controlId)) {
        // Create can fail after the window exists, for example when the scaling page cannot be
        // made, so the window is taken down before the object is deleted. The widget gets the
        // editor only after a full success.
        if (editor->GetSafeHwnd()) editor->DestroyWindow();
        delete editor;
        return SB2_REFUSED;
    }
    editor->SetInCreate(0);
    editor->SetWindowText(name ? name : "");
    widget->SetWindow(editor);
    return 0;
}
