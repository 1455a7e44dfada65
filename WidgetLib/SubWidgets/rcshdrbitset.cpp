// rcshdrbitset.cpp - the bit-set row of the shader editors: a label and a
// "..." button that opens a dialog listing every name of the argument's
// enumeration with a check box; OK writes the checked names as the
// argument's new set.

#include <string>
#include <vector>

#include "quarn/rimemman.h"
#include "quarnfw/rcshdr3d.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"

namespace {

constexpr RtStatus BITSET_WRONG_TYPE = 0x40000102;
constexpr uint32_t BITSET_CAPTION_TEXT = 9320;
constexpr uint32_t BITSET_CANCEL_TEXT = 9321;
constexpr uint32_t BITSET_OK_TEXT = 9322;
constexpr uint32_t BITSET_LVS_SORTASCENDING = 0x0010;
constexpr uint32_t BITSET_LVS_ALIGNLEFT = 0x0800;
constexpr WnColour BITSET_MASK_COLOUR = 0x0000FF;
constexpr uint32_t BITSET_UNCHECKED = 1, BITSET_CHECKED = 2;

// Set by a bit-set button's own click notice (BN_CLICKED offered back to
// the button), which comes during the button's default handling of the
// release.
bool bitsetClicked = false;

// Allocations of the dialog that are made to fail (tests).
int bitsetFailAllocations = 0;

void *bitsetAllocate(size_t size) {
    if (bitsetFailAllocations > 0) {
        --bitsetFailAllocations;
        return nullptr;
    }
    return RiAllocate(size);
}

// The names of the argument's enumeration, copied (the table's list lasts
// only until its next use); empty when there are none.
std::vector<RtNat16> bitsetNames(uint16_t argument) {
    RtNat32 count = 0;
    RtNat16 *indices = nullptr;
    const RtStatus status = RiShaderEnumGetIndices(argument, &count, &indices);
    if ((status & 0x2) || !count || !indices) return {};
    return std::vector<RtNat16>(indices, indices + count);
}

int bitsetPosition(const std::vector<RtNat16> &names, RtNat16 name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return (int)i;
    return -1;
}

std::string bitsetDisplayText(RtNat32 index) {
    const char *text = (const char *)RiShaderIndexGetString(index);
    return text ? text : "";
}

// The catalogue text used as a format with one text argument: its first
// "%s" takes the argument, "%%" is a percent sign, anything else is copied
// as it stands (a catalogue text never reads arguments it was not given).
std::string bitsetFormat(const char *format, const std::string &argument) {
    std::string out;
    bool used = false;
    for (const char *p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[0] == '%' && p[1] == 's' && !used) {
            out += argument;
            used = true;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Sorts the list's items by their texts, letter case aside (the order the
// list shows them in).
int bitsetCompare(WnLParam first, WnLParam second, WnLParam) {
    const std::string a = bitsetDisplayText((RtNat32)first), b = bitsetDisplayText((RtNat32)second);
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const unsigned char x = (unsigned char)fold(a[i]), y = (unsigned char)fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

void bitsetSetStateImage(WcWnd *list, int item, uint32_t image) {
    WnLvItem state{};
    state.stateMask = WN_LVIS_STATEIMAGEMASK;
    state.state = image << 12;
    list->SendMessage(WN_LVM_SETITEMSTATE, (WnWParam)item, (WnLParam)&state);
}

}   // namespace

// ------------------------------------------------------------ the row

RcShdrBitfieldEdit::RcShdrBitfieldEdit() = default;

RcShdrBitfieldEdit::~RcShdrBitfieldEdit() {
    RcStatic *label = m_label;
    m_label = nullptr;
    delete label;
}

RtStatus RcShdrBitfieldEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                                   WnFont font) {
    RtData value{};
    if (!setupSite(entity, argument, rowHeight, rowTop, font, RI_TYPE_NAT16_ARRAY, &value)) return BITSET_WRONG_TYPE;
    m_type = value.type;
    WcWnd *parent = m_hWnd ? GetParent() : nullptr;
    if (parent && nextId && !m_label) m_label = RcShdrCreateLabel(parent, nextId, nullptr, m_argument, font);
    LayoutRow();
    return 0;
}

void RcShdrBitfieldEdit::LayoutRow() {
    if (m_layoutEnabled) placeLabelAndButton(this, m_label);
}

intptr_t RcShdrBitfieldEdit::OpenDialog() {
    RcResourceGuard guard;
    RcShdrBitfieldEditDlg dialog(m_entity, m_argument, this);
    const intptr_t result = dialog.DoModal();
    if (result == WN_IDOK && m_hWnd) RcShdrNotifyWritten(this, 0);
    return result;
}

RtStatus RcShdrBitfieldEdit::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    if (id == RC_SHDR_MSG_BITSET_OPEN) {
        OpenDialog();
        return 0;
    }
    return RcMsgMap::RFM_GenUserMsg(id, a, b, c);
}

RtStatus RcShdrBitfieldEdit::RFM_ParentNotify(uint32_t type) {
    if (type == 0) LayoutRow();
    return 0;
}

bool RcShdrBitfieldEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_COMMAND && WN_HIWORD(wParam) == WN_BN_CLICKED) {
        bitsetClicked = true;
        if (result) *result = 0;
        return true;
    }
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}

