// rwscenerycfg_opts.cpp - the scenery options page (kind 85): the scenery
// type and whether the scenery's base is fixed.

#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"
#include "quarnfw/rwscenerycfg.h"

namespace {

constexpr RtStatus SEO_NO_LAYOUT = 0x40000000, SEO_REFUSED = 0x40000002, SEO_NO_MEMORY = 0x40000006;
constexpr RtNat32 SEO_TYPE_SCENERY = 9;
constexpr RtEnum SEO_TYPE_NONE = 1;
constexpr RtBitfield SEO_BASE_FIXED = 0x1000u;
// The two top bits, masked off the flag word before Write stores it; the remaining bits go back as
// they were read.
constexpr RtBitfield SEO_OPERATION_BITS = 0xC0000000u;
constexpr uint64_t SEO_AUTO_RESIZE = 0x80;
// Index of the fifth entry of the type list. The indexes 0 to 3 stand for the types 1 to 4.
constexpr int SEO_OTHER_INDEX = 4;

enum : int { SEO_LABEL = 50000, SEO_COMBO = 50001, SEO_BASE_BOX = 50002 };

// A null entity counts as a failed read, which lets Read and Show call this without a scenery. The
// value is left alone on failure.
bool seoRead(RtEntity *entity, RtNat32 variable, RtNat32 *value) {
    RtData data{};
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, variable, &data))) return false;
    *value = data.u.n32;
    return true;
}

void seoWrite(RtEntity *entity, RtNat32 variable, RtType type, RtNat32 value) {
    RtData data{};
    data.type = type;
    data.u.n32 = value;
    // A refused write shows in the next read.
    RiEntitySetVariable(entity, variable, &data);
}

void seoSetText(WcWnd *dialog, int control, int message) {
    WcString text;
    RfGetNotifyResourceString(message, text);
    if (WcWnd *item = dialog->GetDlgItem(control)) item->SetWindowText((const char *)text);
}

bool seoRect(WcWnd *dialog, int control, WnRect *rect) {
    WcWnd *item = dialog->GetDlgItem(control);
    return item && RfChildRectInParent(dialog->m_hWnd, item->m_hWnd, rect);
}

void seoPlace(WcWnd *dialog, int control, int x, int width) {
    WnRect r{};
    if (!seoRect(dialog, control, &r)) return;
    dialog->GetDlgItem(control)->MoveWindow(x, r.top, width < 0 ? 0 : width, r.bottom - r.top, false);
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcSceneryEditorOptions, RcSceneryPage)
    WC_ON_CONTROL(WN_CBN_SELENDOK, SEO_COMBO, OnTypeChosen)
    WC_ON_CONTROL(WN_BN_CLICKED, SEO_BASE_BOX, OnBaseFixed)
WC_END_MESSAGE_MAP()

RcSceneryEditorOptions::RcSceneryEditorOptions() = default;

RcSceneryEditorOptions::~RcSceneryEditorOptions() = default;

RtStatus RfCreateSceneryEditorOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    auto *dialog = widget ? new RcSceneryEditorOptions : nullptr;
    const RtStatus status = RfCreateDialogEditor(widget, dialog, RC_SCENERY_OPTIONS_TEMPLATE, parent, name);
    // This kind reports a dialog that cannot be made as lack of memory.
    return widget && status == SEO_REFUSED ? SEO_NO_MEMORY : status;
}

bool RcSceneryEditorOptions::OnInitDialog() {
    RcDialog::OnInitDialog();
    RcResourceGuard guard;
    RcMsgMap::RFM_ModifyStyle(0, SEO_AUTO_RESIZE);
    seoSetText(this, SEO_LABEL, 8673);
    seoSetText(this, SEO_BASE_BOX, 8679);
    // The order of the texts fixes the meaning of the indexes: the first four stand for the types
    // 1 to 4, and 8674, added last, lands at SEO_OTHER_INDEX.
    if (WcWnd *combo = GetDlgItem(SEO_COMBO))
        for (int message : {8675, 8676, 8677, 8678, 8674}) {
            WcString text;
            RfGetNotifyResourceString(message, text);
            combo->SendMessage(WN_CB_ADDSTRING, 0, (WnLParam)(const char *)text);
        }
    RtData current{};
    // If no scenery is found here and m_scenery is null, Read leaves the members alone and Show
    // greys all three controls.
    if (!RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_SCENERY_VAR_CURRENT, &current)) && current.u.ptr &&
        RiEntityIsType((RtEntity *)current.u.ptr, SEO_TYPE_SCENERY))
        m_scenery = (RtEntity *)current.u.ptr;
    Read();
    Show();
    return true;
}

void RcSceneryEditorOptions::DoDataExchange(WcDataExchange *dx) {
    RcDialog::DoDataExchange(dx);
    // Only the check box goes through the exchange. The chosen type is fetched by OnTypeChosen and
    // set by Show.
    WcDDX_Check(dx, SEO_BASE_BOX, m_baseFixed);
}

void RcSceneryEditorOptions::Read() {
    RtNat32 type = 0, flags = 0;
    if (!seoRead(m_scenery, RC_SCENERY_VAR_TYPE, &type)) return;
    // Type 3 gives index 2, while 0 or 7 gives the last entry. If the type cannot be read, the
    // members keep their old values.
    m_index = type >= 1 && type <= 4 ? (int)type - 1 : SEO_OTHER_INDEX;
    if (seoRead(m_scenery, RC_SCENERY_VAR_FLAGS, &flags)) m_baseFixed = (flags & SEO_BASE_FIXED) ? 1 : 0;
}

