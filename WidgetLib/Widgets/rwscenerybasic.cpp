// rwscenerybasic.cpp - the basic scenery editor (kind 76): enabled state,
// material and texture scale of a box scenery's base, sides and top, the
// scenery's overall scale, and the material drop zones over its buttons.

#include "quarnfw/rwscenerybasic.h"

#include "quarn/rimaterial.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"
#include "quarnfw/rwwidgets.h"

namespace {

// SBE_REFUSED contains the bit 0x2, the same bit sbeAttachReference and ensureTextureSpaces test
// in an attach status; SBE_NO_LAYOUT and SBE_NOT_TAKEN do not contain it.
constexpr RtStatus SBE_NO_LAYOUT = 0x40000000;
constexpr RtStatus SBE_REFUSED = 0x40000002;
constexpr RtStatus SBE_NOT_TAKEN = 0x20000000;
constexpr unsigned SBE_KIND = 76;
constexpr RtNat32 SBE_TYPE_SCENE = 8, SBE_TYPE_SCENERY = 9, SBE_TYPE_MATERIAL = 3, SBE_TYPE_TEXSPACE = 13;
constexpr RtNat32 SBE_VAR_TYPE = 0x908002u, SBE_VAR_SCALE = 0x90800Cu, SBE_VAR_FLAGS = 0x90C001u;
constexpr RtNat32 SBE_VAR_PART_KIND = 0xA08005u, SBE_VAR_PART_FLAGS = 0xA0C001u;
constexpr RtNat32 SBE_VAR_NAME = 0x8001u, SBE_VAR_THUMBNAIL = 0x8040u;
// SBE_WHOLE_WORD is the complement of SBE_ADD_BITS | SBE_REMOVE_BITS (0xC0000000). A caller that
// has read a flag word and writes it back whole masks with it, so that neither of the two top bits
// goes out with the word.
constexpr RtBitfield SBE_BASE_FIXED = 0x1000u, SBE_LEFT_OUT = 0x1u, SBE_WHOLE_WORD = 0x3FFFFFFFu;
constexpr RtBitfield SBE_ADD_BITS = 0x40000000u, SBE_REMOVE_BITS = 0x80000000u, SBE_TEXSPACE_PENDING = 0x2u;
constexpr RtNat32 SBE_ATTACH = 0x30000u;
constexpr RtNat32 SBE_ACTION_THUMBNAIL = 0x8001u, SBE_ACTION_GET_ARG = 10, SBE_ACTION_SET_ARG = 0x8009u;
constexpr RtNat32 SBE_ARG_VALUE = 0x170002u;
constexpr RtNat32 SBE_CLASS_TEXSPACE = 0x50005u;
constexpr uint32_t SBE_CHANGE_ENTITY = 0x2000u, SBE_CHANGE_PART = 0x4000u, SBE_CHANGE_FLAG = 0x4u;
constexpr uint64_t SBE_STYLE_TOP = 1ull << 16, SBE_STYLE_ZONES = 1ull << 17, SBE_STYLE_AUTO_RESIZE = 0x80;
constexpr uint64_t SBE_ZONE_STYLE = 0x261;
constexpr uint32_t SBE_CONTROL_TEXTURE_STEP = 0x4C0000u, SBE_CONTROL_SCALE_STEP = 0x4C0001u;
constexpr unsigned SBE_NO_THUMBNAIL_BITMAP = 530;
constexpr int SBE_IMAGE_SIZE = 48;
constexpr uint32_t SBE_MB_TOPMOST = 0x40000u;
constexpr int SBE_WARNING_CAPTION = 8634, SBE_WARNING_TEXT = 8635, SBE_PRIVATE_NAME = 9519;
constexpr int SBE_QUESTION_CAPTION = 8636, SBE_QUESTION_TEXT = 8637;
constexpr RtNat32 SBE_VAR_TEXSPACE_INDEX = 0xD08001u;

// Per group: check box, group box, material button, material name, texture
// label, texture thumb, part kind, the text of each control.
struct SbeGroupControls {
    int check, frame, button, name, label, thumb;
    RtEnum kind;
    int checkText, frameText, buttonText, nameText, labelText;
};
// The row order is a rule: rows, m_groups and the RC_SCENERYBASIC_BASE, _SIDES and _TOP indices
// run in parallel, so a row moved here would send clicks to the wrong part. The kind column ties a
// row to a part entity: a part whose kind reads 3 belongs to row 1, the sides.
constexpr SbeGroupControls SBE_GROUPS[3] = {
    {50000, 50001, 50002, 50005, 50004, 50019, 2, 9502, 9503, 9504, 9507, 9506},
    {50003, 50006, 50007, 50009, 50008, 50018, 3, 9505, 9508, 9509, 9511, 9510},
    {50011, 50012, 50013, 50015, 50014, 50017, 4, 9513, 9514, 9515, 9517, 9516},
};
// Every control of the template, the thumb wheels made at start-up last.
constexpr int SBE_ALL_CONTROLS[] = {50000, 50001, 50002, 50003, 50004, 50005, 50006, 50007, 50008, 50009, 50010,
                                    50011, 50012, 50013, 50014, 50015, 50016, 50017, 50018, 50019, 50020};
// The help string is looked up under the control's own number. The three group frames (50001,
// 50006, 50012) are left out and get no tooltip.
constexpr int SBE_TOOLTIP_CONTROLS[] = {50017, 50018, 50019, 50020, 50000, 50005, 50004, 50002, 50003,
                                        50009, 50008, 50007, 50010, 50011, 50015, 50014, 50013, 50016};

// The value is cleared first, so after a failed read the caller sees zeros and not an older
// result. A null entity counts as a failed read, which lets callers pass a lookup result without
// testing it.
bool sbeRead(RtEntity *entity, RtNat32 variable, RtData *value) {
    *value = RtData{};
    return entity && !RI_STATUS_FAILED(RiEntityGetVariable(entity, variable, value));
}

// The word goes through u.n32 whatever the type says, so this helper fits only types held in that
// member, such as the enum, bitfield and 32-bit number its callers use.
RtStatus sbeWriteWord(RtEntity *entity, RtNat32 variable, RtType type, RtNat32 word) {
    RtData value{};
    value.type = type;
    value.u.n32 = word;
    return RiEntitySetVariable(entity, variable, &value);
}

void sbeCancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

// A missing control or a missing string leaves things as they are, so the control then keeps the
// text it already had.
void sbeSetText(WcWnd *dialog, int control, int message) {
    WcWnd *item = dialog->GetDlgItem(control);
    if (!item) return;
    WcString text;
    if (RI_STATUS_FAILED(RfGetNotifyResourceString(message, text))) return;
    item->SetWindowText((const char *)text);
}

void sbeEnable(WcWnd *dialog, int control, bool enable) {
    if (WcWnd *item = dialog->GetDlgItem(control)) item->EnableWindow(enable);
}

void sbeShow(WcWnd *dialog, int control, bool show) {
    if (WcWnd *item = dialog->GetDlgItem(control)) item->ShowWindow(show ? WN_SW_SHOW : WN_SW_HIDE);
}

void sbeCheck(WcWnd *dialog, int control, bool on) {
    if (WcWnd *item = dialog->GetDlgItem(control))
        item->SendMessage(WN_BM_SETCHECK, on ? WN_BST_CHECKED : WN_BST_UNCHECKED, 0);
}

// True only when the control exists and its rectangle could be had, in the dialog's coordinates.
// Layout relies on this when it calls GetDlgItem again without testing the result.
bool sbeRect(WcWnd *dialog, int control, WnRect *rect) {
    WcWnd *item = dialog->GetDlgItem(control);
    return item && RfChildRectInParent(dialog->m_hWnd, item->m_hWnd, rect);
}

// The widget of the editor's window when it is the basic editor's wrapper.
RcWidgetSceneryEditorBasic *sbeWrapperOf(WcWnd *window) {
    RcApplication *app = RfApp();
    return app ? dynamic_cast<RcWidgetSceneryEditorBasic *>(app->WidgetFromWinObject(window)) : nullptr;
}

// A reference to the material attached under the part; a reference that
// cannot be attached is destroyed again.
RtStatus sbeAttachReference(RtEntity *part, RtEntity *material) {
    RtEntity *reference = RiEntityCreateReference(nullptr, material);
    if (!reference) return SBE_REFUSED;
    const RtStatus status = RiEntitySetEntity(part, reference, nullptr, SBE_ATTACH);
    // Only this bit decides who owns the reference: when it is set the part did not take it and it
    // must be destroyed here, otherwise it stays with the part.
    if (status & 2) RiEntityDestroy(reference);
    return status;
}

// The shader-table index of the "auto axis" texture space, found by its
// name in the loaded table (0 when the table has none).
RtNat32 sbeAutoAxisIndex() {
    return RiShaderStringGetIndex((RtConstGString) "texture space", (RtConstGString) "auto axis", nullptr);
}

// Whether the texture space is an "auto axis" one.
bool sbeIsAutoAxis(RtEntity *space) {
    RtData index{};
    const RtNat32 autoAxis = sbeAutoAxisIndex();
    // The test for a nonzero autoAxis matters: when the table has no such entry the index is 0,
    // and a space whose own index reads 0 would otherwise pass as an auto axis one.
    return autoAxis && sbeRead(space, SBE_VAR_TEXSPACE_INDEX, &index) && index.u.n32 == autoAxis;
}

}   // namespace