WnResult RcShdrBitfieldEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case RFM_MESSAGE: return RFM_MsgMapTranslate(wParam, lParam);
    case WN_WM_LBUTTONUP: {
        bitsetClicked = false;
        const WnResult result = WcButton::WindowProc(message, wParam, lParam);
        if (bitsetClicked && m_hWnd) RfSendGenMsgToWindow(this, RC_SHDR_MSG_BITSET_OPEN, 0, 0, 0, 1);
        if (m_hWnd) RcShdrRelayMouse(this, message, wParam, lParam);
        return result;
    }
    case WN_WM_LBUTTONDOWN:
    case WN_WM_MOUSEMOVE: return RcShdrRelayAfterDefault<WcButton>(this, message, wParam, lParam);
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}

// ------------------------------------------------------------ the dialog

RcShdrBitfieldEditDlg::RcShdrBitfieldEditDlg(RtEntity *entity, uint16_t argument, WcWnd *parent)
    : WcDialog(TEMPLATE_ID, parent), m_entity(entity), m_argument(argument) {}

RcShdrBitfieldEditDlg::~RcShdrBitfieldEditDlg() {
    freeFlags();
    delete m_list;
    m_list = nullptr;
    if (m_stateImages) WnImageList_Destroy(m_stateImages);
    m_stateImages = nullptr;
}

void RcShdrBitfieldEditDlg::TestFailAllocations(int count) { bitsetFailAllocations = count > 0 ? count : 0; }

void RcShdrBitfieldEditDlg::cancelAtStart() {
    // The modal loop takes its end only once it runs: the cancel comes as a
    // command the loop dispatches first.
    PostMessage(WN_WM_COMMAND, WN_MAKEWPARAM(WN_IDCANCEL, 0), 0);
}

void RcShdrBitfieldEditDlg::freeFlags() {
    if (m_flags) RiDeallocate(m_flags);
    m_flags = nullptr;
    m_flagCount = 0;
}

