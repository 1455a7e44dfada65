// rwsceneryparts.cpp - the parts page of the scenery editor (kind 54): a
// combo box of the scenery's parts, a check box that includes or leaves out
// the selected part, and a list of what is attached to it.

#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rwscenery.h"

namespace {

// The page keeps a list of the scenery's child entities in m_children and a position in it,
// m_selected, which is also the selection index of the combo box. Refresh places the controls,
// rebuilds list and combo box together and selects the first part; size, font and entity notices
// lead to it. OnCommand handles the user's side: it follows a new selection, or writes the
// left-out flag to the selected part and asks the parent for a new preview. CreateControls has to
// come first, as Refresh refuses to run without the controls.
constexpr RtStatus SPT_REFUSED = 0x40000002;
constexpr RtStatus SPT_NO_MEMORY = 0x40000006;
constexpr RtNat32 SPT_TYPE_SCENERY = 9;
constexpr RtNat32 SPT_VAR_NAME = 0x8001u, SPT_VAR_PART_FLAGS = 0xA0C001u;
// The flag says left out, the opposite of what the check box shows: a set bit means an unchecked
// box.
constexpr RtNat32 SPT_LEFT_OUT = 0x1u;
constexpr uint32_t SPT_CHANGE_REFRESH = 0x4000;
constexpr uint32_t SPT_COMBO_ID = 2000, SPT_CHECK_ID = 2001;
constexpr uint64_t SPT_LIST_STYLE = 0x261;
constexpr int SPT_TEXT_CHECK = 8508;

bool sptIsScenery(RtEntity *entity) { return entity && RiEntityIsType(entity, SPT_TYPE_SCENERY); }

bool sptExchangeCode(uint32_t code) {
    const uint32_t low = code & 0xFFF;
    return low >= 0x400 && low <= 0xBFF;
}

// Returns false for a null part or a failed read and leaves *flags as it was, so the result must
// be tested before the flags are used.
bool sptReadFlags(RtEntity *part, RtNat32 *flags) {
    RtData value{};
    if (!part || RiEntityGetVariable(part, SPT_VAR_PART_FLAGS, &value) != 0) return false;
    *flags = value.u.n32;
    return true;
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcSceneryParts, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnPartsSize)
WC_END_MESSAGE_MAP()

RcSceneryParts::RcSceneryParts() = default;

RcSceneryParts::~RcSceneryParts() {
    clearParts();
    delete m_list;
    m_list = nullptr;
    if (m_combo && m_combo->m_hWnd) m_combo->DestroyWindow();
    if (m_check && m_check->m_hWnd) m_check->DestroyWindow();
    delete m_combo;
    delete m_check;
    m_combo = nullptr;
    m_check = nullptr;
}

// Drops list and selection together, since a position means nothing without its list. It may be
// called when there is no list.
void RcSceneryParts::clearParts() {
    if (m_children) RiEntityRefDestroy(m_children);
    m_children = nullptr;
    m_selected = -1;
}

RtStatus RcSceneryParts::CreateControls() {
    RcResourceGuard guard;
    if (!m_hWnd) return SPT_REFUSED;
    if (m_combo) return 0;
    const WnRect empty{0, 0, 0, 0};
    m_combo = new RcComboBox(1);
    m_check = new WcButton;
    m_list = new RcWidgetListCtrl;
    if (!m_combo || !m_check || !m_list) return SPT_NO_MEMORY;
    WcString text;
    RfGetNotifyResourceString(SPT_TEXT_CHECK, text);
    if (!m_combo->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL | WN_WS_TABSTOP | WN_CBS_DROPDOWNLIST, empty, this,
                         SPT_COMBO_ID) ||
        !m_check->Create((const char *)text, WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_BS_AUTOCHECKBOX, empty,
                         this, SPT_CHECK_ID))
        return SPT_REFUSED;
    if (m_list->Create(this, "", SPT_LIST_STYLE) != 0 || !m_list->GetWindow()) return SPT_REFUSED;
    m_list->SetActive(1, 0);
    return 0;
}

// Counts along the list to position m_selected. With -1 or a position beyond the end no node
// matches and the result is null, which callers have to expect.
RtEntity *RcSceneryParts::SelectedPart() const {
    int i = 0;
    for (RtEntityRef *r = m_children; r; r = r->next, ++i)
        if (i == m_selected) return r->entity;
    return nullptr;
}

void RcSceneryParts::showPart() {
    RtEntity *part = SelectedPart();
    if (m_list && part) m_list->SetEntity(part, 1);
}