// ------------------------------------------------------------- the drop zone

RcSEMatDropZone::RcSEMatDropZone(RcSceneryEditorBasic *owner) : RcBaseWindow(11), m_owner(owner) {}

RcSEMatDropZone::~RcSEMatDropZone() = default;

RtStatus RcSEMatDropZone::DZHDropEntity(RtEntity *entity, RtEntity *target, unsigned flags) {
    // The zone's window hands over its drag parent and the dropped entity.
    const RtStatus status = RcWidgetDropZone::DZHDropEntity(entity, target, flags);
    // Without an owner or a wrapper the base class's status is the answer; with a wrapper that
    // status is dropped and OnDropMaterial decides.
    RcWidgetSceneryEditorBasic *wrapper = m_owner ? sbeWrapperOf(m_owner) : nullptr;
    if (!wrapper) return status;
    sbeCancelRender();
    // m_part is the part readParts last gave this zone through SetPart, and it is null when the
    // scenery has no part of that kind. The dropped entity arrives in target, not in entity.
    const RtStatus answer = wrapper->OnDropMaterial(m_part, target, flags);
    if (answer == 0) {
        // Refresh comes before the preview message, so the group's material, image and name are
        // already read again when the parent reacts.
        m_owner->Refresh();
        if (m_window) RfSendGenMsgToParent(m_window, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    }
    return answer;
}

// ------------------------------------------------------------ the editor

WC_BEGIN_MESSAGE_MAP(RcSceneryEditorBasic, RcDialog)
    WC_ON_CONTROL(WN_BN_CLICKED, 50000, OnBaseCheck)
    WC_ON_CONTROL(WN_BN_CLICKED, 50003, OnSidesCheck)
    WC_ON_CONTROL(WN_BN_CLICKED, 50011, OnTopCheck)
    WC_ON_CONTROL(WN_BN_CLICKED, 50002, OnBaseMaterial)
    WC_ON_CONTROL(WN_BN_CLICKED, 50007, OnSidesMaterial)
    WC_ON_CONTROL(WN_BN_CLICKED, 50013, OnTopMaterial)
    WC_ON_MESSAGE(WN_WM_SIZE, OnBasicSize)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnBasicDestroy)
WC_END_MESSAGE_MAP()

RcSceneryEditorBasic::RcSceneryEditorBasic() {
    // The private material is for display: showImages and showNames use it for an enabled part
    // that has no material of its own, and it is not attached to a part. The editor owns it and
    // destroys it in the destructor.
    RcResourceGuard guard;
    WcString name;
    if (RI_STATUS_FAILED(RfGetNotifyResourceString(SBE_PRIVATE_NAME, name))) name = "Material";
    if (RtMaterial *material = RiMaterialCreate())
        m_privateMaterial = RiEntityCreateMaterial((RtConstGString)(const char *)name, material);
    // showImages reads the thumbnail variable of this entity later, and falls back to a stock
    // bitmap when that yields no image.
    if (m_privateMaterial) RiEntityAction(m_privateMaterial, SBE_ACTION_THUMBNAIL);
}

RcSceneryEditorBasic::~RcSceneryEditorBasic() {
    for (Group &g : m_groups) {
        // The zones are widgets without auto-delete: they are this editor's
        // to delete, whether their windows went already or not.
        delete g.zone;
        g.zone = nullptr;
        delete g.thumb;
        g.thumb = nullptr;
        // The button object was only attached to a control that belongs to the dialog, so it must
        // let go of the handle before it is deleted. After OnBasicDestroy it has been detached
        // already.
        if (g.button) g.button->Detach();
        delete g.button;
        g.button = nullptr;
        delete g.image;
        g.image = nullptr;
    }
    delete m_scaleThumb;
    m_scaleThumb = nullptr;
    // This gives back the list that readParts got from RiEntityGetChildren. The parts named in it
    // belong to the scenery and are not destroyed here.
    if (m_parts) RiEntityRefDestroy(m_parts);
    m_parts = nullptr;
    if (m_privateMaterial) RiEntityDestroy(m_privateMaterial);
    m_privateMaterial = nullptr;
}