void RcSceneryEditorOptions::Show() {
    RcResourceGuard guard;
    if (!m_hWnd) return;
    // Setting the selection by message raises no CBN_SELENDOK, so showing the page does not lead
    // back into OnTypeChosen.
    if (WcWnd *combo = GetDlgItem(SEO_COMBO)) combo->SendMessage(WN_CB_SETCURSEL, (WnWParam)m_index, 0);
    UpdateData(false);
    for (int id : {SEO_LABEL, SEO_COMBO})
        if (WcWnd *item = GetDlgItem(id)) item->EnableWindow(m_scenery != nullptr);
    RtNat32 type = 0;
    // The box needs more than a scenery: the type must be readable and other than SEO_TYPE_NONE.
    if (WcWnd *box = GetDlgItem(SEO_BASE_BOX))
        box->EnableWindow(seoRead(m_scenery, RC_SCENERY_VAR_TYPE, &type) && type != SEO_TYPE_NONE);
}

void RcSceneryEditorOptions::Write() {
    RcResourceGuard guard;
    if (!m_scenery) return;
    // The flag is 0 for as long as the writes below run and goes back to 1 at the end, so a way
    // out added in between would have to restore it.
    m_notWriting = 0;
    // Comes before the writes, so that no render is using the scenery when its type changes.
    if (RcApplication *app = RfApp()) app->RenderCancel();
    RtNat32 type = 0, flags = 0;
    // The entry of another type stands for a type the list does not name:
    // choosing it keeps the scenery's type (type 0 would throw the parts
    // away and rebuild the geometry).
    if (m_index >= 0 && m_index < SEO_OTHER_INDEX && seoRead(m_scenery, RC_SCENERY_VAR_TYPE, &type))
        seoWrite(m_scenery, RC_SCENERY_VAR_TYPE, RI_TYPE_ENUM, (RtNat32)m_index + 1);
    // The flags are read after the type was written, so whatever the new type did to them is kept
    // instead of being overwritten by an older copy.
    if (seoRead(m_scenery, RC_SCENERY_VAR_FLAGS, &flags)) {
        // Only one bit is exchanged: with the box clear 0x1003 becomes 0x0003, with it checked
        // 0x0003 becomes 0x1003.
        flags = m_baseFixed ? flags | SEO_BASE_FIXED : flags & ~SEO_BASE_FIXED;
        seoWrite(m_scenery, RC_SCENERY_VAR_FLAGS, RI_TYPE_BITFIELD, flags & ~SEO_OPERATION_BITS);
    }
    m_notWriting = 1;
}

void RcSceneryEditorOptions::changed() {
    // Shows the members as they stand, without a new read; the change of type may switch the check
    // box on or off. The parent is asked for the preview after that.
    Show();
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

void RcSceneryEditorOptions::OnTypeChosen() {
    RcResourceGuard guard;
    // Needed even though only the type was chosen, because Write also stores the check box state
    // held in m_baseFixed.
    if (!UpdateData(true)) return;
    if (WcWnd *combo = GetDlgItem(SEO_COMBO)) {
        const int selected = (int)combo->SendMessage(WN_CB_GETCURSEL, 0, 0);
        // The list answers a negative number when nothing is selected; the index then keeps its
        // former value.
        if (selected >= 0) m_index = selected;
    }
    Write();
    changed();
}

void RcSceneryEditorOptions::OnBaseFixed() {
    RcResourceGuard guard;
    if (!UpdateData(true)) return;
    // Writes the type from m_index again along with the flag, so m_index has to match the list at
    // this point.
    Write();
    changed();
}

RtStatus RcSceneryEditorOptions::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd || !m_autoResizable) return SEO_NO_LAYOUT;
    WcWnd *parent = GetParent();
    if (!parent) return SEO_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, m1 = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    WnRect outer{};
    parent->GetClientRect(&outer);
    const int W = (outer.right - outer.left) - 2 * m0;
    // Moving the page brings a size message, and OnPageSize answers it with a nested Layout. That
    // call finds m_inLayout set and places only the controls, so the page does not move itself
    // endlessly.
    if (!m_inLayout) MoveWindow(m0, m1, W, (outer.bottom - outer.top) - 2 * m1, false);
    WnRect label{};
    const int L = seoRect(this, SEO_LABEL, &label) ? label.left : 0;
    // With W 300 and a label left of 6, c is 288 / 3 = 96: the label gets 93, and the combo box
    // starts at 105 with width 189. It ends at 294, leaving 6 on the right as on the left.
    const int c = (W - 2 * L) / 3;
    seoPlace(this, SEO_LABEL, L, c - m0);
    seoPlace(this, SEO_COMBO, L + c + m0, 2 * c - m0);
    WnRect box{};
    if (seoRect(this, SEO_BASE_BOX, &box)) seoPlace(this, SEO_BASE_BOX, box.left, W - 2 * L);
    RfFitChildrenToTextHeight(this, GetDlgItem(SEO_BASE_BOX), m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    return 0;
}

// ------------------------------------------------------------ framework messages

RtStatus RcSceneryEditorOptions::RFM_ParentNotify(uint32_t type) {
    // Type 0 leads to a layout of the page when automatic resizing is on. In the other cases the
    // base class answers.
    if (type == 0 && m_autoResizable) return Layout();
    return RcDialog::RFM_ParentNotify(type);
}