RtStatus RcSceneryParts::Refresh() {
    RcResourceGuard guard;
    if (!m_hWnd || !m_combo || !m_check) return SPT_REFUSED;
    const WnFont font = m_font ? (WnFont)m_font->GetSafeHandle() : nullptr;
    if (font) {
        m_combo->SendMessage(WN_WM_SETFONT, (WnWParam)font, 1);
        m_check->SendMessage(WN_WM_SETFONT, (WnWParam)font, 1);
        if (m_list) m_list->SetFont(m_font);
    }
    WnSize text{0, 0};
    RfGetTextExtent(this, font, "Some Text", &text);
    // The layout unit is one and a half text heights: text 16 high gives h = 24, so the check box
    // sits at y = 24 and the list begins at 48. The combo box gets 4 * h because the height of a
    // drop-down includes its opened list; closed, it shows one line.
    const int h = (int)(1.5 * text.cy);
    WnRect client{};
    GetClientRect(&client);
    const int W = client.right - client.left, H = client.bottom - client.top;
    m_combo->MoveWindow(0, 0, W - 2, 4 * h, true);
    m_check->MoveWindow(0, h, W - 2, h, true);
    if (m_list) m_list->MoveWindow(0, 2 * h, W - 2, H - 2 * h, 1);

    RtStatus status = 0;
    // Without a scenery only fonts and layout are applied. The handlers that let go of the scenery
    // therefore empty the combo box themselves.
    if (m_scenery) {
        m_combo->ResetContent();
        clearParts();
        RiEntityGetChildren(m_scenery, RI_ENTITY_MASK_ENTITIES, 0, &m_children);
        for (RtEntityRef *r = m_children; r; r = r->next) {
            RtData name{};
            const RtStatus read = RiEntityGetVariable(r->entity, SPT_VAR_NAME, &name);
            status |= read;
            if (read != 0) break;
            // A part without a name still adds an empty entry, so that a combo index and a
            // position in m_children keep meaning the same part.
            m_combo->AddString(name.u.ptr ? (const char *)name.u.ptr : "");
            if (name.u.ptr) RiGStringDestroy(name.u.ptr);
        }
        m_selected = m_children ? 0 : -1;
        m_combo->SetCurSel(m_selected);
        RtNat32 flags = 0;
        if (m_children) {
            if (sptReadFlags(m_children->entity, &flags)) m_leftOut = (flags & SPT_LEFT_OUT) ? 1 : 0;
            else status |= SPT_REFUSED;
            m_check->SetCheck(m_leftOut ? 0 : 1);
        }
    }
    m_combo->ShowWindow(WN_SW_SHOW);
    m_check->ShowWindow(WN_SW_SHOW);
    if (m_list) m_list->ShowWindow(1);
    Invalidate(true);
    showPart();
    return status;
}

bool RcSceneryParts::OnCommand(WnWParam wParam, WnLParam lParam) {
    const uint32_t code = WN_HIWORD(wParam);
    if (m_scenery && m_combo && m_check) {
        if (code == WN_CBN_SELCHANGE && WN_LOWORD(wParam) == SPT_COMBO_ID) {
            // GetCurSel gives -1 when nothing is selected. SelectedPart is then null, the flag
            // read fails and the check box keeps its state.
            m_selected = m_combo->GetCurSel();
            RtNat32 flags = 0;
            if (sptReadFlags(SelectedPart(), &flags)) {
                m_leftOut = (flags & SPT_LEFT_OUT) ? 1 : 0;
                m_check->SetCheck(m_leftOut ? 0 : 1);
            }
            showPart();
        } else if (code == WN_BN_CLICKED && WN_LOWORD(wParam) == SPT_CHECK_ID) {
            // The box has already toggled itself when this notice arrives. m_leftOut is flipped to
            // match, and SetCheck below puts the two in step.
            m_leftOut = m_leftOut ? 0 : 1;
            RtEntity *part = SelectedPart();
            RtNat32 flags = 0;
            if (part && sptReadFlags(part, &flags)) {
                RtData value{};
                value.type = RI_TYPE_BITFIELD;
                // The part's other flags are kept, apart from the top two bits, which are cleared:
                // 0x80000005 on a part that is included again is written as 0x00000004.
                value.u.n32 = (m_leftOut ? (flags | SPT_LEFT_OUT) : (flags & ~SPT_LEFT_OUT)) & 0x3FFFFFFFu;
                RiEntitySetVariable(part, SPT_VAR_PART_FLAGS, &value);
                RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
            }
            m_check->SetCheck(m_leftOut ? 0 : 1);
        }
    }
    return RcCWnd::OnCommand(wParam, lParam);
}

RtStatus RcSceneryParts::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    if (!sptIsScenery(entity)) return 0;
    m_scenery = entity;
    return Refresh();
}

RtStatus RcSceneryParts::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    if (m_font && m_hWnd) SendMessage(WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
    Refresh();
    return status;
}

RtStatus RcSceneryParts::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    if (sptExchangeCode(code) && entity && entity == m_scenery) {
        m_scenery = sptIsScenery(other) ? other : nullptr;
        if (!m_scenery) {
            clearParts();
            if (m_combo) m_combo->ResetContent();
        }
        Refresh();
    }
    return 0;
}

// The removed scenery's parts may be destroyed with it: their list and
// entries go, so that no selection reaches them afterwards.
RtStatus RcSceneryParts::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    if (entity && entity == m_scenery) {
        m_scenery = nullptr;
        clearParts();
        if (m_combo) m_combo->ResetContent();
        // Emptying the combo box does not reach the list control, and showPart skips a null part,
        // so the list is told separately to let go.
        if (m_list) m_list->SetEntity((RtEntity *)nullptr, 1);
        Refresh();
    }
    return 0;
}

RtStatus RcSceneryParts::RFM_EntityChanged(RtEntity *, uint32_t code) {
    // The entity is not looked at: a notice with the 0x4000 bit rebuilds the page whatever it
    // concerns, and the selection goes back to the first part.
    if (code & SPT_CHANGE_REFRESH) Refresh();
    return 0;
}

RtStatus RcSceneryParts::RFM_ParentNotify(uint32_t type) {
    if (type == 0) Refresh();
    return 0;
}

RtStatus RcSceneryParts::RFM_UpdateAddEntity(RtEntity *parent, RtEntity *entity) {
    const RtStatus status = RcMsgMap::RFM_UpdateAddEntity(parent, entity);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    return status;
}

WnResult RcSceneryParts::OnPartsSize(WnWParam wParam, WnLParam lParam) {
    const WnResult result = OnSizeMessage(wParam, lParam);
    Refresh();
    return result;
}