// No editor is allocated without a widget to hold it; RfCreateDialogEditor then receives null. The
// style and the last argument are not used.
RtStatus RfCreateSceneryEditorBasic(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return RfCreateDialogEditor(widget, widget ? new RcSceneryEditorBasic : nullptr, RC_SCENERYBASIC_TEMPLATE,
                                parent, name);
}

// Null for a control number that is no thumb wheel, and also for a wheel whose window could not be
// created.
RcThumbEdit *RcSceneryEditorBasic::Thumb(uint32_t controlId) const {
    if (controlId == RC_SCENERYBASIC_SCALE_THUMB) return m_scaleThumb;
    for (int i = 0; i < 3; ++i)
        if ((uint32_t)SBE_GROUPS[i].thumb == controlId) return m_groups[i].thumb;
    return nullptr;
}

// The order counts: the thumbs and drop zones have to exist before showOptionalControls and
// Refresh, because those show, enable and fill them.
bool RcSceneryEditorBasic::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    RcResourceGuard guard;
    // The qualified call goes straight to the base version and passes by this class's own
    // RFM_ModifyStyle, which could start a Layout before the thumbs and zones are made.
    RcMsgMap::RFM_ModifyStyle(0, SBE_STYLE_AUTO_RESIZE);
    for (const SbeGroupControls &c : SBE_GROUPS) {
        sbeSetText(this, c.frame, c.frameText);
        sbeSetText(this, c.check, c.checkText);
        sbeSetText(this, c.name, c.nameText);
        sbeSetText(this, c.label, c.labelText);
        sbeSetText(this, c.button, c.buttonText);
    }
    // Both scale labels carry the same text because they stand for one another:
    // showOptionalControls shows one and hides the other, depending on whether the top is edited.
    sbeSetText(this, RC_SCENERYBASIC_SCALE_LABEL, 9512);
    sbeSetText(this, RC_SCENERYBASIC_SCALE_LABEL_TOP, 9512);

    RcApplication *app = RfApp();
    const int live = app ? app->GetMetrics(2) : 0;
    // Returns null when the window cannot be created, so the thumb pointers may stay null and
    // their users test for it. The wheel starts with an empty rectangle; Layout gives it the size
    // of its bitmap and its place.
    auto makeThumb = [&](int id) -> RcThumbEdit * {
        auto *thumb = new RcThumbEdit(live);
        if (!thumb) return nullptr;
        if (!thumb->Create("Button", "thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW,
                           WnRect{0, 0, 0, 0}, this, (uint32_t)id)) {
            delete thumb;
            return nullptr;
        }
        thumb->Initialise();
        thumb->SetSubRange(0.005, 10.0);
        return thumb;
    };
    for (int i = 0; i < 3; ++i) m_groups[i].thumb = makeThumb(SBE_GROUPS[i].thumb);
    m_scaleThumb = makeThumb(RC_SCENERYBASIC_SCALE_THUMB);
    makeDropZones();
    showOptionalControls();
    for (int control : SBE_TOOLTIP_CONTROLS)
        if (WcWnd *item = GetDlgItem(control)) m_toolTip.ToolTipAddTool(item, RfGetWidgetHelpString(SBE_KIND, control));
    Refresh();
    return focus;
}

void RcSceneryEditorBasic::makeDropZones() {
    RtInt32 type = (RtInt32)SBE_TYPE_MATERIAL;
    RtEntityMask mask = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, &type);
    for (int i = 0; i < 3; ++i) {
        Group &g = m_groups[i];
        const SbeGroupControls &c = SBE_GROUPS[i];
        WcWnd *item = GetDlgItem(c.button);
        if (item && !g.button) {
            g.button = new WcWnd;
            // The item may be known to the class framework by a permanent
            // object already; then that one is used through the dialog.
            if (g.button && !g.button->Attach(item->m_hWnd)) {
                delete g.button;
                g.button = nullptr;
            }
        }
        auto *zone = new RcSEMatDropZone(this);
        if (!zone) continue;
        if (RI_STATUS_FAILED(zone->Create(this, "", SBE_ZONE_STYLE)) || !zone->GetWindow()) {
            RcApplication *app = RfApp();
            // After a failed Create the application may or may not know the zone already. If it
            // does, the application has to destroy it; if not, it is deleted directly. Doing both
            // would free it twice.
            if (app && app->IsWidgetValid(zone)) app->DestroyWidget(zone);
            else delete zone;
            continue;
        }
        g.zone = zone;
        // The zone stands for the attached button object, or for the dialog's own item when
        // attaching was not possible.
        zone->SetDZWindow(g.button ? g.button : item);
        zone->SetToolTipText(RfGetWidgetHelpString(SBE_KIND, c.button));
        zone->SetDZEntityFilter(&mask);
        // The zone starts with no area and so catches no drops until Layout lays it over its
        // button.
        zone->MoveWindow(0, 0, 0, 0, 1);
    }
}

// The editor accepts a scenery or a scene around one. For a scene the scenery child is used, and
// for any other type the result is null, which callers take as nothing to edit.
RtEntity *RcSceneryEditorBasic::sceneryOf(RtEntity *entity) const {
    if (!entity) return nullptr;
    if (RiEntityIsType(entity, SBE_TYPE_SCENERY)) return entity;
    if (RiEntityIsType(entity, SBE_TYPE_SCENE)) return RfEntityGetChildOfType(entity, SBE_TYPE_SCENERY);
    return nullptr;
}

void RcSceneryEditorBasic::enableAll(bool enable) {
    for (int control : SBE_ALL_CONTROLS) sbeEnable(this, control, enable);
    // The zones are windows of their own and not in SBE_ALL_CONTROLS, so they are switched here.
    // Otherwise a greyed editor would still take drops.
    for (Group &g : m_groups)
        if (g.zone && g.zone->GetWindow()) g.zone->GetWindow()->EnableWindow(enable);
}

// Rebuilds the link between the groups and the scenery's child entities. It does not touch
// g.enabled, which Refresh derives from the part flags afterwards.
void RcSceneryEditorBasic::readParts() {
    if (m_parts) RiEntityRefDestroy(m_parts);
    m_parts = nullptr;
    // Nothing of the previous list survives: a part that went must not be
    // written through a group.
    for (Group &g : m_groups) {
        g.part = g.material = g.space = nullptr;
        if (g.zone) g.zone->SetPart(nullptr);
    }
    // With no scenery the call is a plain reset, and RFM_RemoveEntity uses it that way.
    if (!m_scenery) return;
    RiEntityGetChildren(m_scenery, RI_ENTITY_MASK_ENTITIES, 0, &m_parts);
    for (RtEntityRef *n = m_parts; n; n = n->next) {
        RtData kind{};
        if (!sbeRead(n->entity, SBE_VAR_PART_KIND, &kind)) continue;
        for (int i = 0; i < 3; ++i) {
            // Kinds 2, 3 and 4 select groups 0, 1 and 2; children of another kind belong to no
            // group. If two children share a kind, the later one in the list replaces the earlier.
            if (SBE_GROUPS[i].kind != kind.u.n32) continue;
            Group &g = m_groups[i];
            g.part = n->entity;
            g.material = RfEntityGetChildOfType(n->entity, SBE_TYPE_MATERIAL);
            g.space = RfEntityGetChildOfType(n->entity, SBE_TYPE_TEXSPACE);
            if (g.zone) g.zone->SetPart(n->entity);
        }
    }
}