bool RcShdrBitfieldEditDlg::OnInitDialog() {
    WcDialog::OnInitDialog();
    const std::string name = bitsetDisplayText(m_argument);
    WcString text;
    // Texts missing from the catalogue leave the template's.
    if (RfGetNotifyResourceString((int)BITSET_CAPTION_TEXT, text) == 0)
        SetWindowText(bitsetFormat((const char *)text, name).c_str());
    if (RfGetNotifyResourceString((int)BITSET_CANCEL_TEXT, text) == 0)
        if (WcWnd *cancel = GetDlgItem(WN_IDCANCEL)) cancel->SetWindowText((const char *)text);
    if (RfGetNotifyResourceString((int)BITSET_OK_TEXT, text) == 0)
        if (WcWnd *ok = GetDlgItem(WN_IDOK)) ok->SetWindowText((const char *)text);

    m_list = new RcShdrBitfieldListCtrl(this);
    const WnRect empty{0, 0, 0, 0};
    const uint32_t style = WN_WS_VISIBLE | WN_WS_BORDER | WN_WS_TABSTOP | WN_LVS_LIST | WN_LVS_SINGLESEL |
                           BITSET_LVS_SORTASCENDING | BITSET_LVS_ALIGNLEFT;
    if (!m_list || !m_list->Create(WN_WC_LISTVIEW, "", style, empty, this, LIST_ID)) {
        cancelAtStart();
        return true;
    }
    m_list->SendMessage(WN_WM_SETFONT, (WnWParam)SendMessage(WN_WM_GETFONT), 0);
    const int32_t base = WnGetDialogBaseUnits();
    const int32_t bx = base & 0xFFFF, by = (base >> 16) & 0xFFFF;
    m_list->MoveWindow(bx, by / 2, 94 * bx / 4, 60 * by / 8);

    if (WnBitmap boxes = WnLoadBitmap(nullptr, STATE_BITMAP)) {
        m_stateImages = WnImageList_Create(16, 16, WN_ILC_COLOR24 | WN_ILC_MASK, 3, 1);
        if (m_stateImages) WnImageList_AddMasked(m_stateImages, boxes, BITSET_MASK_COLOUR);
        WnDeleteObject(boxes);
    }
    if (m_stateImages) m_list->SendMessage(WN_LVM_SETIMAGELIST, WN_LVSIL_STATE, (WnLParam)m_stateImages);

    // The set names, copied before the table's lists are used again.
    RtData value{};
    std::vector<RtNat16> set;
    const RtStatus status = RcShdrQueryArgument(m_entity, m_argument, &value);
    if (!(status & 0x2) && value.type == RI_TYPE_NAT16_ARRAY && value.u.arr.data)
        set.assign((const RtNat16 *)value.u.arr.data, (const RtNat16 *)value.u.arr.data + value.u.arr.count);

    const std::vector<RtNat16> names = bitsetNames(m_argument);
    if (names.empty()) {
        cancelAtStart();
        return true;
    }
    m_flags = (int32_t *)bitsetAllocate(names.size() * sizeof(int32_t));
    if (!m_flags) {
        cancelAtStart();
        return true;
    }
    m_flagCount = (uint32_t)names.size();
    for (size_t i = 0; i < names.size(); ++i) {
        m_flags[i] = bitsetPosition(set, names[i]) >= 0 ? 1 : 0;
        std::string label = bitsetDisplayText(names[i]);
        WnLvItem item{};
        item.mask = WN_LVIF_TEXT | WN_LVIF_PARAM | WN_LVIF_STATE;
        item.iItem = (int32_t)i;
        item.pszText = label.data();
        item.lParam = (WnLParam)names[i];
        item.stateMask = WN_LVIS_STATEIMAGEMASK;
        item.state = (m_flags[i] ? BITSET_CHECKED : BITSET_UNCHECKED) << 12;
        m_list->SendMessage(WN_LVM_INSERTITEM, 0, (WnLParam)&item);
    }
    // The list shows its items in the order of their texts.
    m_list->SendMessage(WN_LVM_SORTITEMS, 0, (WnLParam)(WnLvCompareFunc)bitsetCompare);

    if (RcApplication *app = RfApp(); app && app->GetFont()) RfSetWindowFont(this, app->GetFont(), 1);
    return true;
}