// Brings the whole dialog in line with the entity: it enables everything, reads the parts, then
// takes back what does not apply. The later steps depend on the earlier ones, since images, names
// and enabling use the material, space and enabled state that were just read.
void RcSceneryEditorBasic::Refresh() {
    RcResourceGuard guard;
    if (!m_hWnd) return;
    m_scenery = sceneryOf(m_entity);
    // With nothing to edit the controls are only greyed; their texts and images stay as last
    // shown, and the part list is not read again.
    if (!IsActive() || !m_entity || !m_scenery) {
        enableAll(false);
        return;
    }
    // The base of a scenery edited here is fixed; the word is written only
    // when the bit is missing and the scenery may be written.
    RtData flags{};
    if (sbeRead(m_scenery, SBE_VAR_FLAGS, &flags) && !(flags.u.n32 & SBE_BASE_FIXED) &&
        RfEntityHaveWriteAccess(m_scenery)) {
        sbeCancelRender();
        // The other flags are kept: a word of 0x3 is written back as 0x1003.
        sbeWriteWord(m_scenery, SBE_VAR_FLAGS, RI_TYPE_BITFIELD, (flags.u.n32 | SBE_BASE_FIXED) & SBE_WHOLE_WORD);
    }
    enableAll(true);
    for (const SbeGroupControls &c : SBE_GROUPS) {
        // Labels and wheels start disabled and come back below only for a group whose material
        // uses a texture space.
        sbeEnable(this, c.label, false);
        sbeEnable(this, c.thumb, false);
    }

    readParts();
    for (int i = 0; i < 3; ++i) {
        Group &g = m_groups[i];
        // A missing part leaves its check box as it was, but counts as not enabled when the scale
        // wheel is decided further down.
        if (!g.part) {
            g.enabled = 0;
            continue;
        }
        RtData word{};
        // The stored bit means left out, so the check box shows its inverse: word 0x0 gives
        // enabled 1, word 0x1 gives 0. A word that cannot be read also counts as not enabled.
        g.enabled = sbeRead(g.part, SBE_VAR_PART_FLAGS, &word) && !(word.u.n32 & SBE_LEFT_OUT) ? 1 : 0;
        sbeCheck(this, SBE_GROUPS[i].check, g.enabled != 0);
    }
    // This must follow readParts, which finds the spaces already there; running it earlier would
    // work on the previous scenery's groups.
    ensureTextureSpaces();
    showImages();
    showNames();
    for (int i = 0; i < 3; ++i) {
        // Only the part's own material counts here. A part that merely shows the private material
        // has nothing whose texture scale could be set.
        const bool uses = m_groups[i].material && RfEntityMaterialUsesTextureSpace(m_groups[i].material);
        sbeEnable(this, SBE_GROUPS[i].label, uses);
        sbeEnable(this, SBE_GROUPS[i].thumb, uses);
    }

    RtData type{};
    // If the type cannot be read, m_type keeps its last value and the branches below go by that.
    if (sbeRead(m_scenery, SBE_VAR_TYPE, &type)) m_type = type.u.n32;
    // For type 1 no part counts as enabled, so the first check box clicked switches its part on in
    // onPartCheck, which also turns the scenery into type 2.
    if (m_type == 1) {
        for (Group &g : m_groups) g.enabled = 0;
        sbeEnable(this, RC_SCENERYBASIC_SCALE_THUMB, false);
        sbeEnable(this, RC_SCENERYBASIC_SCALE_LABEL_TOP, false);
        m_warnedFor = nullptr;
    } else if (m_type == 2) {
        // A box with its three parts left out has nothing to scale.
        if (!m_groups[0].enabled && !m_groups[1].enabled && !m_groups[2].enabled) {
            sbeEnable(this, RC_SCENERYBASIC_SCALE_THUMB, false);
            sbeEnable(this, RC_SCENERYBASIC_SCALE_LABEL_TOP, false);
        }
        // Clearing this lets the warning appear again if the same scenery later changes to a type
        // this editor does not handle.
        m_warnedFor = nullptr;
    } else {
        // For any other type only the overall scale stays usable, as it works on the scenery
        // itself and needs no parts.
        enableAll(false);
        sbeEnable(this, RC_SCENERYBASIC_SCALE_THUMB, true);
        sbeEnable(this, RC_SCENERYBASIC_SCALE_LABEL_TOP, true);
        // Once per scenery: a refresh follows every change notice, and a
        // warning on each would stack up boxes.
        if (m_warnedFor != m_scenery) {
            // Set before the box opens, so that a refresh arriving while the box is still up does
            // not open a second one.
            m_warnedFor = m_scenery;
            WcString text, caption;
            RfGetNotifyResourceString(SBE_WARNING_TEXT, text);
            RfGetNotifyResourceString(SBE_WARNING_CAPTION, caption);
            RfMessageBox(m_hWnd, (const char *)text, (const char *)caption,
                         (uint32_t)WN_MB_OK | (uint32_t)WN_MB_ICONWARNING | SBE_MB_TOPMOST, 0);
        }
        return;
    }
    // This comes last so that it overrides the enabling done above. It asks about the edited
    // entity, which may be the scene, and wants the bit 2 in the answer, not just any nonzero
    // value.
    if (!(RfEntityHaveWriteAccess(m_entity) & 2)) enableAll(false);
}

void RcSceneryEditorBasic::showImages() {
    for (int i = 0; i < 3; ++i) {
        Group &g = m_groups[i];
        WcWnd *button = GetDlgItem(SBE_GROUPS[i].button);
        if (!button) continue;
        // The part's own material wins even when the part is left out. The private material stands
        // in only for an enabled part, and a left-out part without a material shows no image.
        RtEntity *shown = g.material ? g.material : (g.enabled ? m_privateMaterial : nullptr);
        WnBitmap handle = nullptr;
        if (shown) {
            if (!g.image) g.image = new WcBitmap;
            if (g.image) {
                // The bitmap object is kept between refreshes, so its old handle must be released
                // before a new image is loaded into it.
                g.image->DeleteObject();
                RtData value{};
                bool made = sbeRead(shown, SBE_VAR_THUMBNAIL, &value) && value.u.ptr &&
                            !RI_STATUS_FAILED(RfImageToBitmap(static_cast<RtImage *>(value.u.ptr), SBE_IMAGE_SIZE,
                                                              SBE_IMAGE_SIZE, this, 0, g.image));
                // Reached when the entity has no thumbnail or it could not be converted; if this
                // bitmap fails too, the handle stays null.
                if (!made) made = g.image->LoadBitmap(SBE_NO_THUMBNAIL_BITMAP);
                if (made) handle = (WnBitmap)g.image->GetSafeHandle();
            }
        }
        // A null handle is sent on purpose, because it takes the previous image off the button.
        button->SendMessage(WN_BM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)handle);
    }
}

void RcSceneryEditorBasic::showNames() {
    for (int i = 0; i < 3; ++i) {
        Group &g = m_groups[i];
        // A part that is not enabled keeps the name text it already shows.
        if (!g.enabled) continue;
        RtEntity *named = g.material ? g.material : m_privateMaterial;
        RtData name{};
        if (!sbeRead(named, SBE_VAR_NAME, &name) || !name.u.str) continue;
        if (WcWnd *item = GetDlgItem(SBE_GROUPS[i].name)) item->SetWindowText(name.u.str);
        // The name that the read handed out is given back after its last use. An empty result has
        // already left the loop round above, so nothing null gets here.
        RiGStringDestroy((RtGString)name.u.str);
    }
}

void RcSceneryEditorBasic::ensureTextureSpaces() {
    // The base decides for the whole scenery: once it has a texture space, or when there is no
    // base part, no spaces are added to the sides or the top either.
    if (!m_groups[0].part || m_groups[0].space) return;
    for (Group &g : m_groups) {
        if (!g.part || g.space) continue;
        RtShader *shader = RiShaderCreateByIndex(SBE_CLASS_TEXSPACE, sbeAutoAxisIndex());
        if (!shader) continue;
        RtEntity *space = RiEntityCreateTextureSpace(nullptr, shader);
        if (!space) {
            // Until a texture space takes the shader it is still owned here, so a failed creation
            // has to destroy it.
            RiShaderDestroy(shader);
            continue;
        }
        // The pending bit is raised just before the attach and taken down right after it. These
        // two writes carry a top bit and the pending bit alone, not the part's current word, so
        // they must not be masked with SBE_WHOLE_WORD.
        sbeWriteWord(g.part, SBE_VAR_PART_FLAGS, RI_TYPE_BITFIELD, SBE_ADD_BITS | SBE_TEXSPACE_PENDING);
        const RtStatus status = RiEntitySetEntity(g.part, space, nullptr, SBE_ATTACH);
        sbeWriteWord(g.part, SBE_VAR_PART_FLAGS, RI_TYPE_BITFIELD, SBE_REMOVE_BITS | SBE_TEXSPACE_PENDING);
        // A refused space is destroyed and g.space stays null. An accepted one is noted at once,
        // so applyDelta can use it without another readParts.
        if (status & 2) RiEntityDestroy(space);
        else g.space = space;
    }
}

// A remembered space is one for which the user answered no in offerAutoAxis. Forgetting it makes
// the question possible again at the next press on its wheel.
void RcSceneryEditorBasic::forgetRemembered() {
    for (Group &g : m_groups) g.remembered = nullptr;
}

// ------------------------------------------------------------ commands

void RcSceneryEditorBasic::OnBaseCheck() { onPartCheck(RC_SCENERYBASIC_BASE); }
void RcSceneryEditorBasic::OnSidesCheck() { onPartCheck(RC_SCENERYBASIC_SIDES); }
void RcSceneryEditorBasic::OnTopCheck() { onPartCheck(RC_SCENERYBASIC_TOP); }
void RcSceneryEditorBasic::OnBaseMaterial() { onMaterialButton(RC_SCENERYBASIC_BASE); }
void RcSceneryEditorBasic::OnSidesMaterial() { onMaterialButton(RC_SCENERYBASIC_SIDES); }
void RcSceneryEditorBasic::OnTopMaterial() { onMaterialButton(RC_SCENERYBASIC_TOP); }