void RcShdrBitfieldEditDlg::ListClicked(WnPoint point) {
    if (!m_list || !m_list->m_hWnd || !m_flags) return;
    WnLvHitTestInfo hit{};
    hit.pt = point;
    hit.iItem = -1;
    const int item = (int)m_list->SendMessage(WN_LVM_HITTEST, 0, (WnLParam)&hit);
    if (item < 0) return;
    // Only a click on the check image, left of the item's icon, toggles.
    WnRect icon{};
    icon.left = WN_LVIR_ICON;
    if (!m_list->SendMessage(WN_LVM_GETITEMRECT, (WnWParam)item, (WnLParam)&icon)) return;
    if (point.x >= icon.left) return;
    WnLvItem read{};
    read.mask = WN_LVIF_PARAM;
    read.iItem = item;
    if (!m_list->SendMessage(WN_LVM_GETITEM, 0, (WnLParam)&read)) return;
    const int at = bitsetPosition(bitsetNames(m_argument), (RtNat16)read.lParam);
    if (at < 0 || (uint32_t)at >= m_flagCount) return;
    m_flags[at] = m_flags[at] ? 0 : 1;
    bitsetSetStateImage(m_list, item, m_flags[at] ? BITSET_CHECKED : BITSET_UNCHECKED);
}

void RcShdrBitfieldEditDlg::OnOK() {
    RcShdrCancelRender();
    const std::vector<RtNat16> names = bitsetNames(m_argument);
    if (!m_flags || names.size() != m_flagCount) {
        // The list was never filled, or the names are no longer the ones
        // it shows: writing would clear the set the user did not see.
        freeFlags();
        EndDialog(WN_IDCANCEL);
        return;
    }
    uint32_t checked = 0;
    for (uint32_t i = 0; i < m_flagCount; ++i)
        if (m_flags[i]) ++checked;
    RtNat16 *entries = nullptr;
    uint32_t filled = 0;
    if (checked > 0) {
        entries = (RtNat16 *)bitsetAllocate(checked * sizeof(RtNat16));
        if (!entries) {
            // Nothing was written: the dialog ends as cancelled, so that no
            // change is reported.
            freeFlags();
            EndDialog(WN_IDCANCEL);
            return;
        }
        const int items = m_list ? (int)m_list->SendMessage(WN_LVM_GETITEMCOUNT) : 0;
        for (int i = 0; i < items && filled < checked; ++i) {
            WnLvItem read{};
            read.mask = WN_LVIF_PARAM;
            read.iItem = i;
            if (!m_list->SendMessage(WN_LVM_GETITEM, 0, (WnLParam)&read)) continue;
            const int at = bitsetPosition(names, (RtNat16)read.lParam);
            if (at >= 0 && (uint32_t)at < m_flagCount && m_flags[at]) entries[filled++] = (RtNat16)read.lParam;
        }
    }
    RtData value{};
    value.type = RI_TYPE_NAT16_ARRAY;
    value.u.arr.count = filled;
    value.u.arr.data = filled ? entries : nullptr;
    RcShdrWriteArgument(m_entity, m_argument, &value);
    // The kernel keeps the set, not the list it was given.
    if (entries) RiDeallocate(entries);
    freeFlags();
    EndDialog(WN_IDOK);
}

void RcShdrBitfieldEditDlg::OnCancel() {
    freeFlags();
    EndDialog(WN_IDCANCEL);
}

// ------------------------------------------------------------ the check list

RcShdrBitfieldListCtrl::RcShdrBitfieldListCtrl(RcShdrBitfieldEditDlg *dialog) : m_dialog(dialog) {}
RcShdrBitfieldListCtrl::~RcShdrBitfieldListCtrl() = default;

WnResult RcShdrBitfieldListCtrl::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    const WnResult result = WcWnd::WindowProc(message, wParam, lParam);
    if (message == WN_WM_LBUTTONDOWN && m_dialog && m_hWnd)
        m_dialog->ListClicked(WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)});
    return result;
}