// Handles a click on a part's check box by changing the part's flags and letting Refresh set the
// box from them. g.enabled still holds the state before the click, so it tells which way to
// switch.
void RcSceneryEditorBasic::onPartCheck(int group) {
    RcResourceGuard guard;
    m_scenery = sceneryOf(m_entity);
    if (!m_scenery) return;
    sbeCancelRender();
    RtData type{};
    if (sbeRead(m_scenery, SBE_VAR_TYPE, &type)) m_type = type.u.n32;
    if (m_type != 2) {
        // The scenery becomes a box holding only the clicked part.
        if (!RI_STATUS_FAILED(sbeWriteWord(m_scenery, SBE_VAR_TYPE, RI_TYPE_ENUM, 2))) m_type = 2;
        const int enabled[3] = {m_groups[0].enabled, m_groups[1].enabled, m_groups[2].enabled};
        // The list is read again after the type was written, so that the loop below walks the
        // children the scenery has now.
        readParts();
        for (int i = 0; i < 3; ++i) m_groups[i].enabled = enabled[i];
        for (RtEntityRef *n = m_parts; n; n = n->next) {
            RtData kind{};
            if (sbeRead(n->entity, SBE_VAR_PART_KIND, &kind) && kind.u.n32 == SBE_GROUPS[group].kind) continue;
            // The whole word becomes just the left-out bit. Clicking the sides of a type 1 scenery
            // thus leaves out the parts of kinds 2 and 4, and the code after this block switches
            // kind 3 on.
            sbeWriteWord(n->entity, SBE_VAR_PART_FLAGS, RI_TYPE_BITFIELD, SBE_LEFT_OUT);
        }
        for (int i = 0; i < 3; ++i)
            if (i != group) m_groups[i].enabled = 0;
    }
    Group &g = m_groups[group];
    RtData word{};
    if (g.part && sbeRead(g.part, SBE_VAR_PART_FLAGS, &word)) {
        // A toggle of one bit: an enabled part with word 0x4 becomes 0x5, and a left-out part with
        // 0x5 goes back to 0x4.
        const RtBitfield value = g.enabled ? word.u.n32 | SBE_LEFT_OUT : word.u.n32 & ~SBE_LEFT_OUT;
        sbeWriteWord(g.part, SBE_VAR_PART_FLAGS, RI_TYPE_BITFIELD, value & SBE_WHOLE_WORD);
        // While this is set, RFM_EntityChanged skips its Refresh, so the two notices below do not
        // rebuild the dialog in the middle of this change; the single Refresh after the block does
        // it.
        m_selfChange = 1;
        if (RcApplication *app = RfApp()) {
            app->EntityChanged(m_entity, SBE_CHANGE_ENTITY);
            app->EntityChanged(g.part, SBE_CHANGE_PART);
        }
        m_selfChange = 0;
    }
    Refresh();
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

void RcSceneryEditorBasic::onMaterialButton(int group) {
    RcResourceGuard guard;
    RcWidgetSceneryEditorBasic *wrapper = sbeWrapperOf(this);
    // Starts nonzero, so only a picker that sets it to 0 counts as having chosen. One that leaves
    // it alone has its result thrown away below.
    uint32_t handled = 2;
    RtEntity *material = nullptr;
    if (wrapper) {
        switch (group) {
        case RC_SCENERYBASIC_BASE: material = wrapper->OnPickBaseMaterial(&handled); break;
        case RC_SCENERYBASIC_SIDES: material = wrapper->OnPickSidesMaterial(&handled); break;
        default: material = wrapper->OnPickTopMaterial(&handled); break;
        }
    }
    // The framework's session picker is not part of this library: without
    // a wrapper that picks, nothing is chosen.
    if (!wrapper || handled != 0) material = nullptr;
    Group &g = m_groups[group];
    if (!material || !g.part) return;
    sbeCancelRender();
    // The part gets a reference, not the material itself, so the picked material can stay where it
    // is and serve several parts.
    sbeAttachReference(g.part, material);
    Refresh();
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

// ------------------------------------------------------------ thumb drags

RtStatus RcSceneryEditorBasic::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    // The thumb wheels report here: a is the mouse message, b the wheel and c the report. The two
    // pointers travel as message values and must still be valid during the call.
    if (id != RC_THUMB_MSG_MOUSE) return SBE_REFUSED;
    return onThumb((uint32_t)a, reinterpret_cast<RcThumbEdit *>(b), reinterpret_cast<const RcThumbReport *>(c));
}

// Runs one drag from press to release. The press stores position, step and wheel; each move or
// release then applies only the distance since the last report, and the release closes with a
// notice that is not marked as dragging.
RtStatus RcSceneryEditorBasic::onThumb(uint32_t mouse, RcThumbEdit *control, const RcThumbReport *report) {
    RcResourceGuard guard;
    if (!report) return SBE_REFUSED;
    double delta = 0.0;
    if (mouse == WN_WM_LBUTTONDOWN) {
        m_dragging = 1;
        m_dragControl = control;
        m_lastX = report->x;
        // The step is taken once at the press and holds for the whole drag. applyDelta also uses
        // it as the smallest value to fall back on.
        m_dragStep = report->step.u.d;
        m_changed = 0;
        const uint32_t id = control && control->m_hWnd ? (uint32_t)control->GetDlgCtrlID() : 0;
        // The scale wheel's number matches no group, nor does 0 for a wheel without a window, so
        // the question comes only for the texture wheels.
        for (int i = 0; i < 3; ++i)
            if ((uint32_t)SBE_GROUPS[i].thumb == id) offerAutoAxis(i);
        return 0;
    }
    if ((mouse != WN_WM_MOUSEMOVE && mouse != WN_WM_LBUTTONUP) || !m_dragging) return 0;
    // With the last x at 100, a report at 104 and a step of 0.01 the delta is 0.04. m_lastX must
    // move along, or the same distance would be added again with each report.
    delta = (report->x - m_lastX) * m_dragStep;
    m_lastX = report->x;
    if (mouse == WN_WM_LBUTTONUP) m_dragging = 0;
    if (delta != 0.0) {
        m_changed = 1;
        sbeCancelRender();
        // The wheel stored at the press is used, not the one in this message, so a drag stays with
        // the wheel it began on.
        const uint32_t id = m_dragControl && m_dragControl->m_hWnd ? (uint32_t)m_dragControl->GetDlgCtrlID() : 0;
        applyDelta(id, delta);
        notifyChange(mouse == WN_WM_MOUSEMOVE);
    } else if (mouse == WN_WM_LBUTTONUP && m_changed) {
        notifyChange(0);
    }
    return 0;
}

// applyDelta changes the scale of auto axis spaces only, so the user is asked at the press whether
// another kind should be converted. There is no question without a space, for one already refused,
// or for one that is auto axis.
void RcSceneryEditorBasic::offerAutoAxis(int group) {
    Group &g = m_groups[group];
    if (!g.space || g.space == g.remembered || sbeIsAutoAxis(g.space)) return;
    WcString text, caption;
    RfGetNotifyResourceString(SBE_QUESTION_TEXT, text);
    RfGetNotifyResourceString(SBE_QUESTION_CAPTION, caption);
    const int answer = RfMessageBox(m_hWnd, (const char *)text, (const char *)caption,
                                    (uint32_t)WN_MB_YESNO | (uint32_t)WN_MB_ICONQUESTION | SBE_MB_TOPMOST, 0);
    if (answer == WN_IDYES) {
        sbeCancelRender();
        // The space entity stays and only its shader index changes, so g.space remains the right
        // pointer for the drag that follows.
        sbeWriteWord(g.space, SBE_VAR_TEXSPACE_INDEX, RI_TYPE_NAT32, sbeAutoAxisIndex());
    } else {
        // The refusal holds until forgetRemembered runs, which RFM_SetEntity and RFM_EntityChanged
        // both call.
        g.remembered = g.space;
    }
}

// Finds the target by control number: the scale wheel changes the scenery's scale vector, a
// texture wheel the scale argument of its group's space. An unknown number, such as 0, changes
// nothing.
void RcSceneryEditorBasic::applyDelta(uint32_t controlId, double delta) {
    m_scenery = sceneryOf(m_entity);
    if (!m_scenery) return;
    if (controlId == RC_SCENERYBASIC_SCALE_THUMB) {
        RtData scale{};
        if (!sbeRead(m_scenery, SBE_VAR_SCALE, &scale)) return;
        RtData value{};
        value.type = RI_TYPE_DOUBLEVECTOR;
        for (int i = 0; i < 3; ++i) {
            // The same amount is added to each axis, so proportions are not kept: (1, 2, 3) with a
            // delta of 0.04 becomes (1.04, 2.04, 3.04).
            value.u.dv[i] = scale.u.dv[i] + delta;
            // An axis that would go negative restarts at one step: 0.02 with a delta of -0.05
            // gives -0.03, which becomes 0.01 for a step of 0.01. Exactly 0 is let through.
            if (value.u.dv[i] < 0.0) value.u.dv[i] = m_dragStep;
        }
        RiEntitySetVariable(m_scenery, SBE_VAR_SCALE, &value);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if ((uint32_t)SBE_GROUPS[i].thumb != controlId) continue;
        RtEntity *space = m_groups[i].space;
        // A texture space of another kind has no scale of this meaning.
        if (!space || !sbeIsAutoAxis(space)) return;
        // With a third name the lookup gives the index of the argument "scale" within the shader,
        // unlike sbeAutoAxisIndex, which asks for the shader itself.
        const RtNat32 index = RiShaderStringGetIndex((RtConstGString) "texture space", (RtConstGString) "auto axis",
                                                     (RtConstGString) "scale");
        RtData current{};
        if (RI_STATUS_FAILED(RiEntityAction(space, SBE_ACTION_GET_ARG, index, SBE_ARG_VALUE, &current))) return;
        double v = current.u.d + delta;
        const bool sides = i == RC_SCENERYBASIC_SIDES;
        // The sides may not reach 0 while the base and the top may. With a step of 0.01, a result
        // of exactly 0 becomes 0.01 for the sides and stays 0 for the others.
        if (sides ? v <= 0.0 : v < 0.0) v = m_dragStep;
        RtData value{};
        value.type = RI_TYPE_FLOAT;
        value.u.d = v;
        RiEntityAction(space, SBE_ACTION_SET_ARG, index, &value);
        return;
    }
}

// m_selfChange surrounds only the entity notice, so an RFM_EntityChanged that comes back during
// the send does not refresh the dialog at each mouse move. The preview message tells the parent
// whether the drag still goes on.
void RcSceneryEditorBasic::notifyChange(int dragging) {
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_entity, SBE_CHANGE_ENTITY, 0, 0);
    m_selfChange = 0;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, dragging ? 1 : 0, 0, 0, 0);
}

// ------------------------------------------------------------ layout

void RcSceneryEditorBasic::showOptionalControls() {
    const bool top = m_topEditing != 0;
    const SbeGroupControls &c = SBE_GROUPS[RC_SCENERYBASIC_TOP];
    for (int control : {c.frame, c.check, c.name, c.label, c.button, c.thumb}) sbeShow(this, control, top);
    sbeShow(this, RC_SCENERYBASIC_SCALE_LABEL, !top);
    sbeShow(this, RC_SCENERYBASIC_SCALE_LABEL_TOP, top);
    sbeShow(this, RC_SCENERYBASIC_SCALE_THUMB, true);
}

// Spreads the controls over the available width. Tops and heights come from the current rectangles
// and only the horizontal values are computed, so repeated calls do not shift the rows.
RtStatus RcSceneryEditorBasic::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd || !m_autoResizable) return SBE_NO_LAYOUT;
    WcWnd *parent = GetParent();
    if (!parent || !GetDlgItem(RC_SCENERYBASIC_SIDES_NAME)) return SBE_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(0) : 3, m1 = app ? app->GetMetrics(1) : 3;
    WnRect reference{};
    // During a size message the dialog already has its new size and measures itself. Otherwise it
    // first fits itself into the parent with a margin; that move can bring a size message and a
    // nested Layout, after which this call places the controls again.
    if (m_sizing) {
        GetClientRect(&reference);
    } else {
        parent->GetClientRect(&reference);
        MoveWindow(m0, m1, reference.right - reference.left - 2 * m0, reference.bottom - reference.top - 2 * m1,
                   true);
    }
    // The margins in numbers: a reference 300 wide and m0 of 3 give W = 294. A button 60 wide then
    // starts at 294 - 60 - 9 = 225, and the texts beside it end at 219.
    const int W = reference.right - reference.left - 2 * m0;
    const bool top = m_topEditing != 0;
    for (int i = 0; i < 3; ++i) {
        const SbeGroupControls &c = SBE_GROUPS[i];
        const bool shown = i != RC_SCENERYBASIC_TOP || top;
        WnRect r{};
        if (sbeRect(this, c.frame, &r)) GetDlgItem(c.frame)->MoveWindow(m0, r.top, W - 2 * m0, r.bottom - r.top, true);
        WnRect b{};
        int buttonX = W - 3 * m0;
        if (sbeRect(this, c.button, &b)) {
            const int bw = b.right - b.left, bh = b.bottom - b.top;
            buttonX = W - bw - 3 * m0;
            GetDlgItem(c.button)->MoveWindow(buttonX, b.top, bw, bh, true);
            if (Group &g = m_groups[i]; g.zone && g.zone->GetWindow()) {
                // A zone covers its button only while drop zones are switched on and the group is
                // visible. Otherwise it shrinks to nothing, so a hidden top group takes no drops.
                if (m_dropZones && shown) g.zone->MoveWindow(buttonX, b.top, bw, bh, 1);
                else g.zone->MoveWindow(0, 0, 0, 0, 1);
            }
        }
        const int right = buttonX - 2 * m0;
        if (sbeRect(this, c.check, &r))
            GetDlgItem(c.check)->MoveWindow(3 * m0, r.top, right - 3 * m0, r.bottom - r.top, true);
        // The band is half the text width less a margin: with the numbers above, (219 - 21) / 2 -
        // 3 = 96. The label fills the first band and the wheel goes into the second.
        const int nameX = 7 * m0, band = (right - nameX) / 2 - m0;
        if (sbeRect(this, c.name, &r))
            GetDlgItem(c.name)->MoveWindow(nameX, r.top, right - nameX, r.bottom - r.top, true);
        if (sbeRect(this, c.label, &r)) {
            GetDlgItem(c.label)->MoveWindow(nameX, r.top, band, r.bottom - r.top, true);
            if (RcThumbEdit *thumb = m_groups[i].thumb) {
                WnRect t{};
                thumb->GetClientRect(&t);
                // The first call is there to give the wheel its bitmap's size, which can then be
                // measured; the second puts it in place.
                thumb->MoveAndSizeToBitmap(0, 0);
                thumb->GetClientRect(&t);
                const int tw = t.right - t.left, th = t.bottom - t.top;
                // The wheel is centred in its band: 40 wide in a band of 96, it starts 28 further
                // right, at 21 + 96 + 28 = 145. One wider than the band starts at the band's left
                // edge.
                const int x = nameX + band + (tw > band ? 0 : (band - tw) / 2);
                const int y = (r.top + r.bottom) / 2 - th / 2;
                thumb->MoveAndSizeToBitmap(x, y);
            }
        }
    }
    showOptionalControls();
    const int scaleLabel = top ? RC_SCENERYBASIC_SCALE_LABEL_TOP : RC_SCENERYBASIC_SCALE_LABEL;
    WnRect r{}, b{};
    if (sbeRect(this, scaleLabel, &r)) {
        // The scale row has no button of its own and borrows the width of the base's button, so
        // its label and wheel line up with the rows above.
        const int buttonW = sbeRect(this, RC_SCENERYBASIC_BASE_BUTTON, &b) ? b.right - b.left : 0;
        const int right = W - buttonW - 5 * m0, nameX = 7 * m0, band = (right - nameX) / 2 - m0;
        GetDlgItem(scaleLabel)->MoveWindow(nameX, r.top, band, r.bottom - r.top, true);
        if (m_scaleThumb) {
            m_scaleThumb->MoveAndSizeToBitmap(0, 0);
            WnRect t{};
            m_scaleThumb->GetClientRect(&t);
            const int tw = t.right - t.left, th = t.bottom - t.top;
            m_scaleThumb->MoveAndSizeToBitmap(nameX + band + (tw > band ? 0 : (band - tw) / 2),
                                              (r.top + r.bottom) / 2 - th / 2);
        }
    }
    RfFitChildrenToTextHeight(this, GetDlgItem(RC_SCENERYBASIC_BASE_TEXLABEL),
                              m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    // With neither move nor size allowed, what remains of the call is the order: a null
    // insert-after window puts the zone on top of its siblings, where it must be to catch drops
    // over the button.
    for (Group &g : m_groups)
        if (g.zone && g.zone->GetWindow())
            g.zone->GetWindow()->SetWindowPos(nullptr, 0, 0, 0, 0,
                                              WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOACTIVATE);
    Refresh();
    return 0;
}

WnResult RcSceneryEditorBasic::OnBasicSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    // m_sizing makes Layout measure the dialog instead of moving it. It also keeps a size message
    // that arrives during that Layout from starting another one.
    if (m_autoResizable && !m_sizing) {
        m_sizing = 1;
        Layout();
        m_sizing = 0;
    }
    return r;
}

WnResult RcSceneryEditorBasic::OnBasicDestroy(WnWParam wParam, WnLParam lParam) {
    // The attached buttons are the dialog's children: they let go of them
    // before the windows go.
    for (Group &g : m_groups)
        if (g.button) g.button->Detach();
    return OnDestroyMessage(wParam, lParam);
}

// ------------------------------------------------------ framework messages

RtStatus RcSceneryEditorBasic::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    // The entity already being edited is declined as well, so setting it again causes no refresh.
    if (!m_canSetEntity || !entity || entity == m_entity) return SBE_NOT_TAKEN;
    if (!RiEntityIsType(entity, SBE_TYPE_SCENERY) && !RiEntityIsType(entity, SBE_TYPE_SCENE)) return SBE_NOT_TAKEN;
    m_entity = entity;
    m_scenery = sceneryOf(entity);
    forgetRemembered();
    Refresh();
    return 0;
}

RtStatus RcSceneryEditorBasic::RFM_DeleteEntity(RtEntity *entity, const char *) {
    // A deletion is treated as a removal. The entity goes in as the second argument, since the
    // first one of RFM_RemoveEntity is not used.
    return RFM_RemoveEntity(nullptr, entity);
}

RtStatus RcSceneryEditorBasic::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    RcResourceGuard guard;
    if (!entity) return 0;
    // Both comparisons are made before the pointers are cleared; afterwards they could no longer
    // tell what was removed.
    const bool edited = entity == m_entity, scenery = entity == m_scenery;
    if (edited) {
        m_entity = nullptr;
        m_scenery = nullptr;
    } else if (scenery) {
        // The scene keeps being edited; its scenery is looked up again.
        m_scenery = nullptr;
    }
    if (edited || scenery) {
        // readParts with a null m_scenery drops the old part pointers. This cannot be left to
        // Refresh, which returns before its own readParts when no entity is left.
        readParts();
        Refresh();
    }
    return 0;
}

RtStatus RcSceneryEditorBasic::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    RcResourceGuard guard;
    const uint32_t low = code & 0xFFFu;
    // Only the low 12 bits of the code count, and only from 0x800 to 0xBFF: 0x12900 gives 0x900
    // and is handled, while 0xC00 is ignored.
    if (low < 0x800 || low > 0xBFF || !entity) return 0;
    const bool edited = entity == m_entity, scenery = entity == m_scenery;
    if (edited) m_entity = other;
    // When only the scenery was exchanged, m_entity still stands and Refresh finds the new scenery
    // through it.
    if (edited || scenery) Refresh();
    return 0;
}

RtStatus RcSceneryEditorBasic::RFM_EntityChanged(RtEntity *, uint32_t code) {
    forgetRemembered();
    // A code that holds only SBE_CHANGE_PART does not refresh. The editor's own notices do not
    // either, although the remembered refusals have been dropped by then.
    if ((code & (SBE_CHANGE_ENTITY | SBE_CHANGE_FLAG)) && !m_selfChange) Refresh();
    return 0;
}

// Takes two style bits for itself and passes both masks on to the base class unchanged. A bit
// named in both masks ends up set, because addMask decides.
RtStatus RcSceneryEditorBasic::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    bool layout = false;
    if ((removeMask | addMask) & SBE_STYLE_TOP) {
        m_topEditing = (addMask & SBE_STYLE_TOP) ? 1 : 0;
        layout = true;
    }
    if ((removeMask | addMask) & SBE_STYLE_ZONES) {
        m_dropZones = (addMask & SBE_STYLE_ZONES) ? 1 : 0;
        layout = true;
    }
    const RtStatus status = RcDialog::RFM_ModifyStyle(removeMask, addMask);
    if (layout && m_hWnd) {
        // Called on its own as well, because Layout returns early when the dialog is not
        // resizable, and the top controls must appear or vanish even then.
        showOptionalControls();
        Layout();
    }
    return status;
}

RtStatus RcSceneryEditorBasic::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    // The pointer argument carries a plain integer for the two step controls and is not to be
    // dereferenced there.
    const int code = (int)(intptr_t)value;
    if (controlId == SBE_CONTROL_TEXTURE_STEP) {
        for (Group &g : m_groups)
            if (g.thumb) g.thumb->SetResolution(code);
        return 0;
    }
    if (controlId == SBE_CONTROL_SCALE_STEP) {
        if (m_scaleThumb) m_scaleThumb->SetResolution(code);
        return 0;
    }
    return RcDialog::RFM_ModifyControl(controlId, value, flag);
}

RtStatus RcSceneryEditorBasic::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    // The font is only kept as a pointer for Layout and is not deleted by the editor, so its owner
    // has to keep it alive. Null is stored too, and Layout then fits the text without a font
    // handle.
    m_font = font;
    if (m_hWnd && font) RfSetWindowFont(this, font, 1);
    if (m_hWnd) Layout();
    return 0;
}

RtStatus RcSceneryEditorBasic::RFM_ParentNotify(uint32_t type) {
    // Type 0 makes the dialog fit itself to its parent again; other types go to the base class.
    if (type != 0) return RcDialog::RFM_ParentNotify(type);
    return Layout();
}
